/*
 * Keeps a control in step with the focus manager's window lists, the hint bubble and the animator
 * registry. Mouse events reach the handlers through lambdas installed by the constructor, or by
 * RouteMouseOf for inner objects; from there they show or hide hints and drop the focus. The focus
 * manager and the bubble may be null, so each use is guarded by a test.
 */
#include "ui/framework/control.h"

#include <algorithm>

#include "ui/framework/focus.h"
#include "ui/framework/form.h"
#include "ui/framework/hint.h"
#include "ui/framework/module.h"

namespace taliq::ui {

// The lambdas call virtual handlers when an event arrives, so overrides in derived classes are
// reached although the wiring is done here.
TTaliq2DControl::TTaliq2DControl(QWidget* owner) : TScene2D(owner) {
  OnMouseEnter = [this](TScene2D* sender) { InternalMouseEnter(sender); };
  OnMouseLeave = [this](TScene2D* sender) { InternalMouseLeave(sender); };
  OnMouseDown = [this](TScene2D* sender, Qt::MouseButton b, Qt::KeyboardModifiers s, float x,
                       float y) { InternalOnMouseDown(sender, b, s, x, y); };
  OnMouseUp = [this](TScene2D* sender, Qt::MouseButton b, Qt::KeyboardModifiers s, float x,
                     float y) { InternalOnMouseUp(sender, b, s, x, y); };
  setCursor(Qt::ArrowCursor);
}

// Searches the windows' lists directly instead of starting from the parent, and stops at the first
// that held the control. Lists and registry hold bare pointers, which would otherwise dangle.
TTaliq2DControl::~TTaliq2DControl() {
  if (FocusManager != nullptr) {
    for (TTaliq2DForm* form : FocusManager->Forms()) {
      auto* list = form->FormsComponents();
      if (list == nullptr) continue;
      auto it = std::find(list->begin(), list->end(), this);
      if (it != list->end()) {
        list->erase(it);
        break;
      }
    }
  }
  std::erase(AnimatorRegistry(), this);
}

// Overwrites the handlers inner had; with enter_leave false, its enter and leave handlers stay as
// they were.
void TTaliq2DControl::RouteMouseOf(TScene2D* inner, bool enter_leave) {
  if (enter_leave) {
    inner->OnMouseEnter = [this](TScene2D* sender) { InternalMouseEnter(sender); };
    inner->OnMouseLeave = [this](TScene2D* sender) { InternalMouseLeave(sender); };
  }
  inner->OnMouseDown = [this](TScene2D* sender, Qt::MouseButton b, Qt::KeyboardModifiers s, float x,
                              float y) { InternalOnMouseDown(sender, b, s, x, y); };
  inner->OnMouseUp = [this](TScene2D* sender, Qt::MouseButton b, Qt::KeyboardModifiers s, float x,
                            float y) { InternalOnMouseUp(sender, b, s, x, y); };
}

void TTaliq2DControl::SetParentInternal(QWidget* value) {
  // Runs before setParent, since the old window is found through the old parent.
  if (FocusManager != nullptr && parentWidget() != nullptr) {
    const int32_t index = FocusManager->FindForm(parentWidget());
    if (index >= 0) {
      auto* list = FocusManager->Forms()[index]->FormsComponents();
      if (list != nullptr) std::erase(*list, this);
    }
  }
  // Read before setParent, which itself hides the widget; a control hidden on purpose stays
  // hidden.
  const bool explicitly_hidden = isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide);
  if (value == nullptr) {
    setParent(nullptr);
    return;
  }
  setParent(value);
  if (!explicitly_hidden) show();
  if (FocusManager == nullptr) return;
  const int32_t index = FocusManager->FindForm(value);
  if (index < 0) return;
  auto* list = FocusManager->Forms()[index]->FormsComponents();
  if (list != nullptr) list->push_back(this);
}

// Calls must alternate with _Enable, as each one overwrites the saved state.
void TTaliq2DControl::_Disable() {
  saved_state_ = isEnabled();
  state_set_ = true;
  if (saved_state_) setEnabled(false);
}

// A control that was already disabled before _Disable stays disabled; with no earlier _Disable,
// nothing happens.
void TTaliq2DControl::_Enable() {
  if (state_set_ && saved_state_ != isEnabled()) setEnabled(saved_state_);
}

void TTaliq2DControl::SetHint(TZEMHintStyle type, const QString& hint) {
  hint_style_ = type;
  hint_ = hint;
  hint_available_ = true;
  SetHitTest(true);
}

void TTaliq2DControl::InternalOnUnFocus(QObject*) { focused_ = false; }

void TTaliq2DControl::InternalOnFocus(QObject* sender) {
  // When the sender is itself the focused component, the flag stays as it is and OnFocus is not
  // called.
  if (FocusManager != nullptr && sender == FocusManager->Component()) return;
  focused_ = true;
  if (OnFocus) OnFocus(sender);
}

namespace {

// The control whose hint an enter or leave of `sender` concerns.
TTaliq2DControl* HintOwner(TScene2D* sender) {
  if (auto* control = qobject_cast<TTaliq2DControl*>(sender)) return control;
  // For an image the parent answers, or null when the parent is not a skinned control.
  if (qobject_cast<TImage2D*>(sender) != nullptr) {
    return qobject_cast<TTaliq2DControl*>(sender->parentWidget());
  }
  return nullptr;
}

}  // namespace

void TTaliq2DControl::InternalMouseEnter(TScene2D* sender) {
  if (!hint_available_ || HintBubble == nullptr) return;
  if (TTaliq2DControl* owner = HintOwner(sender)) HintBubble->Show(owner);
}

void TTaliq2DControl::InternalMouseLeave(TScene2D* sender) {
  if (!hint_available_ || HintBubble == nullptr) return;
  if (TTaliq2DControl* owner = HintOwner(sender)) HintBubble->Hide(owner);
}

void TTaliq2DControl::InternalOnMouseDown(TScene2D* sender, Qt::MouseButton, Qt::KeyboardModifiers,
                                          float, float) {
  auto* scroll = qobject_cast<TTaliq2DControl*>(sender);
  // The sender may be an inner scroll bar routed here; pressing it leaves the focus where it is.
  const bool from_scroll_bar = scroll != nullptr && scroll->IsScrollBar();
  if (FocusManager != nullptr && can_focus_ && FocusManager->Component() != nullptr &&
      FocusManager->Component() != this && !from_scroll_bar) {
    // Stopped first, so that a pending timeout does not arrive after the focus is dropped.
    FocusManager->FocusTimer().stop();
    FocusManager->UnFocus(FocusManager->Component());
  }
  if (HintBubble != nullptr) HintBubble->Hide(this);
}

void TTaliq2DControl::InternalOnMouseUp(TScene2D*, Qt::MouseButton, Qt::KeyboardModifiers, float,
                                        float) {}

void ResetTimers() {
  if (HintBubble != nullptr) HintBubble->Reset();
  if (FocusManager != nullptr) FocusManager->FocusTimer().stop();
  // A control may leave the registry while it is reset.
  const std::vector<TTaliq2DControl*> registry = AnimatorRegistry();
  // The copy holds bare pointers: a reset may unregister controls but must not delete one still to
  // come.
  for (TTaliq2DControl* control : registry) control->InternalResetTimers();
}

void UnFocus() {
  if (FocusManager != nullptr) FocusManager->UnFocus();
}

}  // namespace taliq::ui
