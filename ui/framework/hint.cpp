/*
 * Shows a control's hint as one reusable bubble made of an arrow, a three-part strip and a text.
 * Show moves the bubble into the control's form, places the pieces for the hint style and starts a
 * delayed fade in. The finish handler then runs the same animation inverted after a pause, and
 * when that ends Reset hides and detaches the bubble. Calling Show again midway restarts the cycle
 * for the new control.
 */
#include "ui/framework/hint.h"

#include <cmath>

#include "ui/framework/animation.h"
#include "ui/framework/control.h"
#include "ui/framework/form.h"
#include "ui/framework/html_text.h"
#include "ui/framework/module.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

// The bubble's pieces reach a little outside its own box (an arrow at x -2);
// the widget is that much larger on every side so Qt does not clip them.
constexpr int kPad = 4;

}  // namespace

TTaliq2DHint::TTaliq2DHint() : TScene2D(nullptr) {
  hide();
  SetHitTest(false);
  appearance_animation_ = new TFloatAnimation(this);
  appearance_animation_->SetPropertyName("Opacity");
  appearance_animation_->Setter = [this](double v) { SetOpacity(v); };
  appearance_animation_->OnFinish = [this](TAnimation*) { InternalHintAnimationFinished(); };
  appearance_animation_->SetTrigger("IsOpen=true");
  appearance_animation_->SetTriggerInverse("IsOpen=false");
  appearance_animation_->SetEnabled(false);

  arrow_ = new TImage2D(this);
  arrow_->SetSize(12, 12);
  left_ = new TImage2D(this);
  left_->SetSize(12, 19);
  left_->SetInterpolation(false);
  middle_ = new TImage2D(this);
  middle_->SetHeight(19);
  middle_->SetWrapMode(TImage2D::TWrapMode::Stretch);
  middle_->SetInterpolation(false);
  right_ = new TImage2D(this);
  right_->SetSize(12, 19);
  right_->SetInterpolation(false);
  text_ = new TZEMHTMLText(this);
  text_->SetFontColor(QColor(0xFF, 0xFF, 0xFF));
  text_->SetWordWrap(false);
  text_->SetVertTextAlign(TTextAlign::Center);
  for (TScene2D* child : {static_cast<TScene2D*>(arrow_), static_cast<TScene2D*>(left_),
                          static_cast<TScene2D*>(middle_), static_cast<TScene2D*>(right_),
                          static_cast<TScene2D*>(text_)}) {
    child->SetHitTest(false);
  }
}

TTaliq2DHint::~TTaliq2DHint() = default;

void TTaliq2DHint::Reset() {
  appearance_animation_->Stop();
  hide();
  // Once detached, the bubble is no longer deleted along with the form that showed it.
  setParent(nullptr);
}

void TTaliq2DHint::Show(TTaliq2DControl* control) {
  if (!HintsEnabled || control == nullptr || !control->HintAvailable()) return;
  auto* form = qobject_cast<TTaliq2DForm*>(control->window());
  if (form == nullptr) return;
  appearance_animation_->Stop();
  hide();
  setParent(form);
  raise();
  // Most runs show no hint at all; the bubble's pieces are loaded for the first one.
  if (!skinned_) {
    UpdateImage(left_, "app_hint_left");
    UpdateImage(middle_, "app_hint_middle");
    UpdateImage(right_, "app_hint_right");
    skinned_ = true;
  }
  text_->SetPlainText(control->Hint());

  const QPointF p = control->mapTo(form, QPointF(0, 0));
  const double px = p.x();
  const double py = p.y();
  const double cw = control->width();
  const double ch = control->height();
  // The text must be set before it is measured. A width of 60.7 becomes 60, so the middle piece is
  // 60 - 14 = 46 and the strip 12 + 46 + 12 = 70, which leaves 5 free on either side of the text.
  const double tw = std::floor(text_->GetTextWidth());
  const double lw = 12;  // left and right pieces
  const double aw = 12;  // arrow
  // Where the right piece ends, for a middle piece starting at `middle_x`.
  auto right_end = [&](double middle_x) { return middle_x + (tw - 14) + lw; };

  double height = 31;
  // Only hsLeft computes a width of its own; the other styles carry over the last one. The pieces'
  // real reach goes into extent below, so a small carried-over width cuts nothing off.
  double width = logical_.width();
  QString arrow_skin;
  double ax = 0, ay = 0, lx = 0, ly = 0, mx = 0, bx = 0, by = 0;
  switch (control->HintStyle()) {
    // With tw 60 the arrow starts at 26 + 46 + 12 = 84 and the width is 96, so the bubble ends
    // exactly at the control's left edge.
    case TZEMHintStyle::hsLeft:
      height = 19;
      arrow_skin = "app_hint_arrow_right";
      lx = 14, ly = 0, mx = lx + lw;
      ax = right_end(mx), ay = 3;
      width = ax + aw;
      bx = std::floor(px) - width, by = py + ch / 2 - 9;
      break;
    // Centres the strip on the control: with tw 60 it is 70 wide, so bx lies 35 left of the
    // middle. The 31 high bubble keeps a gap of 2 above the control.
    case TZEMHintStyle::hsTop:
      arrow_skin = "app_hint_arrow_down";
      lx = 0, ly = 2, mx = lw;
      ax = right_end(mx) / 2 - aw / 2, ay = 19;
      bx = std::floor(px) + cw / 2 - right_end(mx) / 2, by = py - 31 - 2;
      break;
    case TZEMHintStyle::hsRight:
      height = 19;
      arrow_skin = "app_hint_arrow_left";
      ax = -2, ay = 3, lx = 8, ly = 0, mx = lx + lw;
      bx = std::floor(px) + cw + 2, by = py + ch / 2 - 9;
      break;
    case TZEMHintStyle::hsBottom:
      arrow_skin = "app_hint_arrow_up";
      lx = 0, ly = 12, mx = lw;
      ax = right_end(mx) / 2 - aw / 2, ay = 2;
      bx = std::floor(px) + cw / 2 - right_end(mx) / 2, by = py + ch;
      break;
    case TZEMHintStyle::hsTopLeft:
      arrow_skin = "app_hint_arrow_down";
      ax = 0, ay = 19, lx = -2, ly = 2, mx = lw - 2;
      // A control at least 100 wide gets the bubble at its left edge. On a narrower one the arrow
      // goes to the middle: 20 wide at x 200 gives 200 + 10 - 6 + 1 = 205.
      bx = cw >= 100 ? std::floor(px) : std::floor(px) + cw / 2 - aw / 2 + 1;
      by = py - 31 - 2;
      break;
    case TZEMHintStyle::hsTopRight:
      arrow_skin = "app_hint_arrow_down";
      lx = 2, ly = 2, mx = lw + 2;
      ax = right_end(mx) - 14, ay = 19;
      // Puts the arrow, not the strip, over the control's middle: with tw 60, ax is 58, so a
      // control 20 wide at x 200 gives bx 146 and an arrow from 204 to 216.
      bx = std::floor(px) + cw - ax - (cw / 2 + aw / 2), by = py - 31 - 2;
      break;
    case TZEMHintStyle::hsBottomLeft:
      arrow_skin = "app_hint_arrow_up";
      ax = 4, ay = 0, lx = 0, ly = 10, mx = lw;
      bx = std::floor(px) - 1, by = py + ch + 2;
      break;
    case TZEMHintStyle::hsBottomRight:
      arrow_skin = "app_hint_arrow_up";
      lx = 2, ly = 12, mx = lw + 2;
      ax = right_end(mx) - 18, ay = 1;
      bx = std::floor(px) + cw - ax - (cw / 2 + aw / 2), by = py + ch;
      break;
  }
  UpdateImage(arrow_, arrow_skin);
  const double rx = mx + (tw - 14);
  const double extent = std::max({width, rx + lw, ax + aw});
  bx = std::floor(bx);
  logical_ = QRectF(bx, by, width, height);
  // The widget grows by kPad on each side and the pieces shift by the same amount, so their place
  // on the form stays the same.
  SetBounds(bx - kPad, by - kPad, extent + 2 * kPad, height + 2 * kPad);
  arrow_->SetPosition(ax + kPad, ay + kPad);
  left_->SetPosition(lx + kPad, ly + kPad);
  middle_->SetBounds(mx + kPad, ly + kPad, tw - 14, 19);
  right_->SetPosition(rx + kPad, ly + kPad);
  text_->SetBounds(lx + lw - 7 + kPad, ly + kPad, tw + 1, 19);

  // Set before show() so that the bubble does not flash at the opacity left from an earlier run.
  SetOpacity(0);
  show();
  appearance_animation_->SetStartValue(0);
  appearance_animation_->SetStopValue(1);
  appearance_animation_->SetInverse(false);
  appearance_animation_->SetDelay(0.5);
  appearance_animation_->SetDuration(0.5);
  appearance_animation_->Start();
}

void TTaliq2DHint::Hide(TTaliq2DControl* control) {
  // A control without a hint is ignored here, so it cannot end a bubble that another control has
  // opened.
  if (control != nullptr && control->HintAvailable()) Reset();
}

void TTaliq2DHint::InternalHintAnimationFinished() {
  appearance_animation_->Stop();
  // Opacity tells the two fades apart: 1 means the fade in has ended, anything else leads to
  // Reset. The exact comparison relies on the last step having written the stop value 1.
  if (Opacity() == 1.0) {
    appearance_animation_->SetInverse(true);
    appearance_animation_->SetDelay(4);
    appearance_animation_->Start();
  } else {
    Reset();
  }
}

}  // namespace taliq::ui
