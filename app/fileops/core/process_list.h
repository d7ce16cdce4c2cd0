// FileProcessList: the running file operations of the process, in start
// order, with their workers (TFileProcess). It starts operations
// (StartProcess, StartProcessSession), stops them, installs its table as the
// file system's lookup (adapters find a worker by its stable id), and, as
// the workers' host, hands their failures and ends to whoever shows them:
// the Actions window, or a program without a window (the probe).
//
// A worker's end removes it from the list; its thread is joined in a call
// posted to the main-thread loop right after, so no worker is ever freed
// inside its own synchronous call.
//
// Ownership: the list owns its workers. Destroying it stops every worker and
// joins it. Threads: main thread only; a main-thread loop must be installed
// while workers run.
#ifndef TALIQ_APP_FILEOPS_CORE_PROCESS_LIST_H_
#define TALIQ_APP_FILEOPS_CORE_PROCESS_LIST_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/fileops/core/file_process.h"
#include "app/fileops/core/operation_table.h"

namespace taliq::fileops {

class FileProcessList : public FileProcessHost {
 public:
  // `services` are handed to every worker.
  explicit FileProcessList(FileProcessServices services);
  ~FileProcessList() override;
  FileProcessList(const FileProcessList&) = delete;
  FileProcessList& operator=(const FileProcessList&) = delete;

  // The process's services: the main file system and the identity store of
  // process(), when they are there.
  static FileProcessServices ProcessServices();

  // Starts an operation of `type` over `files` towards `destination` (a
  // folder, which gets a trailing "/"; for a share the contact's PIN, which
  // also becomes the operation's PIN), counting first. `known_fs` is the
  // size the caller knows of items whose size cannot be read locally.
  // OnProcessStarted runs before the worker does.
  TFileProcess& StartProcess(TZEMProcessType type, std::vector<TAdapterFileInfo> files,
                             std::string destination, int64_t known_fs);

  // Starts a receive request of `files` from the contact `pin`: no counting,
  // paused until the user accepts (and a Destination is set).
  TFileProcess& StartProcessSession(TZEMProcessType type, std::vector<TAdapterFileInfo> files,
                                    std::string pin, std::shared_ptr<TZEMNetworkSession> session,
                                    int64_t known_fs);

  // Stops the operation at `index`: a share or receive first tells its
  // contact ("share|" session "|cancel|true"). Its end removes it.
  void StopProcess(size_t index);

  size_t size() const { return processes_.size(); }
  bool empty() const { return processes_.empty(); }
  TFileProcess& at(size_t index) { return *processes_.at(index); }
  // The position of the worker with thread identifier `thread_id`.
  std::optional<size_t> IndexOf(uint32_t thread_id) const;

  // The HandOverInterval of the workers started from now on (zero: they
  // hand over after every step).
  std::chrono::milliseconds HandOverInterval{0};

  // Hooks, each with the operation's position; empty ones are skipped.
  // A new operation stands in the list; its worker starts after the hook.
  std::function<void(size_t index)> OnProcessStarted;
  // A failure of the operation waits for Answer (or a stop).
  std::function<void(size_t index, const ProcessFailure& failure)> OnShowOptions;
  // An adapter transfer of the operation reported progress.
  std::function<void(size_t index)> OnTransferReported;
  // The operation ended a step.
  std::function<void(size_t index)> OnStepEnded;
  // The operation ended; it leaves the list after the hook.
  std::function<void(size_t index)> OnProcessEnded;
  // The list changed after an operation left it.
  std::function<void()> OnProcessRemoved;

  // FileProcessHost.
  void ShowOptions(TFileProcess& process, const ProcessFailure& failure) override;
  void TransferReported(TFileProcess& process) override;
  void StepEnded(TFileProcess& process) override;
  void ProcessEnded(TFileProcess& process) override;

 private:
  TFileProcess& Launch(std::shared_ptr<TFileProcess> process);
  // Sends "share|" session "|cancel|true" to the operation's contact.
  void SendShareCancel(const TFileProcess& process) const;

  const FileProcessServices services_;
  FileOperationTable table_;
  std::vector<std::shared_ptr<TFileProcess>> processes_;
  // Ended workers kept until the list goes, when no main-thread loop can
  // free them.
  std::vector<std::shared_ptr<TFileProcess>> ended_;
};

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CORE_PROCESS_LIST_H_
