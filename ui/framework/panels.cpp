/*
 * Draws a framed group box and three decorative strips from skin pieces. Each strip has two end
 * pieces and a middle one that takes the remaining length, and its InternalResize places them
 * again whenever the control changes size. The constructors also call it once themselves, so the
 * pieces are placed before any later resize.
 */
#include "ui/framework/panels.h"

#include <algorithm>
#include <cmath>

#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

TImage2D* Piece(QWidget* owner, const char* skin, double x, double y, double w, double h,
                bool stretched) {
  auto* image = new TImage2D(owner);
  image->SetBounds(x, y, w, h);
  image->SetInterpolation(false);
  image->SetHitTest(false);
  if (stretched) image->SetWrapMode(TImage2D::TWrapMode::Stretch);
  UpdateImage(image, skin);
  return image;
}

int Round(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

TZEMGroupBox::TZEMGroupBox(QWidget* owner) : TTaliq2DControl(owner) {
  background_ = new TRectangle2D(this);
  background_->SetStroke(QColor(0xF5, 0xF5, 0xF5), 0.5);
  background_->SetFill(QColor(0, 0, 0));
  background_->SetHitTest(false);
  background_->SetCornerRadius(4);
  background_->SetBounds(0, 0, width(), height());
  RouteMouseOf(background_, false);
}

void TZEMGroupBox::Resized() {
  TTaliq2DControl::Resized();
  background_->SetBounds(0, 0, width(), height());
}

void TZEMGroupBox::SetBoxType(TZEMGroupBoxType value) {
  type_ = value;
  // Other box types keep the control and its children but show no background.
  background_->setVisible(value == TZEMGroupBoxType::gbtPlain);
}

TZEMBevel::TZEMBevel(QWidget* owner) : TTaliq2DControl(owner) {
  left_ = Piece(this, "app_bevel_left", 0, 0, 80, 2, false);
  middle_ = Piece(this, "app_bevel_middle", 80, 0, 1, 2, true);
  right_ = Piece(this, "app_bevel_right", 0, 0, 80, 2, false);
  SetHitTest(false);
  SetHeight(2);
  OnResize = [this](TScene2D*) { InternalResize(); };
  InternalResize();
}

void TZEMBevel::InternalResize() {
  // The two ends take 80 each. At width 500 the middle gets 340 and the right end starts at 80 +
  // 340 = 420; below 160 the middle stays at 0.
  middle_->SetWidth(std::max(0, Round(width() - 160.0)));
  right_->SetX(Round(middle_->width() + middle_->x()));
}

TZEMVerticalBavel::TZEMVerticalBavel(QWidget* owner) : TTaliq2DControl(owner) {
  bottom_ = Piece(this, "app_vertical_bavel_bottom", 0, 0, 1, 13, false);
  middle_ = Piece(this, "app_vertical_bavel_middle", 0, 13, 1, 1, true);
  top_ = Piece(this, "app_vertical_bavel_top", 0, 0, 1, 13, false);
  SetHitTest(false);
  SetWidth(1);
  OnResize = [this](TScene2D*) { InternalResize(); };
  InternalResize();
}

void TZEMVerticalBavel::InternalResize() {
  // The same with ends of 13: at height 100 the middle gets 74 and the bottom piece starts at 87.
  middle_->SetHeight(std::max(0, Round(height() - 26.0)));
  bottom_->SetY(Round(middle_->height() + middle_->y()));
}

TZEMBleak::TZEMBleak(QWidget* owner) : TTaliq2DControl(owner) {
  left_ = Piece(this, "left_bleak", 0, 0, 8, 8, true);
  middle_ = Piece(this, "middle_bleak", 0, 0, 0, 8, true);
  right_ = Piece(this, "right_bleak", 0, 0, 0, 8, true);
  SetHitTest(false);
  SetHeight(8);
  OnResize = [this](TScene2D*) { InternalResize(); };
  InternalResize();
}

void TZEMBleak::InternalResize() {
  // Every resize moves the strip back to the left edge of its owner.
  SetX(0);
  // Each end takes just under half the width, up to 186. At width 300 both get 149 and the middle
  // 2; at 600 they get 186, the right one starts at 414 and the middle fills 228. A width of 0
  // gives -1 here, which the next line raises to 0.
  const int end = std::min(186, Round(width() / 2.0 - 1));
  left_->SetWidth(std::max(0, end));
  right_->SetWidth(left_->width());
  right_->SetX(width() - right_->width());
  middle_->SetX(left_->width());
  middle_->SetWidth(std::max(0, right_->x() - left_->width()));
}

}  // namespace taliq::ui
