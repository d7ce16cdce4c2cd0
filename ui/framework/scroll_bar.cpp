/*
 * Lays out and drags the thumb of a vertical scroll bar and turns pointer positions into content
 * offsets. A drag updates the offset, lays the thumb out again through InternalResize and then
 * calls OnScroll. During a drag the thumb follows the pointer; otherwise its place comes from the
 * offset. The bar hides itself when its height covers the whole range.
 */
#include "ui/framework/scroll_bar.h"

#include <QMouseEvent>
#include <cmath>

#include "ui/framework/scene.h"

namespace taliq::ui {
namespace {

// The thumb is never shorter than this, so it stays easy to grab.
constexpr double kMinThumb = 24;
// While dragging, the pointer holds the thumb this far below its top.
constexpr double kGripOffset = 12;

int32_t Round(double v) { return static_cast<int32_t>(std::lround(v)); }

}  // namespace

TScrollThumb ScrollThumbLayout(double height, int32_t max, int32_t offset, int32_t small_change,
                               bool dragging, double saved_y) {
  TScrollThumb thumb;
  thumb.height = height * small_change / max;
  // Needs max above height, or the divisor is zero or negative; InternalResize hides the bar first
  // in that case. With height 200, max 1000 and offset 400 the thumb sits at 100.
  thumb.y = dragging ? saved_y - kGripOffset : height * offset / (max - height);
  if (thumb.y < 0) thumb.y = 0;
  if (thumb.height < kMinThumb) thumb.height = kMinThumb;
  // Follows the minimum length because it needs the final one: a thumb grown from 20 to 24 in a
  // height of 200 starts at 176 at most.
  if (thumb.y > height - thumb.height) thumb.y = height - thumb.height;
  return thumb;
}

int32_t ScrollOffsetAt(double y, double height, int32_t max, double parent_height) {
  // Rounding to whole percents makes offsets move in steps: y 50 of 200 is 25 percent, or offset
  // 200 when max is 1000.
  const int32_t percent = Round(y / height * 100);
  int32_t offset = Round((max - height) / 100 * percent);
  const int32_t limit = Round(max - parent_height);
  if (offset > limit) offset = limit;
  return offset;
}

TZEMScrollBar::TZEMScrollBar(QWidget* owner) : TTaliq2DControl(owner) {
  scroller_ = new TRectangle2D(this);
  scroller_->SetPosition(0, 0);
  scroller_->SetFill(QColor(0, 0, 0, 0xFF));
  scroller_->SetStroke(Qt::transparent, 0);
  scroller_->SetCornerRadius(3);
  scroller_->SetOpacity(0.4);
  // Presses on the thumb fall through to the bar, whose own handlers do the dragging.
  scroller_->SetHitTest(false);
  SetHitTest(true);
  setCursor(Qt::PointingHandCursor);
}

double TZEMScrollBar::ParentHeight() const {
  return parentWidget() != nullptr ? parentWidget()->height() : 0;
}

void TZEMScrollBar::SetKind(TScrollBarKind value) {
  kind_ = value;
  if (value == TScrollBarKind::sbVertical) {
    scroller_->SetSize(6, 64);
    SetWidth(8);
  } else {
    scroller_->SetSize(64, 6);
    SetHeight(8);
  }
  scroller_->SetPosition(0, 0);
}

void TZEMScrollBar::SetParams(int32_t position, int32_t min, int32_t max, int32_t large,
                              int32_t small) {
  const int32_t last = Round(max - ParentHeight());
  if (position > last) position = last;
  min_ = min < 0 ? 0 : min;
  max_ = max;
  // The floor at zero comes after the cap, because content shorter than the parent makes last
  // negative.
  offset_ = position < 0 ? 0 : position;
  if (large != large_change_ && large >= small_change_ && large > 0) {
    large_change_ = static_cast<int16_t>(large);
  }
  if (small != small_change_ && small > 0 && small < large_change_) {
    small_change_ = static_cast<int16_t>(small);
  }
  InternalResize();
}

void TZEMScrollBar::SetPageSize(int32_t value) {
  if (value != page_size_ && value <= max_) page_size_ = value;
}

// Also runs while hidden, so a bar that hid itself can reappear once its height drops below the
// range.
void TZEMScrollBar::Resized() {
  TTaliq2DControl::Resized();
  if (scroller_ != nullptr) InternalResize();
}

void TZEMScrollBar::InternalResize() {
  const double h = height();
  if (kind_ == TScrollBarKind::sbHorizontal || h >= max_) {
    hide();
    return;
  }
  show();
  const TScrollThumb thumb =
      ScrollThumbLayout(h, max_, offset_, small_change_, mouse_down_, saved_y_);
  scroller_->SetBounds(0, thumb.y, scroller_->width(), thumb.height);
}

int32_t TZEMScrollBar::WheelStep(int wheel_delta) {
  const int32_t step = small_change_ + large_change_;
  SetOffset(wheel_delta < 0 ? offset_ + step : offset_ - step);
  return offset_;
}

void TZEMScrollBar::GoDown() {
  const double h = height();
  if (kind_ != TScrollBarKind::sbVertical || h >= max_) return;
  saved_y_ = static_cast<float>(h);
  // The full height counts as 100 percent, and the parent's height then limits the result.
  offset_ = ScrollOffsetAt(h, h, max_, ParentHeight());
  InternalResize();
  if (OnScroll) OnScroll(this, offset_);
}

void TZEMScrollBar::InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button,
                                        Qt::KeyboardModifiers shift, float x, float y) {
  TTaliq2DControl::InternalOnMouseDown(sender, button, shift, x, y);
  if (button == Qt::LeftButton) mouse_down_ = true;
}

void TZEMScrollBar::InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button,
                                      Qt::KeyboardModifiers shift, float x, float y) {
  if (mouse_down_) {
    // Must precede clearing the flag, since moves outside a drag are ignored; a click without
    // movement therefore scrolls too.
    InternalOnMouseMove(x, y);
    mouse_down_ = false;
  }
  TTaliq2DControl::InternalOnMouseUp(sender, button, shift, x, y);
}

void TZEMScrollBar::InternalOnMouseMove(float, float y) {
  if (!mouse_down_ || y < 0 || kind_ != TScrollBarKind::sbVertical) return;
  saved_y_ = y;
  offset_ = ScrollOffsetAt(y, height(), max_, ParentHeight());
  InternalResize();
  if (OnScroll) OnScroll(this, offset_);
}

void TZEMScrollBar::mouseMoveEvent(QMouseEvent* event) {
  InternalOnMouseMove(static_cast<float>(event->position().x()),
                      static_cast<float>(event->position().y()));
  // Accepting keeps Qt from passing the move to the parent widget.
  event->accept();
}

}  // namespace taliq::ui
