// `TZEMScrollBar`: a thin vertical scroll bar with a translucent rounded
// thumb that the user drags. Its owner scrolls content by `Offset` and
// hears of drags through OnScroll. A bar whose content fits its height is
// hidden. Horizontal bars are laid out hidden and never scroll.
//
// Ownership: a QWidget child of its owner; owns its thumb.
// Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_SCROLL_BAR_H_
#define TALIQ_UI_FRAMEWORK_SCROLL_BAR_H_

#include <cstdint>
#include <functional>

#include "ui/framework/control.h"

namespace taliq::ui {

class TRectangle2D;

enum class TScrollBarKind { sbHorizontal, sbVertical };

// The handler receives the bar's offset by reference and may change it.
using TScrollEvent = std::function<void(QObject* sender, int32_t& scroll_pos)>;

// The thumb of a vertical bar `height` high over content `max` high
// (height < max): its y and height.
struct TScrollThumb {
  double y = 0;
  double height = 0;
};
// `saved_y` counts only while `dragging`.
TScrollThumb ScrollThumbLayout(double height, int32_t max, int32_t offset, int32_t small_change,
                               bool dragging, double saved_y);

// The offset for a pointer at `y` on a bar `height` high over content `max`
// high, limited to `max` - `parent_height` (rounded).
int32_t ScrollOffsetAt(double y, double height, int32_t max, double parent_height);

class TZEMScrollBar : public TTaliq2DControl {
  Q_OBJECT

 public:
  explicit TZEMScrollBar(QWidget* owner = nullptr);

  TScrollBarKind Kind() const { return kind_; }
  void SetKind(TScrollBarKind value);

  void SetParams(int32_t position, int32_t min, int32_t max, int32_t large, int32_t small);
  int32_t Max() const { return max_; }
  int32_t Min() const { return min_; }
  int32_t Offset() const { return offset_; }
  int32_t PageSize() const { return page_size_; }
  void SetMax(int32_t value) { SetParams(offset_, min_, value, large_change_, small_change_); }
  void SetMin(int32_t value) { SetParams(offset_, value, max_, large_change_, small_change_); }
  void SetOffset(int32_t value) { SetParams(value, min_, max_, large_change_, small_change_); }
  // Taken only when it differs and is not above Max.
  void SetPageSize(int32_t value);
  int16_t SmallChange() const { return small_change_; }
  int16_t LargeChange() const { return large_change_; }
  bool Scrollable() const { return !isHidden(); }

  // Scrolls to the end (vertical bars whose content is higher than they).
  void GoDown();
  // One wheel notch: forward (a negative delta) or back by the small plus
  // the large change; returns the new offset.
  int32_t WheelStep(int wheel_delta);

  void InternalResize();
  void InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                           float x, float y) override;
  void InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                         float x, float y) override;
  void InternalOnMouseMove(float x, float y);
  bool IsScrollBar() const override { return true; }

  TRectangle2D* Scroller() const { return scroller_; }
  bool Dragging() const { return mouse_down_; }

  TScrollEvent OnScroll;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void Resized() override;

 private:
  double ParentHeight() const;

  bool mouse_down_ = false;
  int32_t min_ = 0;
  int32_t max_ = 0;
  int32_t page_size_ = 0;
  int32_t offset_ = 0;
  int16_t small_change_ = 1;
  int16_t large_change_ = 5;
  TScrollBarKind kind_ = TScrollBarKind::sbHorizontal;
  TRectangle2D* scroller_ = nullptr;
  float saved_y_ = 0;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_SCROLL_BAR_H_
