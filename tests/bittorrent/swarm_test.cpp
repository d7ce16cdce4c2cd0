// The engine against real clients and a real tracker on loopback addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "bittorrent/engine.h"
#include "tests/bittorrent/swarm_fixture.h"
#include "tests/servers/bittorrent_peers.h"

namespace taliq::bittorrent::testing {
namespace {

constexpr std::chrono::seconds kLimit{90};

TEST_F(SwarmTest, DownloadsMultiFileTorrentFromAria2Seeder) {
  const std::string torrent =
      MakeTorrent("multi", MultiFiles(), 32768, false, "http://127.0.0.1:1/announce");
  test::Aria2Peer seeder("127.0.0.21", torrent, dir_ / "source", Logs());
  auto engine = MakeEngine("127.0.0.22");
  auto transfer = Transfer(torrent, "multi");
  ASSERT_TRUE(transfer->addSource("127.0.0.21", seeder.port(), "Test", {}));
  tBittorrentTransfer* t = transfer.get();
  engine->AddTransfer(std::move(transfer));
  ASSERT_TRUE(Drive(*engine, [&] { return t->isCompleted(); }, kLimit))
      << t->fdownloaded << " of " << t->fsize;
  EXPECT_EQ(t->fstate, TDownloadState::dlSeeding);
  engine->Shutdown();
  ExpectSameContent("multi", MultiFiles(), false);
}

// Our transfer learns the seeder from the HTTP tracker and completes.
TEST_F(SwarmTest, HttpTrackerTransmissionSeeder) {
  const uint16_t port = test::FreePort("127.0.0.23");
  const std::string url = test::Opentracker::HttpUrl("127.0.0.23", port);
  const std::vector<ContentFile> files = {{"single.bin", 300001}};
  test::Opentracker tracker("127.0.0.23", port, Logs(), {HexHash("single.bin", files, 65536, true, url)});
  const std::string torrent = MakeTorrent("single.bin", files, 65536, true, url);
  std::filesystem::create_directories(dir_ / "transmission");
  test::TransmissionPeer seeder("127.0.0.24", dir_ / "transmission");
  ASSERT_TRUE(seeder.Add(torrent, dir_ / "source"));
  auto engine = MakeEngine("127.0.0.25");
  auto transfer = Transfer(torrent, "single.bin");
  tBittorrentTransfer* t = transfer.get();
  engine->AddTransfer(std::move(transfer));
  ASSERT_TRUE(Drive(*engine, [&] { return t->isCompleted(); }, kLimit))
      << t->fdownloaded << " of " << t->fsize << "; tracker: " << t->trackers[0]->visualStr;
  EXPECT_TRUE(t->trackers[0]->alreadyStarted);
  ExpectSameContent("single.bin", files, true);
}

TEST_F(SwarmTest, UdpTrackerTransmissionSeeder) {
  const uint16_t port = test::FreePort("127.0.0.26");
  const std::string url = test::Opentracker::UdpUrl("127.0.0.26", port);
  test::Opentracker tracker("127.0.0.26", port, Logs(), {HexHash("multi", MultiFiles(), 16384, false, url)});
  const std::string torrent = MakeTorrent("multi", MultiFiles(), 16384, false, url);
  std::filesystem::create_directories(dir_ / "seeder");
  test::TransmissionPeer seeder("127.0.0.27", dir_ / "seeder");
  ASSERT_TRUE(seeder.Add(torrent, dir_ / "source"));
  auto engine = MakeEngine("127.0.0.28");
  auto transfer = Transfer(torrent, "multi");
  tBittorrentTransfer* t = transfer.get();
  engine->AddTransfer(std::move(transfer));
  ASSERT_TRUE(Drive(*engine, [&] { return t->isCompleted(); }, kLimit))
      << t->fdownloaded << " of " << t->fsize << "; tracker: " << t->trackers[0]->visualStr;
  EXPECT_TRUE(t->trackers[0]->alreadyStarted);
  // The completion goes out at once, and the tracker acknowledges it.
  EXPECT_TRUE(Drive(*engine, [&] { return t->trackers[0]->alreadyCompleted; }, std::chrono::seconds(20)))
      << t->trackers[0]->visualStr;
  EXPECT_EQ(t->trackers[0]->visualStr, "Ok");
  ExpectSameContent("multi", MultiFiles(), false);
}

// ctorrent offers no extension protocol: no port from an extension handshake, no PEX.
TEST_F(SwarmTest, HttpTrackerCtorrentSeeder) {
  const uint16_t port = test::FreePort("127.0.0.29");
  const std::string url = test::Opentracker::HttpUrl("127.0.0.29", port);
  test::Opentracker tracker("127.0.0.29", port, Logs(), {HexHash("multi", MultiFiles(), 32768, false, url)});
  const std::string torrent = MakeTorrent("multi", MultiFiles(), 32768, false, url);
  test::CtorrentPeer seeder("127.0.0.30", torrent, (dir_.path() / "source" / "multi").string(), Logs());
  auto engine = MakeEngine("127.0.0.33");
  auto transfer = Transfer(torrent, "multi");
  tBittorrentTransfer* t = transfer.get();
  engine->AddTransfer(std::move(transfer));
  ASSERT_TRUE(Drive(*engine, [&] { return t->isCompleted(); }, kLimit))
      << t->fdownloaded << " of " << t->fsize << "; tracker: " << t->trackers[0]->visualStr << "\n"
      << test::ReadFile(Logs() + "/ctorrent.log");
  ExpectSameContent("multi", MultiFiles(), false);
}

// A mixed swarm: a transmission seeder and an aria2c leecher that met it through the tracker.
// We know one of them and must learn the other through that one's peer exchange, which both
// send right after the extension handshakes.
class PeerExchangeTest : public SwarmTest {
 protected:
  // Where a peer the transfer listed came from, and what it gave at most.
  struct Seen {
    int64_t bytes = 0;
    bool connected = false;
  };

  void SetUp() override {
    const uint16_t port = test::FreePort("127.0.0.34");
    const std::string url = test::Opentracker::HttpUrl("127.0.0.34", port);
    tracker_.emplace("127.0.0.34", port, Logs(), std::vector<std::string>{HexHash("big.bin", Files(), 32768, true, url)});
    // Our copy names no reachable tracker, so the peer we are given is the only one we know.
    const std::string ours = MakeTorrent("big.bin", Files(), 32768, true, "http://127.0.0.1:1/announce");
    std::filesystem::rename(ours, dir_ / "ours.torrent");
    const std::string torrent = MakeTorrent("big.bin", Files(), 32768, true, url);
    std::filesystem::create_directories(dir_ / "transmission");
    seeder_.emplace("127.0.0.35", dir_ / "transmission");
    ASSERT_TRUE(seeder_->Add(torrent, dir_ / "source"));
    std::filesystem::create_directories(dir_ / "aria2");
    // Slow, so that aria2c still leeches, and keeps the seeder among its peers, while we fetch.
    leecher_.emplace("127.0.0.44", torrent, dir_ / "aria2", Logs(),
                     std::vector<std::string>{"--max-overall-download-limit=4K"});
    ASSERT_TRUE(test::WaitUntil([&] { return seeder_->Info().find("Peers: connected to 1,") != std::string::npos; },
                                std::chrono::seconds(60)))
        << seeder_->Info();
  }

  // Runs our transfer, knowing only `ip`:`port`, until `done` holds for what it has seen
  // (address:port and where it came from), or a time limit; false on the limit, with `report`
  // telling what was seen.
  bool Fetch(const std::string& ip, uint16_t port,
             const std::function<bool(const tBittorrentTransfer&, const std::map<std::string, Seen>&)>& done,
             std::string* report) {
    auto engine = MakeEngine("127.0.0.45");
    auto transfer = Transfer(dir_ / "ours.torrent", "big.bin");
    EXPECT_TRUE(transfer->addSource(ip, port, "Test", {}));
    tBittorrentTransfer* t = transfer.get();
    engine->AddTransfer(std::move(transfer));
    std::map<std::string, Seen> seen;
    const bool ok = Drive(
        *engine,
        [&] {
          for (const auto& peer : t->fsources) {
            Seen& s = seen[Key(peer->ipS, peer->port, peer->foundby)];
            s.bytes = std::max(s.bytes, peer->recv);
            s.connected = s.connected || peer->status == TBittorrentSourceStatus::btSourceConnected;
          }
          return done(*t, seen);
        },
        std::chrono::seconds(120));
    *report = std::to_string(t->fdownloaded) + " of " + std::to_string(t->fsize);
    for (const auto& [peer, s] : seen) {
      *report += "\n" + peer + ": " + std::to_string(s.bytes) + " bytes" + (s.connected ? ", connected" : "");
    }
    engine->Shutdown();
    return ok;
  }

  static std::string Key(const std::string& ip, uint16_t port, const std::string& found_by) {
    return ip + ":" + std::to_string(port) + " from " + found_by;
  }
  static const std::vector<ContentFile>& Files() {
    static const std::vector<ContentFile> files = {{"big.bin", 1 << 20}};
    return files;
  }

  std::optional<test::Opentracker> tracker_;
  std::optional<test::TransmissionPeer> seeder_;
  std::optional<test::Aria2Peer> leecher_;
};

TEST_F(PeerExchangeTest, LearnsTheSeederFromAria2) {
  const std::string exchanged = Key("127.0.0.35", seeder_->peer_port(), "PEX");
  std::string report;
  ASSERT_TRUE(Fetch("127.0.0.44", leecher_->port(),
                    [&](const tBittorrentTransfer& t, const std::map<std::string, Seen>& seen) {
                      const auto it = seen.find(exchanged);
                      return t.isCompleted() && it != seen.end() && it->second.bytes > 0;
                    },
                    &report))
      << report;
  ExpectSameContent("big.bin", Files(), true);
}

TEST_F(PeerExchangeTest, LearnsTheLeecherFromTransmission) {
  const std::string exchanged = Key("127.0.0.44", leecher_->port(), "PEX");
  std::string report;
  ASSERT_TRUE(Fetch("127.0.0.35", seeder_->peer_port(),
                    [&](const tBittorrentTransfer& t, const std::map<std::string, Seen>& seen) {
                      const auto it = seen.find(exchanged);
                      return t.isCompleted() && it != seen.end() && it->second.connected;
                    },
                    &report))
      << report;
  ExpectSameContent("big.bin", Files(), true);
}

}  // namespace
}  // namespace taliq::bittorrent::testing
