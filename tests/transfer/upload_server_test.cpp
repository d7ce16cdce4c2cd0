// The upload server against a raw loopback client: file, range, busy, metadata and error
// replies, the queue's positions, identification limits, hand-offs, pushes, kept connections
// and the bandwidth budget. The server's tick is the fixture's and moves only when a test
// moves it.
#include <dirent.h>
#include <gtest/gtest.h>

#include "foundation/encodings.h"
#include "overlay/source_messages.h"
#include "tests/transfer/upload_fixture.h"
#include "transfer/peer/replies.h"
#include "transfer/peer/request_fields.h"

namespace taliq::transfer::upload::test {
namespace {

using peer::FindHeader;
using peer::ReplyHead;
using peer::ReplyReadStatus;

class UploadServerTest : public UploadServerFixture {
 protected:
  void SetUp() override { StartServer(); }
};

TEST_F(UploadServerTest, RepliesByRequest) {
  const std::string small = Share("small.bin", 1000);
  const std::string kib = Share("kib.bin", 1024);
  const std::string mp3 = Share("song.MP3", 2000);
  // A hidden file named ".mp3" has no extension: it is no MP3 file.
  const std::string dot_first = Share(".mp3", 2500);
  const std::string gone = Share("gone.bin", 3000, false);
  struct Case {
    const char* name;
    Ask ask;
    int code;
    std::string status;
  };
  auto ask = [](std::string sha1) {
    Ask a;
    a.sha1 = std::move(sha1);
    return a;
  };
  Ask ranged = ask(small);
  ranged.start = 10;
  ranged.end = 99;
  Ask whole = ask(small);
  whole.range = false;
  Ask past = ask(small);
  past.start = 1000;
  past.end = 1200;
  Ask unknown = ask(std::string(20, 'q'));
  Ask phash = ask(kib);
  phash.range = false;
  phash.phash = true;
  Ask missing = ask(gone);
  Ask branch = ask(small);
  branch.branch = 2;
  const std::vector<Case> cases = {
      {"range", ranged, 206, "HTTP/1.1 206 OK"},
      {"whole", whole, 200, "HTTP/1.1 200 OK"},
      {"past", past, 416, "HTTP/1.1 416 Requested Range Not Satisfiable"},
      {"unknown", unknown, 404, "HTTP/1.1 404 Not Found"},
      {"mp3", ask(mp3), 404, "HTTP/1.1 404 Not Found"},
      {"dot-first name", ask(dot_first), 206, "HTTP/1.1 206 OK"},
      {"piece hashes of 1 KiB", phash, 200, "HTTP/1.1 200 OK"},
      {"cannot open", missing, 500, "HTTP/1.1 500 Internal Server Error"},
      {"branch", branch, 501, "HTTP/1.1 501 Not Implemented"},
  };
  for (const Case& c : cases) {
    const ReplyHead head = Exchange(c.ask);
    // 501 is enciphered from key 0: the request's key was never read.
    const ReplyHead read = c.code == 501 ? [&] {
      Client again(server_->ListeningPort());
      again.Send(RequestBytes(c.ask));
      return AwaitHead(again, 0);
    }()
                                         : head;
    ASSERT_EQ(read.status, ReplyReadStatus::kComplete) << c.name;
    EXPECT_EQ(read.status_line, c.status) << c.name;
    EXPECT_EQ(FindHeader(read.fields, "server"), "0.0.1.3054 0.0.1.3054") << c.name;
  }
  Client c(server_->ListeningPort());
  c.Send(RequestBytes(ranged));
  ReplyHead head = AwaitHead(c, ranged.key);
  ASSERT_EQ(head.code, 206);
  EXPECT_EQ(FindHeader(head.fields, "content-range"), "bytes=10-99/1000");
  EXPECT_EQ(FindHeader(head.fields, "content-length"), "90");
  EXPECT_EQ(FindHeader(head.fields, "x-my-nick"), "987654");
  // The details announce the port the server listens on.
  EXPECT_EQ(DecodeBase64(FindHeader(head.fields, "x-acdet").value_or("")),
            Le(Ip("127.0.0.9"), 4) + Le(server_->ListeningPort(), 2));
  ASSERT_TRUE(ReadBody(c, head, 90));
  EXPECT_EQ(head.body, contents_[small].substr(10, 90));

  Client w(server_->ListeningPort());
  w.Send(RequestBytes(whole));
  head = AwaitHead(w, whole.key);
  ASSERT_EQ(head.code, 200);
  EXPECT_FALSE(FindHeader(head.fields, "content-range").has_value());
  ASSERT_TRUE(ReadBody(w, head, 1000));
  EXPECT_EQ(head.body, contents_[small]);
}

TEST_F(UploadServerTest, FileShorterThanItsRecordStallsOnlyItsUpload) {
  const std::string file = Share("short.bin", 5000);
  {
    std::lock_guard lock(state_->mutex);
    std::ofstream(state_->files[file].path, std::ios::binary | std::ios::trunc) << "0123456789";
  }
  Ask a;
  a.sha1 = file;
  a.end = 4999;
  Client c(server_->ListeningPort());
  c.Send(RequestBytes(a));
  ReplyHead head = AwaitHead(c, a.key);
  ASSERT_EQ(head.code, 206);
  EXPECT_FALSE(ReadBody(c, head, 11, 300));
  EXPECT_EQ(head.body, "0123456789");
  const std::string other = Share("other.bin", 100);
  Ask b;
  b.sha1 = other;
  b.end = 99;
  EXPECT_EQ(Exchange(b, "127.0.0.4").code, 206);
}

TEST_F(UploadServerTest, MetadataInClearAndRefusals) {
  const std::string file = Share("meta.bin", 5000);
  Ask meta;
  meta.sha1 = file;
  meta.metadata = true;
  meta.range = false;
  Client c(server_->ListeningPort());
  c.Send(RequestBytes(meta));
  ReplyHead head = AwaitHead(c, meta.key);
  ASSERT_EQ(head.status, ReplyReadStatus::kComplete);
  EXPECT_TRUE(head.plain);
  EXPECT_EQ(FindHeader(head.fields, "x-size"), "5000");
  EXPECT_EQ(FindHeader(head.fields, "x-title"), "Title%20meta.bin");

  {
    std::lock_guard lock(state_->mutex);
    state_->rehashing = true;
  }
  Ask any;
  any.sha1 = file;
  EXPECT_EQ(Exchange(any).code, 510);
  {
    std::lock_guard lock(state_->mutex);
    state_->rehashing = false;
    state_->banned.insert(Ip("127.0.0.1"));
  }
  // 403 comes before the request is read, enciphered from key 0.
  Client b(server_->ListeningPort());
  b.Send(RequestBytes(any));
  head = AwaitHead(b, 0);
  EXPECT_EQ(head.status_line, "HTTP/1.1 403 Forbidden");
}

TEST_F(UploadServerTest, SlotsFullQueuePositions) {
  {
    std::lock_guard lock(state_->mutex);
    state_->settings.limite_upload = 0;
    state_->settings.max_ul_per_ip = 0;
  }
  ASSERT_TRUE(ApplySettings());
  const std::string under = Share("under.bin", 262143);
  const std::string at = Share("at.bin", 262144);
  Ask a;
  a.sha1 = under;
  a.end = 9;
  EXPECT_EQ(Exchange(a).code, 206);
  a.sha1 = at;
  auto queued = [&](uint16_t port) {
    Ask q = a;
    q.user_port = port;
    const ReplyHead head = Exchange(q);
    EXPECT_EQ(head.code, 503);
    return FindHeader(head.fields, "x-queued").value_or("");
  };
  EXPECT_EQ(queued(1), "position=1,length=1,limit=0,pollMin=25,pollMax=90");
  EXPECT_EQ(queued(1), "position=1,length=1,limit=0,pollMin=30,pollMax=90");
  for (uint16_t p = 2; p < 20; ++p) queued(p);
  EXPECT_EQ(queued(20), "position=20,length=20,limit=0,pollMin=180,pollMax=300");
  EXPECT_EQ(queued(5), "position=5,length=20,limit=0,pollMin=60,pollMax=120");
  for (uint16_t p = 21; p <= 100; ++p) queued(p);
  EXPECT_EQ(queued(101), "position=102,length=100,limit=0,pollMin=240,pollMax=360");
  {
    std::lock_guard lock(state_->mutex);
    EXPECT_EQ(state_->counters.numero_queued, 100u);
  }
  // An entry not polled within its pollMax is gone at the next second step.
  Advance(301000);
  Settle(60);
  Advance(1001);
  EXPECT_TRUE(Eventually([&] { return state_->counters.numero_queued == 0; }));
  EXPECT_EQ(queued(7), "position=1,length=1,limit=0,pollMin=25,pollMax=90");
}

TEST_F(UploadServerTest, PerUserLimit) {
  {
    std::lock_guard lock(state_->mutex);
    state_->settings.limite_upload = 0;
    state_->settings.max_ul_per_ip = 1;
  }
  ASSERT_TRUE(ApplySettings());
  Ask a;
  a.sha1 = Share("one.bin", 300000);
  EXPECT_EQ(FindHeader(Exchange(a).fields, "x-queued").value_or("").substr(0, 11), "position=1,");
  a.sha1 = Share("two.bin", 300001);
  EXPECT_EQ(FindHeader(Exchange(a).fields, "x-queued"),
            "position=103,length=1,limit=0,pollMin=125,pollMax=245");
}

TEST_F(UploadServerTest, IdentificationLimits) {
  const uint16_t port = server_->ListeningPort();
  Client silent(port);
  Client almost(port);
  Client over(port);
  // A waiting connection is read as soon as it speaks, at most 1,025 bytes a read: the 4,097th
  // byte closes it without the tick moving.
  over.Send("GET " + std::string(4093, 'a'));
  bool closed = false;
  for (int i = 0; i < 500 && !closed; ++i) closed = !over.Receive(10);
  EXPECT_TRUE(closed);
  uint32_t moved = 0;
  for (; moved < 10000; moved += 501) {
    Advance(501);
    Settle(15);
  }
  EXPECT_TRUE(silent.Receive(50));
  almost.Send("GET " + std::string(4092, 'a'));
  // 15 s after it was accepted, the silent connection is closed; the one that sent 4,096 bytes
  // 10 s in is still open, until 15 s after it spoke.
  while (moved < 15000) {
    Advance(501);
    moved += 501;
    Settle(15);
  }
  closed = false;
  for (int i = 0; i < 20 && !closed; ++i) {
    Advance(501);
    closed = !silent.Receive(30);
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(almost.Receive(50));
  closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {
    Advance(501);
    closed = !almost.Receive(30);
  }
  EXPECT_TRUE(closed);
}

TEST_F(UploadServerTest, HandOffs) {
  std::string handshake(peer::kBitTorrentPrefix);
  handshake += std::string(8, '\0') + std::string(20, 'H') + std::string(20, 'P');
  const std::string extra = "\x00\x00\x00\x01\x02";
  Client bt(server_->ListeningPort(), "127.0.0.7");
  bt.Send(handshake.substr(0, 30));
  Settle();
  Advance(501);
  Settle();
  bt.Send(handshake.substr(30) + extra);
  const std::string sha1(20, '\x5A');
  Client text(server_->ListeningPort());
  text.Send("PUSH SHA1:" + BytesToHex(sha1) + "tok\n\n");
  Client greeting(server_->ListeningPort());
  greeting.Send(overlay::get_out_push_string(sha1, "abc"));
  ASSERT_TRUE(AdvanceUntil(501, [&] {
    return state_->bittorrent.size() == 1 && state_->pushed.size() == 2;
  }));
  std::lock_guard lock(state_->mutex);
  ASSERT_EQ(state_->bittorrent.size(), 1u);
  EXPECT_EQ(state_->bittorrent[0]->buffstr, handshake + extra);
  ASSERT_EQ(state_->pushed.size(), 2u);
  std::set<std::string> texts = {state_->pushed[0]->buffstr, state_->pushed[1]->buffstr};
  EXPECT_EQ(texts.count("PUSH SHA1:" + BytesToHex(sha1) + "tok\n\n"), 1u);
  EXPECT_EQ(texts.count("PUSH SHA1:" + BytesToHex(sha1) + "abc\n\n"), 1u);
}

TEST_F(UploadServerTest, OutgoingPushCarriesTheRequest) {
  const std::string file = Share("pushed.bin", 4000);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = Ip("127.0.0.2");
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t size = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  {
    std::lock_guard lock(state_->mutex);
    state_->pushes.push_back({Ip("127.0.0.2"), 0, file, "t0"});
    state_->pushes.push_back({Ip("127.0.0.2"), ntohs(address.sin_port), file, "t1"});
  }
  ASSERT_TRUE(AdvanceUntil(1001, [&] { return state_->pushes.empty(); }));
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  Client pushed(::accept(listener, nullptr, nullptr));
  ::close(listener);
  while (peer::IdentifyFirstBytes(pushed.received()).kind == peer::FirstBytes::kWait) {
    ASSERT_TRUE(pushed.Receive(100));
    Advance(501);
  }
  const peer::Identified id = peer::IdentifyFirstBytes(pushed.received());
  ASSERT_EQ(id.kind, peer::FirstBytes::kPushGreeting);
  EXPECT_EQ(peer::PushGreetingText(std::string_view(id.inner).substr(1)),
            "PUSH SHA1:" + BytesToHex(file) + "t1\n\n");
  {
    std::lock_guard lock(state_->mutex);
    EXPECT_TRUE(state_->pushes.empty());
  }
  pushed.received().clear();
  Ask a;
  a.sha1 = file;
  a.end = 3999;
  pushed.Send(RequestBytes(a));
  ReplyHead head = AwaitHead(pushed, a.key);
  ASSERT_EQ(head.code, 206);
  ASSERT_TRUE(ReadBody(pushed, head, 4000));
  EXPECT_EQ(head.body, contents_[file]);
}

TEST_F(UploadServerTest, KeptConnectionIsGrantedWhenSlotsAreFull) {
  {
    std::lock_guard lock(state_->mutex);
    state_->settings.limite_upload = 1;
  }
  ASSERT_TRUE(ApplySettings());
  const std::string file = Share("kept.bin", 300000);
  Ask a;
  a.sha1 = file;
  a.end = 999;
  Client c(server_->ListeningPort());
  c.Send(RequestBytes(a));
  ReplyHead head = AwaitHead(c, a.key);
  ASSERT_EQ(head.code, 206);
  ASSERT_TRUE(ReadBody(c, head, 1000));
  Settle(50);
  // The finished upload's connection is kept and fills the one slot.
  EXPECT_EQ(Exchange(a, "127.0.0.8").code, 503);
  c.received().clear();
  a.start = 1000;
  a.end = 1999;
  c.Send(RequestBytes(a));
  head = AwaitHead(c, a.key);
  ASSERT_EQ(head.code, 206);
  ASSERT_TRUE(ReadBody(c, head, 1000));
  EXPECT_EQ(head.body, contents_[file].substr(1000, 1000));
  EXPECT_TRUE(AdvanceUntil(1001, [&] { return state_->bytes_sent >= 2000; }));
}

// A request that comes on a connection while the reply to the one before is still being sent
// waits for that reply's last byte and is answered after it, from its own key.
TEST_F(UploadServerTest, RequestArrivingDuringAReplyIsAnsweredAfterIt) {
  constexpr size_t kFirst = 5 << 20;  // more than the socket buffers hold unread
  constexpr size_t kSecond = 1 << 20;
  const std::string file = Share("pipelined.bin", kFirst + kSecond);
  Ask a;
  a.sha1 = file;
  a.end = static_cast<int64_t>(kFirst) - 1;
  Ask b = a;
  b.key = 0x2468;
  b.start = static_cast<int64_t>(kFirst);
  b.end = static_cast<int64_t>(kFirst + kSecond) - 1;
  Client c(server_->ListeningPort());
  c.Send(RequestBytes(a));
  const ReplyHead first = AwaitHead(c, a.key);
  ASSERT_EQ(first.code, 206);
  c.Send(RequestBytes(b));
  std::string& received = c.received();
  const auto gather = [&](size_t size) {
    for (int waited = 0; received.size() < size && waited < 10000; waited += 10) {
      if (!c.Receive(10)) break;
    }
    return received.size() >= size;
  };
  const size_t first_head = received.size() - first.body.size();
  ReplyHead second;
  const size_t second_at = first_head + kFirst;
  for (size_t want = second_at + 1; gather(want); want = received.size() + 1) {
    second = peer::ReadReplyHead(received.substr(second_at), b.key);
    if (second.status != ReplyReadStatus::kWait) break;
  }
  ASSERT_EQ(second.status, ReplyReadStatus::kComplete);
  EXPECT_EQ(second.code, 206);
  EXPECT_EQ(FindHeader(second.fields, "content-range"),
            "bytes=" + std::to_string(kFirst) + "-" + std::to_string(kFirst + kSecond - 1) + "/" +
                std::to_string(kFirst + kSecond));
  const size_t second_head = received.size() - second_at - second.body.size();
  ASSERT_TRUE(gather(second_at + second_head + kSecond));
  // Each head comes with the body bytes that arrived with it, and the key reached after them.
  const auto body = [&](const ReplyHead& head, size_t at, size_t size) {
    uint16_t key = head.key;
    return head.body +
           scramble::D54Var(std::string_view(received).substr(at + head.body.size(),
                                                              size - head.body.size()),
                            key, &key);
  };
  EXPECT_TRUE(body(first, first_head, kFirst) == contents_[file].substr(0, kFirst));
  EXPECT_TRUE(body(second, second_at + second_head, kSecond) == contents_[file].substr(kFirst));
}

// The reply to a request that comes during a reply is worked out ahead, its range read while
// the reply before is still being sent; what the request gets must be what it would get asked
// on its own when the reply is made: another file's range, or a refusal when the requester was
// banned meanwhile.
TEST_F(UploadServerTest, RequestArrivingDuringAReplyGetsTheReplyMadeAfterIt) {
  constexpr size_t kFirst = 5 << 20;  // more than the socket buffers hold unread
  constexpr size_t kSecond = 1 << 20;
  const std::string file = Share("during.bin", kFirst + kSecond);
  const std::string other = Share("other.bin", kSecond + 7);
  struct Case {
    const char* what;
    bool other_file;
    bool ban;
  };
  for (const Case c : {Case{"the file's next range", false, false},
                       Case{"another file", true, false},
                       Case{"a requester banned meanwhile", false, true}}) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(state_->mutex);
      state_->banned.clear();
    }
    Ask a;
    a.sha1 = file;
    a.end = static_cast<int64_t>(kFirst) - 1;
    Ask b = a;
    b.key = 0x2468;
    b.sha1 = c.other_file ? other : file;
    b.start = c.other_file ? 3 : static_cast<int64_t>(kFirst);
    b.end = b.start + static_cast<int64_t>(kSecond) - 1;
    Client client(server_->ListeningPort());
    client.Send(RequestBytes(a));
    const ReplyHead first = AwaitHead(client, a.key);
    ASSERT_EQ(first.code, 206);
    if (c.ban) {
      std::lock_guard lock(state_->mutex);
      state_->banned.insert(Ip("127.0.0.1"));
    }
    client.Send(RequestBytes(b));
    std::string& received = client.received();
    const size_t first_head = received.size() - first.body.size();
    const size_t second_at = first_head + kFirst;
    // A refusal waits for the half-second step that sends short replies.
    ReplyHead second;
    const uint16_t second_key = c.ban ? 0 : b.key;
    for (int round = 0; round < 2000; ++round) {
      if (received.size() > second_at) {
        second = peer::ReadReplyHead(received.substr(second_at), second_key);
        if (second.status != ReplyReadStatus::kWait) break;
      }
      if (!client.Receive(10)) break;
      if (round % 20 == 19) Advance(501);
    }
    ASSERT_EQ(second.status, ReplyReadStatus::kComplete);
    uint16_t key = first.key;
    EXPECT_TRUE(first.body + scramble::D54Var(std::string_view(received).substr(
                                                  first_head + first.body.size(),
                                                  kFirst - first.body.size()),
                                              key, &key) ==
                contents_[file].substr(0, kFirst));
    if (c.ban) {
      EXPECT_EQ(second.status_line, "HTTP/1.1 403 Forbidden");
      continue;
    }
    ASSERT_EQ(second.code, 206);
    EXPECT_EQ(FindHeader(second.fields, "content-range"),
              "bytes=" + std::to_string(b.start) + "-" + std::to_string(b.end) + "/" +
                  std::to_string(contents_[b.sha1].size()));
    ASSERT_TRUE(ReadBody(client, second, kSecond, 10000));
    EXPECT_TRUE(second.body.substr(0, kSecond) == contents_[b.sha1].substr(b.start, kSecond));
  }
}

TEST_F(UploadServerTest, BandwidthBudgetIsSplitInBlocks) {
  {
    std::lock_guard lock(state_->mutex);
    state_->settings.upload_bandwidth = 100;
  }
  ASSERT_TRUE(ApplySettings());
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<Ask> asks;
  for (int i = 0; i < 4; ++i) {
    Ask a;
    a.sha1 = Share("band" + std::to_string(i) + ".bin", 20000);
    a.end = 19999;
    a.user_port = static_cast<uint16_t>(7000 + i);
    asks.push_back(a);
    clients.push_back(std::make_unique<Client>(server_->ListeningPort()));
    clients.back()->Send(RequestBytes(a));
  }
  std::vector<ReplyHead> heads(4);
  auto all_heads = [&] {
    for (int i = 0; i < 4; ++i) {
      clients[i]->Receive(5);
      heads[i] = peer::ReadReplyHead(clients[i]->received(), asks[i].key);
      if (heads[i].status != ReplyReadStatus::kComplete) return false;
    }
    return true;
  };
  // Requests are answered and heads sent as they come, so the tick stands still meanwhile and at
  // most one budget's bytes go out.
  bool ready = false;
  for (int round = 0; round < 600 && !ready; ++round) {
    Settle(15);
    ready = all_heads();
  }
  ASSERT_TRUE(ready);
  // Every byte sent so far is in once the tick stands still: bytes go out only on the budget.
  std::vector<size_t> before(4);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(heads[i].code, 206) << i;
    ReadBody(*clients[i], heads[i], 20000, 300);
    before[i] = heads[i].body.size();
    ASSERT_LT(before[i] + 2 * 2556, 20000u);
  }
  // 100 KiB/s is 10,240 bytes per 100 ms: 2,560 per upload, sent as 6 blocks of 426.
  for (int step = 1; step <= 2; ++step) {
    Advance(100);
    for (int i = 0; i < 4; ++i) {
      ReadBody(*clients[i], heads[i], before[i] + 2556 * step, 3000);
      ReadBody(*clients[i], heads[i], 20000, 100);
      EXPECT_EQ(heads[i].body.size(), before[i] + 2556u * step) << i << " " << step;
      EXPECT_EQ(heads[i].body, contents_[asks[i].sha1].substr(0, heads[i].body.size()));
    }
  }
}

TEST_F(UploadServerTest, SupernodeCandidatesOnePerRequesterPerMinute) {
  const std::string file = Share("cand.bin", 100);
  Ask a;
  a.sha1 = file;
  a.end = 9;
  a.supernodes = Le(Ip("10.1.2.3"), 4) + Le(5000, 2) + Le(Ip("127.0.0.30"), 4) + Le(5001, 2) +
                 Le(Ip("127.0.0.31"), 4) + Le(5002, 2);
  EXPECT_EQ(Exchange(a).code, 206);
  EXPECT_EQ(Exchange(a).code, 206);
  {
    std::lock_guard lock(state_->mutex);
    ASSERT_EQ(state_->candidates.size(), 1u);
    EXPECT_EQ(state_->candidates[0], std::make_pair(Ip("127.0.0.30"), uint16_t{5001}));
  }
  Advance(60000);
  EXPECT_EQ(Exchange(a).code, 206);
  std::lock_guard lock(state_->mutex);
  EXPECT_EQ(state_->candidates.size(), 2u);
}

TEST_F(UploadServerTest, PortChosenOnceIsStored) {
  std::lock_guard lock(state_->mutex);
  ASSERT_EQ(state_->stored_ports.size(), 1u);
  EXPECT_EQ(state_->stored_ports[0], server_->ListeningPort());
}

// The server makes its listener with the process's own calls. Once the upload thread has
// closed it and ended, another thread that gets the same descriptor number meets no trace of
// the old one. Nothing orders the two threads here (waiting for the listening port or joining
// the thread would), as nothing does in a program whose main thread goes on with other work
// while the node's threads end; under ThreadSanitizer a listener closed out of its sight made
// the number's next user race with the listener's maker.
using UploadServerStopTest = UploadServerFixture;

TEST_F(UploadServerStopTest, AnEndedServersDescriptorNumbersServeAnotherThread) {
  LaunchServer();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the thread listens
  server_->Terminate();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // and closes and ends
  DIR* folder = ::opendir(home().c_str());
  ASSERT_NE(folder, nullptr);
  EXPECT_NE(::readdir(folder), nullptr);
  ::closedir(folder);
  server_.reset();
}

}  // namespace
}  // namespace taliq::transfer::upload::test
