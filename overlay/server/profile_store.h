// ProfileStore: the files (encrypted profiles, avatars, lock files) that signed-in nodes keep
// on the supernode server, stored by name in a folder of their own and served in chunks.
//
// Names are plain file names only. An upload is written to a partial copy in a sibling folder
// and replaces the stored file, cut to its declared total, only once every byte up to that
// total has arrived, so a reader sees either the previous whole file or the new whole file.
// Each file is limited to the size the identity store takes in answers, and the whole store
// (stored files, partial copies and the rest of uploads in progress) to a cap.
//
// Thread safety: not thread-safe; the server thread owns it. Each call opens and closes the
// files it needs. Errors are values; nothing throws.
#ifndef TALIQ_OVERLAY_SERVER_PROFILE_STORE_H_
#define TALIQ_OVERLAY_SERVER_PROFILE_STORE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "overlay/text_payloads.h"

namespace taliq::overlay::server {

// The default cap of the whole store.
inline constexpr uint64_t kDefaultProfileStoreCap = uint64_t{1} << 30;

class ProfileStore {
 public:
  // `folder` (ending in "/" or not) holds the stored files; partial copies go to the folder of
  // the same name followed by ".partial". Both are made on first need. Partial copies left by
  // an earlier run are deleted then, since their uploads cannot go on.
  ProfileStore(std::string folder, uint64_t cap);

  // Lookups and pings: the chunk of `name` from `offset`, at most 64,000 bytes (none when the
  // offset is at or past the end), with the file's size; "NOT_FOUND" for a name that is not
  // plain or a file that cannot be read.
  ProfileAnswer Read(std::string_view name, uint64_t offset);

  enum class WriteResult : uint8_t {
    kMore,      // stored; `*next` is the position after the write, below the total
    kComplete,  // the last bytes: the new file replaced the stored one
    kRefused,   // bad name, sizes out of bounds, gap or changed total, cap, or a file error
  };
  // Writes one chunk of an upload: `upload.offset` 0 starts (or restarts) it, later chunks
  // continue it at or below the bytes already received.
  WriteResult Write(const FileUpload& upload, uint64_t* next);

  // Bytes the store counts against its cap now.
  uint64_t Usage();
  const std::string& folder() const { return folder_; }

 private:
  struct Upload {
    uint64_t total = 0;
    uint64_t received = 0;
  };

  bool Ready();
  std::string StoredPath(std::string_view name) const { return folder_ + std::string(name); }
  std::string PartialPath(std::string_view name) const { return partial_ + std::string(name); }
  bool Start(const FileUpload& upload);

  std::string folder_;
  std::string partial_;
  uint64_t cap_;
  bool ready_ = false;
  std::map<std::string, Upload, std::less<>> uploads_;
};

}  // namespace taliq::overlay::server

#endif  // TALIQ_OVERLAY_SERVER_PROFILE_STORE_H_
