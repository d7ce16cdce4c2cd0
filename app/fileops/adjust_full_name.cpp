#include "app/fileops/adjust_full_name.h"

#include <QFontMetricsF>
#include <optional>
#include <utility>

#include "app/fileops/adjust_full_name_widths.h"
#include "ui/framework/html_text.h"

namespace taliq::fileops {
namespace {

constexpr double kNarrowest = 16;

bool TooWide(qreal width, int max_width) { return width >= max_width && width > kNarrowest; }

// The halves' cut points: the first half is text[0, first_end), the second
// text[second_begin, size). Each pass cuts the end of the first half on odd
// passes and the start of the second on even ones; an empty half leaves the
// cut to the other.
struct CutPoint {
  qsizetype first_end;
  qsizetype second_begin;
  int pass = 0;

  bool CanCut(qsizetype size) const { return first_end > 0 || second_begin < size; }
  // Cuts one character; true when it was the first half's.
  bool Next(qsizetype size) {
    ++pass;
    if ((pass % 2 == 1 && first_end > 0) || second_begin == size) {
      --first_end;
      return true;
    }
    ++second_begin;
    return false;
  }
  QString Shown(const QString& text) const {
    return text.left(first_end) + "..." + text.mid(second_begin);
  }
};

CutPoint Halves(const QString& text) { return {text.size() / 2, text.size() / 2}; }

// The cutting with every candidate measured whole.
QString CutMeasured(const QString& text, int max_width, const QFont& font) {
  const QFontMetricsF metrics(font);
  QString shown = text;
  CutPoint cut = Halves(text);
  while (TooWide(metrics.horizontalAdvance(shown), max_width) && cut.CanCut(text.size())) {
    cut.Next(text.size());
    shown = cut.Shown(text);
  }
  return shown;
}

// The same cutting on the sums of PairWidths, each pass changing the sums by
// the cut character's share. Kept only when real measurements agree with the
// sums on the whole text, on the result and on the candidate before it;
// none otherwise.
std::optional<QString> CutBySums(const QString& text, int max_width, const QFont& font) {
  if (!PairWidths::Admits(text)) return std::nullopt;
  PairWidths& widths = PairWidthsFor(font);
  const qreal whole = widths.Measured(text);
  if (widths.Width(text) != whole) return std::nullopt;
  if (!TooWide(whole, max_width)) return text;

  const qsizetype size = text.size();
  const QChar dot('.');
  const qreal dots = widths.Width(u"...");
  CutPoint cut = Halves(text);
  qreal first_width = widths.Width(QStringView(text).left(cut.first_end));
  qreal second_width = widths.Width(QStringView(text).mid(cut.second_begin));
  std::optional<CutPoint> before;
  qreal before_width = 0;
  qreal width = whole;
  while (TooWide(width, max_width) && cut.CanCut(size)) {
    before = cut;
    before_width = width;
    if (cut.Next(size)) {
      const qsizetype i = cut.first_end;
      first_width -= widths.Advance(text[i]);
      if (i > 0) first_width -= widths.Pair(text[i - 1], text[i]);
    } else {
      const qsizetype i = cut.second_begin - 1;
      second_width -= widths.Advance(text[i]);
      if (i + 1 < size) second_width -= widths.Pair(text[i], text[i + 1]);
    }
    width = first_width + dots + second_width;
    if (cut.first_end > 0) width += widths.Pair(text[cut.first_end - 1], dot);
    if (cut.second_begin < size) width += widths.Pair(dot, text[cut.second_begin]);
  }
  const QString shown = cut.Shown(text);
  if (widths.Measured(shown) != width) return std::nullopt;
  if (before && before->pass > 0 && widths.Measured(before->Shown(text)) != before_width) {
    return std::nullopt;
  }
  return shown;
}

}  // namespace

QString AdjustFullName(const QString& text, int max_width) {
  return AdjustFullName(text, max_width, ui::CaptionFont());
}

QString AdjustFullName(const QString& text, int max_width, const QFont& font) {
  std::optional<QString> summed = CutBySums(text, max_width, font);
  QString shown = summed ? *std::move(summed) : CutMeasured(text, max_width, font);
  shown.replace("&", "&&");
  return shown;
}

QString DisplayText(const QString& adjusted) {
  QString text = adjusted;
  text.replace("&&", "&");
  return text.toHtmlEscaped();
}

}  // namespace taliq::fileops
