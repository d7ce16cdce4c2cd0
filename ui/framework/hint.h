// `TTaliq2DHint`: the one hint bubble of the process (`HintBubble`). Show
// places it beside a control by the control's hint style, fades it in after
// 0.5 s, keeps it 4 s and fades it out; Hide removes it at once.
//
// Ownership: made by the first window, freed with the last one. While shown
// it is a child of the control's window, which must not delete it: the
// window detaches it on destruction. Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_HINT_H_
#define TALIQ_UI_FRAMEWORK_HINT_H_

#include <QRectF>

#include "ui/framework/scene.h"

namespace taliq::ui {

class TFloatAnimation;
class TTaliq2DControl;
class TZEMHTMLText;

class TTaliq2DHint : public TScene2D {
  Q_OBJECT

 public:
  TTaliq2DHint();
  ~TTaliq2DHint() override;

  // Places and starts the hint of `control`; nothing unless HintsEnabled,
  // the control has a hint and lies in a skinned window.
  void Show(TTaliq2DControl* control);
  // Hides and detaches the bubble at once when `control` has a hint.
  void Hide(TTaliq2DControl* control);
  // Stops the animation, hides and detaches the bubble.
  void Reset();

  // The bubble's own box in its window (the widget reaches a few pixels
  // further on every side so that no piece is clipped).
  const QRectF& LogicalBounds() const { return logical_; }

  TFloatAnimation* AppearanceAnimation() const { return appearance_animation_; }
  TImage2D* Arrow() const { return arrow_; }
  TImage2D* Left() const { return left_; }
  TImage2D* Middle() const { return middle_; }
  TImage2D* Right() const { return right_; }
  TZEMHTMLText* Text() const { return text_; }

 private:
  void InternalHintAnimationFinished();

  TFloatAnimation* appearance_animation_;
  TImage2D* arrow_;
  TImage2D* left_;
  TImage2D* middle_;
  TImage2D* right_;
  TZEMHTMLText* text_;
  // Whether the left, middle and right pieces have their skins.
  bool skinned_ = false;
  QRectF logical_;
};

// The process's hint bubble; null until the first window is made and after
// the last one is destroyed.
inline TTaliq2DHint* HintBubble = nullptr;

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_HINT_H_
