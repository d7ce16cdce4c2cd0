// FilesProcessorShareHost: the share exchange's host (core/share_exchange.h)
// over the Actions window: operations are the window's, stopping and pausing
// go through its panels' own handlers (which tell the contact), a failure
// stops the operation and is shown as a warning, and the receive request's
// "Open object after receive is completed" box decides whether a received
// file is opened.
//
// Ownership: borrows the window, which must outlive it. Threads: main thread
// only.
#ifndef TALIQ_APP_FILEOPS_FILES_PROCESSOR_SHARE_HOST_H_
#define TALIQ_APP_FILEOPS_FILES_PROCESSOR_SHARE_HOST_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/core/share_exchange.h"

namespace taliq::fileops {

class TFilesProcessor;

class FilesProcessorShareHost : public ShareHost {
 public:
  explicit FilesProcessorShareHost(TFilesProcessor& window);

  size_t OperationCount() override;
  TFileProcess& Operation(size_t index) override;
  void StartProcessSession(std::vector<TAdapterFileInfo> files, std::string pin,
                           std::shared_ptr<TZEMNetworkSession> session, int64_t known_fs) override;
  void StopProcess(size_t index) override;
  void TogglePause(size_t index) override;
  void Terminate(size_t index) override;
  void Fail(size_t index, const std::string& reason) override;
  void Refresh() override;
  bool OpenWhenReceived(size_t index) override;
  void OpenFile(const std::string& path) override;

  // Filled by the shared content; empty: nothing (popup mode off, no list,
  // no adapter) and failures go to the message-box service.
  std::function<bool()> popup_mode;
  std::vector<std::string>* received_list = nullptr;
  std::function<tfs_taliq_adapter*()> shown_adapter;
  std::function<void(const std::string& reason)> on_fail;

  bool PopupMode() override { return popup_mode && popup_mode(); }
  std::vector<std::string>* ReceivedList() override { return received_list; }
  tfs_taliq_adapter* ShownAdapter() override { return shown_adapter ? shown_adapter() : nullptr; }

 private:
  TFilesProcessor& window_;
};

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_FILES_PROCESSOR_SHARE_HOST_H_
