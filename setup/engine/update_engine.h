// TTaliqUpdate, the update engine thread: it fetches the update catalogue
// over HTTPS (or reads the local catalogue named on the command line), keeps
// it as "update.xml" in the transactions folder, compares it with the
// installed versions in "version.ini", and tells the wizard on the main
// thread whether a new installation or update exists. While idle it fetches
// the catalogue again every 900,000 ms. On Run it downloads the run's
// packages into the transactions folder, unpacks them into the product
// folder (package_unpack.h), places "Setup.app" as "update.app" and every
// other bundle on the Desktop, and records the placed packages in
// "version.ini"; or, for the silent check, starts the setup program with
// "+popup", "+silent", "+app:" and "+update:".
//
// Every entry is put in place in one step (placement.h); creating the
// engine first finishes or undoes what a run killed during placement left.
//
// Ownership: the creator owns the engine; it is created suspended and starts
// its thread on Resume or on the first SetBetaTester. Destroying it stops the
// thread, cancels a running request and returns within about a second, also
// while the thread waits in a call on the main thread.
//
// Threads: the engine's own thread runs the stage loop and the transfer.
// Every event runs on the main thread (through the installed
// platform::MainThread; without one, on the engine's thread) while the engine
// waits. The catalogue lists are replaced only on the main thread, so the
// list functions below (BuildList, CheckUpdatesAvailable, the installed and
// update readers) belong to the main thread. The settings setters, Status
// and the Boolean readers may be called from any thread.
#ifndef TALIQ_SETUP_ENGINE_UPDATE_ENGINE_H_
#define TALIQ_SETUP_ENGINE_UPDATE_ENGINE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/thread.h"
#include "setup/engine/placement.h"
#include "setup/engine/update_folders.h"
#include "setup/engine/update_server.h"
#include "setup/engine/update_types.h"

namespace taliq::setup {

// How long the engine stays idle between two catalogue checks.
inline constexpr uint32_t kRecheckIntervalMs = 900000;

struct UpdateEngineOptions {
  // The folders to work in; DefaultUpdateFolders() when not given.
  std::optional<UpdateFolders> folders;
  // Reads the settings "update_host" and "update_ca_file".
  SettingsReader settings;
  // The millisecond tick of the re-check rule; TThread::GetTickCount when
  // empty. Tests drive it by hand.
  std::function<uint32_t()> tick_count;
  std::chrono::milliseconds connect_timeout{60000};
  std::chrono::milliseconds stall_timeout{60000};
  // The running program, copied for the silent relaunch of the setup
  // program; /proc/self/exe when empty.
  std::string self_executable;
  // Called between the steps of placing each unpacked entry; answering
  // false stops the engine there as a kill would (tests).
  PlacementGate placement_gate;
};

class TTaliqUpdate : public TThread {
 public:
  using TNotifyEvent = std::function<void(TTaliqUpdate& sender)>;

  // Creates the engine suspended, makes the run-time libraries folder when it
  // is missing and reads the installed list from "version.ini".
  explicit TTaliqUpdate(UpdateEngineOptions options = {});
  ~TTaliqUpdate() override;

  // The catalogue file named on the command line; when set, the engine reads
  // it instead of asking the server. Call before the thread starts.
  void SetLocalCatalogue(std::string path);

  void SetUpdateType(TTaliqUpdateType type) { type_ = type; }
  TTaliqUpdateType UpdateType() const { return type_; }

  // Strict: only the target application counts (an installation); the
  // wizard clears it for updates and repairs.
  void SetStrictUpdate(bool strict) { strict_ = strict; }
  bool StrictUpdate() const { return strict_; }

  // Whether build numbers take part in the version rule; also starts the
  // thread when it is still suspended.
  void SetBetaTester(bool value);
  bool BetaTester() const { return beta_tester_; }

  TTaliqUpdateStatus Status() const { return status_; }
  bool CheckedForUpdates() const { return checked_for_updates_; }

  // The wizard's "+proceed" mode: Run then starts a run even outside the
  // setup program's own target.
  void SetProceedMode(bool proceed) { proceed_ = proceed; }

  // Starts a run (target 0 or proceed mode) or the silent update check.
  // Nothing happens before a catalogue was taken or while a run is active.
  // A run needs the lock file in the transactions folder; when another
  // program holds it, OnOtherRun follows; when there is nothing to run, the
  // unable event; when "version.ini" exists but cannot be read, OnRunFailed
  // before anything changes. Main thread.
  void Run();

  // Progress readers for the wizard; main thread. Download readers answer 0
  // outside the download stage, install readers outside the install stage.
  // GetDownloadedBytes and GetInstalledBytes are the bytes since the
  // previous progress event (so a bar that adds them up counts every byte
  // once); the install totals count unpacked bytes against the entry's
  // unpacked size.
  int GetDownloadSteps() const;
  int GetDownloadCount() const { return GetUpdatesCount(); }
  int GetInstallSteps() const;
  int GetInstallCount() const { return GetUpdatesCount(); }
  int64_t GetDownloadRemaining() const;
  int64_t GetDownloadTotalBytes() const;
  int64_t GetInstallTotalBytes() const;
  int64_t GetDownloadedBytes() const;
  int64_t GetInstalledBytes() const;
  int64_t GetTotalDownloadedBytes() const;
  int64_t GetTotalInstalledBytes() const;
  // The current entry's display name while downloading or installing,
  // otherwise "[N/A]".
  std::string GetItemDescription() const;
  // A percentage 0 to 100 of `done` out of `total`; 0 when `total` is 0.
  static int Percent(int64_t done, int64_t total);

  // Flips the pause flag, which no stage consults.
  void TogglePause() { paused_ = !paused_; }
  bool Paused() const { return paused_; }

  // Set once a run reaches its registering stage; the program then cleans
  // the transactions folder at exit.
  bool PerformCleanup() const { return perform_cleanup_; }

  // Takes a catalogue: replaces the list with its entries, saves it as
  // "update.xml" in the transactions folder, sets usDone and raises the new
  // or no event of the update type. An empty `data` reuses the last
  // catalogue taken. Returns false, changing nothing, when the catalogue is
  // not readable or there is none to reuse.
  bool ProcessXMLInput(std::string_view data);

  // The version rule (version_rules.h) with this engine's type and beta flag.
  bool NewVersion(std::string_view remote, std::string_view local) const;

  // Whether the catalogue offers something for this run; raises
  // OnUpdatesAvailable or OnUpdatesUnavailable on the calling thread. False
  // without an event until a catalogue was taken.
  bool CheckUpdatesAvailable();

  // Fills the run's selection from the catalogue, leaving out the
  // applications the user deselected.
  void BuildList();

  // Leaves application `id` out of the selections BuildList makes from now
  // on, or takes it back in; the updater (0) and the run-time libraries
  // (100) are never left out. ClearDeselected takes every one back.
  void SetDeselected(uint8_t id, bool deselected);
  void ClearDeselected() { deselected_.clear(); }

  // The first catalogue entry with this id when "version.ini" has its
  // section; sets the entry's doUpdate by the version rule. Null otherwise.
  TRemoteApplicationInfo* GetInstalledApplicationByID(uint8_t id);

  // The installed applications (ids other than 0 and 100 with a section in
  // "version.ini", which is read again on each call), in list order.
  TRemoteApplicationInfo* GetInstalledByIndex(int index);
  int GetInstalledCount() const;

  // The run's selection.
  TRemoteApplicationInfo* GetUpdateByIndex(int index);
  int GetUpdatesCount() const { return static_cast<int>(clean_.size()); }

  // The catalogue (or, before one was taken, the installed list).
  const std::vector<std::unique_ptr<TRemoteApplicationInfo>>& RemoteApplications() const {
    return remote_;
  }

  TNotifyEvent OnInitialization, OnUnableUpdate, OnNewUpdate, OnNoUpdate, OnUnableInstall,
      OnNewInstall, OnNoInstall, OnDownloadProgress, OnInstallProgress, OnRegister, OnFinish,
      OnUpdatesAvailable, OnUpdatesUnavailable;
  // A package failed to download, unpack or place; the run has ended and the
  // engine is idle again.
  TNotifyEvent OnRunFailed;
  // Run was refused because another setup program holds the run lock.
  TNotifyEvent OnOtherRun;

  // Why the last check or run failed, in words ("the catalogue could not be
  // fetched: ..."), for the unable and failed events; empty when nothing
  // failed. Any thread; read it on the main thread from those events.
  std::string LastFailure() const;

 protected:
  void Execute() override;

 private:
  // Fetches or reads the catalogue and takes it; false on any failure.
  bool CheckCatalogue();
  // The catalogue's bytes from the server or the local file.
  std::optional<std::string> FetchCatalogue();
  // Runs `call` on the main thread and waits; false when it was refused
  // because the engine is stopping.
  bool OnMainThread(const std::function<void()>& call);
  // Raises `event` on the main thread when `allowed` holds there.
  void Raise(const TNotifyEvent& event, bool allowed);
  // The unable event of the update type.
  void RaiseUnable();
  // The new or no event of the update type; on the main thread.
  void RaiseCheckResult();
  bool ReadyOrDone() const;
  uint32_t Tick() const;

  // The stages of a run, one package per pass.
  void DownloadStage();
  void InstallStage();
  void RegisterStage();
  // Downloads one package to its final name; false on any failure.
  bool DownloadPackage(const TRemoteApplicationInfo& entry);
  // Unpacks and places one package.
  PlaceResult InstallPackage(const TRemoteApplicationInfo& entry);
  // Places the unpacked top-level entry `name` of `staging` where it
  // belongs: "Setup.app" as "update.app", other bundles on the Desktop,
  // everything else in the product folder.
  PlaceResult PlaceEntry(const TRemoteApplicationInfo& entry, const std::filesystem::path& staging,
                         const std::string& name);
  // Finishes or undoes what a killed run left, unless another program's run
  // holds the lock.
  void RecoverKilledRun();
  // Records the placed packages in "version.ini".
  bool RecordPlaced();
  // Ends a run that failed, for `reason`.
  void FailRun(std::string reason);
  // Keeps `reason` for LastFailure.
  void NoteFailure(std::string reason);
  void ReleaseRunLock();
  // The silent update check of Run.
  void SilentCheck();
  const TRemoteApplicationInfo* CurrentEntry(int32_t index) const;
  void RaiseProgress(const TNotifyEvent& event, TTaliqUpdateStatus stage, bool force);

  const UpdateFolders folders_;
  const SettingsReader settings_;
  const std::function<uint32_t()> tick_count_;
  const std::chrono::milliseconds connect_timeout_;
  const std::chrono::milliseconds stall_timeout_;
  std::string local_catalogue_;
  const std::string self_executable_;
  const PlacementGate placement_gate_;
  std::atomic<bool> abandoned_{false};  // a placement was stopped: the thread ends as killed

  std::atomic<TTaliqUpdateStatus> status_{TTaliqUpdateStatus::usReady};
  std::atomic<TTaliqUpdateType> type_{TTaliqUpdateType::upInstall};
  std::atomic<bool> strict_{true};
  std::atomic<bool> beta_tester_{false};
  std::atomic<bool> checked_for_updates_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> perform_cleanup_{false};
  std::atomic<bool> proceed_{false};
  std::atomic<uint32_t> last_check_{0};
  std::atomic<int32_t> download_index_{-1};
  std::atomic<int32_t> install_index_{-1};
  std::atomic<int64_t> last_download_size_{0}, full_download_size_{0};
  std::atomic<int64_t> last_install_size_{0}, full_install_size_{0};
  // Bytes stored or unpacked since the last progress event was raised.
  std::atomic<int64_t> unreported_download_{0}, unreported_install_{0};
  uint32_t last_progress_tick_ = 0;                    // engine thread only
  std::vector<const TRemoteApplicationInfo*> placed_;  // engine thread only
  std::atomic<int> run_lock_{-1};                      // the lock file while a run holds it
  bool launched_ = false;                              // main thread only
  uint32_t last_launch_ = 0;                           // main thread only

  std::string last_catalogue_;  // engine thread only
  mutable std::mutex failure_mutex_;
  std::string failure_;  // guarded by failure_mutex_
  std::vector<std::unique_ptr<TRemoteApplicationInfo>> remote_;
  std::vector<TRemoteApplicationInfo*> clean_;  // points into remote_
  std::set<uint8_t> deselected_;
};

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_ENGINE_UPDATE_ENGINE_H_
