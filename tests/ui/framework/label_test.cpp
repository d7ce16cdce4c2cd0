/*
 * Checks the path of a caption from its markup to the screen. A label wraps its text in a font tag
 * when the standard colour is on, hands it to an inner HTML control and takes its size from the
 * measured text. The colour table resolves names, and the caption converter turns font tags into
 * styled spans. Alignment is judged from rendered pixels, and link clicks are sent to the inner
 * control, since that is where the text lives.
 */
#include "ui/framework/label.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <cmath>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/colour_table.h"
#include "ui/framework/html_text.h"

namespace taliq::ui {
namespace {

// The labels are made with new and given frame_ as parent, so it deletes them at the end of each
// test.
class LabelTest : public testing::QtTest {
 protected:
  QWidget frame_;
};

TEST_F(LabelTest, StandardColourWrapsTheCaptionAndSizesTheLabel) {
  auto* label = new TZEMLabel(&frame_);
  label->SetText("Hello <b>world</b>");
  EXPECT_EQ(label->HTML()->GetText(), "<font color=\"#A5A5A5\">Hello <b>world</b></font>");
  EXPECT_EQ(label->GetText(), "Hello world");
  const double w = label->HTML()->GetTextWidth();
  // The bold word makes the text wider than the same words measured in the plain caption font.
  EXPECT_GT(w, QFontMetricsF(CaptionFont()).horizontalAdvance("Hello world"));
  // The small tolerance keeps rounding noise from adding a pixel: a width of 80.0000001 gives 80,
  // not 81.
  EXPECT_EQ(label->width(), std::ceil(w - 1e-6));
  EXPECT_EQ(label->height(), 14);
  EXPECT_FALSE(label->CanFocus());
  EXPECT_FALSE(label->TabStop());
}

// The columns holding ink in a grab of `text`: [first, last].
std::pair<int, int> InkColumns(TZEMHTMLText& text) {
  const QImage image = text.grab().toImage();
  int first = image.width();
  int last = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > 128 && qGray(image.pixel(x, y)) < 128) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  return {first, last};
}

TEST_F(LabelTest, WrappedTextIsAlignedInsideItsWidth) {
  TZEMHTMLText text(&frame_);
  text.SetBounds(0, 0, 400, 40);
  text.SetWordWrap(true);
  text.SetFontColor(Qt::black);
  text.SetText("Centred words");
  text.SetHorzTextAlign(TTextAlign::Center);
  const auto [first, last] = InkColumns(text);
  // The middle of the ink should lie at half of 400; the 4 pixels allow for uneven space around
  // the letters.
  EXPECT_NEAR((first + last) / 2.0, 200, 4);
  text.SetHorzTextAlign(TTextAlign::Trailing);
  EXPECT_GT(InkColumns(text).first, 250);
}

TEST_F(LabelTest, PlainLabelKeepsItsHtmlAndColourChangesRerender) {
  auto* label = new TZEMLabel(&frame_);
  label->SetStandardColor(false);
  label->SetText("<i>as is</i>");
  EXPECT_EQ(label->HTML()->GetText(), "<i>as is</i>");
  label->SetStandardColor(true);
  label->SetText("Short");
  const int narrow = label->width();
  label->SetFontColor("#FFFFFF");
  EXPECT_EQ(label->HTML()->GetText(), "<font color=\"#FFFFFF\">Short</font>");
  EXPECT_EQ(label->GetFontColor(), "#FFFFFF");
  // A colour does not change the shape of the letters, so the width must stay the same.
  EXPECT_EQ(label->width(), narrow);
  label->SetStandardColor(false);
  label->SetFontColor("#000000");
  // With the standard colour off, a colour that was set adds no font tag.
  EXPECT_EQ(label->HTML()->GetText(), "Short");
}

TEST_F(LabelTest, AnchorClicksReachTheLabelsEvent) {
  auto* label = new TZEMLabel(&frame_);
  label->SetText("<a href=\"https://example.invalid/terms\">Terms</a>");
  QString target;
  QObject* sender = nullptr;
  label->OnAnchorClick = [&](TScene2D* s, const QString& anchor) {
    sender = s;
    target = anchor;
  };
  label->SetHitTest(true);
  frame_.show();
  // Three pixels in and half way down lies on the first letter of the link.
  const QPointF at(3, label->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, label->HTML()->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, {});
  QCoreApplication::sendEvent(label->HTML(), &press);
  EXPECT_EQ(target, "https://example.invalid/terms");
  // The sender is the inner HTML control, not the label, although the handler is the label's.
  EXPECT_EQ(sender, label->HTML());
}

TEST(ColourTableTest, NamesAreCaseInsensitiveWithOrWithoutPrefix) {
  struct Case {
    const char* name;
    QRgb rgb;
  };
  const Case cases[] = {
      {"clacoral", 0xFFFF7F50},       {"claCoral", 0xFFFF7F50}, {"CLAALICEBLUE", 0xFFF0F8FF},
      {"clayellowgreen", 0xFF9ACD32}, {"teal", 0xFF008080},     {"claOrange", 0xFFFFA500},
      {"unknown", 0xFF000000},        {"", 0xFF000000},
  };
  // Unknown names give opaque black, so only HtmlColorKnown can tell them from a real black.
  for (const Case& c : cases) EXPECT_EQ(HtmlColorByName(c.name).rgba(), c.rgb) << c.name;
  EXPECT_TRUE(HtmlColorKnown("claSilver"));
  EXPECT_FALSE(HtmlColorKnown("clanothing"));
  EXPECT_EQ(HtmlColorCount(), 147u);
}

TEST(CaptionTest, FontTagsBecomeStyledSpans) {
  EXPECT_EQ(CaptionToRichText("<font color=\"#A5A5A5\">x</font>"),
            "<span style=\"color:#A5A5A5\">x</span>");
  // Tag names match in either case and values may be unquoted. A size of 14 is taken as pixels,
  // and the colour name is looked up and written as hex.
  EXPECT_EQ(CaptionToRichText("<FONT face='Liberation Serif' size=14 color=clared>y</FONT>"),
            "<span style=\"font-family:'Liberation Serif';font-size:14px;color:#ff0000\">y</span>");
  // 1 to 7 are HTML's size steps, not pixels.
  EXPECT_EQ(CaptionToRichText("<font size=\"4\">z</font>"),
            "<span style=\"font-size:18px\">z</span>");
  EXPECT_EQ(CaptionToRichText("<b>a</b><br><u>b</u>"), "<b>a</b><br><u>b</u>");
}

}  // namespace
}  // namespace taliq::ui
