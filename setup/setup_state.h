// The process-wide state of the setup program: the wizard's page sequence,
// the page on screen, the modes the command line set, and the update engine.
//
// The entry (program.h) fills it before the wizard is made; the wizard and
// its page actions change it while the program runs.
//
// Ownership: UpdateEngine owns the engine until the exit sequence frees it.
// Threads: main thread only (the engine's events reach the main thread by
// synchronisation before they touch it).
#ifndef TALIQ_SETUP_SETUP_STATE_H_
#define TALIQ_SETUP_SETUP_STATE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "setup/command_line.h"
#include "setup/engine/update_engine.h"
#include "setup/pages.h"

namespace taliq::setup {

inline std::unique_ptr<TTaliqUpdate> UpdateEngine;
inline PageList SetupPages;
// Index into SetupPages of the page on screen.
inline int32_t CurrentPage = 0;
inline bool SilentMode = false;
// The command line asked for a silent run; unlike SilentMode it stays set
// once an update made the window visible.
inline bool SilentRun = false;
inline bool PopupMode = false;
inline bool ProceedMode = false;
inline bool StartupMode = false;
inline bool SkipWelcome = false;
inline std::string LocalCatalogue;
inline bool ShowWizard = false;
inline bool CleanupOnExit = false;
// Set once the last application was uninstalled and the product folder went.
inline bool FullUninstall = false;
// Why the catalogue check or the last run failed, in words; cleared when a
// run finishes. A silent run that ends with it set exits with a failure.
inline std::string RunFailure;

// Puts every field above back to its start value (the engine is freed).
void ResetSetupState();

// Copies the parsed command line into the state (pages, modes, catalogue)
// and, when an engine exists, its update type. The target goes to
// TargetApplicationID.
void ApplyCommandLine(const CommandLine& line);

// The engine's update type; upInstall without an engine.
TTaliqUpdateType CurrentUpdateType();

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_SETUP_STATE_H_
