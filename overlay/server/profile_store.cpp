#include "overlay/server/profile_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The size of the regular file at `path`; 0 when there is none.
uint64_t FileSize(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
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

ProfileStore::ProfileStore(std::string folder, uint64_t cap)
    : folder_(WithSlash(std::move(folder))), cap_(cap) {
  partial_ = folder_.substr(0, folder_.size() - 1) + ".partial/";
}

bool ProfileStore::Ready() {
  if (ready_) return true;
  try {
    folders::MakeFolder(folder_);
    folders::MakeFolder(partial_);
  } catch (const folders::FolderError&) {
    return false;
  }
  ForEachEntry(partial_, [&](const std::string& name) { ::unlink((partial_ + name).c_str()); });
  ready_ = true;
  return true;
}

ProfileAnswer ProfileStore::Read(std::string_view name, uint64_t offset) {
  ProfileAnswer answer;
  answer.kind = ProfileAnswerKind::kNotFound;
  if (!IsPlainFileName(name) || !Ready()) return answer;
  platform::UniqueFd fd(::open(StoredPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return answer;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::string data;
  if (offset < size) {
    data.resize(static_cast<size_t>(std::min<uint64_t>(size - offset, kProfileChunkBytes)));
    size_t got = 0;
    while (got < data.size()) {
      const ssize_t n =
          ::pread(fd.get(), data.data() + got, data.size() - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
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
  uint64_t used = 0;
  ForEachEntry(folder_, [&](const std::string& name) { used += FileSize(folder_ + name); });
  ForEachEntry(partial_, [&](const std::string& name) { used += FileSize(partial_ + name); });
  // An upload in progress holds its whole total.
  for (const auto& [name, upload] : uploads_) {
    const uint64_t written = FileSize(PartialPath(name));
    if (upload.total > written) used += upload.total - written;
  }
  return used;
}

bool ProfileStore::Start(const FileUpload& upload) {
  const std::string path = PartialPath(upload.file_name);
  const auto previous = uploads_.find(upload.file_name);
  if (previous != uploads_.end()) uploads_.erase(previous);
  ::unlink(path.c_str());
  if (Usage() + upload.size > cap_) return false;
  platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  uploads_[upload.file_name] = {upload.size, 0};
  return true;
}

ProfileStore::WriteResult ProfileStore::Write(const FileUpload& upload, uint64_t* next) {
  const uint64_t total = upload.size;
  if (!IsPlainFileName(upload.file_name) || !Ready() || total > kMaxReceivedFileBytes ||
      upload.offset > total || upload.data.size() > total - upload.offset) {
    return WriteResult::kRefused;
  }
  if (upload.offset == 0 && !Start(upload)) return WriteResult::kRefused;
  const auto found = uploads_.find(upload.file_name);
  // A later chunk continues only the upload it belongs to, without leaving a gap.
  if (found == uploads_.end() || found->second.total != total ||
      upload.offset > found->second.received) {
    return WriteResult::kRefused;
  }
  const std::string partial = PartialPath(upload.file_name);
  {
    platform::UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || !platform::PwriteAll(fd.get(), upload.data, upload.offset)) {
      uploads_.erase(found);
      ::unlink(partial.c_str());
      return WriteResult::kRefused;
    }
    const uint64_t end = upload.offset + upload.data.size();
    found->second.received = std::max(found->second.received, end);
    *next = end;
    if (end < total) return WriteResult::kMore;
    // Earlier, longer chunks of this upload may have run past a shorter final size.
    if (::ftruncate(fd.get(), static_cast<off_t>(total)) != 0 || ::fsync(fd.get()) != 0) {
      uploads_.erase(found);
      ::unlink(partial.c_str());
      return WriteResult::kRefused;
    }
  }
  uploads_.erase(found);
  if (::rename(partial.c_str(), StoredPath(upload.file_name).c_str()) != 0) {
    ::unlink(partial.c_str());
    return WriteResult::kRefused;
  }
  return WriteResult::kComplete;
}

// The server's handlers.

ProfileStore* trouter::profile_store() {
  if (!profile_store_) {
    std::string folder = options_.profile_store_folder;
    if (folder.empty()) {
      try {
        folder = folders::GetApplicationCacheFolder() + "profiles/";
      } catch (const folders::FolderError&) {
        return nullptr;
      }
    }
    profile_store_ = std::make_unique<ProfileStore>(std::move(folder), options_.profile_store_cap);
  }
  return profile_store_.get();
}

void trouter::AnswerProfileRead(tlocal& user, std::string_view name, uint64_t offset) {
  ProfileStore* store = profile_store();
  ProfileAnswer answer;
  answer.kind = ProfileAnswerKind::kNotFound;
  if (store != nullptr) answer = store->Read(name, offset);
  send_back_user(user, CMD_PROFILE_RECEIVE, BuildProfileAnswer(answer));
}

void trouter::handler_pin_lookup(tlocal& user, std::string_view payload) {
  PinText lookup;
  if (ReadPinText(payload, &lookup) != WireError::kOk) return;
  if (std::find(user.pins.begin(), user.pins.end(), lookup.pin) == user.pins.end()) {
    user.pins.push_back(lookup.pin);
  }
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
  // Only an account's own devices may write: the PIN field must name the sender.
  if (!identity::pin_validate(upload.pin) || upload.pin != user.nick) return;
  ProfileStore* store = profile_store();
  if (store == nullptr) return;
  uint64_t next = 0;
  const ProfileStore::WriteResult result = store->Write(upload, &next);
  if (result == ProfileStore::WriteResult::kRefused) return;
  if (result == ProfileStore::WriteResult::kMore) {
    ProfileAnswer request;
    request.file_name = upload.file_name;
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
  while (!user.pins.empty()) {
    const std::string pin = std::move(user.pins.front());
    user.pins.erase(user.pins.begin());
    if (pin.empty()) continue;
    for (const auto& pair : {std::pair<uint16_t, uint16_t>{user.SSRC[0], user.SSRC[1]},
                             std::pair<uint16_t, uint16_t>{user.SSRC[2], user.SSRC[3]}}) {
      const auto tunnel = tunnels_.find(pair);
      if (tunnel == tunnels_.end()) continue;
      if (options_.rtp_relay != nullptr) options_.rtp_relay->RemoveTunnel(pair.first, pair.second);
      tunnels_.erase(tunnel);
    }
    const std::string notice = BuildPinText(pin, std::string(kDisconnectWord) + user.nick);
    for (auto& target : user_list_) {
      if (target->nick == user.nick) {
        send_back_user(*target, CMD_SYNC_RECEIVE, notice + "|" + user.location_id);
      } else if (target->nick == pin) {
        send_back_user(*target, CMD_SYNC_RECEIVE, notice);
      }
    }
  }
}

}  // namespace taliq::overlay::server
