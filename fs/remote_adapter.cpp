/*
 * Turns each storage operation into a request text and blocks the caller until the matching reply
 * arrives or the wait runs out. The public methods adjust the path, build the request's path field
 * and call `Request`, which queues a record, sends the text and waits; `TakeReply`, called from
 * another thread or from the events the wait processes, fills that record. Downloads and uploads
 * repeat this piece by piece, and each reply decides where the next piece starts. The record list,
 * the pending keys and the reply fields share `reply_mutex_`, which must not be held while sending
 * or processing events.
 */
#include "fs/remote_adapter.h"

#include <fcntl.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/paths.h"
#include "fs/adapter_list.h"
#include "fs/ftp_transfer.h"
#include "fs/local_adapter_stream.h"
#include "platform/main_thread.h"

namespace taliq {
namespace {

// Stands for the size of a file until the first reply gives the real one.
constexpr int64_t kUnknownSize = 4294967295LL;

// Upper bound of one sleep in the wait of `Request`. The clock is read again after each step, so a
// reply that never comes is given up without any notification.
constexpr auto kPollStep = std::chrono::milliseconds(1);

}  // namespace

tfs_remote_adapter::tfs_remote_adapter(AdapterHost* parent_fs, const AdapterSettings& settings,
                                       DeviceEnd end)
    : tfs_taliq_adapter(parent_fs, settings), end_(std::move(end)) {
  fProtocol = "zelk://";
  base_path_ = "/";
  case_sensitive_ = false;
  path_separator_ = '/';
  path_separator2_ = '/';
  // Two requests for the same item may wait at once; each has its key.
  commands_stack.SetDuplicates(TDuplicates::dupAccept);
}

tfs_remote_adapter::~tfs_remote_adapter() { tfs_remote_adapter::Disconnect(); }

// `fConnected` is set before the listing and stays set when the device does not answer, so a
// second call skips the listing until `Disconnect`. The hook below runs on each call, whatever the
// listing returned.
void tfs_remote_adapter::Connect() {
  if (!fConnected) {
    fConnected = true;
    if (fParentFS != nullptr) fParentFS->SetLastURI(fAddress);
    std::vector<tfs_entry_information> unused;
    CollectDirectoryEntries(fAddress, "", unused, false, {}, "");
  }
  if (LocationOnlineHook hook = InstalledLocationOnlineHook()) {
    const std::string id = fID;
    // The closure refers to locals of this block, so it may run only before `OnMainThread`
    // returns.
    OnMainThread([&hook, &id] { hook(id); });
  }
}

void tfs_remote_adapter::Disconnect() { fConnected = false; }

bool tfs_remote_adapter::CollectDirectoryEntries(const std::string& path, const std::string&,
                                                 std::vector<tfs_entry_information>&, bool,
                                                 const std::vector<std::string>&,
                                                 const std::string&) {
  if (!SanityCheck()) return false;
  {
    std::lock_guard lock(reply_mutex_);
    fRefreshing = true;
    commands_boolean = false;
  }
  bool listed = false;
  // Without a location row nothing is sent, but the code still reaches `FinishRequest`, or
  // `fRefreshing` would stay set.
  if (AccountHasLocation(fID)) {
    const std::string uri = AdjustPath(path);
    if (fParentFS != nullptr) fParentFS->SetLastURI(uri);
    // A reply with no entries counts as success too. The entries are already in `DirectoryListing`
    // by then, since `TakeReply` stores them before it wakes the wait.
    listed = Request(DeviceCommand::dir, DevicePathField(DeviceCommand::dir, uri)).has_value();
  }
  FinishRequest();
  return listed;
}

bool tfs_remote_adapter::CollectEntries(const std::string&) {
  if (!SanityCheck()) return false;
  std::lock_guard lock(reply_mutex_);
  fRefreshing = true;
  DirectoryListing.clear();
  return false;
}

// Looks in the last listing first and asks the device only on a miss, since a name missing there
// may still exist. False means either that the device said no or that no reply came; callers
// cannot tell the two apart.
bool tfs_remote_adapter::ExistenceRequest(DeviceCommand command, const std::string& path) {
  if (!SanityCheck()) return false;
  {
    std::lock_guard lock(reply_mutex_);
    fRefreshing = true;
  }
  const std::string uri = AdjustPath(path);
  std::string relative = AdjustRelativePath(uri);
  if (relative.starts_with('/')) relative.erase(0, 1);
  const std::string name = ExtractFileName(relative);
  const bool want_folder = command == DeviceCommand::de;
  {
    std::lock_guard lock(reply_mutex_);
    const bool listed = std::any_of(
        DirectoryListing.begin(), DirectoryListing.end(), [&](const TAdvancedSearchRec& entry) {
          return entry.isDirectory == want_folder && entry.Path == name;
        });
    // A hit sends nothing, so `fRefreshing` is cleared here, under the lock already held;
    // `FinishRequest` would take the same lock again.
    if (listed) {
      fRefreshing = false;
      return true;
    }
  }
  std::optional<DeviceReply> reply = Request(command, DevicePathField(command, uri));
  FinishRequest();
  return reply && reply->answer;
}

bool tfs_remote_adapter::FileExists(const std::string& path) {
  return ExistenceRequest(DeviceCommand::fe, path);
}

bool tfs_remote_adapter::DirectoryExists(const std::string& path) {
  return ExistenceRequest(DeviceCommand::de, path);
}

// A missing reply counts as failure. The device may still have made the change when only its reply
// was late, so `kAdapterFailed` means "not confirmed" rather than "nothing changed".
int32_t tfs_remote_adapter::ChangeRequest(DeviceCommand command, const std::string& field) {
  std::optional<DeviceReply> reply = Request(command, field);
  FinishRequest();
  return reply && reply->answer ? kAdapterOk : kAdapterFailed;
}

int32_t tfs_remote_adapter::FileDelete(const std::string& path) {
  if (!SanityCheck()) return kAdapterFailed;
  return ChangeRequest(DeviceCommand::fd, DevicePathField(DeviceCommand::fd, AdjustPath(path)));
}

int32_t tfs_remote_adapter::DirectoryRemove(const std::string& path) {
  if (!SanityCheck()) return kAdapterFailed;
  return ChangeRequest(DeviceCommand::dd, DevicePathField(DeviceCommand::dd, AdjustPath(path)));
}

int32_t tfs_remote_adapter::DirectoryMake(const std::string& path) {
  if (!SanityCheck()) return kAdapterFailed;
  return ChangeRequest(DeviceCommand::dm, DevicePathField(DeviceCommand::dm, AdjustPath(path)));
}

int32_t tfs_remote_adapter::FileRename(const std::string& from_name, const std::string& to_name) {
  if (!SanityCheck()) return kAdapterFailed;
  const std::string from = AdjustPath(from_name);
  const std::string to = AdjustPath(to_name);
  // Both paths go into the one field from which the request key is made, so renames of one item to
  // two different names are told apart.
  return ChangeRequest(DeviceCommand::fr, DevicePathField(DeviceCommand::fr, from, to));
}

int32_t tfs_remote_adapter::DirectoryRename(const std::string& from_name,
                                            const std::string& to_name) {
  if (!SanityCheck()) return kAdapterFailed;
  const std::string from = AdjustPath(from_name);
  const std::string to = AdjustPath(to_name);
  return ChangeRequest(DeviceCommand::dr, DevicePathField(DeviceCommand::dr, from, to));
}

void tfs_remote_adapter::Download(const std::string& from_uri, const std::string& to_uri,
                                  int32_t file_index, FileOperationId operation) {
  // Asked before the local file is opened, because `O_TRUNC` would empty an existing target even
  // when the device has no such file.
  if (!FileExists(from_uri)) return;
  TransferScope scope(*this, file_index, operation);
  const std::string field = DevicePathField(DeviceCommand::dl, AdjustPath(from_uri));
  tfs_local_file_stream* file = nullptr;
  try {
    std::unique_ptr<tfs_local_file_stream> opened = tfs_local_file_stream::Open(
        to_uri, O_WRONLY | O_CREAT | O_TRUNC, TSBFileShareMode::ssmExclusive);
    // `Stream` takes ownership and the raw pointer serves the loop, so `file` is valid only as
    // long as `Stream` holds it.
    file = opened.get();
    Stream = std::move(opened);
  } catch (const std::system_error& error) {
    fLastError = error.what();
    return;
  }
  TransferReporter reporter(operation);
  int64_t offset = 0;
  int64_t size = kUnknownSize;
  bool failed = false;
  // `kUnknownSize` only gets the loop started; after the first piece `size` comes from the reply.
  // A 10-byte file sent in one piece gives offset 10 and size 10, which ends the loop. An empty
  // file gives offset 0 and size 0 and ends it as well.
  while (offset < size) {
    std::optional<DeviceReply> reply = Request(DeviceCommand::dl, field, offset, size);
    const int64_t piece = reply ? static_cast<int64_t>(reply->data.size()) : 0;
    // A reply must move on by exactly its data, or the loop would never end
    // (or leave a gap in the file).
    if (!reply || reply->next_offset != offset + piece ||
        (piece == 0 && reply->next_offset < reply->size)) {
      failed = true;
      break;
    }
    try {
      file->Seek(offset, SEEK_SET);
      // A short write is turned into an exception, so that it takes the same path as other write
      // errors and leaves its text in `fLastError`.
      if (file->Write(reply->data.data(), reply->data.size()) != reply->data.size()) {
        throw std::system_error(ENOSPC, std::generic_category(), "write");
      }
    } catch (const std::system_error& error) {
      fLastError = error.what();
      failed = true;
      break;
    }
    // True for the first piece only: the check above refuses an empty piece unless the file ends
    // there, so the offset has moved on before another round.
    if (offset == 0) reporter.Start(reply->size);
    offset = reply->next_offset;
    size = reply->size;
    if (!reporter.Chunk(offset, size)) {
      failed = true;
      break;
    }
  }
  if (!failed) reporter.Chunk(offset, size);
}

void tfs_remote_adapter::Upload(const std::string& from_uri, const std::string& to_uri,
                                int32_t file_index, FileOperationId operation) {
  tfs_taliq_adapter* local = fParentFS != nullptr ? fParentFS->LocalAdapter() : nullptr;
  if (local != nullptr && local->FileExists(from_uri)) {
    TransferScope scope(*this, file_index, operation);
    const std::string field = DevicePathField(DeviceCommand::ul, AdjustPath(to_uri));
    tfs_local_file_stream* file = nullptr;
    int64_t size = 0;
    try {
      std::unique_ptr<tfs_local_file_stream> opened =
          tfs_local_file_stream::Open(from_uri, O_RDONLY, TSBFileShareMode::ssmDenyWrite);
      file = opened.get();
      size = file->Size();
      Stream = std::move(opened);
    } catch (const std::system_error& error) {
      fLastError = error.what();
      file = nullptr;
    }
    TransferReporter reporter(operation);
    int64_t start = 0;
    bool failed = file == nullptr;
    std::string piece;
    // An empty file still goes out as one empty piece, which makes it on
    // the device.
    while (!failed) {
      // The size is read once, and the last piece is what remains of it. With a limit of P bytes,
      // a file of 2P + 5 bytes goes out as P, P and 5.
      piece.resize(static_cast<size_t>(std::min(kDevicePieceSize, size - start)));
      try {
        if (file->Read(piece.data(), piece.size()) != piece.size()) {
          throw std::system_error(EIO, std::generic_category(), "read");
        }
      } catch (const std::system_error& error) {
        fLastError = error.what();
        failed = true;
        break;
      }
      std::optional<DeviceReply> reply = Request(DeviceCommand::ul, field, start, size, piece);
      // The device reports how far it really wrote. If it stores 30 bytes of a 50-byte piece sent
      // at 100, it answers 130 instead of 150 and the upload stops.
      if (!reply || reply->next_offset != start + static_cast<int64_t>(piece.size())) {
        failed = true;
        break;
      }
      if (start == 0) reporter.Start(size);
      start = reply->next_offset;
      if (!reporter.Chunk(start, size)) {
        failed = true;
        break;
      }
      if (start >= size) break;
    }
    if (!failed) reporter.Chunk(start, size);
  }
  tfs_taliq_adapter::Upload(from_uri, to_uri, file_index, operation);
}

void tfs_remote_adapter::Interrupt() {
  // The flag is stored before the lock is taken: a waiting request either sees it in its next
  // check or is already asleep when the notification comes.
  interrupted_.store(true);
  std::lock_guard lock(reply_mutex_);
  replied_.notify_all();
}

// Records are queued in the order of their requests, so the first match is the oldest. A reply
// that comes after its request gave up finds no record and returns false.
bool tfs_remote_adapter::TakeReply(const DeviceReply& reply) {
  std::lock_guard lock(reply_mutex_);
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& pending) {
    return !pending->answered && pending->key == reply.key;
  });
  if (it == pending_.end()) return false;
  // This copy keeps the record usable after `DropPending` has erased it from the list, which also
  // invalidates `it`.
  std::shared_ptr<Pending> pending = *it;
  pending->answered = true;
  pending->reply = reply;
  switch (reply.command) {
    case DeviceCommand::dir:
      DirectoryListing = reply.entries;
      commands_boolean = true;
      break;
    case DeviceCommand::dl:
    case DeviceCommand::ul:
      command_offset = reply.next_offset;
      command_size = reply.size;
      command_data = reply.data;
      break;
    default:
      commands_boolean = reply.answer;
      break;
  }
  DropPending(pending);
  replied_.notify_all();
  return true;
}

void tfs_remote_adapter::FinishRequest() {
  std::lock_guard lock(reply_mutex_);
  fRefreshing = false;
  fAdapterListingAvailable = true;
}

void tfs_remote_adapter::DropPending(const std::shared_ptr<Pending>& pending) {
  std::erase(pending_, pending);
  // Equal keys may be queued twice, once for each waiting request. Only one copy is deleted, so
  // two waits on the same folder leave one key for the second.
  for (int i = 0; i < commands_stack.Count(); ++i) {
    if (commands_stack.Get(i) == pending->key) {
      commands_stack.Delete(i);
      break;
    }
  }
}

// Both ends of a time span must come from here: `end_.clock` may have another origin than the
// steady clock.
std::chrono::steady_clock::time_point tfs_remote_adapter::Now() const {
  return end_.clock ? end_.clock() : std::chrono::steady_clock::now();
}

// The record is queued before the send, since the reply may arrive on another thread before `Send`
// returns. The lock is released in between, because `TakeReply` needs it to deliver.
std::optional<DeviceReply> tfs_remote_adapter::Request(DeviceCommand command,
                                                       const std::string& path_field,
                                                       int64_t offset, int64_t size,
                                                       std::string_view data) {
  if (end_.channel == nullptr || end_.own == nullptr || interrupted_.load()) return std::nullopt;
  auto pending = std::make_shared<Pending>();
  pending->key = DeviceRequestKey(command, path_field);
  const std::string text =
      DeviceRequestText(end_.own->SessionText(), command, path_field, offset, size, data);
  {
    std::lock_guard lock(reply_mutex_);
    pending_.push_back(pending);
    commands_stack.Add(pending->key);
    commands_boolean = false;
  }
  const std::string pin = end_.own->PIN();
  // The wait counts from before the send: once the request is out, a reply (or a clock that
  // moves on) may come at any moment.
  const auto started = Now();
  const bool sent = !pin.empty() && end_.channel->Send(pin, text);

  platform::MainThread* main_thread = platform::InstalledMainThread();
  const bool on_main = main_thread != nullptr && main_thread->IsMainThread();
  std::unique_lock lock(reply_mutex_);
  while (true) {
    // Tested before the time limit, so a reply that is already there counts even when the limit
    // has passed.
    if (pending->answered) return std::move(pending->reply);
    // A request that could not be sent ends here in the first round instead of waiting. Exactly
    // 3000 ms still waits; anything more gives up.
    if (!sent || interrupted_.load() || Now() - started > kReplyWait) {
      DropPending(pending);
      return std::nullopt;
    }
    if (on_main) {
      // `TakeReply` may run inside `ProcessEvents` on this same thread, and it locks
      // `reply_mutex_`, which is not recursive; keeping the lock would deadlock.
      lock.unlock();
      main_thread->ProcessEvents();
      std::this_thread::sleep_for(kPollStep);
      lock.lock();
    } else {
      replied_.wait_for(lock, kPollStep);
    }
  }
}

void RegisterRemoteAdapter(DeviceEnd end) {
  for (TZEMLocationType type : {ltWin, ltMac, ltLin, ltiOS, ltAndroid}) {
    // Each factory keeps its own copy of `end`, and every adapter it makes gets a further one.
    RegisterLocationAdapter(type, [end](AdapterHost* parent, const AdapterSettings& settings) {
      return std::make_shared<tfs_remote_adapter>(parent, settings, end);
    });
  }
}

}  // namespace taliq
