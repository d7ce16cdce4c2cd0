// The shared content's session parts: the calls panel, the share exchange
// over the Actions window (with the chunk size each contact gets), and the
// file-transfer handlers of the identity store.
#include <QWidget>
#include <utility>

#include "app/fileops/core/share_exchange.h"
#include "app/fileops/file_window_base.h"
#include "app/fileops/files_processor.h"
#include "app/fileops/files_processor_share_host.h"
#include "app/fileops/shared_content.h"
#include "identity/tuid.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/call_view.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::fileops {
namespace {

// The longest transfer GUID the Actions window is asked about.
constexpr size_t kMaxTransferId = 255;

// Looks the window up in the registry on each call, so no handler keeps a pointer that could go
// stale. The result can be null, and every caller tests it.
TFilesProcessor* ActionsWindow() { return ui::Windows().FilesProcessor.As<TFilesProcessor>(); }

}  // namespace

// Makes the calls menu first because it needs no Actions window. Without that window the method
// stops there and makes no share exchange; the OnContactShare handlers below test `share_` and
// then drop what arrives.
void TZEMSharedContent::BuildSessionParts() {
  // Hidden until the contacts window's top panel takes it over.
  calls_menu_ = new QWidget(main_form_);
  calls_menu_->setObjectName("connect_calls_menu");
  // Qt shows a child widget along with its parent unless the child was hidden explicitly.
  calls_menu_->hide();
  TFilesProcessor* actions = ActionsWindow();
  if (actions == nullptr) return;
  share_host_ = std::make_unique<FilesProcessorShareHost>(*actions);
  // Asked at call time, so the answer follows whichever file window and explorer exist then; null
  // when either is absent.
  share_host_->shown_adapter = []() -> tfs_taliq_adapter* {
    TFileWindowBase* window = FileWindow();
    return window != nullptr && window->Explorer != nullptr ? window->Explorer->Adapter() : nullptr;
  };
  ShareExchangeOptions options;
  // The store is read from `services_` on each send, not captured, so a text sent while there is
  // no store is dropped.
  options.send = [this](const std::string& pin, const std::string& text) {
    if (services_.store != nullptr) services_.store->send_messages(pin, text);
  };
  // Texts to a contact whose keys are stored travel sealed, which makes
  // them a third longer: its writes carry less so that each still fits one
  // packet.
  options.chunk = [this](const std::string& pin) {
    // Decided anew for each call, so a contact whose keys get stored later moves to the smaller
    // chunk. With no store the plain size applies.
    return services_.store != nullptr && services_.store->ContactKeysOf(pin) ? kSealedShareChunk
                                                                             : kShareChunk;
  };
  share_ = std::make_unique<ShareExchange>(*share_host_, std::move(options));
  // Remembers which window got the callback, so that FreeSessionParts unhooks that same one.
  actions_ = actions;
  actions->OnStepEnded = [this](size_t index) {
    if (share_) share_->OfferCounted(index);
  };
}

// Undoes BuildSessionParts. The callback goes first because it captures `this` and the Actions
// window may outlive this object. A null `actions_` passes through qobject_cast as null and skips
// the step.
void TZEMSharedContent::FreeSessionParts() {
  if (TFilesProcessor* actions = qobject_cast<TFilesProcessor*>(actions_.data())) {
    actions->OnStepEnded = nullptr;
  }
  actions_.clear();
  // The exchange was built on `*share_host_`, so it has to go before its host.
  share_.reset();
  share_host_.reset();
  while (!TaliqVideo.empty()) FreeView(TaliqVideo.back());
  delete calls_menu_.data();
}

void TZEMSharedContent::OnContactShareRequest(const TZEMNetworkSession& session,
                                              const std::string& list, int64_t total) {
  if (share_) share_->OnContactShareRequest(session, list, total);
}

void TZEMSharedContent::OnContactShareRead(const TZEMNetworkSession& session, uint32_t offset,
                                           uint32_t length) {
  if (share_) share_->OnContactShareRead(session, offset, length);
}

void TZEMSharedContent::OnContactShareWrite(const TZEMNetworkSession& session, uint32_t offset,
                                            uint32_t length, uint32_t size,
                                            const std::string& data) {
  if (share_) share_->OnContactShareWrite(session, offset, length, size, data);
}

void TZEMSharedContent::OnContactSharePause(const TZEMNetworkSession& session,
                                            const std::string& data) {
  if (share_) share_->OnContactSharePause(session, data);
}

void TZEMSharedContent::OnContactShareDone(const TZEMNetworkSession& session,
                                           const std::string& data) {
  if (share_) share_->OnContactShareDone(session, data);
}

void TZEMSharedContent::OnContactShareCancel(const TZEMNetworkSession& session,
                                             const std::string& data) {
  if (share_) share_->OnContactShareCancel(session, data);
}

// Here the transfer is found by the contact's PIN; the progress and cancel handlers below pass
// only an id, so the GUID must be set before they can match.
void TZEMSharedContent::OnFileTransferGUID(const std::string& pin, const std::string& guid) {
  if (TFilesProcessor* actions = ActionsWindow()) actions->SetGUIDByPIN(pin, guid);
}

void TZEMSharedContent::OnFileTransferProgress(const std::string& id, int64_t progress,
                                               int64_t size) {
  if (TFilesProcessor* actions = ActionsWindow()) actions->UpdateProcessByGUID(id, progress, size);
}

void TZEMSharedContent::OnFileTransferCanceled(const std::string& guid) {
  if (TFilesProcessor* actions = ActionsWindow()) {
    // A GUID of 300 bytes is looked up by its first 255; a shorter or empty one passes unchanged,
    // as substr from 0 never throws.
    actions->CancelProcessByGUID(guid.substr(0, kMaxTransferId));
  }
}

void TZEMSharedContent::OnIncomingFileTransfer(const std::string& file_name,
                                               const std::string& pin, int64_t size) {
  TFilesProcessor* actions = ActionsWindow();
  if (actions == nullptr) return;
  TAdapterFileInfo entry;
  entry.FileName = file_name;
  // The entry takes the adapter of the explorer shown now; without one it keeps its default and
  // the process still starts.
  if (TFileWindowBase* window = FileWindow(); window != nullptr && window->Explorer != nullptr) {
    entry.Adapter = window->Explorer->Adapter();
  }
  actions->StartProcess(TZEMProcessType::ptShare, {entry}, pin, size);
}

}  // namespace taliq::fileops
