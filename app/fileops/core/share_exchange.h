// ShareExchange: both ends of a contact file share, run on the main thread
// from the session dispatcher's share events.
//
// The receiving side drives: it asks for a chunk ("read"), the sharing side
// answers with the chunk ("write"), the receiving side writes it beneath the
// folder the user chose and asks for the next one, and says "done" after each
// file. Both sides are file operations of the Actions window tied by the GUID
// of one session: a share (ptShare) and a receive (ptReceive). Their workers
// only wait on the progress recorded here (TFileProcess::SetItemProgress).
//
// Received texts are outside input. A message is taken only for an operation
// whose session GUID and contact PIN both match the sender. A receive writes
// nothing before the user has accepted it (its Destination is set); every
// entry stays beneath Destination, or the request is refused with a cancel.
// A write must continue where the last read asked, stay within the file's
// size, and files may not add up past the announced total; a write that
// breaks this stops the operation. Items of 4 GiB or more are never offered
// (offsets are 32-bit). A paused operation neither asks nor answers; on
// resuming, the receiving side asks again for what it still needs. A write
// that fails is tried three times more, then the operation stops with the
// reason shown.
//
// The exchange keeps, per operation, which entry is in transfer: both sides
// walk the files of the entry list in order, the receiving side moving on
// after it says "done", the sharing side when it hears it.
//
// Ownership: the exchange borrows its host, which must outlive it. Threads:
// main thread only.
#ifndef TALIQ_APP_FILEOPS_CORE_SHARE_EXCHANGE_H_
#define TALIQ_APP_FILEOPS_CORE_SHARE_EXCHANGE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/fileops/core/file_process.h"
#include "app/fileops/core/share_texts.h"
#include "fs/file_operation_item.h"

namespace taliq {
class TZEMNetworkSession;
class tfs_taliq_adapter;
}  // namespace taliq

namespace taliq::fileops {

// What the exchange needs of the Actions window and the windows around it.
// Every call comes on the main thread; `index` is an operation's position.
class ShareHost {
 public:
  virtual ~ShareHost() = default;

  // The running operations.
  virtual size_t OperationCount() = 0;
  virtual TFileProcess& Operation(size_t index) = 0;
  // Starts the receive request (paused until the user accepts).
  virtual void StartProcessSession(std::vector<TAdapterFileInfo> files, std::string pin,
                                   std::shared_ptr<TZEMNetworkSession> session,
                                   int64_t known_fs) = 0;
  // Stops the operation; its end tells the contact "|cancel|true".
  virtual void StopProcess(size_t index) = 0;
  // Pauses or resumes the operation as its pause button does (which tells
  // the contact).
  virtual void TogglePause(size_t index) = 0;
  // The contact cancelled: the operation ends at once.
  virtual void Terminate(size_t index) = 0;
  // Stops the operation and shows `reason` with it.
  virtual void Fail(size_t index, const std::string& reason) = 0;
  // The operations' progress changed (re-lays the Actions window).
  virtual void Refresh() {}

  // While the file popup runs as the application's popup, requests wait
  // for nobody and are ignored.
  virtual bool PopupMode() { return false; }
  // The popup window's list of received entries ("kind:path" lines).
  virtual std::vector<std::string>* ReceivedList() { return nullptr; }
  // The adapter the file window's explorer shows.
  virtual tfs_taliq_adapter* ShownAdapter() { return nullptr; }
  // Whether the operation's "Open object after receive is completed" box is
  // shown and ticked.
  virtual bool OpenWhenReceived(size_t) { return false; }
  // Opens `path` with its default application.
  virtual void OpenFile(const std::string&) {}
};

struct ShareExchangeOptions {
  // Sends a session text to a contact (the store's send_messages).
  std::function<void(const std::string& pin, const std::string& text)> send;
  // The most bytes the sharing side puts into one write for a contact
  // (kSealedShareChunk when the texts travel sealed, so that one write still
  // fits one packet); empty: kShareChunk.
  std::function<uint32_t(const std::string& pin)> chunk;
  // The most entries one request may name.
  size_t max_entries = 100000;
  // Writes tried again after a failure before the operation stops.
  int write_retries = 3;
};

class ShareExchange {
 public:
  ShareExchange(ShareHost& host, ShareExchangeOptions options);
  ShareExchange(const ShareExchange&) = delete;
  ShareExchange& operator=(const ShareExchange&) = delete;

  // The sharing side's offer: once the share operation at `index` has
  // counted its items, sends the request (its session, the total size and
  // its entries relative to where they were selected). Call after each step
  // of an operation; an operation is offered once. An item of 4 GiB or more,
  // or a name with ":", stops the operation with the reason.
  void OfferCounted(size_t index);

  // The dispatcher's share events.
  void OnContactShareRequest(const TZEMNetworkSession& session, const std::string& data,
                             int64_t total);
  void OnContactShareRead(const TZEMNetworkSession& session, uint32_t offset, uint32_t length);
  void OnContactShareWrite(const TZEMNetworkSession& session, uint32_t offset, uint32_t length,
                           uint32_t size, const std::string& data);
  void OnContactShareDone(const TZEMNetworkSession& session, const std::string& data);
  void OnContactSharePause(const TZEMNetworkSession& session, const std::string& data);
  void OnContactShareCancel(const TZEMNetworkSession& session, const std::string& data);

  // The entry list of the last request that started an operation.
  const std::string& last_shared_list() const { return last_shared_list_; }

 private:
  // What the exchange keeps of one operation.
  struct Transfer {
    bool offered = false;
    // The entry in transfer; Files.size() when every file is through.
    size_t entry = 0;
    // Receiving side: the read asked for and not yet answered.
    uint32_t offset = 0;
    uint32_t length = kShareChunk;
    // Receiving side: sizes of the files already through.
    int64_t received = 0;
    // Receiving side: a read held back while paused, sent on resuming.
    bool read_owed = false;
    // Sharing side: a read that came while paused, answered on resuming.
    std::optional<std::pair<uint32_t, uint32_t>> held_read;
  };

  // The operation of `type` that the message belongs to: same GUID, and the
  // sender is its contact.
  std::optional<size_t> Find(const TZEMNetworkSession& session, TZEMProcessType type);
  std::optional<size_t> FindAny(const TZEMNetworkSession& session);
  Transfer& StateOf(TFileProcess& process);
  // The first file entry at or after `from`.
  static size_t NextFile(const TFileProcess& process, size_t from);
  void Send(const TFileProcess& process, const std::string& tail);
  void SendRead(TFileProcess& process, Transfer& transfer);
  // Sharing side: answers one read.
  void AnswerRead(TFileProcess& process, Transfer& transfer, uint32_t offset, uint32_t length);
  // Receiving side: writes one chunk; false when the operation stopped.
  bool WriteChunk(size_t index, Transfer& transfer, uint32_t offset, uint32_t size,
                  const std::string& data);
  // Receiving side: a file is through; asks for the next one or ends.
  void FileReceived(size_t index, Transfer& transfer, uint32_t size);
  // Forgets the states of operations that have ended.
  void Prune();

  ShareHost& host_;
  const ShareExchangeOptions options_;
  std::string last_shared_list_;
  // By operation id.
  std::map<uint64_t, Transfer> transfers_;
};

// Points the share events of a session dispatcher (overlay/session_dispatcher.h)
// at `exchange`, which must outlive the wiring; UnwireShareEvents empties them.
// A template, so that this library needs no overlay.
template <class Dispatcher>
void WireShareEvents(Dispatcher& d, ShareExchange& exchange) {
  ShareExchange* x = &exchange;
  d.OnContactShareRequest = [x](const TZEMNetworkSession& s, const std::string& data,
                                int64_t size) { x->OnContactShareRequest(s, data, size); };
  d.OnContactShareRead = [x](const TZEMNetworkSession& s, uint32_t offset, uint32_t length) {
    x->OnContactShareRead(s, offset, length);
  };
  d.OnContactShareWrite = [x](const TZEMNetworkSession& s, uint32_t offset, uint32_t length,
                              uint32_t size, const std::string& data) {
    x->OnContactShareWrite(s, offset, length, size, data);
  };
  d.OnContactShareDone = [x](const TZEMNetworkSession& s, const std::string& data) {
    x->OnContactShareDone(s, data);
  };
  d.OnContactSharePause = [x](const TZEMNetworkSession& s, const std::string& data) {
    x->OnContactSharePause(s, data);
  };
  d.OnContactShareCancel = [x](const TZEMNetworkSession& s, const std::string& data) {
    x->OnContactShareCancel(s, data);
  };
}

template <class Dispatcher>
void UnwireShareEvents(Dispatcher& d) {
  d.OnContactShareRequest = nullptr;
  d.OnContactShareRead = nullptr;
  d.OnContactShareWrite = nullptr;
  d.OnContactShareDone = nullptr;
  d.OnContactSharePause = nullptr;
  d.OnContactShareCancel = nullptr;
}

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CORE_SHARE_EXCHANGE_H_
