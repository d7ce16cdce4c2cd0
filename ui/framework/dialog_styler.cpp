/*
 * Builds the whole glass dialog in the constructor: it grows the window, moves the content already
 * there onto the background, makes the plates, buttons and frame pieces, then applies the white
 * style and runs the first layout. From then on the event filter on the window lays the frame out
 * again on every resize. ApplyStyle chooses skins and opacities, while Resized chooses positions
 * and stretched sizes. Each navigation plate has one fade in and one fade out, and whether the
 * fade out is running decides both how Enable starts and whether a click on the arrow counts.
 */
#include "ui/framework/dialog_styler.h"

#include <QCursor>
#include <QEvent>
#include <QFont>

#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/check_box.h"
#include "ui/framework/control.h"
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

constexpr double kHoverSeconds = 0.2;
const QColor kCaptionColour(0xF7, 0xF7, 0xF7);

// Pieces made here ignore the mouse, so a press over the frame goes to what lies beneath and can
// still start a drag. A caller that needs clicks on a piece or its children has to turn the hit
// test on again.
TImage2D* MakeImage(QWidget* owner, bool stretched) {
  auto* image = new TImage2D(owner);
  image->SetHitTest(false);
  if (stretched) {
    image->SetWrapMode(TImage2D::TWrapMode::Stretch);
    image->SetInterpolation(false);
  }
  return image;
}

// Loads a skin into a piece and keeps its wrap mode.
void Skin(TImage2D* image, const QString& name) {
  // Read before the load and put back after it, so a stretched edge stays stretched whatever
  // UpdateImage does to the mode.
  const TImage2D::TWrapMode mode = image->WrapMode();
  UpdateImage(image, name);
  image->SetWrapMode(mode);
}

// The fade is not ready to run as returned: Enable and Disable give it its Setter and its start
// and stop values before each Start. `on_finish` is copied into the handler, so a temporary may be
// passed.
TFloatAnimation* MakeFade(QObject* owner, const std::function<void()>& on_finish) {
  auto* fade = new TFloatAnimation(owner);
  fade->SetPropertyName("Opacity");
  fade->SetDuration(kGlassFadeDuration);
  fade->OnFinish = [on_finish](TAnimation*) { on_finish(); };
  return fade;
}

}  // namespace

TZEMDialogStyler::TZEMDialogStyler(TTaliq2DForm* parent_form, bool left_minimize)
    : QObject(parent_form), window_(parent_form), left_minimize_(left_minimize) {
  TTaliq2DForm* w = window_;
  // On Windows, Qt honours this attribute only for a frameless window, hence the flag below.
  w->setAttribute(Qt::WA_TranslucentBackground);
  // Changing the flags of a shown window would hide it.
  if (!w->windowFlags().testFlag(Qt::FramelessWindowHint))
    w->setWindowFlag(Qt::FramelessWindowHint);
  w->resize(w->width() + kGlassGrowWidth, w->height() + kGlassGrowHeight);

  drag_ = new TWindowDrag(w);
  drag_->OnPress = [this](Qt::MouseButton button, Qt::KeyboardModifiers, float, float) {
    DialogWindowDrag(button);
  };

  // The background carries the content, so unlike the other pieces it
  // takes the mouse (Qt hides the children of a widget that ignores it)
  // and passes presses on its empty surface to the drag.
  background_ = new TImage2D(w);
  background_->SetWrapMode(TImage2D::TWrapMode::Stretch);
  background_->SetInterpolation(false);
  drag_->AddArea(background_);
  // Must run while the background is the only widget the styler has made; the buttons and plates
  // made below would otherwise be among the window's children that it searches for content.
  MoveContent();

  navigation_left_ = MakeImage(w, false);
  // The x of 26 and the size are final, since Resized changes only the y of this plate.
  navigation_left_->SetBounds(26, w->height() / 2 - 47 / 2.0, 28, 47);
  navigation_left_button_ = new TImage2D(navigation_left_);
  navigation_left_button_->SetBounds(3, 13, 20, 20);
  navigation_left_animation_ = new TBitmapAnimation(navigation_left_button_);
  navigation_right_ = MakeImage(w, false);
  // Only the size lasts: Resized, called at the end of the constructor, moves this plate to 26
  // from the right edge, matching the left one.
  navigation_right_->SetBounds(w->width() - 28 - 2, w->height() / 2 - 47 / 2.0, 28, 47);
  navigation_right_button_ = new TImage2D(navigation_right_);
  navigation_right_button_->SetBounds(5, 13, 20, 20);
  navigation_right_animation_ = new TBitmapAnimation(navigation_right_button_);
  for (TImage2D* arrow : {navigation_left_button_, navigation_right_button_}) {
    arrow->setCursor(Qt::PointingHandCursor);
    arrow->OnClick = [this](TScene2D* sender) { NavigationButtonClick(sender); };
  }
  // The plates themselves only carry the arrows.
  navigation_left_->SetHitTest(true);
  navigation_right_->SetHitTest(true);

  close_button_ = new TZEMAdvancedButton(w);
  close_button_->SetParentInternal(w);
  // The x of 0 is a placeholder that Resized replaces with a place in the top right corner; the y
  // stays.
  close_button_->SetBounds(0, 33, 20, 20);
  close_button_->setCursor(Qt::PointingHandCursor);
  close_button_->OnClick = [this](QObject* sender) { ProcessControl(sender); };
  close_button_->SetImage("app_hd_window_controls_blank");
  close_button_->SetHover("app_hd_window_controls_red");
  close_button_->SetHint(TZEMHintStyle::hsTop, "Close");
  close_button_->SetTabStop(false);
  minimize_button_ = new TZEMAdvancedButton(w);
  minimize_button_->SetParentInternal(w);
  minimize_button_->SetBounds(36, 33, 20, 20);
  minimize_button_->setCursor(Qt::PointingHandCursor);
  minimize_button_->OnClick = [this](QObject* sender) { ProcessControl(sender); };
  minimize_button_->SetImage("app_hd_window_controls_blank");
  // Skin and hint follow what ProcessControl does with this button: without `left_minimize` it
  // closes the window, just as the right one does.
  minimize_button_->SetHover(left_minimize ? "app_hd_window_controls_yellow"
                                           : "app_hd_window_controls_red");
  minimize_button_->SetHint(TZEMHintStyle::hsTop, left_minimize ? "Minimize" : "Close");
  minimize_button_->SetTabStop(false);

  inner_gradient_ = MakeImage(w, true);
  outter_gradient_ = MakeImage(w, true);
  for (TImage2D* gradient : {inner_gradient_, outter_gradient_}) {
    // Resized reads this y back and passes it on unchanged, so it is set only once.
    gradient->SetY(24);
    Skin(gradient, "glass_blick_big");
  }

  // The sizes given to the pieces from here on are the measures Resized calculates with. Corners
  // keep both dimensions; edges and the middle of the header keep their thickness and are
  // stretched along their length.
  tl_ = MakeImage(w, false);
  tl_->SetSize(79, 77);
  t_ = MakeImage(w, true);
  t_->SetHeight(26);
  tr_ = MakeImage(w, false);
  tr_->SetSize(80, 77);
  l_ = MakeImage(w, true);
  l_->SetWidth(28);
  r_ = MakeImage(w, true);
  r_->SetWidth(28);
  bl_ = MakeImage(w, false);
  bl_->SetSize(79, 83);
  br_ = MakeImage(w, false);
  br_->SetSize(80, 83);
  b_ = MakeImage(w, true);
  b_->SetHeight(32);
  hl_ = MakeImage(w, false);
  hl_->SetSize(8, 28);
  hr_ = MakeImage(w, false);
  hr_->SetSize(8, 28);
  hm_ = MakeImage(w, true);
  hm_->SetHeight(28);

  // The small gradient and the caption are children of `hm_`, so their coordinates start at the
  // header's middle strip, and hiding that strip hides them too.
  external_gradient_ = MakeImage(hm_, true);
  external_gradient_->SetBounds(0, 0, 178, 26);
  Skin(external_gradient_, "glass_blick_small");
  caption_ = new TZEMHTMLText(hm_);
  caption_->SetWordWrap(false);
  // Copied once: the event filter does not watch for title changes, so a later caption has to come
  // through SetTitle.
  caption_->SetText(w->windowTitle());
  caption_->SetHitTest(false);
  caption_->SetFontColor(kCaptionColour);
  caption_->SetVertTextAlign(TTextAlign::Center);
  close_button_->BringToFront();

  // Installed only now because Resized uses pieces that are null until the code above has run; the
  // resize at the top of the constructor must not reach it.
  w->installEventFilter(this);

  left_hider_ = MakeFade(w, [this] {
    navigation_left_->SetOpacity(0);
    navigation_left_->hide();
    left_hider_->SetEnabled(false);
  });
  right_hider_ = MakeFade(w, [this] {
    navigation_right_->SetOpacity(0);
    navigation_right_->hide();
    right_hider_->SetEnabled(false);
  });
  left_shower_ = MakeFade(w, [this] {
    navigation_left_->show();
    left_shower_->SetEnabled(false);
  });
  right_shower_ = MakeFade(w, [this] {
    navigation_right_->show();
    right_shower_->SetEnabled(false);
  });

  ApplyStyle(TZEMGlassStyle::dsWhite);
  // Starting hidden matters to Enable, which takes a hidden plate as one to fade in from 0.
  navigation_left_->hide();
  navigation_right_->hide();
  Resized();
}

TZEMDialogStyler::~TZEMDialogStyler() {
  if (window_ != nullptr) window_->removeEventFilter(this);
}

void TZEMDialogStyler::MoveContent() {
  // A copy, because giving a child a new parent removes it from the window's own list while the
  // loop is running.
  const QObjectList children = window_->children();
  for (QObject* child : children) {
    if (child == background_) continue;
    if (qobject_cast<QFrame*>(child) != nullptr || qobject_cast<TFrame2D*>(child) != nullptr) {
      AdoptFrame(static_cast<QWidget*>(child));
    } else if (auto* control = qobject_cast<TTaliq2DControl*>(child)) {
      // The new position is meant for the background's coordinates: a control at (10, 10) is moved
      // to (32, 58) before it changes parent.
      control->move(control->x() + 22, control->y() + 48);
      control->SetParentInternal(background_);
    }
  }
}

void TZEMDialogStyler::AdoptFrame(QWidget* frame) {
  frame->move(frame->x() + 20, frame->y() + 47);
  UpdateControlsRecursive(frame);
  // Asked before setParent, which hides the widget. isHidden is used rather than isVisible because
  // a frame in a window not yet shown is not visible, although nobody hid it.
  const bool hidden = frame->isHidden();
  frame->setParent(background_);
  if (!hidden) frame->show();
  drag_->AddArea(frame);
}

// Goes one level deep despite its name: controls nested further inside the frame are not touched,
// and neither are radio buttons, media controls and input fields.
void TZEMDialogStyler::UpdateControlsRecursive(QWidget* frame) {
  RestyleChildren(frame, false, TZEMGlassStyle::dsWhite);
}

// Sliders, check boxes and radio buttons take the variant opposite to the glass, white on black
// and black on white, so that they stand out. Input fields take the variant named like the glass.
void TZEMDialogStyler::RestyleChildren(QWidget* parent, bool every_kind, TZEMGlassStyle style) {
  const bool black = style == TZEMGlassStyle::dsBlack;
  for (QObject* child : parent->children()) {
    if (auto* slider = qobject_cast<TZEMProgressSlider*>(child)) {
      slider->SetStyle(black ? TProgressSliderStyle::pssWhite : TProgressSliderStyle::pssBlack);
    } else if (auto* check = qobject_cast<TZEMCheckBox*>(child)) {
      check->SetStyle(black ? TCheckBoxStyle::cbsWhite : TCheckBoxStyle::cbsBlack);
    } else if (!every_kind) {
      // Sliders and check boxes are tested before this point, so they are restyled in both modes;
      // the kinds below need `every_kind`.
      continue;
    } else if (auto* radio = qobject_cast<TZEMRadioButton*>(child)) {
      radio->SetStyle(black ? TCheckBoxStyle::cbsWhite : TCheckBoxStyle::cbsBlack);
    } else if (auto* volume = qobject_cast<TZEMVolumeControl*>(child)) {
      volume->SetStyle(black ? kMediaStyleFull : kMediaStyleMini);
    } else if (auto* media = qobject_cast<TZEMMultimediaControls*>(child)) {
      media->SetStyle(black ? kMediaStyleFull : kMediaStyleMini);
    } else if (auto* field = qobject_cast<TZEMTransformer*>(child)) {
      field->SetStyle(black ? TTransformerStyle::tsBlack : TTransformerStyle::tsWhite);
    }
  }
}

bool TZEMDialogStyler::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    // The window already has its new size when this event arrives, so Resized can read it from the
    // window.
    if (event->type() == QEvent::Resize) Resized();
    if (event->type() == QEvent::WindowActivate) OnParentFormActivated();
  }
  // The window still has to handle these events itself, so none is consumed.
  return false;
}

std::vector<TImage2D*> TZEMDialogStyler::FramePieces() const {
  return {tl_, t_, tr_, l_, r_, bl_, b_, br_, hl_, hm_, hr_};
}

// The order matters, as later steps read positions set by earlier ones. For a 400 x 300 window
// grown to 480 x 385, `bl_` lands at y 302 and `br_` at x 400, which makes the background 424 x
// 327 at (28, 26). It then ends at x 452 and y 353, exactly where `r_` and `b_` begin.
void TZEMDialogStyler::Resized() {
  const int w = window_->width();
  const int h = window_->height();
  tl_->SetPosition(0, 0);
  tr_->SetPosition(w - tr_->width(), 0);
  t_->SetBounds(tl_->width(), 0, w - (tr_->width() + tl_->width()), t_->height());
  background_->SetPosition(28, 26);
  l_->SetPosition(0, tl_->height());
  r_->SetPosition(w - r_->width(), tr_->height());
  bl_->SetPosition(0, h - bl_->height());
  background_->SetHeight(bl_->y() + 25);
  l_->SetHeight(h - tl_->height() - bl_->height());
  br_->SetPosition(w - br_->width(), h - br_->height());
  r_->SetHeight(h - tr_->height() - br_->height());
  b_->SetBounds(bl_->width(), h - b_->height(), w - br_->width() - bl_->width(), b_->height());
  background_->SetWidth(br_->x() + 24);
  hl_->SetPosition(64, 30);
  hr_->SetPosition(background_->width() - 15, hl_->y());
  hm_->SetBounds(hl_->x() + hl_->width(), hl_->y(), 0, hm_->height());
  // Fills the gap between the header's ends: with a background 424 wide, `hr_` is at 409 and `hm_`
  // at 72, giving 337.
  hm_->SetWidth(hr_->x() - hm_->x());
  close_button_->SetX(tr_->x() + 26);
  const double inner_x = (background_->width() - 300) / 2.0;
  // Makes the gradients end at the background's right edge. In the same example they start at 62
  // and are 390 wide, ending at 452.
  const double inner_w = background_->width() - inner_x + 28;
  inner_gradient_->SetBounds(inner_x, inner_gradient_->y(), inner_w, inner_w);
  outter_gradient_->SetBounds(inner_x, outter_gradient_->y(), inner_w, inner_w);
  caption_->SetBounds(0, 1, hm_->width(), 24);
  external_gradient_->SetX(inner_gradient_->x() - 64);
  // In a narrow window the gradients are dropped: a background 364 wide gives an x of 32 and still
  // shows them.
  const bool gradients = inner_gradient_->x() >= 32;
  for (TImage2D* gradient : {inner_gradient_, outter_gradient_, external_gradient_}) {
    gradient->setVisible(gradients);
  }
  caption_->BringToFront();
  navigation_left_->SetY(h / 2 - navigation_left_->height() / 2.0);
  navigation_right_->SetPosition(w - navigation_right_->width() - 26,
                                 h / 2 - navigation_right_->height() / 2.0);
}

QString TZEMDialogStyler::Title() const { return caption_->GetText(); }

// Changes only the drawn caption; the window's own title stays as it was.
void TZEMDialogStyler::SetTitle(const QString& text) {
  caption_->SetText(text);
  Resized();
}

void TZEMDialogStyler::ApplyStyle(TZEMGlassStyle style) {
  QFont font("Arial");
  font.setPixelSize(15);
  caption_->SetFont(font);
  caption_->SetFontColor(kCaptionColour);
  const bool black = style == TZEMGlassStyle::dsBlack;
  const QString glass = black ? "glass_black_" : "glass_white_";
  const QString nav = black ? "black_navigation_" : "white_navigation_";
  const std::pair<TImage2D*, const char*> pieces[] = {
      {tl_, "tl"}, {t_, "t"},   {tr_, "tr"},          {l_, "l"},     {r_, "r"},     {bl_, "bl"},
      {b_, "b"},   {br_, "br"}, {background_, "pxl"}, {hl_, "hd_l"}, {hm_, "hd_c"}, {hr_, "hd_r"}};
  for (const auto& [image, suffix] : pieces) Skin(image, glass + suffix);
  inner_gradient_->SetOpacity(0.11);
  // On white glass this gradient is as good as invisible, but it is not hidden, since Resized
  // decides visibility by width.
  outter_gradient_->SetOpacity(black ? 0.1 : 0.001);
  external_gradient_->SetOpacity(black ? 0.21 : 0.75);
  Skin(navigation_left_, nav + "left_base");
  Skin(navigation_right_, nav + "right_base");
  Skin(navigation_left_button_, nav + "left");
  Skin(navigation_right_button_, nav + "right");
  // The hover animations hold skins of their own, so they have to change with the style as the
  // resting arrows do.
  UpdateAnimatedImage(navigation_left_animation_, nav + "left", nav + "left_over", 0, kHoverSeconds,
                      "IsMouseOver");
  UpdateAnimatedImage(navigation_right_animation_, nav + "right", nav + "right_over", 0,
                      kHoverSeconds, "IsMouseOver");
  style_ = style;
  // Reaches only controls standing directly on the background. Those inside a frame are a level
  // deeper and keep the variants AdoptFrame gave them.
  RestyleChildren(background_, true, style_);
}

void TZEMDialogStyler::Enable(TImage2D* plate, TImage2D* arrow, TFloatAnimation* shower,
                              TFloatAnimation* hider) {
  // A plate fading out is still visible but on its way to hidden: turn the
  // fade around from where it stands, or the plate would end up hidden.
  const bool fading_out = hider->Running();
  // A plate that is fully shown or still fading in is left alone, so repeated calls do not restart
  // the fade.
  if (!plate->isHidden() && !fading_out) return;
  hider->Stop();
  if (!fading_out) plate->SetOpacity(0);
  plate->show();
  arrow->setCursor(Qt::PointingHandCursor);
  shower->Stop();
  shower->Setter = [plate](double value) { plate->SetOpacity(value); };
  // Starts at 0 for a plate that was hidden. One caught at 0.4 on its way out climbs from 0.4 to
  // 1, without a jump.
  shower->SetStartValue(plate->Opacity());
  shower->SetStopValue(1);
  shower->SetEnabled(true);
  shower->Start();
  plate->BringToFront();
}

// The plate stays visible until the fade ends, when the hider's finish handler from the
// constructor hides it. Until then NavigationButtonClick relies on the hider running to drop
// clicks.
void TZEMDialogStyler::Disable(TImage2D* plate, TImage2D* arrow, TFloatAnimation* shower,
                               TFloatAnimation* hider) {
  arrow->setCursor(Qt::ArrowCursor);
  shower->Stop();
  hider->Stop();
  hider->Setter = [plate](double value) { plate->SetOpacity(value); };
  hider->SetStartValue(1);
  hider->SetStopValue(0);
  hider->SetEnabled(true);
  hider->Start();
}

void TZEMDialogStyler::EnableLeftButton() {
  Enable(navigation_left_, navigation_left_button_, left_shower_, left_hider_);
}

void TZEMDialogStyler::EnableRightButton() {
  Enable(navigation_right_, navigation_right_button_, right_shower_, right_hider_);
}

void TZEMDialogStyler::DisableLeftButton() {
  Disable(navigation_left_, navigation_left_button_, left_shower_, left_hider_);
}

void TZEMDialogStyler::DisableRightButton() {
  Disable(navigation_right_, navigation_right_button_, right_shower_, right_hider_);
}

// Lasts through later layouts, because Resized moves these strips without showing them.
void TZEMDialogStyler::HideTitle() {
  for (TImage2D* piece : {hl_, hm_, hr_}) piece->hide();
}

void TZEMDialogStyler::HideButtons() {
  minimize_button_->hide();
  close_button_->hide();
}

void TZEMDialogStyler::DialogWindowDrag(Qt::MouseButton button) {
  // The cursor's position is taken in screen coordinates, which Start needs; the ones OnPress
  // delivers are relative to the widget pressed.
  if (button == Qt::LeftButton) drag_->Start(QCursor::pos());
}

void TZEMDialogStyler::NavigationButtonClick(QObject* sender) {
  // A plate on its way out is already switched off.
  if (sender == navigation_left_button_) {
    if (OnNavigationClickLeft && !left_hider_->Running()) OnNavigationClickLeft(sender);
  } else if (sender == navigation_right_button_) {
    if (OnNavigationClickRight && !right_hider_->Running()) OnNavigationClickRight(sender);
  }
}

void TZEMDialogStyler::ProcessControl(QObject* sender) {
  if (sender == minimize_button_ && left_minimize_) {
    // Adding the flag to the current state keeps a maximised window's state for when it is
    // restored.
    window_->setWindowState(window_->windowState() | Qt::WindowMinimized);
  } else {
    window_->close();
  }
}

void TZEMDialogStyler::OnParentFormActivated() {
  // Activation includes the return from being minimised. A left button that closes the window has
  // no such return.
  if (left_minimize_) minimize_button_->Reset();
}

}  // namespace taliq::ui
