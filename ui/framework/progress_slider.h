// `TZEMProgressSlider`: a skinned horizontal bar that is a progress bar, a
// one-pin slider or a two-pin range slider, with float values between Min
// and Max. The control stays hidden until both its Type and its Style have
// been set.
//
// The geometry of the pins and the fill is kept in floats (the values the
// formulas give) and shown rounded to whole pixels.
//
// Ownership: a QWidget child of its owner; owns its pieces.
// Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_PROGRESS_SLIDER_H_
#define TALIQ_UI_FRAMEWORK_PROGRESS_SLIDER_H_

#include <functional>

#include "ui/framework/control.h"

namespace taliq::ui {

class TImage2D;

enum class TProgressSliderStyle { pssWhite, pssBlack };
enum class TProgressSliderType { pstProgressBar, pstSlider, pstTwoWaySlider };

// Raised with the new value of a pin and the maximum.
using TOnProgressSlider = std::function<void(float volume, float maximum)>;

// The pin value for pointer x `x` on a slider `width` wide: the right pin
// (`right` true) takes Max x ((x + 2) x 100 / width) / 100, the left one
// (x - 2) x 100 / width x Max / 100; both limited to [min, max].
float ProgressSliderValueAt(float x, float width, float min, float max, bool right);

class TZEMProgressSlider : public TTaliq2DControl {
  Q_OBJECT

 public:
  explicit TZEMProgressSlider(QWidget* owner = nullptr);

  TProgressSliderStyle Style() const { return style_; }
  void SetStyle(TProgressSliderStyle value);
  TProgressSliderType Type() const { return type_; }
  void SetType(TProgressSliderType value);

  float Min() const { return min_; }
  float Max() const { return max_; }
  void SetMinimum(float value);
  void SetMaximum(float value);
  float LeftValue() const { return left_value_; }
  float RightValue() const { return right_value_; }
  void SetLeftValue(float value);
  void SetRightValue(float value);

  void InternalResize();
  void InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                           float x, float y) override;
  void InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                         float x, float y) override;
  void InternalOnMouseMove(float x, float y);

  // The geometry as computed (before rounding to pixels).
  double LeftPinX() const { return left_pin_x_; }
  double FillX() const { return fill_x_; }
  double FillWidth() const { return fill_w_; }
  double RightPinX() const { return right_pin_x_; }
  // True while the left pin is the one being moved.
  bool PinLeftOrRight() const { return pin_left_; }
  bool MouseDown() const { return mouse_down_; }

  TImage2D* BaseLeft() const { return base_left_; }
  TImage2D* BaseCenter() const { return base_center_; }
  TImage2D* BaseRight() const { return base_right_; }
  TImage2D* LeftPin() const { return left_pin_; }
  TImage2D* Fill() const { return fill_; }
  TImage2D* RightPin() const { return right_pin_; }

  TOnProgressSlider OnLeftProgressSlider;
  TOnProgressSlider OnRightProgressSlider;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void Resized() override;

 private:
  void ApplyStyle();
  void ReapplyStyle();
  void ShowPieces(bool show);
  void PlacePieces();
  // Style, a layout pass and a repaint, after a value changed.
  void Refresh();

  TProgressSliderStyle style_ = TProgressSliderStyle::pssWhite;
  TProgressSliderType type_ = TProgressSliderType::pstProgressBar;
  float min_ = 0;
  float max_ = 100;
  float left_value_ = -1;
  float right_value_ = -1;
  TImage2D* base_left_ = nullptr;
  TImage2D* base_center_ = nullptr;
  TImage2D* base_right_ = nullptr;
  TImage2D* left_pin_ = nullptr;
  TImage2D* fill_ = nullptr;
  TImage2D* right_pin_ = nullptr;
  double base_right_x_ = 0;
  double base_center_w_ = 0;
  double left_pin_x_ = 1;
  double fill_x_ = 0;
  double fill_w_ = 0;
  double right_pin_x_ = 0;
  bool revealed_ = false;
  bool mouse_down_ = false;
  bool pin_left_ = false;
  float recorded_x_ = 0;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_PROGRESS_SLIDER_H_
