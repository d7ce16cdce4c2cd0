// The real leaf against a running supernode server: its compressed shared-file list lands in
// the index, and the searches its query builder makes are read and answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "identity/tuid.h"
#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/download_records.h"
#include "overlay/payloads.h"
#include "overlay/library_record.h"
#include "overlay/link/tpeer.h"
#include "overlay/search_query.h"
#include "overlay/server/router.h"
#include "overlay/shared_files.h"
#include "overlay/wire_fields.h"
#include "tests/identity/support/account_fixture.h"
#include "tests/identity/support/gpg_tool.h"
#include "tests/servers/scripted_leaf.h"
#include "tests/servers/scripted_supernode.h"
#include "tests/servers/supernode_server.h"


namespace taliq::overlay::server {
namespace {

namespace fs = std::filesystem;

// Every distinguishing value follows from `tag`: the hash is the tag repeated 20 times and the
// size is 1000 plus its byte value, so 'p' (112) gives 1112 bytes. The caller owns the returned
// record: a test either adds it to the leaf's shared list or holds it in a unique_ptr while it
// serializes it.
record_file_library* Document(char tag, const std::string& title, const std::string& artist) {
  auto* file = new record_file_library;
  file->hash_sha1 = std::string(20, tag);
  file->title = title;
  file->artist = artist;
  file->amime = 6;
  file->ext = ".pdf";
  file->fsize = 1000 + static_cast<uint8_t>(tag);
  file->path = std::string("/share/") + tag + ".pdf";
  return file;
}

// Runs the leaf in the test's own loop, which RunUntil drives, while the server works on its own
// thread. A test needs a server port in `port_` first, then calls Link, and checks results by
// polling, because a change on one side reaches the other only after some time.
class RealLeafTest : public test::AccountTest {
 protected:
  void StartServer() {
    RouterOptions options;
    options.bind_address = "127.0.0.2";
    options.start_delay = std::chrono::milliseconds(0);
    server_ = std::make_unique<trouter>(std::move(options));
    server_->Start();
    // The port reads 0 until the server has one, so this polls for up to 5 s (500 times 10 ms).
    // Link and Scripted both need the real number.
    for (int i = 0; i < 500 && server_->tcp_port() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(server_->tcp_port(), 0);
    port_ = server_->tcp_port();
  }
  void TearDown() override {
    // The leaf goes first: it holds a connection to the server, a raw pointer to the account store
    // and a callback into this fixture.
    leaf_.reset();
    server_.reset();
    AccountTest::TearDown();
  }

  // Signs the store in and links the leaf to the server at 127.0.0.2.
  void Link() {
    const identity::AccountKeys keys = Keys("Alice", "secret1");
    pin_ = keys.personal_pin;
    fs::create_directories(home() / "transactions");
    fs::create_directories(home() / "sync");
    ASSERT_EQ(test::RunTool({"sqlite3", Transactions(Lock(keys) + ".vfs"), "CREATE TABLE t(a);"}), 0);
    ASSERT_TRUE(AccountTest::SignIn("Alice", "secret1"));
    test::LeafUnderTest::Options options;
    // The leaf finds the server through this node line alone, so `port_` must be set before Link
    // is called.
    options.nodes_text = "127.0.0.2 " + std::to_string(port_) + " 0 0 0 0 0 0 \r\n";
    options.store = uid_.get();
    // The leaf reads this counter to learn of a finished share scan. Tests edit the shared list
    // first and change `scans_` afterwards, so that the leaf sends the finished list.
    options.share_scans = [this] { return scans_.load(); };
    leaf_ = std::make_unique<test::LeafUnderTest>(options);
    leaf_->Start();
    // The peer may not exist yet in the first rounds, hence the null test before the count.
    ASSERT_TRUE(RunUntil([&] { return leaf_->peer() && leaf_->peer()->connected_count() == 1; }));
  }

  // The server's count for the leaf, found by its PIN, which is its nickname there. It gives 0
  // while the leaf is not logged in, so a test can poll it from the start.
  uint16_t LeafShares() {
    uint16_t count = 0;
    server_->Inspect([&](const std::vector<UserView>& users) {
      for (const UserView& user : users) {
        if (user.nick == pin_) count = user.shared_count;
      }
    });
    return count;
  }

  // The files the server indexes for all its users.
  size_t ServerShares() {
    size_t shares = 0;
    server_->Inspect([&](const std::vector<UserView>& users) {
      for (const UserView& user : users) shares += user.shared_count;
    });
    return shares;
  }

  // A scripted leaf from `local`, logged in under `pin`.
  std::unique_ptr<test::ScriptedLeaf> Scripted(const std::string& local, const std::string& pin,
                                               const std::string& server = "127.0.0.2",
                                               uint16_t port = 0, uint32_t lan_ip = 0) {
    // The wait for the address reply at the end means that the login is complete, so a test may
    // send shares or searches as soon as this returns.
    auto leaf = std::make_unique<test::ScriptedLeaf>();
    // Port 0 stands for `port_`; a test with two servers passes the other server's port.
    EXPECT_TRUE(leaf->Connect(server, port != 0 ? port : port_, local));
    // The length is given because the second byte is zero and would end a plain C string after one
    // byte. This greeting leads to a ciphered stream.
    EXPECT_TRUE(leaf->Greet(std::string_view("\x03\x00\x5A\x01\x02\x05", 6)));
    LoginFields fields;
    fields.pin = pin;
    fields.device_id = "SCRIPTED";
    fields.contacts = {"1a2b3c4d"};
    fields.lan_ip = lan_ip;
    EXPECT_TRUE(leaf->Login(fields));
    EXPECT_TRUE(leaf->Await(CMD_YOUR_ADDRESS));
    return leaf;
  }

  std::unique_ptr<trouter> server_;
  // Set by StartServer, or by hand in a test that runs the server as a separate program.
  uint16_t port_ = 0;
  std::unique_ptr<test::LeafUnderTest> leaf_;
  // Counts share scans; a new value makes the leaf send its list again.
  std::atomic<uint32_t> scans_{0};
  std::string pin_;
};

TEST_F(RealLeafTest, SharedListIsIndexedAndReplacedOnRescan) {
  StartServer();
  Link();
  for (char tag : {'a', 'b', 'c'}) {
    // The list stores the raw pointer, and removing an entry later takes a separate delete of the
    // record.
    leaf_->node().lista_shared()->Add(Document(tag, std::string("Harbor Lights ") + tag, "Night Ferry"));
  }
  // The leaf leaves album art out itself.
  record_file_library* art = Document('z', "AlbumArt Small", "");
  art->amime = 7;
  art->ext = ".jpg";
  leaf_->node().lista_shared()->Add(art);
  scans_ = 1;
  // Four records were added but three are expected, which shows that the album art stayed behind.
  ASSERT_TRUE(RunUntil([&] { return LeafShares() == 3; }));

  auto asker = Scripted("127.0.0.4", "2b3c4d5e");
  // The request is the 20-byte hash and a closing zero byte, 21 bytes in all.
  ASSERT_TRUE(asker->SendFrame(CMD_DOWNLOAD_HASH_REQUEST, std::string(20, 'b') + '\0'));
  const auto source = asker->Await(CMD_SEARCH_HIT);
  ASSERT_TRUE(source);
  // A hash hit starts with 1, followed by the supernode's address in network order: 7F 00 00 02 is
  // 127.0.0.2.
  EXPECT_EQ(source->substr(0, 5), std::string("\x01\x7F\x00\x00\x02", 5));
  EXPECT_NE(source->find(pin_ + "@"), std::string::npos);
  EXPECT_NE(source->find(std::string(20, 'b')), std::string::npos);

  SearchQuery query;
  query.search_id = 0x0203;
  // "Harbor" occurs in the titles and "Ferry" in the artist, so a hit needs the general words
  // matched across both fields.
  query.general = "Harbor Ferry";
  ASSERT_TRUE(asker->SendFrame(CMD_KEYWORD_SEARCH, get_formatted_searchstr(query)));
  for (int i = 0; i < 3; ++i) {
    const auto hit = asker->Await(CMD_SEARCH_HIT);
    ASSERT_TRUE(hit) << "hit " << i;
    // A keyword hit starts with 0 and then the search id, low byte first: 0x0203 arrives as 03 02.
    EXPECT_EQ(hit->substr(0, 3), std::string("\x00\x03\x02", 3));
    EXPECT_NE(hit->find("Harbor Lights"), std::string::npos);
  }

  // A rescan withdraws the list and sends it again: two files fewer are left.
  for (int i = 0; i < 2; ++i) {
    // Index 0 is used both times because the entries move up after a removal. The record is freed
    // while the list can still return it.
    delete static_cast<record_file_library*>(leaf_->node().lista_shared()->Get(0));
    leaf_->node().lista_shared()->Delete(0);
  }
  scans_ = 2;
  // A count of 1 proves the withdrawal: if the server kept the old entries, it would stay at 3 or
  // more.
  ASSERT_TRUE(RunUntil([&] { return LeafShares() == 1; }));
}

TEST_F(RealLeafTest, TheLeafsSearchesAreReadAndAnswered) {
  StartServer();
  Link();
  // This file matches the searches below too, so the exact counts also show that the server leaves
  // out the asker's own files.
  leaf_->node().lista_shared()->Add(Document('o', "Blue Harbor", "Own Band"));
  scans_ = 1;
  ASSERT_TRUE(RunUntil([&] { return LeafShares() == 1; }));
  auto sharer = Scripted("127.0.0.4", "2b3c4d5e");
  int tag = 0;
  for (const auto& [title, artist] : std::vector<std::pair<std::string, std::string>>{
           {"Blue Harbor", "Deep Band"}, {"Blue Harbor Live", "Other Band"}, {"Red Harbor", "Deep Band"}}) {
    // The tags run p, q, r, which gives sizes of 1112, 1113 and 1114 bytes; the size search below
    // relies on that.
    std::unique_ptr<record_file_library> file(Document(static_cast<char>('p' + tag++), title, artist));
    ASSERT_TRUE(sharer->SendFrame(CMD_SHARED_FILE_KEYWORDS, get_sharedfile_serializedstr(*file)));
  }
  // One file of the leaf and three of the sharer. Searching earlier could miss files still on
  // their way.
  ASSERT_TRUE(RunUntil([&] { return ServerShares() == 4; }));

  struct Case {
    const char* name;
    SearchQuery query;
    uint32_t results;
  };
  // Finds "Blue Harbor" and "Blue Harbor Live" but not "Red Harbor". The lower case shows that
  // case does not matter.
  SearchQuery simple;
  simple.search_id = 11;
  simple.general = "blue harbor";
  // Title and artist must both match, which leaves the two "Deep Band" files. Media type 6 is the
  // one Document gives its records.
  SearchQuery advanced;
  advanced.search_id = 12;
  advanced.media_type = 6;
  advanced.advanced = true;
  advanced.title = "Harbor";
  advanced.artist = "Deep";
  // Without the artist all three titles match, and the limit of 1112 bytes keeps just file 'p'.
  // The leaf's own file has 1111 bytes and would fit as well, if it were not left out.
  SearchQuery sized = advanced;
  sized.search_id = 13;
  sized.artist.clear();
  sized.size = 1000 + 'p';
  sized.size_selector = 1;
  const Case cases[] = {
      {"simple, keyword form", simple, 2},
      {"advanced, text form", advanced, 2},
      {"advanced with a size of at most", sized, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_shared<SearchRecord>();
    record->search_id = c.query.search_id;
    // Registered before the query leaves, so that the first hit already finds its record by search
    // id.
    leaf_->peer()->RegisterSearch(record);
    // The server takes one search per 500 ms of a user.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    leaf_->peer()->sendback(nullptr, CMD_KEYWORD_SEARCH, get_formatted_searchstr(c.query));
    ASSERT_TRUE(RunUntil([&] { return record->result_count >= c.results; }));
    // Nothing further, and never the leaf's own file.
    loop_.RunUntil([] { return false; }, std::chrono::milliseconds(300));
    // The wait above ends as soon as enough hits are in; this exact check after the pause catches
    // one too many.
    EXPECT_EQ(record->result_count, c.results);
    for (const auto& result : record->results) EXPECT_NE(result.artist, "Own Band");
  }
}


// Two leaves behind one public address on one supernode: the hash hit names the sharer's LAN
// address, so the leaf that asked connects to it directly.
TEST_F(RealLeafTest, HashHitsCarryTheSharersLanAddress) {
  StartServer();
  Link();
  const uint32_t lan = dotstring_to_ipint("192.168.7.9");
  auto sharer = Scripted("127.0.0.3", "2b3c4d5e", "127.0.0.2", 0, lan);
  std::unique_ptr<record_file_library> file(Document('l', "Harbor Lantern", "Quay Band"));
  ASSERT_TRUE(sharer->SendFrame(CMD_SHARED_FILE_KEYWORDS, get_sharedfile_serializedstr(*file)));
  ASSERT_TRUE(RunUntil([&] { return ServerShares() == 1; }));
  tdownload download;
  // The download is registered under its hash before the request goes out, so that the answer can
  // be matched to it.
  leaf_->peer()->AddDownloadHashRequest(std::string(20, 'l'), &download);
  leaf_->peer()->sendback(nullptr, CMD_DOWNLOAD_HASH_REQUEST, std::string(20, 'l') + '\0');
  ASSERT_TRUE(RunUntil([&] { return leaf_->node().lista_risorse_temp.size() == 1; }));
  leaf_->node().lista_risorse_temp.ForEach([&](trisorsa_download& source) {
    EXPECT_EQ(source.ip, dotstring_to_ipint("127.0.0.3"));
    EXPECT_EQ(source.ip_interno, lan);
  });
}

// Two taliq-supernode programs, the first linked to the second through its supernode cache: a
// leaf of the first finds sources and files that a user of the second offers.
TEST_F(RealLeafTest, SearchesAndHashRequestsReachTheLinkedServer) {
  // The second server starts first because the first one's node file needs its port.
  test::SupernodeServer second;
  ASSERT_EQ(second.Start("127.0.0.5"), "");
  test::SupernodeServer first;
  first.WriteNodesDat("127.0.0.5 " + std::to_string(second.port()) + " 0 0 0 0 0 0 \r\n");
  ASSERT_EQ(first.Start("127.0.0.2"), "");
  // No in-process server runs here, so `port_` is set by hand for Link and Scripted. LeafShares
  // and ServerShares would have no server to ask.
  port_ = first.port();
  const std::string synched = "link of 127.0.0.2:" + std::to_string(first.port()) + " synched";
  // Waits up to 20 s for the second server to log the link; before that, a search at the first
  // could not reach the far files.
  for (int i = 0; i < 1000 && second.Log().find(synched) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(second.Log().find(synched), std::string::npos) << second.Log();

  auto far = Scripted("127.0.0.6", "2b3c4d5e", "127.0.0.5", second.port());
  auto near = Scripted("127.0.0.4", "3c4d5e6f");
  std::unique_ptr<record_file_library> far_file(Document('f', "Blue Harbor", "Far Band"));
  std::unique_ptr<record_file_library> near_file(Document('n', "Blue Harbor", "Near Band"));
  ASSERT_TRUE(far->SendFrame(CMD_SHARED_FILE_KEYWORDS, get_sharedfile_serializedstr(*far_file)));
  ASSERT_TRUE(near->SendFrame(CMD_SHARED_FILE_KEYWORDS, get_sharedfile_serializedstr(*near_file)));
  Link();

  auto record = std::make_shared<SearchRecord>();
  record->search_id = 21;
  leaf_->peer()->RegisterSearch(record);
  SearchQuery query;
  query.search_id = 21;
  query.general = "blue harbor";
  leaf_->peer()->sendback(nullptr, CMD_KEYWORD_SEARCH, get_formatted_searchstr(query));
  ASSERT_TRUE(RunUntil([&] { return record->result_count >= 2; }));
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& result : record->results) {
    // The supernode address in a result tells which server the file's owner is logged in to.
    found.emplace_back(ipint_to_dotstring(result.supernode_ip), result.artist);
  }
  // The two servers may answer in either order, so the pairs are sorted before the comparison.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                       {"127.0.0.2", "Near Band"}, {"127.0.0.5", "Far Band"}}));

  tdownload download;
  leaf_->peer()->AddDownloadHashRequest(std::string(20, 'f'), &download);
  leaf_->peer()->sendback(nullptr, CMD_DOWNLOAD_HASH_REQUEST, std::string(20, 'f') + '\0');
  ASSERT_TRUE(RunUntil([&] { return leaf_->node().lista_risorse_temp.size() == 1; }));
  leaf_->node().lista_risorse_temp.ForEach([&](trisorsa_download& source) {
    EXPECT_EQ(source.download, &download);
    // The source is the far leaf itself, and its server list names the second supernode, not the
    // one that was asked.
    EXPECT_EQ(source.ip, dotstring_to_ipint("127.0.0.6"));
    ASSERT_EQ(source.his_servers.size(), 1u);
    EXPECT_EQ(source.his_servers[0],
              AddressEntry({dotstring_to_ipint("127.0.0.5"), second.port()}));
  });
  // The leaf disconnects before its server stops, and before the local `download` it was given
  // goes out of scope.
  leaf_.reset();
  EXPECT_EQ(first.Stop(), 0) << first.Log();
  EXPECT_EQ(second.Stop(), 0) << second.Log();
}

}  // namespace
}  // namespace taliq::overlay::server
