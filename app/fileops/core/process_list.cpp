/*
 * Runs file operations from start to end on the main thread. A start call fills in a new worker
 * and hands it to Launch, which enters it in the table and the list before resuming it. Workers
 * report back through the host methods, which turn a thread id into the current list position and
 * call the matching hook. ProcessEnded takes a finished worker out of the list and the table, and
 * leaves its last reference to be dropped later, because the worker is still waiting inside that
 * call.
 */
#include "app/fileops/core/process_list.h"

#include <utility>

#include "app/fileops/core/partial_files.h"
#include "foundation/process.h"
#include "fs/tfs.h"
#include "identity/network_session.h"
#include "identity/tuid.h"
#include "platform/main_thread.h"

namespace taliq::fileops {

FileProcessList::FileProcessList(FileProcessServices services) : services_(services) {
  table_.Install();
  // Copies that a process ended by force left under their partial names.
  if (services_.fs != nullptr) RemoveLeftoverPartialFiles(PartialFilesRecordFolder());
}

// Every worker is told to stop before the first is joined, so they wind down side by side. The
// loop tests the list anew each round because another worker's end, served during a join, can
// shorten it.
FileProcessList::~FileProcessList() {
  for (const std::shared_ptr<TFileProcess>& process : processes_) process->Stop();
  // Each worker is joined as it goes, its synchronous calls served meanwhile.
  while (!processes_.empty()) {
    std::shared_ptr<TFileProcess> process = std::move(processes_.back());
    // Off the list before the join: if this worker reports its end meanwhile, IndexOf finds
    // nothing and ProcessEnded returns at once.
    processes_.pop_back();
    table_.Remove(process->Id());
    process.reset();
  }
}

FileProcessServices FileProcessList::ProcessServices() {
  FileProcessServices services;
  services.fs = MainFS();
  // Null when the process has no identity or one of another type; the users of `uid` test for
  // that.
  services.uid = dynamic_cast<tuid*>(process().uid.get());
  return services;
}

TFileProcess& FileProcessList::StartProcess(TZEMProcessType type,
                                            std::vector<TAdapterFileInfo> files,
                                            std::string destination, int64_t known_fs) {
  auto process = std::make_shared<TFileProcess>(this, services_);
  // For these two types the destination is not a folder, so it must not get a trailing "/".
  const bool contact = type == TZEMProcessType::ptShare || type == TZEMProcessType::ptReceive;
  if (type == TZEMProcessType::ptShare) {
    // The offer's session names the user on its own side and the contact on
    // the other, as the contact's dispatcher checks the sender against it.
    process->Session = std::make_shared<TZEMNetworkSession>();
    if (services_.uid != nullptr) process->Session->Incoming.PIN = services_.uid->fPersonalPIN;
    process->Session->Outgoing.PIN = destination;
  }
  process->CalculatedTime = 0;
  process->isPaused = false;
  process->Terminating = false;
  process->Type = type;
  // Counting comes first; ShareExchange::OfferCounted sends no offer while this is set.
  process->Initializing = true;
  process->FileIndex = -1;
  process->FileProgress = 0;
  process->FileSize = known_fs;
  process->TotalSize = 0;
  process->TotalProgress = 0;
  // "/home/u/docs" becomes "/home/u/docs/". An empty destination stays empty: back() needs a
  // character, and a lone "/" would name the root.
  if (!destination.empty() && !contact && destination.back() != '/') destination += '/';
  // A share's stop and end messages go to the contact it is offered to.
  if (type == TZEMProcessType::ptShare) process->PIN = destination;
  // Moved only now, since the session and the PIN above still copy from it.
  process->Destination = std::move(destination);
  process->ProcessType = type;
  // Counted before the move in the next statement empties `files`.
  process->FilesCount = static_cast<int64_t>(files.size());
  process->Files = std::move(files);
  process->KnownFS = known_fs;
  return Launch(std::move(process));
}

TFileProcess& FileProcessList::StartProcessSession(TZEMProcessType type,
                                                   std::vector<TAdapterFileInfo> files,
                                                   std::string pin,
                                                   std::shared_ptr<TZEMNetworkSession> session,
                                                   int64_t known_fs) {
  auto process = std::make_shared<TFileProcess>(this, services_);
  process->Session = std::move(session);
  process->CalculatedTime = 0;
  // Starts paused with no Destination; ShareExchange writes nothing for a receive whose
  // Destination is empty.
  process->isPaused = true;
  process->Terminating = false;
  process->Type = type;
  process->Initializing = false;
  process->FileIndex = -1;
  process->FileProgress = 0;
  process->FileSize = known_fs;
  process->TotalSize = 0;
  process->TotalProgress = 0;
  process->PIN = std::move(pin);
  process->ProcessType = type;
  process->FilesCount = static_cast<int64_t>(files.size());
  process->Files = std::move(files);
  process->KnownFS = known_fs;
  return Launch(std::move(process));
}

// Keeps a fixed order: table, list, hook, then Resume. The worker's callbacks look it up by
// position, so it must be listed before it runs, and the hook can still set it up.
TFileProcess& FileProcessList::Launch(std::shared_ptr<TFileProcess> process) {
  // Stays valid after the pointer is moved into the list, as the worker itself does not move.
  TFileProcess& started = *process;
  started.HandOverInterval = HandOverInterval;
  const FileOperationId id = table_.Add(process->Link());
  processes_.push_back(std::move(process));
  if (OnProcessStarted) OnProcessStarted(processes_.size() - 1);
  started.Resume(id);
  return started;
}

void FileProcessList::StopProcess(size_t index) {
  if (index >= processes_.size()) return;
  TFileProcess& process = *processes_[index];
  if (process.Type == TZEMProcessType::ptShare || process.Type == TZEMProcessType::ptReceive) {
    // Sent while the session and PIN are still at hand. ProcessEnded sends the same text again; a
    // contact whose operation is already gone finds no match for it.
    SendShareCancel(process);
  }
  process.Stop();
}

// Positions shift when an earlier operation leaves, so they are looked up afresh for each callback
// and not stored.
std::optional<size_t> FileProcessList::IndexOf(uint32_t thread_id) const {
  for (size_t i = 0; i < processes_.size(); ++i) {
    if (processes_[i]->ThreadID() == thread_id) return i;
  }
  return std::nullopt;
}

void FileProcessList::ShowOptions(TFileProcess& process, const ProcessFailure& failure) {
  if (std::optional<size_t> index = IndexOf(process.ThreadID()); index && OnShowOptions) {
    OnShowOptions(*index, failure);
  }
}

void FileProcessList::TransferReported(TFileProcess& process) {
  if (std::optional<size_t> index = IndexOf(process.ThreadID()); index && OnTransferReported) {
    OnTransferReported(*index);
  }
}

void FileProcessList::StepEnded(TFileProcess& process) {
  if (std::optional<size_t> index = IndexOf(process.ThreadID()); index && OnStepEnded) {
    OnStepEnded(*index);
  }
}

// The position found first is used again after OnProcessEnded, so that hook must not take
// operations out of the list.
void FileProcessList::ProcessEnded(TFileProcess& process) {
  const std::optional<size_t> index = IndexOf(process.ThreadID());
  if (!index) return;
  if (OnProcessEnded) OnProcessEnded(*index);
  if (process.Type == TZEMProcessType::ptShare || process.Type == TZEMProcessType::ptReceive) {
    SendShareCancel(process);
  }
  // Holds the worker alive past the erase, which would otherwise drop the list's reference and
  // could free it inside its own call.
  std::shared_ptr<TFileProcess> ended = std::move(processes_[*index]);
  processes_.erase(processes_.begin() + static_cast<std::ptrdiff_t>(*index));
  table_.Remove(ended->Id());
  // The worker waits in this very call: it is joined and freed once the
  // call has returned.
  if (platform::MainThread* main = platform::InstalledMainThread()) {
    // `mutable` lets the lambda reset its captured pointer, so the reference goes when the posted
    // call runs.
    main->Post([ended = std::move(ended)]() mutable { ended.reset(); });
  } else {
    ended_.push_back(std::move(ended));
  }
  if (OnProcessRemoved) OnProcessRemoved();
}

// Does nothing without an identity, a session or a PIN, so an operation that lacks a contact can
// be passed in.
void FileProcessList::SendShareCancel(const TFileProcess& process) const {
  if (services_.uid == nullptr || process.Session == nullptr || process.PIN.empty()) return;
  services_.uid->send_messages(process.PIN,
                               "share|" + process.Session->GetSerialized() + "|cancel|true");
}

}  // namespace taliq::fileops
