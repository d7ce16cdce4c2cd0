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

}  // namespace
}  // namespace taliq::bittorrent::testing
