// app_idle_signed_in: an application of the suite left signed in, for the
// idle benchmark. It runs RunSuiteApplication as the programs' main does
// (argument "files" or "contacts"), signs up on the supernode the
// environment names (TALIQ_OVERLAY_BOOTSTRAP) through the account window's
// controls, signs in the same way, prints "walk idle: done" once signed in
// and linked to the supernode, and then does nothing until SIGTERM.
// Each step's controls are clicked on their window as a person clicks them
// (tests/app/windows/two_people.h); the pictures the steps take are written
// under TALIQ_WALK_FOLDER.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/windows/suite_application.h"
#include "setup/stop_signals.h"
#include "tests/app/windows/two_people.h"

int main(int argc, char** argv) {
  namespace walk = taliq::windows::walk;
  if (argc != 2 || (std::strcmp(argv[1], "files") != 0 && std::strcmp(argv[1], "contacts") != 0)) {
    std::fprintf(stderr, "usage: app_idle_signed_in files|contacts\n");
    return 2;
  }
  const uint8_t id = std::strcmp(argv[1], "files") == 0 ? 5 : 2;
  const std::string folder = walk::Env(walk::kFolderVariable);
  if (!folder.empty()) walk::GrabPrefix() = folder + "/app_idle";
  taliq::setup::InstallStopSignals();
  QApplication application(argc, argv);
  static constexpr walk::Account kAccount{"idle", "idle-bench-1"};
  walk::Walk steps("idle");
  walk::SignUp(steps, kAccount, "idle");
  walk::SignIn(steps, kAccount);
  // Signed in, the program is left to itself until the stop signal.
  steps.OnDone([] {});
  taliq::windows::SuiteOptions options;
  options.on_account = [&steps](taliq::windows::TUIDForm&) { steps.Start(); };
  return taliq::windows::RunSuiteApplication(id, options);
}
