// The glass dialog frame: what it does to the window and its content, the
// layout of its pieces, restyling by glass style, the fades of the
// navigation plates, its buttons, and grabs of a white and a black glass
// dialog left in the build folder.
#include "ui/framework/dialog_styler.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QImage>
#include <QMouseEvent>
#include <cmath>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/dialog_styler_drag.h"
#include "ui/framework/form.h"
#include "ui/framework/html_text.h"
#include "ui/framework/progress_media_controls.h"
#include "ui/framework/progress_slider.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/transformer.h"

namespace taliq::ui {
namespace {

// Builds a window with content but no styler. Each test makes the styler itself, since its
// construction is what grows the window, moves the content and restyles it.
class DialogStylerTest : public testing::QtTest {
 protected:
  // A 500 x 300 window with a frame (holding a check box and a slider) and
  // two skinned controls of its own, all at (0, 0).
  DialogStylerTest() {
    form_.resize(500, 300);
    form_.setWindowTitle("Setup");
    frame_ = new QFrame(&form_);
    frame_->setGeometry(0, 0, 200, 100);
    // The controls in frame_ are not given to the window by SetParentInternal, unlike those placed
    // directly on it. The tests expect a difference: ApplyStyle later restyles check_ but not
    // frame_check_.
    frame_check_ = new TZEMCheckBox(frame_);
    frame_slider_ = new TZEMProgressSlider(frame_);
    button_ = new TZEMButton(&form_);
    button_->SetParentInternal(&form_);
    button_->SetStyle("blue");
    button_->SetText("Next");
    check_ = new TZEMCheckBox(&form_);
    check_->SetParentInternal(&form_);
    check_->SetText("Start with the system");
    check_->move(0, 0);
    volume_ = new TZEMVolumeControl(&form_);
    volume_->SetParentInternal(&form_);
    field_ = new TZEMTransformer(&form_);
    field_->SetParentInternal(&form_);
    frame_volume_ = new TZEMVolumeControl(frame_);
  }

  // Jumps a fade to its end, so that its final state can be checked without waiting. Qt stops an
  // animation when its current time reaches its duration.
  static void Finish(TFloatAnimation* fade) { fade->setCurrentTime(fade->duration()); }

  // The window is a value and owns frame_ as its Qt child, so the fixture does not delete the
  // frame.
  TTaliq2DForm form_;
  QFrame* frame_;
  TZEMCheckBox* frame_check_;
  TZEMProgressSlider* frame_slider_;
  TZEMButton* button_;
  TZEMCheckBox* check_;
  TZEMVolumeControl* volume_;
  TZEMTransformer* field_;
  TZEMVolumeControl* frame_volume_;
};

TEST_F(DialogStylerTest, GrowsTheWindowAndMovesItsContent) {
  auto* page = new TFrame2D(&form_);
  page->SetBounds(8, 8, 100, 50);
  auto* page_check = new TZEMCheckBox(page);
  page_check->SetStyle(TCheckBoxStyle::cbsWhite);
  auto* styler = new TZEMDialogStyler(&form_, true);
  // A skinned frame moves as a plain one does.
  EXPECT_EQ(page->parentWidget(), styler->Base());
  // Frames are shifted by (20, 47), so (8, 8) becomes (28, 55). The position is relative to Base,
  // the new parent, not to the window.
  EXPECT_EQ(page->pos(), QPoint(28, 55));
  // It was set to white before the styler was made, so black here shows that construction restyles
  // controls inside a skinned frame too.
  EXPECT_EQ(page_check->Style(), TCheckBoxStyle::cbsBlack);
  // The frame adds 80 to the width and 85 to the height: 500 x 300 becomes 580 x 385.
  EXPECT_EQ(form_.size(), QSize(580, 385));
  EXPECT_EQ(frame_->parentWidget(), styler->Base());
  EXPECT_EQ(frame_->pos(), QPoint(20, 47));
  EXPECT_EQ(button_->parentWidget(), styler->Base());
  // Single controls are shifted by (22, 48), a little more than the (20, 47) of frames.
  EXPECT_EQ(button_->pos(), QPoint(22, 48));
  EXPECT_EQ(check_->pos(), QPoint(22, 48));
  // The frame's own controls were restyled for white glass.
  EXPECT_EQ(frame_check_->Style(), TCheckBoxStyle::cbsBlack);
  EXPECT_EQ(frame_slider_->Style(), TProgressSliderStyle::pssBlack);
  EXPECT_EQ(frame_volume_->Style(), -1);  // only sliders and check boxes there
  // The moved controls are still in the window's list.
  const auto* list = form_.FormsComponents();
  // Base is now the button's parent widget, but that must not take the button out of the window's
  // own list.
  EXPECT_NE(std::find(list->begin(), list->end(), button_), list->end());
  EXPECT_EQ(styler->Title(), "Setup");
  EXPECT_TRUE(styler->NavigationLeft()->isHidden());
  EXPECT_TRUE(styler->NavigationRight()->isHidden());
}

TEST_F(DialogStylerTest, FrameGeometry) {
  auto* styler = new TZEMDialogStyler(&form_, true);
  const auto p = styler->FramePieces();  // TL, T, TR, L, R, BL, B, BR, HL, HM, HR
  // All numbers here follow from the grown window of 580 x 385. Corners keep their size and edges
  // fill the rest: the top edge is 580 - 79 - 80 = 421 wide, and the side edges are 385 - 77 - 83
  // = 225 high.
  EXPECT_EQ(p[0]->geometry(), QRect(0, 0, 79, 77));
  EXPECT_EQ(p[1]->geometry(), QRect(79, 0, 421, 26));
  EXPECT_EQ(p[2]->geometry(), QRect(500, 0, 80, 77));
  EXPECT_EQ(p[3]->geometry(), QRect(0, 77, 28, 225));
  EXPECT_EQ(p[4]->geometry(), QRect(552, 77, 28, 225));
  EXPECT_EQ(p[5]->geometry(), QRect(0, 302, 79, 83));
  EXPECT_EQ(p[6]->geometry(), QRect(79, 353, 421, 32));
  EXPECT_EQ(p[7]->geometry(), QRect(500, 302, 80, 83));
  EXPECT_EQ(p[8]->geometry(), QRect(64, 30, 8, 28));
  // The middle header piece starts where the left one ends, 64 + 8 = 72, and ends where the right
  // one starts, 72 + 437 = 509.
  EXPECT_EQ(p[9]->geometry(), QRect(72, 30, 437, 28));
  EXPECT_EQ(p[10]->geometry(), QRect(509, 30, 8, 28));
  // Base fills the space inside the edges: 580 - 2 * 28 = 524 wide and 385 - 26 - 32 = 327 high.
  EXPECT_EQ(styler->Base()->geometry(), QRect(28, 26, 524, 327));
  EXPECT_EQ(styler->CloseButtonHolder()->geometry(), QRect(526, 33, 20, 20));
  EXPECT_EQ(styler->MinimizeButtonHolder()->geometry(), QRect(36, 33, 20, 20));
  // Both large gradients end at the right side of Base, 112 + 440 = 552. At 440 they are taller
  // than the window.
  EXPECT_EQ(styler->InnerGradient()->geometry(), QRect(112, 24, 440, 440));
  EXPECT_EQ(styler->OutterGradient()->geometry(), QRect(112, 24, 440, 440));
  EXPECT_EQ(styler->ExternalGradient()->geometry(), QRect(48, 0, 178, 26));
  EXPECT_EQ(styler->Caption()->geometry(), QRect(0, 1, 437, 24));
  EXPECT_FALSE(styler->InnerGradient()->isHidden());
  // The plates are centred in the height, (385 - 47) / 2 = 169, and stand 26 from either side: 526
  // + 28 = 554, which is 580 - 26.
  EXPECT_EQ(styler->NavigationLeft()->geometry(), QRect(26, 169, 28, 47));
  EXPECT_EQ(styler->NavigationRight()->geometry(), QRect(526, 169, 28, 47));
  // The buttons sit in the middle of the 47 high plates, at 13 after rounding down, and mirror
  // each other sideways: 3 free on the outer side of the left one, 28 - 5 - 20 = 3 on that of the
  // right one.
  EXPECT_EQ(styler->NavigationLeftButton()->geometry(), QRect(3, 13, 20, 20));
  EXPECT_EQ(styler->NavigationRightButton()->geometry(), QRect(5, 13, 20, 20));

  // Setting the title lays the frame out again at once.
  form_.resize(700, 400);
  styler->SetTitle("Taliq Setup");
  EXPECT_EQ(styler->Caption()->GetText(), "Taliq Setup");
  // At 700 x 400 the right corner moves to 700 - 80 = 620 and Base becomes 700 - 56 = 644 by 400 -
  // 58 = 342. The array p is still good because the same pieces are moved, not made anew.
  EXPECT_EQ(p[2]->x(), 620);
  EXPECT_EQ(styler->Base()->size(), QSize(644, 342));
}

TEST_F(DialogStylerTest, NarrowWindowShowsNoGradients) {
  TTaliq2DForm narrow;
  narrow.resize(300, 200);
  // With false as the second argument the holder that otherwise minimizes takes the closing role,
  // as its red hover image and its hint show.
  auto* styler = new TZEMDialogStyler(&narrow, false);
  EXPECT_EQ(styler->InnerGradient()->x(), 12);
  EXPECT_TRUE(styler->InnerGradient()->isHidden());
  EXPECT_TRUE(styler->OutterGradient()->isHidden());
  EXPECT_TRUE(styler->ExternalGradient()->isHidden());
  EXPECT_EQ(styler->MinimizeButtonHolder()->GetHover(), "app_hd_window_controls_red");
  EXPECT_EQ(styler->MinimizeButtonHolder()->Hint(), "Close");
}

TEST_F(DialogStylerTest, RestylingByGlassStyle) {
  auto* styler = new TZEMDialogStyler(&form_, true);
  // Check boxes take the colour opposite to the glass so that they stand out, black on white and
  // white on black. The transformer takes the colour of the glass itself.
  EXPECT_EQ(check_->Style(), TCheckBoxStyle::cbsBlack);
  EXPECT_EQ(volume_->Style(), kMediaStyleMini);
  EXPECT_EQ(field_->Style(), TTransformerStyle::tsWhite);
  EXPECT_EQ(styler->FramePieces()[0]->Bitmap(), LoadSkin("glass_white_tl"));
  EXPECT_DOUBLE_EQ(styler->ExternalGradient()->Opacity(), 0.75);
  // One call has to change everything that depends on the style: the controls, the skins of the
  // frame and of the navigation plates, the gradient opacities and the caption colour.
  styler->ApplyStyle(TZEMGlassStyle::dsBlack);
  EXPECT_EQ(styler->Style(), TZEMGlassStyle::dsBlack);
  EXPECT_EQ(check_->Style(), TCheckBoxStyle::cbsWhite);
  EXPECT_EQ(volume_->Style(), kMediaStyleFull);
  EXPECT_EQ(field_->Style(), TTransformerStyle::tsBlack);
  EXPECT_EQ(styler->FramePieces()[0]->Bitmap(), LoadSkin("glass_black_tl"));
  EXPECT_EQ(styler->Base()->Bitmap(), LoadSkin("glass_black_pxl"));
  EXPECT_EQ(styler->NavigationLeft()->Bitmap(), LoadSkin("black_navigation_left_base"));
  EXPECT_DOUBLE_EQ(styler->InnerGradient()->Opacity(), 0.11);
  EXPECT_DOUBLE_EQ(styler->OutterGradient()->Opacity(), 0.1);
  EXPECT_DOUBLE_EQ(styler->ExternalGradient()->Opacity(), 0.21);
  EXPECT_EQ(styler->Caption()->FontColor(), QColor(0xF7, 0xF7, 0xF7));
  // Controls inside frames belong to the frame; only creation restyles them.
  EXPECT_EQ(frame_check_->Style(), TCheckBoxStyle::cbsBlack);
  // Going back shows that the switch works in both directions and not just once from the state
  // after construction.
  styler->ApplyStyle(TZEMGlassStyle::dsWhite);
  EXPECT_EQ(check_->Style(), TCheckBoxStyle::cbsBlack);
}

TEST_F(DialogStylerTest, NavigationFades) {
  auto* styler = new TZEMDialogStyler(&form_, true);
  TImage2D* plate = styler->NavigationLeft();
  TFloatAnimation* shower = styler->LeftShower();
  EXPECT_DOUBLE_EQ(shower->Duration(), kGlassFadeDuration);
  EXPECT_DOUBLE_EQ(styler->RightHider()->Duration(), kGlassFadeDuration);

  styler->EnableLeftButton();
  EXPECT_FALSE(plate->isHidden());
  // The plate is shown at opacity 0 before the fade runs, so it does not flash at full strength.
  EXPECT_DOUBLE_EQ(plate->Opacity(), 0);
  EXPECT_TRUE(shower->Running());
  EXPECT_DOUBLE_EQ(shower->StartValue(), 0);
  EXPECT_DOUBLE_EQ(shower->StopValue(), 1);
  EXPECT_EQ(styler->NavigationLeftButton()->cursor().shape(), Qt::PointingHandCursor);
  // Part of the way into the fade, in milliseconds. A second call that restarted the fade would
  // put the time back to 0. The fade has to be longer than 100 for this, since Qt limits the time
  // to the duration.
  shower->setCurrentTime(100);
  styler->EnableLeftButton();  // already shown: one fade only
  EXPECT_EQ(shower->currentTime(), 100);
  Finish(shower);
  EXPECT_FALSE(plate->isHidden());
  EXPECT_DOUBLE_EQ(plate->Opacity(), 1);
  EXPECT_FALSE(shower->Enabled());

  styler->DisableLeftButton();
  TFloatAnimation* hider = styler->LeftHider();
  EXPECT_TRUE(hider->Running());
  EXPECT_DOUBLE_EQ(hider->StartValue(), 1);
  // The cursor changes at once, while the plate is still fading, because the button no longer
  // takes clicks from that moment on.
  EXPECT_EQ(styler->NavigationLeftButton()->cursor().shape(), Qt::ArrowCursor);
  Finish(hider);
  // The plate is hidden at the end of the fade-out and not just transparent.
  EXPECT_TRUE(plate->isHidden());
  EXPECT_DOUBLE_EQ(plate->Opacity(), 0);

  // A hidden plate stays hidden.
  styler->DisableRightButton();
  Finish(styler->RightHider());
  EXPECT_TRUE(styler->NavigationRight()->isHidden());

  // Disabling cancels a fade-in in progress.
  styler->EnableRightButton();
  styler->DisableRightButton();
  // Were the fade-in left running, two animations would drive the same opacity against each other.
  EXPECT_FALSE(styler->RightShower()->Running());
  Finish(styler->RightHider());
  EXPECT_TRUE(styler->NavigationRight()->isHidden());

  // Enabling cancels a fade-out in progress and fades back in from where it
  // stood, so the plate ends shown.
  styler->EnableLeftButton();
  Finish(shower);
  styler->DisableLeftButton();
  // Stops the fade-out part way, so that the plate stands at some opacity between 0 and 1 when it
  // is enabled again.
  hider->setCurrentTime(100);
  const double halfway = plate->Opacity();
  EXPECT_LT(halfway, 1);
  styler->EnableLeftButton();
  EXPECT_FALSE(hider->Running());
  EXPECT_TRUE(shower->Running());
  // Starting from the opacity reached, and not from 0, keeps the plate from jumping when the
  // direction turns.
  EXPECT_DOUBLE_EQ(shower->StartValue(), halfway);
  Finish(shower);
  EXPECT_FALSE(plate->isHidden());
  EXPECT_DOUBLE_EQ(plate->Opacity(), 1);
}

TEST_F(DialogStylerTest, NavigationClicks) {
  auto* styler = new TZEMDialogStyler(&form_, true);
  std::vector<QObject*> right;
  styler->OnNavigationClickRight = [&](QObject* sender) { right.push_back(sender); };
  // Only the right handler is set. A click on the left button has to do without a handler and must
  // not end up at the right one, whether it comes through NavigationButtonClick or through the
  // button's own OnClick.
  styler->NavigationButtonClick(styler->NavigationLeftButton());
  EXPECT_TRUE(right.empty());
  styler->NavigationLeftButton()->OnClick(styler->NavigationLeftButton());
  EXPECT_TRUE(right.empty());
  styler->NavigationRightButton()->OnClick(styler->NavigationRightButton());
  // The handler is given the clicked button as sender, not the styler.
  EXPECT_EQ(right, std::vector<QObject*>{styler->NavigationRightButton()});
  // A plate on its way out is already off.
  styler->EnableRightButton();
  Finish(styler->RightShower());
  // The fade-out is not finished here, so the plate is still visible when it is clicked. The count
  // stays at the 1 from the click above.
  styler->DisableRightButton();
  styler->NavigationRightButton()->OnClick(styler->NavigationRightButton());
  EXPECT_EQ(right.size(), 1u);
}

TEST_F(DialogStylerTest, WindowButtonsAndDrag) {
  auto* styler = new TZEMDialogStyler(&form_, true);
  EXPECT_EQ(styler->MinimizeButtonHolder()->Hint(), "Minimize");
  EXPECT_EQ(styler->CloseButtonHolder()->Hint(), "Close");
  EXPECT_EQ(styler->CloseButtonHolder()->HintStyle(), TZEMHintStyle::hsTop);
  EXPECT_FALSE(styler->CloseButtonHolder()->TabStop());
  form_.show();
  styler->ProcessControl(styler->MinimizeButtonHolder());
  // A minimized window still counts as visible in Qt, which tells this case from the closing at
  // the end of the test.
  EXPECT_TRUE(form_.windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(form_.isVisible());
  form_.setWindowState(Qt::WindowNoState);

  // A press on the glass's empty surface moves the window.
  form_.move(40, 40);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(100, 100), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(styler->Base(), &press);
  EXPECT_TRUE(styler->Drag()->Dragging());
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(100, 100), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  // The release is sent to the window although the press went to Base, so the drag has to be ended
  // by an event that arrives at the window. The buttons argument is the state after the event,
  // hence NoButton.
  QCoreApplication::sendEvent(&form_, &release);
  EXPECT_FALSE(styler->Drag()->Dragging());

  styler->ProcessControl(styler->CloseButtonHolder());
  EXPECT_FALSE(form_.isVisible());
}

TEST_F(DialogStylerTest, TitleAndButtonsCanBeHidden) {
  auto* styler = new TZEMDialogStyler(&form_, true);
  styler->HideTitle();
  styler->HideButtons();
  const auto p = styler->FramePieces();
  // Indexes 8 to 10 are the left, middle and right header pieces, in the order given in
  // FrameGeometry.
  for (int i = 8; i < 11; ++i) EXPECT_TRUE(p[i]->isHidden());
  EXPECT_TRUE(styler->CloseButtonHolder()->isHidden());
  EXPECT_TRUE(styler->MinimizeButtonHolder()->isHidden());
}

// The skins are painted at the sizes the frame draws them at; a stretched
// piece is only bound in its other direction (0 here).
TEST_F(DialogStylerTest, SkinsHaveTheirDrawnSizes) {
  struct Piece {
    const char* suffix;
    QSize size;
  };
  const Piece glass[] = {{"tl", {79, 77}},  {"t", {0, 26}},    {"tr", {80, 77}}, {"l", {28, 0}},
                         {"r", {28, 0}},    {"bl", {79, 83}},  {"b", {0, 32}},   {"br", {80, 83}},
                         {"hd_l", {8, 28}}, {"hd_c", {0, 28}}, {"hd_r", {8, 28}}};
  const Piece navigation[] = {{"left_base", {28, 47}}, {"right_base", {28, 47}},
                              {"left", {20, 20}},      {"right", {20, 20}},
                              {"left_over", {20, 20}}, {"right_over", {20, 20}}};
  // An ASSERT inside the lambda leaves only the lambda, so a skin that fails to load does not keep
  // the others from being checked. A wanted size of 0 skips that direction.
  auto check = [](const QString& name, QSize want) {
    const QImage skin = LoadSkin(name);
    ASSERT_FALSE(skin.isNull()) << name.toStdString();
    if (want.width() > 0) {
      EXPECT_EQ(skin.width(), want.width()) << name.toStdString();
    }
    if (want.height() > 0) {
      EXPECT_EQ(skin.height(), want.height()) << name.toStdString();
    }
  };
  for (const QString style : {"white", "black"}) {
    for (const Piece& piece : glass) check("glass_" + style + "_" + piece.suffix, piece.size);
    for (const Piece& piece : navigation) {
      check(style + "_navigation_" + piece.suffix, piece.size);
    }
    EXPECT_FALSE(LoadSkin("glass_" + style + "_pxl").isNull());
  }
  // This is the size of ExternalGradient in FrameGeometry. The two gradient skins have no style in
  // their names and serve both.
  check("glass_blick_small", {178, 26});
  EXPECT_FALSE(LoadSkin("glass_blick_big").isNull());
}

// Each stretched edge repeats exactly the row or column of the corners it
// meets, so the frame shows no seams at any window size.
TEST_F(DialogStylerTest, EdgePiecesContinueTheCorners) {
  for (const QString style : {"white", "black"}) {
    SCOPED_TRACE(style.toStdString());
    auto skin = [&](const char* suffix) {
      return LoadSkin("glass_" + style + "_" + suffix).convertToFormat(QImage::Format_ARGB32);
    };
    const QImage tl = skin("tl"), t = skin("t"), tr = skin("tr"), l = skin("l"), r = skin("r");
    const QImage bl = skin("bl"), b = skin("b"), br = skin("br");
    // The corners are taller than the top edge, 77 rows against 26, so only the rows the edge
    // covers are compared.
    for (int y = 0; y < t.height(); ++y) {
      EXPECT_EQ(tl.pixel(tl.width() - 1, y), t.pixel(0, y)) << "top-left, row " << y;
      EXPECT_EQ(tr.pixel(0, y), t.pixel(t.width() - 1, y)) << "top-right, row " << y;
    }
    for (int y = 0; y < b.height(); ++y) {
      // The bottom edge lines up with the lower end of the corners: with heights of 83 and 32, row
      // 0 of the edge meets row 51 of the corner.
      const int corner_y = bl.height() - b.height() + y;
      EXPECT_EQ(bl.pixel(bl.width() - 1, corner_y), b.pixel(0, y)) << "bottom-left, row " << y;
      EXPECT_EQ(br.pixel(0, corner_y), b.pixel(b.width() - 1, y)) << "bottom-right, row " << y;
    }
    for (int x = 0; x < l.width(); ++x) {
      EXPECT_EQ(tl.pixel(x, tl.height() - 1), l.pixel(x, 0)) << "left, column " << x;
      EXPECT_EQ(bl.pixel(x, 0), l.pixel(x, l.height() - 1)) << "left, column " << x;
    }
    for (int x = 0; x < r.width(); ++x) {
      // The right edge lines up with the outer side of the corners, so with widths of 80 and 28
      // its column 0 meets column 52.
      const int corner_x = tr.width() - r.width() + x;
      EXPECT_EQ(tr.pixel(corner_x, tr.height() - 1), r.pixel(x, 0)) << "right, column " << x;
      EXPECT_EQ(br.pixel(corner_x, 0), r.pixel(x, r.height() - 1)) << "right, column " << x;
    }
    // The corners leave the content background under them uncovered.
    EXPECT_EQ(qAlpha(tl.pixel(40, 40)), 0);
    // The bottom right corner starts at (500, 302) in the 580 x 385 window, so this pixel lies at
    // (520, 322), inside Base, which ends at 552 and 353.
    EXPECT_EQ(qAlpha(br.pixel(20, 20)), 0);
  }
}

// The white caption stands out on the header strip of both styles.
TEST_F(DialogStylerTest, CaptionReadsOnTheHeader) {
  // Relative luminance: each channel is made linear from its sRGB value and then weighted by how
  // bright the eye sees it.
  auto luminance = [](QRgb c) {
    auto channel = [](int v) {
      const double s = v / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
  };
  const double caption = luminance(qRgb(0xF7, 0xF7, 0xF7));
  for (const QString style : {"white", "black"}) {
    const QImage header =
        LoadSkin("glass_" + style + "_hd_c").convertToFormat(QImage::Format_ARGB32);
    // The caption is 24 high inside the 28 high strip, so these are rows it covers. Column 0 is
    // enough for a piece that is stretched sideways.
    for (int y = 4; y < 24; ++y) {
      const QRgb c = header.pixel(0, y);
      // The contrast is worked out from the strip's own colour, which holds only if nothing shows
      // through it.
      EXPECT_EQ(qAlpha(c), 255) << style.toStdString() << ", row " << y;
      // The caption's luminance is about 0.93, so the strip may reach about 0.277. A grey of 143
      // just passes with 3.02, while 144 gives 2.98 and fails.
      EXPECT_GE((caption + 0.05) / (luminance(c) + 0.05), 3.0)
          << style.toStdString() << ", row " << y;
    }
  }
}

TEST_F(DialogStylerTest, GrabsOfGlassDialogs) {
  auto* styler = new TZEMDialogStyler(&form_, true);
  auto* text = new TZEMHTMLText(frame_);
  text->SetFont(CaptionFont());
  text->SetAutoSize(true);
  text->SetText("<font size=\"18\" color=\"#FFFFFF\"><b>Welcome</b></font>");
  text->move(10, 10);
  frame_check_->SetText("Keep the application up to date");
  frame_check_->move(10, 60);
  frame_slider_->SetType(TProgressSliderType::pstProgressBar);
  frame_slider_->move(10, 85);
  frame_slider_->SetWidth(180);
  frame_slider_->SetRightValue(60);
  // The styler has already moved the controls into Base, so these positions count from its corner
  // and no further shift is added.
  button_->move(420, 270);
  check_->move(250, 200);
  styler->EnableLeftButton();
  styler->EnableRightButton();
  // Both fades are brought to their end, or the plates would be nearly transparent in the
  // pictures.
  Finish(styler->LeftShower());
  Finish(styler->RightShower());
  form_.show();
  const QString dir = QCoreApplication::applicationDirPath() + "/..";
  form_.grab().save(dir + "/ui_framework_dialog_styler_white.png");
  // The same window is grabbed again after the switch. The check box in the frame keeps its style
  // for white glass, because ApplyStyle leaves controls inside frames alone.
  styler->ApplyStyle(TZEMGlassStyle::dsBlack);
  form_.grab().save(dir + "/ui_framework_dialog_styler_black.png");
  form_.hide();
}

}  // namespace
}  // namespace taliq::ui
