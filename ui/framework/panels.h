// The framework's decorative pieces: `TZEMGroupBox` (a rounded black panel
// that can be made transparent), the three-piece dividers `TZEMBevel`
// (horizontal, 2 high) and `TZEMVerticalBavel` (vertical, 1 wide; the name
// is spelled so), and `TZEMBleak`, an 8-high strip with two ends of at most
// 186 and a stretched middle.
//
// Ownership: QWidget children of their owner. Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_PANELS_H_
#define TALIQ_UI_FRAMEWORK_PANELS_H_

#include "ui/framework/control.h"

namespace taliq::ui {

class TImage2D;
class TRectangle2D;

enum class TZEMGroupBoxType { gbtPlain, gbtTransparent };

class TZEMGroupBox : public TTaliq2DControl {
  Q_OBJECT

 public:
  explicit TZEMGroupBox(QWidget* owner = nullptr);

  TZEMGroupBoxType BoxType() const { return type_; }
  void SetBoxType(TZEMGroupBoxType value);
  TRectangle2D* Background() const { return background_; }

 protected:
  void Resized() override;

 private:
  TZEMGroupBoxType type_ = TZEMGroupBoxType::gbtPlain;
  TRectangle2D* background_;
};

class TZEMBevel : public TTaliq2DControl {
  Q_OBJECT

 public:
  explicit TZEMBevel(QWidget* owner = nullptr);
  void InternalResize();

  TImage2D* Left() const { return left_; }
  TImage2D* Middle() const { return middle_; }
  TImage2D* Right() const { return right_; }

 private:
  TImage2D* left_;
  TImage2D* middle_;
  TImage2D* right_;
};

class TZEMVerticalBavel : public TTaliq2DControl {
  Q_OBJECT

 public:
  explicit TZEMVerticalBavel(QWidget* owner = nullptr);
  void InternalResize();

  TImage2D* Bottom() const { return bottom_; }
  TImage2D* Middle() const { return middle_; }
  TImage2D* Top() const { return top_; }

 private:
  TImage2D* bottom_;
  TImage2D* middle_;
  TImage2D* top_;
};

class TZEMBleak : public TTaliq2DControl {
  Q_OBJECT

 public:
  explicit TZEMBleak(QWidget* owner = nullptr);
  void InternalResize();

  TImage2D* Left() const { return left_; }
  TImage2D* Middle() const { return middle_; }
  TImage2D* Right() const { return right_; }

 private:
  TImage2D* left_;
  TImage2D* middle_;
  TImage2D* right_;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_PANELS_H_
