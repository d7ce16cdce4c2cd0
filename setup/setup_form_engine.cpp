// The wizard following the update engine: the catalogue results reshape the
// pages, and the run's events drive the install page's status and bar.
#include "setup/setup_form.h"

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
#include <cstdio>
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
#include "setup/licence_text.h"
#include "setup/program.h"
#include "setup/runtime_start.h"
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

// Only these three states count as a run in progress; in any other, LeaveIdleInstallPage may move
// the user on.
bool TSetupForm::RunActive() const {
  const TTaliqUpdateStatus status = UpdateEngine->Status();
  return status == TTaliqUpdateStatus::usDownloading ||
         status == TTaliqUpdateStatus::usInstalling ||
         status == TTaliqUpdateStatus::usRegistering;
}

// Moves on from an install page where nothing is running, as when the engine found nothing to do.
// The handlers call it after CutPagesUntil, so that the click works on the reshaped page list.
void TSetupForm::LeaveIdleInstallPage() {
  if (PageOnScreen() == Q(kInstallFrame) && !RunActive()) OnNavigationRightClick();
}

// Sizes the bar for both phases: each update counts its FileSize for the download and its
// OriginalSize for the install. An update of 30 bytes that unpacks to 100 adds 130. Null entries
// are skipped.
void TSetupForm::OnInitialization() {
  int64_t total = 0;
  for (int i = 0; i < UpdateEngine->GetUpdatesCount(); ++i) {
    const TRemoteApplicationInfo* entry = UpdateEngine->GetUpdateByIndex(i);
    if (entry != nullptr) total += entry->FileSize + entry->OriginalSize;
  }
  SetProgressMax(total);
  SetProgressValue(0);
}

void TSetupForm::OnNewUpdateInstall() {
  const QString page = PageOnScreen();
  // Entering the install page again calls InstallAction, now that there is something to install.
  // The page name was read beforehand, so the test below still sees the page the user was on, even
  // if this call jumps elsewhere.
  if (!PopupMode && page == Q(kInstallFrame)) ProcessFrame(Frame(kInstallFrame));
  if (!SilentMode && (page == Q(kInstallFrame) || page == Q(kUpdateFrame) ||
                      page == Q(kUpToDateFrame))) {
    return;
  }
  if (SilentMode) {
    if (PopupMode) QApplication::setApplicationDisplayName(kPopupTitle);
    // A silent check that found something becomes a visible window here. The page is asked for
    // again below, because showing the window may have changed it.
    SilentMode = false;
    ShowFirstTime();
  }
  if (!SilentMode && CurrentUpdateType() != TTaliqUpdateType::upUninstall &&
      PageOnScreen() == Q(kWelcomeFrame)) {
    SetForward(true);
  }
}

// A silent or never shown window has nobody to tell, so the program ends. Otherwise the page list
// is cut towards the up-to-date page.
void TSetupForm::OnNoInstall() {
  if (SilentMode || !shown_) {
    EndProgram();
    return;
  }
  CutPagesUntil(SetupPages, CurrentPage, kUpToDateFrame);
  if (UpdateEngine->CheckedForUpdates() && CurrentPage == 0 &&
      PageOnScreen() == Q(kWelcomeFrame)) {
    SetForward(true);
  }
  LeaveIdleInstallPage();
}

void TSetupForm::OnNoUpdate() {
  // Updates that are available after all leave the pages as they are.
  if (UpdateEngine->CheckUpdatesAvailable()) return;
  if (SilentMode || !shown_) {
    EndProgram();
    return;
  }
  CutPagesUntil(SetupPages, CurrentPage, kUpToDateFrame);
  if (CurrentUpdateType() != TTaliqUpdateType::upUninstall && PageOnScreen() == Q(kWelcomeFrame)) {
    SetForward(true);
  }
  LeaveIdleInstallPage();
}

namespace {

// The engine's own failure text wins; the fallback is used when there is no engine or its text is
// empty.
void NoteRunFailure(std::string_view fallback) {
  RunFailure = UpdateEngine ? UpdateEngine->LastFailure() : std::string();
  if (RunFailure.empty()) RunFailure = fallback;
}

}  // namespace

void TSetupForm::OnUnableUpdate() {
  NoteRunFailure("no update catalogue could be read");
  if (SilentMode || !shown_) {
    EndProgram();
    return;
  }
  // A shown window goes on to the install handler, which sets RunFailure anew, so the text noted
  // above lasts only for the silent end.
  OnUnableInstall();
}

void TSetupForm::OnUnableInstall() {
  NoteRunFailure("no catalogue to install from could be read");
  if (SilentMode || !shown_) {
    EndProgram();
    return;
  }
  CutPagesUntil(SetupPages, CurrentPage, kNoInternetFrame);
  // Lets the user go forward to the no-internet page. An uninstall is left out because its arrow
  // follows the welcome page's check box.
  if (CurrentUpdateType() != TTaliqUpdateType::upUninstall && PageOnScreen() == Q(kWelcomeFrame)) {
    SetForward(true);
  }
  LeaveIdleInstallPage();
}

void TSetupForm::OnDownloadProgress() {
  TTaliqUpdate& engine = *UpdateEngine;
  // The step total is the same in both phases: 2 downloads and 2 installs give 2 + 2 + 1 = 5.
  install_status_->SetText(Q(StepStatus(
      engine.GetDownloadSteps(), engine.GetDownloadCount() + engine.GetInstallCount() + 1,
      "Downloading", engine.GetItemDescription(), engine.GetTotalDownloadedBytes(),
      engine.GetDownloadTotalBytes())));
  // Adds the bytes of this event to the bar, while the status text shows the running totals.
  SetProgressValue(progress_value_ + engine.GetDownloadedBytes());
  // Lets the window repaint during the run. Clicks are handled here too, so their handlers can run
  // inside this engine callback.
  QCoreApplication::processEvents();
}

void TSetupForm::OnInstallProgress() {
  TTaliqUpdate& engine = *UpdateEngine;
  install_status_->SetText(
      Q(StepStatus(engine.GetDownloadSteps() + engine.GetInstallSteps(),
                   engine.GetDownloadCount() + engine.GetInstallCount() + 1, "Installing",
                   engine.GetItemDescription(), engine.GetTotalInstalledBytes(),
                   engine.GetInstallTotalBytes())));
  SetProgressValue(progress_value_ + engine.GetInstalledBytes());
  QCoreApplication::processEvents();
}

void TSetupForm::OnRegister() {
  install_status_->SetText("Registering components...");
  // Fills the bar whatever the byte counts added up to.
  SetProgressValue(progress_max_);
  QCoreApplication::processEvents();
}

void TSetupForm::OnFinish() {
  RunFailure.clear();
  // The page may have been cut from the list by an earlier event, so it is put back before the
  // jump.
  AppendPageIfAbsent(SetupPages, kThankYouFrame);
  JumpToPage(kThankYouFrame);
}

void TSetupForm::OnOtherRun() {
  // A silent run has nobody to answer a message: it ends as its other silent ends do.
  if (SilentRun || SilentMode || !shown_ || !isVisible()) {
    if (SilentRun) {
      std::fprintf(stderr, "taliq-setup: another setup program is running an update; "
                           "this silent run ends\n");
    }
    EndProgram();
    return;
  }
  ShowOtherInstanceMessage();
  EndProgram();
}

// Any failed run ends on the network error page, whose Try Again button leads to TryAgainAction.
// The reason is noted before the page changes.
void TSetupForm::OnRunFailed() {
  NoteRunFailure("the run failed");
  AppendPageIfAbsent(SetupPages, kNetworkErrorFrame);
  JumpToPage(kNetworkErrorFrame);
}

}  // namespace taliq::setup
