// Shortened names: the cutting on cached advances and pair kerning must give
// exactly what measuring every candidate whole gives, for texts that kern,
// texts it hands back to whole measurement (other scripts, marks, emoji,
// tabs), and seeded random texts from a kerning-rich alphabet.
#include "app/fileops/adjust_full_name.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <random>

#include "app/fileops/adjust_full_name_widths.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/html_text.h"
#include "ui/widgets/explorer_parts.h"

namespace taliq::fileops {
namespace {

// Every candidate measured whole, in the plain words of the cutting: odd
// passes cut the end of the first half, even ones the start of the second,
// until the text is narrower than the width or not wider than 16 px.
QString MeasuredEveryTime(const QString& text, int max_width, const QFont& font) {
  const QFontMetricsF metrics(font);
  QString shown = text;
  QString first = text.left(text.size() / 2);
  QString second = text.mid(text.size() / 2);
  int pass = 0;
  const auto too_wide = [&] {
    const qreal width = metrics.horizontalAdvance(shown);
    return width >= max_width && width > 16;
  };
  while (too_wide() && (!first.isEmpty() || !second.isEmpty())) {
    ++pass;
    if ((pass % 2 == 1 && !first.isEmpty()) || second.isEmpty()) {
      first.chop(1);
    } else {
      second.remove(0, 1);
    }
    shown = first + "..." + second;
  }
  return shown.replace("&", "&&");
}

class AdjustFullNameTest : public ::testing::Test {
 protected:
  AdjustFullNameTest() { ui::testing::EnsureApp(); }

  static void ExpectSameAsMeasured(const QString& text, const QFont& font) {
    for (int width : {4, 16, 17, 40, 60, 90, 120, 160, 161, 250, 400}) {
      EXPECT_EQ(AdjustFullName(text, width, font).toStdString(),
                MeasuredEveryTime(text, width, font).toStdString())
          << text.toStdString() << " at " << width;
    }
  }
};

TEST_F(AdjustFullNameTest, SameResultAsMeasuringEveryCandidate) {
  const QString texts[] = {
      "/dev/shm/taliq-bench-abc123/in/sample-1234.bin",
      "AVAVAVAV To. Ta. We yo. Ty, Yo, LT LY P. F. V. W. Y.",
      "office affluent fish flow fjord",
      "/home/ada/Documents/My Report (final) v2 \u2014 copy & notes.pdf",
      "WAVE... T.V.A. 7/11 11:11 \"quoted\" 'single'",
      "\u00dcn\u00efc\u00f6d\u00e9 stra\u00dfe \u0391\u03b8\u03ae\u03bd\u03b1 "
      "\u041c\u043e\u0441\u043a\u0432\u0430 \u00c6\u00e6\u0152\u0153",
      // Handed back to whole measurement: other scripts, marks, emoji, tabs,
      // format characters.
      "\u0645\u0644\u0641 \u0627\u0644\u0639\u0645\u0644 \u0627\u0644\u0646\u0647\u0627\u0626"
      "\u064a.txt",
      "\u05e7\u05d5\u05d1\u05e5 \u05d7\u05d3\u05e9 report.doc",
      "\u0939\u093f\u0928\u094d\u0926\u0940 \u0928\u093e\u092e.pdf",
      "e\u0301e\u0301e\u0301 combining accents e\u0301e\u0301.txt",
      "holiday \U0001F600\U0001F389 pictures and more.jpg",
      "tab\tseparated\tname\twith\ttabs.txt",
      "zero\u200dwidth\u200bjoiner\u00adsoft hyphen.txt",
      "",
      "a",
      "&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&",
  };
  for (const QFont& font : {ui::CaptionFont(), ui::TExplorerLabel::NameFont()}) {
    for (const QString& text : texts) ExpectSameAsMeasured(text, font);
  }
}

// Random texts from letters that kern with each other and with the dots.
TEST_F(AdjustFullNameTest, SeededRandomTextsMatch) {
  const QString alphabet = "AVWYTLPFJkoyaerv.,-_/ 17\u00c5\u00e9\u0416\u03a9&";
  std::mt19937 random(72);
  std::uniform_int_distribution<int> letter(0, static_cast<int>(alphabet.size()) - 1);
  std::uniform_int_distribution<int> length(1, 70);
  std::uniform_int_distribution<int> width(10, 300);
  for (int round = 0; round < 300; ++round) {
    QString text;
    for (int n = length(random); n > 0; --n) text += alphabet[letter(random)];
    const int w = width(random);
    EXPECT_EQ(AdjustFullName(text, w).toStdString(),
              MeasuredEveryTime(text, w, ui::CaptionFont()).toStdString())
        << text.toStdString() << " at " << w;
  }
}

TEST_F(AdjustFullNameTest, PairSumsAgreeWithMeasuredWidths) {
  PairWidths& widths = PairWidthsFor(ui::CaptionFont());
  const QFontMetricsF metrics(ui::CaptionFont());
  for (const QString& text : {QString("AV"), QString("To."), QString("Ta.Yo...W."),
                             QString("/home/ada/notes.md")}) {
    EXPECT_EQ(widths.Width(text), metrics.horizontalAdvance(text)) << text.toStdString();
  }
  // A kerned pair takes something off the plain sum of its advances.
  EXPECT_LT(widths.Pair('A', 'V'), 0);
  EXPECT_TRUE(PairWidths::Admits(u"Stra\u00dfe \u0416\u03a9 7/11"));
  for (const char16_t* text : {u"e\u0301", u"\u0645", u"a\tb", u"a\u200db"}) {
    EXPECT_FALSE(PairWidths::Admits(text));
  }
}

}  // namespace
}  // namespace taliq::fileops
