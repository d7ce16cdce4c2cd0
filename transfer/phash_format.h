// The byte layouts of the piece-hash files: the 14-byte database and state headers, the
// 36-byte entry header, and the places of the files.
//
// Thread safety: pure functions; the folder getters read the environment.
#ifndef TALIQ_TRANSFER_PHASH_FORMAT_H_
#define TALIQ_TRANSFER_PHASH_FORMAT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace taliq::transfer {

inline constexpr std::string_view kDbHeader{"IDNX         \0", 14};
inline constexpr std::string_view kStateHeader{"IDBF         \0", 14};
inline constexpr size_t kEntryHeaderSize = 36;
inline constexpr size_t kStateRecordSize = 29;

// mark 1 (64-bit), L (32-bit), the 20-byte SHA-1, mark 1 (32-bit).
std::string EntryHeader(uint32_t len, std::string_view sha1);

struct EntryHead {
  uint32_t len = 0;
  std::string sha1;
};
// The header in the first 36 bytes of `bytes`; none when short or a mark is not 1.
std::optional<EntryHead> ParseEntryHeader(std::string_view bytes);

// The 40 upper-case hexadecimal digits of a hash.
std::string HexHash(std::string_view sha1);

// Full paths of the files; empty when the folder cannot be named or made.
std::string IndexDbPath();
std::string LocalIndexDbPath();
std::string HashTmpPath();
// The "TempUL" folder of the application cache folder, made (0700) when missing, with "/".
std::string TempUploadFolder();

}  // namespace taliq::transfer

#endif  // TALIQ_TRANSFER_PHASH_FORMAT_H_
