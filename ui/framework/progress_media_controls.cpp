/*
 * Arranges skin images into a volume slider and a row of playback buttons, each in a mini and a
 * full style. The constructors only create the child images and their animations; sizes, positions
 * and pictures come from SetStyle, so a control has to be given a style before it shows anything
 * useful. The playback row asks OnQueryState for its state inside SetStyle and keeps no copy of
 * the answers, so calling SetStyle again is what refreshes its buttons. Both classes can switch
 * styles at run time, which is why each branch resets what the other one changed.
 */
#include "ui/framework/progress_media_controls.h"

#include "ui/framework/animation.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

constexpr double kHoverSeconds = 0.2;

// Images ignore the pointer by default. The constructors switch hit testing back on for the icons
// and buttons that must react to it.
TImage2D* MakeImage(QWidget* owner, bool stretched) {
  auto* image = new TImage2D(owner);
  image->SetHitTest(false);
  if (stretched) image->SetWrapMode(TImage2D::TWrapMode::Stretch);
  return image;
}

}  // namespace

// The hover animations receive the icon pointers, and C++ initialises members in the order of
// their declaration, so the class has to declare the icons before the animations.
TZEMVolumeControl::TZEMVolumeControl(QWidget* owner)
    : TTaliq2DControl(owner),
      min_icon_(MakeImage(this, false)),
      max_icon_(MakeImage(this, false)),
      track_left_(MakeImage(this, true)),
      track_right_(MakeImage(this, true)),
      level_bar_(MakeImage(this, true)),
      level_arrow_(MakeImage(this, false)),
      min_hover_(new TBitmapAnimation(min_icon_)),
      max_hover_(new TBitmapAnimation(max_icon_)) {
  // The icons react to the pointer; the icons sit outside the track.
  min_icon_->SetHitTest(true);
  max_icon_->SetHitTest(true);
}

// Lays out the pieces from left to right, each from the one before. In mini style the left track
// takes 0 to 8, the right one 8 to 72, the control becomes 72 wide, and the max icon ends up at
// 78.
void TZEMVolumeControl::SetStyle(int32_t value) {
  style_ = value;
  if (value == kMediaStyleMini) {
    min_icon_->SetBounds(-16, 2, 9, 9);
    UpdateImage(min_icon_, "mm_mini_controls_volume_min_reg");
    UpdateAnimatedImage(min_hover_, "mm_mini_controls_volume_min_reg",
                        "mm_mini_controls_volume_min_hover", 0, kHoverSeconds, "IsMouseOver");
    max_icon_->SetBounds(max_icon_->x(), 0, 13, 13);
    UpdateImage(max_icon_, "mm_mini_controls_volume_max_reg");
    UpdateAnimatedImage(max_hover_, "mm_mini_controls_volume_max_reg",
                        "mm_mini_controls_volume_max_hover", 0, kHoverSeconds, "IsMouseOver");
    // The full style switches auto-reverse on, so it has to be switched off when coming back from
    // there.
    for (TBitmapAnimation* hover : {min_hover_, max_hover_}) hover->SetAutoReverse(false);
    track_left_->SetBounds(0, track_left_->y(), 8, 14);
    UpdateImage(track_left_, "mm_mini_controls_volumebase_l");
    track_right_->SetBounds(track_left_->x() + track_left_->width(), track_right_->y(), 64, 14);
    UpdateImage(track_right_, "mm_mini_controls_volumebase_r");
    // The bar keeps its current width, so the displayed level survives a change of style.
    level_bar_->SetBounds(track_right_->x(), level_bar_->y(), level_bar_->width(), 13);
    UpdateImage(level_bar_, "mm_mini_controls_volumeprogress_pxl");
    // A square as high as the bar, overlapping the bar's end by 6 pixels. With a bar 30 wide at x
    // 8 the arrow goes to 32.
    level_arrow_->SetBounds(level_bar_->x() + level_bar_->width() - 6, level_arrow_->y(),
                            level_bar_->height(), level_bar_->height());
    UpdateImage(level_arrow_, "mm_mini_controls_volumeprogress_arrow");
    SetSize(track_right_->x() + 64, 13);
  } else if (value == kMediaStyleFull) {
    min_icon_->SetBounds(-18, -2, 14, 14);
    UpdateImage(min_icon_, "mm_ft_controls_volume_min_icon");
    UpdateAnimatedImage(min_hover_, "mm_ft_controls_volume_min_icon",
                        "mm_ft_controls_volume_max_icon", 0, kHoverSeconds, "IsMouseOver");
    max_icon_->SetBounds(max_icon_->x(), -2, 14, 14);
    UpdateImage(max_icon_, "mm_ft_controls_volume_max_icon");
    UpdateAnimatedImage(max_hover_, "mm_ft_controls_volume_max_icon",
                        "mm_ft_controls_volume_min_icon", 0, kHoverSeconds, "IsMouseOver");
    // With no inverse trigger and auto-reverse on, entering an icon plays the change to the other
    // picture and back by itself; leaving starts nothing.
    for (TBitmapAnimation* hover : {min_hover_, max_hover_}) {
      hover->SetTriggerInverse(QString());
      hover->SetAutoReverse(true);
    }
    // The full style keeps the x of the track pieces as it finds them. With the right track at 8,
    // the control becomes 78 wide.
    track_left_->SetBounds(track_left_->x(), track_left_->y(), 6, 11);
    UpdateImage(track_left_, "mm_ft_controls_volumeprogress_l");
    track_right_->SetBounds(track_right_->x(), track_right_->y(), 70, 11);
    UpdateImage(track_right_, "mm_ft_controls_volumebase");
    level_bar_->SetHeight(10);
    UpdateImage(level_bar_, "mm_ft_controls_volumeprogress_pxl");
    UpdateImage(level_arrow_, "mm_ft_controls_volumeprogress_arrow");
    SetSize(track_right_->x() + 70, 14);
  } else {
    // An unknown style is stored in style_ but leaves the layout untouched.
    return;
  }
  // The stretched pieces keep stretching after UpdateImage.
  for (TImage2D* piece : {track_left_, track_right_, level_bar_}) {
    piece->SetWrapMode(TImage2D::TWrapMode::Stretch);
  }
  // Must follow SetSize, since it depends on the new width.
  max_icon_->SetX(width() + 6);
}

TZEMMultimediaControls::TZEMMultimediaControls(QWidget* owner)
    : TTaliq2DControl(owner),
      background_(MakeImage(this, false)),
      play_pause_(MakeImage(this, false)),
      previous_(MakeImage(this, false)),
      next_(MakeImage(this, false)),
      previous_animation_(new TBitmapAnimation(previous_)),
      play_animation_(new TBitmapAnimation(play_pause_)),
      next_animation_(new TBitmapAnimation(next_)) {
  for (TImage2D* button : {play_pause_, previous_, next_}) button->SetHitTest(true);
}

// A button that is not available still gets its bounds but keeps its earlier picture, because the
// skin is loaded only when it is shown.
void TZEMMultimediaControls::PlaceButton(TImage2D* image, bool available, double x, double y,
                                         double w, double h, const char* skin) {
  image->SetBounds(x, y, w, h);
  if (available) {
    UpdateImage(image, skin);
    image->show();
    image->setCursor(Qt::PointingHandCursor);
  } else {
    image->hide();
    image->setCursor(Qt::ArrowCursor);
  }
}

// Stops the animations first, so that none is still running on an image while its picture is
// replaced.
void TZEMMultimediaControls::SetStyle(int32_t value) {
  for (TBitmapAnimation* animation : {previous_animation_, play_animation_, next_animation_}) {
    animation->Stop();
  }
  style_ = value;
  // These values hold if no handler is set: the play icon is shown and both neighbours are hidden.
  bool playing = false;
  bool has_previous = false;
  bool has_next = false;
  if (OnQueryState) OnQueryState(playing, has_previous, has_next);
  if (value == kMediaStyleFull) {
    background_->SetBounds(background_->x(), 0, 142, 35);
    UpdateImage(background_, "mm_ft_controls_play_control_bg");
    // The three buttons join without gaps: 3 + 44 = 47, 47 + 48 = 95, and 95 + 44 = 139, which
    // leaves 3 pixels on each side of the 142.
    play_pause_->SetBounds(47, 2, 48, 32);
    UpdateImage(play_pause_, playing ? "mm_ft_controls_pause_icon" : "mm_ft_controls_play_icon");
    PlaceButton(previous_, has_previous, 3, 2, 44, 32, "mm_ft_controls_previous_icon");
    PlaceButton(next_, has_next, 95, 2, 44, 32, "mm_ft_controls_next_icon");
    SetSize(142, 35);
  } else if (value == kMediaStyleMini) {
    background_->SetBounds(background_->x(), 1, 64, 12);
    UpdateImage(background_, "mm_mini_controls_nextback_disabled");
    // Here 6 pixels separate the buttons: previous ends at 18, play runs from 24 to 40, and next
    // starts at 46.
    play_pause_->SetBounds(24, 0, 16, 15);
    UpdateImage(play_pause_,
                playing ? "mm_mini_controls_pause_active" : "mm_mini_controls_play_active");
    PlaceButton(previous_, has_previous, 0, 1, 18, 12, "mm_mini_controls_back_active");
    PlaceButton(next_, has_next, 46, 1, 18, 12, "mm_mini_controls_next_active");
    SetSize(68, 12);
  }
  // Fetched after the pictures were set, so they match the new style. This also runs for an
  // unknown style, and for a hidden button it yields whatever picture that image last had.
  previous_bitmap_ = previous_->Bitmap();
  play_pause_bitmap_ = play_pause_->Bitmap();
  next_bitmap_ = next_->Bitmap();
}

}  // namespace taliq::ui
