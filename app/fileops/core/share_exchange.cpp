/*
 * Carries a share between two contacts as an exchange in which the receiver pulls. The sharer
 * offers its counted list; the receiver asks for a chunk, the sharer answers with a write, and the
 * receiver stores it and asks for the next or reports the file done, which moves the sharer on.
 * Both sides step through their own Files by position, skipping folders, so the lists must keep
 * the same order. Progress lives in a Transfer per operation id, and messages find their operation
 * by session GUID and PIN.
 */
#include "app/fileops/core/share_exchange.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/fileops/core/process_paths.h"
#include "app/fileops/core/share_files.h"
#include "foundation/paths.h"
#include "identity/network_session.h"

namespace taliq::fileops {

ShareExchange::ShareExchange(ShareHost& host, ShareExchangeOptions options)
    : host_(host), options_(std::move(options)) {}

// The type keeps the roles apart: a read reaches only a share, a write only a receive.
std::optional<size_t> ShareExchange::Find(const TZEMNetworkSession& session,
                                          TZEMProcessType type) {
  const std::optional<size_t> index = FindAny(session);
  if (index && host_.Operation(*index).ProcessType == type) return index;
  return std::nullopt;
}

// The GUID alone is not enough: the message's Outgoing PIN must also be the operation's contact.
// An operation without a PIN is passed over, so that two empty PINs do not match.
std::optional<size_t> ShareExchange::FindAny(const TZEMNetworkSession& session) {
  for (size_t i = 0; i < host_.OperationCount(); ++i) {
    const TFileProcess& process = host_.Operation(i);
    if (process.Session != nullptr && process.Session->GUID() == session.GUID() &&
        !process.PIN.empty() && process.PIN == session.Outgoing.PIN) {
      return i;
    }
  }
  return std::nullopt;
}

// Gives the operation's state, making it at first use. `process` must still be listed by the host,
// or Prune would erase the entry just made.
ShareExchange::Transfer& ShareExchange::StateOf(TFileProcess& process) {
  const auto [it, made] = transfers_.try_emplace(process.Id().value);
  if (made) {
    // Clearing old states only when a new one is made keeps the map small without work on every
    // message.
    Prune();
    it->second.entry = NextFile(process, 0);
  }
  return it->second;
}

void ShareExchange::Prune() {
  for (auto it = transfers_.begin(); it != transfers_.end();) {
    bool running = false;
    for (size_t i = 0; i < host_.OperationCount() && !running; ++i) {
      running = host_.Operation(i).Id().value == it->first;
    }
    it = running ? std::next(it) : transfers_.erase(it);
  }
}

// The result equals Files.size() when no file is left, which callers test for. For a folder, a
// file and a folder, 0 gives 1 and 2 gives 3.
size_t ShareExchange::NextFile(const TFileProcess& process, size_t from) {
  while (from < process.Files.size() && process.Files[from].isDirectory) ++from;
  return std::min(from, process.Files.size());
}

void ShareExchange::Send(const TFileProcess& process, const std::string& tail) {
  if (options_.send && process.Session != nullptr) {
    options_.send(process.PIN, ShareText(*process.Session, tail));
  }
}

void ShareExchange::SendRead(TFileProcess& process, Transfer& transfer) {
  if (process.isPaused) {
    // One flag is enough, since offset and length stay in the transfer; OnContactSharePause sends
    // the read once the operation runs again.
    transfer.read_owed = true;
    return;
  }
  transfer.read_owed = false;
  Send(process, ReadTail(transfer.offset, transfer.length));
}

void ShareExchange::OfferCounted(size_t index) {
  if (index >= host_.OperationCount()) return;
  TFileProcess& process = host_.Operation(index);
  // While the worker still counts, Files and TotalSize are incomplete and would make a short
  // offer.
  if (process.ProcessType != TZEMProcessType::ptShare || process.Session == nullptr ||
      process.Initializing || process.Terminating) {
    return;
  }
  Transfer& transfer = StateOf(process);
  if (transfer.offered) return;
  // Set before the checks, so an offer that fails is not tried again on the next call.
  transfer.offered = true;
  std::vector<ShareEntry> entries;
  for (const TAdapterFileInfo& item : process.Files) {
    // Offsets and sizes travel as 32-bit numbers, so a larger file could not be addressed.
    if (!item.isDirectory && item.FileSize >= kShareItemLimit) {
      host_.Fail(index, "Files of 4 GiB or more cannot be shared: " + item.FileName);
      return;
    }
    // With Source "/home/u/", "/home/u/docs/a.txt" is offered as "docs/a.txt", without the
    // sharer's own folders. An item outside its Source goes by its last element alone.
    std::string path = IsPathPrefix(item.FileName, item.Source)
                           ? item.FileName.substr(item.Source.size())
                           : item.FileName.substr(item.FileName.find_last_of('/') + 1);
    entries.push_back({item.isDirectory, std::move(path)});
  }
  const std::optional<std::string> list = EntryList(entries);
  if (!list || entries.empty()) {
    host_.Fail(index, "Names with \":\" cannot be shared");
    return;
  }
  // An earlier message may have made the state before Files was complete, so the first file is
  // looked for again.
  transfer.entry = NextFile(process, 0);
  Send(process, RequestTail(process.TotalSize, *list));
}

// Takes an offer and starts a receive for it. Offers in popup mode, for a session already running,
// or with an empty or repeated list are dropped without an answer; a malformed one is answered
// with a cancel.
void ShareExchange::OnContactShareRequest(const TZEMNetworkSession& session,
                                          const std::string& data, int64_t total) {
  if (host_.PopupMode()) return;
  for (size_t i = 0; i < host_.OperationCount(); ++i) {
    const TFileProcess& process = host_.Operation(i);
    if (process.Session != nullptr && process.Session->GUID() == session.GUID()) return;
  }
  if (data.empty() || data == last_shared_list_) return;
  const auto refuse = [&] {
    if (options_.send) options_.send(session.Outgoing.PIN, ShareText(session, CancelTail()));
  };
  std::optional<std::vector<ShareEntry>> entries = ParseEntryList(data, options_.max_entries);
  if (!entries || total < 0) {
    refuse();
    return;
  }
  // All paths are checked before anything is stored, so one bad entry refuses the whole offer and
  // leaves the received list as it was.
  for (ShareEntry& entry : *entries) {
    std::optional<std::string> confined = ConfinedEntry(entry.path);
    if (!confined) {
      refuse();
      return;
    }
    entry.path = std::move(*confined);
  }
  // Remembered only once the offer has passed, so a refused list sent again is examined and
  // refused again.
  last_shared_list_ = data;
  std::vector<std::string>* list = host_.ReceivedList();
  if (list != nullptr) list->clear();
  std::vector<TAdapterFileInfo> files;
  files.reserve(entries->size());
  for (const ShareEntry& entry : *entries) {
    TAdapterFileInfo item;
    item.isDirectory = entry.folder;
    item.FileName = entry.path;
    item.Adapter = host_.ShownAdapter();
    files.push_back(std::move(item));
    if (list == nullptr) continue;
    // Only the top entries are listed: those every listed line is a folder of.
    const bool beneath_all = std::all_of(list->begin(), list->end(), [&](const std::string& line) {
      return line.find(entry.path + "/") != std::string::npos ||
             line.find(entry.path + "\\") != std::string::npos;
    });
    // "0:" marks a folder and "1:" a file. With "0:docs" listed, a following "docs/a.txt" is not
    // added, because "0:docs" does not contain "docs/a.txt/".
    if (list->empty() || beneath_all) list->push_back((entry.folder ? "0:" : "1:") + entry.path);
  }
  // Later messages are matched by this PIN and the session's GUID. The session is copied because
  // the receive outlives the message.
  host_.StartProcessSession(std::move(files), session.Outgoing.PIN,
                            std::make_shared<TZEMNetworkSession>(session), total);
}

// The message chooses only a range; which file is read follows from the transfer's own position.
void ShareExchange::OnContactShareRead(const TZEMNetworkSession& session, uint32_t offset,
                                       uint32_t length) {
  const std::optional<size_t> index = Find(session, TZEMProcessType::ptShare);
  if (!index) return;
  TFileProcess& process = host_.Operation(*index);
  Transfer& transfer = StateOf(process);
  if (!transfer.offered || process.Terminating) return;
  if (process.isPaused) {
    // Holds a single read, a later one replacing it, which suits a receiver that waits for each
    // chunk before asking for the next.
    transfer.held_read = std::make_pair(offset, length);
    return;
  }
  AnswerRead(process, transfer, offset, length);
  host_.Refresh();
}

void ShareExchange::AnswerRead(TFileProcess& process, Transfer& transfer, uint32_t offset,
                               uint32_t length) {
  if (transfer.entry >= process.Files.size()) return;
  const std::string& path = process.Files[transfer.entry].FileName;
  // Read anew for every chunk, so a file that vanished or grew past the limit since the offer gets
  // no answer.
  const int64_t size = SharedFileSize(path);
  if (size < 0 || size >= kShareItemLimit) return;
  if (offset < size) {
    // The smallest of four bounds wins: the length asked for, the contact's chunk size,
    // kShareChunk and what is left. At offset 900 of a 1000-byte file at most 100 bytes go out.
    const uint32_t chunk = static_cast<uint32_t>(
        std::min<int64_t>({length, options_.chunk ? options_.chunk(process.PIN) : kShareChunk,
                           kShareChunk, size - offset}));
    std::string bytes;
    if (!ReadShared(path, offset, chunk, bytes) || bytes.empty()) return;
    // Progress is an absolute position, not a sum, so a chunk read twice is not counted twice.
    process.SetItemProgress(static_cast<int64_t>(transfer.entry),
                            static_cast<int64_t>(offset) + static_cast<int64_t>(bytes.size()),
                            size);
    Send(process, WriteTail(offset, static_cast<uint32_t>(size), bytes));
  } else if (offset == 0 && size == 0) {
    // An empty file is sent as one empty write, so that it completes.
    Send(process, WriteTail(0, 0, {}));
  }
}

void ShareExchange::OnContactShareWrite(const TZEMNetworkSession& session, uint32_t offset,
                                        uint32_t length, uint32_t size, const std::string& data) {
  const std::optional<size_t> index = Find(session, TZEMProcessType::ptReceive);
  if (!index) return;
  TFileProcess& process = host_.Operation(*index);
  // Nothing is written before the user accepted and chose a folder.
  if (process.Destination.empty() || process.Terminating) return;
  Transfer& transfer = StateOf(process);
  // Only the chunk asked for is taken; repeats and strays are dropped.
  if (transfer.entry >= process.Files.size() || offset != transfer.offset) return;
  // The sum is widened to 64 bits because 4294967295 + 2 would wrap to 1 and pass. The last test
  // holds the whole share to its announced total: with 700 of 1000 bytes received, a file of 400
  // is refused.
  if (length != data.size() || length > transfer.length ||
      static_cast<uint64_t>(offset) + length > size ||
      transfer.received + static_cast<int64_t>(size) > process.KnownFS) {
    host_.Fail(*index, "The contact sent a chunk outside the announced size");
    return;
  }
  // On failure the offset stays where it was, so the transfer does not skip the missing chunk.
  if (!WriteChunk(*index, transfer, offset, size, data)) return;
  const uint32_t position = offset + length;
  // An empty file arrives with offset, length and size 0 and so completes here too.
  if (position == size) {
    FileReceived(*index, transfer, size);
  } else {
    transfer.offset = position;
    // Asks for no more than the rest of the file, and the check above holds the answer to that
    // length.
    transfer.length = std::min(size - position, kShareChunk);
    SendRead(process, transfer);
  }
  host_.Refresh();
}

bool ShareExchange::WriteChunk(size_t index, Transfer& transfer, uint32_t offset, uint32_t size,
                               const std::string& data) {
  TFileProcess& process = host_.Operation(index);
  const std::string& name = process.Files[transfer.entry].FileName;
  const std::optional<std::string> entry = ConfinedEntry(name);
  if (!entry) {
    host_.Fail(index, "The contact offered a path outside the receiving folder: " + name);
    return false;
  }
  int error = 0;
  // "<=" makes the first try extra: 2 retries allow 3 attempts. Repeating is harmless, as each
  // attempt writes the same bytes at the same offset.
  for (int attempt = 0; attempt <= options_.write_retries; ++attempt) {
    error = WriteBeneath(process.Destination, *entry, offset, data);
    if (error == 0) break;
  }
  if (error != 0) {
    host_.Fail(index, "Cannot write " + *entry + ": " + std::strerror(error));
    return false;
  }
  process.SetItemProgress(static_cast<int64_t>(transfer.entry),
                          static_cast<int64_t>(offset) + static_cast<int64_t>(data.size()), size);
  return true;
}

void ShareExchange::FileReceived(size_t index, Transfer& transfer, uint32_t size) {
  TFileProcess& process = host_.Operation(index);
  // Must go before the next read: the sharer moves to its next file only on this message and would
  // otherwise answer from the finished one.
  Send(process, DoneTail(size));
  // Taken before `entry` moves on, as it names the file that may be opened at the end.
  const std::string received = process.Destination + process.Files[transfer.entry].FileName;
  // Grows by whole files only; the total check in OnContactShareWrite adds the current file's size
  // itself.
  transfer.received += size;
  transfer.entry = NextFile(process, transfer.entry + 1);
  if (transfer.entry < process.Files.size()) {
    transfer.offset = 0;
    transfer.length = kShareChunk;
    SendRead(process, transfer);
    return;
  }
  // The worker may not have reached the folders listed after the last file
  // yet; stopping it must not lose them.
  for (const TAdapterFileInfo& item : process.Files) {
    if (!item.isDirectory) continue;
    if (const std::optional<std::string> folder = ConfinedEntry(item.FileName)) {
      MakeFolderBeneath(process.Destination, *folder);
    }
  }
  // Asked before the stop, after which the operation may leave the list and the index mean another
  // one.
  const bool open = host_.OpenWhenReceived(index);
  host_.StopProcess(index);
  if (!open || SharedFileSize(received) < 0) return;
  // Programs and scripts are never started from here: their folder is shown.
  host_.OpenFile(SafeToOpen(received) ? received : ExtractFilePath(received));
}

// Moves the share to its next file and stops it after the last. The size in the message is not
// used; progress comes from the local file.
void ShareExchange::OnContactShareDone(const TZEMNetworkSession& session, const std::string&) {
  const std::optional<size_t> index = Find(session, TZEMProcessType::ptShare);
  if (!index) return;
  TFileProcess& process = host_.Operation(*index);
  Transfer& transfer = StateOf(process);
  if (transfer.entry < process.Files.size()) {
    // A file that can no longer be read has a negative size and counts as 0.
    const int64_t size = std::max<int64_t>(0, SharedFileSize(process.Files[transfer.entry].FileName));
    process.SetItemProgress(static_cast<int64_t>(transfer.entry), size, size);
    // A count, not a position: finishing the item at position 0 means 1 item is through.
    process.SetItemsThrough(static_cast<int64_t>(transfer.entry) + 1);
    transfer.entry = NextFile(process, transfer.entry + 1);
  }
  if (transfer.entry >= process.Files.size()) host_.StopProcess(*index);
}

void ShareExchange::OnContactSharePause(const TZEMNetworkSession& session,
                                        const std::string& data) {
  const std::optional<size_t> index = FindAny(session);
  if (!index || (data != "true" && data != "false")) return;
  TFileProcess& process = host_.Operation(*index);
  const bool pause = data == "true";
  // The host can only toggle, so a message that repeats the present state must be left out, or it
  // would flip the pause back.
  if (process.isPaused != pause) host_.TogglePause(*index);
  if (process.isPaused) return;
  // Running again (by this message, or as the echo of the own resume): what
  // waited for the pause to end goes now.
  Transfer& transfer = StateOf(process);
  // Only a receive with a chosen folder asks for data; until then the read stays owed.
  if (process.ProcessType == TZEMProcessType::ptReceive && transfer.read_owed &&
      !process.Destination.empty()) {
    SendRead(process, transfer);
  } else if (process.ProcessType == TZEMProcessType::ptShare && transfer.held_read) {
    const auto [offset, length] = *transfer.held_read;
    // Cleared before the answer, so the next pause and resume does not send the same chunk again.
    transfer.held_read.reset();
    AnswerRead(process, transfer, offset, length);
  }
}

// Either side may cancel, so the type is not checked; a session that matches no operation is
// ignored.
void ShareExchange::OnContactShareCancel(const TZEMNetworkSession& session, const std::string&) {
  const std::optional<size_t> index = FindAny(session);
  if (index) host_.Terminate(*index);
}

}  // namespace taliq::fileops
