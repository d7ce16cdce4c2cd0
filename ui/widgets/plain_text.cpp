/*
 * Paints one string in one font and colour across its own box. Changes to the text, the font or
 * auto-size also pass through Fit, which resizes the box while auto-size is on and otherwise
 * leaves it to the caller.
 */
#include "ui/widgets/plain_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>
#include <cmath>

#include "ui/framework/html_text.h"

namespace taliq::ui {

TPlainText::TPlainText(QWidget* parent) : TScene2D(parent), font_(CaptionFont()) {
  SetHitTest(false);
}

void TPlainText::SetText(const QString& value) {
  if (value == text_) return;
  text_ = value;
  Fit();
  update();
}

void TPlainText::SetColor(const QColor& value) {
  color_ = value;
  update();
}

void TPlainText::SetFont(const QFont& value) {
  font_ = value;
  Fit();
  update();
}

void TPlainText::SetFontSize(int pixels) {
  QFont font = font_;
  font.setPixelSize(pixels);
  // Goes through SetFont so that an auto-sized text is measured again at the new size.
  SetFont(font);
}

void TPlainText::SetAutoSize(bool value) {
  auto_size_ = value;
  Fit();
}

void TPlainText::SetWordWrap(bool value) {
  word_wrap_ = value;
  update();
}

void TPlainText::SetAlignment(Qt::Alignment value) {
  alignment_ = value;
  update();
}

QSizeF TPlainText::TextSize() const {
  const QFontMetricsF metrics(font_);
  return {metrics.horizontalAdvance(text_), metrics.height()};
}

void TPlainText::Fit() {
  if (!auto_size_) return;
  const QSizeF size = TextSize();
  // Rounded up so that no fraction of a pixel is cut off: an advance of 40.2 gives a box 41 wide.
  // The measure is for one line even with word wrap on.
  SetSize(std::ceil(size.width()), std::ceil(size.height()));
}

void TPlainText::paintEvent(QPaintEvent*) {
  if (text_.isEmpty()) return;
  QPainter painter(this);
  painter.setOpacity(EffectiveOpacity());
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font_);
  painter.setPen(color_);
  QTextOption option(alignment_);
  // A long word of a chat line breaks inside itself rather than leave the box.
  option.setWrapMode(word_wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                : QTextOption::NoWrap);
  painter.drawText(QRectF(rect()), text_, option);
}

}  // namespace taliq::ui
