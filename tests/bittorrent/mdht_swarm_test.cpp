// A swarm of bt-fetch programs that meet only through the mainline DHT: six nodes on 127.0.0.2
// to 127.0.0.7, the router set to the first, a torrent made without trackers by Debian's
// transmission-create and a magnet link without "tr". Every leecher finds a seeder through
// get_peers and downloads it whole; one then starts again from its node file alone.
//
// bt-fetch does not serve metadata, so the magnet leechers take it from an aria2c seeder on
// 127.0.0.8 (its own DHT off), whose address the test announces into the swarm from that
// address the way a DHT peer announces itself.
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bittorrent/dht/messages.h"
#include "foundation/encodings.h"
#include "foundation/random.h"
#include "tests/bittorrent/swarm_fixture.h"
#include "tests/servers/bittorrent_peers.h"
#include "tests/support/build_paths.h"

namespace taliq::bittorrent::testing {
namespace {

constexpr int64_t kContentSize = 1500000;

class MdhtSwarmTest : public SwarmTest {
 protected:
  struct Node {
    std::string ip;
    uint16_t dht_port = 0;
    std::string home;
    std::string log;
    std::unique_ptr<test::ChildProcess> process;
  };

  // Starts node `k` on 127.0.0.(2 + k) with its fixed DHT port and an identifier that shares
  // the info hash's first byte, so that its peer searches ask it and it keeps the announces. The
  // second byte is the node's own: the nodes take a contact only when every 32-bit word of its
  // distance is at least 10000, and with the first byte shared, random identifiers whose second
  // bytes also matched would refuse each other (about once in 1,700 pairs), leaving the router
  // and its first node without a contact.
  void Start(Node& node, int k, const std::vector<std::string>& extra, const std::string& target) {
    node.ip = "127.0.0." + std::to_string(2 + k);
    if (node.dht_port == 0) node.dht_port = test::FreePort(node.ip);
    node.home = dir_ / ("node" + std::to_string(k));
    node.log = Logs() + "/node" + std::to_string(k) + ".log";
    std::string id = hash_.substr(0, 1) + static_cast<char>(0x10 * (k + 1)) + SecureRandomBytes(18);
    std::vector<std::string> args = {::taliq::test::BuildPath(BT_FETCH_PATH),
                                     "--home",
                                     node.home,
                                     "--bind",
                                     node.ip,
                                     "--dht-port",
                                     std::to_string(node.dht_port),
                                     "--dht-fast",
                                     "--dht-id",
                                     BytesToHex(id),
                                     "--timeout",
                                     "400"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(target);
    node.process = std::make_unique<test::ChildProcess>(args, node.log);
  }

  static std::string Log(const Node& node) { return FileBytes(node.log); }

  // The node's copy of the content, found under its sync folder.
  static std::filesystem::path Synced(const Node& node) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(node.home, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() == "swarm.bin" && it->path().parent_path().filename() == "sync") {
        return it->path();
      }
    }
    return {};
  }

  static std::filesystem::path AppFolder(const Node& node) {
    return std::filesystem::path(node.home) / ".local/share/Taliq";
  }

  // Waits for the node's program to end (asking whether it runs reaps it) and tells whether it
  // completed and went on to its end cleanly; a program still running at `limit` is killed.
  static bool Finish(Node& node, std::chrono::seconds limit) {
    if (!test::WaitUntil([&] { return !node.process->Running(); }, limit)) {
      node.process->Kill();
      return false;
    }
    const std::string log = Log(node);
    // A sanitizer build of the program reports into the same log.
    return log.find("complete: every piece verified") != std::string::npos &&
           log.find("bt-fetch: timed out") == std::string::npos &&
           log.find("Sanitizer") == std::string::npos;
  }

  // Announces `peer_port` at `ip` for the info hash to the DHT node at `node`:`port`: a
  // get_peers for the token, then an announce_peer, each from a UDP socket bound to `ip`.
  bool AnnounceFrom(const std::string& ip, uint16_t peer_port, const std::string& node,
                    uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip.c_str(), &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, node.c_str(), &remote.sin_addr);
    const std::string id = hash_.substr(0, 1) + SecureRandomBytes(19);
    auto exchange = [&](const std::string& query) -> std::optional<dht::KrpcMessage> {
      for (int attempt = 0; attempt < 20; ++attempt) {
        ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&remote),
                 sizeof(remote));
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 500) == 1) {
          std::string buffer(2048, '\0');
          const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
          if (got > 0)
            return dht::ParseKrpc(std::string_view(buffer.data(), static_cast<size_t>(got)));
        }
      }
      return std::nullopt;
    };
    const auto peers = exchange(dht::GetPeersQuery(id, hash_, "g1"));
    bool done = false;
    if (peers && !peers->token.empty()) {
      const auto answer =
          exchange(dht::AnnouncePeerQuery(id, hash_, peer_port, peers->token, "a1"));
      done = answer && answer->kind == dht::KrpcKind::kAnswer;
    }
    ::close(fd);
    return done;
  }


  // Writes the content to source/swarm.bin and its trackerless ".torrent" (made by Debian's
  // transmission-create), keeps its info hash in `hash_` and returns the ".torrent" path.
  std::string TrackerlessTorrent() {
    const std::string source = dir_ / "source/swarm.bin";
    const std::string content = Content(kContentSize);
    std::ofstream(source, std::ios::binary).write(content.data(), kContentSize);
    const std::string torrent = dir_ / "swarm.torrent";
    test::ChildProcess make({"transmission-create", "-s", "64", "-o", torrent, source},
                            Logs() + "/create.log");
    EXPECT_EQ(make.Wait(), 0);
    std::string text;
    EXPECT_TRUE(ReadWholeFile(torrent, 1 << 20, &text));
    const TTorrentParser parser = ParseText(text);
    EXPECT_TRUE(parser.Announces().empty());
    hash_ = parser.HashValue();
    return torrent;
  }

  std::string hash_;
};

TEST_F(MdhtSwarmTest, LeechersFindSeedersThroughTheDhtAlone) {
  const std::string source = dir_ / "source/swarm.bin";
  const std::string torrent = TrackerlessTorrent();
  ASSERT_FALSE(hash_.empty());
  const std::string magnet = "magnet:?xt=urn:btih:" + BytesToHex(hash_) + "&dn=swarm.bin";

  test::Aria2Peer aria2("127.0.0.8", torrent, dir_ / "source", Logs());

  std::vector<Node> nodes(6);
  // Node 0 is the router and a seeder; node 1 seeds too. Once their announces are stored, 2 and
  // 3 fetch the torrent, 4 and 5 the magnet link, each seeding 20 s after completing and then
  // writing its node file.
  Start(nodes[0], 0, {"--seed-from", source, "--seed-time", "900"}, torrent);
  const std::string router = "127.0.0.2:" + std::to_string(nodes[0].dht_port);
  Start(nodes[1], 1, {"--router", router, "--seed-from", source, "--seed-time", "900"}, torrent);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return std::regex_search(Log(nodes[0]), std::regex("stored 1 torrents [1-9]")) ||
               std::regex_search(Log(nodes[1]), std::regex("stored 1 torrents [1-9]"));
      },
      std::chrono::seconds(120)))
      << Log(nodes[0]) << Log(nodes[1]);
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(AnnounceFrom("127.0.0.8", aria2.port(), nodes[static_cast<size_t>(k)].ip,
                             nodes[static_cast<size_t>(k)].dht_port));
  }
  for (int k = 2; k < 6; ++k) {
    Start(nodes[static_cast<size_t>(k)], k, {"--router", router, "--seed-time", "20"},
          k < 4 ? torrent : magnet);
  }
  // A leecher may get every piece from leechers that reached it before its own search
  // answered, so the DHT must have served the swarm, not each leecher.
  int found_through_dht = 0;
  for (int k = 2; k < 6; ++k) {
    Node& node = nodes[static_cast<size_t>(k)];
    EXPECT_TRUE(Finish(node, std::chrono::seconds(420))) << Log(node);
    const std::filesystem::path copy = Synced(node);
    ASSERT_FALSE(copy.empty()) << node.home;
    EXPECT_EQ(Sha1Str(FileBytes(copy)), Sha1Str(FileBytes(source))) << copy;
    if (std::regex_search(Log(node), std::regex("from DHT [1-9]"))) ++found_through_dht;
  }
  EXPECT_GE(found_through_dht, 1) << Log(nodes[2]) << Log(nodes[3]);
  // The announces of the seeders, the test's and the leechers' are held near the info hash.
  int holders = 0;
  for (const Node& node : nodes) {
    if (std::regex_search(Log(node), std::regex("stored 1 torrents ([4-9]|[1-9][0-9])"))) ++holders;
  }
  EXPECT_GT(holders, 0);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(Log(nodes[static_cast<size_t>(k)]).find("Sanitizer"), std::string::npos)
        << Log(nodes[static_cast<size_t>(k)]);
  }

  // Node 5 starts again with its node file and without the router, its download gone.
  Node& again = nodes[5];
  const std::filesystem::path node_file = AppFolder(again) / "Data" / "MDHTnodes.dat";
  ASSERT_TRUE(std::filesystem::exists(node_file));
  EXPECT_GE(std::filesystem::file_size(node_file), 4u + 27u);
  std::filesystem::remove_all(AppFolder(again) / "Data" / "TempDl");
  std::filesystem::remove(Synced(again));
  std::filesystem::rename(again.log, again.log + ".first");
  Start(again, 5, {"--seed-time", "0"}, magnet);
  EXPECT_TRUE(Finish(again, std::chrono::seconds(420))) << Log(again);
  EXPECT_EQ(Sha1Str(FileBytes(Synced(again))), Sha1Str(FileBytes(source)));
  EXPECT_TRUE(std::regex_search(Log(again), std::regex("from DHT [1-9]")));
}

// Two nodes that know only each other: the seeder announces itself to the leecher, whose peer
// search finds the announce in its own store.
TEST_F(MdhtSwarmTest, TwoNodesMeetOneAnnouncingOneSearching) {
  const std::string source = dir_ / "source/swarm.bin";
  const std::string torrent = TrackerlessTorrent();
  std::vector<Node> nodes(2);
  Start(nodes[0], 10, {"--seed-from", source, "--seed-time", "900"}, torrent);
  Start(nodes[1], 11, {"--router", nodes[0].ip + ":" + std::to_string(nodes[0].dht_port), "--seed-time", "0"},
        torrent);
  EXPECT_TRUE(Finish(nodes[1], std::chrono::seconds(240))) << Log(nodes[1]) << Log(nodes[0]);
  // With no tracker and no peer given, only the DHT can have made them meet; whichever found the
  // other first dialled it.
  EXPECT_TRUE(std::regex_search(Log(nodes[0]) + Log(nodes[1]), std::regex("from DHT [1-9]")))
      << Log(nodes[1]) << Log(nodes[0]);
  const std::filesystem::path copy = Synced(nodes[1]);
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(Sha1Str(FileBytes(copy)), Sha1Str(FileBytes(source)));
}

// aria2c seeding with its DHT on, its only other node ours: it announces itself to us, and our
// search finds it.
TEST_F(MdhtSwarmTest, ANodeFindsAnAria2SeederThroughTheDht) {
  const std::string source = dir_ / "source/swarm.bin";
  const std::string torrent = TrackerlessTorrent();
  Node node;
  node.dht_port = test::FreePort("127.0.0.14");
  const uint16_t aria2_dht = test::FreePort("127.0.0.13");
  test::Aria2Peer aria2("127.0.0.13", torrent, dir_ / "source", Logs(),
                        {"--enable-dht=true", "--dht-listen-port=" + std::to_string(aria2_dht),
                         "--dht-entry-point=127.0.0.14:" + std::to_string(node.dht_port),
                         "--dht-file-path=" + (dir_ / "aria2-dht.dat")});
  Start(node, 12, {"--router", "127.0.0.13:" + std::to_string(aria2_dht), "--seed-time", "0"}, torrent);
  EXPECT_TRUE(Finish(node, std::chrono::seconds(240))) << Log(node) << test::ReadFile(Logs() + "/aria2.log");
  EXPECT_TRUE(std::regex_search(Log(node), std::regex("from DHT [1-9]"))) << Log(node);
  const std::filesystem::path copy = Synced(node);
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(Sha1Str(FileBytes(copy)), Sha1Str(FileBytes(source)));
}

}  // namespace
}  // namespace taliq::bittorrent::testing
