#include "app/fileops/adjust_full_name.h"

#include <QFontMetricsF>

#include "ui/framework/html_text.h"

namespace taliq::fileops {
namespace {

constexpr double kNarrowest = 16;

}  // namespace

QString AdjustFullName(const QString& text, int max_width) {
  return AdjustFullName(text, max_width, ui::CaptionFont());
}

QString AdjustFullName(const QString& text, int max_width, const QFont& font) {
  const QFontMetricsF metrics(font);
  QString shown = text;
  const qsizetype half = text.size() / 2;
  QString first = text.left(half);
  QString second = text.mid(half);
  int pass = 0;
  // Each candidate is measured once: shaping the text is the whole cost.
  const auto too_wide = [&] {
    const qreal width = metrics.horizontalAdvance(shown);
    return width >= max_width && width > kNarrowest;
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
  shown.replace("&", "&&");
  return shown;
}

QString DisplayText(const QString& adjusted) {
  QString text = adjusted;
  text.replace("&&", "&");
  return text.toHtmlEscaped();
}

}  // namespace taliq::fileops
