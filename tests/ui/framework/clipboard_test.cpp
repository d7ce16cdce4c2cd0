/*
 * Checks the HTML clipboard envelope as plain text, and then the system clipboard through its
 * setters and getters. For the envelope, Lines cuts the text into rows and Field reads an offset
 * from its header, and the offsets are then used to cut the same text again, so header and body
 * have to agree. The ClipboardTest cases share one clipboard object, so a case sets its own
 * content before it reads anything back.
 */
#include "ui/framework/clipboard.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <string>
#include <vector>

#include "tests/ui/framework/qt_app.h"

namespace taliq::ui {
namespace {

size_t Field(const std::string& envelope, const std::string& name) {
  // With the colon in the search, the marker comments in the body, which hold the same words,
  // cannot be taken for a header row. The value is ten characters wide, so its line feed stands 11
  // places after the end of the name.
  const size_t at = envelope.find(name + ":");
  EXPECT_NE(at, std::string::npos) << name;
  const std::string digits = envelope.substr(at + name.size() + 1, 10);
  EXPECT_EQ(envelope[at + name.size() + 11], '\n') << name;
  // stoul reads base 10 by default, so a padded value such as 0000000101 gives 101 and is not read
  // as octal.
  return std::stoul(digits);
}

// Splits at line feeds and keeps empty rows. Text after the last line feed would not become a row,
// so the check on start reports it instead of losing it silently.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the text ends with a line feed";
  return lines;
}

TEST(HtmlEnvelope, OffsetsPointWhereTheyNameByBytes) {
  // An empty fragment, plain ASCII, and text with characters of two and three bytes. None holds a
  // line feed, which would add rows and shift the indexes below.
  for (const std::string& fragment : {std::string(), std::string("<b>bold</b>"),
                                     std::string("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC")}) {
    SCOPED_TRACE(fragment);
    const std::string text = HtmlClipboardEnvelope(fragment);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "Version:1.0");
    EXPECT_EQ(lines[1].rfind("StartHTML:", 0), 0u);
    EXPECT_EQ(lines[1].size(), std::string("StartHTML:").size() + 10);
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "<html><head><title>Data Range</title></head><body><table>");
    EXPECT_EQ(lines[7], "<!--StartFragment-->");
    EXPECT_EQ(lines[8], fragment);
    EXPECT_EQ(lines[9], "<!--EndFragment-->");
    EXPECT_EQ(lines[10], "</table></body></html>");
    EXPECT_EQ(lines[11], "");

    const size_t start_html = Field(text, "StartHTML");
    const size_t end_html = Field(text, "EndHTML");
    const size_t start_fragment = Field(text, "StartFragment");
    const size_t end_fragment = Field(text, "EndFragment");
    EXPECT_EQ(text.substr(start_html, 6), "<html>");
    EXPECT_EQ(end_html, text.size());
    // The end offset lies behind the line feed that follows the fragment, so even an empty
    // fragment spans one byte.
    EXPECT_EQ(text.substr(start_fragment, end_fragment - start_fragment), fragment + "\n");
    EXPECT_EQ(text.substr(end_fragment, 18), "<!--EndFragment-->");
  }
  // Non-ASCII text moves the later offsets by its extra bytes.
  const std::string plain = HtmlClipboardEnvelope("Grusse");
  // The word has 7 bytes here against 6 in the plain spelling, hence the difference of 1. The
  // literal is split before the e because e is a hex digit and would be read as part of the
  // escape.
  const std::string umlaut = HtmlClipboardEnvelope("Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(Field(umlaut, "EndFragment") - Field(plain, "EndFragment"), 1u);
  // The rows before the html tag take 12 + 21 + 19 + 25 + 23 bytes and the empty row 1, which
  // makes 101.
  EXPECT_EQ(Field(HtmlClipboardEnvelope(""), "StartHTML"), 101u);
}

class ClipboardTest : public testing::QtTest {
 protected:
  TClipboard& board_ = SystemClipboard();
};

TEST_F(ClipboardTest, TextsRoundTripAndEachSetterReplacesTheContent) {
  board_.SetText("PIN 12345");
  EXPECT_TRUE(board_.HasText());
  EXPECT_EQ(board_.Text(), "PIN 12345");
  EXPECT_TRUE(board_.HasDrop());
  board_.SetRTF("{\\rtf1 x}");
  EXPECT_FALSE(board_.HasText());
  EXPECT_EQ(board_.RTF(), "{\\rtf1 x}");
  board_.SetDelim("a\tb");
  EXPECT_EQ(board_.Delim(), "a\tb");
  EXPECT_FALSE(board_.HasRTF());
  board_.SetHTML("<i>\xC3\xA4</i>");
  ASSERT_TRUE(board_.HasHTML());
  // HTML comes back as the whole envelope, not as the bare fragment that was set.
  EXPECT_EQ(board_.HTML().toStdString(), HtmlClipboardEnvelope("<i>\xC3\xA4</i>"));
  board_.SetTypedText("application/x-taliq-pin", "42");
  EXPECT_TRUE(board_.HasType("application/x-taliq-pin"));
  EXPECT_EQ(board_.TypedText("application/x-taliq-pin"), "42");
  QBuffer source;
  // The length is given because the data holds a zero byte. The read position is then put at 4, so
  // only the three bytes after it may reach the clipboard.
  source.setData(QByteArray("skip" "\x00\x01\xFF", 7));
  source.open(QIODevice::ReadOnly);
  source.seek(4);
  board_.SetTypedData("application/octet-stream", source);
  std::unique_ptr<QIODevice> data = board_.TypedData("application/octet-stream");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->pos(), 0);
  EXPECT_EQ(data->readAll(), QByteArray("\x00\x01\xFF", 3));
  EXPECT_EQ(board_.TypedData("application/x-none"), nullptr);
  board_.Clear();
  EXPECT_FALSE(board_.HasType("application/octet-stream"));
}

TEST_F(ClipboardTest, UrlsFromTheUriListOrFromLeadingSchemes) {
  struct Case {
    QString text;
    bool url;
  };
  // The scheme separator has to end within the first 20 characters: 17 characters before it still
  // make a URL, 19 do not.
  const Case cases[] = {
      {"https://example.invalid/a", true},
      {"zelk://device/folder", true},
      {"a-very-long-scheme-x://host", false},  // "://" ends past character 20
      {"0123456789abcdefghi://x", false},  // "://" is characters 20 to 22
      {"0123456789abcdefg://x", true},     // "://" is characters 18 to 20
      {"plain words", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    board_.SetText(c.text);
    EXPECT_EQ(board_.HasURL(), c.url);
    EXPECT_EQ(board_.URL(), c.url ? c.text : QString());
  }
  board_.SetURL("https://example.invalid/list");
  EXPECT_TRUE(board_.HasURL());
  EXPECT_EQ(board_.URL(), "https://example.invalid/list");
}

TEST_F(ClipboardTest, ImagesKeepTheirEncodingsAndPngIsPreferred) {
  QImage red(4, 3, QImage::Format_RGB32);
  red.fill(QColor(255, 0, 0));
  QImage blue(4, 3, QImage::Format_RGB32);
  blue.fill(QColor(0, 0, 255));
  // Pointers to the setter, the test and the getter of one encoding, so that one loop can run the
  // same checks on the four of them.
  struct Kind {
    bool (TClipboard::*set)(const QImage&);
    bool (TClipboard::*has)() const;
    std::optional<QImage> (TClipboard::*get)() const;
  };
  const Kind kinds[] = {{&TClipboard::SetPNG, &TClipboard::HasPNG, &TClipboard::PNG},
                        {&TClipboard::SetTIFF, &TClipboard::HasTIFF, &TClipboard::TIFF},
                        {&TClipboard::SetJPG, &TClipboard::HasJPG, &TClipboard::JPG},
                        {&TClipboard::SetBMP, &TClipboard::HasBMP, &TClipboard::BMP}};
  TClipboard& board = board_;
  for (const Kind& kind : kinds) {
    ASSERT_TRUE((board.*kind.set)(red));
    EXPECT_TRUE((board.*kind.has)());
    EXPECT_TRUE(board.HasImage());
    std::optional<QImage> back = (board.*kind.get)();
    ASSERT_TRUE(back.has_value());
    // Only the size is compared, as JPEG is lossy and need not give back the exact pixels.
    EXPECT_EQ(back->size(), red.size());
    EXPECT_EQ(board.Image()->size(), red.size());
  }
  // Each type in its own encoding: the bytes carry the format's signature.
  board_.SetBMP(red);
  EXPECT_TRUE(board_.TypedData("image/bmp")->readAll().startsWith("BM"));
  board_.SetJPG(red);
  EXPECT_TRUE(board_.TypedData("image/jpeg")->readAll().startsWith("\xFF\xD8"));

  ASSERT_TRUE(board_.SetImage(blue));
  EXPECT_TRUE(board_.HasPNG());
  EXPECT_TRUE(board_.HasTIFF());
  EXPECT_EQ(board_.Image()->pixelColor(0, 0), QColor(0, 0, 255));
  // A null image is refused and leaves the content alone: the TIFF that SetImage stored beside the
  // PNG is still there afterwards.
  EXPECT_FALSE(board_.SetPNG(QImage()));
  EXPECT_TRUE(board_.HasTIFF());
  board_.SetText("no picture");
  EXPECT_FALSE(board_.HasImage());
  EXPECT_FALSE(board_.Image().has_value());
}

TEST_F(ClipboardTest, DropIsACopyOfTheLinesAndSettingItDoesNothing) {
  board_.SetText("one\ntwo\r\nthree");
  QStringList lines = board_.Drop();
  EXPECT_EQ(lines, QStringList({"one", "two", "three"}));
  lines.clear();
  EXPECT_EQ(board_.Drop().size(), 3);
  // Neither call may touch the clipboard, so the text set at the start, with its mixed line ends,
  // is still there.
  board_.SetDrop({"x"});
  board_.RegisterType("anything");
  EXPECT_EQ(board_.Text(), "one\ntwo\r\nthree");
}

}  // namespace
}  // namespace taliq::ui
