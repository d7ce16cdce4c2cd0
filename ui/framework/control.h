// `TTaliq2DControl`: the base of every skinned control. It joins the
// control list of the window it sits in (through SetParentInternal), can be
// disabled and re-enabled by window switching without losing its own
// enabled state, carries a hint shown in the process-wide hint bubble, and
// routes its mouse events to six virtual handlers.
//
// Also `ResetTimers` and `UnFocus`, the module routines that windows call.
//
// Ownership: a QWidget child of its owner; window lists do not own it.
// Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_CONTROL_H_
#define TALIQ_UI_FRAMEWORK_CONTROL_H_

#include <QString>
#include <cstdint>
#include <functional>

#include "ui/framework/scene.h"

namespace taliq::ui {

enum class TZEMHintStyle {
  hsLeft,
  hsTop,
  hsRight,
  hsBottom,
  hsTopLeft,
  hsTopRight,
  hsBottomLeft,
  hsBottomRight
};

class TTaliq2DControl : public TScene2D {
  Q_OBJECT

 public:
  explicit TTaliq2DControl(QWidget* owner = nullptr);
  ~TTaliq2DControl() override;

  // Gives the control a parent: leaves the control list of the window that
  // holds its old parent, then, for a non-null `value`, takes `value` as
  // parent and joins the list of the window that contains it (none when
  // `value` is in no registered window). Null only removes the parent.
  void SetParentInternal(QWidget* value);

  // Window switching: _Disable saves the enabled state and disables;
  // _Enable gives the saved state back.
  void _Disable();
  void _Enable();

  void SetHint(TZEMHintStyle type, const QString& hint);
  const QString& Hint() const { return hint_; }
  bool HintAvailable() const { return hint_available_; }
  TZEMHintStyle HintStyle() const { return hint_style_; }

  int32_t TabIndex() const { return tab_index_; }
  void SetTabIndex(int32_t value) { tab_index_ = value; }
  bool TabStop() const { return tab_stop_; }
  void SetTabStop(bool value) { tab_stop_ = value; }
  bool CanFocus() const { return can_focus_; }
  void SetCanFocus(bool value) { can_focus_ = value; }
  bool Focused() const { return focused_; }
  bool isStyleSet() const { return style_set_; }
  bool isTypeSet() const { return type_set_; }

  // Called by the focus manager (Sender is the focus manager or whoever
  // moves the focus).
  virtual void InternalOnUnFocus(QObject* sender);
  virtual void InternalOnFocus(QObject* sender);
  // Show and hide this control's hint when the mouse enters and leaves
  // `sender` (this control, or an image inside a skinned control).
  virtual void InternalMouseEnter(TScene2D* sender);
  virtual void InternalMouseLeave(TScene2D* sender);
  // Drops the focus of another component (unless `sender` is a scroll
  // bar) and hides the hint.
  virtual void InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button,
                                   Qt::KeyboardModifiers shift, float x, float y);
  virtual void InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button,
                                 Qt::KeyboardModifiers shift, float x, float y);

  // Input-field hooks for the focus manager; nothing for other controls.
  virtual bool IsInputField() const { return false; }
  virtual bool IsScrollBar() const { return false; }
  virtual void InternalOnExit(QObject* /*sender*/) {}
  virtual bool InternalDelayedFocusFinished(QObject* /*sender*/) { return false; }
  virtual void InternalHidePrompt() {}
  // Called by ResetTimers for controls in the animator registry.
  virtual void InternalResetTimers() {}

  // Routes an inner object's mouse events to this control's handlers.
  void RouteMouseOf(TScene2D* inner, bool enter_leave = true);

  std::function<void(QObject* sender)> OnFocus;
  int32_t TagInteger = 0;
  QString TagString;

 protected:
  bool style_set_ = false;
  bool type_set_ = false;
  bool focused_ = false;

 private:
  bool saved_state_ = false;
  bool state_set_ = false;
  int32_t tab_index_ = 0;
  bool tab_stop_ = true;
  bool can_focus_ = true;
  QString hint_;
  bool hint_available_ = false;
  TZEMHintStyle hint_style_ = TZEMHintStyle::hsLeft;
};

// Stops the hint bubble and the focus timer, and every timer of the
// animator registry's controls (running sprite animations show their first
// frame again). Windows call it when they change pages or close.
void ResetTimers();

// Drops the focus through the focus manager.
void UnFocus();

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_CONTROL_H_
