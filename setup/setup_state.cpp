/*
 * Resets the setup program's shared state and fills it from a parsed command line. The engine's
 * own settings are passed on only if it already exists, so it has to be made before
 * ApplyCommandLine for them to reach it.
 */
#include "setup/setup_state.h"

#include "foundation/application_table.h"

namespace taliq::setup {

void ResetSetupState() {
  UpdateEngine.reset();
  SetupPages.clear();
  CurrentPage = 0;
  SilentMode = SilentRun = PopupMode = ProceedMode = StartupMode = SkipWelcome = false;
  LocalCatalogue.clear();
  ShowWizard = false;
  CleanupOnExit = false;
  FullUninstall = false;
  RunFailure.clear();
}

void ApplyCommandLine(const CommandLine& line) {
  SetupPages = line.pages;
  CurrentPage = 0;
  SilentMode = line.silent;
  SilentRun = line.silent;
  PopupMode = line.popup;
  ProceedMode = line.proceed;
  StartupMode = line.startup;
  SkipWelcome = line.skip_welcome;
  LocalCatalogue = line.local_catalogue;
  TargetApplicationID = line.target;
  if (UpdateEngine) {
    UpdateEngine->SetUpdateType(line.update_type);
    // An empty path is not passed on, which leaves the engine's catalogue setting as it was.
    if (!line.local_catalogue.empty()) UpdateEngine->SetLocalCatalogue(line.local_catalogue);
  }
}

TTaliqUpdateType CurrentUpdateType() {
  return UpdateEngine ? UpdateEngine->UpdateType() : TTaliqUpdateType::upInstall;
}

}  // namespace taliq::setup
