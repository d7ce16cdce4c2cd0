// The maintenance pages of the settings window: how updates arrive
// (`UpdateConfigureFrame`: "system_update", "app_update", "beta_tester",
// each written at once and "beta_tester" told to the update engine) and
// the installed applications (`UpdateUninstallFrame`), rebuilt from the
// update engine's "version.ini" at each bring-up, whose buttons start the
// setup program with "+uninstall:" or "+repair:" and the chosen id.
//
// Ownership: pages of the settings window; the uninstall page owns its
// rows (an earlier bring-up's rows are freed). Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_SETTINGS_UPDATE_PAGES_H_
#define TALIQ_APP_WINDOWS_SETTINGS_UPDATE_PAGES_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "app/windows/settings_page.h"

namespace taliq::ui {
class TFloatAnimation;
class TRectangle2D;
class TZEMButton;
class TZEMCheckBox;
class TZEMHTMLText;
class TZEMLabel;
}  // namespace taliq::ui

namespace taliq::windows {

class TUpdateConfigureFrame : public TSettingsPage {
  Q_OBJECT

 public:
  explicit TUpdateConfigureFrame(TZEMSettingsForm* window);
  void Prepare() override;

  ui::TImage2D* UpdateImage = nullptr;
  ui::TZEMCheckBox* SystemUpdateCheck = nullptr;
  ui::TZEMCheckBox* AppUpdateCheck = nullptr;
  ui::TZEMCheckBox* BetaTesterCheck = nullptr;

 private:
  void Changed(ui::TZEMCheckBox* check, const char* key);
  bool loading_ = false;
};

struct TUpdateElement {
  uint8_t ID = 0;
  ui::TRectangle2D* UpdateFrame = nullptr;
  ui::TFloatAnimation* UpdateSelectAnimation = nullptr;
  ui::TImage2D* UpdateIcon = nullptr;
  // Null when the application has no icon.
  ui::TZEM3DIcons* Animator = nullptr;
  ui::TZEMHTMLText* UpdateNameLabel = nullptr;
  ui::TZEMHTMLText* UpdateVersionLabel = nullptr;
  ui::TZEMHTMLText* UpdateSizeLabel = nullptr;
  ui::TZEMHTMLText* UpdateStatusLabel = nullptr;
};

class TUpdateUninstallFrame : public TSettingsPage {
  Q_OBJECT

 public:
  explicit TUpdateUninstallFrame(TZEMSettingsForm* window);
  ~TUpdateUninstallFrame() override;
  void Prepare() override;

  // A click on row `index`.
  void UpdateElementClicked(int index);
  // A step of row `index`'s hover: replays the icon once the pointer is in.
  void TriggerIconAnimation(int index);
  // Starts the setup program with "+uninstall:" or "+repair:" and the
  // chosen row's id.
  void StartSetup(bool repair);

  const std::vector<TUpdateElement>& Rows() const { return rows_; }
  ui::TRectangle2D* UpdateStepAvailableNew = nullptr;
  ui::TZEMLabel* UninstallApp = nullptr;
  ui::TZEMLabel* UninstallVersion = nullptr;
  ui::TZEMLabel* UninstallSize = nullptr;
  ui::TZEMButton* UninstallButton = nullptr;
  ui::TZEMButton* RepairButton = nullptr;

 private:
  void FreeRows();
  std::vector<TUpdateElement> rows_;
};

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SETTINGS_UPDATE_PAGES_H_
