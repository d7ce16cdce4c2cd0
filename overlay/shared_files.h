// The records in which the node tells its supernodes which files it offers: the keyword block
// of a shared file (also published in the overlay DHT), the shared-file record and its
// command-105 packet, and the list of freshly completed downloads the link thread announces.
//
// Integers are little-endian; field codes are single bytes. Keyword block: a u16 length of the
// entries, then up to 40 entries of field code, keyword check (u16), keyword length (1 byte)
// and keyword. Field codes: 1 title, 2 artist, 3 album, 4 category, 5 language, 6 year.
//
// Threads: the builders are pure. FreshDownloads takes its own lock.
#ifndef TALIQ_OVERLAY_SHARED_FILES_H_
#define TALIQ_OVERLAY_SHARED_FILES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "overlay/library_record.h"

namespace taliq::overlay {

// The most entries in a keyword block.
inline constexpr int kMaxKeywordEntries = 40;
// The size from which a shared-file record is not sent.
inline constexpr size_t kMaxSharedRecord = 500;
// The size written for files of 2^31 bytes or more (the real size follows in field 0x12).
inline constexpr uint32_t kLargeFileSize = 0x7FFFFFFE;

// The keyword block of `record`: title keywords for every file; for media types other than 0
// also the artist, the album (audio, images, archives), the category, one language keyword
// (not for audio and images) and one year keyword. Texts under 2 characters are skipped.
std::string get_keywordsstr(const record_file_library& record);
// The shared-file record: keyword block, parameters, media type, size, SHA-1 and the tagged
// texts.
std::string get_sharedfile_serializedstr(const record_file_library& record);
// The record as an overlay packet of command 105; empty for a record of 500 bytes or more,
// which is not sent.
std::string serialize_sharedfile(const record_file_library& record);

// A completed download waiting to be announced: a copy of its library record.
struct FreshDownload {
  record_file_library record;
  bool announced = false;
};

class FreshDownloads {
 public:
  // Appends a copy of `record`.
  void addfile_tofresh_downloads(const record_file_library& record);
  // Takes every waiting record out, oldest first.
  std::vector<FreshDownload> TakeAll();
  size_t size() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<FreshDownload> items_;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_SHARED_FILES_H_
