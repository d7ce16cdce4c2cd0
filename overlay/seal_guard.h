// OwnDeviceSeal: one device's sealing and opening of its account's own-device texts, with the
// checks that make an opened text trustworthy: the time stamp must lie within 15 minutes of
// this device's clock, and a nonce seen within that window is refused again (a replay cache
// of the window's nonces). The cache is kept in a file as well (mode 0600, one 20-byte record
// [nonce][i64 LE time] appended per admitted text, compacted as it grows), so a text captured
// before this device restarted is still refused after it.
//
// The key comes from a source asked at each call (the signed-in account's remote identifier,
// empty while nobody is signed in); the key derived from it is kept until the identifier
// changes.
//
// Ownership: the overlay's identity link owns one per attached store; the dispatcher and the
// desktop-frame thread borrow it.
//
// Threads: any thread; one mutex guards the key and the replay cache.
#ifndef TALIQ_OVERLAY_SEAL_GUARD_H_
#define TALIQ_OVERLAY_SEAL_GUARD_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "identity/account_crypto.h"
#include "overlay/seal.h"
#include "platform/unique_fd.h"

namespace taliq::overlay {

// How far an opened text's time stamp may lie from this device's clock.
inline constexpr int64_t kSealWindowSeconds = 15 * 60;

// Unix seconds; tests move it by hand.
using SealClock = std::function<int64_t()>;
// The account's remote identifier; empty while nobody is signed in.
using RemoteUidSource = std::function<std::string()>;

struct SealOptions {
  RemoteUidSource remote_uid;
  // The account's key pairs for the contact seal (overlay/contact_seal.h); empty: derived from
  // `remote_uid`.
  std::function<std::shared_ptr<const identity::AccountKeyPair>()> account_keys = {};
  // The file of the replay cache; empty: memory only.
  std::string replay_file = {};
  // This device's id, carried inside every text it seals.
  std::string device_id;
  // Empty: the system clock.
  SealClock clock;
};

// Why Open refused a text (kOk: it opened).
enum class SealVerdict : uint8_t { kOk, kNoKey, kNotOpened, kStale, kReplayed };

class OwnDeviceSeal {
 public:
  explicit OwnDeviceSeal(SealOptions options);

  // The sealed form of `text`, or nothing while no key is known.
  std::optional<std::string> Seal(std::string_view text);

  // Opens `text` and checks its time and nonce; on kOk `out` holds what it carries and its
  // nonce is remembered for the window.
  SealVerdict Open(std::string_view text, SealedContent* out);

  const std::string& device_id() const { return options_.device_id; }
  int64_t Now() const;

 private:
  std::optional<SealKey> Key();
  void Forget(int64_t now);
  // Reads the cache file's records within the window and writes them back compacted; keeps the
  // file open for appending. Under mutex_, once.
  void LoadReplayFile();
  // Appends one admitted nonce; compacts the file once it holds far more than the window.
  void Persist(const std::string& nonce, int64_t time);
  void Compact();

  SealOptions options_;
  std::mutex mutex_;
  std::string key_uid_;
  SealKey key_{};
  // The nonces of the texts admitted, by the time stamp they carried.
  std::set<std::string> nonces_;
  std::multimap<int64_t, std::string> by_time_;
  bool loaded_ = false;
  platform::UniqueFd replay_fd_;
  size_t records_in_file_ = 0;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_SEAL_GUARD_H_
