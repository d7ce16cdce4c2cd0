// The style routines of the volume control and the media-control bar.
#include "ui/framework/progress_media_controls.h"

#include <gtest/gtest.h>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/animation.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

// Applies the mini and full styles to two controls and checks the geometry, skins and hover
// settings that result. The volume control depends on the style alone, while the media bar also
// asks its owner for the player state through a callback. That callback must be set before
// SetStyle for the state to show.
class MediaControlsTest : public testing::QtTest {};

TEST_F(MediaControlsTest, VolumeStyles) {
  TZEMVolumeControl volume;
  volume.SetStyle(kMediaStyleMini);
  EXPECT_EQ(volume.MinIcon()->geometry(), QRect(-16, 2, 9, 9));
  EXPECT_EQ(volume.TrackLeft()->geometry().topLeft().x(), 0);
  EXPECT_EQ(volume.TrackRight()->geometry(), QRect(8, 0, 64, 14));
  EXPECT_EQ(volume.size(), QSize(72, 13));
  // The icon sits 6 pixels past the control's right edge: 8 + 64 gives a width of 72, and 72 + 6 =
  // 78. The minimum icon likewise lies outside, at a negative x.
  EXPECT_EQ(volume.MaxIcon()->x(), 78);
  EXPECT_EQ(volume.MaxIcon()->size(), QSize(13, 13));
  EXPECT_EQ(volume.MinHover()->StopValue(), LoadSkin("mm_mini_controls_volume_min_hover"));
  EXPECT_FALSE(volume.MinHover()->AutoReverse());
  EXPECT_EQ(volume.MinHover()->TriggerInverse(), "IsMouseOver=false");

  volume.SetStyle(kMediaStyleFull);
  EXPECT_EQ(volume.MinIcon()->geometry(), QRect(-18, -2, 14, 14));
  EXPECT_EQ(volume.TrackRight()->width(), 70);
  EXPECT_EQ(volume.size(), QSize(volume.TrackRight()->x() + 70, 14));
  EXPECT_EQ(volume.MaxIcon()->x(), volume.width() + 6);
  EXPECT_TRUE(volume.MaxHover()->AutoReverse());
  EXPECT_TRUE(volume.MaxHover()->TriggerInverse().isEmpty());
  EXPECT_EQ(volume.MaxHover()->StopValue(), LoadSkin("mm_ft_controls_volume_min_icon"));

  const QSize before = volume.size();
  // A number that is neither style is stored, yet the layout of the last known style stays.
  volume.SetStyle(7);
  EXPECT_EQ(volume.Style(), 7);
  EXPECT_EQ(volume.size(), before);
}

TEST_F(MediaControlsTest, MultimediaStylesFollowThePlayerState) {
  TZEMMultimediaControls controls;
  bool playing = true;
  bool previous = false;
  // The locals are captured by reference, so a change to them reaches the bar at its next
  // SetStyle.
  controls.OnQueryState = [&](bool& p, bool& has_previous, bool& has_next) {
    p = playing;
    has_previous = previous;
    has_next = true;
  };
  controls.SetStyle(kMediaStyleFull);
  EXPECT_EQ(controls.size(), QSize(142, 35));
  EXPECT_EQ(controls.PlayPause()->geometry(), QRect(47, 2, 48, 32));
  // The button shows the action a click would take: the pause icon while playing, the play icon
  // otherwise.
  EXPECT_EQ(controls.PlayPause()->Bitmap(), LoadSkin("mm_ft_controls_pause_icon"));
  // The bar itself is not shown here, so isVisible() would be false for its children in any case;
  // isHidden() tells whether the button was hidden on its own.
  EXPECT_TRUE(controls.Previous()->isHidden());
  EXPECT_FALSE(controls.Next()->isHidden());
  EXPECT_EQ(controls.Next()->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(controls.PlayPauseBitmap(), controls.PlayPause()->Bitmap());

  playing = false;
  previous = true;
  controls.SetStyle(kMediaStyleMini);
  EXPECT_EQ(controls.size(), QSize(68, 12));
  EXPECT_EQ(controls.PlayPause()->Bitmap(), LoadSkin("mm_mini_controls_play_active"));
  EXPECT_EQ(controls.Previous()->geometry(), QRect(0, 1, 18, 12));
  EXPECT_FALSE(controls.Previous()->isHidden());
  EXPECT_EQ(controls.Background()->Bitmap(), LoadSkin("mm_mini_controls_nextback_disabled"));
}

}  // namespace
}  // namespace taliq::ui
