#include "setup/program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "foundation/text_clean.h"
#include "fs/folders.h"
#include "platform/main_thread.h"
#include "resources/embedded_store.h"
#include "setup/first_sprite.h"
#include "setup/licence_text.h"
#include "setup/runtime_start.h"
#include "setup/session_bus_warm_up.h"
#include "setup/setup_form.h"
#include "setup/setup_state.h"
#include "setup/text_warm_up.h"
#include "ui/framework/info_box.h"
#include "ui/framework/info_box_form.h"
#include "ui/framework/module.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/sprite_prefetch.h"

namespace taliq::setup {
namespace {

bool g_end_requested = false;
bool g_loop_running = false;
std::chrono::steady_clock::time_point g_start_wait_ended;
TSetupForm* g_wizard = nullptr;

void DefaultWait(std::chrono::microseconds duration) {
  constexpr auto kStep = std::chrono::milliseconds(10);
  const auto end = std::chrono::steady_clock::now() + duration;
  // The last step sleeps only what is left, so the wait does not overshoot its end.
  for (auto now = std::chrono::steady_clock::now(); !StopSignalled() && now < end;
       now = std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kStep, end - now));
  }
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Serves the stop signals on the main thread: the wizard closes as a session
// shutdown closes it, or the loop does not start.
class StopSignalWatcher {
 public:
  StopSignalWatcher() {
    if (StopSignalReadFd() < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(StopSignalReadFd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] {
      char buffer[16];
      while (read(StopSignalReadFd(), buffer, sizeof(buffer)) > 0) {
      }
      if (g_wizard != nullptr) {
        g_wizard->CloseBySession();
      } else {
        EndProgram();
      }
    });
  }

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

void EndProgram() {
  g_end_requested = true;
  // A box left open would keep its wait, and so the program, alive; so would each box that
  // follows it (the two of an error report).
  ui::InfoBoxManager().EndAllBoxes();
  if (g_loop_running) QCoreApplication::exit(kExitOrderly);
}

bool EndRequested() { return g_end_requested; }

std::chrono::steady_clock::time_point StartWaitEnded() { return g_start_wait_ended; }

int RunSetupProgram(const std::vector<std::string>& parameters, const ProgramOptions& options) {
  // The start wait counts from here: what runs beside it is started within it.
  const auto began = std::chrono::steady_clock::now();
  const auto wait = options.wait ? options.wait : DefaultWait;
  g_end_requested = false;
  g_loop_running = false;
  ui::InfoBoxManager().AllowBoxes();

  // The wizard's skins decode, its fonts and the session's bus are looked up meanwhile (the bus
  // unless main has already begun that): during the wait when there is one, as none of them
  // touches the files of the program that is ending, and beside the runtime's start.
  SessionBusWarmUp session_bus_warm_up;
  // Held to the end of the run, whichever way it ends: the decoding reads Qt's resources.
  const ui::SkinPrefetch wizard_skins = PrefetchWizardSkins();
  TextWarmUp text_warm_up;
  // So is the image store's copy, into a file of its own: the runtime's start puts it in place
  // after the wait.
  StageImageStore();

  // 1-2. The wait that lets a launching program end first, and the ids. The main thread lays
  // the wizard's fonts out itself at its start, as Qt keeps a cache of them per thread, and
  // waits what is left of it, to the microsecond: whole milliseconds would wait up to one more.
  if (!parameters.empty()) {
    text_warm_up.Join();
    TextWarmUp::LayOutHere();
    const auto left = std::chrono::ceil<std::chrono::microseconds>(
        kParameterWait - (std::chrono::steady_clock::now() - began));
    wait(std::max(left, std::chrono::microseconds(0)));
  }
  g_start_wait_ended = std::chrono::steady_clock::now();
  CurrentApplicationID = kSetupApplicationID;
  TargetApplicationID = kDefaultTargetID;

  ui::QtMainThread main_thread;
  platform::ScopedMainThread installed(main_thread);
  StopSignalWatcher stop_watcher;

  // 3. The runtime. The image store is still being written when it returns: the windows are
  // built meanwhile, and it opens just before they show.
  RegisterLicenceResource();
  if (std::string failure = StartRuntime({}, tprocess::StoreWrite::kHandedBack); !failure.empty()) {
    std::fprintf(stderr, "taliq-setup: the runtime could not start: %s\n", failure.c_str());
    return kExitRuntimeFailure;
  }
  ui::FrameworkModule framework;
  // The message boxes' sounds follow the user's settings.
  ui::InfoBoxSettingReader = [](const std::string& key) { return ConfigBool(key, true); };

  // 4-9. The engine, suspended, and the pages from the command line.
  ResetSetupState();
  try {
    UpdateEngineOptions engine_options;
    engine_options.settings = EngineSettingsReader();
    // A launcher shows the application's own icon: the first picture of its
    // 128-pixel sprite in the store the program carries.
    engine_options.launcher_icon = [](std::string_view key) {
      return StoredFile(resources::EmbeddedStore(), std::string(key) + "128", "sprite1.png");
    };
    UpdateEngine = std::make_unique<TTaliqUpdate>(std::move(engine_options));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "taliq-setup: the update engine could not start: %s\n", error.what());
    StopRuntime();
    return kExitRuntimeFailure;
  }
  UpdateEngine->SetUpdateType(TTaliqUpdateType::upInstall);
  const CommandLine line = parseCommandLine(parameters);
  ApplyCommandLine(line);
  const bool catalogue_missing = CatalogueMissing(line, FileExists);
  if (catalogue_missing) {
    for (const std::string& path : line.named_catalogues) {
      if (path.empty()) {
        RunFailure = "+setup: or +update: names no catalogue";
        break;
      }
      if (!FileExists(path)) {
        RunFailure = "the catalogue \"" + path + "\" is not a file";
        break;
      }
    }
    EndProgram();
  }
  if (StartupMode && CurrentUpdateType() == TTaliqUpdateType::upUpdate) wait(kStartupUpdateWait);
  if (StopSignalled()) EndProgram();

  // 10. The application title.
  QApplication::setApplicationDisplayName(
      QString::fromStdString(StripHtmlTags(CurrentApplication().display_name)));

  // 12. Whether the wizard runs at all.
  ShowWizard = true;
  if (CurrentUpdateType() == TTaliqUpdateType::upUpdate && !PopupMode && SilentMode) {
    ShowWizard = ConfigBool("app_update", true);
  }

  // The first page's animation decodes while the wizard is built.
  if (!SilentMode) PrefetchFirstPageSprite();

  // 13-14. The wizard and the instance check.
  std::unique_ptr<TSetupForm> wizard;
  std::unique_ptr<ui::TInfoBoxForm> message_box;
  // The wizard first, then the one message-box window. The font look-ups end first: the
  // engine's start above needs no text, and runs beside them.
  const auto create_windows = [&] {
    text_warm_up.Join();
    wizard = std::make_unique<TSetupForm>();
    g_wizard = wizard.get();
    message_box = std::make_unique<ui::TInfoBoxForm>();
    ui::InfoBoxForm = message_box.get();
  };
  // The image store opens as the window is about to be shown, before the first page takes its
  // picture and the window maps; a hidden (silent) wizard opens it right after, as it may show
  // itself later. The windows show nothing when it does not open.
  std::string store_failure;
  const auto show_wizard = [&] {
    wizard->ShowFirstTime([&] {
      store_failure = OpenImageStore();
      return store_failure.empty();
    });
    if (store_failure.empty()) store_failure = OpenImageStore();
    return store_failure.empty();
  };
  const bool other_instance =
      process().os && process().os->Running(kSetupApplicationID, false, false, false);
  if (!other_instance) {
    if (ShowWizard && !EndRequested()) {
      create_windows();
      if (options.on_wizard) options.on_wizard(*wizard);
      if (show_wizard() && !EndRequested()) {
        g_loop_running = true;
        QApplication::exec();
        g_loop_running = false;
      }
    }
  } else if (!SilentMode) {
    create_windows();
    if (options.on_wizard) options.on_wizard(*wizard);
    if (show_wizard()) wizard->ShowOtherInstanceMessage();
  }

  // Exit sequence. A run that ended before its windows still has the store's write going; it
  // ends before the clean-up, which would otherwise delete the file just ahead of its arrival.
  process().SettleStoreWrite();
  CleanupOnExit = UpdateEngine->PerformCleanup();
  UpdateEngine.reset();
  g_wizard = nullptr;
  ui::InfoBoxForm = nullptr;
  message_box.reset();
  wizard.reset();
  ui::InfoBoxSettingReader = nullptr;
  ui::DropPrefetchedSpriteFrames();
  ResourceBin.reset();
  if (CleanupOnExit) {
    CleanTransactions(folders::GetApplicationFolder() + "transactions/");
  } else if (process().os) {
    process().os->ResetRunning(kSetupApplicationID);
  }
  StopRuntime();
  if (!store_failure.empty()) {
    std::fprintf(stderr, "taliq-setup: the runtime could not start: %s\n", store_failure.c_str());
    return kExitRuntimeFailure;
  }
  // A silent run has nobody who saw its failure: its caller learns it from the exit code. A
  // catalogue named on the command line that is not there fails any run.
  if (!RunFailure.empty() && (SilentRun || catalogue_missing)) {
    std::fprintf(stderr, "taliq-setup: %s\n", RunFailure.c_str());
    return kExitRunFailed;
  }
  return kExitOrderly;
}

}  // namespace taliq::setup
