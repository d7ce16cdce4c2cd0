// `TTaliq2DFocus`: the one focus manager of the process (`FocusManager`).
// It keeps the skinned windows in order of creation, knows which one is
// current, and holds the single keyboard focus of the framework.
//
// Ownership: the manager is made by the first window and lives until the
// process ends; it does not own the windows, nor the focused component.
// Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_FOCUS_H_
#define TALIQ_UI_FRAMEWORK_FOCUS_H_

#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <vector>

#include "ui/framework/scene.h"

namespace taliq::ui {

class TTaliq2DForm;

class TTaliq2DFocus : public TScene2D {
  Q_OBJECT

 public:
  TTaliq2DFocus();
  ~TTaliq2DFocus() override;

  // The component that holds the focus, or null.
  QObject* Component() const { return component_; }
  int32_t CurrentForm() const { return current_form_; }
  void SetCurrentForm(int32_t index) { current_form_ = index; }

  void AddForm(TTaliq2DForm* form);
  void RemoveForm(TTaliq2DForm* form);
  bool HasForms() const { return !forms_.empty(); }
  const std::vector<TTaliq2DForm*>& Forms() const { return forms_; }

  // The position in Forms of the registered window that contains
  // `component` (walking up its parents); -1 when none.
  int32_t FindForm(const QObject* component) const;

  // _Enable / _Disable every control of the window at `index`, in list
  // order; nothing for an invalid index.
  void EnableByIndex(int32_t index);
  void DisableByIndex(int32_t index);

  // Drops the focus (input fields are told; others are not).
  void UnFocus();
  // The same, only when `control` holds the focus.
  void UnFocus(QObject* control);
  // Moves the focus to `new_component`.
  void Focus(QObject* new_component);
  // Records `component` as the focus holder without telling anyone: for an
  // input field whose editor took the keyboard focus itself.
  void SetComponent(QObject* component) { component_ = component; }

  // The input field's delayed focus timer; disabled at creation.
  QTimer& FocusTimer() { return focus_timer_; }

 private:
  QPointer<QObject> component_;
  int32_t current_form_ = 0;
  std::vector<TTaliq2DForm*> forms_;
  QTimer focus_timer_;
};

// The process's focus manager; null until the first window is made.
inline TTaliq2DFocus* FocusManager = nullptr;

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_FOCUS_H_
