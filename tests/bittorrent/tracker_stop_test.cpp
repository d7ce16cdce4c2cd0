// What an HTTP tracker hears when a download completes and then stops while announces are
// still unanswered: the completion once, and the stop in any case, since a tracker lists a
// peer as soon as its announce arrives.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/bittorrent/engine_fixture.h"

namespace taliq::bittorrent::testing {
namespace {

// A tracker on 127.0.0.1 that keeps every announce unanswered, as a busy tracker does, but
// answers "stopped" at once. It notes each request's event in the order the requests arrive.
// Threads: its own reads the connections; the test's may ask for the events.
class HoldingTracker {
 public:
  HoldingTracker() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "the tracker cannot listen";
    }
    port_ = ntohs(address.sin_port);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HoldingTracker() {
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof(one));
    thread_.join();
    for (const Connection& c : connections_) {
      if (c.fd >= 0) ::close(c.fd);
    }
    ::close(listener_);
    ::close(wake_);
  }
  HoldingTracker(const HoldingTracker&) = delete;
  HoldingTracker& operator=(const HoldingTracker&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/announce"; }

  // The events heard so far: "started", "completed", "stopped", "" for a plain announce.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  struct Connection {
    int fd;
    std::string request;
  };

  void Serve() {
    for (;;) {
      std::vector<pollfd> fds = {{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const Connection& c : connections_) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections_.push_back({fd, {}});
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents != 0) Read(connections_[i - 2]);
      }
    }
  }

  // Reads what `c` sent; a whole request head is noted, and answered when it says "stopped".
  void Read(Connection& c) {
    char buffer[4096];
    const ssize_t got = ::recv(c.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got <= 0) {
      // Closed by the client: poll skips a negative handle, so it stops waking for it.
      ::close(c.fd);
      c.fd = -1;
      return;
    }
    const bool whole_before = c.request.find("\r\n\r\n") != std::string::npos;
    c.request.append(buffer, static_cast<size_t>(got));
    if (whole_before || c.request.find("\r\n\r\n") == std::string::npos) return;
    const std::string line = c.request.substr(0, c.request.find("\r\n"));
    std::string event;
    const size_t at = line.find("&event=");
    if (at != std::string::npos)
      event = line.substr(at + 7, line.find_first_of("& ", at + 7) - at - 7);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    }
    if (event == "stopped") {
      const std::string body = "d8:intervali1800e5:peers0:e";
      const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)!::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::shutdown(c.fd, SHUT_WR);
    }
  }

  int listener_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
  std::vector<Connection> connections_;  // the serving thread's
  std::mutex mutex_;
  std::vector<std::string> events_;  // guarded by mutex_
  std::thread thread_;
};

class TrackerStopTest : public EngineTest {
 protected:
  TrackerStopTest() {
    transfer_->trackers.clear();
    transfer_->trackerIndex = 0;
    transfer_->addTracker(tracker_.Url());
  }

  TBitTorrentTracker& Tracker() { return *transfer_->trackers.front(); }

  // The once-a-second step (more than a second after the engine began) starts the first
  // announce, which connects.
  void StartAnnouncing() {
    PassAfter(1001);
    ASSERT_TRUE(Tracker().socket) << Tracker().visualStr;
  }

  // Steps the engine as its thread does (the clock moved on by `ms` a pass) until `done`.
  template <typename Done>
  bool PassUntil(uint32_t ms, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      PassAfter(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Steps the engine 10 ms at a time until the tracker has heard `count` requests; their events.
  std::vector<std::string> PassUntilHeard(size_t count) {
    PassUntil(10, [&] { return tracker_.Events().size() >= count; });
    return tracker_.Events();
  }

  // Ends the engine as its thread does at a stop; the events the tracker heard once "stopped"
  // is among them, or as they stand after 30 s.
  std::vector<std::string> Stop() {
    engine_->Shutdown();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> events = tracker_.Events();
    while (std::find(events.begin(), events.end(), "stopped") == events.end() &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      events = tracker_.Events();
    }
    return events;
  }

  // Every piece verified; the last one's two blocks come from a peer, as a download ends.
  void CompleteFromAPeer() {
    Fill(*transfer_);
    transfer_->fpieces[0]->check();
    transfer_->fpieces[1]->check();
    const std::string content = Content(transfer_->fsize);
    tbittorrentSource& peer = Peer();
    for (const uint32_t offset : {0u, 16384u}) {
      const size_t length = offset == 0 ? 16384 : 20000 - 16384;
      Asked(peer, 2, offset, static_cast<uint32_t>(length));
      Deliver(peer, std::string(1, '\x07') + int_2_dword_stringRev(2) +
                        int_2_dword_stringRev(offset) + content.substr(65536 + offset, length));
    }
    ASSERT_TRUE(transfer_->isCompleted());
  }

  HoldingTracker tracker_;
};

// The download completes while the tracker still holds its answer to "started": that exchange
// is cut for one telling the completion, whose answer is held too, and the stop comes then.
TEST_F(TrackerStopTest, AStopAfterUnansweredStartedAndCompletedStillSaysStopped) {
  StartAnnouncing();
  ASSERT_TRUE(PassUntil(
      1001, [&] { return Tracker().Status == tbittorrenttrackerStatus::bttrackerreceiving; }));
  ASSERT_EQ(PassUntilHeard(1), std::vector<std::string>{"started"});
  CompleteFromAPeer();
  ASSERT_EQ(PassUntilHeard(2), (std::vector<std::string>{"started", "completed"}));
  EXPECT_FALSE(Tracker().alreadyStarted);
  EXPECT_FALSE(Tracker().alreadyCompleted);
  EXPECT_EQ(Stop(), (std::vector<std::string>{"started", "completed", "stopped"}));
}

// The download completes while the first announce is still connecting: that announce tells the
// completion and is never cut for another (the tracker would count the download twice), and
// the stop that comes while its answer is held is told too.
TEST_F(TrackerStopTest, ACompletionBeforeTheFirstRequestIsToldOnceAndTheStopToo) {
  StartAnnouncing();
  ASSERT_EQ(Tracker().Status, tbittorrenttrackerStatus::bttrackerConnecting);
  CompleteFromAPeer();
  ASSERT_EQ(PassUntilHeard(1), std::vector<std::string>{"completed"});
  // The passes a busy engine makes while the answer is held, each 10 ms on.
  for (int i = 0; i < 50; ++i) {
    PassAfter(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(engine_->CompletionAnnouncePending());
  const std::vector<std::string> events = Stop();
  EXPECT_EQ(std::count(events.begin(), events.end(), "completed"), 1);
  EXPECT_EQ(events.back(), "stopped");
}

}  // namespace
}  // namespace taliq::bittorrent::testing
