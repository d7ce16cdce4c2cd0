#include "overlay/seal_guard.h"

#include <chrono>

namespace taliq::overlay {

OwnDeviceSeal::OwnDeviceSeal(SealOptions options) : options_(std::move(options)) {}

int64_t OwnDeviceSeal::Now() const {
  if (options_.clock) return options_.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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

SealVerdict OwnDeviceSeal::Open(std::string_view text, SealedContent* out) {
  std::lock_guard<std::mutex> lock(mutex_);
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
  *out = std::move(content);
  return SealVerdict::kOk;
}

}  // namespace taliq::overlay
