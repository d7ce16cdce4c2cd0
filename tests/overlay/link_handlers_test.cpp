/*
 * Links a leaf to a scripted supernode, sends it hand-built frames and checks the state it keeps
 * or the frames it sends back. The builders lay out payloads byte by byte, so a test can cut them
 * short or spoil one field. Handle() posts frames followed by a marker, and once it succeeds the
 * check that follows sees their effect. The rows of a table share one leaf and run in order, so an
 * expected value often includes what earlier rows left behind.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/link/search_hits.h"
#include "overlay/link/tpeer.h"
#include "overlay/payloads.h"
#include "platform/plain_loop.h"
#include "tests/servers/scripted_supernode.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay {
namespace {

using namespace std::chrono_literals;
using test::LeafUnderTest;
using test::ScriptedConnection;
using test::ScriptedSupernode;

uint32_t Ip(const char* dotted) { return dotstring_to_ipint(dotted); }

// Low byte first, whatever the byte order of the host: 0x0102 becomes 02 01.
void PutU16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The defaults make a hit that the leaf accepts for search 0x0102, so a row changes only the
// fields it is about. Kind 0 answers a search, kind 1 names a source for a SHA-1.
struct Hit {
  uint8_t kind = 0;
  uint16_t search_id = 0x0102;
  uint32_t supernode_ip = Ip("127.0.4.1");
  uint16_t supernode_port = 4001;
  uint32_t user_ip = Ip("127.0.4.2");
  uint16_t user_port = 4002;
  std::string nick = "bob@home";
  uint8_t type = 6;
  uint32_t size = 1000;
  std::string sha1 = std::string(20, 'h');
  std::string ext = ".pdf";
  std::string title = "report";
  uint32_t internal_ip = Ip("10.0.0.9");
  std::string tail;  // after the title
};

// The two kinds differ in layout: only kind 0 carries a search id, and kind 1 ends after the SHA-1
// and the internal address, so size, extension, title and tail have no effect on it.
std::string Build(const Hit& h) {
  std::string out(1, static_cast<char>(h.kind));
  if (h.kind == 0) PutU16(out, h.search_id);
  PutU32(out, h.supernode_ip);
  PutU16(out, h.supernode_port);
  PutU32(out, h.user_ip);
  PutU16(out, h.user_port);
  out += '\0';
  // The char '\0' appends a real zero byte that ends the text. The string literal "\0" would
  // append nothing.
  out += h.nick + '\0';
  if (h.kind == 1) {
    out += h.sha1;
    PutU32(out, h.internal_ip);
    return out;
  }
  out += std::string(5, 'x');
  out += static_cast<char>(h.type);
  PutU32(out, h.size);
  out += h.sha1;
  out += h.ext + '\0';
  out += '\x01' + h.title + '\0';
  return out + h.tail;
}

// size is the length of the whole payload. The fixed part takes 4 + 2 + 20 + 1 = 27 bytes, so size
// must be at least 27, or the subtraction wraps around. Push(35, ip) ends in eight 't'.
std::string Push(size_t size, uint32_t ip) {
  std::string out;
  PutU32(out, ip);
  PutU16(out, 6346);
  out += std::string(20, 'p');
  out += '\0';
  out += std::string(size - out.size(), 't');
  return out;
}

// Builds the full report and keeps a prefix, since the leaf judges the optional parts by length.
// In the rows below 4 bytes give the address alone, 9 also the supernode id 55, and 13 also the
// bootstrap port 7777.
std::string Address(uint32_t ip, size_t size) {
  YourAddress address;
  address.public_ip = ip;
  address.has_supernode = true;
  address.result_id = 55;
  address.has_bootstrap = true;
  address.peer_port = 7777;
  return BuildYourAddress(address).substr(0, size);
}

class LinkHandlersTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ScriptedSupernode>([](ScriptedConnection& c) {
      if (c.Establish()) c.Serve(120s);
    });
    leaf_ = std::make_unique<LeafUnderTest>(LeafUnderTest::Options{server_->BootstrapLine()});
    leaf_->Start();
    // The tests post frames straight away, so the link must be up before the first one runs.
    ASSERT_TRUE(RunUntil([&] { return leaf_->peer() && leaf_->peer()->connected_count() == 1; }));
  }
  void TearDown() override {
    leaf_.reset();
    server_.reset();
  }

  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return loop_.RunUntil(done, limit);
  }

  // Posts `frames`, then a 4-byte command 37 whose address shows they were all handled.
  void Handle(const std::vector<std::pair<uint8_t, std::string>>& frames) {
    for (const auto& [command, payload] : frames) server_->Post(command, payload);
    const std::string marker = "127.0.8." + std::to_string(++markers_);
    server_->Post(CMD_YOUR_ADDRESS, Address(Ip(marker.c_str()), 4));
    // The marker replaces the address the leaf holds, so a row cannot check localip() for an
    // address it posted itself. A timeout fails the test but returns only from Handle, and the
    // caller goes on.
    ASSERT_TRUE(RunUntil([&] { return leaf_->node().localip() == marker; })) << marker;
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  std::unique_ptr<ScriptedSupernode> server_;
  std::unique_ptr<LeafUnderTest> leaf_;
  int markers_ = 0;
};

TEST_F(LinkHandlersTest, PushRequestsAddressReportsAndFirewallResults) {
  tzelk& node = leaf_->node();
  std::vector<std::pair<uint8_t, std::string>> twenty;
  // The 40-byte push is already queued when these arrive, so the queue grows to 1 + 20 = 21.
  for (int i = 0; i < 20; ++i) twenty.emplace_back(CMD_PUSH_REQUEST, Push(35, Ip("127.0.4.4")));
  const struct {
    const char* name;
    std::vector<std::pair<uint8_t, std::string>> frames;
    std::function<void()> check;
  } rows[] = {
      {"push of 34 bytes", {{CMD_PUSH_REQUEST, Push(34, Ip("127.0.4.4"))}},
       [&] { EXPECT_EQ(node.lista_push_nostri.size(), 0u); }},
      {"push of 35 bytes", {{CMD_PUSH_REQUEST, Push(40, Ip("127.0.4.4"))}},
       [&] {
         ASSERT_EQ(node.lista_push_nostri.size(), 1u);
         node.lista_push_nostri.ForEach([](trisorsa_download& push) {
           EXPECT_EQ(push.ip, Ip("127.0.4.4"));
           EXPECT_EQ(push.porta, 6346);
           // The payload of 40 bytes has 40 - 27 = 13 filler letters. They are joined to the
           // twenty 'p' without the zero byte that parts them in the frame.
           EXPECT_EQ(push.randoms, std::string(20, 'p') + std::string(13, 't'));
         });
       }},
      {"push from a private address", {{CMD_PUSH_REQUEST, Push(35, Ip("192.168.1.5"))}},
       [&] { EXPECT_EQ(node.lista_push_nostri.size(), 1u); }},
      {"push while 21 are queued", twenty, [&] { EXPECT_EQ(node.lista_push_nostri.size(), 21u); }},
      {"address of 4 bytes", {{CMD_YOUR_ADDRESS, Address(Ip("127.0.9.1"), 4)}},
       [&] { EXPECT_EQ(node.fmysuplistcount(), 0); }},
      {"address of 9 bytes", {{CMD_YOUR_ADDRESS, Address(Ip("127.0.9.1"), 9)}},
       [&] {
         ASSERT_EQ(node.fmysuplistcount(), 1);
         EXPECT_EQ(node.fMySupernodes()->Entries()[0].id, 55);
         EXPECT_EQ(node.DHT_possibleBootstrapClientPort.load(), 0);
       }},
      {"address of 13 bytes", {{CMD_YOUR_ADDRESS, Address(Ip("127.0.9.1"), 13)}},
       [&] {
         EXPECT_EQ(node.DHT_possibleBootstrapClientPort.load(), 7777);
         // Address() sets the port only, so this IP is not one that the test put into the frame.
         EXPECT_EQ(node.DHT_possibleBootstrapClientIP.load(), Ip("127.0.0.2"));
       }},
      {"firewall result of 1 byte", {{CMD_FIREWALL_RESULT, std::string(1, '\x01')}},
       [&] {
         // Relies on the address rows before: the entry they added had id 55, and the short result
         // turns it into -1.
         EXPECT_EQ(node.fMySupernodes()->Entries()[0].id, -1);
         EXPECT_EQ(leaf_->peer()->m_is_firewalled(), 4);
         EXPECT_TRUE(node.im_firewalled.load());
       }},
      {"a negative result", {{CMD_FIREWALL_RESULT, BuildFirewallResult({false, 9})}},
       [&] { EXPECT_EQ(leaf_->peer()->m_is_firewalled(), 4); }},
      {"three positive results",
       {{CMD_FIREWALL_RESULT, BuildFirewallResult({true, 9})},
        {CMD_FIREWALL_RESULT, BuildFirewallResult({true, 9})}},
       [&] {
         // Starts from the 4 that the negative result left in place. The positive results also
         // give the supernode entry the id they carry, 9 in place of -1.
         EXPECT_EQ(leaf_->peer()->m_is_firewalled(), 2);
         EXPECT_FALSE(node.im_firewalled.load());
         EXPECT_EQ(node.fMySupernodes()->Entries()[0].id, 9);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Handle(row.frames);
    row.check();
  }
}

TEST_F(LinkHandlersTest, SearchHits) {
  auto search = std::make_shared<SearchRecord>();
  search->search_id = 0x0102;
  leaf_->peer()->RegisterSearch(search);
  tdownload download;
  leaf_->peer()->AddDownloadHashRequest(std::string(20, 'w'), &download);

  // Starts from a fresh valid hit each time, so no edit leaks from one row into the next.
  const auto with = [](std::function<void(Hit&)> edit) {
    Hit hit;
    edit(hit);
    return Build(hit);
  };
  // The results add up over the rows: a refused hit repeats the number of the row before, as the
  // size 0 row stays at 1. A check looks at the newest result and so belongs only to rows that add
  // one. A title of 64 letters is kept whole, while one of 65 comes out 63 long.
  const struct {
    const char* name;
    std::string payload;
    size_t results;  // the search's results afterwards
    std::function<void(const SearchHit&)> check;
  } rows[] = {
      {"plain", with([](Hit&) {}), 1,
       [](const SearchHit& r) {
         // Only the shown title gets a capital; the file name keeps the spelling that was sent.
         EXPECT_EQ(r.title, "Report");
         EXPECT_EQ(r.filenameS, "report.pdf");
         EXPECT_EQ(r.nickname, "bob@home");
         EXPECT_EQ(r.fsize, 1000u);
         EXPECT_EQ(r.user_ip, Ip("127.0.4.2"));
       }},
      {"media type 8", with([](Hit& h) { h.type = 8; }), 1, nullptr},
      {"size 0", with([](Hit& h) { h.size = 0; }), 1, nullptr},
      {".wm", with([](Hit& h) { h.ext = ".wm"; h.type = 0; }), 1, nullptr},
      {"another search", with([](Hit& h) { h.search_id = 9; }), 1, nullptr},
      {"same user and supernode", with([](Hit& h) { h.user_ip = h.supernode_ip; }), 1, nullptr},
      {".korvcol of any type", with([](Hit& h) { h.ext = ".korvcol"; h.type = 3; }), 2,
       [](const SearchHit& r) { EXPECT_EQ(r.amime, 3); }},
      {"@Unknown", with([](Hit& h) { h.nick = "x@Unknown"; }), 3,
       [](const SearchHit& r) {
         EXPECT_EQ(r.nickname, "taliq_" + ip_to_hex_str(Ip("127.0.4.2")) + "@????");
       }},
      {"title of 64", with([](Hit& h) { h.title = std::string(64, 't'); }), 4,
       [](const SearchHit& r) { EXPECT_EQ(r.title, "T" + std::string(63, 't')); }},
      {"title of 65", with([](Hit& h) { h.title = std::string(65, 't'); }), 5,
       [](const SearchHit& r) { EXPECT_EQ(r.title, "T" + std::string(62, 't')); }},
      {"empty title",
       with([](Hit& h) {
         h.title.clear();
         // The length 8 is the byte 2 and the seven letters of "someone"; the char after it ends
         // the text. A filled field behind an empty title does not save the hit, so the count
         // stays at 5.
         h.tail = std::string("\x02" "someone", 8) + '\0';
       }),
       5, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Handle({{CMD_SEARCH_HIT, row.payload}});
    ASSERT_EQ(search->results.size(), row.results);
    if (row.check) row.check(search->results.back());
  }

  // A source hit on a requested SHA-1 becomes a source of that download.
  Handle({{CMD_SEARCH_HIT, with([](Hit& h) {
             h.kind = 1;
             h.nick = "carol";
           })},
          {CMD_SEARCH_HIT, with([](Hit& h) {
             h.kind = 1;
             h.sha1 = std::string(20, 'w');
             h.nick = "carol";
           })}});
  // Two source hits were sent, but only the digest of twenty 'w' was requested. The one with the
  // default SHA-1 leaves no source behind.
  ASSERT_EQ(leaf_->node().lista_risorse_temp.size(), 1u);
  leaf_->node().lista_risorse_temp.ForEach([&](trisorsa_download& source) {
    EXPECT_EQ(source.download, &download);
    EXPECT_EQ(source.ip, Ip("127.0.4.2"));
    EXPECT_EQ(source.porta, 4002);
    EXPECT_EQ(source.ip_interno, Ip("10.0.0.9"));
    EXPECT_EQ(source.nickname, "carol@????");
    ASSERT_EQ(source.his_servers.size(), 1u);
  });
}

// A listening and a closed port on 127.0.0.6.
class Target {
 public:
  // Nothing calls accept: the kernel completes connections to a listening socket by itself, which
  // is enough for a probe to succeed.
  explicit Target(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.6", &a.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The port was left at 0, so bind picks a free one and getsockname has to be asked which it
    // was.
    socklen_t size = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    if (listening) {
      ::listen(fd_, 4);
    } else {
      ::close(fd_);
      // Marks the descriptor as closed already, so that the destructor does not close the number a
      // second time.
      fd_ = -1;
    }
  }
  ~Target() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST_F(LinkHandlersTest, FirewallProbes) {
  Target open(true);
  Target closed(false);
  const struct {
    const char* name;
    const char* ip;
    uint16_t port;
    bool reachable;
    bool probed;
  } rows[] = {
      {"listening port", "127.0.0.6", open.port(), true, true},
      {"closed port", "127.0.0.6", closed.port(), false, true},
      {"private address", "192.168.7.7", 80, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Taken before the request goes out, so the wait below ends with the answer to this row and
    // not with one from an earlier row.
    const size_t before = server_->Frames(CMD_FIREWALL_TEST_RESULT).size();
    Handle({{CMD_TEST_USER_FIREWALL, BuildTestUserFirewall({Ip(row.ip), row.port})}});
    if (!row.probed) {
      // A private address starts no probe, yet the supernode still gets a result that says
      // unreachable.
      EXPECT_EQ(leaf_->peer()->probe_count(), 0u);
    }
    ASSERT_TRUE(RunUntil([&] { return server_->Frames(CMD_FIREWALL_TEST_RESULT).size() > before; }));
    FirewallTestResult result;
    // The newest frame is the answer to this row; comparing its ip with the row's shows that it
    // belongs to the same request.
    ASSERT_EQ(ReadFirewallTestResult(server_->Frames(CMD_FIREWALL_TEST_RESULT).back().payload, &result),
              WireError::kOk);
    EXPECT_EQ(result.reachable, row.reachable);
    EXPECT_EQ(result.ip, Ip(row.ip));
  }
}

}  // namespace
}  // namespace taliq::overlay
