/*
 * Keeps the list of windows and the one focus holder, and tells controls when they gain or lose
 * the focus. Focus settles the old holder first, then records and notifies the new one; UnFocus
 * only lets go. The holder sits in a QPointer, so a destroyed component reads as null and is not
 * told anything.
 */
#include "ui/framework/focus.h"

#include <algorithm>

#include "ui/framework/button.h"
#include "ui/framework/control.h"
#include "ui/framework/form.h"

namespace taliq::ui {

TTaliq2DFocus::TTaliq2DFocus() : TScene2D(nullptr) {
  SetSize(1, 0);
  focus_timer_.setSingleShot(false);
}

TTaliq2DFocus::~TTaliq2DFocus() = default;

void TTaliq2DFocus::AddForm(TTaliq2DForm* form) { forms_.push_back(form); }

void TTaliq2DFocus::RemoveForm(TTaliq2DForm* form) { std::erase(forms_, form); }

int32_t TTaliq2DFocus::FindForm(const QObject* component) const {
  // The nearest window above the component decides; if that one is not registered, the walk ends
  // with -1 and looks no further up.
  for (const QObject* o = component; o != nullptr; o = o->parent()) {
    if (auto* form = qobject_cast<const TTaliq2DForm*>(o)) {
      auto it = std::find(forms_.begin(), forms_.end(), form);
      return it == forms_.end() ? -1 : static_cast<int32_t>(it - forms_.begin());
    }
  }
  return -1;
}

void TTaliq2DFocus::EnableByIndex(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(forms_.size())) return;
  auto* list = forms_[index]->FormsComponents();
  if (list == nullptr) return;
  for (TTaliq2DControl* control : *list) {
    if (control != nullptr) control->_Enable();
  }
}

void TTaliq2DFocus::DisableByIndex(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(forms_.size())) return;
  auto* list = forms_[index]->FormsComponents();
  if (list == nullptr) return;
  for (TTaliq2DControl* control : *list) {
    if (control != nullptr) control->_Disable();
  }
}

void TTaliq2DFocus::UnFocus() {
  if (component_ == nullptr) return;
  focus_timer_.stop();
  // As a child widget the manager would be deleted with its parent window, so it is detached here.
  setParent(nullptr);
  hide();
  auto* control = qobject_cast<TTaliq2DControl*>(component_.data());
  // The field itself is the sender when the focus is dropped (the manager
  // is the sender only when it moves the focus): an open combo list closes.
  if (control != nullptr && control->IsInputField()) control->InternalOnExit(control);
  component_ = nullptr;
}

void TTaliq2DFocus::UnFocus(QObject* control) {
  if (control != nullptr && control == component_) UnFocus();
}

void TTaliq2DFocus::Focus(QObject* new_component) {
  auto* held = qobject_cast<TTaliq2DControl*>(component_.data());
  // A field whose delayed focus is still pending gets that finished instead of an exit.
  if (held != nullptr && focus_timer_.isActive()) {
    focus_timer_.stop();
    if (held->IsInputField()) held->InternalDelayedFocusFinished(this);
  } else if (component_ != nullptr) {
    if (auto* button = qobject_cast<TZEMButton*>(component_.data())) {
      button->InternalOnUnFocus(this);
    } else if (held != nullptr && held->IsInputField()) {
      held->InternalOnExit(this);
    } else if (component_ != new_component) {
      UnFocus(component_.data());
    }
  }
  focus_timer_.stop();
  // Recorded before the call below, so the new holder already finds itself in Component(). With
  // null the focus just ends up with nobody.
  component_ = new_component;
  if (auto* control = qobject_cast<TTaliq2DControl*>(new_component)) {
    control->InternalOnFocus(this);
    if (control->IsInputField()) control->InternalHidePrompt();
  }
}

}  // namespace taliq::ui
