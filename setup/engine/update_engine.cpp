/*
 * Runs a software update as a state machine: a thread loops over the status, checking the
 * catalogue, downloading the chosen packages, installing them one by one and recording their
 * versions in "version.ini". Run, on the caller's side, needs a finished check; it builds the work
 * list, takes the run lock and sets the status to downloading, and the thread carries on from
 * there. Both sides share the atomic status, the two stage indexes and the list `clean_`, whose
 * pointers lead into `remote_`. Events raised from the thread pass through the installed main
 * thread. A failed stage ends in FailRun, which still records what was placed.
 */
#include "setup/engine/update_engine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

#include "foundation/agent.h"
#include "foundation/application_table.h"
#include "foundation/paths.h"
#include "foundation/text_clean.h"
#include "fs/folders.h"
#include "platform/main_thread.h"
#include "platform/spawn.h"
#include "foundation/atomic_file.h"
#include "setup/engine/catalogue.h"
#include "setup/engine/download_file.h"
#include "setup/engine/https_get.h"
#include "foundation/ini_file.h"
#include "setup/engine/package_unpack.h"
#include "setup/engine/placement.h"
#include "setup/engine/version_rules.h"

namespace taliq::setup {

namespace {

constexpr std::string_view kCataloguePath = "/software/update.xml";
constexpr std::string_view kSavedCatalogue = "update.xml";
constexpr std::string_view kPackagePath = "/software/updates/";
// RecoverKilledRun and Run must lock this same file; with two names, a recovery could undo a
// placement that another program is still making.
constexpr std::string_view kRunLockFile = "update.lock";
// One millisecond under 15 minutes, because SilentCheck still refuses at exactly this distance:
// after a launch at tick 1000, tick 900999 is refused and tick 901000 may launch again.
constexpr uint32_t kRelaunchIntervalMs = 899999;
// Progress events are rate-limited so that a fast download does not spend
// its time waiting on the main thread.
constexpr uint32_t kProgressIntervalMs = 100;

// These two are kept out of the installed lists, the availability check and deselection; BuildList
// adds them by a rule of its own.
bool IsUpdaterOrLibraries(uint8_t id) {
  return id == kSetupApplicationID || id == kLibrariesApplicationID;
}

// Records written before the updater's key became "update" name it "setup".
constexpr std::string_view kOldUpdaterSection = "setup";

// "version.ini", with an old updater record under the updater's key (the
// next save writes it so).
IniStatus LoadVersionIni(const UpdateFolders& folders, IniFile& ini) {
  // The status goes back to the caller because one that will save the file must tell an unreadable
  // record from a usable one. The rename touches only the copy in memory.
  const IniStatus status = ini.Read(folders.VersionIni());
  ini.RenameSection(kOldUpdaterSection, Applications[0].key);
  return status;
}

// Drops the read status, so it suits lookups only. Run and RecordPlaced use the overload above,
// since what they do ends in a save.
IniFile LoadVersionIni(const UpdateFolders& folders) {
  IniFile ini;
  LoadVersionIni(folders, ini);
  return ini;
}

}  // namespace

TTaliqUpdate::TTaliqUpdate(UpdateEngineOptions options)
    : folders_(options.folders ? std::move(*options.folders) : DefaultUpdateFolders()),
      settings_(std::move(options.settings)),
      tick_count_(std::move(options.tick_count)),
      connect_timeout_(options.connect_timeout),
      stall_timeout_(options.stall_timeout),
      self_executable_(std::move(options.self_executable)),
      placement_gate_(std::move(options.placement_gate)) {
  // A killed run is finished or undone before anything makes folders here: a run-time folder
  // made first would stand where the run had set the old one aside.
  RecoverKilledRun();
  try {
    folders::MakeFolder(folders_.runtime);
  } catch (const folders::FolderError&) {
    // The catalogue check does not need it; the run reports its own failures.
  }
  // Fills `remote_` from the built-in table and the local record, so the installed-application
  // lookups answer before the first check. These entries carry the installed version;
  // ProcessXMLInput replaces them all with the catalogue's.
  const IniFile ini = LoadVersionIni(folders_);
  for (const TZEMApplication& row : Applications) {
    if (IsUpdaterOrLibraries(row.id) || !ini.SectionExists(row.key)) continue;
    auto entry = std::make_unique<TRemoteApplicationInfo>();
    entry->id = row.id;
    entry->Name = row.key;
    entry->FullName = StripHtmlTags(row.display_name);
    entry->Version = ini.ReadString(row.key, "version");
    entry->Filename = row.bundle;
    remote_.push_back(std::move(entry));
  }
}

void TTaliqUpdate::RecoverKilledRun() {
  // A running setup program may be placing right now; its lock says so.
  const std::string lock_path = folders_.transactions + std::string(kRunLockFile);
  // O_NOFOLLOW makes the open fail on a symbolic link under this name. O_CLOEXEC matters for the
  // lock too: a started program that inherited the descriptor would keep the lock held after this
  // one closed it.
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) return;
  // Does not wait: if another program holds the lock, its half-made placements are live work and
  // recovery is left out. Closing the descriptor below drops the lock.
  if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
    RecoverPlacements(folders_.product, true);
    RecoverPlacements(folders_.transactions, true);
    RecoverPlacements(folders_.desktop, false);
  }
  ::close(lock);
}

// The order matters: the thread is told to stop and waited for before the lock goes, so no other
// program can start placing while this one still might. This also frees the lock of an abandoned
// run, which InstallStage leaves held.
TTaliqUpdate::~TTaliqUpdate() {
  Terminate();
  WaitFor();
  ReleaseRunLock();
}

void TTaliqUpdate::SetLocalCatalogue(std::string path) { local_catalogue_ = std::move(path); }

void TTaliqUpdate::SetBetaTester(bool value) {
  beta_tester_ = value;
  Resume();
}

// The clock of the recheck and relaunch intervals, replaceable through the options. RaiseProgress
// reads GetTickCount itself and does not follow a replaced clock.
uint32_t TTaliqUpdate::Tick() const { return tick_count_ ? tick_count_() : GetTickCount(); }

bool TTaliqUpdate::ReadyOrDone() const {
  // One read serves both comparisons. With two reads, a change from done to ready in between would
  // miss both and report an idle engine as busy.
  const TTaliqUpdateStatus status = status_;
  return status == TTaliqUpdateStatus::usReady || status == TTaliqUpdateStatus::usDone;
}

// Each pass does one step of the current status, such as one package, then loops, so a stop
// request is seen between steps.
void TTaliqUpdate::Execute() {
  while (!Terminated() && !abandoned_) {
    const uint32_t now = Tick();
    // Idles only when ready, already checked and inside the interval. The unsigned subtraction
    // survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms. Working passes move
    // `last_check_` on, so the interval counts from the last activity.
    if (now - last_check_ < kRecheckIntervalMs && status_ == TTaliqUpdateStatus::usReady &&
        checked_for_updates_) {
      Sleep(1);
      continue;
    }
    last_check_ = now;
    switch (status_.load()) {
      case TTaliqUpdateStatus::usReady: {
        TTaliqUpdateStatus expected = TTaliqUpdateStatus::usReady;
        // Run may have moved the status from ready to downloading since the switch read it. The
        // exchange then fails and the next pass starts the download instead of a check overwriting
        // it.
        if (!status_.compare_exchange_strong(expected, TTaliqUpdateStatus::usChecking)) break;
        // A failed check ends the loop instead of being retried. The status becomes done first,
        // because RaiseUnable reports only in an idle state.
        if (!CheckCatalogue()) {
          status_ = TTaliqUpdateStatus::usDone;
          RaiseUnable();
          return;
        }
        Sleep(1);
        Sleep(1);
        break;
      }
      case TTaliqUpdateStatus::usDownloading:
        DownloadStage();
        break;
      case TTaliqUpdateStatus::usInstalling:
        InstallStage();
        break;
      case TTaliqUpdateStatus::usRegistering:
        RegisterStage();
        break;
      case TTaliqUpdateStatus::usDone: {
        // Run may start a run from the main thread at this very moment.
        TTaliqUpdateStatus expected = TTaliqUpdateStatus::usDone;
        if (status_.compare_exchange_strong(expected, TTaliqUpdateStatus::usReady)) {
          // Only the stages on this same thread advance the indexes, so a run that starts right
          // after the exchange still finds them at -1.
          download_index_ = -1;
          install_index_ = -1;
        }
        break;
      }
      default:
        break;
    }
    Sleep(1);
  }
}

std::string TTaliqUpdate::LastFailure() const {
  // The reason is written by the engine thread and by Run on its caller's thread, so it is copied
  // out under the mutex.
  std::lock_guard lock(failure_mutex_);
  return failure_;
}

void TTaliqUpdate::NoteFailure(std::string reason) {
  std::lock_guard lock(failure_mutex_);
  failure_ = std::move(reason);
}

namespace {

// An HTTPS failure in words: the status of a refused request, else the transfer's own reason.
std::string HttpsFailureText(const HttpsResult& result) {
  switch (result.outcome) {
    case HttpsOutcome::kHttpStatus:
      return "the server answered HTTP " + std::to_string(result.status);
    case HttpsOutcome::kTooLarge:
      return "the answer is larger than allowed";
    case HttpsOutcome::kCancelled:
      return "the transfer was stopped";
    default:
      return result.error.empty() ? std::string("the transfer failed") : result.error;
  }
}

}  // namespace

// Returns the catalogue's bytes from the local file if one is set, else from the server. An empty
// optional means failure, with the reason already noted; an empty string is a successful answer
// that ProcessXMLInput treats specially.
std::optional<std::string> TTaliqUpdate::FetchCatalogue() {
  if (!local_catalogue_.empty()) {
    std::optional<std::string> data = ReadWholeFile(local_catalogue_, kMaxCatalogueBytes);
    if (!data) NoteFailure("the catalogue \"" + local_catalogue_ + "\" cannot be read");
    return data;
  }
  const UpdateServer server = ResolveUpdateServer(settings_);
  if (!IsUsableUpdateHost(server.host)) {
    NoteFailure("no usable update server is set");
    return std::nullopt;
  }
  HttpsGetOptions request;
  request.url = UpdateUrl(server, kCataloguePath);
  request.ca_file = server.ca_file;
  try {
    request.user_agent = UserAgent();
  } catch (const std::exception& error) {
    NoteFailure(error.what());
    return std::nullopt;
  }
  request.connect_timeout = connect_timeout_;
  request.stall_timeout = stall_timeout_;
  // The body is gathered whole in memory, so it gets the same limit as a local catalogue.
  request.max_body = kMaxCatalogueBytes;
  std::string body;
  const HttpsResult result = HttpsGet(
      request,
      [&body](std::string_view chunk) {
        body.append(chunk);
        return true;
      },
      StopToken());
  if (result.outcome != HttpsOutcome::kOk) {
    NoteFailure("the catalogue could not be fetched: " + HttpsFailureText(result));
    return std::nullopt;
  }
  return body;
}

bool TTaliqUpdate::CheckCatalogue() {
  // Clears the reason of an earlier attempt, so that LastFailure speaks of this check alone.
  NoteFailure({});
  const std::optional<std::string> data = FetchCatalogue();
  return data && !Terminated() && ProcessXMLInput(*data);
}

// Parses the catalogue and replaces the application lists with its entries. Empty data means the
// last good catalogue is used again, and fails if there has been none.
bool TTaliqUpdate::ProcessXMLInput(std::string_view data) {
  const bool fresh = !data.empty();
  if (!fresh) {
    if (last_catalogue_.empty()) return false;
    data = last_catalogue_;
  }
  CatalogueResult catalogue = ParseCatalogue(data);
  if (!catalogue.ok) {
    NoteFailure("the catalogue cannot be read: " +
                (catalogue.error.empty() ? std::string("not a valid catalogue") : catalogue.error));
    return false;
  }
  if (fresh) {
    // Stored only after parsing succeeded, so a broken answer does not displace the last good
    // catalogue. The saved file is the one SilentCheck names to the program it starts; a failed
    // write does not fail the check.
    last_catalogue_ = std::string(data);
    WriteFileAtomically(folders_.transactions + std::string(kSavedCatalogue), last_catalogue_);
  }
  // The lists are swapped on the main thread, where event handlers may read them. `clean_` is
  // emptied together with `remote_` because it points at entries that are destroyed here.
  OnMainThread([this, &catalogue] {
    checked_for_updates_ = true;
    clean_.clear();
    remote_.clear();
    for (TRemoteApplicationInfo& entry : catalogue.entries) {
      remote_.push_back(std::make_unique<TRemoteApplicationInfo>(std::move(entry)));
    }
    // Must come before the events: they are allowed only in an idle state, and a handler that
    // calls Run would be turned away while the status still said checking.
    status_ = TTaliqUpdateStatus::usDone;
    RaiseCheckResult();
  });
  return true;
}

// Runs the call on the main thread, or directly on the calling thread if none is installed.
// Returns whether it ran, which is false once the engine is stopping.
bool TTaliqUpdate::OnMainThread(const std::function<void()>& call) {
  platform::MainThread* main = platform::InstalledMainThread();
  if (main == nullptr) {
    call();
    return true;
  }
  // The main thread may take the call just as the engine is being stopped;
  // a stopping engine reports nothing more.
  bool ran = false;
  // The lambda refers to locals of this function, so this relies on RunSync not returning while
  // the call may still run.
  main->RunSync(
      [this, &call, &ran] {
        if (Terminated()) return;
        call();
        ran = true;
      },
      StopToken());
  return ran;
}

void TTaliqUpdate::Raise(const TNotifyEvent& event, bool allowed) {
  if (event && allowed) event(*this);
}

void TTaliqUpdate::RaiseUnable() {
  OnMainThread([this] {
    switch (type_.load()) {
      case TTaliqUpdateType::upInstall:
        Raise(OnUnableInstall, ReadyOrDone());
        break;
      case TTaliqUpdateType::upUpdate:
      case TTaliqUpdateType::upRepair:
        Raise(OnUnableUpdate, ReadyOrDone());
        break;
      case TTaliqUpdateType::upUninstall:
        break;
    }
  });
}

// Called on the main thread by ProcessXMLInput. CheckUpdatesAvailable raises its own available or
// unavailable event first, so a check gives two events, the general one and then the one for the
// run's type. An uninstall gives neither.
void TTaliqUpdate::RaiseCheckResult() {
  switch (type_.load()) {
    case TTaliqUpdateType::upInstall:
      Raise(CheckUpdatesAvailable() ? OnNewInstall : OnNoInstall, ReadyOrDone());
      break;
    case TTaliqUpdateType::upUpdate:
    case TTaliqUpdateType::upRepair:
      Raise(CheckUpdatesAvailable() ? OnNewUpdate : OnNoUpdate, ReadyOrDone());
      break;
    case TTaliqUpdateType::upUninstall:
      break;
  }
}

bool TTaliqUpdate::NewVersion(std::string_view remote, std::string_view local) const {
  return setup::NewVersion(type_, beta_tester_, remote, local);
}

// Finds an application that is both in `remote_` and recorded as installed, reading the record
// afresh. As a side effect it sets the entry's `doUpdate`, which CheckUpdatesAvailable relies on.
// The pointer lasts until the next successful check replaces the list.
TRemoteApplicationInfo* TTaliqUpdate::GetInstalledApplicationByID(uint8_t id) {
  const IniFile ini = LoadVersionIni(folders_);
  for (const auto& entry : remote_) {
    if (entry->id != id || !ini.SectionExists(entry->Name)) continue;
    entry->doUpdate = NewVersion(entry->Version, ini.ReadString(entry->Name, "version"));
    return entry.get();
  }
  return nullptr;
}

bool TTaliqUpdate::CheckUpdatesAvailable() {
  if (!checked_for_updates_) return false;
  bool available = false;
  for (const auto& entry : remote_) {
    if (IsUpdaterOrLibraries(entry->id)) continue;
    // A strict engine looks at its target alone and counts a missing installation as available.
    // Otherwise only newer versions of installed applications count, and the first one found
    // settles it.
    if (strict_) {
      if (entry->id != TargetApplicationID) continue;
      const TRemoteApplicationInfo* installed = GetInstalledApplicationByID(entry->id);
      // Reads the `doUpdate` that the lookup just refreshed, so the lookup has to come first.
      // Without an installation there is nothing to compare and the entry counts at once.
      available = installed == nullptr || entry->doUpdate;
    } else {
      const TRemoteApplicationInfo* installed = GetInstalledApplicationByID(entry->id);
      available = installed != nullptr && installed->doUpdate && entry->doUpdate;
    }
    if (available) break;
  }
  const TNotifyEvent& event = available ? OnUpdatesAvailable : OnUpdatesUnavailable;
  if (event) event(*this);
  return available;
}

// Chooses what a run takes, in catalogue order, which is then also the order of downloading and
// installing.
void TTaliqUpdate::BuildList() {
  clean_.clear();
  const IniFile ini = LoadVersionIni(folders_);
  for (const auto& entry : remote_) {
    const bool installed = ini.SectionExists(entry->Name);
    const bool newer =
        installed && NewVersion(entry->Version, ini.ReadString(entry->Name, "version"));
    // Tested first, so a missing or outdated updater or library package joins any run, whatever
    // its mode or the deselection.
    if (IsUpdaterOrLibraries(entry->id) && (!installed || newer)) {
      clean_.push_back(entry.get());
    } else if (deselected_.contains(entry->id)) {
      continue;
    } else if (strict_) {
      // A strict run takes its target whatever version is installed, so the same version can be
      // installed again. An install run that is not strict adds no application here.
      if (entry->id == TargetApplicationID) clean_.push_back(entry.get());
    } else if (type_ == TTaliqUpdateType::upUpdate || type_ == TTaliqUpdateType::upRepair) {
      // What the run takes is what is marked for updating, so a list built
      // from the run offers each of its applications.
      if (newer) {
        entry->doUpdate = true;
        clean_.push_back(entry.get());
      }
    }
  }
}

void TTaliqUpdate::SetDeselected(uint8_t id, bool deselected) {
  // BuildList would add these regardless, so deselecting them is ignored. For the others the
  // choice takes effect when the list is next built.
  if (IsUpdaterOrLibraries(id)) return;
  if (deselected) {
    deselected_.insert(id);
  } else {
    deselected_.erase(id);
  }
}

// The index counts installed applications only. If `remote_` holds the updater, an application not
// installed and one installed, index 0 is the last of them. The filter must match
// GetInstalledCount, whose result callers use as the bound.
TRemoteApplicationInfo* TTaliqUpdate::GetInstalledByIndex(int index) {
  if (index < 0 || index >= static_cast<int>(remote_.size())) return nullptr;
  const IniFile ini = LoadVersionIni(folders_);
  int seen = 0;
  for (const auto& entry : remote_) {
    if (IsUpdaterOrLibraries(entry->id) || !ini.SectionExists(entry->Name)) continue;
    if (seen++ == index) return entry.get();
  }
  return nullptr;
}

int TTaliqUpdate::GetInstalledCount() const {
  const IniFile ini = LoadVersionIni(folders_);
  int count = 0;
  for (const auto& entry : remote_) {
    if (!IsUpdaterOrLibraries(entry->id) && ini.SectionExists(entry->Name)) ++count;
  }
  return count;
}

void TTaliqUpdate::Run() {
  if (!checked_for_updates_) return;
  // Unless the target is the updater itself or `proceed_` is set, this engine installs nothing and
  // leaves the work to a separately started setup program.
  if (TargetApplicationID != kSetupApplicationID && !proceed_) {
    SilentCheck();
    return;
  }
  TTaliqUpdateStatus expected = status_;
  if (expected != TTaliqUpdateStatus::usReady && expected != TTaliqUpdateStatus::usDone) return;
  NoteFailure({});
  // Ends an attempt before any package is touched. The status is set to done first because the
  // events below are raised only in an idle state.
  const auto unable = [this](std::string reason) {
    NoteFailure(std::move(reason));
    status_ = TTaliqUpdateStatus::usDone;
    if (type_ == TTaliqUpdateType::upInstall) {
      Raise(OnUnableInstall, ReadyOrDone());
    } else if (type_ != TTaliqUpdateType::upUninstall) {
      Raise(OnUnableUpdate, ReadyOrDone());
    }
  };
  if (remote_.empty()) return unable("the catalogue lists no application");
  // A record that cannot be read would be overwritten by this run's
  // sections alone; nothing starts until it can be read.
  if (IniFile ini; LoadVersionIni(folders_, ini) == IniStatus::kUnreadable) {
    NoteFailure("\"" + folders_.VersionIni() + "\" cannot be read");
    status_ = TTaliqUpdateStatus::usDone;
    Raise(OnRunFailed, true);
    return;
  }
  BuildList();
  if (clean_.empty()) return unable("nothing in the catalogue is to be installed");
  // Two setup programs must never unpack into one product folder at once.
  const std::string lock_path = folders_.transactions + std::string(kRunLockFile);
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) return unable("the run lock cannot be made: " + std::string(std::strerror(errno)));
  // The lock belongs to the open descriptor, not the process, so a second engine in the same
  // program is kept out as well.
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(lock);
    if (!held) return unable("the run lock cannot be taken: " + std::string(std::strerror(errno)));
    status_ = TTaliqUpdateStatus::usDone;
    Raise(OnOtherRun, true);
    return;
  }
  run_lock_ = lock;
  // Everything the run needs is set while the status is still idle; once the exchange below
  // succeeds, the engine thread may use it at once.
  unreported_download_ = 0;
  unreported_install_ = 0;
  download_index_ = -1;
  install_index_ = -1;
  placed_.clear();
  Raise(OnInitialization, true);
  // The engine thread turns a finished check's "done" into "ready" on its own, and may do so
  // while this run was being prepared: both are idle, so the run starts from either.
  while (!status_.compare_exchange_weak(expected, TTaliqUpdateStatus::usDownloading)) {
    // A failed exchange loads the present status into `expected`. If done has become ready, the
    // next pass succeeds with the new value; a spurious failure just tries again. Any other status
    // ends the attempt.
    if (expected != TTaliqUpdateStatus::usReady && expected != TTaliqUpdateStatus::usDone) {
      ReleaseRunLock();
      unable("a check was still running");
      return;
    }
  }
}

// Starts a separate setup program with the saved catalogue, provided the engine is idle and the
// "app_update" setting is on. Without a settings source it counts as off.
void TTaliqUpdate::SilentCheck() {
  if (!ReadyOrDone()) return;
  const std::string enabled = settings_ ? settings_("app_update") : std::string();
  if (enabled != "1" && enabled != "true" && enabled != "True") return;
  const std::vector<std::string> arguments = {
      "+popup", "+silent", "+app:" + std::to_string(TargetApplicationID.load()),
      "+update:" + folders_.transactions + std::string(kSavedCatalogue)};
  if (CurrentApplicationID != kSetupApplicationID) {
    const uint32_t now = Tick();
    // `launched_` is needed because a tick value alone cannot say that nothing was launched yet.
    // Both are set before the start, so a start that fails also waits out the interval.
    if (launched_ && now - last_launch_ <= kRelaunchIntervalMs) return;
    launched_ = true;
    last_launch_ = now;
    platform::StartProgram(folders_.product + "update.app/Contents/MacOS/Setup", arguments);
    return;
  }
  // The updater runs from a copy in the transactions folder, because a run may replace
  // "update.app", the bundle it would otherwise be running from.
  std::string self = self_executable_;
  if (self.empty()) {
    std::error_code error;
    self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) return;
  }
  const std::string copy = folders_.transactions + ExtractFileName(self);
  // A copy left by an older program is refreshed, so the relaunch always
  // runs the code that asked for it. The program is tens of MiB: it is
  // compared and copied in steps, never held whole.
  if (!SameFileContent(self, copy) && !CopyFileAtomically(self, copy)) return;
  // Done for an unchanged copy too, since equal content says nothing about its mode.
  if (::chmod(copy.c_str(), 0755) != 0) return;
  platform::StartProgram(copy, arguments);
}

void TTaliqUpdate::ReleaseRunLock() {
  // The exchange hands the descriptor to one caller only, so a stage and the destructor may both
  // call this and it is closed once. Closing it drops the lock.
  const int lock = run_lock_.exchange(-1);
  if (lock >= 0) ::close(lock);
}

// Gives null for -1, the value of an index outside a run, and for one past the last package, which
// InstallStage takes as the sign that all are installed.
const TRemoteApplicationInfo* TTaliqUpdate::CurrentEntry(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(clean_.size())) return nullptr;
  return clean_[static_cast<size_t>(index)];
}

void TTaliqUpdate::RaiseProgress(const TNotifyEvent& event, TTaliqUpdateStatus stage, bool force) {
  if (!event) return;
  const uint32_t now = GetTickCount();
  // Skipped bytes are not lost: they stay in the unreported counter. Chunks of 40 and 60 KB within
  // 100 ms after an event go out as 100 KB with the next one. `force` flushes the rest at the end
  // of a package.
  if (!force && now - last_progress_tick_ < kProgressIntervalMs) return;
  last_progress_tick_ = now;
  // Each event carries every byte since the one before, so the bar counts
  // all of them exactly once.
  const bool downloading = stage == TTaliqUpdateStatus::usDownloading;
  std::atomic<int64_t>& reported = downloading ? last_download_size_ : last_install_size_;
  reported = (downloading ? unreported_download_ : unreported_install_).exchange(0);
  OnMainThread([&] { Raise(event, status_ == stage); });
  // Outside an event the size reads 0, so a caller that polls between events does not add the same
  // bytes twice.
  reported = 0;
}

void TTaliqUpdate::DownloadStage() {
  // Run leaves the index at -1, so the first pass takes package 0.
  const int32_t index = ++download_index_;
  const TRemoteApplicationInfo* entry = CurrentEntry(index);
  if (entry == nullptr) {
    FailRun("the run's list changed while it ran");
    return;
  }
  if (!DownloadPackage(*entry)) {
    FailRun(entry->Filename + " could not be downloaded: " + LastFailure());
    return;
  }
  // The bytes since the last event reach the bar also for the last package.
  RaiseProgress(OnDownloadProgress, TTaliqUpdateStatus::usDownloading, true);
  // Every package is downloaded before the first is installed, so a failed download leaves the
  // installed copies untouched. With three packages, indexes 0 and 1 keep the status and index 2
  // moves on to installing.
  if (index >= static_cast<int32_t>(clean_.size()) - 1) {
    install_index_ = 0;
    status_ = TTaliqUpdateStatus::usInstalling;
  }
}

// Downloads into a ".downloading" file and renames it only when complete, so the final name does
// not hold a partial package. Leftovers under both names are removed first.
bool TTaliqUpdate::DownloadPackage(const TRemoteApplicationInfo& entry) {
  const std::string final_path = folders_.transactions + entry.Filename;
  const std::string partial = final_path + ".downloading";
  ::unlink(partial.c_str());
  ::unlink(final_path.c_str());
  last_download_size_ = 0;
  full_download_size_ = 0;
  const UpdateServer server = ResolveUpdateServer(settings_);
  if (!IsUsableUpdateHost(server.host)) {
    NoteFailure("no usable update server is set");
    return false;
  }
  HttpsGetOptions request;
  request.url = UpdateUrl(server, std::string(kPackagePath) + entry.Filename);
  request.ca_file = server.ca_file;
  try {
    request.user_agent = UserAgent();
  } catch (const std::exception& error) {
    NoteFailure(error.what());
    return false;
  }
  request.connect_timeout = connect_timeout_;
  request.stall_timeout = stall_timeout_;
  // A catalogue size caps the transfer; zero or less means unknown and leaves the default limit in
  // force.
  if (entry.FileSize > 0) request.max_body = static_cast<uint64_t>(entry.FileSize);
  DownloadFile file(partial);
  if (!file.is_open()) {
    NoteFailure("\"" + partial + "\" cannot be written: " + std::strerror(errno));
    return false;
  }
  const HttpsResult result = HttpsGet(
      request,
      [this, &file](std::string_view chunk) {
        if (!file.Append(chunk)) return false;
        full_download_size_ += static_cast<int64_t>(chunk.size());
        unreported_download_ += static_cast<int64_t>(chunk.size());
        RaiseProgress(OnDownloadProgress, TTaliqUpdateStatus::usDownloading, false);
        return true;
      },
      StopToken());
  // The checks run in order and Finish is reached only with a good transfer of the right size. The
  // branches below follow the same order, so the reason names the first check that failed: 800
  // bytes against a catalogue size of 1000 gives the size message.
  const bool complete = result.outcome == HttpsOutcome::kOk &&
                        (entry.FileSize <= 0 || full_download_size_ == entry.FileSize) &&
                        file.Finish();
  if (!complete || ::rename(partial.c_str(), final_path.c_str()) != 0) {
    if (result.outcome != HttpsOutcome::kOk) {
      NoteFailure(HttpsFailureText(result));
    } else if (entry.FileSize > 0 && full_download_size_ != entry.FileSize) {
      NoteFailure("the package has " + std::to_string(full_download_size_.load()) +
                  " bytes where the catalogue says " + std::to_string(entry.FileSize));
    } else {
      NoteFailure("\"" + final_path + "\" cannot be written: " + std::strerror(errno));
    }
    ::unlink(partial.c_str());
    return false;
  }
  return true;
}

void TTaliqUpdate::InstallStage() {
  const int32_t index = install_index_;
  const TRemoteApplicationInfo* entry = CurrentEntry(index);
  if (entry == nullptr) {
    // With two packages, indexes 0 and 1 are installed and index 2 finds no entry, which ends the
    // stage.
    status_ = TTaliqUpdateStatus::usRegistering;
    return;
  }
  switch (InstallPackage(*entry)) {
    case PlaceResult::kPlaced:
      break;
    case PlaceResult::kFailed:
      FailRun(entry->Filename + " could not be installed: " + LastFailure());
      return;
    case PlaceResult::kStopped:
      // Ends the loop without recording, reporting or unlocking, so the folders stay as a kill at
      // that step would leave them for RecoverPlacements.
      abandoned_ = true;
      return;
  }
  // Added only when every top-level entry of the package is in place. FailRun records this list
  // too, so packages finished before a failure keep their new versions on record.
  placed_.push_back(entry);
  RaiseProgress(OnInstallProgress, TTaliqUpdateStatus::usInstalling, true);
  // Moved on only after the progress event, whose handler reads the sizes of the entry this index
  // points at.
  install_index_ = index + 1;
}

namespace {

bool MakeExecutable(const std::filesystem::path& file) {
  struct stat st {};
  // Uses lstat and asks for a regular file, because chmod follows links and would change the mode
  // of whatever a link points to.
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::chmod(file.c_str(), 0755) == 0;
}

}  // namespace

// Unpacks one package into staging inside the product folder, then places its top-level entries
// one at a time. The downloaded package is deleted whether or not unpacking succeeded.
PlaceResult TTaliqUpdate::InstallPackage(const TRemoteApplicationInfo& entry) {
  last_install_size_ = 0;
  full_install_size_ = 0;
  try {
    folders::MakeFolder(folders_.product);
  } catch (const folders::FolderError& error) {
    NoteFailure(error.what());
    return PlaceResult::kFailed;
  }
  const std::string package = folders_.transactions + entry.Filename;
  const UnpackResult unpacked = ExtractPackage(
      package, folders_.product, UnpackCap(entry.OriginalSize),
      [this](uint64_t done, uint64_t) {
        // `done` is a running total, so only the growth is added: 300 after 200 adds 100.
        unreported_install_ += static_cast<int64_t>(done) - full_install_size_;
        full_install_size_ = static_cast<int64_t>(done);
        RaiseProgress(OnInstallProgress, TTaliqUpdateStatus::usInstalling, false);
      },
      StopToken());
  ::unlink(package.c_str());
  if (!unpacked.ok) {
    NoteFailure(unpacked.error.empty() ? std::string("the package cannot be unpacked")
                                       : unpacked.error);
    return PlaceResult::kFailed;
  }
  const std::filesystem::path staging = unpacked.staging;
  PlaceResult result = PlaceResult::kPlaced;
  // Stops at the first entry that is not placed; entries placed before it stay, and the package is
  // then not recorded.
  for (const std::string& name : unpacked.top_level) {
    result = PlaceEntry(entry, staging, name);
    if (result == PlaceResult::kFailed) NoteFailure("\"" + name + "\" cannot be put in place");
    if (result != PlaceResult::kPlaced) break;
  }
  // A stopped placement leaves its staging as a kill would.
  if (result != PlaceResult::kStopped) {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
  }
  return result;
}

// Routes one unpacked entry: the updater bundle goes to "update.app" in the product folder, other
// bundles to the Desktop, and the rest to the product folder under their own names.
PlaceResult TTaliqUpdate::PlaceEntry(const TRemoteApplicationInfo& entry,
                                     const std::filesystem::path& staging,
                                     const std::string& name) {
  const std::filesystem::path product = folders_.product;
  const std::filesystem::path staged = staging / name;
  // Must be tested before the general ".app" rule, which would send the updater to the Desktop.
  if (name == "Setup.app") {
    if (!MakeExecutable(staged / "Contents/MacOS/Setup")) return PlaceResult::kFailed;
    return PlaceAtomically(staged, product / "update.app", placement_gate_);
  }
  // A bundle name needs at least one character before ".app": "A.app" goes on to the Desktop,
  // while "data" is placed in the product folder.
  if (name.size() <= 4 || !name.ends_with(".app")) {
    return PlaceAtomically(staged, product / name, placement_gate_);
  }
  // The Desktop name comes from our own table, never from the catalogue.
  const TZEMApplication* row = FindApplication(entry.id);
  if (row == nullptr) return PlaceResult::kFailed;
  // The executable Finish will start: the one "Info.plist" names.
  const std::string executable = platform::BundleExecutableFile(staged.string());
  // Checked while the bundle is still in staging, so one without a usable executable fails before
  // the old copy is moved.
  if (executable.empty() || !MakeExecutable(executable)) return PlaceResult::kFailed;
  try {
    folders::MakeFolder(folders_.desktop);
  } catch (const folders::FolderError&) {
    return PlaceResult::kFailed;
  }
  return PlaceAtomically(staged, DesktopBundlePath(folders_.desktop, row->display_name),
                         placement_gate_);
}

void TTaliqUpdate::RegisterStage() {
  RaiseProgress(OnRegister, TTaliqUpdateStatus::usRegistering, true);
  perform_cleanup_ = true;
  // Saved before OnFinish is raised, so a handler that reads the record finds the new versions.
  if (!RecordPlaced()) {
    FailRun("\"" + folders_.VersionIni() + "\" cannot be written");
    return;
  }
  // The status is still registering here, so a handler that calls Run is turned away.
  OnMainThread([this] { Raise(OnFinish, true); });
  status_ = TTaliqUpdateStatus::usDone;
  ReleaseRunLock();
}

// Writes the id and version of each placed package to "version.ini". Each path empties `placed_`,
// so when RegisterStage fails here and FailRun calls again, there is nothing left to record.
bool TTaliqUpdate::RecordPlaced() {
  if (placed_.empty()) return true;
  IniFile ini;
  // Saving after an unreadable record would replace it with these sections alone and lose the
  // other applications.
  if (LoadVersionIni(folders_, ini) == IniStatus::kUnreadable) {
    placed_.clear();
    return false;
  }
  bool ok = true;
  for (const TRemoteApplicationInfo* entry : placed_) {
    // `ok` stands last so that an earlier failure does not keep later entries from being written.
    // The save below also runs after a failure and keeps the entries that did succeed.
    ok = ini.WriteString(entry->Name, "id", std::to_string(entry->id)) &&
         ini.WriteString(entry->Name, "version", entry->Version) && ok;
  }
  placed_.clear();
  return ini.Save(folders_.VersionIni()) && ok;
}

// Ends a run from any stage. The placed packages are recorded while the lock is still held; then
// the status turns idle and the lock is freed before the event, so its handler may start a new
// run.
void TTaliqUpdate::FailRun(std::string reason) {
  NoteFailure(std::move(reason));
  RecordPlaced();
  download_index_ = -1;
  install_index_ = -1;
  status_ = TTaliqUpdateStatus::usReady;
  ReleaseRunLock();
  OnMainThread([this] { Raise(OnRunFailed, ReadyOrDone()); });
}

// Rounds down and stays within 0 to 100: 2 of 3 gives 66, and 999 of 1000 gives 99. A total that
// is unknown or zero gives 0.
int TTaliqUpdate::Percent(int64_t done, int64_t total) {
  if (total <= 0 || done <= 0) return 0;
  if (done >= total) return 100;
  // 128 bits, so that sizes near the 64-bit limit cannot overflow.
  return static_cast<int>(static_cast<__int128>(done) * 100 / total);
}

// The number of the current package, counted from 1: index 0 gives 1, and -1 gives 0 both before
// the first package and outside a run.
int TTaliqUpdate::GetDownloadSteps() const {
  return status_ == TTaliqUpdateStatus::usDownloading || CurrentEntry(download_index_)
             ? download_index_ + 1
             : 0;
}

int TTaliqUpdate::GetInstallSteps() const {
  return status_ == TTaliqUpdateStatus::usInstalling || CurrentEntry(install_index_)
             ? install_index_ + 1
             : 0;
}

int64_t TTaliqUpdate::GetDownloadTotalBytes() const {
  const TRemoteApplicationInfo* entry = CurrentEntry(download_index_);
  return entry != nullptr ? entry->FileSize : 0;
}

int64_t TTaliqUpdate::GetDownloadRemaining() const {
  const TRemoteApplicationInfo* entry = CurrentEntry(download_index_);
  // Kept from going negative: with an unknown size of 0 and 500 bytes received, the answer is 0
  // and not -500.
  return entry != nullptr ? std::max<int64_t>(0, entry->FileSize - full_download_size_) : 0;
}

int64_t TTaliqUpdate::GetInstallTotalBytes() const {
  // Unpacking counts unpacked bytes, so its total is the unpacked size.
  const TRemoteApplicationInfo* entry = CurrentEntry(install_index_);
  return entry != nullptr ? entry->OriginalSize : 0;
}

// The bytes since the previous progress event, meant to be read inside the handler, since
// RaiseProgress sets them back to 0 afterwards. GetTotalDownloadedBytes gives the running total of
// the current package.
int64_t TTaliqUpdate::GetDownloadedBytes() const {
  return CurrentEntry(download_index_) ? last_download_size_.load() : 0;
}

int64_t TTaliqUpdate::GetInstalledBytes() const {
  return CurrentEntry(install_index_) ? last_install_size_.load() : 0;
}

int64_t TTaliqUpdate::GetTotalDownloadedBytes() const {
  return CurrentEntry(download_index_) ? full_download_size_.load() : 0;
}

int64_t TTaliqUpdate::GetTotalInstalledBytes() const {
  return CurrentEntry(install_index_) ? full_install_size_.load() : 0;
}

std::string TTaliqUpdate::GetItemDescription() const {
  // Read once, so both tests judge the same stage. Outside downloading and installing no entry is
  // chosen and the placeholder is returned.
  const TTaliqUpdateStatus status = status_;
  const TRemoteApplicationInfo* entry = nullptr;
  if (status == TTaliqUpdateStatus::usDownloading) entry = CurrentEntry(download_index_);
  if (status == TTaliqUpdateStatus::usInstalling) entry = CurrentEntry(install_index_);
  return entry != nullptr ? entry->FullName : "[N/A]";
}

// The pointer leads into `remote_`, so it must not be kept past the next successful check, which
// destroys those entries.
TRemoteApplicationInfo* TTaliqUpdate::GetUpdateByIndex(int index) {
  if (index < 0 || index >= static_cast<int>(clean_.size())) return nullptr;
  return clean_[static_cast<size_t>(index)];
}

}  // namespace taliq::setup
