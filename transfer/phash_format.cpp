/*
 * Builds and parses the 36-byte entry header and works out where the hash files live. EntryHeader
 * and ParseEntryHeader must agree on the layout (mark at 0, length at 8, hash at 12, mark at 32),
 * since what one writes the other reads back. The path functions turn a folder failure into an
 * empty string, which callers have to test for.
 */
#include "transfer/phash_format.h"

#include <sys/stat.h>

#include <cerrno>

#include "foundation/encodings.h"
#include "fs/folders.h"
#include "transfer/file.h"

namespace taliq::transfer {
namespace {

template <typename Getter>
std::string InFolder(Getter getter, std::string_view name) {
  try {
    return getter() + std::string(name);
  } catch (const folders::FolderError&) {
    return {};
  }
}

}  // namespace

std::string EntryHeader(uint32_t len, std::string_view sha1) {
  std::string out;
  out.reserve(kEntryHeaderSize);
  PutLe(out, 1, 8);
  PutLe(out, len, 4);
  std::string hash(sha1.substr(0, 20));
  // Padding a short hash keeps the closing mark at byte 32.
  hash.resize(20, '\0');
  out += hash;
  PutLe(out, 1, 4);
  return out;
}

std::optional<EntryHead> ParseEntryHeader(std::string_view bytes) {
  if (bytes.size() < kEntryHeaderSize) return std::nullopt;
  if (GetLe(bytes, 0, 8) != 1 || GetLe(bytes, 32, 4) != 1) return std::nullopt;
  return EntryHead{static_cast<uint32_t>(GetLe(bytes, 8, 4)), std::string(bytes.substr(12, 20))};
}

std::string HexHash(std::string_view sha1) { return BytesToHex(sha1); }

std::string IndexDbPath() { return InFolder(folders::GetApplicationCacheFolder, "index.db"); }
std::string LocalIndexDbPath() {
  return InFolder(folders::GetTransactionsFolder, "local_index.db");
}
std::string HashTmpPath() { return InFolder(folders::GetTransactionsFolder, "hash.tmp"); }

std::string TempUploadFolder() {
  std::string folder = InFolder(folders::GetApplicationCacheFolder, "TempUL/");
  if (folder.empty()) return folder;
  // A folder that already exists counts as success, so repeated calls work.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return folder;
}

}  // namespace taliq::transfer
