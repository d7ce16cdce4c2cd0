// `TZEM3DIcons`: plays frame-by-frame animations from the packed image
// store into an image: the frames "sprite1.png", "sprite2.png", ... of one
// store folder, stepped by a timer forward, backward, in loops, with a
// delay before each loop cycle, a stop in the middle, or two folders one
// after the other. AnimationsDisabled (foundation/application_table.h)
// turns every animation off.
//
// The frames come from `taliq::ResourceBin` (foundation/process.h); a frame
// that does not decode is reported once per animation start through
// ShowErrorBox (ui/framework/module.h). Each frame is decoded once per
// folder and kept while the animator plays that folder (a looping animation
// then costs only its repaint), and a frame still on the image is not put
// there again. The image keeps one scaled rendering per frame
// (TImage2D::KeepScaledBitmaps), so a frame drawn at another size than its
// own is scaled once, not at each cycle.
//
// An animation whose image is not visible stops at its next tick and goes
// on from the same frame when the image shows again, so a hidden window's
// animations cost nothing.
//
// Ownership: the creator owns the animator; it owns its timer, not the
// image. The animator joins AnimatorRegistry() while it lives (until
// UnregisterAnimation). Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_SPRITE_ANIMATOR_H_
#define TALIQ_UI_FRAMEWORK_SPRITE_ANIMATOR_H_

#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/framework/control.h"

namespace taliq::ui {

class TImage2D;

// Whether the account window's state flag is set; consulted for the "uid"
// folder, which keeps running only while it answers true. Empty: false.
inline std::function<bool()> AccountWindowActive;

class TZEM3DIcons : public TTaliq2DControl {
  Q_OBJECT

 public:
  // `interval_ms` between frames.
  explicit TZEM3DIcons(int interval_ms);
  ~TZEM3DIcons() override;

  // Leaves the registry, so ResetTimers no longer stops this animator.
  void UnregisterAnimation();

  // Shows frame 1 of folder `path` on `image` and starts the frames when
  // StartAnimated (and animations are not disabled).
  void SetAnimation(TImage2D* image, const QString& path);
  // Replays the current folder from its first frame.
  void SetAnimation();
  // Plays `path1` once, then `path2` (only `path2` with animations
  // disabled).
  void SetDualAnimation(TImage2D* image, const QString& path1, const QString& path2);
  // Stops and shows frame 1 of the current folder.
  void StopAnimation();
  // An animation stopped in the middle plays back.
  void ResetAnimation();
  bool GetAnimationRunning() const { return timer_.isActive(); }
  bool AnimationRunning() const { return GetAnimationRunning(); }

  // One timer tick.
  void ProcessAnimation();
  // Whether the animation waits for its image to show again.
  bool PausedWhileHidden() const { return paused_hidden_; }

  void InternalResetTimers() override;

  bool AutoReverse = false;
  bool Loop = true;
  bool StartAnimated = true;
  bool PauseInMiddle = false;
  int32_t Delay = 0;
  // True: forward.
  bool Direction() const { return direction_; }
  void SetDirection(bool forward) { direction_ = forward; }

  int32_t AnimationIndex() const { return index_; }
  int32_t SpritesCount() const { return sprites_count_; }
  const QString& AnimationName() const { return name_; }
  const QString& SecondAnimationName() const { return second_name_; }
  bool DualAnimation() const { return dual_; }
  QTimer& AnimationTimer() { return timer_; }

 protected:
  // The image's showing resumes an animation paused while it was hidden.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Shows frame `number` (1-based) of the current folder when the store
  // holds more than 32 bytes for it; reports a frame that does not decode.
  void ShowFrame(int32_t number);
  void StartTimerUnlessDisabled();
  // Points the animator at `image`, watching its showing.
  void SetImage(TImage2D* image);

  QPointer<TImage2D> image_;
  int32_t index_ = 0;
  int32_t sprites_count_ = 0;
  int32_t delay_progress_ = 0;
  QString name_;
  QString second_name_;
  bool direction_ = true;
  bool dual_ = false;
  bool error_reported_ = false;
  bool paused_hidden_ = false;
  // The frames of folder `frames_name_` decoded so far, by number - 1 (a
  // null image: not decoded yet).
  QString frames_name_;
  std::vector<QImage> frames_;
  // The first frame of the folder `first_name_`, decoded: kept across
  // folder changes, as every stop shows it again.
  QString first_name_;
  QImage first_frame_;
  // The frame this animator last put on the image, and that picture's key.
  QString shown_name_;
  int32_t shown_number_ = 0;
  qint64 shown_key_ = 0;
  QTimer timer_;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_SPRITE_ANIMATOR_H_
