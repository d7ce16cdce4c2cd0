// The source lists of a download: stored and alternate lists packed and as text, the rules
// for taking and dropping sources, and the address a source is contacted at, over real
// loopback sockets.
#include "overlay/download_sources.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process.h"
#include "foundation/socket_interface.h"
#include "foundation/socket_tcp_calls.h"
#include "foundation/tnet.h"
#include "overlay/address_policy.h"
#include "overlay/node.h"
#include "overlay/wire_fields.h"
#include "tests/support/temp_home.h"
#include "tests/overlay/offline_node.h"

namespace taliq::overlay {
namespace {

uint32_t Ip(const char* dotted) { return dotstring_to_ipint(dotted); }

// Packs one stored entry of 4 + 2 + 4 + 2 + 4 + 1 = 17 bytes. The server's address and port lie at
// offset 6 and the LAN address at offset 12, so the first 12 bytes alone make an entry of the
// older form.
std::string Stored(uint32_t ip, uint16_t port, uint32_t server_ip, uint16_t server_port,
                   uint32_t lan) {
  std::string out;
  wire::PutU32(out, ip);
  wire::PutU16(out, port);
  wire::PutU32(out, server_ip);
  wire::PutU16(out, server_port);
  wire::PutU32(out, lan);
  wire::PutU8(out, 0);
  return out;
}

// Packs one alternate entry of 12 bytes. The supernode comes first here and the source second, at
// offset 6, which is the reverse of a stored entry.
std::string AltEntry(uint32_t server_ip, uint16_t server_port, uint32_t ip, uint16_t port) {
  std::string out;
  wire::PutU32(out, server_ip);
  wire::PutU16(out, server_port);
  wire::PutU32(out, ip);
  wire::PutU16(out, port);
  return out;
}

// A source of `download` at 198.51.100.<n>:4000 through 203.0.113.<n>:5000.
trisorsa_download& AddPlain(tdownload& download, int n, tSourceState state = tSourceState::srs_idle,
                            uint8_t fails = 0) {
  // The list owns the source through a unique_ptr, so the returned reference stays good while
  // further sources are appended, until this source itself is removed.
  auto source = std::make_unique<trisorsa_download>();
  source->ip = Ip(("198.51.100." + std::to_string(n)).c_str());
  source->porta = 4000;
  source->InsertServer(Ip(("203.0.113." + std::to_string(n)).c_str()), 5000, false);
  source->state = state;
  source->num_fail = fails;
  source->nickname = "src" + std::to_string(n);
  source->download = &download;
  download.lista_risorse.push_back(std::move(source));
  return *download.lista_risorse.back();
}

DownloadSourceHooks NoPause() {
  DownloadSourceHooks hooks;
  hooks.stored_source_pause_ms = 0;
  return hooks;
}

TEST(StoredSourcesTest, ReadsWholeEntriesOnly) {
  const std::string entry =
      Stored(Ip("198.51.100.1"), 4000, Ip("203.0.113.1"), 5000, Ip("192.168.1.9"));
  // The newer form takes 17 bytes an entry and the older one 12. So 34 + 16 = 50 bytes still give
  // two sources, and 12 + 11 = 23 bytes of the older form give one; the incomplete tail is
  // ignored.
  struct Case {
    std::string list;
    bool newtype;
    size_t sources;
  } cases[] = {
      {entry + entry, true, 2},                        // 34 bytes
      {entry + entry + entry.substr(0, 16), true, 2},  // 16 bytes left over
      {entry.substr(0, 16), true, 0},
      {entry.substr(0, 12) + entry.substr(0, 12), false, 2},
      {entry.substr(0, 12) + entry.substr(0, 11), false, 1},
  };
  for (const Case& c : cases) {
    tdownload download;
    add_sources(download, c.list, c.newtype, NoPause());
    ASSERT_EQ(download.lista_risorse.size(), c.sources) << c.list.size();
    for (const auto& source : download.lista_risorse) {
      EXPECT_EQ(source->ip, Ip("198.51.100.1"));
      EXPECT_EQ(source->porta, 4000);
      // The older form ends before the LAN address, which therefore stays 0.
      EXPECT_EQ(source->ip_interno, c.newtype ? Ip("192.168.1.9") : 0u);
      // Bytes 6 to 11 are the packed server address and port, at the same place in both forms.
      EXPECT_EQ(source->GetFirstBinaryServerStr(), entry.substr(6, 6));
      EXPECT_EQ(source->download, &download);
      // A stored entry carries no nickname, so one is made up with four hex digits that differ
      // between sources; the test can check just its shape.
      EXPECT_TRUE(std::regex_match(source->nickname, std::regex("taliq_[0-9A-F]{4}@\\?\\?\\?\\?")))
          << source->nickname;
    }
  }
}

TEST(StoredSourcesTest, StopsAfterSeventySourcesAndAnnouncesEachBeforeAppending) {
  std::string list;
  for (int i = 0; i < 100; ++i) {
    list += Stored(Ip("198.51.100.1") + (uint32_t(i) << 24), 4000, 0, 0, 0);
  }
  tdownload download;
  download.state = TDownloadState::dlPaused;
  DownloadSourceHooks hooks = NoPause();
  std::vector<size_t> sizes_seen;
  // The hook runs when the source has taken over the paused state of its download but is not yet
  // in the list. The i-th call, counted from 0, must therefore see i sources.
  hooks.announce = [&](tdownload& d, trisorsa_download& source) {
    EXPECT_EQ(&d, &download);
    EXPECT_EQ(source.state, tSourceState::srs_paused);
    sizes_seen.push_back(d.lista_risorse.size());
  };
  add_sources(download, list, true, hooks);
  ASSERT_EQ(download.lista_risorse.size(), kMaxStoredSourcesRead);
  ASSERT_EQ(sizes_seen.size(), kMaxStoredSourcesRead);
  for (size_t i = 0; i < sizes_seen.size(); ++i) EXPECT_EQ(sizes_seen[i], i);
}

TEST(StoredSourcesTest, SkipsZeroAndBlockedEntriesButKeepsPrivateOnes) {
  const uint32_t blocked = Ip("38.118.11.5");
  // Checked first, because the two blocked entries below prove nothing unless this address really
  // is on the block list.
  ASSERT_TRUE(isAntiP2PIP(blocked));
  // Each of the first four entries has one fault, so each rule is tried by itself. A private
  // address is kept here, although add_source refuses one, as
  // RefusesZeroPortsPrivateBlockedAndNotWorkingAddresses shows.
  const std::string list = Stored(0, 4000, 0, 0, 0) +                            // no address
                           Stored(Ip("198.51.100.2"), 0, 0, 0, 0) +              // no port
                           Stored(blocked, 4000, 0, 0, 0) +                      // blocked
                           Stored(Ip("198.51.100.3"), 4000, blocked, 5000, 0) +  // blocked server
                           Stored(Ip("10.0.0.4"), 4000, 0, 0, 0) +               // private: kept
                           Stored(Ip("198.51.100.5"), 4000, 0, 0, 0);
  tdownload download;
  add_sources(download, list, true, NoPause());
  ASSERT_EQ(download.lista_risorse.size(), 2u);
  EXPECT_EQ(download.lista_risorse[0]->ip, Ip("10.0.0.4"));
  EXPECT_EQ(download.lista_risorse[1]->ip, Ip("198.51.100.5"));
}

TEST(StoredSourcesTest, SerializedListRoundTripsFewestFailuresFirst) {
  // Of the five sources, number 3 is left out for ICH_failed and number 4 for its zero address.
  // The others come out by rising failures: number 2 with 0, number 5 with 1, number 1 with 3.
  tdownload download;
  AddPlain(download, 1, tSourceState::srs_idle, 3);
  trisorsa_download& no_server = AddPlain(download, 2, tSourceState::srs_idle, 0);
  // Without a server the entry still has its full 17 bytes, with six zero bytes in the server's
  // place, so the entries after it keep their offsets.
  no_server.his_servers.clear();
  no_server.ip_interno = Ip("192.168.0.2");
  AddPlain(download, 3, tSourceState::srs_idle, 7).ICH_failed = true;
  AddPlain(download, 4, tSourceState::srs_idle, 1).ip = 0;
  AddPlain(download, 5, tSourceState::srs_idle, 1);

  const std::string list = get_serialized_altsources(download);
  ASSERT_EQ(list.size(), 3 * kStoredSourceSize);
  EXPECT_EQ(list.substr(0, 17), Stored(Ip("198.51.100.2"), 4000, 0, 0, Ip("192.168.0.2")));
  EXPECT_EQ(list.substr(6, 6), std::string(6, '\0'));
  EXPECT_EQ(list.substr(17, 17), Stored(Ip("198.51.100.5"), 4000, Ip("203.0.113.5"), 5000, 0));
  EXPECT_EQ(list.substr(34, 17), Stored(Ip("198.51.100.1"), 4000, Ip("203.0.113.1"), 5000, 0));

  // Reading the list back must turn those six zero bytes into no server at all, not into a server
  // with address 0.
  tdownload copy;
  add_sources(copy, list, true, NoPause());
  ASSERT_EQ(copy.lista_risorse.size(), 3u);
  EXPECT_EQ(copy.lista_risorse[0]->ip_interno, Ip("192.168.0.2"));
  EXPECT_TRUE(copy.lista_risorse[0]->his_servers.empty());
}

TEST(StoredSourcesTest, SerializedListHoldsAtMostThirtyFiveEntries) {
  tdownload download;
  // Fifty sources are more than the cap of 35 entries, so the result stops at 35 * 17 = 595 bytes.
  for (int i = 1; i <= 50; ++i) AddPlain(download, i);
  EXPECT_EQ(get_serialized_altsources(download).size(),
            kMaxStoredSourcesWritten * kStoredSourceSize);
}

TEST(AltSourcesTest, PackedHeaderStopsAtSixtyBytesAndLeavesOutTheAskingSource) {
  tdownload download;
  // Source 4 has not passed ICH and source 1 is the one asking, which leaves eight that may be
  // listed. Five entries of 12 bytes fill the 60 allowed, so the size limit is what ends the list.
  for (int i = 1; i <= 10; ++i) AddPlain(download, i).ICH_passed = (i != 4);
  const trisorsa_download* asking = download.lista_risorse[0].get();
  const std::string header = get_altsource_string(download, asking);
  ASSERT_EQ(header.size(), kMaxAltSourceBytes);
  for (size_t at = 0; at < header.size(); at += kAltSourceSize) {
    const uint32_t ip = wire::U32(header, at + 6);
    EXPECT_NE(ip, asking->ip);
    EXPECT_NE(ip, Ip("198.51.100.4"));
    // AddPlain gives a source and its server the same last octet, so the server expected beside an
    // address can be worked out from that address. This catches entries that pair a source with
    // the wrong server.
    const uint32_t last_octet = ip >> 24;
    EXPECT_EQ(wire::U32(header, at), Ip("203.0.113.0") + (last_octet << 24));
    EXPECT_EQ(wire::U16(header, at + 4), 5000);
    EXPECT_EQ(wire::U16(header, at + 10), 4000);
  }
  // Packing the header must leave the download's own list as it was.
  EXPECT_EQ(download.lista_risorse.size(), 10u);

  tdownload few;
  AddPlain(few, 1).ICH_passed = true;
  AddPlain(few, 2);
  // With a null asking source nobody is left out on that account; source 2 is missing because its
  // ICH_passed was not set.
  EXPECT_EQ(get_altsource_string(few, nullptr),
            AltEntry(Ip("203.0.113.1"), 5000, Ip("198.51.100.1"), 4000));
}

TEST(AltSourcesTest, BinaryEntriesBecomeSourcesThroughTheirSupernodes) {
  tdownload download;
  // The first and fifth entries are good. Between them stand a private supernode, a private source
  // and a zero source port, and the 11 bytes at the end are one short of an entry. A refused entry
  // must not stop the reading of those after it.
  const std::string text = AltEntry(Ip("203.0.113.1"), 5000, Ip("198.51.100.1"), 4000) +
                           AltEntry(Ip("192.168.0.1"), 5000, Ip("198.51.100.2"), 4000) +
                           AltEntry(Ip("203.0.113.3"), 5000, Ip("10.1.1.3"), 4000) +
                           AltEntry(Ip("203.0.113.4"), 5000, Ip("198.51.100.4"), 0) +
                           AltEntry(Ip("203.0.113.1"), 5001, Ip("198.51.100.5"), 4005) +
                           std::string(11, '\x01');
  parse_Binary_altsources(download, text);
  ASSERT_EQ(download.lista_risorse.size(), 2u);
  EXPECT_EQ(download.lista_risorse[0]->ip, Ip("198.51.100.1"));
  EXPECT_EQ(download.lista_risorse[1]->ip, Ip("198.51.100.5"));
  EXPECT_EQ(download.lista_risorse[1]->porta, 4005);
  // The fifth entry shares its supernode's address with the first and differs in the port, so this
  // shows that the port is kept as well.
  EXPECT_EQ(download.lista_risorse[1]->GetFirstBinaryServerStr(),
            AltEntry(Ip("203.0.113.1"), 5001, 0, 0).substr(0, 6));
  // The prefix and the lower-case digits set these names apart from the taliq_ ones made for
  // stored sources.
  EXPECT_TRUE(std::regex_match(download.lista_risorse[0]->nickname,
                               std::regex("mesh[0-9a-f]{4}@\\?\\?\\?\\?")));
}

TEST(AltSourcesTest, TextFormNeedsADottedSourceOtherThanOurs) {
  struct Case {
    const char* text;
    bool added;
  } cases[] = {
      {"203.0.113.1:5000|198.51.100.1:4000", true},
      {"203.0.113.1:5000|198.51.100.9:4000", false},  // our own public address
      {"203.0.113.1:5000|host.example:4000", false},
      {"203.0.113.1:5000|198.51.100.1:40x0", false},
      {"203.0.113.1:5000|198.51.100.1:70000", false},
      {"203.0.113.1:5000|198.51.100.1:", false},
      {"203.0.113.1:5000|198.51.100.1", false},
      {"203.0.113.1|198.51.100.1:4000", false},
      {"203.0.113.1:5000 198.51.100.1:4000", false},
      {"bad:5000|198.51.100.1:4000", false},  // the supernode reads as 0: private
      {"", false},
  };
  for (const Case& c : cases) {
    tdownload download;
    // The third argument is our own public address. A source at that address is refused, since it
    // would be this node itself.
    parse_alternate_source(download, c.text, "198.51.100.9", {});
    EXPECT_EQ(download.lista_risorse.size(), c.added ? 1u : 0u) << c.text;
  }
}

TEST(AddSourceTest, RefusesZeroPortsPrivateBlockedAndNotWorkingAddresses) {
  const uint32_t server = Ip("203.0.113.1");
  const uint32_t user = Ip("198.51.100.1");
  // The fields stand in the order of add_source's arguments, where the user's port comes before
  // the user's address and the server's port comes last. Swapping the two ports would still
  // compile.
  struct Case {
    uint32_t server_ip;
    uint16_t user_port;
    uint32_t user_ip;
    uint16_t server_port;
  } cases[] = {
      {server, 0, user, 5000},
      {server, 4000, user, 0},
      {Ip("192.168.1.1"), 4000, user, 5000},
      {server, 4000, Ip("172.16.0.1"), 5000},
      {server, 4000, Ip("127.0.0.1"), 5000},
      {Ip("38.118.11.1"), 4000, user, 5000},
      {server, 4000, Ip("38.118.11.2"), 5000},
      {server, 4000, Ip("198.51.100.66"), 5000},  // on the download's list
  };
  for (const Case& c : cases) {
    tdownload download;
    // The list belongs to the download, and each case starts with a fresh one, so the address has
    // to be put on it again.
    download.AddToBanList(Ip("198.51.100.66"));
    EXPECT_FALSE(add_source(download, c.server_ip, c.user_port, c.user_ip, c.server_port));
    EXPECT_TRUE(download.lista_risorse.empty());
  }
}

// A known address is not added twice, so the call returns false even when the source gains a
// supernode. A source that is receiving or holds a queue place keeps its one server. In no case
// does the offered port 4001 replace the known 4000.
TEST(AddSourceTest, AKnownAddressOnlyGainsTheSupernodeWhenNotBusy) {
  struct Case {
    tSourceState state;
    int32_t queued;
    size_t servers;
  } cases[] = {
      {tSourceState::srs_idle, 0, 2},
      {tSourceState::srs_connecting, 0, 2},
      {tSourceState::srs_receiving, 0, 1},
      {tSourceState::srs_idle, 3, 1},
  };
  for (const Case& c : cases) {
    tdownload download;
    trisorsa_download& known = AddPlain(download, 1, c.state);
    known.queued_position = c.queued;
    EXPECT_FALSE(add_source(download, Ip("203.0.113.77"), 4001, known.ip, 5077));
    EXPECT_EQ(download.lista_risorse.size(), 1u);
    EXPECT_EQ(known.porta, 4000);
    EXPECT_EQ(known.his_servers.size(), c.servers);
  }
}

// Once the list is full, a newcomer gets in by pushing out the source with the most failures, so
// the size stays at the cap. Type 5 has the larger cap of 140; types 1 and 0 stand for the rest
// with 70.
TEST(AddSourceTest, CapsAreOneHundredFortyForVideoAndSeventyOtherwise) {
  struct Case {
    uint8_t tipo;
    size_t cap;
  } cases[] = {{5, kMaxVideoSources}, {1, kMaxOtherSources}, {0, kMaxOtherSources}};
  for (const Case& c : cases) {
    tdownload download;
    download.tipo = c.tipo;
    for (size_t i = 0; i < c.cap; ++i) {
      // The last octet runs from 1 up to 140 at most, so the shifted value stays within its byte
      // and the addresses are distinct.
      ASSERT_TRUE(add_source(download, Ip("203.0.113.1"), 4000,
                             Ip("198.51.100.0") + (uint32_t(i + 1) << 24), 5000));
    }
    ASSERT_EQ(download.lista_risorse.size(), c.cap);
    // Index 7 lies inside the list, so dropping merely the first or the last source would fail the
    // test.
    download.lista_risorse[7]->num_fail = 9;  // the worst
    const uint32_t worst = download.lista_risorse[7]->ip;
    ASSERT_TRUE(add_source(download, Ip("203.0.113.1"), 4000, Ip("203.0.113.200"), 5000));
    EXPECT_EQ(download.lista_risorse.size(), c.cap);
    for (const auto& source : download.lista_risorse) EXPECT_NE(source->ip, worst);
    EXPECT_EQ(download.lista_risorse.back()->ip, Ip("203.0.113.200"));
  }
}

TEST(AddSourceTest, AFullListOfBusySourcesTakesNoNewcomer) {
  tdownload download;
  // Receiving sources are not candidates for removal, so the full list has no place to free and
  // add_source must refuse.
  for (int i = 1; i <= 70; ++i) AddPlain(download, i, tSourceState::srs_receiving);
  EXPECT_FALSE(add_source(download, Ip("203.0.113.1"), 4000, Ip("203.0.113.200"), 5000));
  EXPECT_EQ(download.lista_risorse.size(), 70u);
}

// The state decides first and failures count within the same state: in the third case a
// waitingPush source with 1 failure goes before a waitingIcomingConnection one with 8. A queue
// position protects a source, so the second case drops the idle source with 1 failure and keeps
// the queued one with 5. Connecting and receiving sources are not dropped.
TEST(FreeWorstSourceTest, PrefersIdleThenWaitingPushThenWaitingIncoming) {
  using S = tSourceState;
  struct Case {
    std::vector<std::pair<S, uint8_t>> sources;  // state, failures
    std::vector<int32_t> queued;                 // queue position per source
    int dropped;                                 // index in the original order, -1 none
  } cases[] = {
      {{{S::srs_idle, 1}, {S::srs_idle, 5}, {S::srs_receiving, 9}}, {0, 0, 0}, 1},
      {{{S::srs_idle, 1}, {S::srs_idle, 5}}, {0, 2}, 0},
      {{{S::srs_waitingIcomingConnection, 8}, {S::srs_waitingPush, 1}}, {0, 0}, 1},
      {{{S::srs_waitingIcomingConnection, 1}, {S::srs_waitingIcomingConnection, 4}}, {0, 0}, 1},
      {{{S::srs_connecting, 1}, {S::srs_receiving, 4}, {S::srs_idle, 2}}, {0, 0, 1}, -1},
  };
  for (const Case& c : cases) {
    tdownload download;
    std::vector<uint32_t> ips;
    for (size_t i = 0; i < c.sources.size(); ++i) {
      trisorsa_download& s =
          AddPlain(download, int(i) + 1, c.sources[i].first, c.sources[i].second);
      s.queued_position = c.queued[i];
      // Addresses are noted by original index because the positions in the list shift once a
      // source is removed.
      ips.push_back(s.ip);
    }
    EXPECT_EQ(free_worst_source(download), c.dropped >= 0);
    EXPECT_EQ(download.lista_risorse.size(), c.sources.size() - (c.dropped >= 0 ? 1 : 0));
    if (c.dropped < 0) continue;
    for (const auto& s : download.lista_risorse) EXPECT_NE(s->ip, ips[size_t(c.dropped)]);
  }
}

TEST(SourceCountsTest, DuplicateNicknamesIgnoreCase) {
  tdownload download;
  trisorsa_download& a = AddPlain(download, 1);
  trisorsa_download& b = AddPlain(download, 2);
  trisorsa_download& c = AddPlain(download, 3);
  a.nickname = "Mesh0a0b@????";
  b.nickname = "MESH0A0B@????";
  c.nickname = "other";
  EXPECT_TRUE(duplicate_source_nickname(a));
  EXPECT_TRUE(duplicate_source_nickname(b));
  EXPECT_FALSE(duplicate_source_nickname(c));
  // This source belongs to no download, so there is no list to compare it with and the answer must
  // be false.
  trisorsa_download loose;
  EXPECT_FALSE(duplicate_source_nickname(loose));
}

// A source counts when it has the same address and port, has been contacted, has not failed too
// often and belongs to an active download. The asking source does not count itself, which is why
// two are expected and not three.
TEST(SourceCountsTest, ActiveCountSeesOtherContactedSourcesAtTheSameAddress) {
  tdownload first, second, paused;
  paused.state = TDownloadState::dlPaused;
  second.state = TDownloadState::dlDownloading;
  trisorsa_download& me = AddPlain(first, 1);
  me.attivato_ip = true;
  AddPlain(first, 1).attivato_ip = true;                               // counts
  AddPlain(second, 1).attivato_ip = true;                              // counts
  AddPlain(second, 1, tSourceState::srs_idle, 20).attivato_ip = true;  // too many failures
  AddPlain(second, 1);                                                 // not contacted
  AddPlain(second, 2).attivato_ip = true;                              // other address
  trisorsa_download& other_port = AddPlain(second, 1);
  other_port.attivato_ip = true;
  other_port.porta = 4001;
  AddPlain(paused, 1).attivato_ip = true;  // inactive download
  std::vector<tdownload*> all = {&first, &second, &paused};
  EXPECT_EQ(sources_activecount(me, all), 2);
}

TEST(SourceCountsTest, SourcesPerDownloadFollowTheDownloadSpeed) {
  // The pairs sit on both sides of each step: 7999 still gives 2 sources and 8000 gives 4. The
  // last pair checks that a very high speed stays at 8.
  const std::pair<uint32_t, int> cases[] = {{0, 2},     {7999, 2},  {8000, 4},  {14999, 4},
                                            {15000, 6}, {44999, 6}, {45000, 8}, {1u << 30, 8}};
  for (const auto& [speed, sources] : cases) {
    EXPECT_EQ(max_sources_per_download(speed), sources) << speed;
  }
}

// A listening socket on a loopback address.
class Listener {
 public:
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back. Ip
  // already yields the byte order that s_addr wants, so no htonl is needed.
  explicit Listener(const char* address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = Ip(address);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof(sin);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
  }
  ~Listener() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class SourceConnectTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net::InitSocketInterface());
    NodeOptions options = test::OfflineNodeOptions();
    // A fixed tick lets the test check the exact activation time that source_connect stores.
    options.clocks.tick = [] { return uint32_t{4242}; };
    process_.net = std::make_unique<net::tnet>();
    // The lambda reads proxy_ at the time of the call, so a test can turn the proxy on or off
    // after the node is built.
    process_.net->proxy_settings = [this] { return proxy_; };
    node_ = std::make_unique<tzelk>(process_, std::move(options));
    node_->set_localip("127.0.0.20");
    node_->SetLanIp(Ip("127.0.0.21"), "127.0.0.21");
  }
  // The node was built on process_, so it has to go first.
  void TearDown() override { node_.reset(); }

  // Polls the started connection to its end: 0 connected, else the failure code.
  static int32_t Outcome(net::TTCPBlockSocket& socket) {
    // Code 11 means that the connection is still under way. After 2000 polls of 1 ms, about two
    // seconds, the same 11 is returned, so a connection that hangs shows up as a failure.
    for (int i = 0; i < 2000; ++i) {
      const int32_t code = net::TCPSocket_ISConnected(socket);
      if (code != 11) return code;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 11;
  }

  tprocess process_;
  net::ProxySettings proxy_;
  std::unique_ptr<tzelk> node_;
};

TEST_F(SourceConnectTest, AddressChoice) {
  // Each listener has its own address and port. A connection that pairs one case's port with
  // another address finds no listener there and fails.
  Listener self_public("127.0.0.20");
  Listener lan("127.0.0.22");
  Listener remote_public("127.0.0.30");
  Listener lan_is_public("127.0.0.32");
  // ip and lan are what the source reports and target is the address that must be chosen. proxied
  // says whether that choice goes through a proxy when one is set; the LAN target and the source
  // whose LAN address equals its public one are reached directly.
  struct Case {
    const char* name;
    const char* ip;
    const char* lan;
    uint16_t port;
    bool tried_ext_before;
    const char* target;  // null: the node itself
    bool proxied;
  } cases[] = {
      {"our network, our LAN address", "127.0.0.20", "127.0.0.21", lan.port(), false, nullptr,
       false},
      {"our network, another machine", "127.0.0.20", "127.0.0.22", lan.port(), false, "127.0.0.22",
       false},
      {"our network, LAN unknown", "127.0.0.20", "0.0.0.0", self_public.port(), false, "127.0.0.20",
       true},
      {"elsewhere, with a LAN address", "127.0.0.30", "127.0.0.31", remote_public.port(), false,
       "127.0.0.30", true},
      {"elsewhere, public tried before", "127.0.0.30", "127.0.0.31", remote_public.port(), true,
       "127.0.0.30", true},
      {"elsewhere, LAN equals public", "127.0.0.32", "127.0.0.32", lan_is_public.port(), false,
       "127.0.0.32", false},
      {"elsewhere, no LAN address", "127.0.0.30", "0.0.0.0", remote_public.port(), false,
       "127.0.0.30", true},
  };
  for (const bool proxy_on : {false, true}) {
    proxy_ = {};
    if (proxy_on) {
      proxy_.socks_type = 2;
      proxy_.socks_ip = "127.0.0.40";
      proxy_.socks_port = 1080;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (proxy_on ? " with proxy" : ""));
      tdownload download;
      trisorsa_download& source = AddPlain(download, 1, tSourceState::srs_idle);
      source.ip = Ip(c.ip);
      source.ip_interno = Ip(c.lan);
      source.porta = c.port;
      source.has_tried_extIP = c.tried_ext_before;
      // Leftovers of an earlier attempt, set so that the checks below can tell a real reset from
      // values that were empty to begin with.
      source.out_buf = "stale";
      source.progress = 77;
      source.queued_position = 4;
      if (c.target == nullptr) {
        // Both addresses are our own, so the node would be calling itself. The refusal must leave
        // no socket behind and the state untouched.
        EXPECT_FALSE(source_connect(*node_, download, source));
        EXPECT_EQ(source.socket_, nullptr);
        EXPECT_EQ(source.state, tSourceState::srs_idle);
        continue;
      }
      ASSERT_TRUE(source_connect(*node_, download, source));
      ASSERT_NE(source.socket_, nullptr);
      net::TTCPBlockSocket& socket = *source.socket_;
      EXPECT_EQ(socket.ip, c.target);
      EXPECT_EQ(socket.port, c.port);
      EXPECT_TRUE(source.attivato_ip);
      EXPECT_EQ(source.state, tSourceState::srs_connecting);
      EXPECT_TRUE(source.out_buf.empty());
      EXPECT_EQ(source.progress, 0);
      EXPECT_EQ(source.queued_position, 0);
      EXPECT_EQ(source.tick_attivazione, 4242u);
      const bool via_proxy = proxy_on && c.proxied;
      EXPECT_EQ(socket.SocksIP(), via_proxy ? "127.0.0.40" : "");
      // A proxied attempt is not followed to its end, because this test has no listener at the
      // proxy's address; the socket's proxy setting is what it checks.
      if (!via_proxy) {
        // The connection reaches the listener at the chosen address, and only there.
        EXPECT_EQ(Outcome(socket), 0);
        EXPECT_EQ(socket.GetRemoteSinIP(), c.target);
      }
    }
  }
}

}  // namespace
}  // namespace taliq::overlay
