// Float and bitmap animations in the manner of the suite's toolkit: a delay,
// a duration, looping, auto-reverse, a backward ("inverse") run, linear,
// quadratic and back interpolation with in/out types, and trigger texts
// ("IsMouseOver=true") that TScene2D::ApplyTriggers matches.
//
// Both are QVariantAnimation objects, so Qt's animation timer drives them in
// the program and a test can drive them by setting the current time. Time
// 0 to Delay changes nothing; after it one cycle lasts Duration (twice that
// with AutoReverse); with Loop the cycles repeat until Stop.
//
// Stop halts where the animation is, without jumping to its end and without
// raising OnFinish; OnFinish is raised when a non-looping run ends.
//
// Ownership: an animation is a QObject child of the object it animates (its
// parent), which is what ApplyTriggers looks at. Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_ANIMATION_H_
#define TALIQ_UI_FRAMEWORK_ANIMATION_H_

#include <QImage>
#include <QString>
#include <QVariantAnimation>
#include <functional>

namespace taliq::ui {

class TImage2D;

enum class TInterpolationType { Linear, Quadratic, Back };
enum class TAnimationType { In, Out, InOut };

// The eased value of `t` in [0, 1] (0 at 0, 1 at 1).
double Interpolate(double t, TInterpolationType interpolation, TAnimationType type);

class TAnimation : public QVariantAnimation {
  Q_OBJECT

 public:
  explicit TAnimation(QObject* parent);

  // Seconds.
  double Delay() const { return delay_; }
  void SetDelay(double seconds);
  double Duration() const { return duration_; }
  void SetDuration(double seconds);

  bool Loop() const { return loop_; }
  void SetLoop(bool value);
  bool AutoReverse() const { return auto_reverse_; }
  void SetAutoReverse(bool value);
  // True: runs from the stop value to the start value.
  bool Inverse() const { return inverse_; }
  void SetInverse(bool value) { inverse_ = value; }

  TInterpolationType Interpolation() const { return interpolation_; }
  void SetInterpolation(TInterpolationType value) { interpolation_ = value; }
  TAnimationType AnimationType() const { return type_; }
  void SetAnimationType(TAnimationType value) { type_ = value; }

  // Kept for the objects that describe their animations; the framework
  // starts animations itself, so Enabled only records the wish.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value) { enabled_ = value; }

  const QString& Trigger() const { return trigger_; }
  void SetTrigger(const QString& value) { trigger_ = value; }
  const QString& TriggerInverse() const { return trigger_inverse_; }
  void SetTriggerInverse(const QString& value) { trigger_inverse_ = value; }

  // The name of the animated property, for the reader.
  const QString& PropertyName() const { return property_name_; }
  void SetPropertyName(const QString& value) { property_name_ = value; }

  // Starts from the beginning (the delay first); a running animation
  // restarts.
  void Start();
  void Stop();
  bool Running() const { return state() == QAbstractAnimation::Running; }

  // The position reached, 0 to 1 in the forward sense before interpolation;
  // what the last update applied.
  double NormalizedTime() const { return normalized_; }

  int duration() const override;

  std::function<void(TAnimation* sender)> OnFinish;

 protected:
  void updateCurrentTime(int msecs) override;
  // Applies the interpolated value `t` (0 = start value, 1 = stop value).
  virtual void ProcessAnimation(double t) = 0;

 private:
  double delay_ = 0.0;
  double duration_ = 0.2;
  bool loop_ = false;
  bool auto_reverse_ = false;
  bool inverse_ = false;
  bool enabled_ = false;
  TInterpolationType interpolation_ = TInterpolationType::Linear;
  TAnimationType type_ = TAnimationType::In;
  QString trigger_;
  QString trigger_inverse_;
  QString property_name_;
  double normalized_ = 0.0;
};

// Animates one float through a setter.
class TFloatAnimation : public TAnimation {
  Q_OBJECT

 public:
  explicit TFloatAnimation(QObject* parent);

  double StartValue() const { return start_; }
  void SetStartValue(double value) { start_ = value; }
  double StopValue() const { return stop_; }
  void SetStopValue(double value) { stop_ = value; }

  std::function<void(double)> Setter;

 protected:
  void ProcessAnimation(double t) override;

 private:
  double start_ = 0.0;
  double stop_ = 0.0;
};

// Cross-fades the bitmap of a target image between two bitmaps.
class TBitmapAnimation : public TAnimation {
  Q_OBJECT

 public:
  // `target` is the image shown; null: the parent when it is a TImage2D.
  explicit TBitmapAnimation(QObject* parent, TImage2D* target = nullptr);

  const QImage& StartValue() const { return start_; }
  void SetStartValue(const QImage& value) { start_ = value; }
  const QImage& StopValue() const { return stop_; }
  void SetStopValue(const QImage& value) { stop_ = value; }
  TImage2D* Target() const { return target_; }

 protected:
  void ProcessAnimation(double t) override;

 private:
  TImage2D* target_;
  QImage start_;
  QImage stop_;
};

// The per-pixel mix (1 - t) * from + t * to of two bitmaps (premultiplied),
// the size of `to` (or `from` when `to` is empty); exact at t = 0 and 1.
QImage CrossFade(const QImage& from, const QImage& to, double t);

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_ANIMATION_H_
