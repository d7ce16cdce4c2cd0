// The engine against real clients and a real tracker on loopback addresses.
#include <gtest/gtest.h>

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

// Our transfer learns the seeder from the tracker, completes, then serves a fresh aria2c that
// finds us through the same tracker.
std::string PeerList(const tBittorrentTransfer& t) {
  std::string out;
  for (const auto& p : t.fsources) {
    out += "\n" + p->ipS + ":" + std::to_string(p->port) + " " + p->foundby + " status " +
           std::to_string(static_cast<int>(p->status)) + " sent " + std::to_string(p->sent);
  }
  return out;
}

// Starts a client fetching the torrent into the folder; the client lives as long as the result.
using Leecher = std::function<std::shared_ptr<void>(const std::string& torrent, const std::string& dir)>;

void DownloadThenSeed(SwarmTest& test, TorrentEngine& engine, const std::string& torrent,
                      const std::string& name, const std::vector<ContentFile>& files, bool single,
                      const std::function<void()>& stop_seeder, const Leecher& start_leecher) {
  auto transfer = test.Transfer(torrent, name);
  tBittorrentTransfer* t = transfer.get();
  engine.AddTransfer(std::move(transfer));
  ASSERT_TRUE(SwarmTest::Drive(engine, [&] { return t->isCompleted(); }, kLimit))
      << t->fdownloaded << " of " << t->fsize << "; tracker: "
      << (t->trackers.empty() ? "" : t->trackers[0]->visualStr);
  ASSERT_FALSE(t->trackers.empty());
  EXPECT_TRUE(t->trackers[0]->alreadyStarted);
  test.ExpectSameContent(name, files, single);

  // With the first seeder gone, every byte the leecher gets comes from us.
  stop_seeder();
  const std::string leech = test.dir_ / "leech";
  std::filesystem::create_directories(leech);
  const std::shared_ptr<void> leecher = start_leecher(torrent, leech);
  const auto fetched = [&] {
    for (const auto& f : files) {
      const auto path = single ? std::filesystem::path(leech) / name
                               : std::filesystem::path(leech) / name / f.path;
      if (SwarmTest::FileBytes(path) != SwarmTest::FileBytes(test.dir_.path() / "source" / (single ? name : name + "/" + f.path))) {
        return false;
      }
    }
    return !std::filesystem::exists(leech + "/" + name + ".aria2");
  };
  EXPECT_TRUE(SwarmTest::Drive(engine, fetched, kLimit)) << "uploaded " << t->fuploaded << PeerList(*t);
  EXPECT_GE(t->fuploaded, t->fsize);
}

TEST_F(SwarmTest, HttpTrackerTransmissionSeederThenSeedsToAria2) {
  const uint16_t port = test::FreePort("127.0.0.23");
  const std::string url = test::Opentracker::HttpUrl("127.0.0.23", port);
  const std::vector<ContentFile> files = {{"single.bin", 300001}};
  test::Opentracker tracker("127.0.0.23", port, Logs(), {HexHash("single.bin", files, 65536, true, url)});
  const std::string torrent = MakeTorrent("single.bin", files, 65536, true, url);
  std::filesystem::create_directories(dir_ / "transmission");
  test::TransmissionPeer seeder("127.0.0.24", dir_ / "transmission");
  ASSERT_TRUE(seeder.Add(torrent, dir_ / "source"));
  auto engine = MakeEngine("127.0.0.25");
  DownloadThenSeed(*this, *engine, torrent, "single.bin", files, true, [&] { seeder.Stop(); },
                   [this](const std::string& file, const std::string& dir) {
                     return std::make_shared<test::Aria2Peer>("127.0.0.29", file, dir, Logs(),
                                                              std::vector<std::string>{"--seed-time=0"});
                   });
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
  EXPECT_EQ(t->trackers[0]->visualStr, "Ok");
  ExpectSameContent("multi", MultiFiles(), false);
}

}  // namespace
}  // namespace taliq::bittorrent::testing
