/*
 * Seals texts for the account's other devices and admits each text from them at most once within
 * the time window. Open runs the whole chain under mutex_: load the replay file on first use,
 * fetch the key, open the text, test its time, then record its nonce in memory and in the file.
 * nonces_ answers whether a nonce was seen, by_time_ tells which to drop, and both must hold the
 * same entries. The private helpers rely on their caller holding mutex_.
 */
#include "overlay/seal_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "identity/private_files.h"
#include "overlay/wire_fields.h"
#include "platform/fd_io.h"

namespace taliq::overlay {
namespace {

constexpr size_t kRecordBytes = kSealNonceBytes + 8;
// The file is rewritten once it holds this many records more than the window does.
constexpr size_t kCompactSlack = 4096;

std::string Record(const std::string& nonce, int64_t time) {
  std::string record = nonce;
  wire::PutI64(record, time);
  return record;
}

}  // namespace

OwnDeviceSeal::OwnDeviceSeal(SealOptions options) : options_(std::move(options)) {}

int64_t OwnDeviceSeal::Now() const {
  if (options_.clock) return options_.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Derives again only when the identifier differs from key_uid_, so a change of account takes
// effect at the next call. An empty identifier yields nothing, even while an older key is still
// cached.
std::optional<SealKey> OwnDeviceSeal::Key() {
  const std::string uid = options_.remote_uid ? options_.remote_uid() : std::string();
  if (uid.empty()) return std::nullopt;
  if (uid != key_uid_) {
    key_ = DeriveSealKey(uid);
    key_uid_ = uid;
  }
  return key_;
}

std::optional<std::string> OwnDeviceSeal::Seal(std::string_view text) {
  std::optional<SealKey> key;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    key = Key();
  }
  // The key was copied out under the lock, so the sealing itself runs without holding up Open.
  if (!key) return std::nullopt;
  return SealText(*key, options_.device_id, Now(), text);
}

void OwnDeviceSeal::Forget(int64_t now) {
  // A nonce whose time stamp left the window can no longer be replayed: the stale test refuses
  // the text first.
  while (!by_time_.empty() && by_time_.begin()->first < now - kSealWindowSeconds) {
    nonces_.erase(by_time_.begin()->second);
    by_time_.erase(by_time_.begin());
  }
}

void OwnDeviceSeal::LoadReplayFile() {
  loaded_ = true;
  if (options_.replay_file.empty()) return;
  const std::string data = identity::ReadWholeFile(options_.replay_file).value_or("");
  const int64_t now = Now();
  // Only whole 20-byte records are read: of 45 bytes, those at 0 and 20 count and the last 5 are
  // left out of the compacted file.
  for (size_t at = 0; at + kRecordBytes <= data.size(); at += kRecordBytes) {
    const std::string nonce = data.substr(at, kSealNonceBytes);
    const int64_t time = wire::I64(data, at + kSealNonceBytes);
    if (time < now - kSealWindowSeconds || time > now + kSealWindowSeconds) continue;
    if (nonces_.insert(nonce).second) by_time_.emplace(time, nonce);
  }
  Compact();
}

void OwnDeviceSeal::Compact() {
  // The live records take the file's place whole, so a crash leaves the old file or the new.
  std::string records;
  for (const auto& [time, nonce] : by_time_) records += Record(nonce, time);
  // The descriptor is closed first and opened anew afterwards, because one opened earlier would
  // keep appending to the replaced file.
  replay_fd_ = platform::UniqueFd();
  identity::ReplaceFile(options_.replay_file, records);
  replay_fd_ = platform::UniqueFd(
      ::open(options_.replay_file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  records_in_file_ = by_time_.size();
}

void OwnDeviceSeal::Persist(const std::string& nonce, int64_t time) {
  if (options_.replay_file.empty()) return;
  // With 100 live nonces the file is compacted once it holds 4197 records. Open has already put
  // the new nonce into by_time_, so Compact writes it too and no append follows.
  if (records_in_file_ > by_time_.size() + kCompactSlack) {
    Compact();
    return;
  }
  if (replay_fd_.get() < 0) return;
  if (platform::WriteAll(replay_fd_.get(), Record(nonce, time))) ++records_in_file_;
}

SealVerdict OwnDeviceSeal::Open(std::string_view text, SealedContent* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_) LoadReplayFile();
  const std::optional<SealKey> key = Key();
  if (!key) return SealVerdict::kNoKey;
  SealedContent content;
  if (OpenSealedText(*key, text, &content) != SealError::kOk) return SealVerdict::kNotOpened;
  const int64_t now = Now();
  if (content.time < now - kSealWindowSeconds || content.time > now + kSealWindowSeconds) {
    return SealVerdict::kStale;
  }
  Forget(now);
  if (!nonces_.insert(content.nonce).second) return SealVerdict::kReplayed;
  by_time_.emplace(content.time, content.nonce);
  Persist(content.nonce, content.time);
  *out = std::move(content);
  return SealVerdict::kOk;
}

}  // namespace taliq::overlay
