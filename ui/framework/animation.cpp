/*
 * Turns elapsed time into a changing number or picture. Qt's animation clock calls
 * updateCurrentTime, which removes the delay, folds loops and reversals into a fraction from 0 to
 * 1, and eases it through Interpolate. The result goes to the subclass's ProcessAnimation, which
 * either calls a setter or blends two images with CrossFade. Settings are read at each tick, so a
 * change during a run takes effect at once.
 */
#include "ui/framework/animation.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/framework/scene.h"

namespace taliq::ui {
namespace {

constexpr double kBackOvershoot = 1.70158;

double EaseIn(double t, TInterpolationType interpolation) {
  switch (interpolation) {
    case TInterpolationType::Linear:
      return t;
    case TInterpolationType::Quadratic:
      return t * t;
    case TInterpolationType::Back:
      // Negative until t is about 0.63, with a low of about -0.1 near t = 0.42: the motion first
      // pulls back. Results can therefore leave the range 0 to 1.
      return t * t * ((kBackOvershoot + 1) * t - kBackOvershoot);
  }
  return t;
}

int Ms(double seconds) { return static_cast<int>(std::lround(seconds * 1000.0)); }

}  // namespace

double Interpolate(double t, TInterpolationType interpolation, TAnimationType type) {
  t = std::clamp(t, 0.0, 1.0);
  switch (type) {
    case TAnimationType::In:
      return EaseIn(t, interpolation);
    case TAnimationType::Out:
      // Out is the In curve turned around: Quadratic at 0.25 gives 1 - 0.75 * 0.75 = 0.4375.
      return 1.0 - EaseIn(1.0 - t, interpolation);
    case TAnimationType::InOut:
      // Each half runs the curve at double speed and half height, meeting at 0.5. Quadratic gives
      // 0.125 at 0.25 and 0.875 at 0.75.
      return t < 0.5 ? EaseIn(2 * t, interpolation) / 2
                     : 1.0 - EaseIn(2 * (1.0 - t), interpolation) / 2;
  }
  return t;
}

TAnimation::TAnimation(QObject* parent) : QVariantAnimation(parent) {
  setStartValue(0.0);
  setEndValue(1.0);
  connect(this, &QAbstractAnimation::finished, this, [this] {
    if (OnFinish) OnFinish(this);
  });
}

void TAnimation::SetDelay(double seconds) { delay_ = std::max(0.0, seconds); }

void TAnimation::SetDuration(double seconds) { duration_ = std::max(0.0, seconds); }

void TAnimation::SetLoop(bool value) { loop_ = value; }

void TAnimation::SetAutoReverse(bool value) { auto_reverse_ = value; }

// In milliseconds, with -1 as Qt's value for no defined end. A delay of 0.1 s and a duration of
// 0.3 s with auto reverse give 100 + 300 * 2 = 700.
int TAnimation::duration() const {
  if (loop_) return -1;
  return std::max(1, Ms(delay_) + Ms(duration_) * (auto_reverse_ ? 2 : 1));
}

void TAnimation::Start() {
  if (Running()) stop();
  setCurrentTime(0);
  start();
}

void TAnimation::Stop() {
  if (state() != QAbstractAnimation::Stopped) stop();
}

void TAnimation::updateCurrentTime(int msecs) {
  const int delay = Ms(delay_);
  // During the delay nothing is applied, so the target keeps its present look.
  if (msecs < delay) return;
  const int length = Ms(duration_);
  double t;
  if (length <= 0) {
    t = 1.0;
  } else {
    const int cycle = length * (auto_reverse_ ? 2 : 1);
    int u = msecs - delay;
    if (loop_) u %= cycle;
    u = std::min(u, cycle);
    // Past the halfway point of a reversing cycle the time runs back: with length 300, 450 becomes
    // 600 - 450 = 150, so t is 0.5.
    if (u > length) u = cycle - u;
    t = static_cast<double>(u) / length;
  }
  // Inverting before the easing replays the same curve backwards.
  if (inverse_) t = 1.0 - t;
  normalized_ = t;
  ProcessAnimation(Interpolate(t, interpolation_, type_));
}

TFloatAnimation::TFloatAnimation(QObject* parent) : TAnimation(parent) {}

void TFloatAnimation::ProcessAnimation(double t) {
  if (Setter) Setter(start_ + (stop_ - start_) * t);
}

TBitmapAnimation::TBitmapAnimation(QObject* parent, TImage2D* target)
    : TAnimation(parent), target_(target != nullptr ? target : qobject_cast<TImage2D*>(parent)) {
  // Without a target, and with a parent that is not a TImage2D, target_ is null and ticks do
  // nothing.
  SetPropertyName("Bitmap");
}

void TBitmapAnimation::ProcessAnimation(double t) {
  if (target_ == nullptr) return;
  target_->SetBitmap(CrossFade(start_, stop_, t));
}

QImage CrossFade(const QImage& from, const QImage& to, double t) {
  // A null image on one side yields the other one unblended, even at the ends.
  if (t <= 0.0 && !from.isNull()) return from;
  if (t >= 1.0 || from.isNull()) return to;
  if (to.isNull()) return from;
  // Both images need the same size and pixel format for the per-pixel loop; the result takes the
  // size of `to`.
  const QImage a = from.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                       .scaled(to.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage b = to.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage out(b.size(), QImage::Format_ARGB32_Premultiplied);
  const int w = static_cast<int>(std::lround(t * 256));
  for (int y = 0; y < out.height(); ++y) {
    const auto* pa = reinterpret_cast<const uint32_t*>(a.constScanLine(y));
    const auto* pb = reinterpret_cast<const uint32_t*>(b.constScanLine(y));
    auto* po = reinterpret_cast<uint32_t*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      uint32_t r = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t ca = (pa[x] >> shift) & 0xFF;
        const uint32_t cb = (pb[x] >> shift) & 0xFF;
        // The weights add up to 256 and 128 rounds, so a channel cannot exceed 255 and spill into
        // its neighbour. Halfway, 255 and 0 give (255 * 128 + 128) >> 8 = 128.
        r |= ((ca * (256 - w) + cb * w + 128) >> 8) << shift;
      }
      po[x] = r;
    }
  }
  return out;
}

}  // namespace taliq::ui
