// The upload thread made through the node's slot, with the node's own lists: it serves a file
// of the shared list, publishes its counters, hands pushed connections to
// lista_socket_accept_down and BitTorrent handshakes to the hand-over, answers a push request
// of lista_push_nostri, and reuses a library look-up only for its own file and a second. Runs in
// the thread-sanitizer stage.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "foundation/encodings.h"
#include "foundation/process.h"
#include "overlay/node.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "tests/transfer/upload_fixture.h"
#include "transfer/records.h"
#include "transfer/upload/install.h"

namespace taliq::transfer::upload::test {
namespace {

using namespace std::chrono_literals;

class UploadNodeTest : public taliq::test::TempHomeTest {
 protected:
  void SetUp() override {
    net::InitSocketInterface();
    overlay::NodeOptions options;
    options.host_name = [] { return std::string(); };
    options.clocks.tick = [this] { return TThread::GetTickCount() + skipped_ms_.load(); };
    node_ = std::make_unique<overlay::tzelk>(process_, std::move(options));
  }
  void TearDown() override {
    process_.torrent = nullptr;
    if (node_) node_->disconnect();
    node_.reset();
  }

  uint16_t Start() {
    UploadInstallOptions options;
    options.server.bind_address = "127.0.0.1";
    options.server.start_delay_ms = 0;
    options.bittorrent_handoff = [this](std::unique_ptr<net::TTCPBlockSocket> socket) {
      std::lock_guard lock(handed_mutex_);
      handed_.push_back(std::move(socket));
    };
    InstallUploadServer(*node_, options);
    node_->connect();
    node_->init_network_threads();
    node_->init_network_lists();
    node_->create_network_lists();
    node_->create_network_threads();
    node_->start_network_threads();
    auto* server = dynamic_cast<tput*>(process_.put);
    if (server == nullptr) return 0;
    loop_.RunUntil([&] { return server->ListeningPort() != 0; }, 5s);
    return server->ListeningPort();
  }

  // Shares `path`, which holds `size` bytes, under `sha1`; the record stays the list's.
  record_file_library* Share(const std::string& path, const std::string& sha1, size_t size) {
    auto* record = new record_file_library;
    record->hash_sha1 = sha1;
    record->crcsha1 = CrcString(sha1);
    record->shared = true;
    record->path = path;
    record->fsize = size;
    node_->lista_shared()->Add(record);
    node_->my_shared_count = node_->my_shared_count.load() + 1;
    return record;
  }

  // The status code of the reply to a request for the first bytes of `ask.sha1`; 0 when none
  // came.
  int ReplyCode(uint16_t port, Ask ask) {
    ask.end = 99;
    Client c(port);
    c.Send(RequestBytes(ask));
    peer::ReplyHead head;
    loop_.RunUntil([&] {
      c.Receive(0);
      head = peer::ReadReplyHead(c.received(), ask.key);
      return head.status != peer::ReplyReadStatus::kWait;
    }, 10s);
    return head.code;
  }

  std::atomic<uint32_t> skipped_ms_{0};  // added to the node's tick
  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  tprocess process_;
  std::unique_ptr<overlay::tzelk> node_;
  // Stands in for the BitTorrent thread; never started.
  class IdleThread final : public TThread {
   protected:
    void Execute() override {}
  } torrent_;
  std::mutex handed_mutex_;
  std::vector<std::unique_ptr<net::TTCPBlockSocket>> handed_;
};

TEST_F(UploadNodeTest, ServesSharedFilesAndHandsConnectionsOver) {
  const uint16_t port = Start();
  ASSERT_NE(port, 0);
  std::string content(50000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 253);
  const std::string path = home().string() + "/shared.bin";
  std::ofstream(path, std::ios::binary) << content;
  const std::string sha1(20, '\x61');
  Share(path, sha1, content.size());

  Ask ask;
  ask.sha1 = sha1;
  ask.end = 49999;
  Client c(port);
  c.Send(RequestBytes(ask));
  peer::ReplyHead head;
  ASSERT_TRUE(loop_.RunUntil([&] {
    c.Receive(0);
    head = peer::ReadReplyHead(c.received(), ask.key);
    return head.status != peer::ReplyReadStatus::kWait;
  }, 10s));
  ASSERT_EQ(head.code, 206);
  ASSERT_TRUE(loop_.RunUntil([&] {
    const size_t before = c.received().size();
    c.Receive(0);
    if (c.received().size() > before) {
      head.body += scramble::D54Var(std::string_view(c.received()).substr(before), head.key,
                                    &head.key);
    }
    return head.body.size() >= content.size();
  }, 10s));
  EXPECT_EQ(head.body, content);
  EXPECT_TRUE(loop_.RunUntil([&] { return node_->bytes_sent.load() >= content.size(); }, 5s));

  Client text(port);
  text.Send("PUSH SHA1:" + BytesToHex(sha1) + "tok\n\n");
  std::string handshake(peer::kBitTorrentPrefix);
  handshake += std::string(48, 'h');
  // Without a BitTorrent thread the handshake is closed; with one it is handed over.
  Client refused(port, "127.0.0.6");
  refused.Send(handshake);
  EXPECT_TRUE(loop_.RunUntil([&] { return !refused.Receive(0); }, 5s));
  process_.torrent = &torrent_;
  Client bt(port, "127.0.0.6");
  bt.Send(handshake);
  EXPECT_TRUE(loop_.RunUntil([&] { return node_->lista_socket_accept_down.size() == 1; }, 5s));
  EXPECT_TRUE(loop_.RunUntil([&] {
    std::lock_guard lock(handed_mutex_);
    return handed_.size() == 1;
  }, 5s));

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = Ip("127.0.0.2");
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t size = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  auto push = std::make_unique<overlay::trisorsa_download>();
  push->ip = Ip("127.0.0.2");
  push->porta = ntohs(address.sin_port);
  push->randoms = sha1 + "tk";
  node_->lista_push_nostri.Add(std::move(push));
  int fd = -1;
  ASSERT_TRUE(loop_.RunUntil([&] {
    fd = ::accept(listener, nullptr, nullptr);
    return fd >= 0;
  }, 5s));
  ::close(listener);
  Client pushed(fd);
  peer::Identified id;
  ASSERT_TRUE(loop_.RunUntil([&] {
    pushed.Receive(0);
    id = peer::IdentifyFirstBytes(pushed.received());
    return id.kind != peer::FirstBytes::kWait;
  }, 5s));
  ASSERT_EQ(id.kind, peer::FirstBytes::kPushGreeting);
  EXPECT_EQ(peer::PushGreetingText(std::string_view(id.inner).substr(1)),
            "PUSH SHA1:" + BytesToHex(sha1) + "tk\n\n");
}

// The look-up of a file asked for piece after piece is reused for a second without the main
// thread: never for another file, and never longer, so a file taken out of the library is
// refused once the second is over.
TEST_F(UploadNodeTest, AFileFoundIsFoundAgainOnlyForItsOwnHashAndOnlyForASecond) {
  const uint16_t port = Start();
  ASSERT_NE(port, 0);
  const std::string path = home().string() + "/shared.bin";
  std::ofstream(path, std::ios::binary) << std::string(1000, 's');
  Ask ask;
  ask.sha1 = std::string(20, '\x62');
  record_file_library* record = Share(path, ask.sha1, 1000);
  ASSERT_EQ(ReplyCode(port, ask), 206);

  Ask other = ask;
  other.sha1[19] = '\x63';
  EXPECT_EQ(ReplyCode(port, other), 404);

  record->shared = false;
  skipped_ms_ += 1000;
  EXPECT_EQ(ReplyCode(port, ask), 404);
}

}  // namespace
}  // namespace taliq::transfer::upload::test
