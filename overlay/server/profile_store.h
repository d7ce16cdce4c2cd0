// ProfileStore: the files (encrypted profiles, avatars, lock files) that signed-in nodes keep
// on the supernode server, stored by name in a folder of their own and served in chunks.
//
// Names are plain file names only. An upload is written to a partial copy in a sibling folder
// and replaces the stored file, cut to its declared total, only once every byte up to that
// total has arrived, so a reader sees either the previous whole file or the new whole file.
//
// Who may write: every file has an owning PIN. A name derived from a PIN the server knows
// (its avatar and reference names, AddDerivedNames) belongs to that PIN; any other name belongs
// to the PIN that first wrote it. Only a session proven under the owning PIN writes a file.
// Owners are kept in the file "<folder>.owners" (0600, a line "PIN name" per change; the last
// line of a name wins).
//
// What counts: bytes received, never bytes declared. The whole store (stored files and the
// received part of uploads) stays within its cap, each PIN's files and uploads within the PIN
// cap, each file within the identity store's limit; a file being replaced does not count
// against its own replacement. An upload idle for kUploadIdleMs, or whose session left
// (Abandon), is removed and no longer counted.
//
// Thread safety: not thread-safe; the server thread owns it. Errors are values; nothing throws.
#ifndef TALIQ_OVERLAY_SERVER_PROFILE_STORE_H_
#define TALIQ_OVERLAY_SERVER_PROFILE_STORE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "overlay/text_payloads.h"

namespace taliq::overlay::server {

// The default cap of the whole store.
inline constexpr uint64_t kDefaultProfileStoreCap = uint64_t{1} << 30;
// The most one PIN's files and uploads may hold.
inline constexpr uint64_t kProfileStorePinCap = uint64_t{64} << 20;
// An upload that received nothing for this long is dropped.
inline constexpr uint32_t kUploadIdleMs = 60000;

class ProfileStore {
 public:
  // `folder` (ending in "/" or not) holds the stored files; partial copies go to the folder of
  // the same name followed by ".partial". Both are made on first need. Partial copies left by
  // an earlier run are deleted then, since their uploads cannot go on.
  ProfileStore(std::string folder, uint64_t cap, uint64_t pin_cap = kProfileStorePinCap);

  // Lookups and pings: the chunk of `name` from `offset`, at most 64,000 bytes (none when the
  // offset is at or past the end), with the file's size; "NOT_FOUND" for a name that is not
  // plain or a file that cannot be read.
  ProfileAnswer Read(std::string_view name, uint64_t offset);

  // Who sends a chunk: the proven PIN of the session, the session itself (its uploads end with
  // it) and the server's tick.
  struct Writer {
    std::string pin;
    const void* session = nullptr;
    uint32_t now = 0;
  };

  enum class WriteResult : uint8_t {
    kMore,      // stored; `*next` is the position after the write, below the total
    kComplete,  // the last bytes: the new file replaced the stored one
    kRefused,   // bad name, another owner, sizes out of bounds, gap or changed total, a cap, or
                // a file error; a file error ends the upload, the other refusals leave it
  };
  // Writes one chunk of an upload: `upload.offset` 0 starts (or restarts) it, later chunks
  // continue it at or below the bytes already received.
  WriteResult Write(const FileUpload& upload, const Writer& writer, uint64_t* next);

  // Makes the names derived from `pin` (its avatar and reference files) belong to it.
  void AddDerivedNames(std::string_view pin);
  // Removes the uploads of `session`.
  void Abandon(const void* session);
  // Removes the uploads idle for kUploadIdleMs at tick `now`.
  void Sweep(uint32_t now);

  // Bytes the store counts against its cap now, and against `pin`'s cap.
  uint64_t Usage();
  uint64_t UsageOf(std::string_view pin);
  // The owner of `name`, empty when it has none.
  std::string OwnerOf(std::string_view name);
  const std::string& folder() const { return folder_; }

 private:
  struct Stored {
    uint64_t size = 0;
    std::string owner;
  };
  struct Upload {
    uint64_t total = 0;
    uint64_t received = 0;
    std::string owner;
    const void* session = nullptr;
    uint32_t last = 0;
  };

  bool Ready();
  std::string StoredPath(std::string_view name) const { return folder_ + std::string(name); }
  std::string PartialPath(std::string_view name) const { return partial_ + std::string(name); }
  // The PIN a write of `name` must come from; empty when any PIN may write it.
  std::string Owner(const std::string& name) const;
  // Moves a stored file's bytes to `pin`'s count and records it as the owner.
  void SetOwner(const std::string& name, const std::string& pin);
  void RecordOwner(const std::string& name, const std::string& pin);
  // Adds `bytes` to the store's count and to `pin`'s (when not empty); AddPin to `pin`'s only.
  void Count(const std::string& pin, int64_t bytes);
  void AddPin(const std::string& pin, int64_t bytes);
  void Drop(std::map<std::string, Upload, std::less<>>::iterator upload);

  std::string folder_;
  std::string partial_;
  std::string owners_file_;
  uint64_t cap_;
  uint64_t pin_cap_;
  bool ready_ = false;
  std::map<std::string, Stored, std::less<>> stored_;
  std::map<std::string, Upload, std::less<>> uploads_;
  std::unordered_map<std::string, std::string> derived_;
  std::unordered_map<std::string, uint64_t> per_pin_;
  uint64_t usage_ = 0;
};

}  // namespace taliq::overlay::server

#endif  // TALIQ_OVERLAY_SERVER_PROFILE_STORE_H_
