#include "ui/framework/scene.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/framework/animation.h"

namespace taliq::ui {
namespace {

int RoundPos(double v) { return static_cast<int>(std::lround(v)); }
int RoundSize(double v) { return std::max(0, static_cast<int>(std::ceil(v - 1e-6))); }

bool TakesMouseItself(const QWidget* w) {
  const auto* scene = qobject_cast<const TScene2D*>(w);
  return scene == nullptr || scene->HitTest();
}

bool InsideRectAndMask(const QWidget* w, QPoint p) {
  if (!w->rect().contains(p)) return false;
  const QRegion mask = w->mask();
  return mask.isEmpty() || mask.contains(p);
}

// The widget that takes the mouse at `p` (in `w`'s coordinates) within `w`
// and its subtree: the topmost child first, as Qt stacks them; objects with
// hit-testing off are skipped but their children are not.
QWidget* TargetWithin(QWidget* w, QPoint p) {
  if (w->isWindow() || w->isHidden() || w->testAttribute(Qt::WA_TransparentForMouseEvents) ||
      !InsideRectAndMask(w, p)) {
    return nullptr;
  }
  const QObjectList& children = w->children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (*it == nullptr || !(*it)->isWidgetType()) continue;
    auto* child = static_cast<QWidget*>(*it);
    if (QWidget* hit = TargetWithin(child, p - child->pos())) return hit;
  }
  return TakesMouseItself(w) ? w : nullptr;
}

// The widget that takes the mouse at `p` (in `from`'s coordinates) beneath
// `from` and its subtree: siblings stacked lower, then the parent, and so on
// up to the window.
QWidget* TargetBeneath(QWidget* from, QPoint p) {
  for (QWidget* w = from; !w->isWindow() && w->parentWidget() != nullptr;
       w = w->parentWidget()) {
    QWidget* parent = w->parentWidget();
    p += w->pos();
    const QObjectList& siblings = parent->children();
    auto it = std::find(siblings.rbegin(), siblings.rend(), w);
    if (it != siblings.rend()) ++it;
    for (; it != siblings.rend(); ++it) {
      if (*it == nullptr || !(*it)->isWidgetType()) continue;
      auto* sibling = static_cast<QWidget*>(*it);
      if (QWidget* hit = TargetWithin(sibling, p - sibling->pos())) return hit;
    }
    if (TakesMouseItself(parent)) return parent;
  }
  return nullptr;
}

// A press that Qt delivered elsewhere gave the focus by where it landed;
// a press passed on gives it as Qt would have at its new receiver.
void GiveClickFocus(QWidget* w) {
  for (; w != nullptr; w = w->parentWidget()) {
    if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
      w->setFocus(Qt::MouseFocusReason);
      return;
    }
    if (w->isWindow() || w->hasFocus()) return;
  }
}

}  // namespace

TScene2D::TScene2D(QWidget* parent) : QWidget(parent) {}

TScene2D::~TScene2D() = default;

void TScene2D::SetOpacity(double value) {
  value = std::clamp(value, 0.0, 1.0);
  if (value == opacity_) return;
  opacity_ = value;
  update();
}

double TScene2D::EffectiveOpacity() const {
  double result = opacity_;
  for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (auto* scene = qobject_cast<TScene2D*>(w)) result *= scene->opacity_;
  }
  return result;
}

void TScene2D::SetRotationAngle(double degrees) {
  rotation_ = degrees;
  update();
}

void TScene2D::SetMirrored(bool value) {
  mirrored_ = value;
  update();
}

void TScene2D::SetHitTest(bool value) {
  hit_test_ = value;
  UpdateMouseTransparency();
}

void TScene2D::UpdateMouseTransparency() {
  bool transparent = !hit_test_;
  if (transparent) {
    for (QObject* child : children()) {
      if (child == nullptr || !child->isWidgetType()) continue;
      const auto* w = static_cast<const QWidget*>(child);
      if (!w->isWindow() && !w->testAttribute(Qt::WA_TransparentForMouseEvents)) {
        transparent = false;
        break;
      }
    }
  }
  if (testAttribute(Qt::WA_TransparentForMouseEvents) == transparent) return;
  setAttribute(Qt::WA_TransparentForMouseEvents, transparent);
  if (auto* parent = qobject_cast<TScene2D*>(parentWidget())) parent->UpdateMouseTransparency();
}

bool TScene2D::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
      UpdateMouseTransparency();
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
      if (!hit_test_ || pressed_beneath_ != nullptr) {
        PassMouseOn(static_cast<QMouseEvent*>(event));
        return true;
      }
      break;
    case QEvent::Wheel:
      if (!hit_test_) {
        PassWheelOn(static_cast<QWheelEvent*>(event));
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void TScene2D::PassMouseOn(QMouseEvent* event) {
  // The event stops here either way: left unaccepted, Qt would also offer
  // it to this object's parent.
  event->accept();
  const bool press = event->type() == QEvent::MouseButtonPress ||
                     event->type() == QEvent::MouseButtonDblClick;
  QPointer<QWidget> target;
  if (press) {
    target = TargetBeneath(this, event->position().toPoint());
    pressed_beneath_ = target;
  } else if (event->type() == QEvent::MouseMove && event->buttons() == Qt::NoButton) {
    target = TargetBeneath(this, event->position().toPoint());
  } else {
    target = pressed_beneath_;
  }
  if (event->type() == QEvent::MouseButtonRelease && event->buttons() == Qt::NoButton) {
    pressed_beneath_ = nullptr;
  }
  if (target == nullptr) return;
  const QPointF local = target->mapFrom(window(), mapTo(window(), event->position()));
  if (event->type() == QEvent::MouseButtonPress && event->spontaneous()) GiveClickFocus(target);
  QMouseEvent passed(event->type(), local, event->scenePosition(), event->globalPosition(),
                     event->button(), event->buttons(), event->modifiers(),
                     event->pointingDevice());
  passed.setTimestamp(event->timestamp());
  QApplication::sendEvent(target, &passed);
}

void TScene2D::PassWheelOn(QWheelEvent* event) {
  event->accept();
  QWidget* target = TargetBeneath(this, event->position().toPoint());
  if (target == nullptr) return;
  QWheelEvent passed(target->mapFrom(window(), mapTo(window(), event->position())),
                     event->globalPosition(),
                     event->pixelDelta(), event->angleDelta(), event->buttons(),
                     event->modifiers(), event->phase(), event->inverted(), event->source(),
                     event->pointingDevice());
  passed.setTimestamp(event->timestamp());
  QApplication::sendEvent(target, &passed);
}

void TScene2D::SetPosition(double x, double y) { move(RoundPos(x), RoundPos(y)); }

void TScene2D::SetSize(double w, double h) {
  ApplyGeometry(QRect(pos(), QSize(RoundSize(w), RoundSize(h))));
}

void TScene2D::SetBounds(double x, double y, double w, double h) {
  ApplyGeometry(QRect(RoundPos(x), RoundPos(y), RoundSize(w), RoundSize(h)));
}

void TScene2D::ApplyGeometry(const QRect& r) {
  const QSize old = size();
  setGeometry(r);
  if (!isVisible() && old != r.size()) Resized();
}

void TScene2D::Resized() {
  if (OnResize) OnResize(this);
}

void TScene2D::ApplyTriggers(const QString& name, bool value) {
  const QString text = name + (value ? "=true" : "=false");
  for (QObject* child : children()) {
    auto* animation = qobject_cast<TAnimation*>(child);
    if (animation == nullptr) continue;
    if (animation->Trigger().compare(text, Qt::CaseInsensitive) == 0) {
      animation->Stop();
      animation->SetInverse(false);
      animation->Start();
    } else if (animation->TriggerInverse().compare(text, Qt::CaseInsensitive) == 0) {
      animation->Stop();
      animation->SetInverse(true);
      animation->Start();
    }
  }
}

void TScene2D::SetMouseOver(bool over) {
  if (over == mouse_over_) return;
  mouse_over_ = over;
  ApplyTriggers("IsMouseOver", over);
  if (over && OnMouseEnter) OnMouseEnter(this);
  if (!over && OnMouseLeave) OnMouseLeave(this);
}

void TScene2D::enterEvent(QEnterEvent* event) {
  if (hit_test_) SetMouseOver(true);
  QWidget::enterEvent(event);
}

void TScene2D::leaveEvent(QEvent* event) {
  SetMouseOver(false);
  QWidget::leaveEvent(event);
}

void TScene2D::mousePressEvent(QMouseEvent* event) {
  if (OnMouseDown) {
    const QPointF p = event->position();
    OnMouseDown(this, event->button(), event->modifiers(), static_cast<float>(p.x()),
                static_cast<float>(p.y()));
  }
  event->accept();
}

void TScene2D::mouseReleaseEvent(QMouseEvent* event) {
  if (OnMouseUp) {
    const QPointF p = event->position();
    OnMouseUp(this, event->button(), event->modifiers(), static_cast<float>(p.x()),
              static_cast<float>(p.y()));
  }
  if (OnClick && event->button() == Qt::LeftButton &&
      rect().contains(event->position().toPoint())) {
    OnClick(this);
  }
  event->accept();
}

void TScene2D::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Resized();
}

TImage2D::TImage2D(QWidget* parent) : TScene2D(parent) {}

void TImage2D::SetBitmap(const QImage& bitmap) {
  bitmap_ = bitmap;
  skin_name_.clear();
  if (bitmaps_kept_ <= 1) DropScaled();
  update();
}

void TImage2D::SetSkin(const QString& name, const QImage& bitmap) {
  bitmap_ = bitmap;
  skin_name_ = name;
  if (bitmaps_kept_ <= 1) DropScaled();
  update();
}

void TImage2D::KeepScaledBitmaps(int count) {
  count = std::max(count, 1);
  if (count == bitmaps_kept_) return;
  bitmaps_kept_ = count;
  DropScaled();
}

void TImage2D::SetWrapMode(TWrapMode mode) {
  if (mode != wrap_mode_) DropScaled();
  wrap_mode_ = mode;
  update();
}

void TImage2D::SetInterpolation(bool value) {
  if (value != interpolation_) DropScaled();
  interpolation_ = value;
  update();
}

void TImage2D::DrawWrapped(QPainter& p, const QSizeF& area) const {
  switch (wrap_mode_) {
    case TWrapMode::Original:
      p.drawImage(QPointF(0, 0), bitmap_);
      break;
    case TWrapMode::Stretch:
      p.drawImage(QRectF(QPointF(0, 0), area), bitmap_);
      break;
    case TWrapMode::Fit: {
      QSizeF fitted = QSizeF(bitmap_.size()).scaled(area, Qt::KeepAspectRatio);
      const QPointF at((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2);
      p.drawImage(QRectF(at, fitted), bitmap_);
      break;
    }
  }
}

int TImage2D::ScaledCacheCount() const {
  return int(std::count_if(scaled_.begin(), scaled_.end(),
                           [](const Scaled& s) { return !s.image.isNull(); }));
}

const QImage* TImage2D::ScaledFor(const QSizeF& area, qreal ratio, double opacity,
                                  bool first_paint) {
  // A window moving between a few page sizes finds each of them here; the
  // cap keeps a resized window from holding a rendering per size it passed.
  constexpr size_t kLooksPerBitmap = 3;
  const size_t looks_kept = kLooksPerBitmap + static_cast<size_t>(bitmaps_kept_) - 1;
  constexpr qint64 kLargestPixels = qint64(4096) * 2048;
  // A strip longer than any screen (a frame as tall as a list of thousands
  // of entries) only ever shows in part: drawn directly, a paint costs the
  // part that shows, where a rendering would cost the whole strip.
  constexpr int kLongestSide = 4096;
  const QSize device = (area * ratio).toSize();
  if (device.isEmpty() || qint64(device.width()) * device.height() > kLargestPixels ||
      device.width() > kLongestSide || device.height() > kLongestSide) {
    return nullptr;
  }
  const qint64 key = bitmap_.cacheKey();
  const auto hit = std::find_if(scaled_.begin(), scaled_.end(), [&](const Scaled& s) {
    return s.bitmap_key == key && s.device_size == device && s.opacity == opacity;
  });
  if (hit == scaled_.end()) {
    if (scaled_.size() >= looks_kept) scaled_.pop_back();
    scaled_.insert(scaled_.begin(), Scaled{key, device, opacity, QImage()});
    if (!first_paint) return nullptr;
  } else {
    std::rotate(scaled_.begin(), hit, hit + 1);
  }
  Scaled& entry = scaled_.front();
  if (entry.image.isNull()) {
    entry.image = Rendering(area, ratio, opacity, device);
    ++renderings_;
  }
  return &entry.image;
}

QImage TImage2D::Rendering(const QSizeF& area, qreal ratio, double opacity,
                           const QSize& device) const {
  // A one-pixel column stretched over a wider area and to another height
  // (a glass pane's fill): each column of the resampling is the column
  // resampled alone, so only the column is resampled and kept, and the
  // paint repeats it across (KeptColumn).
  const bool column = wrap_mode_ == TWrapMode::Stretch && ratio == 1.0 &&
                      bitmap_.width() == 1 && device.width() > 1 &&
                      device.height() != bitmap_.height();
  const QSize drawn = column ? QSize(1, device.height()) : device;
  QImage image(drawn, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  // Over a clear image the draw leaves exactly what it would add to the
  // window, so copying it over the window later changes no pixel.
  QPainter into(&image);
  into.setOpacity(opacity);
  into.setRenderHint(QPainter::SmoothPixmapTransform, interpolation_);
  DrawWrapped(into, column ? QSizeF(drawn) : area);
  into.end();
  return image;
}

void TImage2D::paintEvent(QPaintEvent*) {
  if (bitmap_.isNull()) return;
  const double opacity = EffectiveOpacity();
  if (opacity <= 0.0) return;
  // Only at full opacity is a copy of the rendering the same to the bit as
  // drawing the bitmap directly (a partial opacity rounds once more), so
  // only then may the very first paint already show the copy.
  const bool first_paint = (!painted_ || bitmaps_kept_ > 1) && opacity >= 1.0;
  painted_ = true;
  QPainter p(this);
  const QSizeF area = size();
  if (RotationAngle() != 0.0 || Mirrored()) {
    p.setOpacity(opacity);
    p.setRenderHint(QPainter::SmoothPixmapTransform, interpolation_);
    p.translate(area.width() / 2, area.height() / 2);
    p.rotate(RotationAngle());
    if (Mirrored()) p.scale(-1, 1);
    p.translate(-area.width() / 2, -area.height() / 2);
    DrawWrapped(p, area);
    return;
  }
  // A bitmap drawn at its own size gains nothing from a copy.
  const bool scaled = wrap_mode_ != TWrapMode::Original && QSizeF(bitmap_.size()) != area;
  if (const QImage* ready =
          scaled ? ScaledFor(area, devicePixelRatioF(), opacity, first_paint) : nullptr) {
    if (ready->width() == 1 && area.width() > 1) {
      // A kept column: stretched across without interpolation, each pixel
      // of the area takes its row's pixel, as from a copy as wide as the area.
      p.drawImage(QRectF(QPointF(0, 0), area), *ready);
    } else {
      p.drawImage(QPointF(0, 0), *ready);
    }
    return;
  }
  p.setOpacity(opacity);
  // A bitmap drawn pixel for pixel has nothing to interpolate, and the hint
  // would send the raster engine down its general blending path, which
  // spreads every such paint over Qt's thread pool instead of copying rows.
  p.setRenderHint(QPainter::SmoothPixmapTransform,
                  interpolation_ && !DrawsPixelForPixel(area, devicePixelRatioF()));
  DrawWrapped(p, area);
}

bool TImage2D::DrawsPixelForPixel(const QSizeF& area, qreal ratio) const {
  // DrawWrapped puts the bitmap's own size, in device pixels of the
  // bitmap's ratio, at the origin; Stretch and Fit do so when the object is
  // the bitmap's size at a ratio of 1.
  if (wrap_mode_ == TWrapMode::Original) return bitmap_.devicePixelRatio() == ratio;
  return ratio == 1.0 && QSizeF(bitmap_.size()) == area;
}

TRectangle2D::TRectangle2D(QWidget* parent) : TScene2D(parent) {}

void TRectangle2D::SetFill(const QColor& color) {
  fill_ = color;
  update();
}

void TRectangle2D::SetStroke(const QColor& color, double thickness) {
  stroke_ = color;
  stroke_thickness_ = thickness;
  update();
}

void TRectangle2D::SetCornerRadius(double radius) {
  radius_ = radius;
  update();
}

void TRectangle2D::paintEvent(QPaintEvent*) {
  const double opacity = EffectiveOpacity();
  if (opacity <= 0.0) return;
  QPainter p(this);
  p.setOpacity(opacity);
  p.setRenderHint(QPainter::Antialiasing);
  const double inset = stroke_thickness_ / 2;
  const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  QPainterPath path;
  path.addRoundedRect(r, radius_, radius_);
  p.fillPath(path, fill_);
  if (stroke_thickness_ > 0) p.strokePath(path, QPen(stroke_, stroke_thickness_));
}

}  // namespace taliq::ui
