// ProcessListShareHost: the share exchange's host over a bare operation list,
// for programs without the Actions window (and the tests): pausing, stopping
// and accepting act on the workers directly and tell the contact as the
// Actions window does; failures go to a hook.
//
// Ownership: borrows the list and the store, which must outlive it.
// Threads: main thread only.
#ifndef TALIQ_APP_FILEOPS_CORE_SHARE_LIST_HOST_H_
#define TALIQ_APP_FILEOPS_CORE_SHARE_LIST_HOST_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/core/process_list.h"
#include "app/fileops/core/share_exchange.h"

namespace taliq::fileops {

class ProcessListShareHost : public ShareHost {
 public:
  // `send` tells a contact a session text (the store's send_messages).
  ProcessListShareHost(FileProcessList& list,
                       std::function<void(const std::string& pin, const std::string& text)> send);

  // Accepts the receive request of `guid` into the existing folder `folder`
  // and asks for the first chunk. False when no request has that GUID.
  bool Accept(const std::string& guid, std::string folder);

  size_t OperationCount() override { return list_.size(); }
  TFileProcess& Operation(size_t index) override { return list_.at(index); }
  void StartProcessSession(std::vector<TAdapterFileInfo> files, std::string pin,
                           std::shared_ptr<TZEMNetworkSession> session, int64_t known_fs) override;
  void StopProcess(size_t index) override;
  void TogglePause(size_t index) override;
  void Terminate(size_t index) override;
  void Fail(size_t index, const std::string& reason) override;
  std::vector<std::string>* ReceivedList() override { return &received_list_; }
  bool OpenWhenReceived(size_t) override { return open_when_received; }
  void OpenFile(const std::string& path) override {
    if (OnOpenFile) OnOpenFile(path);
  }

  // Set: received files are opened at the end.
  bool open_when_received = false;
  // An operation stopped with a reason.
  std::function<void(const std::string& reason)> OnFail;
  std::function<void(const std::string& path)> OnOpenFile;

 private:
  FileProcessList& list_;
  std::function<void(const std::string& pin, const std::string& text)> send_;
  std::vector<std::string> received_list_;
};

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CORE_SHARE_LIST_HOST_H_
