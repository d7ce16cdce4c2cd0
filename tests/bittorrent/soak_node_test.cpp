// The program's node going online and offline fifty times with every network thread at work:
// the supernode link to a scripted supernode, the download and upload threads, the overlay DHT,
// the library thread, a cataloguer handing a finished ".torrent" to the BitTorrent engine, and
// the engine with its mainline DHT downloading from a real aria2c seeder found through a real
// opentracker. After each disconnect every thread the cycle made has ended, every socket on
// the node's address is closed and no descriptor is left open; the sanitizer builds add the
// leak and use-after-free checks.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "bittorrent/node_wiring.h"
#include "foundation/checksums.h"
#include "foundation/encodings.h"
#include "foundation/process.h"
#include "foundation/sha1.h"
#include "foundation/socket_interface.h"
#include "foundation/tnet.h"
#include "fs/folders.h"
#include "library/library_scan.h"
#include "overlay/link/install.h"
#include "overlay/link/tpeer.h"
#include "overlay/node.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "tests/bittorrent/transfer_fixture.h"
#include "tests/servers/bittorrent_peers.h"
#include "tests/servers/scripted_supernode.h"
#include "tests/support/temp_home.h"
#include "transfer/dht/dht_thread.h"
#include "transfer/dht/node_side.h"
#include "transfer/download/install.h"
#include "transfer/upload/install.h"

namespace taliq::bittorrent::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kCycles = 50;
const char kNodeIp[] = "127.0.0.61";
const char kSupernodeIp[] = "127.0.0.62";
const char kSwarmIp[] = "127.0.0.63";
// The seeder's upload limit keeps the transfer from completing during the soak.
constexpr int64_t kContentSize = 48 << 20;
constexpr int64_t kPieceLength = 256 << 10;

size_t EntriesIn(const char* folder) {
  size_t count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count;
}
size_t Threads() { return EntriesIn("/proc/self/task"); }
// Less the one opendir holds while counting.
size_t Descriptors() { return EntriesIn("/proc/self/fd") - 1; }

// This process's sockets bound to `ip` (other programs on the machine may use the address
// too): those in the system's TCP and UDP tables whose inode one of our descriptors holds.
int SocketsOn(const std::string& ip) {
  std::set<std::string> ours;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) ours.insert(target.substr(8, target.size() - 9));
  }
  in_addr address{};
  ::inet_pton(AF_INET, ip.c_str(), &address);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", address.s_addr);
  int count = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/udp"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (local.compare(0, 8, hex) == 0 && ours.count(inode) != 0) ++count;
    }
  }
  return count;
}

class NodeSoakTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    net::InitSocketInterface("");
    process_.net = std::make_unique<net::tnet>();
    process_.net->InternetConnectionOK = true;
    ASSERT_TRUE(supernode_.listening());

    const std::string swarm = (home() / "swarm").string();
    std::filesystem::create_directories(swarm + "/seed");
    const uint16_t tracker_port = test::FreePort(kSwarmIp);
    const std::string announce = test::Opentracker::HttpUrl(kSwarmIp, tracker_port);
    const std::vector<ContentFile> files = {{"soak.bin", kContentSize}};
    const std::string metainfo = MakeMetainfo("soak.bin", files, kPieceLength, true, announce);
    torrent_bytes_ = metainfo;
    std::ofstream(swarm + "/seed/soak.bin", std::ios::binary) << Content(kContentSize);
    torrent_path_ = swarm + "/soak.torrent";
    std::ofstream(torrent_path_, std::ios::binary) << metainfo;
    tracker_ = std::make_unique<test::Opentracker>(
        kSwarmIp, tracker_port, swarm, std::vector<std::string>{BytesToHex(ParseText(metainfo).HashValue())});
    seeder_ = std::make_unique<test::Aria2Peer>(
        kSwarmIp, torrent_path_, swarm + "/seed", swarm,
        std::vector<std::string>{"--max-upload-limit=512K", "--seed-time=30"});

    overlay::NodeOptions options;
    options.host_name = [] { return std::string("lab"); };
    options.resolve = [](const std::string&) { return std::vector<std::string>{kNodeIp}; };
    options.nodes_text = supernode_.BootstrapLine();
    options.device_id = "00112233AABBCCDD";
    node_ = std::make_unique<overlay::tzelk>(process_, std::move(options));
    Wire(*node_);
  }

  void TearDown() override {
    if (node_) node_->disconnect();
    node_.reset();
  }

  // The program's wiring, each network role on the node's own loopback address and without
  // its start-up pauses.
  static void Wire(overlay::tzelk& node) {
    overlay::LinkOptions link;
    link.bind_address = kNodeIp;
    link.start_pause_ms = 0;
    link.init_pause_ms = 0;
    overlay::InstallSupernodeLink(node, std::move(link));
    library::InstallLibraryScan(node);
    transfer::upload::UploadInstallOptions upload;
    upload.server.bind_address = kNodeIp;
    upload.server.start_delay_ms = 0;
    upload.bittorrent_handoff = WireBitTorrent(node, {kNodeIp, 0});
    transfer::upload::InstallUploadServer(node, std::move(upload));
    transfer::download::DownloadEngineOptions download;
    download.start_delay_ms = 0;
    transfer::download::InstallDownloadEngine(node, download);
    node.thread_factories.dht = [](overlay::tzelk& n) -> std::unique_ptr<TThread> {
      auto side = std::make_unique<transfer::dht::TzelkSide>(n);
      transfer::dht::TzelkSide* raw = side.get();
      transfer::dht::DhtThreadOptions dht;
      dht.bind_address = kNodeIp;
      dht.start_delay_ms = 0;
      auto thread = std::make_unique<transfer::dht::tdht>(std::move(side), std::move(dht));
      transfer::dht::tdht* made = thread.get();
      raw->on_main = [made](std::function<void()> step) { return made->RunOnMain(std::move(step)); };
      return thread;
    };
  }

  // The node's connect steps, as the program runs them.
  void Connect() {
    node_->connect();
    node_->init_network_threads();
    node_->init_network_lists();
    node_->mysupernodes_create();
    node_->create_network_lists();
    node_->create_network_threads();
    node_->start_network_threads();
  }

  // A download the download thread finished: the ".torrent" under the sync folder, handed to
  // a cataloguer, which passes it on to the BitTorrent client once its hash matched.
  void CatalogueTorrent(int cycle) {
    const std::filesystem::path path =
        std::filesystem::path(folders::GetSyncFolder()) / ("soak-" + std::to_string(cycle) + ".torrent");
    std::ofstream(path, std::ios::binary) << torrent_bytes_;
    overlay::tdownload download;
    download.filename = path.string();
    download.size = static_cast<int64_t>(torrent_bytes_.size());
    download.title = "soak";
    download.hash_sha1 = Sha1Str(torrent_bytes_);
    download.crcsha1 = CrcString(download.hash_sha1);
    node_->start_download_cataloguer(download, "", 0);
  }

  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return loop_.RunUntil(done, limit);
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  test::ScriptedSupernode supernode_{[](test::ScriptedConnection& connection) {
                                       if (connection.Establish()) connection.Serve(600s);
                                     },
                                     kSupernodeIp};
  tprocess process_;
  std::string torrent_bytes_;
  std::string torrent_path_;
  std::unique_ptr<test::Opentracker> tracker_;
  std::unique_ptr<test::Aria2Peer> seeder_;
  std::unique_ptr<overlay::tzelk> node_;
};

TEST_F(NodeSoakTest, FiftyCyclesLeaveNoThreadSocketOrDescriptorBehind) {
  const size_t threads_before = Threads();
  size_t threads_after_first = 0;
  size_t descriptors_after_first = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    node_->BitTorrentDownloadedBytes = 0;
    node_->numTorrentDownloads = 0;
    Connect();
    ASSERT_TRUE(RunUntil([&] { return supernode_.connections() > cycle; }));
    auto* get = process_.get;
    auto* put = static_cast<transfer::upload::tput*>(process_.put);
    ASSERT_NE(get, nullptr);
    ASSERT_NE(put, nullptr);
    ASSERT_NE(process_.peer, nullptr);
    ASSERT_NE(process_.sync, nullptr);
    ASSERT_NE(node_->DHT(), nullptr);
    ASSERT_TRUE(RunUntil([&] { return put->ListeningPort() != 0; }));

    CatalogueTorrent(cycle);
    // The engine runs the one transfer (resumed or catalogued); every tenth cycle also waits
    // until bytes from the seeder arrived, which takes the seeder a few seconds to unchoke.
    ASSERT_TRUE(RunUntil([&] { return process_.torrent != nullptr; }));
    ASSERT_TRUE(RunUntil([&] { return node_->numTorrentDownloads.load() > 0; }));
    if (cycle % 10 == 0) {
      ASSERT_TRUE(RunUntil([&] { return node_->BitTorrentDownloadedBytes.load() > 0; }));
    }
    EXPECT_EQ(node_->numTorrentDownloads.load(), 1u);

    node_->disconnect();
    EXPECT_EQ(process_.torrent, nullptr);
    EXPECT_EQ(process_.get, nullptr);
    EXPECT_EQ(process_.put, nullptr);
    EXPECT_EQ(process_.peer, nullptr);
    EXPECT_EQ(node_->DHT(), nullptr);
    EXPECT_TRUE(process_.sync->Terminated());
    // The library thread is only asked to stop; it ends on its own.
    ASSERT_TRUE(RunUntil([&] { return process_.sync->Finished(); }));
    EXPECT_EQ(SocketsOn(kNodeIp), 0);
    if (cycle == 0) {
      // Whatever the process keeps once made (the index's database) is there from now on.
      ASSERT_TRUE(RunUntil([&] { return Threads() <= threads_before + 1; }));
      threads_after_first = Threads();
      descriptors_after_first = Descriptors();
    } else {
      EXPECT_TRUE(RunUntil([&] { return Threads() == threads_after_first; }, 30s))
          << Threads() << " threads, " << threads_after_first << " after the first cycle";
      EXPECT_TRUE(RunUntil([&] { return Descriptors() == descriptors_after_first; }, 30s))
          << Descriptors() << " descriptors, " << descriptors_after_first << " after the first cycle";
    }
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace taliq::bittorrent::testing
