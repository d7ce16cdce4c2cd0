/*
 * Carries out the exchange's requests directly on the operations of a borrowed list, and tells the
 * contact when a receive is accepted or a pause changes. A receive is started through the list,
 * found again by its session GUID when it is accepted, and otherwise addressed by its index.
 */
#include "app/fileops/core/share_list_host.h"

#include <utility>

#include "app/fileops/core/share_texts.h"
#include "identity/network_session.h"

namespace taliq::fileops {

ProcessListShareHost::ProcessListShareHost(
    FileProcessList& list, std::function<void(const std::string& pin, const std::string& text)> send)
    : list_(list), send_(std::move(send)) {}

bool ProcessListShareHost::Accept(const std::string& guid, std::string folder) {
  for (size_t i = 0; i < list_.size(); ++i) {
    TFileProcess& process = list_.at(i);
    if (process.ProcessType != TZEMProcessType::ptReceive || process.Session == nullptr ||
        process.Session->GUID() != guid) {
      continue;
    }
    // An empty folder stays empty rather than turning into "/", the root.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    // Destination is set before the pause is lifted, as a receive must not run without a folder;
    // the read at offset 0 then starts the transfer.
    process.Destination = std::move(folder);
    process.isPaused = false;
    if (send_) send_(process.PIN, ShareText(*process.Session, ReadTail(0, kShareChunk)));
    return true;
  }
  return false;
}

void ProcessListShareHost::StartProcessSession(std::vector<TAdapterFileInfo> files,
                                               std::string pin,
                                               std::shared_ptr<TZEMNetworkSession> session,
                                               int64_t known_fs) {
  list_.StartProcessSession(TZEMProcessType::ptReceive, std::move(files), std::move(pin),
                            std::move(session), known_fs);
}

void ProcessListShareHost::StopProcess(size_t index) {
  if (index >= list_.size()) return;
  list_.at(index).Terminating = true;
  list_.StopProcess(index);
}

void ProcessListShareHost::TogglePause(size_t index) {
  TFileProcess& process = list_.at(index);
  // The flag flips first so that the text carries the new state: a running operation sends
  // "|pause|true".
  process.isPaused = !process.isPaused;
  if (send_ && process.Session != nullptr) {
    send_(process.PIN, ShareText(*process.Session, PauseTail(process.isPaused)));
  }
}

// Sends no text itself, since it is the contact who cancelled.
void ProcessListShareHost::Terminate(size_t index) {
  TFileProcess& process = list_.at(index);
  process.Terminating = true;
  process.Stop();
}

void ProcessListShareHost::Fail(size_t index, const std::string& reason) {
  if (OnFail) OnFail(reason);
  StopProcess(index);
}

}  // namespace taliq::fileops
