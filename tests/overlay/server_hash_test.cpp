// Hash requests on the supernode server: local sources, the query to linked supernodes and
// their hits, and the firewall results that change how a user is shown.
#include <gtest/gtest.h>

#include "overlay/server/hash_requests.h"
#include "tests/overlay/server_index_peer.h"

namespace taliq::overlay::server {
namespace {

// The server takes a link command under its bare number and under that number raised by
// kPlainSupernodeCommand; the queries and hits it sends a link are expected in the raised form.
constexpr uint8_t kQueryHash = kPlainSupernodeCommand + SUP_QUERY_HASH;
constexpr uint8_t kQueryHashHit = kPlainSupernodeCommand + SUP_QUERY_HASH_HIT;

std::string Bytes(const std::array<uint8_t, 20>& sha1) { return std::string(sha1.begin(), sha1.end()); }

// 21 bytes in all: the 20 of the SHA-1 and the flag. Without the flag byte the request is too
// short to be read.
std::string HashRequestPayload(const std::array<uint8_t, 20>& sha1, uint8_t flag = 0) {
  return Bytes(sha1) + static_cast<char>(flag);
}

class ServerHashTest : public ::testing::Test {
 protected:
  // `count` users at addresses of their own each share `sha1`.
  std::vector<tlocal*> Sharers(const std::array<uint8_t, 20>& sha1, int count) {
    std::vector<tlocal*> users;
    for (int i = 1; i <= count; ++i) {
      // The number goes into the address as well as the nick, because a second user at the same
      // address would not be taken as another sharer of the same hash.
      tlocal& user = peer_.AddUser("127.0.3." + std::to_string(i), "user" + std::to_string(i));
      // The length of 3 is needed: the literal holds zero bytes, and without it the string would
      // end after the first byte.
      user.his_local_ip = std::string("\x0A\x00\x00", 3) + static_cast<char>(i);
      FileSpec spec;
      spec.sha1 = sha1;
      peer_.Command(user, CMD_SHARED_FILE_KEYWORDS, SharedFilePayload(spec));
      EXPECT_EQ(user.shared_count, 1);
      users.push_back(&user);
    }
    return users;
  }
  RouterTestPeer peer_;
};

TEST_F(ServerHashTest, LocalSourcesAnswerAndTwentyEndTheRequest) {
  const auto sha1 = Sha1Of(77);
  struct Case {
    int sources;
    bool forwarded;
  };
  // 19 and 20 lie on either side of the limit: one source short of twenty still sends the query on
  // to the links, twenty do not.
  for (const Case c : {Case{19, true}, Case{20, false}}) {
    SCOPED_TRACE(std::to_string(c.sources) + " local sources");
    // Each case has its own server, so the 19 sharers of the first case do not add to the 20 of
    // the second.
    RouterTestPeer peer;
    Tsupernode& synched = peer.AddLink("127.0.5.1", 6000);
    Tsupernode& connected = peer.AddLink("127.0.5.2", 6000, TSupernodeState::CONNECTED);
    for (int i = 1; i <= c.sources; ++i) {
      tlocal& user = peer.AddUser("127.0.3." + std::to_string(i), "user" + std::to_string(i));
      user.his_local_ip = std::string("\x0A\x00\x00", 3) + static_cast<char>(i);
      FileSpec spec;
      spec.sha1 = sha1;
      peer.Command(user, CMD_SHARED_FILE_KEYWORDS, SharedFilePayload(spec));
    }
    // The asker shares nothing itself, so each sharer counts as a source for it.
    tlocal& asker = peer.AddUser("127.0.4.1", "asker");
    peer.Command(asker, CMD_DOWNLOAD_HASH_REQUEST, HashRequestPayload(sha1));
    const auto hits = RouterTestPeer::Sent(asker);
    ASSERT_EQ(hits.size(), static_cast<size_t>(c.sources));
    // Newest first: the last sharer comes first, with its identity, the SHA-1 and its LAN address.
    std::string expected = BuildHashHit(std::string("\x7F\x00\x00\x02", 4), peer.port(), "");
    EXPECT_EQ(hits[0].command, CMD_SEARCH_HIT);
    EXPECT_EQ(hits[0].payload.substr(0, 7), expected);
    EXPECT_NE(hits[0].payload.find("user" + std::to_string(c.sources) + "@Taliq"), std::string::npos);
    // The last 24 bytes are the 20 of the SHA-1 and the 4 of the LAN address, which ends in the
    // sharer's number.
    EXPECT_EQ(hits[0].payload.substr(hits[0].payload.size() - 24),
              Bytes(sha1) + std::string("\x0A\x00\x00", 3) + static_cast<char>(c.sources));
    const auto forwarded = RouterTestPeer::Sent(synched);
    // A link that is connected but not yet synchronised gets no query in either case.
    EXPECT_TRUE(RouterTestPeer::Sent(connected).empty());
    if (!c.forwarded) {
      EXPECT_TRUE(forwarded.empty());
      continue;
    }
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].command, kQueryHash);
    // The query carries the asker's slot number, by which a hit coming back from the link finds
    // its user.
    EXPECT_EQ(forwarded[0].payload,
              BuildHashQuery(static_cast<uint16_t>(asker.result_id), sha1));
  }
}

TEST_F(ServerHashTest, OwnFilesFlagOneAndShortRequests) {
  const auto sha1 = Sha1Of(5);
  std::vector<tlocal*> sharers = Sharers(sha1, 2);
  Tsupernode& link = peer_.AddLink("127.0.5.1", 6000);
  // The sharer itself hears only of the other source, and the query goes on.
  peer_.Command(*sharers[0], CMD_DOWNLOAD_HASH_REQUEST, HashRequestPayload(sha1));
  // Of the two sources one is the asker, which leaves one hit; that is below twenty, so the link
  // is queried too.
  EXPECT_EQ(RouterTestPeer::Sent(*sharers[0]).size(), 1u);
  EXPECT_EQ(RouterTestPeer::Sent(link).size(), 1u);
  // A flag of 1 and a request without its flag byte both go unanswered and are not forwarded.
  peer_.Command(*sharers[0], CMD_DOWNLOAD_HASH_REQUEST, HashRequestPayload(sha1, 1));
  peer_.Command(*sharers[0], CMD_DOWNLOAD_HASH_REQUEST, Bytes(sha1));
  // Sent emptied both queues above, so whatever stood here could only come from the last two
  // requests.
  EXPECT_TRUE(RouterTestPeer::Sent(*sharers[0]).empty());
  EXPECT_TRUE(RouterTestPeer::Sent(link).empty());
  // A full queue is skipped.
  link.outBuffer.assign(kHashQueryQueueLimit, "x");
  peer_.Command(*sharers[0], CMD_DOWNLOAD_HASH_REQUEST, HashRequestPayload(sha1));
  // The size is compared instead of calling Sent, because SplitFrames reads the third byte of each
  // frame and these fillers have only one.
  EXPECT_EQ(link.outBuffer.size(), kHashQueryQueueLimit);
}

TEST_F(ServerHashTest, QueriesOfLinkedSupernodesGetAtMostTwentyHits) {
  const auto sha1 = Sha1Of(9);
  // 25 sharers are more than the 20 hits a query may bring, yet below the 30 sharers a hash can
  // hold.
  Sharers(sha1, 25);
  Tsupernode& link = peer_.AddLink("127.0.5.1", 6000);
  const std::string query = BuildHashQuery(0x0102, sha1);
  ASSERT_TRUE(peer_.LinkCommand(link, kQueryHash, query));
  auto hits = RouterTestPeer::Sent(link);
  ASSERT_EQ(hits.size(), 20u);
  EXPECT_EQ(hits[0].command, kQueryHashHit);
  // The slot number 0x0102 of the query comes back in the hit, low byte first, so that the asking
  // server can match it to its user.
  EXPECT_EQ(hits[0].payload.substr(0, 2), "\x02\x01");
  EXPECT_NE(hits[0].payload.find("user25@Taliq"), std::string::npos);

  // Refused: the enciphered number works alike; a flag of 1, 22 bytes, a long queue, a link
  // that is not synchronised.
  ASSERT_TRUE(peer_.LinkCommand(link, SUP_QUERY_HASH, query));
  EXPECT_EQ(RouterTestPeer::Sent(link).size(), 20u);
  std::string flagged = query;
  // The slot takes bytes 0 and 1 and the SHA-1 bytes 2 to 21, so the flag is byte 22; cutting the
  // query to 22 bytes drops it.
  flagged[22] = 1;
  peer_.LinkCommand(link, kQueryHash, flagged);
  peer_.LinkCommand(link, kQueryHash, query.substr(0, 22));
  EXPECT_TRUE(RouterTestPeer::Sent(link).empty());
  link.outBuffer.assign(kHashAnswerQueueLimit, "x");
  peer_.LinkCommand(link, kQueryHash, query);
  EXPECT_EQ(link.outBuffer.size(), kHashAnswerQueueLimit);
  Tsupernode& fresh = peer_.AddLink("127.0.5.2", 6000, TSupernodeState::CONNECTED);
  peer_.LinkCommand(fresh, kQueryHash, query);
  EXPECT_TRUE(RouterTestPeer::Sent(fresh).empty());
  // For 42 the handler returns false, as against true for both numbers of the hash query above.
  EXPECT_FALSE(peer_.LinkCommand(fresh, 42, query));
}

TEST_F(ServerHashTest, HitsOfLinkedSupernodesReachTheSlotsUser) {
  tlocal& asker = peer_.AddUser("127.0.4.1", "asker");
  Tsupernode& link = peer_.AddLink("127.0.5.1", 6001);
  const std::string run = std::string("\x7F\x00\x03\x09\x10\x00\x61", 7) + "bob@Taliq" + '\0' +
                          Bytes(Sha1Of(3)) + "\x0A\x00\x00\x01";
  std::string hit;
  // The slot leads the hit, low byte first. The asker is the first user of this server and so
  // holds slot 0.
  wire::PutU16(hit, static_cast<uint16_t>(asker.result_id));
  hit += run;
  peer_.LinkCommand(link, kQueryHashHit, hit);
  auto sent = RouterTestPeer::Sent(asker);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, CMD_SEARCH_HIT);
  // The head names the link's address and port, not this server's, and the run follows it
  // unchanged.
  EXPECT_EQ(sent[0].payload, BuildHashHit(std::string("\x7F\x00\x05\x01", 4), 6001, run));

  std::string empty_slot = hit;
  // Slot 99 is within the table, but no user holds it.
  empty_slot[0] = 99;
  std::string outside = hit;
  // 450 is 0x01C2, sent as C2 01: the first number past the last slot, 449.
  outside[0] = static_cast<char>(450 & 0xFF);
  outside[1] = static_cast<char>(450 >> 8);
  // The cut hit has 30 bytes, one fewer than the 2 of the slot and 29 of run that the reader asks
  // for.
  for (const std::string& refused : {empty_slot, outside, hit.substr(0, 30)}) {
    peer_.LinkCommand(link, kQueryHashHit, refused);
  }
  link.state = TSupernodeState::DISCONNECTING;
  peer_.LinkCommand(link, kQueryHashHit, hit);
  EXPECT_TRUE(RouterTestPeer::Sent(asker).empty());
}

TEST_F(ServerHashTest, FirewallResultsCountOnlyFromTheAskedUserForTheNamedOne) {
  tlocal& tester = peer_.AddUser("127.0.3.1", "tester");
  tlocal& tested = peer_.AddUser("127.0.3.2", "tested");
  tlocal& stranger = peer_.AddUser("127.0.3.3", "stranger");
  tlocal& other = peer_.AddUser("127.0.3.4", "other");
  // The only eligible tester besides the stranger is chosen at random: ask until the tester
  // has the job.
  for (int i = 0; i < 200 && tester.firewall_asked.empty(); ++i) {
    stranger.firewall_asked.clear();
    other.firewall_asked.clear();
    peer_.AskFirewallTest(tested);
  }
  ASSERT_FALSE(tester.firewall_asked.empty());
  RouterTestPeer::Sent(tester);
  RouterTestPeer::Sent(stranger);
  stranger.firewall_asked.clear();
  other.firewall_asked.clear();
  // Kept to show below that the result changes one byte of the identity and leaves what follows it
  // alone.
  const std::string before = tested.result_hash_str;

  auto report = [](uint8_t status, const tlocal& user) {
    std::string payload(1, static_cast<char>(status));
    wire::PutU32(payload, user.ip);
    return payload;
  };
  // Not asked; asked for another user; too short.
  peer_.Command(stranger, CMD_FIREWALL_TEST_RESULT, report(1, tested));
  // The tester was asked about another user, so this is refused; it must not use up the ask
  // either, since the valid report below depends on it.
  peer_.Command(tester, CMD_FIREWALL_TEST_RESULT, report(1, other));
  peer_.Command(tester, CMD_FIREWALL_TEST_RESULT, report(1, tested).substr(0, 4));
  EXPECT_TRUE(RouterTestPeer::Sent(tested).empty());
  EXPECT_EQ(tested.num_special, kUntestedFirewall);

  peer_.Command(tester, CMD_FIREWALL_TEST_RESULT, report(1, tested));
  auto sent = RouterTestPeer::Sent(tested);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, CMD_FIREWALL_RESULT);
  // The tested user is told the status and its own slot number.
  std::string expected(1, '\x01');
  wire::PutU16(expected, static_cast<uint16_t>(tested.result_id));
  EXPECT_EQ(sent[0].payload, expected);
  EXPECT_EQ(tested.num_special, 1);
  // Byte 6, behind the 4 bytes of address and 2 of port, shows the firewall status to others.
  EXPECT_EQ(tested.result_hash_str[6], '\x01');
  EXPECT_EQ(tested.result_hash_str.substr(7), before.substr(7));
  // The search identity begins with the whole hash identity, so both must be rebuilt or they would
  // disagree.
  EXPECT_EQ(tested.result_str.substr(0, tested.result_hash_str.size()), tested.result_hash_str);
  // One answer per ask.
  peer_.Command(tester, CMD_FIREWALL_TEST_RESULT, report(0, tested));
  EXPECT_TRUE(RouterTestPeer::Sent(tested).empty());
  EXPECT_EQ(tested.num_special, 1);
}

TEST_F(ServerHashTest, ReadersCheckTheirLengths) {
  HashRequest request;
  EXPECT_EQ(ReadHashRequest(std::string(20, 'a'), &request), WireError::kTooShort);
  HashQuery query;
  EXPECT_EQ(ReadHashQuery(std::string(22, 'a'), &query), WireError::kTooShort);
  HashQueryHit hit;
  EXPECT_EQ(ReadHashQueryHit(std::string(30, 'a'), &hit), WireError::kTooShort);
  EXPECT_EQ(ReadHashQueryHit(std::string(31, 'a'), &hit), WireError::kOk);
  // 31 bytes less the 2 of the slot leave a run of 29.
  EXPECT_EQ(hit.hit.size(), 29u);
  FirewallReport report;
  EXPECT_EQ(ReadFirewallReport(std::string(4, 'a'), &report), WireError::kTooShort);
}

}  // namespace
}  // namespace taliq::overlay::server
