// Seeded mutations of the shared-file, hash-request, firewall-result and search commands of
// users, and of the hash and keyword queries and hits of linked supernodes. The server must
// neither crash nor leave anything of a user in its index once the user is gone.
#include <gtest/gtest.h>

#include "overlay/search_query.h"
#include "overlay/server/hash_requests.h"
#include "overlay/server/keyword_search.h"
#include "tests/overlay/server_index_peer.h"
#include "tests/support/mutation.h"

namespace taliq::overlay::server {
namespace {

class ServerIndexMutationTest : public ::testing::Test {
 protected:
  // The owner's 30 files give the mutated requests and searches something to find. The searcher
  // shares nothing at first.
  void SetUp() override {
    owner_ = &peer_.AddUser("127.0.3.1", "owner");
    searcher_ = &peer_.AddUser("127.0.3.2", "searcher");
    link_ = &peer_.AddLink("127.0.5.1", 6000);
    for (uint32_t n = 0; n < 30; ++n) {
      FileSpec spec;
      spec.sha1 = Sha1Of(n);
      spec.keywords = {{1, "river"}, {2, "deep"}, {6, "1999"}, {5, "en"}};
      peer_.Command(*owner_, CMD_SHARED_FILE_KEYWORDS, SharedFilePayload(spec));
    }
  }

  // Runs `valid` mutated as payloads of `command` from a user (or a link when `from_link`).
  void Mutate(uint8_t command, const std::vector<std::string>& valid, bool from_link) {
    test::RunMutations(
        valid,
        [&](const std::string& payload) {
          // Time moves on before each payload, to a tick at which the server's yields do not wait.
          peer_.Advance(1000);
          if (from_link) {
            // Set again for each payload: once out of SYNCHED, the link would have its later hash
            // queries refused and the remaining mutations would test little.
            link_->state = TSupernodeState::SYNCHED;
            peer_.LinkCommand(*link_, command, payload);
          } else {
            // Both users send the payload, so the handlers meet it from one who began with files
            // and from one who began with none.
            peer_.Command(*searcher_, command, payload);
            peer_.Command(*owner_, command, payload);
          }
          // Reading the queues empties them, so they do not grow to the limits at which the server
          // skips a link; it also cuts each queued frame at its header.
          RouterTestPeer::Sent(*owner_);
          RouterTestPeer::Sent(*searcher_);
          RouterTestPeer::Sent(*link_);
        },
        1500);
  }

  // Runs after each test. These two are the only users, so with both removed the index and the
  // server's file count must be at zero, whatever the mutations added.
  void TearDown() override {
    peer_.RemoveUser(*owner_);
    peer_.RemoveUser(*searcher_);
    EXPECT_EQ(peer_.index().keyword_entries(), 0u);
    EXPECT_EQ(peer_.index().hash_entries(), 0u);
    EXPECT_EQ(peer_.shared_count(), 0u);
  }

  RouterTestPeer peer_;
  // These point to records the peer owns; they are valid until the users are removed in TearDown.
  tlocal* owner_ = nullptr;
  tlocal* searcher_ = nullptr;
  Tsupernode* link_ = nullptr;
};

TEST_F(ServerIndexMutationTest, SharedFiles) {
  FileSpec spec;
  spec.sha1 = Sha1Of(1000);
  // The seed already holds a keyword over the length limit, which the walk skips, and a field of
  // 7, which ends it.
  spec.keywords = {{1, "alpha"}, {2, std::string(121, 'k')}, {3, "beta"}, {7, "image"}};
  const std::string second = SharedFilePayload(spec);
  const std::string first = SharedFilePayload(spec, true);
  // Each command also gets the payload laid out for the other one, so block lengths and fixed
  // fields are read at the wrong offsets.
  Mutate(CMD_SHARED_FILE_KEYWORDS, {second, first}, false);
  Mutate(CMD_SHARED_FILE, {first, second}, false);
  // Comes last, because an accepted empty payload withdraws the files that the runs before it work
  // on.
  Mutate(CMD_WITHDRAW_SHARED_LIST, {"", "x"}, false);
}

TEST_F(ServerIndexMutationTest, HashRequestsAndFirewallResults) {
  const auto sha1 = Sha1Of(3);
  std::string request(sha1.begin(), sha1.end());
  request += '\0';
  Mutate(CMD_DOWNLOAD_HASH_REQUEST, {request}, false);
  std::string report(1, '\x01');
  wire::PutU32(report, owner_->ip);
  // Without an ask on record a report is refused at once. The first one accepted uses it up.
  searcher_->firewall_asked = {owner_->ip};
  Mutate(CMD_FIREWALL_TEST_RESULT, {report}, false);
  // Sha1Of(3) belongs to one of the files of SetUp, so an unchanged query finds a source.
  Mutate(kPlainSupernodeCommand + SUP_QUERY_HASH, {BuildHashQuery(1, sha1)}, true);
  std::string hit;
  wire::PutU16(hit, static_cast<uint16_t>(searcher_->result_id));
  hit += owner_->result_hash_str + request;
  Mutate(kPlainSupernodeCommand + SUP_QUERY_HASH_HIT, {hit}, true);
}

TEST_F(ServerIndexMutationTest, Searches) {
  SearchQuery simple;
  simple.search_id = 1;
  simple.general = "river deep";
  SearchQuery advanced = simple;
  advanced.advanced = true;
  advanced.title = "river";
  advanced.artist = "deep";
  advanced.date = "1999";
  advanced.language = "en";
  // Size, quality and duration repeat the numbers of FileSpec, 5,000,000, 128 and 240, so the
  // unmutated searches are close to the owner's files.
  advanced.size = 5000000;
  advanced.size_selector = 2;
  advanced.quality = 128;
  advanced.quality_selector = 3;
  advanced.duration = 240;
  advanced.duration_selector = 2;
  // Taken before for_dht is set, which makes the same query come out in the record form.
  const std::string text_form = get_formatted_searchstr(advanced);
  advanced.for_dht = true;
  advanced.size = -1;
  const std::string record_form = get_formatted_searchstr(advanced);
  Mutate(CMD_KEYWORD_SEARCH, {get_formatted_searchstr(simple), text_form, record_form}, false);
  Mutate(CMD_END_OF_SEARCH, {std::string("\x01\x00", 2)}, false);

  std::string query("\x01\x00", 2);
  wire::PutU16(query, static_cast<uint16_t>(searcher_->result_id));
  query += static_cast<char>(30);
  query += static_cast<char>(255);
  // The first 4 bytes of the user's form give way to the 6 bytes of head built here.
  query += record_form.substr(4);
  Mutate(kPlainSupernodeCommand + SUP_QUERY, {query}, true);
  // A hit for a search the searcher keeps open.
  peer_.Advance(1000);
  // The search id is 7, bytes 07 00, and the hit below repeats it. No file of SetUp has the
  // keyword.
  peer_.Command(*searcher_, CMD_KEYWORD_SEARCH, std::string("\x00\x01\x07\x00\x14\x05\x00\x00zzzzz", 13));
  std::string hit;
  wire::PutU16(hit, static_cast<uint16_t>(searcher_->result_id));
  hit += "\x07";
  // Added as a char: in a literal a closing zero byte would be taken for its end and lost.
  hit += '\0';
  hit += owner_->result_str + std::string(40, 'r');
  Mutate(kPlainSupernodeCommand + SUP_QUERY_HIT, {hit}, true);
}

}  // namespace
}  // namespace taliq::overlay::server
