/*
 * Steps an image through the numbered frames of a store folder. SetAnimation counts the frames,
 * rewinds the state and starts the timer; each tick runs ProcessAnimation, which moves index_ and
 * hands index_ + 1 to ShowFrame, and that takes the picture from memory, from a prefetch or from
 * the store. A tick halts the timer first and starts it again once the animation is to go on, so
 * leaving early is how an animation finishes or pauses. The event filter ends a pause caused by a
 * hidden image, ResetAnimation one in the middle.
 */
#include "ui/framework/sprite_animator.h"

#include <QEvent>
#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "ui/framework/module.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/sprite_prefetch.h"

namespace taliq::ui {

TZEM3DIcons::TZEM3DIcons(int interval_ms) : TTaliq2DControl(nullptr) {
  AnimatorRegistry().push_back(this);
  timer_.setInterval(interval_ms);
  timer_.setSingleShot(false);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { ProcessAnimation(); });
}

TZEM3DIcons::~TZEM3DIcons() {
  timer_.stop();
  // Does nothing when UnregisterAnimation was called before; otherwise the registry would keep a
  // pointer to a destroyed object.
  UnregisterAnimation();
}

void TZEM3DIcons::UnregisterAnimation() { std::erase(AnimatorRegistry(), this); }

void TZEM3DIcons::StartTimerUnlessDisabled() {
  paused_hidden_ = false;
  if (!AnimationsDisabled.load()) timer_.start();
}

void TZEM3DIcons::SetImage(TImage2D* image) {
  if (image_ == image) return;
  if (image_ != nullptr) image_->removeEventFilter(this);
  image_ = image;
  paused_hidden_ = false;
  if (image_ != nullptr) image_->installEventFilter(this);
}

bool TZEM3DIcons::eventFilter(QObject* watched, QEvent* event) {
  // Resumes only what a tick paused: an animation stopped by StopAnimation or at its end has
  // paused_hidden_ false and stays still when its image shows.
  if (event->type() == QEvent::Show && watched == image_ && paused_hidden_) {
    StartTimerUnlessDisabled();
  }
  return TTaliq2DControl::eventFilter(watched, event);
}

void TZEM3DIcons::SetAnimation(TImage2D* image, const QString& path) {
  dual_ = false;
  second_name_.clear();
  timer_.stop();
  index_ = 0;
  name_ = path;
  sprites_count_ = ResourceBin ? ResourceBin->FilesInFolder(path.toStdString()) : 0;
  SetImage(image);
  // The frames come back at every cycle: each is scaled once for the image.
  if (image != nullptr) image->KeepScaledBitmaps(sprites_count_);
  direction_ = true;
  delay_progress_ = 0;
  error_reported_ = false;
  if (StartAnimated) StartTimerUnlessDisabled();
  ShowFrame(1);
}

// Unlike the other overload this keeps direction_, so a backward looping animation wraps from
// index_ 0 to the last frame once its delay is over.
void TZEM3DIcons::SetAnimation() {
  timer_.stop();
  index_ = 0;
  delay_progress_ = 0;
  error_reported_ = false;
  StartTimerUnlessDisabled();
}

void TZEM3DIcons::SetDualAnimation(TImage2D* image, const QString& path1, const QString& path2) {
  if (AnimationsDisabled.load()) {
    SetAnimation(image, path2);
    return;
  }
  // Has to come first: SetAnimation clears dual_ and second_name_, which are set below.
  SetAnimation(image, path1);
  dual_ = true;
  second_name_ = path2;
}

void TZEM3DIcons::StopAnimation() {
  timer_.stop();
  paused_hidden_ = false;
  if (!name_.isEmpty()) ShowFrame(1);
}

void TZEM3DIcons::ResetAnimation() {
  if (!PauseInMiddle) return;
  direction_ = !direction_;
  // Left set, it would stop the next tick again, because index_ is still past the middle.
  PauseInMiddle = false;
  error_reported_ = false;
  paused_hidden_ = false;
  timer_.start();
}

void TZEM3DIcons::InternalResetTimers() {
  if (GetAnimationRunning()) StopAnimation();
}

void TZEM3DIcons::ShowFrame(int32_t number) {
  if (!ResourceBin || image_ == nullptr) return;
  // A stop followed by a restart shows the first frame twice; the picture
  // still on the image is not decoded again.
  if (number == shown_number_ && name_ == shown_name_ && !image_->Bitmap().isNull() &&
      image_->Bitmap().cacheKey() == shown_key_) {
    return;
  }
  if (frames_name_ != name_) {
    frames_name_ = name_;
    frames_.assign(static_cast<size_t>(std::max(sprites_count_, 0)), QImage());
  }
  const size_t slot = static_cast<size_t>(number - 1);
  // ProcessAnimation can ask for number sprites_count_ + 1, which has no slot, so the bounds are
  // tested both here and before storing.
  const bool cached = number >= 1 && slot < frames_.size() && !frames_[slot].isNull();
  // Every stop shows the first frame again: it is decoded once per folder,
  // or taken decoded from a prefetch.
  QImage frame;
  const bool first_known = number == 1 && name_ == first_name_;
  if (first_known) {
    frame = first_frame_;
  } else if (cached) {
    frame = frames_[slot];
  } else if (std::optional<PrefetchedSpriteFrame> ahead =
                 TakePrefetchedSpriteFrame(name_, number)) {
    if (ahead->stored_size <= 32) return;
    frame = std::move(ahead->image);
  } else {
    std::string bytes;
    ResourceBin->ExtractStream(bytes, name_.toStdString(),
                               "sprite" + std::to_string(number) + ".png");
    if (bytes.size() <= 32) return;
    frame = ReadPng(reinterpret_cast<const uchar*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
  }
  if (number == 1 && !first_known && !frame.isNull()) {
    first_name_ = name_;
    first_frame_ = frame;
  }
  if (!frame.isNull() && number >= 1 && slot < frames_.size()) frames_[slot] = frame;
  if (!frame.isNull()) {
    image_->SetBitmap(frame);
    shown_name_ = name_;
    shown_number_ = number;
    // Read back from the image, so that a picture put there by other code no longer matches and
    // the frame is set again.
    shown_key_ = image_->Bitmap().cacheKey();
    return;
  }
  // A frame that does not decode is not kept and fails again at each cycle; the flag holds that to
  // one message.
  if (error_reported_) return;
  error_reported_ = true;
  if (ShowErrorBox) {
    ShowErrorBox("Missing \"sprite" + std::to_string(number) + ".png\" from resource \"" +
                 name_.toStdString() + "\"");
  }
}

void TZEM3DIcons::ProcessAnimation() {
  if (AnimationsDisabled.load()) return;
  timer_.stop();
  bool keep_going = true;
  // index_ runs from 0 to n inclusive: with n = 3 a forward loop goes 0, 1, 2, 3 and back to 0.
  const int32_t n = sprites_count_;
  // Kept as a fraction, which rounds the wait up: a Delay of 100 at a 40 ms interval gives 2.5, so
  // three ticks pass.
  const double wait_ticks =
      timer_.interval() > 0 ? static_cast<double>(Delay) / timer_.interval() : 0.0;
  if (delay_progress_ < wait_ticks) {
    ++delay_progress_;
  } else if (index_ == 0 && !direction_) {
    if (AutoReverse) {
      direction_ = true;
    } else if (Loop) {
      index_ = n - 1;
    } else {
      keep_going = false;
    }
  } else if (index_ == n && direction_) {
    if (dual_) {
      // SetAnimation clears the second name; pass a copy.
      const QString second = second_name_;
      SetAnimation(image_, second);
      return;
    }
    if (AutoReverse) {
      direction_ = false;
    } else if (Loop) {
      index_ = 0;
      delay_progress_ = 0;
    } else {
      keep_going = false;
    }
  } else {
    // With n = 5 the middle is 2.5: index_ 3 is shown as frame 4, and the next tick leaves here
    // with the timer off.
    if (PauseInMiddle && index_ > n / 2.0) return;
    index_ += direction_ ? 1 : -1;
  }
  ShowFrame(index_ + 1);
  if (!keep_going) return;
  // paused_hidden_ stays false on this way out, so showing the image does not resume the folder.
  if (name_ == "uid" && !(AccountWindowActive && AccountWindowActive())) return;
  if (image_ != nullptr && !image_->isVisible()) {
    paused_hidden_ = true;
    return;
  }
  timer_.start();
}

}  // namespace taliq::ui
