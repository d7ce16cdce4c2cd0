/*
 * Turns ".torrent" files, magnet links and saved resume files into transfers and puts them on one
 * waiting list. Files are parsed on creator threads and resume files on the caller's thread, so
 * both go through `Queue`, which runs `start_thread` inside the `synchronize` hook; a magnet link
 * calls `start_thread` directly. The waiting list has no lock of its own and relies on that
 * main-thread step. `creators_mutex_` guards the creator threads alone.
 */
#include "bittorrent/entry_points.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "bittorrent/byte_stream.h"
#include "bittorrent/resume_file.h"
#include "bittorrent/torrent_parser.h"
#include "foundation/encodings.h"
#include "foundation/paths.h"

namespace taliq::bittorrent {
namespace {

bool IsHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The ".torrent" file's own name without its extension: the fallback content name.
std::string TorrentFileStem(const std::string& path) {
  std::string name = ExtractFileName(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

}  // namespace

TorrentEntry::TorrentEntry(std::shared_ptr<const TransferContext> context, Hooks hooks)
    : context_(std::move(context)), hooks_(std::move(hooks)) {}

TorrentEntry::~TorrentEntry() { WaitForCreators(); }

void TorrentEntry::WaitForCreators() {
  // The threads are taken out under the lock but joined without it, so `loadTorrent` can still add
  // one meanwhile. One added after the swap is left for the next call.
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(creators_mutex_);
    threads.swap(creators_);
  }
  for (std::thread& thread : threads) thread.join();
}

bool TorrentEntry::loadTorrent(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::lock_guard<std::mutex> lock(creators_mutex_);
  // The path is captured by value, since the caller's string may be gone before the thread reads
  // it. `this` stays valid because the destructor joins.
  creators_.emplace_back([this, path] { CreateFromTorrent(path); });
  return true;
}

void TorrentEntry::CreateFromTorrent(const std::string& path) {
  auto refuse = [&](std::vector<std::string> errors) {
    if (hooks_.refused) hooks_.refused(path, errors);
  };
  std::string bytes;
  if (!ReadWholeFile(path, kMaxTorrentFileSize, &bytes)) {
    return refuse({"Cannot read " + path});
  }
  TTorrentParser parser;
  MemoryStream stream(bytes);
  parser.Load(stream);
  if (parser.Refused()) return refuse(parser.Errors());
  const std::string name =
      ChooseContentName(*context_, parser.Name(), TorrentFileStem(path), parser.HashValue());
  if (name.empty()) return;  // known already: its resume file stands beside its folder
  auto transfer = std::make_unique<tBittorrentTransfer>(context_);
  std::string error;
  if (!transfer->init(context_->sync_folder + "/" + name, parser, &error)) {
    return refuse({error});
  }
  if (transfer->ferrorCode >= 1 && transfer->ferrorCode <= 9) return;
  transfer->fstate = TDownloadState::dlProcessing;
  Queue(std::move(transfer));
}

void TorrentEntry::Queue(std::unique_ptr<tBittorrentTransfer> transfer) {
  // `std::function` needs a copyable callable, and a lambda holding a `unique_ptr` is not, so a
  // raw pointer crosses over and the step takes ownership back. The step must therefore run
  // exactly once.
  auto* raw = transfer.release();
  hooks_.synchronize([this, raw] { start_thread(std::unique_ptr<tBittorrentTransfer>(raw)); });
}

void TorrentEntry::start_thread(std::unique_ptr<tBittorrentTransfer> transfer) {
  if (hooks_.ensure_engine) hooks_.ensure_engine();
  temp_list_.push_back(std::move(transfer));
}

bool TorrentEntry::loadmagnetTorrent(std::string_view hash, std::string_view name,
                                     std::string_view trackers) {
  std::string hex;
  if (hash.size() == 40) {
    if (!IsHex(hash)) return false;
    hex = std::string(hash);
  } else {
    // Base32 packs 5 bits into a character, so 32 characters give 20 bytes, or 40 hex digits; a
    // decode of another length is refused.
    hex = BytesToHex(DecodeBase32(hash));
    if (hex.size() != 40) return false;
  }
  auto transfer = std::make_unique<tBittorrentTransfer>(context_);
  transfer->fhashvalue = HexToBytes(hex);
  transfer->fname = name.empty() ? "Magnet URI:" + BytesToHex(transfer->fhashvalue)
                                 : std::string(name);
  // Splits at zero bytes and skips empty parts. For "ab\0\0cd" it adds "ab", passes over the empty
  // part, then finds no zero byte and takes "cd" whole; the clamps keep `remove_prefix` within the
  // text.
  while (!trackers.empty()) {
    const size_t end = std::min(trackers.find('\0'), trackers.size());
    if (end > 0) transfer->addTracker(trackers.substr(0, end));
    trackers.remove_prefix(std::min(end + 1, trackers.size()));
  }
  transfer->fstate = TDownloadState::dlBittorrentMagnetDiscovery;
  start_thread(std::move(transfer));
  return true;
}

size_t TorrentEntry::check_bittorrentTransfers() {
  constexpr std::string_view kPrefix = "PBTHash_";
  constexpr std::string_view kSuffix = ".dat";
  DIR* dir = ::opendir(context_->resume_folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // The length test comes first so that prefix and suffix cannot share characters and the later
    // `substr` length cannot fall below zero.
    if (name.size() < kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix) {
      continue;
    }
    struct stat st;
    const std::string path = context_->resume_folder + "/" + std::string(name);
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.emplace_back(name);
  }
  ::closedir(dir);

  size_t counted = 0;
  size_t queued = 0;
  for (const std::string& name : names) {
    // The test runs before the count grows, so 501 entries can be counted. Names with a hash of
    // the wrong length count; files whose load returns 1 to 9 do not.
    if (counted > kMaxSavedTransfers) break;
    const std::string hex = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (hex.size() != 40) {
      ++counted;
      continue;
    }
    auto transfer = std::make_unique<tBittorrentTransfer>(context_);
    transfer->fhashvalue = HexToBytes(hex);
    const int32_t code = BitTorrentDb_load(*transfer);
    if (code >= 1 && code <= 9) continue;
    transfer->RecheckUnrecordedPieces();
    ++counted;
    ++queued;
    Queue(std::move(transfer));
  }
  return queued;
}

}  // namespace taliq::bittorrent
