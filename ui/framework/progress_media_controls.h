// The style routines of the two media controls that glass dialogs restyle:
// `TZEMVolumeControl` (a volume track with its minimum and maximum icons)
// and `TZEMMultimediaControls` (previous, play/pause and next). Style 0 is
// the full look, 1 the mini look; other values change nothing but the
// stored style. The controls' behaviour beyond their look belongs to the
// media windows.
//
// Ownership: QWidget children of their owner. Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_PROGRESS_MEDIA_CONTROLS_H_
#define TALIQ_UI_FRAMEWORK_PROGRESS_MEDIA_CONTROLS_H_

#include <QImage>
#include <cstdint>
#include <functional>

#include "ui/framework/control.h"

namespace taliq::ui {

class TBitmapAnimation;
class TImage2D;

inline constexpr int32_t kMediaStyleFull = 0;
inline constexpr int32_t kMediaStyleMini = 1;

class TZEMVolumeControl : public TTaliq2DControl {
  Q_OBJECT

 public:
  explicit TZEMVolumeControl(QWidget* owner = nullptr);

  int32_t Style() const { return style_; }
  void SetStyle(int32_t value);

  TImage2D* MinIcon() const { return min_icon_; }
  TImage2D* MaxIcon() const { return max_icon_; }
  TImage2D* TrackLeft() const { return track_left_; }
  TImage2D* TrackRight() const { return track_right_; }
  TImage2D* LevelBar() const { return level_bar_; }
  TImage2D* LevelArrow() const { return level_arrow_; }
  TBitmapAnimation* MinHover() const { return min_hover_; }
  TBitmapAnimation* MaxHover() const { return max_hover_; }

 private:
  int32_t style_ = -1;
  TImage2D* min_icon_;
  TImage2D* max_icon_;
  TImage2D* track_left_;
  TImage2D* track_right_;
  TImage2D* level_bar_;
  TImage2D* level_arrow_;
  TBitmapAnimation* min_hover_;
  TBitmapAnimation* max_hover_;
};

// Asked for the player's state when the style is applied.
using TMultimediaStateQuery =
    std::function<void(bool& playing, bool& has_previous, bool& has_next)>;

class TZEMMultimediaControls : public TTaliq2DControl {
  Q_OBJECT

 public:
  explicit TZEMMultimediaControls(QWidget* owner = nullptr);

  int32_t Style() const { return style_; }
  void SetStyle(int32_t value);

  TImage2D* Background() const { return background_; }
  TImage2D* PlayPause() const { return play_pause_; }
  TImage2D* Previous() const { return previous_; }
  TImage2D* Next() const { return next_; }
  // The pictures shown when the style was last applied.
  const QImage& PreviousBitmap() const { return previous_bitmap_; }
  const QImage& PlayPauseBitmap() const { return play_pause_bitmap_; }
  const QImage& NextBitmap() const { return next_bitmap_; }

  TMultimediaStateQuery OnQueryState;

 private:
  void PlaceButton(TImage2D* image, bool available, double x, double y, double w, double h,
                   const char* skin);

  int32_t style_ = -1;
  TImage2D* background_;
  TImage2D* play_pause_;
  TImage2D* previous_;
  TImage2D* next_;
  TBitmapAnimation* previous_animation_;
  TBitmapAnimation* play_animation_;
  TBitmapAnimation* next_animation_;
  QImage previous_bitmap_;
  QImage play_pause_bitmap_;
  QImage next_bitmap_;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_PROGRESS_MEDIA_CONTROLS_H_
