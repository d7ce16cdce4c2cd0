// How bt-fetch ends, as users end it: a stop signal or a kill half way through a download
// loses no verified piece, a finished run tells the tracker it completed and then that it
// left, and a torrent refused for its names leaves nothing behind.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "bittorrent/wire_helpers.h"
#include "tests/bittorrent/bt_fetch_fixture.h"
#include "tests/servers/bittorrent_peers.h"
#include "tests/support/build_paths.h"

namespace taliq::bittorrent::testing {
namespace {

// What opentracker's scrape tells of one torrent.
struct Scrape {
  int complete = -1;
  int downloaded = -1;
  int incomplete = -1;
};

Scrape ScrapeOf(const std::string& ip, uint16_t port, const std::string& hex_hash) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  Scrape out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string request = "GET /scrape?info_hash=" + fullUrlEncode(HexToBytes(hex_hash)) +
                                " HTTP/1.0\r\nHost: " + ip + "\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    std::string reply;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) reply.append(buffer, got);
    std::smatch m;
    if (std::regex_search(reply, m, std::regex("8:completei(\\d+)e"))) out.complete = std::stoi(m[1]);
    if (std::regex_search(reply, m, std::regex("10:downloadedi(\\d+)e"))) out.downloaded = std::stoi(m[1]);
    if (std::regex_search(reply, m, std::regex("10:incompletei(\\d+)e"))) out.incomplete = std::stoi(m[1]);
  }
  ::close(fd);
  return out;
}

class BtFetchStopTest : public BtFetchTest {
 protected:
  // `name`'s metainfo announcing to `announce`, written beside the one MakeTorrent wrote: the
  // same torrent (one info hash) told to another tracker.
  std::string Retold(const std::string& name, const std::vector<ContentFile>& files, int64_t piece,
                     bool single, const std::string& announce, const std::string& file) {
    const std::string path = dir_ / file;
    std::ofstream(path, std::ios::binary) << MakeMetainfo(name, files, piece, single, announce);
    return path;
  }
};

// Half way through 64 pieces from a slowed seeder, bt-fetch is stopped (SIGTERM, which it
// answers by saving its resume file and exiting 0) or killed (SIGKILL). The next run starts
// with every piece the first one had verified, and ends with the content whole.
TEST_F(BtFetchStopTest, AStopOrAKillLosesNoVerifiedPiece) {
  const std::vector<ContentFile> files = {{"half.bin", 1 << 20}};
  const std::string torrent = MakeTorrent("half.bin", files, 16384, true, "http://127.0.0.1:1/announce");
  std::filesystem::create_directories(dir_ / "transmission");
  test::TransmissionPeer seeder("127.0.0.50", dir_ / "transmission");
  ASSERT_TRUE(seeder.Add(torrent, dir_ / "source"));
  const std::string peer = "127.0.0.50:" + std::to_string(seeder.peer_port());
  struct Case {
    int signal;
    const char* ip;
  };
  for (const Case& c : {Case{SIGTERM, "127.0.0.51"}, Case{SIGKILL, "127.0.0.52"}}) {
    const std::string what = c.signal == SIGTERM ? "SIGTERM" : "SIGKILL";
    const std::string home = Home(what);
    ASSERT_TRUE(seeder.Remote({"-t", "all", "-u", "48"}));
    const std::string first = Logs() + "/" + what + "-first.log";
    int last_seen = 0;
    {
      test::ChildProcess fetching({::taliq::test::BuildPath(BT_FETCH_PATH), "--home", home, "--bind", c.ip, "--no-dht", "--peer", peer,
                                   torrent},
                                  first);
      const auto half = [&] {
        const std::vector<int> counts = VerifiedCounts(first);
        return !counts.empty() && counts.back() >= 32;
      };
      ASSERT_TRUE(test::WaitUntil(half, std::chrono::seconds(90))) << what << test::ReadFile(first);
      ASSERT_EQ(::kill(fetching.pid(), c.signal), 0);
      const int status = fetching.Wait();
      last_seen = VerifiedCounts(first).back();
      if (c.signal == SIGTERM) {
        EXPECT_EQ(status, 0) << test::ReadFile(first);
        EXPECT_NE(test::ReadFile(first).find("bt-fetch: stopping"), std::string::npos);
      }
    }
    ASSERT_TRUE(seeder.Remote({"-t", "all", "-U"}));
    const std::string second = Logs() + "/" + what + "-second.log";
    EXPECT_EQ(RunProgram({"--home", home, "--bind", c.ip, "--no-dht", "--peer", peer, "--timeout", "90", torrent},
                         second),
              0)
        << what << test::ReadFile(second);
    const std::vector<int> counts = VerifiedCounts(second);
    ASSERT_FALSE(counts.empty()) << what << test::ReadFile(second);
    EXPECT_GE(counts.front(), last_seen) << what << ": the restart lost verified pieces";
    ExpectSynced("half.bin", files, true, home);
  }
}

// The tracker hears of the completion before a run with --seed-time 0 exits, and of the
// leaving after it; a seeder stopped by SIGTERM leaves the tracker's list at once too.
TEST_F(BtFetchStopTest, TheTrackerHearsOfTheCompletionAndTheLeaving) {
  const std::vector<ContentFile> files = {{"told.bin", 300000}};
  const uint16_t port = test::FreePort("127.0.0.53");
  const std::string url = test::Opentracker::HttpUrl("127.0.0.53", port);
  const std::string hex = HexHash("told.bin", files, 32768, true, url);
  test::Opentracker tracker("127.0.0.53", port, Logs(), {hex});
  const std::string torrent = MakeTorrent("told.bin", files, 32768, true, url);
  // The source seeds the same torrent told to no tracker, so the tracker lists our client only.
  const std::string untold = Retold("told.bin", files, 32768, true, "http://127.0.0.1:1/announce", "untold.torrent");
  test::Aria2Peer source("127.0.0.54", untold, dir_ / "source", Logs());
  const std::string peer = "127.0.0.54:" + std::to_string(source.port());

  const std::string once = Logs() + "/once.log";
  EXPECT_EQ(RunProgram({"--home", Home("once"), "--bind", "127.0.0.55", "--no-dht", "--peer", peer, "--seed-time",
                        "0", "--timeout", "60", torrent},
                       once),
            0)
      << test::ReadFile(once);
  Scrape after = ScrapeOf("127.0.0.53", port, hex);
  EXPECT_EQ(after.downloaded, 1) << "the completion was not announced\n" << test::ReadFile(once);
  EXPECT_EQ(after.complete, 0) << "the leaving was not announced";
  EXPECT_EQ(after.incomplete, 0) << "still listed as a leecher";

  const std::string seeding = Logs() + "/seeding.log";
  test::ChildProcess seeder({::taliq::test::BuildPath(BT_FETCH_PATH), "--home", Home("seeding"), "--bind", "127.0.0.56", "--no-dht", "--peer",
                             peer, "--seed-time", "600", torrent},
                            seeding);
  ASSERT_TRUE(test::WaitUntil([&] { return ScrapeOf("127.0.0.53", port, hex).complete == 1; },
                              std::chrono::seconds(60)))
      << test::ReadFile(seeding);
  ASSERT_EQ(::kill(seeder.pid(), SIGTERM), 0);
  EXPECT_EQ(seeder.Wait(), 0) << test::ReadFile(seeding);
  after = ScrapeOf("127.0.0.53", port, hex);
  EXPECT_EQ(after.complete, 0) << test::ReadFile(seeding);
  EXPECT_EQ(after.incomplete, 0);
}

// A folder name with a NUL byte cannot be made: the run fails with the name printed escaped,
// and nothing is left in the sync folder.
TEST_F(BtFetchStopTest, ATorrentRefusedForItsNamesLeavesNothingBehind) {
  const std::string pieces = Sha1Str(Content(10));
  const std::string info =
      D({{"files", L({D({{"length", I(10)}, {"path", L({S(std::string("bad\0dir", 7)), S("x.bin")})}})})},
         {"name", S("named")},
         {"piece length", I(16384)},
         {"pieces", S(pieces)}});
  const std::string torrent = dir_ / "nul.torrent";
  std::ofstream(torrent, std::ios::binary) << D({{"announce", S("http://127.0.0.1:1/announce")}, {"info", info}});
  const std::string log = Logs() + "/nul.log";
  EXPECT_EQ(RunProgram({"--home", Home(), "--bind", "127.0.0.57", "--no-dht", "--timeout", "30", torrent}, log), 1);
  const std::string text = test::ReadFile(log);
  EXPECT_EQ(text.find('\0'), std::string::npos) << "a raw NUL in the message";
  EXPECT_NE(text.find("bad\\x00dir"), std::string::npos) << text;
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Home() + "/.local/share/Taliq/sync", ec)) {
    left.push_back(entry.path().filename());
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace taliq::bittorrent::testing
