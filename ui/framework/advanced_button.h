// `TZEMAdvancedButton`: an image button (16 x 16 by default) whose picture
// cross-fades to a hover picture, can be mirrored and rotated by 180
// degrees, and raises OnClick on a left release.
//
// `T2DLinkBase` is the base of the sidebar links (ui/widgets): an image
// button with a caption that the windows highlight (TTaliq2DForm::ResetLink).
// Links join LinkList() while they live.
//
// Ownership: QWidget children of their owner. Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_ADVANCED_BUTTON_H_
#define TALIQ_UI_FRAMEWORK_ADVANCED_BUTTON_H_

#include <QByteArray>
#include <QString>
#include <functional>

#include "ui/framework/control.h"

namespace taliq::ui {

class TBitmapAnimation;
class TFloatAnimation;
class TImage2D;

class TZEMAdvancedButton : public TTaliq2DControl {
  Q_OBJECT

 public:
  explicit TZEMAdvancedButton(QWidget* owner = nullptr);

  void SetImage(const QString& value);
  void SetHover(const QString& value);
  void SetClick(const QString& value) { click_str_ = value; }
  const QString& GetImage() const { return image_str_; }
  const QString& GetHover() const { return hover_str_; }
  const QString& GetClick() const { return click_str_; }

  void InternalMouseEnter(TScene2D* sender) override;
  void InternalMouseLeave(TScene2D* sender) override;
  void InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                         float x, float y) override;

  // Mirrors the picture, and keeps it mirrored after each hover cross-fade.
  void FlipHorizontal();
  bool HorizontalFlip() const { return horizontal_flip_; }
  // Shows the normal picture again.
  void Reset();

  void StopRotation();
  // 0 -> 180 degrees in 0.3 s; CounterClockWise runs back.
  void RotateClockWise();
  void RotateCounterClockWise();

  // The picture's bitmap as PNG bytes; setting loads one (width 16).
  QByteArray MS() const;
  void SetMS(const QByteArray& value);

  TImage2D* RealImage() const { return image_; }
  TBitmapAnimation* HoverAnimation() const { return hover_animation_; }
  TFloatAnimation* RotationAnimation() const { return rotation_animation_; }

  std::function<void(QObject* sender)> OnClick;
  std::function<void(bool& allow)> OnAllowClick;
  std::function<void(QObject* sender)> OnMouseEnter;
  std::function<void(QObject* sender)> OnMouseLeave;

 protected:
  void Resized() override;

 private:
  void OnAnimationFinished();

  bool horizontal_flip_ = false;
  TImage2D* image_;
  TBitmapAnimation* hover_animation_;
  TFloatAnimation* rotation_animation_;
  QString image_str_;
  QString hover_str_;
  QString click_str_;
};

class T2DLinkBase : public TZEMAdvancedButton {
  Q_OBJECT

 public:
  explicit T2DLinkBase(QWidget* owner = nullptr);
  ~T2DLinkBase() override;

  virtual QString GetText() const = 0;
  // Sets the caption and lays it out anew.
  virtual void SetText(const QString& value) = 0;
  virtual void SetCaptionBold(bool bold) = 0;

  // Exchanges the normal and hover picture names (the highlight).
  void ExchangeImages();
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_ADVANCED_BUTTON_H_
