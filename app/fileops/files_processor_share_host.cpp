/*
 * Translates the share exchange's calls, which name an operation by its position, into calls on
 * the Actions window. The window and its operation list hold all the state, so a position counts
 * just for the call it comes with. Pausing and the open-after-receive choice go through the
 * operation's panel, which PanelOf makes first when it is missing.
 */
#include "app/fileops/files_processor_share_host.h"

#include <utility>

#include "app/fileops/files_processor.h"
#include "app/fileops/visual_process.h"
#include "foundation/process.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/info_box.h"

namespace taliq::fileops {

FilesProcessorShareHost::FilesProcessorShareHost(TFilesProcessor& window) : window_(window) {}

size_t FilesProcessorShareHost::OperationCount() { return window_.Processes().size(); }

TFileProcess& FilesProcessorShareHost::Operation(size_t index) {
  return window_.Processes().at(index);
}

void FilesProcessorShareHost::StartProcessSession(std::vector<TAdapterFileInfo> files,
                                                  std::string pin,
                                                  std::shared_ptr<TZEMNetworkSession> session,
                                                  int64_t known_fs) {
  window_.StartProcessSession(TZEMProcessType::ptReceive, std::move(files), std::move(pin),
                              std::move(session), known_fs);
}

void FilesProcessorShareHost::StopProcess(size_t index) { window_.StopProcess(index); }

void FilesProcessorShareHost::TogglePause(size_t index) {
  // TogglePause finds its operation by the thread identifier the sender carries, so the position
  // is exchanged for that panel's own button.
  window_.TogglePause(window_.PanelOf(index)->Pause);
}

void FilesProcessorShareHost::Terminate(size_t index) {
  TFileProcess& process = window_.Processes().at(index);
  // The mark is set before the stop, so whatever the stop sets off already sees it.
  process.Terminating = true;
  process.Stop();
}

void FilesProcessorShareHost::Fail(size_t index, const std::string& reason) {
  window_.StopProcess(index);
  if (on_fail) {
    on_fail(reason);
  } else {
    ui::InfoBoxManager().ShowWarning(&window_, QString::fromStdString(reason));
  }
}

void FilesProcessorShareHost::Refresh() {
  window_.RealignProcessesVisualy();
  window_.ApplyStyle();
}

bool FilesProcessorShareHost::OpenWhenReceived(size_t index) {
  // The box is offered with a request of one entry and hidden once the
  // request is accepted; its tick stands for the whole transfer.
  const TFileProcess& process = window_.Processes().at(index);
  // The count is tested first, so no panel is made for a request of two or more files.
  return process.Files.size() < 2 && window_.PanelOf(index)->CheckBox->isChecked();
}

void FilesProcessorShareHost::OpenFile(const std::string& path) {
  if (process().os != nullptr) process().os->open_file(path);
}

}  // namespace taliq::fileops
