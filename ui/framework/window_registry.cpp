/*
 * Holds the registry's single instance, picks the main window by the current application id and
 * centres one window over another.
 */
#include "ui/framework/window_registry.h"

#include "foundation/application_table.h"
#include "ui/framework/form.h"
#include "ui/framework/screen_area.h"

namespace taliq::ui {

// Assigning a fresh registry also empties entries added later, with no list to maintain here.
void TWindowRegistry::Clear() { *this = TWindowRegistry(); }

TWindowRegistry& Windows() {
  static TWindowRegistry registry;
  return registry;
}

TTaliq2DForm* ApplicationMainForm() {
  constexpr uint8_t kContactsApplication = 2;
  return CurrentApplicationID.load() == kContactsApplication ? Windows().ConnectForm.get()
                                                             : Windows().FilesForm.get();
}

void CentreOn(QWidget* form, const QWidget* parent) {
  if (form == nullptr || parent == nullptr) return;
  // Parent x 100 and width 801, own width 300: 100 + 400 - 150 = 350.
  form->move(parent->x() + parent->width() / 2 - form->width() / 2,
             parent->y() + parent->height() / 2 - form->height() / 2);
  // A window larger than the one it centres on must not open past the
  // screen's edge.
  const auto* skinned = qobject_cast<const TTaliq2DForm*>(form);
  KeepOnScreen(form, skinned != nullptr ? skinned->ShadowSize() : 0);
}

}  // namespace taliq::ui
