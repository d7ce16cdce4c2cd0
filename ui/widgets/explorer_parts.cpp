/*
 * Draws explorer text and passes mouse movement in a cell on to a callback. The label's setters
 * store a value and ask for a repaint; with auto size on, a new text also resizes the label to
 * fit. Measuring and painting must agree on the font and on how "&&" is shown.
 */
#include "ui/widgets/explorer_parts.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace taliq::ui {

namespace {

// Drawing flags of a label: "&&" shows as "&" and nothing is underlined.
int TextFlags(Qt::Alignment alignment, bool wrap) {
  return static_cast<int>(alignment) | Qt::TextShowMnemonic | (wrap ? Qt::TextWordWrap : 0);
}

}  // namespace

TExplorerLabel::TExplorerLabel(QWidget* parent) : TScene2D(parent) {
  setFont(NameFont());
  SetHitTest(false);
}

QFont TExplorerLabel::NameFont() {
  QFont font("Segoe UI");
  font.setPixelSize(12);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

void TExplorerLabel::SetText(const QString& value) {
  text_ = value;
  if (auto_size_) FitToText();
  update();
}

QString TExplorerLabel::ShownText() const {
  // drawText gets the raw text and folds "&&" itself, so this copy serves measuring: "A&&B" counts
  // as three characters, not four.
  QString shown = text_;
  shown.replace("&&", "&");
  return shown;
}

void TExplorerLabel::SetColor(const QColor& value) {
  color_ = value;
  update();
}

void TExplorerLabel::SetAutoSize(bool value) {
  auto_size_ = value;
  // Turning it off leaves the label at its last size.
  if (value) FitToText();
}

void TExplorerLabel::SetWordWrap(bool value) {
  word_wrap_ = value;
  update();
}

void TExplorerLabel::SetAlignment(Qt::Alignment value) {
  alignment_ = value;
  update();
}

double TExplorerLabel::TextWidth() const {
  return QFontMetricsF(font()).horizontalAdvance(ShownText());
}

void TExplorerLabel::FitToText() {
  const QFontMetricsF metrics(font());
  // Rounded up so the text is not clipped: a width of 41.2 becomes 42.
  SetSize(std::ceil(TextWidth()), std::ceil(metrics.height()));
}

void TExplorerLabel::paintEvent(QPaintEvent*) {
  if (text_.isEmpty()) return;
  QPainter p(this);
  p.setOpacity(EffectiveOpacity());
  p.setFont(font());
  p.setPen(color_);
  p.drawText(rect(), TextFlags(alignment_, word_wrap_), text_);
}

TExplorerCell::TExplorerCell(QWidget* parent) : TScene2D(parent) {}

void TExplorerCell::mouseMoveEvent(QMouseEvent* event) {
  // The callback may be unset. The event is accepted either way, so it does not go on to the
  // parent widget.
  if (OnMouseMove) OnMouseMove(this, event->buttons(), event->position().toPoint());
  event->accept();
}

}  // namespace taliq::ui
