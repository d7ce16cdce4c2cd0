// Whole overlay nodes in one process for the end-to-end transfer tests and the download
// benchmark: each node has its own process record and tzelk, an upload server bound to its own
// 127.0.0.x and, when asked, the download engine. Files are shared the way the library shares
// them (a record in the shared list, its piece hashes as an entry of "index.db"), downloads are
// started by hash, size and sources, and completions are counted through the node's
// cataloguer seam.
//
// Every node reads the clock it is given (E2eClock: the monotonic milliseconds, shifted so the
// 32-bit tick wraps during a run, which a test can move forward); the node threads reach the
// main thread through the PlainLoop that the caller's thread runs while it waits (Pump).
//
// Ownership: a TransferNode owns its node and threads; the caller keeps the loop and the clock
// alive longer. Threads: construct, use and destroy on the main thread; `Completions` and
// `Catalogued` may be read from any thread.
#ifndef TALIQ_TESTS_TRANSFER_E2E_NODES_H_
#define TALIQ_TESTS_TRANSFER_E2E_NODES_H_

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/checksums.h"
#include "foundation/process.h"
#include "foundation/socket_interface.h"
#include "overlay/node.h"
#include "platform/plain_loop.h"
#include "transfer/download/display.h"
#include "transfer/download/install.h"
#include "transfer/download/sources.h"
#include "transfer/download/tget.h"
#include "transfer/index.h"
#include "transfer/phash_format.h"
#include "transfer/piece_size.h"
#include "transfer/records.h"
#include "transfer/upload/install.h"

namespace taliq::transfer::test {

// SHA-1 by OpenSSL, the oracle the downloads are checked against.
inline std::string E2eSha1(std::string_view bytes) {
  unsigned char md[20];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

// `size` bytes that differ from file to file by `seed`.
inline std::string E2eContent(int64_t size, uint32_t seed) {
  std::string s(static_cast<size_t>(size), '\0');
  uint32_t x = seed * 2654435761u + 7;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return s;
}

inline std::string E2eReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Milliseconds of the monotonic clock, starting a minute before the 32-bit tick wraps, plus
// what the test skipped.
class E2eClock {
 public:
  uint32_t Tick() const {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ms = int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
    return static_cast<uint32_t>(ms - start_ms_) + 0xFFFF0000u + skipped_.load();
  }
  void Skip(uint32_t ms) { skipped_ += ms; }

 private:
  int64_t start_ms_ = [] {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
  }();
  std::atomic<uint32_t> skipped_{0};
};

// Runs the main loop until `done` or `timeout`; returns `done()`.
inline bool Pump(platform::PlainLoop& loop, const std::function<bool()>& done,
                 std::chrono::milliseconds timeout) {
  return loop.RunUntil(done, timeout);
}

// A download display that shows nothing: a test's display overrides only what it watches.
class QuietDisplay : public download::DownloadDisplay {
 public:
  void AddVisualReference(uint32_t, const tdownload&) override {}
  void SourcesAttached(uint32_t, const tdownload&) override {}
  void SizeAndTags(uint32_t, const tdownload&) override {}
  void BitField(uint32_t, const tdownload&) override {}
  void Completed(uint32_t, const tdownload&) override {}
};

// Keeps the handle of each download the engine names, by SHA-1. Any thread.
class DownloadHandles final : public QuietDisplay {
 public:
  void AddVisualReference(uint32_t handle, const tdownload& download) override {
    std::lock_guard lock(mutex_);
    by_hash_[download.hash_sha1] = handle;
  }

  // The handle of the download of `sha1`, 0 while there is none.
  uint32_t Of(const std::string& sha1) {
    std::lock_guard lock(mutex_);
    const auto found = by_hash_.find(sha1);
    return found == by_hash_.end() ? 0 : found->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, uint32_t> by_hash_;
};

struct TransferNodeOptions {
  // The node's own address: its upload server listens there and the node takes it as its
  // public address.
  std::string address = "127.0.0.2";
  bool download = false;
  // Where the download engine keeps partial files (made when missing).
  std::string sync_folder;
  // The firewall flag the node announces and acts on; empty: the node's own.
  std::optional<bool> firewalled;
  E2eClock* clock = nullptr;
  // What the download engine tells a user interface; may be null.
  std::shared_ptr<download::DownloadDisplay> display;
};

// Writes `content` as `name` in the "share" folder of `home`; gives the file's path.
inline std::string WriteSharedFile(const std::filesystem::path& home, const std::string& name,
                                   const std::string& content) {
  std::filesystem::create_directories(home / "share");
  const std::string path = (home / "share" / name).string();
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// A node on `address` that only shares.
inline TransferNodeOptions SharerOptions(std::string address, E2eClock* clock) {
  TransferNodeOptions up;
  up.address = std::move(address);
  up.clock = clock;
  return up;
}

// A downloading node on `address` that keeps its partial files in `sync_folder`.
inline TransferNodeOptions DownloaderOptions(std::string address, std::string sync_folder,
                                             E2eClock* clock,
                                             std::shared_ptr<download::DownloadDisplay> display) {
  TransferNodeOptions down;
  down.address = std::move(address);
  down.download = true;
  down.sync_folder = std::move(sync_folder);
  down.clock = clock;
  down.display = std::move(display);
  return down;
}

class TransferNode {
 public:
  TransferNode(platform::PlainLoop& loop, TransferNodeOptions options)
      : loop_(loop), options_(std::move(options)) {
    net::InitSocketInterface();
    overlay::NodeOptions node_options;
    const std::string address = options_.address;
    node_options.host_name = [] { return std::string("lab"); };
    node_options.resolve = [address](const std::string&) {
      return std::vector<std::string>{address};
    };
    if (E2eClock* clock = options_.clock) node_options.clocks.tick = [clock] { return clock->Tick(); };
    node_ = std::make_unique<overlay::tzelk>(process_, std::move(node_options));
  }

  ~TransferNode() {
    if (node_) node_->disconnect();
    node_.reset();
  }

  // Starts the node's transfer threads and waits for the listener (and the download engine's
  // start); false when either did not come up within `timeout`.
  bool Start(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    upload::UploadInstallOptions up;
    up.server.bind_address = options_.address;
    up.server.start_delay_ms = 0;
    up.force_firewalled = options_.firewalled;
    upload::InstallUploadServer(*node_, up);
    if (options_.download) {
      std::filesystem::create_directories(options_.sync_folder);
      download::DownloadEngineOptions down;
      down.sync_folder = options_.sync_folder;
      down.start_delay_ms = 0;
      down.force_firewalled = options_.firewalled;
      down.display = options_.display;
      download::InstallDownloadEngine(*node_, down);
      node_->start_download_cataloguer = [this](overlay::tdownload& d, const std::string&,
                                                uint32_t) {
        std::lock_guard lock(mutex_);
        catalogued_.push_back(d.filename);
      };
    }
    node_->connect();
    node_->MAX_SIZE_NO_QUEUE = 0xFFFFFFFFu;
    node_->logon_time = 1;
    node_->init_network_threads();
    node_->init_network_lists();
    node_->create_network_lists();
    node_->create_network_threads();
    node_->start_network_threads();
    auto* server = dynamic_cast<upload::tput*>(process_.put);
    if (server == nullptr) return false;
    return Pump(
        loop_,
        [&] {
          return server->ListeningPort() != 0 && (engine() == nullptr || engine()->Started());
        },
        timeout);
  }

  // Shares `path` under its SHA-1 `sha1`, with the piece hashes of `content` in "index.db".
  void Share(const std::string& path, std::string_view content) {
    const std::string sha1 = E2eSha1(content);
    const int64_t size = static_cast<int64_t>(content.size());
    auto* record = new record_file_library;
    record->hash_sha1 = sha1;
    record->crcsha1 = CrcString(sha1);
    record->shared = true;
    record->path = path;
    record->fsize = static_cast<uint64_t>(size);
    const int64_t piece = ICH_calc_chunk_size(size);
    if (piece > 0) record->phash_index = AppendPieceHashes(sha1, content, piece);
    node_->lista_shared()->Add(record);
    node_->my_shared_count = node_->my_shared_count.load() + 1;
  }

  // Starts a download of `size` bytes with SHA-1 `sha1` into the sync folder as "sync_<name>"
  // from the upload servers at `sources` (address, port).
  void Download(const std::string& name, const std::string& sha1, int64_t size,
                const std::vector<std::pair<std::string, uint16_t>>& sources) {
    auto d = std::make_unique<overlay::tdownload>();
    d->filename = options_.sync_folder + "/sync_" + name;
    d->hash_sha1 = sha1;
    d->crcsha1 = CrcString(sha1);
    d->size = size;
    for (size_t i = 0; i < sources.size(); ++i) {
      auto s = std::make_unique<overlay::trisorsa_download>();
      s->ip = s->ip_interno = ::inet_addr(sources[i].first.c_str());
      s->porta = sources[i].second;
      s->nickname = "source" + std::to_string(i);
      s->isFirewalled = false;
      s->tick_attivazione = node_->clocks().tick() - download::kRetryMs;
      d->lista_risorse.push_back(std::move(s));
    }
    node_->lista_down_temp.Add(std::move(d));
  }

  uint16_t Port() const {
    auto* server = dynamic_cast<upload::tput*>(process_.put);
    return server == nullptr ? 0 : server->ListeningPort();
  }
  download::tget* engine() const { return dynamic_cast<download::tget*>(process_.get); }
  size_t Completions() const { return engine() == nullptr ? 0 : engine()->CompletedCount(); }
  // The final names of the completed downloads handed to the cataloguer, in order.
  std::vector<std::string> Catalogued() {
    std::lock_guard lock(mutex_);
    return catalogued_;
  }
  overlay::tzelk& node() { return *node_; }
  const std::string& address() const { return options_.address; }

 private:
  // Appends an entry for `content` to "index.db" (made with its header when missing); the
  // entry's offset.
  static uint32_t AppendPieceHashes(const std::string& sha1, std::string_view content,
                                    int64_t piece) {
    std::string hashes;
    const int64_t size = static_cast<int64_t>(content.size());
    for (int64_t i = 0; i < PieceCount(size, piece); ++i) {
      hashes += E2eSha1(content.substr(static_cast<size_t>(i * piece),
                                       static_cast<size_t>(PieceLength(size, piece, i))));
    }
    const std::string path = IndexDbPath();
    std::error_code ec;
    const bool fresh = !std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (fresh) out << kDbHeader;
    out.seekp(0, std::ios::end);
    const auto at = static_cast<uint32_t>(out.tellp());
    out << EntryHeader(static_cast<uint32_t>(hashes.size()), sha1) << hashes;
    return at;
  }

  platform::PlainLoop& loop_;
  TransferNodeOptions options_;
  tprocess process_;
  std::unique_ptr<overlay::tzelk> node_;
  std::mutex mutex_;
  std::vector<std::string> catalogued_;
};

// A sharing node on `address` whose file at `path` holds `content` but for its last `piece`
// bytes, shared under the hashes of the whole content: a download from it stalls on that
// piece until the test appends it (AppendLastPiece).
inline std::unique_ptr<TransferNode> StartPartialSharer(platform::PlainLoop& loop, E2eClock& clock,
                                                        const std::string& path,
                                                        const std::string& content,
                                                        int64_t piece,
                                                        const std::string& address = "127.0.0.2") {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content.substr(0, content.size() - piece);
  TransferNodeOptions up;
  up.address = address;
  up.clock = &clock;
  auto sharer = std::make_unique<TransferNode>(loop, up);
  if (!sharer->Start()) return nullptr;
  sharer->Share(path, content);
  return sharer;
}

inline void AppendLastPiece(const std::string& path, const std::string& content, int64_t piece) {
  std::ofstream(path, std::ios::binary | std::ios::app) << content.substr(content.size() - piece);
}

// The upload server of `sharer` as a source a download may contact at once.
inline std::unique_ptr<overlay::trisorsa_download> SourceOf(TransferNode& sharer) {
  auto source = std::make_unique<overlay::trisorsa_download>();
  source->ip = source->ip_interno = ::inet_addr(sharer.address().c_str());
  source->porta = sharer.Port();
  source->nickname = "sharer";
  source->isFirewalled = false;
  source->tick_attivazione = sharer.node().clocks().tick() - download::kRetryMs;
  return source;
}

// Once the restarted engine of `downloader` named the download of `sha1` (through
// `handles`), hands `sharer` to it as a source by that handle; false when the engine did not
// name it within `limit`.
inline bool ResumeFrom(platform::PlainLoop& loop, TransferNode& downloader,
                       DownloadHandles& handles, const std::string& sha1, TransferNode& sharer,
                       std::chrono::milliseconds limit) {
  uint32_t handle = 0;
  if (!Pump(loop, [&] { return (handle = handles.Of(sha1)) != 0; }, limit)) return false;
  std::unique_ptr<overlay::trisorsa_download> source = SourceOf(sharer);
  source->handle_download = handle;
  downloader.node().lista_risorse_temp.Add(std::move(source));
  return true;
}

}  // namespace taliq::transfer::test

#endif  // TALIQ_TESTS_TRANSFER_E2E_NODES_H_
