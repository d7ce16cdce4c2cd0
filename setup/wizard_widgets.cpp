/*
 * Two custom-painted wizard controls: a glass plate with an arrow that acts as a navigation
 * button, and a rounded progress bar. Their setters store the state and ask for a repaint, and
 * paintEvent draws from that state alone.
 */
#include "setup/wizard_widgets.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace taliq::setup {

TNavigationPlate::TNavigationPlate(QWidget* owner, bool forward, bool dark)
    : TScene2D(owner), forward_(forward), dark_(dark) {
  setCursor(Qt::PointingHandCursor);
  OnClick = [this](TScene2D*) {
    // Both conditions are tested at the click, so OnPress may be assigned after construction, and
    // a disabled plate swallows the click.
    if (enabled_ && OnPress) OnPress();
  };
  // A plate starts faded and inactive until its owner enables it.
  SetEnabledPlate(false);
}

void TNavigationPlate::SetEnabledPlate(bool value) {
  enabled_ = value;
  SetOpacity(value ? 1.0 : 0.25);
  update();
}

void TNavigationPlate::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(EffectiveOpacity());
  const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
  QLinearGradient glass(r.topLeft(), r.bottomLeft());
  const QColor top = dark_ ? QColor(0x4A, 0x4E, 0x57) : QColor(0xFF, 0xFF, 0xFF);
  const QColor bottom = dark_ ? QColor(0x26, 0x28, 0x2E) : QColor(0xDD, 0xE1, 0xE8);
  glass.setColorAt(0, top);
  glass.setColorAt(1, bottom);
  p.setPen(QPen(dark_ ? QColor(0x60, 0x64, 0x6E) : QColor(0xB8, 0xBE, 0xC8), 1));
  p.setBrush(glass);
  p.drawRoundedRect(r, 8, 8);

  const double cx = r.center().x();
  const double cy = r.center().y();
  // The sign of dx turns the arrow: the tip lies at cx + 6 for forward and at cx - 6 for back.
  const double dx = forward_ ? 6 : -6;
  QPainterPath arrow;
  arrow.moveTo(cx - dx, cy - 12);
  arrow.lineTo(cx + dx, cy);
  arrow.lineTo(cx - dx, cy + 12);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(dark_ ? QColor(0xF0, 0xF0, 0xF0) : QColor(0x3C, 0x5A, 0x8C), 4, Qt::SolidLine,
                Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(arrow);
}

TWizardProgressBar::TWizardProgressBar(QWidget* owner, bool dark) : TScene2D(owner), dark_(dark) {
  SetHitTest(false);
}

void TWizardProgressBar::SetMax(int64_t value) {
  max_ = std::max<int64_t>(value, 0);
  // A lower maximum pulls the value down with it: 80 becomes 50 when the maximum drops to 50. Set
  // the maximum before the value, or the value is clamped to the old one.
  value_ = std::clamp<int64_t>(value_, 0, max_);
  update();
}

void TWizardProgressBar::SetValue(int64_t value) {
  value_ = std::clamp<int64_t>(value, 0, max_);
  update();
}

void TWizardProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(EffectiveOpacity());
  // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside the
  // widget.
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = track.height() / 2;
  p.setPen(QPen(dark_ ? QColor(0x55, 0x58, 0x60) : QColor(0xC4, 0xC9, 0xD2), 1));
  p.setBrush(dark_ ? QColor(0x1C, 0x1D, 0x21) : QColor(0xEC, 0xEE, 0xF2));
  p.drawRoundedRect(track, radius, radius);
  // Leaves the empty track, and keeps the division below away from a zero maximum.
  if (max_ <= 0 || value_ <= 0) return;
  const double share = static_cast<double>(value_) / static_cast<double>(max_);
  QRectF fill = track.adjusted(2, 2, -2, -2);
  // The fill is never narrower than it is high, so its ends stay round. With a fill area of 199 by
  // 19, a share of 0.05 gives 9.95, drawn as 19.
  fill.setWidth(std::max(fill.height(), fill.width() * share));
  QLinearGradient gradient(fill.topLeft(), fill.bottomLeft());
  gradient.setColorAt(0, QColor(0x7F, 0xC4, 0xFF));
  gradient.setColorAt(1, QColor(0x2A, 0x7B, 0xD8));
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawRoundedRect(fill, fill.height() / 2, fill.height() / 2);
}

}  // namespace taliq::setup
