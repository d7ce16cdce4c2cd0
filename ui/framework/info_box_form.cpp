/*
 * Builds every part of the message-box window once, in the constructor, and lays the frame out
 * again on each resize: corners keep their size and the middle pieces take up the rest. An answer
 * leaves through two members: Tag gets the value, then ResponseAvailable tells the waiting service
 * to read it. Answer buttons arrive in ClickHandle, while a closing window button or a close from
 * outside goes through EndWithoutAnswer. Both paths hide the window but keep it, so the next box
 * can use it again.
 */
#include "ui/framework/info_box_form.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFont>

#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/compositing.h"
#include "ui/framework/control.h"
#include "ui/framework/dialog_styler_drag.h"
#include "ui/framework/frame_parts.h"
#include "ui/framework/html_text.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/taliq_audio.h"

namespace taliq::ui {
namespace {

// Sizes of the frame pieces. Corners and sides are kEdge wide, so the middle pieces start at x =
// 26; the sides fill the height left between kTopHeight and kBottomHeight.
constexpr int kEdge = 26;
constexpr int kTopHeight = 61;
constexpr int kBottomHeight = 59;
constexpr int kHeaderWidth = 268;
constexpr int kHeaderHeight = 29;
constexpr int kIconInterval = 20;

}  // namespace

TInfoBoxForm::TInfoBoxForm() {
  setWindowTitle("InfoBox");
  resize(200, 200);
  icon_3d_ = std::make_unique<TZEM3DIcons>(kIconInterval);

  // Pieces made with true are the ones FormResize stretches. Their open dimension is 0 or unset
  // here because it depends on the window size.
  ib_top_left_ = MakeFrameImage(this, "ib_top_left", false);
  ib_top_left_->SetBounds(0, 0, kEdge, kTopHeight);
  ib_top_right_ = MakeFrameImage(this, "ib_top_right", false);
  ib_top_right_->SetBounds(0, 0, kEdge, kTopHeight);
  ib_top_middle_ = MakeFrameImage(this, "ib_top_middle", true);
  ib_top_middle_->SetBounds(kEdge, 0, 0, kTopHeight);
  ib_botom_left_ = MakeFrameImage(this, "ib_botom_left", false);
  ib_botom_left_->SetBounds(0, 0, kEdge, kBottomHeight);
  ib_botom_right_ = MakeFrameImage(this, "ib_botom_right", false);
  ib_botom_right_->SetSize(kEdge, kBottomHeight);
  ib_botom_middle_ = MakeFrameImage(this, "ib_botom_middle", true);
  ib_botom_middle_->SetBounds(kEdge, 0, 0, kBottomHeight);
  ib_center_left_ = MakeFrameImage(this, "ib_center_left", true);
  ib_center_left_->SetBounds(0, kTopHeight, kEdge, 0);
  ib_center_right_ = MakeFrameImage(this, "ib_center_right", true);
  ib_header_left_ = MakeFrameImage(this, "ib_header_left", false);
  ib_header_left_->SetBounds(36, 13, kHeaderWidth, kHeaderHeight);
  ib_header_left_->BringToFront();
  ib_header_middle_ = MakeFrameImage(this, "ib_header_middle", true);
  ib_header_middle_->SetSize(0, kHeaderHeight);
  ib_header_right_ = MakeFrameImage(this, "ib_header_right", false);
  ib_header_right_->SetSize(kHeaderWidth, kHeaderHeight);
  // The left piece covers the others where they overlap.
  ib_header_left_->BringToFront();

  left_close_ = MakeWindowButton(this);
  left_close_->SetPosition(11, 18);
  left_close_->OnClick = [this](QObject* sender) { ApplicationButtonClick(sender); };
  right_close_ = MakeWindowButton(this);
  right_close_->SetHover("app_hd_window_controls_red");
  right_close_->SetHint(TZEMHintStyle::hsLeft, "Close");
  right_close_->OnClick = [this](QObject* sender) { ApplicationButtonClick(sender); };
  // Has to follow the creation of left_close_, whose hover picture and hint it sets.
  SetSystemButtons(TMessageDialogSysButtons::sbMinimizeClose);

  // A child of the left header piece, so its position counts from that piece; FormResize subtracts
  // both offsets to get the text width.
  html_header_ = new TZEMHTMLText(ib_header_left_);
  html_header_->SetPosition(2, 0);
  html_header_->SetAutoSize(false);
  html_header_->SetWordWrap(false);
  QFont font("Arial");
  font.setPixelSize(15);
  html_header_->SetFont(font);
  html_header_->SetFontColor(QColor(0x6B, 0x90, 0xB6));
  html_header_->SetHitTest(false);
  html_header_->SetVertTextAlign(TTextAlign::Center);
  html_header_->BringToFront();

  content_frame_ = new TRectangle2D(this);
  content_frame_->SetFill(QColor(0xFF, 0xFF, 0xFF));
  content_frame_->SetStroke(Qt::transparent, 0);
  content_frame_->SetSize(0, 0);
  icon_layout_ = new TImage2D(content_frame_);
  icon_layout_->SetSize(128, 128);
  // Sprites of any size fill the icon place.
  icon_layout_->SetWrapMode(TImage2D::TWrapMode::Fit);
  // The icon and the message ignore the mouse, so a press on them reaches the content frame and
  // its drag handler.
  icon_layout_->SetHitTest(false);
  description_ = new TZEMHTMLText(content_frame_);
  description_->SetHitTest(false);
  description_->SetAutoSize(false);
  description_->SetWordWrap(true);
  description_->SetWidth(4096);
  description_->SetFontColor(QColor(0xA5, 0xA5, 0xA5));
  check_box_area_ = new TScene2D(content_frame_);
  content_frame_->SetPosition(16, 55);
  content_frame_->BringToFront();

  // The content area takes no part in the box's answers: a press on it, as
  // on the frame, moves the window. (A Qt widget that ignores the mouse
  // hides its children from it too, so the area stays hit-testable and
  // passes its presses on.)
  drag_ = new TWindowDrag(this);
  drag_->OnPress = [this](Qt::MouseButton button, Qt::KeyboardModifiers, float, float) {
    if (button == Qt::LeftButton) drag_->Start(QCursor::pos());
  };
  // Ignores the coordinates it is given, which belong to the pressed control, and takes the
  // cursor's screen position, so one handler serves both areas.
  const TMouseHandler drag = [this](TScene2D*, Qt::MouseButton button, Qt::KeyboardModifiers, float,
                                    float) {
    if (button == Qt::LeftButton) drag_->Start(QCursor::pos());
  };
  content_frame_->OnMouseDown = drag;
  check_box_area_->OnMouseDown = drag;
  FormResize();
}

// Defaulted here, not in the header, because unique_ptr needs the complete TZEM3DIcons to delete
// it and the header only declares that class.
TInfoBoxForm::~TInfoBoxForm() = default;

// The stored value also decides in ApplicationButtonClick whether the left button minimizes or
// ends the box. The right button closes in both modes.
void TInfoBoxForm::SetSystemButtons(TMessageDialogSysButtons value) {
  system_buttons_ = value;
  const bool close = value == TMessageDialogSysButtons::sbCloseClose;
  left_close_->SetHover(close ? "app_hd_window_controls_red" : "app_hd_window_controls_yellow");
  left_close_->SetHint(TZEMHintStyle::hsRight, close ? "Close" : "Minimize");
}

void TInfoBoxForm::resizeEvent(QResizeEvent* event) {
  TTaliq2DForm::resizeEvent(event);
  FormResize();
}

void TInfoBoxForm::FormResize() {
  // The right header piece is the last frame image the constructor makes; while it is null there
  // is no complete frame to lay out.
  if (ib_header_right_ == nullptr) return;
  const int w = width();
  const int h = height();
  // At w = 400 the right corner goes to x = 374 and the top middle piece gets 374 - 26 = 348,
  // filling the gap exactly.
  ib_top_right_->SetX(w - kEdge);
  ib_top_middle_->SetWidth(ib_top_right_->x() - ib_top_left_->width());
  ib_botom_left_->SetY(h - kBottomHeight);
  ib_botom_right_->SetPosition(w - kEdge, h - kBottomHeight);
  ib_botom_middle_->SetBounds(ib_botom_middle_->x(), h - kBottomHeight,
                              ib_botom_right_->x() - ib_botom_left_->width(), kBottomHeight);
  // At h = 200 the sides get 200 - (61 + 59) = 80, from y = 61 down to the bottom corners at 141.
  ib_center_left_->SetHeight(h - (ib_top_middle_->height() + ib_botom_middle_->height()));
  ib_center_right_->SetBounds(w - kEdge, ib_center_left_->y(), ib_center_left_->width(),
                              ib_center_left_->height());
  // The header runs from x = 36 to w - 40. At w = 400 the right piece starts at 400 - 268 - 36 - 4
  // = 92 and ends at 360, overlapping the left one, which ends at 304. The middle piece stays 26
  // inside both ends: x = 62, width 334 - 62 = 272.
  ib_header_middle_->SetPosition(ib_header_left_->x() + 26, ib_header_left_->y());
  ib_header_right_->SetPosition(w - ib_header_right_->width() - ib_header_left_->x() - 4,
                                ib_header_left_->y());
  right_close_->SetPosition(w - 34, left_close_->y());
  html_header_->SetSize(
      ib_header_right_->x() + ib_header_right_->width() - ib_header_left_->x() - html_header_->x(),
      ib_header_left_->height());
  ib_header_middle_->SetWidth((ib_header_right_->x() + ib_header_right_->width() - 26) -
                              (ib_header_left_->x() + 26));
  // Without a compositor the rounded corners and the shadow would show as
  // a black square around the box.
  FitShapeToPicture(this);
}

void TInfoBoxForm::ClickHandle(QObject* sender) {
  Tag = kInfoBoxNoAnswer;
  auto* button = qobject_cast<TZEMButton*>(sender);
  if (button == nullptr) return;
  Tag = button->Tag;
  UnFocus();
  Hide();
  // Set last: the service waits for this flag and then reads Tag, so the answer must already be in
  // place.
  ResponseAvailable = true;
}

void TInfoBoxForm::EndWithoutAnswer() {
  // The first answer stands: a close that follows a button press must not replace its position
  // with -1.
  if (ResponseAvailable) return;
  Tag = kInfoBoxNoAnswer;
  Hide();
  ResponseAvailable = true;
}

void TInfoBoxForm::ApplicationButtonClick(QObject* sender) {
  // Only the left button in sbMinimizeClose mode gets past this test. Minimizing sets neither Tag
  // nor ResponseAvailable, so the box goes on waiting.
  if (sender != left_close_ || system_buttons_ == TMessageDialogSysButtons::sbCloseClose) {
    EndWithoutAnswer();
    return;
  }
  setWindowState(windowState() | Qt::WindowMinimized);
}

void TInfoBoxForm::closeEvent(QCloseEvent* event) {
  if (InfoBoxDialogType != TMessageDialogType::mtNone && icon_3d_->GetAnimationRunning()) {
    icon_3d_->StopAnimation();
  }
  StopInterfaceSound();
  // A close from outside (the window manager) must not leave the caller
  // waiting for a box that is gone.
  if (isVisible() && !ResponseAvailable) EndWithoutAnswer();
  TTaliq2DForm::closeEvent(event);
}

}  // namespace taliq::ui
