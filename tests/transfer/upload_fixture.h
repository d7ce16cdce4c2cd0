// A fake node for the upload server and a raw loopback client that speaks the peer port's
// protocol byte by byte. The server's tick is the fixture's: tests move it with Advance.
#ifndef TALIQ_TESTS_TRANSFER_UPLOAD_FIXTURE_H_
#define TALIQ_TESTS_TRANSFER_UPLOAD_FIXTURE_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/checksums.h"
#include "foundation/scramblers.h"
#include "foundation/socket_interface.h"
#include "foundation/transfer_request.h"
#include "tests/support/temp_home.h"
#include "transfer/peer/envelope.h"
#include "transfer/peer/reply_reader.h"
#include "transfer/upload/tput.h"

namespace taliq::transfer::upload::test {

inline std::string Le(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

inline uint32_t Ip(const char* dotted) {
  in_addr a{};
  ::inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

// What the fake node holds; shared between the test and the upload thread.
struct HostState {
  std::mutex mutex;
  UploadSettings settings;
  std::map<std::string, SharedFile> files;  // by SHA-1
  bool rehashing = false;
  std::deque<PushRequest> pushes;
  std::vector<std::unique_ptr<net::TTCPBlockSocket>> pushed;
  std::vector<std::unique_ptr<net::TTCPBlockSocket>> bittorrent;
  UploadCounters counters;
  uint64_t bytes_sent = 0;
  std::vector<std::pair<uint32_t, uint16_t>> candidates;
  std::set<uint32_t> banned;
  std::vector<uint16_t> stored_ports;
  std::atomic<uint32_t> tick{1000000};
  std::atomic<int> settings_reads{0};
  std::atomic<bool> firewalled{false};
  std::set<uint32_t> supernodes;
};

class FakeHost final : public UploadHost {
 public:
  explicit FakeHost(std::shared_ptr<HostState> s) : s_(std::move(s)) {}
  uint32_t Tick() override { return s_->tick.load(); }
  UploadSettings ReadSettings() override {
    std::lock_guard lock(s_->mutex);
    ++s_->settings_reads;
    return s_->settings;
  }
  uint16_t PeerPort() override { return 0; }
  void StorePeerPort(uint16_t port) override {
    std::lock_guard lock(s_->mutex);
    s_->stored_ports.push_back(port);
  }
  void ListenFailed(uint16_t, int32_t) override {}
  std::optional<SharedFile> LookUp(const std::string& sha1, uint16_t crc,
                                   bool& rehashing) override {
    std::lock_guard lock(s_->mutex);
    rehashing = s_->rehashing;
    if (rehashing || crc != CrcString(sha1)) return std::nullopt;
    auto it = s_->files.find(sha1);
    if (it == s_->files.end()) return std::nullopt;
    return it->second;
  }
  std::optional<PushRequest> TakePushRequest() override {
    std::lock_guard lock(s_->mutex);
    if (s_->pushes.empty()) return std::nullopt;
    PushRequest r = s_->pushes.front();
    s_->pushes.pop_front();
    return r;
  }
  void HandPushed(std::unique_ptr<net::TTCPBlockSocket> socket) override {
    std::lock_guard lock(s_->mutex);
    s_->pushed.push_back(std::move(socket));
  }
  void HandBitTorrent(std::unique_ptr<net::TTCPBlockSocket> socket) override {
    std::lock_guard lock(s_->mutex);
    s_->bittorrent.push_back(std::move(socket));
  }
  void PublishCounters(const UploadCounters& c) override {
    std::lock_guard lock(s_->mutex);
    s_->counters = c;
    if (c.with_speeds) s_->bytes_sent = c.bytes_sent;
  }
  void AddSupernodeCandidate(uint32_t ip, uint16_t port) override {
    std::lock_guard lock(s_->mutex);
    s_->candidates.emplace_back(ip, port);
  }
  void SetBootstrapCandidate(uint32_t, uint16_t) override {}
  bool IsBanned(uint32_t ip) override {
    std::lock_guard lock(s_->mutex);
    return s_->banned.count(ip) != 0;
  }
  bool RunsSupernode() override { return false; }
  bool Firewalled() override { return s_->firewalled.load(); }
  bool IsSupernodeIP(uint32_t ip) override {
    std::lock_guard lock(s_->mutex);
    return s_->supernodes.count(ip) != 0;
  }
  peer::ReplyIdentity Identity(uint16_t port) override {
    return {"987654", Le(Ip("127.0.0.9"), 4) + Le(port, 2)};
  }
  void AssignProxy(net::TTCPBlockSocket&) override {}
  void PingSupernodes(uint32_t, int) override {}

 private:
  std::shared_ptr<HostState> s_;
};

// What a test request says.
struct Ask {
  std::string sha1;
  uint16_t key = 0x1357;
  uint8_t branch = 1;
  bool range = true;
  int64_t start = 0, end = 0;
  bool metadata = false;
  bool phash = false;
  uint32_t user_ip = Ip("127.0.0.50");
  uint16_t user_port = 6000;
  std::string supernodes;  // 6-byte entries behind the connection details
};

inline std::string RequestBytes(const Ask& a) {
  std::string inner(1, '\x01');
  inner += TransferField(kFieldCipher, std::string(1, static_cast<char>(a.branch)) + Le(a.key, 2));
  inner += TransferField(kFieldSha1, a.sha1);
  inner += TransferField(kFieldConnectionDetails,
                         Le(a.user_ip, 4) + Le(a.user_port, 2) + Le(0, 4) + a.supernodes);
  inner += TransferField(kFieldNickname, "111222");
  inner += TransferField(kFieldAgent, kTransferAgent);
  if (a.metadata) inner += TransferField(kFieldMetadata, "\x01");
  if (a.range) inner += TransferField(kFieldRange64, Le(static_cast<uint64_t>(a.start), 8) +
                                                         Le(static_cast<uint64_t>(a.end), 8));
  if (a.phash) inner += TransferField(kFieldPieceHashes, "\x01");
  return peer::WrapEnvelope(inner);
}

class Client {
 public:
  Client(uint16_t port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = Ip(from);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = Ip("127.0.0.1");
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
  }
  explicit Client(int fd) : fd_(fd), connected_(true) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void Send(std::string_view bytes) {
    ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Appends what arrives within `ms`; false when the server closed the connection.
  bool Receive(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buffer[65536];
    const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (got <= 0) return false;
    received_.append(buffer, static_cast<size_t>(got));
    return true;
  }
  std::string& received() { return received_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

class UploadServerFixture : public taliq::test::TempHomeTest {
 protected:
  void StartServer() {
    LaunchServer();
    for (int i = 0; i < 500 && server_->ListeningPort() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(server_->ListeningPort(), 0);
  }
  // Makes and resumes the server without waiting for its listener.
  void LaunchServer() {
    net::InitSocketInterface();
    state_->settings.limite_upload = 25;
    state_->settings.max_ul_per_ip = 10;
    state_->settings.max_size_no_queue = 262144;
    state_->settings.localip = "127.0.0.9";
    state_->settings.shared_count = 1;
    UploadServerOptions options;
    options.bind_address = "127.0.0.1";
    options.start_delay_ms = 0;
    // The tick moves only by hand, which wakes nothing: the server looks at it every 10 ms.
    options.idle_wait_ms = 10;
    server_ = std::make_unique<tput>(std::make_unique<FakeHost>(state_), options);
    server_->Resume();
  }
  void TearDown() override { server_.reset(); }

  void Advance(uint32_t ms) { state_->tick += ms; }
  // Requests are answered as soon as they arrive, so settings changed by a test hold once the
  // server's next half-second step has read them; moves the tick and waits for that read.
  bool ApplySettings() {
    const int before = state_->settings_reads.load();
    Advance(501);
    for (int i = 0; i < 2000 && state_->settings_reads.load() == before; ++i) Settle(5);
    return state_->settings_reads.load() != before;
  }
  // Moves the tick by `step` and lets the server run, until `done` (checked under the state's
  // lock) or 200 rounds.
  template <typename Done>
  bool AdvanceUntil(uint32_t step, Done done) {
    for (int i = 0; i < 200; ++i) {
      Advance(step);
      Settle(15);
      std::lock_guard lock(state_->mutex);
      if (done()) return true;
    }
    return false;
  }
  // Waits up to 10 s of real time for `done` (checked under the state's lock).
  template <typename Done>
  bool Eventually(Done done) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(state_->mutex);
        if (done()) return true;
      }
      Settle(10);
    }
    return false;
  }
  void Settle(int ms = 40) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // Adds a shared file of `size` deterministic bytes; returns its SHA-1 key.
  std::string Share(const std::string& name, size_t size, bool create = true) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + size) % 251);
    const std::string path = (home().string() + "/") + name;
    if (create) std::ofstream(path, std::ios::binary) << content;
    std::string sha1 = Le(size, 8) + name.substr(0, 12);
    sha1.resize(20, 'z');
    SharedFile f;
    f.path = path;
    f.size = static_cast<int64_t>(size);
    f.meta.title = "Title " + name;
    std::lock_guard lock(state_->mutex);
    state_->files[sha1] = f;
    contents_[sha1] = content;
    return sha1;
  }

  // Waits (moving the tick half a second at a time) for a whole reply head on `c`.
  peer::ReplyHead AwaitHead(Client& c, uint16_t key, int rounds = 20) {
    peer::ReplyHead head;
    for (int i = 0; i < rounds; ++i) {
      Settle(15);
      Advance(501);
      for (int k = 0; k < 5; ++k) {
        if (!c.Receive(20)) return peer::ReadReplyHead(c.received(), key);
        head = peer::ReadReplyHead(c.received(), key);
        if (head.status != peer::ReplyReadStatus::kWait) return head;
      }
    }
    return head;
  }

  // Asks on a new connection and returns the reply head.
  peer::ReplyHead Exchange(const Ask& ask, const char* from = "127.0.0.1") {
    Client c(server_->ListeningPort(), from);
    c.Send(RequestBytes(ask));
    return AwaitHead(c, ask.key);
  }

  // Reads until `size` body bytes are in (deciphered from the head's key); true when they came.
  bool ReadBody(Client& c, peer::ReplyHead& head, size_t size, int ms = 5000) {
    for (int waited = 0; head.body.size() < size && waited < ms; waited += 10) {
      const size_t before = c.received().size();
      if (!c.Receive(10)) break;
      if (c.received().size() > before) {
        head.body += scramble::D54Var(std::string_view(c.received()).substr(before), head.key,
                                      &head.key);
      }
    }
    return head.body.size() >= size;
  }

  std::shared_ptr<HostState> state_ = std::make_shared<HostState>();
  std::unique_ptr<tput> server_;
  std::map<std::string, std::string> contents_;
};

}  // namespace taliq::transfer::upload::test

#endif  // TALIQ_TESTS_TRANSFER_UPLOAD_FIXTURE_H_
