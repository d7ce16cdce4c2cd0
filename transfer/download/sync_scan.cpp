/*
 * Finds partial downloads on disk by their "sync_" names and lists them again, and separately
 * deletes piece-hash files that belong to no listed download. ScanSyncFolder takes a folder's own
 * files before its subfolders and adds to one vector throughout. DeleteStaleHashFiles must be
 * given the complete list, since a download missing from it loses its hash file.
 */
#include "transfer/download/sync_scan.h"

#include <filesystem>
#include <system_error>

#include "foundation/enum_names.h"

namespace taliq::transfer::download {

namespace stdfs = std::filesystem;

namespace {

// The file limits are tested after the work against one count of both kinds: after 60 undersized
// files, the first good one is number 61, is still added, and ends that folder's file pass.
constexpr int kMaxCountAfterDelete = 100;
constexpr int kMaxCountAfterNew = 50;
constexpr int kMaxSubfolders = 51;
constexpr int kMaxHashFiles = 500;

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 20 bytes of a "hash_<40 hex>.tmp" name; empty for any other name.
std::string HashOfName(const std::string& name) {
  // The exact length, 49, is checked first, so the fixed offsets below stay inside the name.
  if (name.size() != 5 + 40 + 4 || !StartsWith(name, "hash_") ||
      name.compare(45, 4, ".tmp") != 0) {
    return {};
  }
  std::string bytes(20, '\0');
  for (size_t i = 0; i < 20; ++i) {
    const int hi = HexDigit(name[5 + 2 * i]);
    const int lo = HexDigit(name[6 + 2 * i]);
    if (hi < 0 || lo < 0) return {};
    // Two digits make a byte: "a7" is 10 and 7, so 167.
    bytes[i] = static_cast<char>(hi << 4 | lo);
  }
  return bytes;
}

}  // namespace

void ScanSyncFolder(const std::string& folder, int depth,
                    std::vector<std::unique_ptr<tdownload>>& found, const SyncScanHooks& hooks) {
  std::error_code ec;
  int handled = 0;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!StartsWith(name, "sync_") || it->is_directory(ec)) continue;
    const uintmax_t size = it->file_size(ec);
    if (ec) {
      // Cleared because the loop stops on a set error; one unreadable file must not end the scan.
      ec.clear();
      continue;
    }
    ++handled;
    // Too short to hold even the trailer, so there is nothing to resume from.
    if (size < kTrailerSize) {
      stdfs::remove(it->path(), ec);
      ec.clear();
      if (handled > kMaxCountAfterDelete) break;
      continue;
    }
    auto download = std::make_unique<tdownload>();
    download->filename = it->path().string();
    download->tipo = ExtStrToMediaType(it->path().extension().string());
    if (download->tipo != 5) download->aviHeaderState = overlay::taviHeaderCheckState::aviStateNotAvi;
    download->AddVisualReference();
    // Taken before the move; growth of the vector moves the pointers, not the downloads, so the
    // reference stays valid.
    tdownload& made = *download;
    found.push_back(std::move(download));
    if (hooks.resume) hooks.resume(made);
    if (handled > kMaxCountAfterNew) break;
  }
  // A folder at the depth limit has its files scanned but not its subfolders.
  if (depth + 1 > kMaxScanDepth) return;
  ec.clear();
  int subfolders = 0;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    if (++subfolders > kMaxSubfolders || (hooks.stop && hooks.stop())) break;
    ScanSyncFolder(it->path().string(), depth + 1, found, hooks);
  }
}

size_t DeleteStaleHashFiles(const std::string& transactions_folder,
                            const std::vector<std::unique_ptr<tdownload>>& downloads) {
  std::error_code ec;
  int seen = 0;
  size_t deleted = 0;
  for (stdfs::directory_iterator it(transactions_folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string hash = HashOfName(it->path().filename().string());
    if (hash.empty() || it->is_directory(ec)) continue;
    // Counts needed and deleted files alike, so at most 500 are examined in a call.
    if (++seen > kMaxHashFiles) break;
    bool needed = false;
    for (const auto& d : downloads) needed = needed || d->hash_sha1 == hash;
    if (needed) continue;
    // A separate error code, so a file that cannot be removed does not end the loop.
    std::error_code rm;
    if (stdfs::remove(it->path(), rm)) ++deleted;
  }
  return deleted;
}

}  // namespace taliq::transfer::download
