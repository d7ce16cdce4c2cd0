/*
 * Checks the framework's buttons and the strips, bevels and group boxes beside them by their
 * geometry and pixels. Expected faces come from RenderButtonFace and expected images from
 * LoadSkin, so a test compares what a control holds with a fresh rendering or skin. Hover and
 * rotation tests start the animation through the control and then set its current time, which
 * avoids waiting for a timer. Mouse handlers are called directly, with the child that was hit as
 * the first argument.
 */
#include "ui/framework/button.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <cmath>
#include <utility>
#include <vector>

#include "foundation/process.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/html_text.h"
#include "ui/framework/panels.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

// The controls are created with new and owned by frame_, which deletes them when the test ends.
class ButtonTest : public testing::QtTest {
 protected:
  // Measures with the font the buttons use, so expected widths follow the fonts of the machine
  // instead of fixed numbers.
  double Caption(const QString& text) {
    return QFontMetricsF(ButtonFont()).horizontalAdvance(text);
  }
  QWidget frame_;
};

TEST_F(ButtonTest, WideCaptionWidensTheButtonNarrowOneKeepsIt) {
  auto* button = new TZEMButton(&frame_);
  button->SetStyle("green");
  EXPECT_EQ(button->width(), 50);
  button->SetText("Ok");
  // A precondition on the font: were "Ok" wider than 32 pixels, the button could rightly grow and
  // the next check would mean nothing.
  ASSERT_LE(Caption("Ok"), 50 - 18);
  EXPECT_EQ(button->width(), 50);
  const QString wide = "Install all the applications";
  button->SetText(wide);
  // A wide caption sets the width to its own advance plus 27 pixels, rounded to the nearest whole
  // pixel.
  EXPECT_EQ(button->width(), std::lround(27 + Caption(wide)));
  // The cached face must follow the new width; a face left at 50 pixels would no longer fit the
  // button.
  EXPECT_EQ(button->LastWidth(), button->width());
  EXPECT_EQ(button->LightCached().width(), button->width());
  // The caption sits centred, one pixel below its shadow line.
  const int label_w = button->Label()->width();
  EXPECT_EQ(button->Label()->x(), std::lround(button->width() / 2.0 - label_w / 2.0));
  EXPECT_EQ(button->Label()->y(), 7);
  EXPECT_EQ(button->ShadowLabel()->y(), 6);
}

TEST_F(ButtonTest, FacesAppearOnlyWithAStyleAndRenderAgainOnChange) {
  auto* button = new TZEMButton(&frame_);
  button->SetText("Next");
  EXPECT_TRUE(button->Face()->isHidden());
  // Without a style no face is rendered, so the width of the last rendering is still 0 even though
  // a caption is set.
  EXPECT_EQ(button->LastWidth(), 0);
  button->SetStyle("blue");
  EXPECT_FALSE(button->Face()->isHidden());
  EXPECT_EQ(button->LightCached(), RenderButtonFace("blue", "light", button->width()));
  EXPECT_EQ(button->DarkCached(), RenderButtonFace("blue", "dark", button->width()));
  button->SetStyle("red");
  EXPECT_EQ(button->LightCached(), RenderButtonFace("red", "light", button->width()));
  // An unknown style name raises an exception rather than leaving the button without a face.
  EXPECT_THROW(button->SetStyle("purple"), EResNotFound);
}

// Buttons of one style and width share one rendering of each face, equal to
// a fresh one; another width renders its own.
TEST_F(ButtonTest, ButtonsOfOneStyleAndWidthShareTheirFaces) {
  auto* first = new TZEMButton(&frame_);
  auto* second = new TZEMButton(&frame_);
  auto* wider = new TZEMButton(&frame_);
  // The style is set before the bounds, so each button must replace its first face with one of its
  // final width.
  for (auto [button, width] :
       {std::pair{first, 140}, std::pair{second, 140}, std::pair{wider, 160}}) {
    button->SetStyle("gray");
    button->SetBounds(0, 0, width, kButtonHeight);
    button->SetText("Sign out");
  }
  // Comparing QImage objects compares pixels, which two separate renderings would also pass. Equal
  // cache keys show that both buttons hold the same image data.
  EXPECT_EQ(first->LightCached().cacheKey(), second->LightCached().cacheKey());
  EXPECT_EQ(first->DarkCached().cacheKey(), second->DarkCached().cacheKey());
  EXPECT_NE(first->LightCached().cacheKey(), wider->LightCached().cacheKey());
  EXPECT_EQ(second->LightCached(), RenderButtonFace("gray", "light", 140));
  EXPECT_EQ(second->DarkCached(), RenderButtonFace("gray", "dark", 140));
  EXPECT_EQ(wider->LightCached(), RenderButtonFace("gray", "light", 160));
}

TEST_F(ButtonTest, ImageAndHoverClearTheCaption) {
  auto* button = new TZEMButton(&frame_);
  button->SetStyle("gray");
  button->SetText("Back");
  button->SetImage("app_radiobutton_checked_white");
  EXPECT_TRUE(button->Text().isEmpty());
  EXPECT_FALSE(button->OverlayImage()->isHidden());
  // The 16 pixel image is centred across the 50 pixel button: (50 - 16) / 2 = 17.
  EXPECT_EQ(button->OverlayImage()->geometry(), QRect(17, 9, 16, 16));
  // Caption and image exclude each other, so setting the text again hides the image.
  button->SetText("Back");
  EXPECT_TRUE(button->OverlayImage()->isHidden());
  button->SetHover("anything");
  EXPECT_TRUE(button->Text().isEmpty());
}

// Hovering a button cross-fades its face from the light to the dark
// rendering; the window grab shows the generator's pixels at both ends.
TEST_F(ButtonTest, HoverCrossFadeShowsInTheWindowGrab) {
  QWidget window;
  window.resize(200, 60);
  auto* button = new TZEMButton(&window);
  button->move(10, 10);
  button->SetStyle("blue");
  button->SetText("Continue");
  window.show();
  const QImage light = RenderButtonFace("blue", "light", button->width());
  const QImage dark = RenderButtonFace("blue", "dark", button->width());
  // A pixel of the face's plain middle, clear of the caption.
  const QPoint probe(5, 16);
  // Reads the probe from what the window really paints; adding the button's position turns (5, 16)
  // into (15, 26) in the window. Both helpers convert to ARGB32 so that the colours compare in one
  // format.
  auto grabbed = [&] {
    return window.grab()
        .toImage()
        .convertToFormat(QImage::Format_ARGB32)
        .pixelColor(probe + button->pos());
  };
  auto face = [&](const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32).pixelColor(probe);
  };
  EXPECT_EQ(grabbed(), face(light));
  button->SetMouseOver(true);
  TBitmapAnimation* fade = button->Animation();
  ASSERT_TRUE(fade->Running());
  // Halfway through the 300 ms fade the colour lies between both faces; the tolerance of 2 allows
  // for rounding in the mix.
  fade->setCurrentTime(150);
  const QColor half = grabbed();
  EXPECT_NE(half, face(light));
  EXPECT_NE(half, face(dark));
  EXPECT_NEAR(half.blue(), (face(light).blue() + face(dark).blue()) / 2.0, 2);
  fade->setCurrentTime(300);
  EXPECT_EQ(grabbed(), face(dark));
  button->SetMouseOver(false);
  // The fade back must end on the light face exactly, with no trace of the dark one.
  fade->setCurrentTime(300);
  EXPECT_EQ(grabbed(), face(light));
}

// Only the release of the left button counts as a click: a right release and a left press leave
// the count at 0. The handler receives the button itself as sender, although the event came from
// its inner image.
TEST_F(ButtonTest, ImageButtonClicksOnLeftReleaseAndOrdersItsEvents) {
  auto* button = new TZEMAdvancedButton(&frame_);
  button->SetImage("app_radiobutton_empty_black");
  button->SetHover("app_radiobutton_empty_hover_black");
  button->SetHint(TZEMHintStyle::hsLeft, "tip");
  int clicks = 0;
  button->OnClick = [&](QObject* sender) {
    EXPECT_EQ(sender, button);
    ++clicks;
  };
  button->InternalOnMouseUp(button->RealImage(), Qt::RightButton, {}, 1, 1);
  EXPECT_EQ(clicks, 0);
  button->InternalOnMouseDown(button->RealImage(), Qt::LeftButton, {}, 1, 1);
  EXPECT_EQ(clicks, 0);
  button->InternalOnMouseUp(button->RealImage(), Qt::LeftButton, {}, 1, 1);
  EXPECT_EQ(clicks, 1);
}

// The fade replaces the shown bitmap, so the flip has to be applied to the hover image and again
// to the normal one, not just once to the bitmap present when FlipHorizontal is called. Reset
// takes the flip away.
TEST_F(ButtonTest, MirroredImageButtonStaysMirroredAfterAHoverFade) {
  auto* button = new TZEMAdvancedButton(&frame_);
  button->SetImage("app_hint_arrow_left");
  button->SetHover("app_hint_arrow_right");
  button->FlipHorizontal();
  const QImage normal = LoadSkin("app_hint_arrow_left");
  EXPECT_EQ(button->RealImage()->Bitmap(), normal.mirrored(true, false));
  button->RealImage()->SetMouseOver(true);
  button->HoverAnimation()->setCurrentTime(200);
  EXPECT_EQ(button->RealImage()->Bitmap(), LoadSkin("app_hint_arrow_right").mirrored(true, false));
  button->RealImage()->SetMouseOver(false);
  button->HoverAnimation()->setCurrentTime(200);
  EXPECT_EQ(button->RealImage()->Bitmap(), normal.mirrored(true, false));
  button->Reset();
  EXPECT_EQ(button->RealImage()->Bitmap(), normal);
}

TEST_F(ButtonTest, RotationRunsBothWays) {
  auto* button = new TZEMAdvancedButton(&frame_);
  button->RotateClockWise();
  // The half turn takes 300 ms, so 150 ms stands at 90 degrees. Turning back starts from 180 and
  // ends at 0.
  button->RotationAnimation()->setCurrentTime(150);
  EXPECT_NEAR(button->RealImage()->RotationAngle(), 90, 1e-9);
  button->RotationAnimation()->setCurrentTime(300);
  EXPECT_EQ(button->RealImage()->RotationAngle(), 180);
  button->RotateCounterClockWise();
  button->RotationAnimation()->setCurrentTime(300);
  EXPECT_EQ(button->RealImage()->RotationAngle(), 0);
}

// A strip's total width with the expected widths of each end piece and of the middle; twice ends
// plus middle gives width.
struct StripCase {
  int width;
  int ends;
  int middle;
};

TEST_F(ButtonTest, StripsAndBevelsLayOutTheirPieces) {
  // Ends are 186 wide while there is room: 400 - 2 * 186 = 28. At 372 they would leave nothing for
  // the middle, so they shrink to (372 - 2) / 2 = 185 and the middle keeps 2 pixels; at 100 they
  // shrink to 49.
  const StripCase strips[] = {{400, 186, 28}, {100, 49, 2}, {372, 185, 2}};
  for (const StripCase& c : strips) {
    auto* strip = new TZEMBleak(&frame_);
    strip->SetWidth(c.width);
    EXPECT_EQ(strip->Left()->width(), c.ends) << c.width;
    EXPECT_EQ(strip->Right()->width(), c.ends) << c.width;
    EXPECT_EQ(strip->Middle()->width(), c.middle) << c.width;
    EXPECT_EQ(strip->Right()->x(), c.width - c.ends);
    EXPECT_EQ(strip->Middle()->x(), c.ends);
  }
  auto* bevel = new TZEMBevel(&frame_);
  bevel->SetWidth(300);
  // The ends take 80 pixels each: 300 - 2 * 80 = 140, and the right one starts at 300 - 80 = 220.
  EXPECT_EQ(bevel->Middle()->width(), 140);
  EXPECT_EQ(bevel->Middle()->x(), 80);
  EXPECT_EQ(bevel->Right()->x(), 220);
  EXPECT_EQ(bevel->height(), 2);
  auto* vertical = new TZEMVerticalBavel(&frame_);
  vertical->SetHeight(100);
  // The same layout upright with ends of 13: 100 - 2 * 13 = 74, and the bottom starts at 87.
  EXPECT_EQ(vertical->Middle()->height(), 74);
  EXPECT_EQ(vertical->Bottom()->y(), 87);
  EXPECT_EQ(vertical->width(), 1);
}

TEST_F(ButtonTest, GroupBoxCanBeMadeTransparent) {
  auto* box = new TZEMGroupBox(&frame_);
  box->SetSize(120, 80);
  EXPECT_EQ(box->Background()->size(), QSize(120, 80));
  // Transparent only hides the background, so going back to plain shows it again.
  box->SetBoxType(TZEMGroupBoxType::gbtTransparent);
  EXPECT_TRUE(box->Background()->isHidden());
  box->SetBoxType(TZEMGroupBoxType::gbtPlain);
  EXPECT_FALSE(box->Background()->isHidden());
}

TEST_F(ButtonTest, ResizeBitmapScalesInPlace) {
  QImage image = LoadSkin("app_checkbox_checked_black");
  ResizeBitmap(image, 32, 8);
  EXPECT_EQ(image.size(), QSize(32, 8));
  // A zero side gives a null image, not an error.
  ResizeBitmap(image, 0, 8);
  EXPECT_TRUE(image.isNull());
}

}  // namespace
}  // namespace taliq::ui
