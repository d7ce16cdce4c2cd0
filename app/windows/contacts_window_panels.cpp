#include "app/windows/contacts_window.h"

#include "ui/framework/glass_menu.h"

namespace taliq::windows {
namespace {

constexpr int kCallsPanelHeight = 1024;

}  // namespace

void TConnectForm::ShowContactsMenu(QWidget* menu) {
  if (LeftGlass == nullptr || menu == nullptr) return;
  if (LeftGlass->Showing() && LeftGlass->CurrentLayout() == menu) return;
  LeftGlass->SetNewLayout(menu);
  LeftGlass->Show();
}

bool TConnectForm::CallsPanelShowing() const { return TopGlass != nullptr && TopGlass->Showing(); }

void TConnectForm::ShowCallsPanel(QWidget* calls) {
  if (TopGlass == nullptr || calls == nullptr) return;
  TopGlass->resize(TopGlass->width(), kCallsPanelHeight);
  // The panel slides as far as its layout is high: the calls take half the window.
  calls->resize(calls->width(), CallsPanelHeight());
  TopGlass->SetNewLayout(calls);
  TopGlass->Show();
}

void TConnectForm::HideCallsPanel(bool force) {
  if (TopGlass == nullptr) return;
  if (force) {
    TopGlass->ForceHide();
  } else {
    TopGlass->Hide();
  }
}

}  // namespace taliq::windows
