// The bt-fetch program as users run it, against real clients and a real tracker on loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bittorrent/bt_fetch.h"
#include "tests/bittorrent/bt_fetch_fixture.h"
#include "tests/support/command_line.h"
#include "tests/servers/bittorrent_peers.h"
#include "tests/support/build_paths.h"

namespace taliq::bittorrent::testing {
namespace {

// Exercises bt-fetch at two levels: its argument and magnet parsers are called directly, then the
// built program is run as a child process against aria2, ctorrent, Transmission and opentracker.
// The swarm tests prepare a torrent and its content, start the other parties on addresses of their
// own, and run the program with its output going to a log. That log is both evidence, since tests
// poll it for announces and progress, and the text printed on failure. Downloads are judged by the
// bytes on disk, not by exit status alone.
TEST(BtFetchArguments, OptionsAndMagnetLinks) {
  std::string error;
  const auto options = ParseBtFetchArguments(
      {"--bind", "127.0.0.5", "--port", "6881", "--peer", "127.0.0.6:7000", "--seed-time", "5", "x.torrent"},
      &error);
  // Stops the test here on failure, because the checks below dereference options.
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->port, 6881);
  EXPECT_EQ(options->seed_time, 5u);
  EXPECT_EQ(options->target, "x.torrent");
  // One mistake per command line: no target, a port above 65535, a host name where an address
  // belongs, a peer without a port, an unknown option, two targets, and an option lacking its
  // value.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {}, {"--port", "70000", "x"}, {"--bind", "host.invalid", "x"}, {"--peer", "1.2.3.4", "x"},
           {"--frobnicate", "x"}, {"a", "b"}, {"--home"}}) {
    EXPECT_FALSE(ParseBtFetchArguments(bad, &error));
  }
  MagnetLink magnet;
  ASSERT_TRUE(ParseMagnetLink(
      "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=a%20b&tr=udp%3A%2F%2F127.0.0.1%3A1"
      "&x.pe=127.0.0.9:51413",
      &magnet));
  EXPECT_EQ(magnet.name, "a b");
  EXPECT_EQ(magnet.tracker, "udp://127.0.0.1:1");
  EXPECT_EQ(magnet.peers, std::vector<std::string>{"127.0.0.9:51413"});
  EXPECT_FALSE(ParseMagnetLink("magnet:?xt=urn:sha1:ABC", &magnet));
  EXPECT_FALSE(ParseMagnetLink("http://x.invalid/", &magnet));
}

TEST_F(BtFetchTest, ErrorsExitNonZero) {
  EXPECT_EQ(RunProgram({"--home", Home(), dir_ / "missing.torrent"}, Logs() + "/a.log"), 1);
  const std::string bad = dir_ / "bad.torrent";
  // This is well-formed bencoding, a dictionary whose info holds just a name. It parses, so the
  // failure has to come from the absent piece data and not from a syntax error.
  std::ofstream(bad) << "d4:infod4:name1:xee";
  EXPECT_EQ(RunProgram({"--home", Home(), bad}, Logs() + "/b.log"), 1);
  // Status 2 marks a command line that cannot be understood, here a hash that is not hexadecimal.
  // The two runs above had acceptable arguments and failed on the file they name, which gives 1.
  EXPECT_EQ(RunProgram({"--home", Home(), "magnet:?xt=urn:btih:nothex"}, Logs() + "/c.log"), 2);
}

// Usage, usage errors and failures to start, each answered at once in one line.
TEST_F(BtFetchTest, CommandLinesAreAnsweredAtOnce) {
  // A usable torrent, so that the rows passing it fail on the option under test and not on the
  // target.
  const std::string torrent = MakeTorrent("one", MultiFiles(), 16384, false, "http://127.0.0.1:1/announce");
  const std::string bad = dir_ / "bad.torrent";
  std::ofstream(bad) << "d4:infod4:name1:xee";
  test::ExpectCommandLines(
      ::taliq::test::BuildPath(BT_FETCH_PATH),
      {
          {{"--help"}, 0, ""},
          {{"--home", Home(), "--bind", "127.0.0.300", torrent}, 2, "--bind wants an IPv4 address"},
          {{"--home", Home(), "--port", "70000", torrent}, 2, "--port wants a number"},
          {{"--home", Home(), "--frobnicate", torrent}, 2, "unknown option --frobnicate"},
          {{"--home", Home()}, 2, "no TORRENT or MAGNET given"},
          {{"--home", Home(), dir_ / "missing.torrent"}, 1, "no such file"},
          {{"--home", Home(), bad}, 1, "is no usable torrent"},
          {{"--home", Home(), "--bind", "192.0.2.1", torrent}, 1, "Cannot assign requested address"},
      });
}

TEST_F(BtFetchTest, FetchesAMagnetsMetadataAndContentFromAria2) {
  const std::string torrent = MakeTorrent("multi", MultiFiles(), 16384, false, "http://127.0.0.1:1/announce");
  test::Aria2Peer seeder("127.0.0.31", torrent, dir_ / "source", Logs());
  const std::string hex = HexHash("multi", MultiFiles(), 16384, false, "http://127.0.0.1:1/announce");
  // The link names no tracker and carries the seeder's address in x.pe. The program starts with
  // nothing but the hash, so it must get the metadata from a peer before it can ask for content.
  const std::string link = "magnet:?xt=urn:btih:" + hex + "&dn=multi&x.pe=127.0.0.31:" + std::to_string(seeder.port());
  EXPECT_EQ(RunProgram({"--home", Home(), "--bind", "127.0.0.32", "--timeout", "90", link}, Logs() + "/fetch.log"), 0)
      << test::ReadFile(Logs() + "/fetch.log");
  ExpectSynced("multi", MultiFiles(), false);
}

TEST_F(BtFetchTest, SeedsExistingContentToAria2) {
  // The port is picked before anything starts, because the announce URL containing it is written
  // into the torrent and the tracker must listen on that same port.
  const uint16_t port = test::FreePort("127.0.0.36");
  const std::string url = test::Opentracker::HttpUrl("127.0.0.36", port);
  // HexHash must get the same arguments as MakeTorrent below, or the tracker would be told of a
  // different torrent.
  test::Opentracker tracker("127.0.0.36", port, Logs(), {HexHash("multi", MultiFiles(), 32768, false, url)});
  const std::string torrent = MakeTorrent("multi", MultiFiles(), 32768, false, url);
  test::ChildProcess seeding({::taliq::test::BuildPath(BT_FETCH_PATH), "--home", Home(), "--bind", "127.0.0.37", "--seed-time", "120",
                              "--seed-from", dir_ / "source/multi", torrent},
                             Logs() + "/seed.log");
  // The leecher starts once the seeder is listed, so it can only meet the seeder at the address
  // the tracker saw it announce from: the one it listens on.
  const auto announced = [&] {
    return test::ReadFile(Logs() + "/seed.log").find("tracker: Ok") != std::string::npos;
  };
  ASSERT_TRUE(test::WaitUntil(announced, std::chrono::seconds(60))) << test::ReadFile(Logs() + "/seed.log");
  const std::string leech = dir_ / "leech";
  std::filesystem::create_directories(leech);
  // With a seed time of 0, aria2 stops once its download is complete instead of going on to seed.
  test::Aria2Peer leecher("127.0.0.38", torrent, leech, Logs(), {"--seed-time=0"});
  const auto fetched = [&] {
    for (const auto& f : MultiFiles()) {
      if (FileBytes(std::filesystem::path(leech) / "multi" / f.path) !=
          FileBytes(dir_.path() / "source" / "multi" / f.path)) {
        return false;
      }
    }
    // aria2 keeps a .aria2 control file beside an unfinished download and removes it at the end.
    // Its absence proves nothing by itself, as it is also absent before aria2 begins, so the
    // contents are compared first.
    return !std::filesystem::exists(leech + "/multi.aria2");
  };
  EXPECT_TRUE(test::WaitUntil(fetched, std::chrono::seconds(90))) << test::ReadFile(Logs() + "/seed.log");
}

// ctorrent speaks no extension protocol and learns us from the HTTP tracker only.
TEST_F(BtFetchTest, SeedsExistingContentToCtorrent) {
  const uint16_t port = test::FreePort("127.0.0.46");
  const std::string url = test::Opentracker::HttpUrl("127.0.0.46", port);
  test::Opentracker tracker("127.0.0.46", port, Logs(), {HexHash("multi", MultiFiles(), 32768, false, url)});
  const std::string torrent = MakeTorrent("multi", MultiFiles(), 32768, false, url);
  test::ChildProcess seeding({::taliq::test::BuildPath(BT_FETCH_PATH), "--home", Home(), "--bind", "127.0.0.47", "--no-dht", "--seed-time",
                              "150", "--seed-from", dir_ / "source/multi", torrent},
                             Logs() + "/seed.log");
  const auto announced = [&] {
    return test::ReadFile(Logs() + "/seed.log").find("tracker: Ok") != std::string::npos;
  };
  ASSERT_TRUE(test::WaitUntil(announced, std::chrono::seconds(60))) << test::ReadFile(Logs() + "/seed.log");
  // This path is the content directory itself, and just its parent is created. Files are therefore
  // looked up directly under leech, without the extra "multi" used in the aria2 test.
  const std::filesystem::path leech = dir_.path() / "leech" / "multi";
  std::filesystem::create_directories(leech.parent_path());
  test::CtorrentPeer leecher("127.0.0.48", torrent, leech.string(), Logs());
  const auto fetched = [&] {
    for (const auto& f : MultiFiles()) {
      if (FileBytes(leech / f.path) != FileBytes(dir_.path() / "source" / "multi" / f.path)) return false;
    }
    return true;
  };
  ASSERT_TRUE(test::WaitUntil(fetched, std::chrono::seconds(90)))
      << test::ReadFile(Logs() + "/seed.log") << test::ReadFile(Logs() + "/ctorrent.log");
  for (const auto& f : MultiFiles()) {
    // Reads the files again after the wait, and compares digests so that a mismatch prints two
    // short strings instead of whole files.
    EXPECT_EQ(Sha1Str(FileBytes(leech / f.path)), Sha1Str(FileBytes(dir_.path() / "source" / "multi" / f.path)))
        << f.path;
  }
}

// transmission-daemon dials no peer in 127.0.0.0/8, so this swarm meets in a namespace.
TEST_F(BtFetchTest, SeedsExistingContentToTransmission) {
  // Must come before the port is picked and any process starts: a socket belongs to the namespace
  // it was created in, and children inherit their parent's. A host that refuses the namespace
  // skips the test instead of failing it.
  if (const std::string& error = test::EnterPrivateNetwork(); !error.empty()) GTEST_SKIP() << error;
  const uint16_t port = test::FreePort("10.77.0.2");
  const std::string url = test::Opentracker::HttpUrl("10.77.0.2", port);
  test::Opentracker tracker("10.77.0.2", port, Logs(), {HexHash("multi", MultiFiles(), 32768, false, url)});
  const std::string torrent = MakeTorrent("multi", MultiFiles(), 32768, false, url);
  test::ChildProcess seeding({::taliq::test::BuildPath(BT_FETCH_PATH), "--home", Home(), "--bind", "10.77.0.3", "--no-dht", "--seed-time",
                              "150", "--seed-from", dir_ / "source/multi", torrent},
                             Logs() + "/seed.log");
  const auto announced = [&] {
    return test::ReadFile(Logs() + "/seed.log").find("tracker: Ok") != std::string::npos;
  };
  ASSERT_TRUE(test::WaitUntil(announced, std::chrono::seconds(60))) << test::ReadFile(Logs() + "/seed.log");
  const std::filesystem::path leech = dir_ / "leech";
  std::filesystem::create_directories(leech);
  test::TransmissionPeer leecher("10.77.0.4", dir_ / "transmission");
  // The download directory is empty, so Transmission has to fetch. The tests that use it as a
  // seeder pass the source directory here instead.
  ASSERT_TRUE(leecher.Add(torrent, leech));
  const auto fetched = [&] {
    for (const auto& f : MultiFiles()) {
      if (FileBytes(leech / "multi" / f.path) != FileBytes(dir_.path() / "source" / "multi" / f.path)) return false;
    }
    // Matching bytes are not enough; the daemon must also report the torrent complete.
    return leecher.Complete();
  };
  ASSERT_TRUE(test::WaitUntil(fetched, std::chrono::seconds(90)))
      << test::ReadFile(Logs() + "/seed.log") << test::ReadFile(dir_ / "transmission/transmission.log")
      << leecher.Info() << test::ReadFile(dir_ / "transmission/remote.log");
  for (const auto& f : MultiFiles()) {
    EXPECT_EQ(Sha1Str(FileBytes(leech / "multi" / f.path)),
              Sha1Str(FileBytes(dir_.path() / "source" / "multi" / f.path)))
        << f.path;
  }
}

// Killed mid-download, bt-fetch starts again from its resume file: the pieces it recorded as
// verified count from the first progress line, and the tracker serves the restarted run.
TEST_F(BtFetchTest, ResumesAfterKillKeepingVerifiedPieces) {
  const uint16_t port = test::FreePort("127.0.0.39");
  const std::string url = test::Opentracker::HttpUrl("127.0.0.39", port);
  // 1 MiB in pieces of 32768 bytes makes 32 pieces.
  const std::vector<ContentFile> files = {{"big.bin", 1 << 20}};
  test::Opentracker tracker("127.0.0.39", port, Logs(), {HexHash("big.bin", files, 32768, true, url)});
  const std::string torrent = MakeTorrent("big.bin", files, 32768, true, url);
  std::filesystem::create_directories(dir_ / "transmission");
  test::TransmissionPeer seeder("127.0.0.40", dir_ / "transmission");
  ASSERT_TRUE(seeder.Add(torrent, dir_ / "source"));
  // Limits the upload to 50 kB/s, at which 1 MiB takes about 21 seconds. That leaves time to stop
  // the program partway.
  ASSERT_TRUE(seeder.Remote({"-t", "all", "-u", "50"}));
  const std::string first = Logs() + "/first.log";
  {
    test::ChildProcess fetching({::taliq::test::BuildPath(BT_FETCH_PATH), "--home", Home(), "--bind", "127.0.0.41", torrent},
                                first);
    const auto verified_some = [&] {
      const std::vector<int> counts = VerifiedCounts(first);
      // The latest count must reach 2, so that there is something to resume. The empty check comes
      // first because back() needs an element.
      return !counts.empty() && counts.back() >= 2;
    };
    ASSERT_TRUE(test::WaitUntil(verified_some, std::chrono::seconds(90))) << test::ReadFile(first);
    fetching.Kill();
  }
  // Lifts the limit so the restarted run can finish quickly.
  ASSERT_TRUE(seeder.Remote({"-t", "all", "-U"}));
  const std::string second = Logs() + "/second.log";
  EXPECT_EQ(RunProgram({"--home", Home(), "--bind", "127.0.0.41", "--timeout", "90", torrent}, second), 0)
      << test::ReadFile(second);
  const std::vector<int> counts = VerifiedCounts(second);
  ASSERT_FALSE(counts.empty()) << test::ReadFile(second);
  // The second run has its own log, so its first count cannot come from the earlier run. A
  // download begun afresh would start at 0.
  EXPECT_GT(counts.front(), 0) << test::ReadFile(second);
  ExpectSynced("big.bin", files, true);
}

// Transmission refuses our reconnect while it still holds the connection the metadata came
// over; the download must not wait out the usual minute before trying that peer again.
TEST_F(BtFetchTest, FetchesAMagnetsMetadataAndContentFromTransmission) {
  const std::string announce = "http://127.0.0.1:1/announce";
  const std::string torrent = MakeTorrent("multi", MultiFiles(), 16384, false, announce);
  std::filesystem::create_directories(dir_ / "transmission");
  test::TransmissionPeer seeder("127.0.0.42", dir_ / "transmission");
  ASSERT_TRUE(seeder.Add(torrent, dir_ / "source"));
  const std::string link = "magnet:?xt=urn:btih:" + HexHash("multi", MultiFiles(), 16384, false, announce) +
                           "&dn=multi&x.pe=127.0.0.42:" + std::to_string(seeder.peer_port());
  // The timeout of 50 is deliberately shorter than the minute's wait described above, so a run
  // that sat out that wait would not finish in time.
  EXPECT_EQ(RunProgram({"--home", Home(), "--bind", "127.0.0.43", "--no-dht", "--timeout", "50", link},
                       Logs() + "/fetch.log"),
            0)
      << test::ReadFile(Logs() + "/fetch.log");
  ExpectSynced("multi", MultiFiles(), false);
}

}  // namespace
}  // namespace taliq::bittorrent::testing
