/*
 * Exercises the supernode cache, the hard-failed address list beside it, the list of linked
 * supernodes and the address file reader. Records enter as bootstrap text, routers table rows or
 * single addresses, leave through peers_getsuitable() and come back through a put or remove call;
 * Lines() exposes the stored fields for exact comparison. A record handed out is in use until it
 * comes back, so the order of calls and clock steps within a test matters. Time is a shared
 * counter that the tests move by hand, while the ping test uses real UDP sockets on loopback.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "identity/tuid.h"
#include "overlay/address_policy.h"
#include "overlay/linked_supernodes.h"
#include "overlay/supernode_cache.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay {
namespace {

// Tests subtract up to 259,200 from this unsigned value, so it has to stay well above that or the
// expected times would wrap.
constexpr uint32_t kNow = 1'800'000'000;

// The counter sits behind a shared_ptr because the clock lambda keeps its own reference to it: a
// test that writes through fake_ changes the time a cache built earlier reads. The first clock
// stays at 0, so nothing here depends on it moving.
struct FakeClocks {
  std::shared_ptr<std::atomic<uint32_t>> unix = std::make_shared<std::atomic<uint32_t>>(kNow);
  NodeClocks clocks() const {
    return {[] { return uint32_t{0}; }, [u = unix] { return u->load(); }};
  }
};

// The result is already in the byte order sockaddr_in expects, as UdpCatcher stores it in s_addr
// without a swap.
uint32_t Ip(const char* dotted) { return dotstring_to_ipint(dotted); }

std::string Entry(const char* dotted, uint16_t port) {
  const uint32_t ip = Ip(dotted);
  std::string entry(4, '\0');
  for (int i = 0; i < 4; ++i) entry[i] = static_cast<char>(ip >> (8 * i));
  return entry + static_cast<char>(port) + static_cast<char>(port >> 8);
}

class SupernodeCacheTest : public ::testing::Test {
 protected:
  // Declaration order matters here: cache_ is initialised from the two members above it, so they
  // must be constructed first. The cache works on this very hard_failed_ object, which lets a test
  // add an address later or read what the cache put there.
  FakeClocks fake_;
  HardFailedList hard_failed_;
  SupernodeCache cache_{fake_.clocks(), hard_failed_};
};

TEST_F(SupernodeCacheTest, BootstrapLoadsTheLastUsableLineOnly) {
  const std::string lines =
      "1.1.1.1 4000 0 0 0 0 0 0 \r\n"
      "2.2.2.2 4001 5 1 3 100 200 " + std::to_string(kNow + 50) + " \r\n"
      "#3.3.3.3 4002 0 0 0 0 0 0 \r\n"
      "4.4.4.4 0 0 0 0 0 0 0 \r\n"
      "127.0.0.1 4003 0 0 0 0 0 0 \r\n"
      "<html> 4004\r\n";
  EXPECT_EQ(cache_.peers_loadfromdisk(nullptr, lines), CacheSource::kBootstrap);
  // Attempts raised to connects, a future last attempt set to now - 1,200 s.
  EXPECT_EQ(cache_.Lines(), (std::vector<std::string>{
                                "2.2.2.2 4001 5 3 3 100 200 " + std::to_string(kNow - 1200) +
                                " \r\n"}));
  // With a single record the oldest last-seen time is that record's own, the seventh field of its
  // line.
  EXPECT_EQ(cache_.db_nodes_oldest_last_seen(), 200u);
}

// The first case has an unreadable count, which becomes 0, and zero seen times, which become three
// days ago (259,200 s). Its last attempt 600 s ago is moved back to 1,200 s ago. The second case
// lies just past that limit at 1,201 s and is kept, as are its small but nonzero seen times.
TEST_F(SupernodeCacheTest, BootstrapLineTimesAreRepaired) {
  struct Case {
    std::string line;
    std::string loaded;
  } cases[] = {
      {"5.5.5.5 9 x 0 0 0 0 " + std::to_string(kNow - 600),
       "5.5.5.5 9 0 0 0 " + std::to_string(kNow - 259200) + " " + std::to_string(kNow - 259200) +
           " " + std::to_string(kNow - 1200) + " \r\n"},
      {"5.5.5.5 9 1 2 0 10 20 " + std::to_string(kNow - 1201),
       "5.5.5.5 9 1 2 0 10 20 " + std::to_string(kNow - 1201) + " \r\n"},
  };
  for (const Case& c : cases) {
    HardFailedList hard_failed;
    SupernodeCache cache(fake_.clocks(), hard_failed);
    EXPECT_EQ(cache.peers_loadfromdisk(nullptr, c.line), CacheSource::kBootstrap);
    EXPECT_EQ(cache.Lines(), std::vector<std::string>{c.loaded}) << c.line;
  }
}

// Text that holds nothing but a comment counts the same as no text. The null first argument means
// there is no routers table to fall back on.
TEST_F(SupernodeCacheTest, NothingToLoadKeepsTheNodeOffline) {
  EXPECT_EQ(cache_.peers_loadfromdisk(nullptr, ""), CacheSource::kNothing);
  EXPECT_EQ(cache_.peers_loadfromdisk(nullptr, "# nothing\r\n"), CacheSource::kNothing);
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_EQ(cache_.peers_getsuitable(), nullptr);
}

// The result has the same field layout that peers_loadfromdisk() reads, with the counters and
// times at zero. Port 70000 does not fit in 16 bits, and a host name is refused rather than
// resolved.
TEST(BootstrapSettingTest, OnlyDottedAddressesWithAPort) {
  EXPECT_EQ(BootstrapLine("127.0.0.2:4100"), "127.0.0.2 4100 0 0 0 0 0 0 \r\n");
  for (const char* bad : {"", "127.0.0.2", "127.0.0.2:0", "127.0.0.2:70000", "127.0.0.2:x",
                          "supernode.invalid:4100", ":4100"}) {
    EXPECT_EQ(BootstrapLine(bad), "") << bad;
  }
}

TEST_F(SupernodeCacheTest, FeedingRefusesUnusableAddresses) {
  hard_failed_.AddHardFailedIP(Ip("9.9.9.9"));
  for (const char* refused : {"0.0.0.0", "127.0.0.1", "10.1.1.1", "192.168.0.9", "38.118.11.5",
                              "9.9.9.9"}) {
    cache_.peers_add_candidate(Ip(refused), 4000);
    cache_.peers_addreported(refused, 4000);
  }
  cache_.peers_add_candidate(Ip("8.8.4.4"), 0);
  cache_.peers_addreported("not an address", 4000);
  EXPECT_EQ(cache_.size(), 0u);
  cache_.peers_add_candidate(Ip("127.0.0.2"), 4000);
  EXPECT_EQ(cache_.size(), 1u);
}

// Records are matched by address alone: the sighting with port 4001 updates the existing record,
// whose port stays 4000. The second call raises the report count from 0 to 1 and the third leaves
// it there, yet last seen still moves on to kNow + 20.
TEST_F(SupernodeCacheTest, ACachedAddressIsCountedOncePerSession) {
  cache_.peers_add_candidate(Ip("1.2.3.4"), 4000);
  *fake_.unix = kNow + 10;
  cache_.peers_add_candidate(Ip("1.2.3.4"), 4000);
  *fake_.unix = kNow + 20;
  cache_.peers_add_candidate(Ip("1.2.3.4"), 4001);
  EXPECT_EQ(cache_.Lines(), (std::vector<std::string>{"1.2.3.4 4000 1 0 0 " +
                                                      std::to_string(kNow) + " " +
                                                      std::to_string(kNow + 20) + " 0 \r\n"}));
}

TEST_F(SupernodeCacheTest, NewRecordsReplaceTheWorstUnusedOne) {
  cache_.peers_add_candidate(Ip("1.1.1.1"), 1);
  tkorv_node* held = cache_.peers_getsuitable();
  ASSERT_NE(held, nullptr);
  for (const char* ip : {"2.2.2.2", "3.3.3.3", "4.4.4.4"}) cache_.peers_add_candidate(Ip(ip), 1);
  // The record in use stays; of the others only the newest is left.
  std::vector<std::string> hosts;
  cache_.ForEach([&](const tkorv_node& n) { hosts.push_back(n.host); });
  // Sorting keeps the check independent of the order in which ForEach visits the records.
  std::sort(hosts.begin(), hosts.end());
  EXPECT_EQ(hosts, (std::vector<std::string>{"1.1.1.1", "4.4.4.4"}));
}

TEST_F(SupernodeCacheTest, PackedEntriesStopAfterSixNewRecords) {
  std::string packed;
  for (int i = 1; i <= 8; ++i) packed += Entry(("20.0.0." + std::to_string(i)).c_str(), 80);
  packed += "\x01\x02\x03";  // a partial entry is left alone
  {
    HardFailedList hard_failed;
    SupernodeCache cache(fake_.clocks(), hard_failed);
    // Each new record trims the cache first, so only the sixth is left; the seventh entry is
    // never read.
    cache.peers_add_candidates(packed);
    // The size check has to accompany the ForEach below, whose expectation would pass unseen on an
    // empty cache.
    EXPECT_EQ(cache.Lines().size(), 1u);
    cache.ForEach([](const tkorv_node& n) { EXPECT_EQ(n.host, "20.0.0.6"); });
  }
  {
    HardFailedList hard_failed;
    SupernodeCache cache(fake_.clocks(), hard_failed);
    // The five-byte "short" is skipped without ending the list, so the entry after it is still
    // added and displaces 21.0.0.1.
    cache.peers_add_candidates(std::vector<std::string>{Entry("21.0.0.1", 80), "short",
                                                        Entry("21.0.0.2", 81)});
    cache.ForEach([](const tkorv_node& n) { EXPECT_EQ(n.host, "21.0.0.2"); });
    EXPECT_EQ(cache.size(), 1u);
  }
}

TEST_F(SupernodeCacheTest, ReportedAddressesWaitInLine) {
  cache_.peers_addreported("1.1.1.1", 10);
  cache_.peers_addreported("2.2.2.2", 10);  // 1.1.1.1 still waits: nothing added
  EXPECT_EQ(cache_.size(), 1u);
  tkorv_node* first = cache_.peers_getsuitable();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->host, "1.1.1.1");
  EXPECT_FALSE(first->reported);
  EXPECT_EQ(first->attempts, 1u);
  cache_.peers_addreported("2.2.2.2", 10);
  EXPECT_EQ(cache_.size(), 2u);
}

TEST_F(SupernodeCacheTest, OnlyAdmittedRecordsAreHandedOut) {
  cache_.peers_addreported("40.0.0.1", 4);
  cache_.peers_add_candidate(Ip("40.0.0.2"), 5);
  cache_.SetAdmission([](std::string_view host, uint16_t port) {
    return host == "40.0.0.2" && port == 5;
  });
  tkorv_node* node = cache_.peers_getsuitable();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->host, "40.0.0.2");
  // A record has to be given back before it can be handed out again, and the clock step of 100 s
  // after it makes the record due. The same step before the final call ensures that the null
  // result comes from admission and not from a recent attempt.
  cache_.peers_putFailed(*node);
  *fake_.unix += 100;
  node = cache_.peers_getsuitable();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->host, "40.0.0.2");
  cache_.peers_putFailed(*node);
  cache_.SetAdmission([](std::string_view, uint16_t) { return false; });
  *fake_.unix += 100;
  EXPECT_EQ(cache_.peers_getsuitable(), nullptr);
}

// Removal resets the session fields and lists the address as hard failed, but the record itself
// stays in the cache, so the node pointer can still be read afterwards.
TEST_F(SupernodeCacheTest, RemovedNodesFailHard) {
  cache_.peers_add_candidate(Ip("40.0.0.1"), 4);
  tkorv_node* node = cache_.peers_getsuitable();
  ASSERT_NE(node, nullptr);
  node->state = FSTSessionState::SessEstablished;
  node->hits_received = 7;
  cache_.peers_removenode(*node);
  EXPECT_TRUE(hard_failed_.isHardFailed(Ip("40.0.0.1")));
  EXPECT_EQ(node->state, FSTSessionState::SessIdle);
  EXPECT_EQ(node->hits_received, 0u);
  // A repeated sighting would normally raise reports to 1; the hard-failed check comes first and
  // leaves it at 0.
  cache_.peers_add_candidate(Ip("40.0.0.1"), 4);
  EXPECT_EQ(cache_.size(), 1u);
  EXPECT_EQ(node->reports, 0u);  // refused, not counted
}

TEST(HardFailedTest, ListAndPrivateAddresses) {
  HardFailedList list;
  EXPECT_TRUE(list.isHardFailed(Ip("10.0.0.1")));
  list.AddHardFailedIP(Ip("10.0.0.1"));
  list.AddHardFailedIP(Ip("50.0.0.1"));
  list.AddHardFailedIP(Ip("50.0.0.1"));
  EXPECT_EQ(list.size(), 1u);
  EXPECT_TRUE(list.isHardFailed(Ip("50.0.0.1")));
  EXPECT_FALSE(list.isHardFailed(Ip("50.0.0.2")));
}

class CacheStoreTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home() / "cache");
    // The cache directory must exist before the settings file is placed in it. The profile
    // database is opened and the login fields are filled before a test body touches the routers
    // table.
    uid_ = std::make_unique<tuid>(IdentityOptions{
        .settings_file = (home() / "cache" / "settings.vfs").string(), .application_id = 1});
    uid_->OpenProfileDatabase((home() / "profile.vfs").string());
    uid_->login_elevation_state = 9;
    uid_->set_fauth(true);
    uid_->fPersonalPIN = "1a2b3c4d";
  }

  // Members are destroyed in reverse order, so uid_ goes first, while the loop and its main-thread
  // registration are still in place.
  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  std::unique_ptr<tuid> uid_;
  FakeClocks fake_;
};

// Comparing Lines() on both sides checks that the fields in the text form survive the round trip.
// The second cache gets its own hard-failed list, so what it holds can have come only from the
// table.
TEST_F(CacheStoreTest, TheBestRecordTravelsThroughTheRoutersTable) {
  HardFailedList hard_failed;
  SupernodeCache cache(fake_.clocks(), hard_failed);
  EXPECT_EQ(uid_->routers(), 0);
  cache.peers_add_candidate(Ip("127.0.0.3"), 4100);
  tkorv_node* node = cache.peers_getsuitable();
  ASSERT_NE(node, nullptr);
  cache.peers_putConnected(*node);
  cache.peers_savetodisk(uid_.get());
  ASSERT_EQ(uid_->routers(), 1);
  const std::vector<std::string> saved = cache.Lines();

  HardFailedList hard_failed2;
  SupernodeCache loaded(fake_.clocks(), hard_failed2);
  // A bootstrap line is ignored once the routers table has rows.
  EXPECT_EQ(loaded.peers_loadfromdisk(uid_.get(), "60.0.0.1 1 0 0 0 0 0 0 \r\n"),
            CacheSource::kRouters);
  EXPECT_EQ(loaded.Lines(), saved);
}

TEST_F(CacheStoreTest, DueRecordsAndReportedOnesFirst) {
  struct Row {
    const char* host;
    int connects;
    uint32_t last_attempt;
  } rows[] = {{"80.0.0.1", 9, kNow - 2}, {"80.0.0.2", 3, kNow - 3}, {"80.0.0.3", 0, kNow - 100}};
  for (int i = 0; i < 3; ++i) {
    uid_->SetRouterValue(i, "host", rows[i].host);
    uid_->SetRouterValue(i, "port", 4000 + i);
    uid_->SetRouterValue(i, "connects", rows[i].connects);
    uid_->SetRouterValue(i, "attempts", rows[i].connects);
    uid_->SetRouterValue(i, "first_seen", int64_t{kNow - 20});
    uid_->SetRouterValue(i, "last_seen", int64_t{kNow - 10});
    uid_->SetRouterValue(i, "last_attempt", int64_t{rows[i].last_attempt});
  }
  HardFailedList hard_failed;
  SupernodeCache cache(fake_.clocks(), hard_failed);
  ASSERT_EQ(cache.peers_loadfromdisk(uid_.get(), ""), CacheSource::kRouters);
  ASSERT_EQ(cache.size(), 3u);
  cache.peers_addreported("80.0.0.3", 4002);  // cached: marked, nothing added
  ASSERT_EQ(cache.size(), 3u);

  // Copies the host out and turns a null result into "none", so that handing out and running dry
  // can be checked in one sequence.
  const auto next = [&cache] {
    tkorv_node* node = cache.peers_getsuitable();
    return node ? node->host : std::string("none");
  };
  EXPECT_EQ(next(), "80.0.0.3");  // the reported record before better-rated ones
  EXPECT_EQ(next(), "80.0.0.2");  // 80.0.0.1 was attempted 2 s ago: not due with 3 records
  EXPECT_EQ(next(), "none");
  *fake_.unix = kNow + 1;
  EXPECT_EQ(next(), "80.0.0.1");
}

// Two rows naming one supernode would give two links to it, each dropped by the supernode as the
// other's clone: the second row is skipped.
TEST_F(CacheStoreTest, ARoutersRowOfAHostAlreadyLoadedIsSkipped) {
  // The repeated host is not in neighbouring rows, so comparing a row with just the one before it
  // would miss it. The remaining columns are left unset, and the rows still load.
  const char* hosts[] = {"80.0.0.5", "80.0.0.4", "80.0.0.5"};
  for (int i = 0; i < 3; ++i) {
    uid_->SetRouterValue(i, "host", hosts[i]);
    uid_->SetRouterValue(i, "port", 4005);
  }
  HardFailedList hard_failed;
  SupernodeCache cache(fake_.clocks(), hard_failed);
  ASSERT_EQ(cache.peers_loadfromdisk(uid_.get(), ""), CacheSource::kRouters);
  std::vector<std::string> loaded;
  cache.ForEach([&](const tkorv_node& node) { loaded.push_back(node.host); });
  std::sort(loaded.begin(), loaded.end());
  EXPECT_EQ(loaded, (std::vector<std::string>{"80.0.0.4", "80.0.0.5"}));
}

TEST_F(CacheStoreTest, TheCacheFileHoldsTheBestLine) {
  HardFailedList hard_failed;
  SupernodeCache cache(fake_.clocks(), hard_failed);
  cache.peers_add_candidate(Ip("61.0.0.1"), 4100);
  const std::string path = (home() / "nodes.dat").string();
  ASSERT_TRUE(cache.peers_savetofile(uid_.get(), path));
  std::ifstream file(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, cache.Lines().front());
  // Saving reports failure when the directory does not exist; it does not create it.
  EXPECT_FALSE(cache.peers_savetofile(uid_.get(), (home() / "missing" / "nodes.dat").string()));

  // Overwrites the saved file with six lines, of which two are usable: the others are a comment, a
  // private address, a port of 0 and a refused address. The reader returns them from the end of
  // the file backwards, so a limit of 1 yields 62.0.0.4.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << "62.0.0.1 10 \r\n#62.0.0.2 11\r\n10.0.0.1 12\r\n62.0.0.3 0\r\n62.0.0.4 14 \r\n"
         "38.118.11.1 15\r\n";
  EXPECT_EQ(peers_loadaddresses(path, 5),
            (std::vector<std::string>{Entry("62.0.0.4", 14), Entry("62.0.0.1", 10)}));
  EXPECT_EQ(peers_loadaddresses(path, 1), (std::vector<std::string>{Entry("62.0.0.4", 14)}));
  EXPECT_TRUE(peers_loadaddresses((home() / "none.dat").string(), 5).empty());
}

TEST(LinkedSupernodesTest, EntriesAndSerialisation) {
  LinkedSupernodes list;
  EXPECT_EQ(list.GetDotServerStr(), "0.0.0.0:0");
  EXPECT_EQ(list.mysupernodes_serialize(), "");
  EXPECT_FALSE(list.IsServerAvailable(Ip("70.0.0.1"), 1));
  for (int i = 1; i <= 6; ++i) {
    list.mysupernodes_add(Ip(("70.0.0." + std::to_string(i)).c_str()), uint16_t(i), i, true);
  }
  // Entries are keyed by address: this neither adds a seventh entry nor changes port 1, nor does
  // it move the entry from the front.
  list.mysupernodes_add(Ip("70.0.0.1"), 99, 42, false);  // only the id changes
  EXPECT_EQ(list.mySupernodes_count(), 6);
  EXPECT_EQ(list.Entries().front().id, 42);
  EXPECT_EQ(list.Entries().front().port, 1);
  // Serialising starts at the newest entry and stops after five, giving 30 bytes here and leaving
  // out 70.0.0.1.
  EXPECT_EQ(list.mysupernodes_serialize(),
            Entry("70.0.0.6", 6) + Entry("70.0.0.5", 5) + Entry("70.0.0.4", 4) +
                Entry("70.0.0.3", 3) + Entry("70.0.0.2", 2));
  EXPECT_EQ(list.GetDotServerStr(), "70.0.0.6:6");
  EXPECT_TRUE(list.IsSupernodeIP(Ip("70.0.0.3")));
  EXPECT_TRUE(list.IsServerAvailable(Ip("70.0.0.3"), 3));
  EXPECT_FALSE(list.IsServerAvailable(Ip("70.0.0.3"), 4));
  EXPECT_FALSE(list.IsServerAvailable(Ip("70.0.0.3"), 0));
  list.mysupernodes_remove(Ip("70.0.0.3"));
  EXPECT_FALSE(list.IsSupernodeIP(Ip("70.0.0.3")));
  EXPECT_EQ(list.mySupernodes_count(), 5);
  list.mySupernodes_pong(77, Ip("70.0.0.2"), 2);
  // After the removal the order is .1, .2, .4, .5, .6, so index 1 is the entry the pong named.
  EXPECT_EQ(list.Entries()[1].last_pong, 77u);
  list.mysupernodes_clear();
  EXPECT_EQ(list.mySupernodes_count(), 0);
}

// A UDP socket on 127.0.0.2 that collects datagrams.
class UdpCatcher {
 public:
  UdpCatcher() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = Ip("127.0.0.2");
    // Port 0 lets the system pick a free port, which getsockname() then reads back; fixed ports
    // could collide with other processes.
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~UdpCatcher() { close(fd_); }
  uint16_t port() const { return port_; }
  // The next datagram, or "timeout".
  std::string Next() {
    pollfd p{fd_, POLLIN, 0};
    // The limit of 5,000 ms turns a missing datagram into a failed comparison instead of a hung
    // test.
    if (poll(&p, 1, 5000) != 1) return "timeout";
    char buffer[64];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return std::string(buffer, n > 0 ? size_t(n) : 0);
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

TEST(LinkedSupernodesTest, PingDatagramsAreSpaced) {
  UdpCatcher catcher;
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  LinkedSupernodes list;
  list.mysupernodes_add(Ip("127.0.0.2"), catcher.port(), 0x1234, false);
  list.mysupernodes_add(Ip("127.0.0.3"), catcher.port(), -1, false);
  // Proves that nothing was sent without waiting for a timeout: the marker goes through the same
  // sender to the same queue, so a ping sent earlier would be received before "M".
  const auto marker = [&] {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = Ip("127.0.0.2");
    to.sin_port = htons(catcher.port());
    sendto(sender, "M", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };

  // This call must not record a ping time, or the call with a real socket at the same 60,001 would
  // be held back.
  list.mySupernodes_ping(60001, -1);  // no socket
  list.mySupernodes_ping(60000, sender);  // exactly 60,000 ms after 0: not yet
  marker();
  EXPECT_EQ(catcher.Next(), "M");
  list.mySupernodes_ping(60001, sender);
  // The datagram is a zero byte followed by the id, low byte first, so 0x1234 arrives as 34 12.
  // The explicit length is needed because the literal starts with a zero byte.
  EXPECT_EQ(catcher.Next(), std::string("\x00\x34\x12", 3));
  // The gap since the ping at 60,001 is exactly 60,000 ms, which is still too short; one
  // millisecond more is enough.
  list.mySupernodes_ping(120001, sender);
  marker();
  EXPECT_EQ(catcher.Next(), "M");  // the id -1 entry on 127.0.0.3 is never pinged either
  list.mySupernodes_ping(120002, sender);
  EXPECT_EQ(catcher.Next(), std::string("\x00\x34\x12", 3));
  EXPECT_EQ(list.Entries().front().last_ping, 120002u);
  close(sender);
}

}  // namespace
}  // namespace taliq::overlay
