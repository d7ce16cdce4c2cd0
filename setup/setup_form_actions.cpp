// The wizard's page actions: what entering each page does, the install and
// uninstall actions, the thank-you page and the repair and uninstall runs.
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTextDocument>
#include <QTextFrame>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "foundation/application_table.h"
#include "foundation/number_format.h"
#include "foundation/process.h"
#include "foundation/text_clean.h"
#include "fs/folders.h"
#include "identity/config_keys.h"
#include "platform/spawn.h"
#include "setup/engine/catalogue.h"
#include "setup/first_sprite.h"
#include "setup/licence_text.h"
#include "setup/program.h"
#include "setup/runtime_start.h"
#include "setup/setup_form.h"
#include "setup/setup_form_internal.h"
#include "setup/setup_state.h"
#include "setup/uninstall.h"
#include "setup/wizard_texts.h"
#include "ui/framework/animation.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/control.h"
#include "ui/framework/dialog_styler.h"
#include "ui/framework/html_text.h"
#include "ui/framework/info_box.h"
#include "ui/framework/progress_slider.h"
#include "ui/framework/scene.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/transformer.h"
#include "ui/framework/transformer_html_panel.h"

namespace taliq::setup {

using namespace form_internal;

// Enters a page. EnsurePage runs before anything else touches the page, because the widgets and
// pictures used in the branches below may not exist until then. Each branch then sets the idle
// timer, the two arrows and the picture. A null frame is ignored.
void TSetupForm::ProcessFrame(ui::TScene2D* frame) {
  if (frame == nullptr) return;
  // Reset on each entry, since the welcome branch raises the delay to 512 and it would otherwise
  // carry over to the next page.
  if (sprite_) sprite_->Delay = 0;
  const std::string name = frame->objectName().toStdString();
  EnsurePage(name);
  const TTaliqUpdateType type = CurrentUpdateType();
  // The count test keeps operator[] from adding a null entry for a page that has no picture.
  ui::TImage2D* picture = pictures_.count(name) ? pictures_[name] : nullptr;

  if (name == kWelcomeFrame) {
    if (sprite_) sprite_->Delay = 512;
    RestartIdle();
    SetBack(false);
    SetForward(false);
    if (const std::string folder = WelcomeSpriteFolder(); !folder.empty()) {
      PlaySprite(picture, Q(folder));
    }
    FramesCheck();
    if (type == TTaliqUpdateType::upUninstall) {
      welcome_uninstall_check_->SetVisible(true);
      welcome_uninstall_check_->SetX((kPageWidth - welcome_uninstall_check_->width()) / 2.0);
      // An uninstall goes forward only while the box is ticked; for the other types the arrow
      // stays off until an engine event opens it.
      SetForward(welcome_uninstall_check_->isChecked());
    }
  } else if (name == kUpdateFrame) {
    RestartIdle();
    PlayDual(update_icon_, "update128_35", "update128_56");
    if (!UpdateEngine->CheckedForUpdates()) {
      // The return matters: the lines below would change the arrows and build a list for a page
      // that has just been left.
      JumpToPage(kUpToDateFrame);
      return;
    }
    SetBack(CurrentPage >= 1);
    SetForward(true);
    BuildUpdateList();
  } else if (name == kLicenseFrame) {
    RestartIdle();
    SetBack(true);
    // Read from the box, not set to false, so that a user who agreed and comes back to this page
    // can still go on.
    SetForward(license_check_->isChecked());
    ShowHtml(license_box_, LicenseHTMLLayout(), license_html_);
  } else if (name == kUACFrame) {
    StopIdle();
    SetForward(true);
    SetBack(CurrentPage >= 1 && type != TTaliqUpdateType::upInstall);
    PlayDual(picture, "uac256_37", "uac256_148");
  } else if (name == kInstallFrame) {
    StopIdle();
    SetBack(false);
    SetForward(false);
    if (type == TTaliqUpdateType::upUpdate || type == TTaliqUpdateType::upRepair) {
      PlayDual(picture, "update256_137", "update256_207");
    } else {
      PlaySprite(picture, "install256");
    }
    // Comes last because it may jump to the running page or, for an uninstall, finish and jump to
    // the thank-you page; arrows or a picture set after it would land on the wrong page.
    InstallAction();
  } else if (name == kThankYouFrame) {
    RestartIdle();
    SetBack(false);
    SetForward(false);
    PlaySprite(picture, "taliq256");
    LayOutThankYou();
  } else if (name == kUpToDateFrame) {
    RestartIdle();
    SetBack(false);
    SetForward(false);
    PlaySprite(picture, "taliq256");
  } else if (name == kTaliqRunningFrame) {
    StopIdle();
    SetBack(false);
    SetForward(false);
    PlaySprite(picture, "taliq256");
    process_running_.start();
  } else if (name == kNetworkErrorFrame) {
    RestartIdle();
    SetBack(false);
    SetForward(false);
    PlaySprite(picture, "error256");
  } else if (name == kNoInternetFrame) {
    RestartIdle();
    SetBack(false);
    SetForward(false);
    PlaySprite(picture, "error256");
    no_internet_text_->SetText(Q(FullBoldName(type)) + " was unable to connect to server!");
    no_internet_text_->SetHorzTextAlign(ui::TTextAlign::Center);
    // Centres the button and puts its bottom edge 8 pixels above the text's: a text at y 260 and
    // 100 high ends at 360, so the button ends at 352. It follows SetText so that it uses the
    // text's current height.
    no_internet_close_->SetPosition(
        (kPageWidth - no_internet_close_->width()) / 2.0,
        no_internet_text_->y() + no_internet_text_->height() - 8 - no_internet_close_->height());
  }
}

// Runs each time the install page is entered. A running count of 1 passes; 2 or more sends the
// user to the running page before any file is touched.
void TSetupForm::InstallAction() {
  if (process().os && process().os->RunningCount() >= 2) {
    JumpToPage(kTaliqRunningFrame);
    return;
  }
  const std::string product = folders::GetProductFolder();
  const std::string transactions = folders::GetApplicationFolder() + "transactions/";
  // Copies only when the source exists and the target does not, so an earlier copy is kept. It
  // precedes the uninstall branch, which can remove the product files. With the error_code
  // overload a failed copy does not throw, and the action goes on without it.
  if (FileExists(product + "resources.bin") && !FileExists(transactions + "resources.bin")) {
    std::error_code error;
    std::filesystem::copy_file(product + "resources.bin", transactions + "resources.bin", error);
  }
  if (CurrentUpdateType() == TTaliqUpdateType::upUninstall) {
    UninstallAction();
    return;
  }
  install_status_->SetText("Initializing...");
  ProceedMode = true;
  // This range is provisional: OnInitialization replaces it with the byte total of the updates.
  SetProgressMax(100);
  SetProgressValue(0);
  UpdateEngine->SetProceedMode(true);
  UpdateEngine->Run();
}

// Removes the target application and then, when no application is recorded any longer, the product
// files as well. It works without the update engine. A failure shows its kind and message and
// returns, so the thank-you page is reached only when each removal that was tried succeeded.
void TSetupForm::UninstallAction() {
  install_status_->SetText("Preparing the uninstall process...");
  SetProgressMax(100);
  SetProgressValue(0);
  install_status_->SetText("Uninstalling application...");
  SetProgressValue(100);
  const UpdateFolders folders = DefaultUpdateFolders();
  const uint8_t target = TargetApplicationID.load();
  auto report = [this](const UninstallFailure& failure) {
    ui::InfoBoxManager().ShowError(this, "Exception class name = " + Q(failure.kind));
    ui::InfoBoxManager().ShowError(this, "Exception message = " + Q(failure.message));
  };
  // Ids 1 to 5 stand for an application. With another value nothing is uninstalled here, but the
  // product files are still removed below if no application is recorded.
  if (target >= 1 && target <= 5) {
    if (UninstallFailure failure = UninstallApplication(folders, TargetKey(), Name());
        failure.failed()) {
      report(failure);
      return;
    }
  }
  // Asked after the removal above, so that the answer takes it into account.
  if (!AnyApplicationRecorded(folders)) {
    FullUninstall = true;
    if (UninstallFailure failure = RemoveProductFiles(folders); failure.failed()) {
      report(failure);
      return;
    }
  }
  JumpToPage(kThankYouFrame);
}

void TSetupForm::LayOutThankYou() {
  const TTaliqUpdateType type = CurrentUpdateType();
  const uint8_t target = TargetApplicationID.load();
  constexpr bool kDefaultApplicationSwitch = false;
  const bool show_default = kDefaultApplicationSwitch && target == 1 &&
                            type == TTaliqUpdateType::upInstall &&
                            !ConfigBool(identity::config_keys::DefaultAppKey(1), false);
  // FillThankYouPage ticks every box, so one that is not offered is unticked here as well as
  // hidden.
  if (!show_default) thank_default_check_->SetChecked(false);
  thank_default_check_->SetVisible(show_default);
  // Offered after an install, update or repair until the key is true; ThankYouFinish sets it when
  // the user accepts, and later runs then leave the box out.
  const bool show_firewall = type != TTaliqUpdateType::upUninstall &&
                             !ConfigBool(identity::config_keys::FirewalledKey(target), false);
  thank_firewall_check_->SetVisible(show_firewall);
  thank_launch_check_->SetVisible(true);

  // Stacks the visible boxes around y 286, with the launch box last. Each visible box first moves
  // the start up by half its height less 2. One box 20 high starts at 286 - 8 = 278 and puts the
  // launch box at 278 + 22 = 300; two start at 270 and 292, with the launch box at 314.
  double y = 286;
  for (ui::TZEMCheckBox* box : {thank_firewall_check_, thank_default_check_}) {
    if (box->Visible()) y -= box->height() / 2.0 - 2;
  }
  for (ui::TZEMCheckBox* box : {thank_firewall_check_, thank_default_check_}) {
    if (!box->Visible()) continue;
    box->SetY(y);
    y += box->height() + 2;
  }
  thank_launch_check_->SetY(y);
  auto centre = [](ui::TZEMCheckBox* box) { box->SetX((kPageWidth - box->width()) / 2.0); };
  // One box is centred and the others take its left edge, so that the boxes line up in a column
  // instead of each being centred by its own width.
  if (show_default) {
    centre(thank_default_check_);
    thank_firewall_check_->SetX(thank_default_check_->x());
    thank_launch_check_->SetX(thank_default_check_->x());
  } else if (show_firewall) {
    centre(thank_firewall_check_);
    thank_launch_check_->SetX(thank_firewall_check_->x());
  } else {
    centre(thank_launch_check_);
  }
  // Must follow the SetVisible(true) above. ThankYouFinish tests visibility as well as the tick,
  // so a hidden box launches nothing.
  if (type == TTaliqUpdateType::upUninstall) thank_launch_check_->SetVisible(false);
}

// Carries out the ticked choices and ends the program, whatever was chosen. EnsurePage makes the
// boxes if the page was never entered.
void TSetupForm::ThankYouFinish() {
  EnsurePage(kThankYouFrame);
  const uint8_t target = TargetApplicationID.load();
  if (thank_default_check_->Visible() && thank_default_check_->isChecked()) {
    SetConfigBool(identity::config_keys::DefaultAppKey(target), true);
  }
  if (thank_firewall_check_->Visible() && thank_firewall_check_->isChecked()) {
    SetConfigBool(identity::config_keys::FirewalledKey(target), true);
  }
  // Id 4 is left out here, although UninstallAction accepts it.
  if (thank_launch_check_->Visible() && thank_launch_check_->isChecked() &&
      (target == 1 || target == 2 || target == 3 || target == 5)) {
    const std::string bundle = DesktopBundlePath(folders::GetDesktopFolder(), Name());
    if (process().os) process().os->open_file(bundle);
  }
  EndProgram();
}

// EnsurePage comes first because running_button_ is made when the page is filled. The button is
// left disabled, and this method does not leave the page itself.
void TSetupForm::ForceUpdate() {
  EnsurePage(kTaliqRunningFrame);
  if (process().os) {
    for (uint8_t id = 1; id <= 5; ++id) {
      if (process().os->Running(id, false, false, true)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  running_button_->setEnabled(false);
}

// Asks the engine afresh. Jumping to the install page starts a new run, since entering that page
// calls InstallAction.
void TSetupForm::TryAgainAction() {
  if (UpdateEngine->CheckUpdatesAvailable()) {
    JumpToPage(kInstallFrame);
  } else {
    JumpToPage(kUpToDateFrame);
  }
}

// Turns the wizard into a repair: captions, engine type and page list are all replaced before the
// navigation at the end. The list has no licence page.
void TSetupForm::RepairRun() {
  const TypeCaptions captions = CaptionsFor(TTaliqUpdateType::upRepair, Name());
  SetPageCaption(kWelcomeFrame, captions.welcome);
  SetPageCaption(kInstallFrame, captions.install);
  SetPageCaption(kThankYouFrame, captions.thank_you);
  SetPageCaption(kUpdateFrame, "<b>List of repairs</b> to be done");
  UpdateEngine->SetUpdateType(TTaliqUpdateType::upRepair);
  SetupPages = {std::string(kWelcomeFrame),      std::string(kUpdateFrame),
                std::string(kInstallFrame),      std::string(kThankYouFrame),
                std::string(kNetworkErrorFrame), std::string(kUpToDateFrame),
                std::string(kTaliqRunningFrame)};
  // Index 1 gives the left click a page to its left, the welcome page at index 0.
  CurrentPage = 1;
  OnNavigationLeftClick();
}

// Works as RepairRun does, with a shorter list: there is no update page, but the running page
// stays because InstallAction may jump to it.
void TSetupForm::UninstallRun() {
  welcome_uninstall_check_->SetVisible(true);
  const TypeCaptions captions = CaptionsFor(TTaliqUpdateType::upUninstall, Name());
  SetPageCaption(kWelcomeFrame, captions.welcome);
  SetPageCaption(kInstallFrame, captions.install);
  SetPageCaption(kThankYouFrame, captions.thank_you);
  UpdateEngine->SetUpdateType(TTaliqUpdateType::upUninstall);
  SetupPages = {std::string(kWelcomeFrame), std::string(kInstallFrame), std::string(kThankYouFrame),
                std::string(kTaliqRunningFrame)};
  CurrentPage = 1;
  OnNavigationLeftClick();
}

}  // namespace taliq::setup
