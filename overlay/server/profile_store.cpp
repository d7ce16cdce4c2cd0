/*
 * Stores named files that arrive in chunks under a PIN and serves them back in chunks. An upload
 * grows in a partial file beside the store's folder and is renamed into place once complete. The
 * usage totals cover stored files plus the received bytes of open uploads; Ready rebuilds them
 * from disk on first use, and Count and AddPin adjust them afterwards. The router handlers at the
 * end parse messages, hand them to the store and answer the sender; the PINs one of them remembers
 * decide who is told when a user leaves.
 */
#include "overlay/server/profile_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "fs/folders.h"
#include "identity/account_keys.h"
#include "identity/tuid.h"
#include "overlay/commands.h"
#include "overlay/server/router.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace taliq::overlay::server {
namespace {

constexpr std::string_view kDisconnectWord = "disconnect|";

std::string WithSlash(std::string folder) {
  // An empty path would become "/", so callers have to reject it first, as trouter::profile_store
  // does.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Calls `visit` with the name of every entry of `folder` but "." and "..".
template <typename Visit>
void ForEachEntry(const std::string& folder, Visit visit) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") visit(std::string(name));
  }
  ::closedir(dir);
}

}  // namespace

ProfileStore::ProfileStore(std::string folder, uint64_t cap, uint64_t pin_cap)
    : folder_(WithSlash(std::move(folder))), cap_(cap), pin_cap_(pin_cap) {
  // Dropping the final slash makes siblings: "/x/profiles/" gives "/x/profiles.partial/" and
  // "/x/profiles.owners". Being outside `folder_`, they are not picked up by the scan in Ready.
  // The final rename needs both folders on one file system.
  partial_ = folder_.substr(0, folder_.size() - 1) + ".partial/";
  owners_file_ = folder_.substr(0, folder_.size() - 1) + ".owners";
}

bool ProfileStore::Ready() {
  // Set only at the end of a successful pass, so a folder that could not be made is tried again on
  // the next call.
  if (ready_) return true;
  try {
    folders::MakeFolder(folder_);
    folders::MakeFolder(partial_);
  } catch (const folders::FolderError&) {
    return false;
  }
  // Partial files left by an earlier run have no entry in `uploads_` and could not be continued.
  ForEachEntry(partial_, [&](const std::string& name) { ::unlink((partial_ + name).c_str()); });
  ForEachEntry(folder_, [&](const std::string& name) {
    struct stat st {};
    // `lstat` does not follow links, so links and directories are left out of the totals.
    if (::lstat((folder_ + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      stored_[name].size = static_cast<uint64_t>(st.st_size);
    }
  });
  {
    std::ifstream owners(owners_file_);
    for (std::string line; std::getline(owners, line);) {
      // Splits at the first space only, so a file name may itself contain spaces. Later lines
      // overwrite earlier ones: the newest recorded owner wins, and lines for files no longer
      // stored are skipped.
      const size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      const std::string pin = line.substr(0, space);
      const auto found = stored_.find(std::string_view(line).substr(space + 1));
      if (identity::pin_validate(pin) && found != stored_.end()) found->second.owner = pin;
    }
  }
  // Runs after the owners are read, since each size is credited to the final owner. A file without
  // an owner counts toward the total only.
  for (const auto& [name, file] : stored_) {
    usage_ += file.size;
    if (!file.owner.empty()) per_pin_[file.owner] += file.size;
  }
  ready_ = true;
  return true;
}

ProfileAnswer ProfileStore::Read(std::string_view name, uint64_t offset) {
  ProfileAnswer answer;
  answer.kind = ProfileAnswerKind::kNotFound;
  if (!IsPlainFileName(name) || !Ready()) return answer;
  platform::UniqueFd fd(::open(StoredPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // Size and type come from the open descriptor, so they describe the same file the bytes are read
  // from.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return answer;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::string data;
  // An offset at or past the end is still answered as a chunk, with no data and the full size in
  // `total`.
  if (offset < size) {
    data.resize(static_cast<size_t>(std::min<uint64_t>(size - offset, kProfileChunkBytes)));
    size_t got = 0;
    while (got < data.size()) {
      const ssize_t n =
          ::pread(fd.get(), data.data() + got, data.size() - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      // An error or an early end of file stops the loop, and the chunk is cut to the bytes
      // actually read.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
  }
  answer.kind = ProfileAnswerKind::kChunk;
  answer.file_name.assign(name);
  answer.offset = offset;
  answer.total = size;
  answer.data = std::move(data);
  return answer;
}

uint64_t ProfileStore::Usage() {
  Ready();
  return usage_;
}

uint64_t ProfileStore::UsageOf(std::string_view pin) {
  Ready();
  const auto found = per_pin_.find(std::string(pin));
  return found == per_pin_.end() ? 0 : found->second;
}

std::string ProfileStore::OwnerOf(std::string_view name) {
  Ready();
  return Owner(std::string(name));
}

std::string ProfileStore::Owner(const std::string& name) const {
  // Derived names come first, so they belong to their PIN whoever uploaded the file. A stored file
  // without an owner falls through to the upload in progress, which reserves the name for its
  // sender.
  if (const auto derived = derived_.find(name); derived != derived_.end()) return derived->second;
  if (const auto file = stored_.find(name); file != stored_.end() && !file->second.owner.empty()) {
    return file->second.owner;
  }
  if (const auto upload = uploads_.find(name); upload != uploads_.end()) {
    return upload->second.owner;
  }
  return {};
}

void ProfileStore::Count(const std::string& pin, int64_t bytes) {
  usage_ = static_cast<uint64_t>(static_cast<int64_t>(usage_) + bytes);
  AddPin(pin, bytes);
}

// Changes one PIN's share without the overall total, which is what SetOwner needs when a file
// changes hands. A share that reaches 0 is erased, and UsageOf reads a missing entry as 0.
void ProfileStore::AddPin(const std::string& pin, int64_t bytes) {
  if (pin.empty()) return;
  uint64_t& of_pin = per_pin_[pin];
  of_pin = static_cast<uint64_t>(static_cast<int64_t>(of_pin) + bytes);
  if (of_pin == 0) per_pin_.erase(pin);
}

// Best effort: a line that cannot be written does not fail the caller, and the owner held in
// memory still applies.
void ProfileStore::RecordOwner(const std::string& name, const std::string& pin) {
  platform::UniqueFd fd(::open(owners_file_.c_str(),
                               O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return;
  const std::string line = pin + " " + name + "\n";
  [[maybe_unused]] const ssize_t put = ::write(fd.get(), line.data(), line.size());
}

void ProfileStore::SetOwner(const std::string& name, const std::string& pin) {
  // The lookup would create a missing entry, so the name must already be stored; AddDerivedNames
  // checks that before calling.
  Stored& file = stored_[name];
  if (file.owner == pin) return;
  AddPin(file.owner, -static_cast<int64_t>(file.size));
  AddPin(pin, static_cast<int64_t>(file.size));
  file.owner = pin;
  RecordOwner(name, pin);
}

void ProfileStore::AddDerivedNames(std::string_view pin) {
  if (!identity::pin_validate(pin)) return;
  const std::string owner(pin);
  for (std::string name : {identity::PINToAvatar(pin), identity::PINToPIN(pin)}) {
    name += ".pgp";
    // Recorded even when nothing is stored under the name yet, so that Write refuses other PINs
    // from the first upload on.
    derived_[name] = owner;
    if (Ready() && stored_.count(name) != 0) SetOwner(name, owner);
  }
}

void ProfileStore::Drop(std::map<std::string, Upload, std::less<>>::iterator upload) {
  ::unlink(PartialPath(upload->first).c_str());
  // Gives back exactly what Write counted for this upload. The entry is erased last because its
  // name and owner are still needed here.
  Count(upload->second.owner, -static_cast<int64_t>(upload->second.received));
  uploads_.erase(upload);
}

void ProfileStore::Abandon(const void* session) {
  for (auto it = uploads_.begin(); it != uploads_.end();) {
    // The next position is taken first because Drop erases the current entry. `session` is only
    // compared as an address.
    auto next = std::next(it);
    if (it->second.session == session) Drop(it);
    it = next;
  }
}

void ProfileStore::Sweep(uint32_t now) {
  for (auto it = uploads_.begin(); it != uploads_.end();) {
    auto next = std::next(it);
    // `last` moves only when a chunk is accepted, so refused chunks do not keep an upload alive.
    if (now - it->second.last >= kUploadIdleMs) Drop(it);
    it = next;
  }
}

// Returns kRefused in two situations: a failed check or a reached cap leaves an upload in progress
// as it was, while a file error drops it. `next` must not be null; it is set once the chunk is
// written.
ProfileStore::WriteResult ProfileStore::Write(const FileUpload& upload, const Writer& writer,
                                              uint64_t* next) {
  const uint64_t total = upload.size;
  const std::string& name = upload.file_name;
  // A newline would break the line format of the owners file. The offset is tested against `total`
  // before the subtraction, which therefore cannot wrap.
  if (!IsPlainFileName(name) || name.find('\n') != std::string::npos || !Ready() ||
      !identity::pin_validate(writer.pin) || total > kMaxReceivedFileBytes ||
      upload.offset > total || upload.data.size() > total - upload.offset) {
    return WriteResult::kRefused;
  }
  const std::string owner = Owner(name);
  if (!owner.empty() && owner != writer.pin) return WriteResult::kRefused;
  auto found = uploads_.find(name);
  // Offset 0 always starts over: an earlier upload of the name is dropped and its bytes are
  // released.
  if (upload.offset == 0) {
    if (found != uploads_.end()) Drop(found);
    ::unlink(PartialPath(name).c_str());
    platform::UniqueFd fd(::open(PartialPath(name).c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return WriteResult::kRefused;
    found = uploads_.emplace(name, Upload{total, 0, writer.pin, writer.session, writer.now}).first;
  }
  // A later chunk continues only the upload it belongs to, without leaving a gap.
  if (found == uploads_.end() || found->second.total != total ||
      upload.offset > found->second.received || found->second.owner != writer.pin) {
    return WriteResult::kRefused;
  }
  Upload& current = found->second;
  const uint64_t end = upload.offset + upload.data.size();
  // Only bytes beyond the part already received count, so a resent chunk is not charged twice.
  // With 100 received, 70 bytes at offset 60 end at 130 and add 30.
  const uint64_t added = end > current.received ? end - current.received : 0;
  // The stored file this upload replaces does not count against it.
  const auto old = stored_.find(name);
  const uint64_t replaced = old == stored_.end() ? 0 : old->second.size;
  const uint64_t replaced_own = old != stored_.end() && old->second.owner == writer.pin ? replaced : 0;
  // Bytes past a cap are refused; what the upload received stays counted until it goes on,
  // idles out or its session leaves.
  if (usage_ - replaced + added > cap_ || UsageOf(writer.pin) - replaced_own + added > pin_cap_) {
    return WriteResult::kRefused;
  }
  const std::string partial = PartialPath(name);
  platform::UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0 || !platform::PwriteAll(fd.get(), upload.data, upload.offset)) {
    Drop(found);
    return WriteResult::kRefused;
  }
  // Counted only after the write succeeded; the Drop above must subtract just what earlier chunks
  // added.
  current.received += added;
  current.last = writer.now;
  current.session = writer.session;
  Count(writer.pin, static_cast<int64_t>(added));
  *next = end;
  if (end < total) return WriteResult::kMore;
  // Earlier, longer chunks of this upload may have run past a shorter final size.
  if (::ftruncate(fd.get(), static_cast<off_t>(total)) != 0 || ::fsync(fd.get()) != 0 ||
      ::rename(partial.c_str(), StoredPath(name).c_str()) != 0) {
    Drop(found);
    return WriteResult::kRefused;
  }
  // The upload's bytes become the file's; the file it replaced stops counting.
  std::string previous_owner;
  if (old != stored_.end()) {
    previous_owner = old->second.owner;
    Count(previous_owner, -static_cast<int64_t>(old->second.size));
  }
  // Erased directly, not through Drop: the partial file has become the stored one, and its bytes
  // stay counted.
  uploads_.erase(found);
  stored_[name] = Stored{total, writer.pin};
  if (previous_owner != writer.pin) RecordOwner(name, writer.pin);
  return WriteResult::kComplete;
}

// The server's handlers.

std::string trouter::ProfileStoreFolder() const {
  if (!options_.profile_store_folder.empty()) return options_.profile_store_folder;
  try {
    return folders::GetApplicationCacheFolder() + "profiles/";
  } catch (const folders::FolderError&) {
    return "";
  }
}

ProfileStore* trouter::profile_store() {
  if (!profile_store_) {
    std::string folder = ProfileStoreFolder();
    // Nothing is kept in this case, so the next call looks for a folder again.
    if (folder.empty()) return nullptr;
    profile_store_ = std::make_unique<ProfileStore>(std::move(folder), options_.profile_store_cap);
    // The names derived from the PINs this server knows belong to those PINs.
    if (PinKeyTable* keys = pin_keys()) {
      for (size_t i = 0; i < keys->size(); ++i) {
        // An entry is the PIN followed by its key; the cut keeps the PIN.
        profile_store_->AddDerivedNames(keys->Entry(i).substr(0, kPinLength));
      }
    }
  }
  return profile_store_.get();
}

void trouter::AnswerProfileRead(tlocal& user, std::string_view name, uint64_t offset) {
  ProfileStore* store = profile_store();
  ProfileAnswer answer;
  answer.kind = ProfileAnswerKind::kNotFound;
  // Without a store the prepared not-found answer is sent, so the requester still gets a reply.
  if (store != nullptr) answer = store->Read(name, offset);
  send_back_user(user, CMD_PROFILE_RECEIVE, BuildProfileAnswer(answer));
}

void trouter::handler_pin_lookup(tlocal& user, std::string_view payload) {
  PinText lookup;
  if (ReadPinText(payload, &lookup) != WireError::kOk) return;
  // Remembered so that send_departure_notices can tell this PIN when the user leaves;
  // handler_profile_lookup reads the file without remembering.
  user.pins.Add(lookup.pin);
  AnswerProfileRead(user, lookup.text, 0);
}

void trouter::handler_profile_lookup(tlocal& user, std::string_view payload) {
  PinText lookup;
  if (ReadPinText(payload, &lookup) != WireError::kOk) return;
  AnswerProfileRead(user, lookup.text, 0);
}

void trouter::handler_profile_ping(tlocal& user, std::string_view payload) {
  ProfilePing ping;
  if (ReadProfilePing(payload, &ping) != WireError::kOk) return;
  AnswerProfileRead(user, ping.file_name, ping.offset);
}

void trouter::handler_profile_syncup(tlocal& user, std::string_view payload, bool sync) {
  FileUpload upload;
  if (ReadFileUpload(payload, &upload) != WireError::kOk) return;
  // Only a session proven under a PIN writes, and only files that PIN owns; the PIN field
  // must name the sender too.
  if (!user.proven || upload.pin != user.nick) return;
  ProfileStore* store = profile_store();
  if (store == nullptr) return;
  uint64_t next = 0;
  const ProfileStore::WriteResult result =
      store->Write(upload, ProfileStore::Writer{user.nick, &user, tim_}, &next);
  // A refusal is silent: the sender gets no answer to the chunk.
  if (result == ProfileStore::WriteResult::kRefused) return;
  if (result == ProfileStore::WriteResult::kMore) {
    ProfileAnswer request;
    request.file_name = upload.file_name;
    // Tells the sender where to continue: a first chunk of 500 bytes of a 1200-byte file is
    // answered with offset 500.
    request.offset = next;
    request.total = upload.size;
    request.data = std::move(upload.data);
    send_back_user(user, CMD_PROFILE_SEND, BuildProfileAnswer(request));
  }
  if (sync) {
    ProfileAnswer synced;
    synced.kind = ProfileAnswerKind::kProfileSync;
    send_back_user(user, CMD_PROFILE_SYNCED, BuildProfileAnswer(synced));
  }
}

void trouter::send_departure_notices(tlocal& user) {
  // A notice names the one who left by its PIN: only a proven user has one.
  if (!user.proven) user.pins.clear();
  while (!user.pins.empty()) {
    // Each PIN is taken off the list as it is handled, so a second call sends no repeated notices.
    const std::string pin = user.pins.TakeFirst();
    if (pin.empty()) continue;
    for (const auto& pair : {std::pair<uint16_t, uint16_t>{user.SSRC[0], user.SSRC[1]},
                             std::pair<uint16_t, uint16_t>{user.SSRC[2], user.SSRC[3]}}) {
      const auto tunnel = tunnels_.find(pair);
      // Tunnels are removed while the first PIN is handled, so later rounds usually find none and
      // go straight to the notices.
      if (tunnel == tunnels_.end()) continue;
      if (options_.rtp_relay != nullptr) options_.rtp_relay->RemoveTunnel(pair.first, pair.second);
      tunnels_.erase(tunnel);
    }
    const std::string notice = BuildPinText(pin, std::string(kDisconnectWord) + user.nick);
    for (auto& target : user_list_) {
      // Sessions sharing the leaver's nick also get the location id, which tells them which
      // session ended. The loop runs through the whole list because several sessions may match.
      if (target->nick == user.nick) {
        send_back_user(*target, CMD_SYNC_RECEIVE, notice + "|" + user.location_id);
      } else if (target->nick == pin) {
        send_back_user(*target, CMD_SYNC_RECEIVE, notice);
      }
    }
  }
}

}  // namespace taliq::overlay::server
