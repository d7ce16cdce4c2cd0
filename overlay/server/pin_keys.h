// PinKeyTable: the supernode server's table of which signing key owns which PIN. The first
// proven login under a PIN registers that login's key; every later login under the PIN must
// prove the same key. Linked supernodes copy registrations to each other; a server keeps the
// first key it saw for a PIN.
//
// The table lives in one text file of its own folder (folder 0700, file 0600): a line "PIN KEY"
// per registration, KEY the Base64 of the 32-byte public key, appended (and flushed to disk) as
// PINs register. Lines that do not read, and later lines of a PIN already read, are ignored.
//
// Thread safety: not thread-safe; the server thread owns it. Errors are values.
#ifndef TALIQ_OVERLAY_SERVER_PIN_KEYS_H_
#define TALIQ_OVERLAY_SERVER_PIN_KEYS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "identity/account_crypto.h"
#include "platform/unique_fd.h"

namespace taliq::overlay::server {

inline constexpr size_t kPinLength = 8;

class PinKeyTable {
 public:
  // `folder` (made by the first registration) holds the file "pin-keys".
  explicit PinKeyTable(std::string folder);

  enum class ClaimResult : uint8_t {
    kRegistered,  // the PIN was free and is now `key`'s
    kMatches,     // the PIN is `key`'s already
    kConflict,    // the PIN belongs to another key
    kFailed,      // the table cannot be read or written: nothing is registered
  };
  // Registers `pin` to `key` when it has no key yet. A registration that cannot be written to
  // the file is not made. `durable`: the file is flushed to disk before the answer; without,
  // Sync flushes a batch of registrations at once.
  ClaimResult Claim(std::string_view pin, const identity::PublicKey& key, bool durable = true);
  void Sync();
  // The key of `pin`, if it has one.
  std::optional<identity::PublicKey> Find(std::string_view pin);

  // Registrations in the order they were made (file order first), for copying to links.
  size_t size();
  // PIN (8 bytes) and key (32 bytes) of registration `index`.
  std::string Entry(size_t index);

  const std::string& file() const { return file_; }

 private:
  bool Load();

  std::string folder_;
  std::string file_;
  bool loaded_ = false;
  bool usable_ = false;
  // Open for appending from the first registration on.
  platform::UniqueFd append_;
  std::unordered_map<std::string, identity::PublicKey> keys_;
  std::vector<std::string> order_;
};

}  // namespace taliq::overlay::server

#endif  // TALIQ_OVERLAY_SERVER_PIN_KEYS_H_
