/*
 * Draws a horizontal bar from six skinned images and turns pointer drags into pin values.
 * SetLeftValue and SetRightValue convert a value to pixel geometry held in members, PlacePieces
 * hands that geometry to the images, and ApplyStyle loads the skins and recomputes where the fill
 * starts. The mouse path runs the other way: a press picks a pin, then InternalOnMouseMove derives
 * a value, tells the handler and calls the same setter. Set the range before the values, because a
 * new minimum or maximum does not move the pins.
 */
#include "ui/framework/progress_slider.h"

#include <QMouseEvent>
#include <algorithm>

#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

constexpr double kCapWidth = 5;
constexpr double kPinWidth = 6;
constexpr double kPinHeight = 7;
constexpr double kHeight = 9;
// A two-pin slider never lets its fill become narrower than this.
constexpr double kTwoWayMinFill = 12;

TImage2D* MakePiece(QWidget* owner, bool stretched) {
  auto* image = new TImage2D(owner);
  image->SetInterpolation(false);
  image->SetHitTest(false);
  image->SetWrapMode(stretched ? TImage2D::TWrapMode::Stretch : TImage2D::TWrapMode::Original);
  return image;
}

}  // namespace

float ProgressSliderValueAt(float x, float width, float min, float max, bool right) {
  // On a slider 120 wide with max 100, x 58 gives the right pin 60 * 100 / 120 = 50, and the left
  // pin gets the same 50 from x 62.
  float v = right ? max * ((x + 2) * 100 / width) / 100 : (x - 2) * 100 / width * max / 100;
  if (v < min) v = min;
  if (v > max) v = max;
  return v;
}

TZEMProgressSlider::TZEMProgressSlider(QWidget* owner) : TTaliq2DControl(owner) {
  hide();
  SetSize(120, kHeight);
  setCursor(Qt::PointingHandCursor);
  base_left_ = MakePiece(this, false);
  base_left_->SetBounds(0, 0, kCapWidth, kHeight);
  base_right_ = MakePiece(this, false);
  base_right_->SetSize(kCapWidth, kHeight);
  base_center_ = MakePiece(this, true);
  base_center_->SetBounds(kCapWidth, 0, 0, kHeight);
  left_pin_ = MakePiece(this, false);
  left_pin_x_ = 1;
  fill_ = MakePiece(this, true);
  right_pin_ = MakePiece(this, false);
  right_pin_->raise();
  ShowPieces(false);
  SetHitTest(false);
  InternalResize();
  SetRightValue(0);
}

void TZEMProgressSlider::ShowPieces(bool show) {
  left_pin_->setVisible(show);
  fill_->setVisible(show);
  right_pin_->setVisible(show);
}

void TZEMProgressSlider::PlacePieces() {
  base_right_->SetPosition(base_right_x_, 0);
  base_center_->SetSize(base_center_w_, kHeight);
  left_pin_->SetBounds(left_pin_x_, 1, kPinWidth, kPinHeight);
  fill_->SetBounds(fill_x_, 1, std::max(0.0, fill_w_), kPinHeight);
  right_pin_->SetBounds(right_pin_x_, 1, kPinWidth, kPinHeight);
}

void TZEMProgressSlider::ApplyStyle() {
  style_set_ = true;
  const QString s = style_ == TProgressSliderStyle::pssWhite ? "_white" : "_black";
  // True for both slider types, which share the right pin skin; only the two-pin type also has a
  // pin on the left.
  const bool slider = type_ != TProgressSliderType::pstProgressBar;
  UpdateImage(base_left_, "app_progress_slider_base_left" + s);
  UpdateImage(base_right_, "app_progress_slider_base_right" + s);
  UpdateImage(base_center_, "app_progress_slider_base_center" + s);
  UpdateImage(left_pin_, type_ == TProgressSliderType::pstTwoWaySlider
                             ? "app_progress_slider_left_pin" + s
                             : "app_progress_slider_left" + s);
  UpdateImage(fill_, "app_progress_slider_center" + s);
  UpdateImage(right_pin_,
              slider ? "app_progress_slider_right_pin" + s : "app_progress_slider_right" + s);
  // UpdateImage draws unscaled; the stretched pieces keep stretching.
  for (TImage2D* piece : {base_center_, fill_}) piece->SetWrapMode(TImage2D::TWrapMode::Stretch);
  // SetLeftValue moves only the pin, so this must precede PlacePieces for the fill to follow it.
  fill_x_ = left_pin_x_ + 2.5;
  PlacePieces();
  // A new slider appears once it has both its type and its style; after
  // that its visibility is its owner's (a hidden slider stays hidden when
  // a resize or a value re-applies the style).
  if (type_set_ && !revealed_) {
    revealed_ = true;
    if (isHidden()) show();
  }
}

void TZEMProgressSlider::ReapplyStyle() {
  // Until SetStyle is called no skin is loaded and the control is not revealed, whichever other
  // setters run.
  if (style_set_) ApplyStyle();
}

void TZEMProgressSlider::SetStyle(TProgressSliderStyle value) {
  style_ = value;
  ApplyStyle();
}

void TZEMProgressSlider::SetType(TProgressSliderType value) {
  type_set_ = true;
  type_ = value;
  if (value == TProgressSliderType::pstProgressBar) {
    SetHitTest(false);
    setCursor(Qt::ArrowCursor);
    fill_->raise();
  } else {
    SetHitTest(true);
    setCursor(Qt::PointingHandCursor);
    (value == TProgressSliderType::pstTwoWaySlider ? left_pin_ : right_pin_)->raise();
  }
  ReapplyStyle();
}

void TZEMProgressSlider::SetMinimum(float value) {
  min_ = value;
  ReapplyStyle();
}

void TZEMProgressSlider::SetMaximum(float value) {
  max_ = value;
  ReapplyStyle();
}

void TZEMProgressSlider::Refresh() {
  ReapplyStyle();
  // Before a style is set ReapplyStyle does nothing, and this call is what moves the pieces.
  PlacePieces();
  InternalResize();
  update();
}

void TZEMProgressSlider::SetRightValue(float value) {
  right_value_ = value;
  // With no range there is no place for a pin (the division below would
  // give NaN geometry).
  if (value > max_ || value < 0 || max_ <= 0) return;
  if (left_pin_->isHidden()) ShowPieces(true);
  // At width 120 and max 100, value 50 gives 1.14 * 50 - 1 = 56; with the left pin at 1 the fill
  // is 56 wide and the right pin goes to 3.5 + 56 - 3 = 56.5.
  double a = (width() - 6) / 100.0 * (value * 100 / max_) - 1;
  if (a != value) {
    // At value 0 this puts the pin at 2.5, above the limit of 2 under which the pieces are hidden,
    // so a styled one-pin slider keeps its pin.
    if (type_ == TProgressSliderType::pstSlider) a = std::max(a, 2.0);
    if (type_ == TProgressSliderType::pstTwoWaySlider) {
      while (a - left_pin_x_ + 1 < kTwoWayMinFill) a += 1;
    }
    fill_w_ = a - left_pin_x_ + 1;
    right_pin_x_ = fill_x_ + fill_w_ - 3;
  }
  if (right_pin_x_ < 2) ShowPieces(false);
  Refresh();
}

void TZEMProgressSlider::SetLeftValue(float value) {
  left_value_ = value;
  if (value > max_ || value < min_ || max_ <= 0) return;
  if (left_pin_->isHidden()) ShowPieces(true);
  double a = (width() - 6) / 100.0 * (value * 100 / max_) - 1;
  if (a != value) {
    if (a < 1) {
      a = 1;
    } else if (type_ == TProgressSliderType::pstTwoWaySlider && right_pin_x_ - 6 < a + kPinWidth) {
      // Keeps 6 pixels between the pins: with the right pin at 56.5, an a of 50 becomes 44.5.
      a = right_pin_x_ - 6 - kPinWidth;
    }
    left_pin_x_ = a;
    fill_w_ = right_pin_x_ - left_pin_x_ + 1;
  }
  Refresh();
}

void TZEMProgressSlider::Resized() {
  TTaliq2DControl::Resized();
  // The constructor sizes the control before it creates the pieces.
  if (base_right_ != nullptr) InternalResize();
}

void TZEMProgressSlider::InternalResize() {
  base_right_x_ = width() - kCapWidth;
  // At width 120 this is 110.7, which SetSize rounds up to 111, so the centre overlaps the right
  // cap by a pixel.
  base_center_w_ = base_right_x_ - kCapWidth + 0.7;
  base_right_->SetPosition(base_right_x_, 0);
  base_center_->SetSize(base_center_w_, kHeight);
  ReapplyStyle();
}

void TZEMProgressSlider::InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button,
                                             Qt::KeyboardModifiers shift, float x, float y) {
  TTaliq2DControl::InternalOnMouseDown(sender, button, shift, x, y);
  if (button != Qt::LeftButton) return;
  // This flag and pin_left_ must be set before InternalOnMouseMove below, which uses both to move
  // the pin to the pointer.
  mouse_down_ = true;
  if (type_ == TProgressSliderType::pstTwoWaySlider) {
    if (x > right_pin_x_) {
      pin_left_ = false;
    } else if (x < left_pin_x_) {
      pin_left_ = true;
    } else {
      // Between the pins the nearer one is taken: with pins at 1 and 56.5, x 20 is 36.5 from the
      // right and 13 from the left, so the left moves.
      pin_left_ = (right_pin_x_ - x) > (x - (left_pin_x_ + kPinWidth));
    }
  }
  InternalOnMouseMove(x, y);
  recorded_x_ = x;
}

void TZEMProgressSlider::InternalOnMouseMove(float x, float) {
  if (type_ == TProgressSliderType::pstProgressBar || !mouse_down_ || x == recorded_x_) return;
  const bool right = type_ == TProgressSliderType::pstSlider || !pin_left_;
  const float v = ProgressSliderValueAt(x, static_cast<float>(width()), min_, max_, right);
  if (right) {
    // The handler runs before the value is stored, so RightValue() still returns the old one
    // inside it. A drag held at a limit raises nothing more.
    if (v != right_value_ && OnRightProgressSlider) OnRightProgressSlider(v, max_);
    SetRightValue(v);
  } else {
    if (v != left_value_ && OnLeftProgressSlider) OnLeftProgressSlider(v, max_);
    SetLeftValue(v);
  }
  update();
  recorded_x_ = x;
}

void TZEMProgressSlider::InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button,
                                           Qt::KeyboardModifiers shift, float x, float y) {
  mouse_down_ = false;
  TTaliq2DControl::InternalOnMouseUp(sender, button, shift, x, y);
}

void TZEMProgressSlider::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  InternalOnMouseMove(static_cast<float>(p.x()), static_cast<float>(p.y()));
  event->accept();
}

}  // namespace taliq::ui
