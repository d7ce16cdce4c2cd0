// The source side of the download thread on a fake tick: new sources joining their downloads,
// the activation rules (45 s retry, queue poll times, connection limits, failures), the
// connection check that sends the request to a scripted loopback peer, its 15 s time-outs and
// the push a failed connection leads to.
#include <gtest/gtest.h>

#include "foundation/socket_interface.h"
#include "foundation/tcp_socket.h"
#include "tests/transfer/download_fixture.h"
#include "transfer/download/sources.h"

namespace taliq::transfer::download::test {
namespace {

using overlay::TDownloadState;
using overlay::tSourceState;

constexpr uint32_t kT = 0xFFFF0000u;  // the tick wraps during the tests

uint32_t Ip(int last) { return 0x0100000Au | static_cast<uint32_t>(last) << 24; }  // 10.0.0.x

// Holds one download in lists_, with the network, the range choice and the random draws replaced
// by lambdas that read the members below. The lambdas capture the fixture itself, so a test
// scripts the next outcome by changing a member such as poll_code_ or refuse_ between calls.
class DownloadSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::InitSocketInterface();
    auto d = std::make_unique<tdownload>();
    d->hash_sha1 = std::string(20, '\x5a');
    d->size = 1000;
    // A piece size of 0 keeps the ordinary range request; ConnectedSourceSendsItsRequestToThePeer
    // raises it to get the piece-hash request instead.
    d->FPieceSize = 0;
    d->stream = TFile::Open("/dev/null", TFile::Mode::kRead);
    // Taken before the move: lists_ owns the download from the next line on, and moving the
    // unique_ptr leaves the object at the same address.
    download_ = d.get();
    lists_.download_list.push_back(std::move(d));
    // The attempt is counted before refuse_ is looked at, so connects_ includes refused ones. No
    // socket is opened; tests that go on to CheckSources put socket_ in place themselves.
    steps_.connect = [this](tdownload&, trisorsa_download& s) {
      ++connects_;
      if (refuse_) return false;
      s.state = tSourceState::srs_connecting;
      return true;
    };
    // In the tests below 0 reads as connected, 11 as still pending and 111 as a failure.
    steps_.poll_connection = [this](trisorsa_download&) { return poll_code_; };
    steps_.build_request = [](tdownload&, trisorsa_download& s) {
      return "REQUEST " + std::to_string(s.start_byte) + "-" + std::to_string(s.end_byte);
    };
    // Both ends are inclusive, so 0 to 999 covers the 1000 bytes of the download.
    steps_.assign_range = [this](tdownload&, trisorsa_download& s) {
      if (!range_free_) return false;
      s.start_byte = 0;
      s.end_byte = 999;
      return true;
    };
    // Fixed draws let the tests compare exact values: the key turns up in actual_decrypt_key, the
    // token in randoms.
    steps_.draw_key = [] { return uint16_t{1234}; };
    steps_.draw_token = [] { return std::string("0A1B2C3D"); };
    steps_.firewalled = [this] { return firewalled_; };
  }

  // The returned reference points at the heap object, so it survives growth of lista_risorse, but
  // it dangles once the source is dropped from the list.
  trisorsa_download& AddSource(int last, tSourceState state = tSourceState::srs_idle) {
    auto s = std::make_unique<trisorsa_download>();
    s->ip = s->ip_interno = Ip(last);
    s->porta = 4000;
    s->nickname = "peer" + std::to_string(last);
    s->state = state;
    // Sets the last attempt a full retry interval back, so an idle source is due at exactly kT.
    s->tick_attivazione = kT - kRetryMs;
    s->download = download_;
    download_->lista_risorse.push_back(std::move(s));
    return *download_->lista_risorse.back();
  }

  // The result counts the connections in progress after the pass, not those it opened: a pass that
  // opens nothing still returns 1 while an earlier one is pending. Sources already receiving are
  // not in it.
  int Activate(uint32_t tick, int max_connections = 25, bool connecting = false) {
    ActivationLimits limits;
    limits.per_download = 2;
    limits.max_connections = max_connections;
    limits.is_connecting = connecting;
    limits.tick = tick;
    return ActivateSources(lists_, limits, steps_);
  }

  EngineLists lists_;
  tdownload* download_ = nullptr;
  SourceSteps steps_;
  int connects_ = 0;
  bool refuse_ = false;
  int32_t poll_code_ = 0;
  bool range_free_ = true;
  bool firewalled_ = false;
};

// The interval is inclusive: one millisecond short does nothing, the exact tick connects.
// Activation also stamps tick_attivazione with the current tick, the start from which CheckSources
// measures the connection time-out.
TEST_F(DownloadSourcesTest, IdleSourcesRetryAfterFortyFiveSeconds) {
  trisorsa_download& s = AddSource(1);
  s.tick_attivazione = kT;
  EXPECT_EQ(Activate(kT + kRetryMs - 1), 0);
  EXPECT_EQ(s.state, tSourceState::srs_idle);
  EXPECT_EQ(Activate(kT + kRetryMs), 1);
  EXPECT_EQ(s.state, tSourceState::srs_connecting);
  EXPECT_EQ(s.tick_attivazione, kT + kRetryMs);
  EXPECT_TRUE(s.attivato_ip);
}

// AddSource has already made the 45 s retry due at kT, so next_poll is what holds the source back
// here. Activation clears the queue position.
TEST_F(DownloadSourcesTest, QueuedSourcesWaitForTheirPoll) {
  trisorsa_download& s = AddSource(1);
  s.queued_position = 5;
  s.next_poll = kT + 60000;
  EXPECT_EQ(Activate(kT + 59999), 0);
  EXPECT_EQ(Activate(kT + 60000), 1);
  EXPECT_EQ(s.queued_position, 0);
}

TEST_F(DownloadSourcesTest, OneNewConnectionPerDownloadWithinTheLimits) {
  AddSource(1);
  AddSource(2);
  EXPECT_EQ(Activate(kT), 1);
  EXPECT_EQ(connects_, 1);
  EXPECT_EQ(Activate(kT, 1), 1);  // one in progress already fills "max_connections" 1
  EXPECT_EQ(connects_, 1);
  EXPECT_EQ(Activate(kT, 25, true), 1);  // not logged on: one at a time
  EXPECT_EQ(connects_, 1);
  // With the limits relaxed the second source connects as well: one pending plus one new gives 2,
  // which is also the per-download limit.
  EXPECT_EQ(Activate(kT), 2);
}

TEST_F(DownloadSourcesTest, FullDownloadsAndFailedSourcesAreNotConnected) {
  AddSource(1, tSourceState::srs_receiving);
  AddSource(2, tSourceState::srs_receiving);
  AddSource(3);
  EXPECT_EQ(Activate(kT), 0);
  // Frees one of the two slots, so the sources left idle are now refused for their own failures
  // and not because the download is full.
  download_->lista_risorse[1]->state = tSourceState::srs_idle;
  download_->lista_risorse[1]->num_fail = kMaxFailures;
  download_->lista_risorse[2]->ICH_failed = true;
  EXPECT_EQ(Activate(kT), 0);
  EXPECT_EQ(download_->lista_risorse.size(), 1u);
  EXPECT_TRUE(download_->notworking_ips.empty());  // dropped, not banned
  // A single pass with connect refusing removes both new sources and leaves the receiving one, so
  // a refusal does not wait for kMaxFailures.
  refuse_ = true;
  AddSource(4);
  AddSource(5);
  EXPECT_EQ(Activate(kT), 0);
  EXPECT_EQ(download_->lista_risorse.size(), 1u);  // the node itself is dropped
}

// The candidates go in as one batch, and the repeated address at its end shows that sources
// attached earlier in the same batch count as duplicates too.
TEST_F(DownloadSourcesTest, NewSourcesJoinTheirDownloadOnce) {
  AddSource(1);
  download_->AddToBanList(Ip(9));
  std::vector<std::unique_ptr<trisorsa_download>> fresh;
  auto make = [&](int last, std::string nick, overlay::tdownload* d) {
    auto s = std::make_unique<trisorsa_download>();
    s->ip = Ip(last);
    s->nickname = std::move(nick);
    s->download = d;
    fresh.push_back(std::move(s));
  };
  // Never put in lists_, so a source pointing at it has no download to join.
  overlay::tdownload stranger;
  make(2, "new", download_);
  make(1, "other", download_);    // same address as an attached source
  make(3, "peer1", download_);    // same nickname
  make(9, "banned", download_);
  make(4, "lost", &stranger);     // no such download
  make(5, "self", download_);
  make(2, "again", download_);    // the address just attached
  EXPECT_EQ(AttachSources(lists_, std::move(fresh),
                          [](const trisorsa_download& s) { return s.ip == Ip(5); }),
            1u);
  ASSERT_EQ(download_->lista_risorse.size(), 2u);
  // The candidate carried just ip; attaching fills in ip_interno from it.
  EXPECT_EQ(download_->lista_risorse[1]->ip_interno, Ip(2));
  EXPECT_EQ(download_->lista_risorse[1]->state, tSourceState::srs_idle);

  // AddSource pushes straight into the list, past the checks of AttachSources, and so can fill it
  // to the limit. A full list takes nothing; after one removal a source fits again, and it starts
  // paused because its download is paused.
  download_->state = TDownloadState::dlPaused;
  while (download_->lista_risorse.size() < kMaxSourcesPerDownload) {
    AddSource(static_cast<int>(download_->lista_risorse.size()) + 10);
  }
  std::vector<std::unique_ptr<trisorsa_download>> more;
  more.push_back(std::make_unique<trisorsa_download>());
  more.back()->ip = Ip(250);
  more.back()->download = download_;
  EXPECT_EQ(AttachSources(lists_, std::move(more), {}), 0u);
  download_->lista_risorse.pop_back();
  std::vector<std::unique_ptr<trisorsa_download>> last;
  last.push_back(std::make_unique<trisorsa_download>());
  last.back()->ip = Ip(251);
  last.back()->download = download_;
  EXPECT_EQ(AttachSources(lists_, std::move(last), {}), 1u);
  EXPECT_EQ(download_->lista_risorse.back()->state, tSourceState::srs_paused);
}

TEST_F(DownloadSourcesTest, ConnectedSourceSendsItsRequestToThePeer) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.accepted, 0);
  trisorsa_download& s = AddSource(1, tSourceState::srs_connecting);
  s.tick_attivazione = kT;
  s.socket_ = std::make_unique<net::TTCPBlockSocket>();
  // The source's socket takes over the accepted end and closes it when released, so the test
  // closes just the client ends.
  s.socket_->SetSocket(pair.accepted);
  s.socket_->ip = "10.0.0.1";
  s.socket_->buffstr = "stale";

  poll_code_ = 11;
  CheckSources(lists_, steps_, kT + 100);
  EXPECT_EQ(s.state, tSourceState::srs_connecting);
  // One tick before the time-out still counts as in time. The same pass picks the range, sends the
  // request and empties both out_buf and the old text in buffstr, so stale bytes cannot be taken
  // for the reply.
  poll_code_ = 0;
  CheckSources(lists_, steps_, kT + kConnectMs - 1);
  EXPECT_EQ(s.state, tSourceState::srs_ReceivingReply);
  EXPECT_FALSE(s.isFirewalled);
  EXPECT_EQ(s.encryption_branch, 1);
  EXPECT_EQ(s.actual_decrypt_key, 1234);
  EXPECT_TRUE(s.out_buf.empty());
  EXPECT_TRUE(s.socket_->buffstr.empty());
  EXPECT_EQ(ReadFor(pair.client, 15, 2000), "REQUEST 0-999");

  // A download without its piece table asks for the piece-hash list first.
  download_->FPieceSize = 262144;
  // The request for 0-2 shows that assign_range, which would give 0-999, is not used for the hash
  // list. The inclusive range is 3 bytes long, matching global_size.
  trisorsa_download& t = AddSource(2, tSourceState::srs_connecting);
  LoopbackPair second = Connect();
  ASSERT_GE(second.accepted, 0);
  t.tick_attivazione = kT;
  t.socket_ = std::make_unique<net::TTCPBlockSocket>();
  t.socket_->SetSocket(second.accepted);
  t.socket_->ip = "10.0.0.2";
  CheckSources(lists_, steps_, kT + 1);
  EXPECT_EQ(ReadFor(second.client, 11, 2000), "REQUEST 0-2");
  EXPECT_TRUE(download_->is_getting_phash);
  EXPECT_EQ(t.global_size, 3);
  // is_getting_phash belongs to the download, not the source, so idling the source that was asking
  // has to clear it.
  SourceDoIdle(lists_, t, true, kT + 2);
  EXPECT_FALSE(download_->is_getting_phash);
  EXPECT_TRUE(PeerClosed(second.client, 2000));
  ::close(second.client);
  ::close(pair.client);
}

// The connection itself succeeds, as poll_code_ stays 0; the missing range alone sends the source
// back to idle and releases its socket.
TEST_F(DownloadSourcesTest, NoFreeRangeIdlesAndClosesTheConnection) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.accepted, 0);
  range_free_ = false;
  trisorsa_download& s = AddSource(1, tSourceState::srs_connecting);
  s.tick_attivazione = kT;
  s.socket_ = std::make_unique<net::TTCPBlockSocket>();
  s.socket_->SetSocket(pair.accepted);
  CheckSources(lists_, steps_, kT + 1);
  EXPECT_EQ(s.state, tSourceState::srs_idle);
  EXPECT_EQ(s.socket_, nullptr);
  EXPECT_TRUE(PeerClosed(pair.client, 2000));
  ::close(pair.client);
}

// One row of the failure table: the first fields set up the node and the source, the last two give
// the outcome. When destroyed is true, expected is not read.
struct FailureCase {
  const char* name;
  bool node_firewalled;
  bool source_firewalled;
  bool has_servers;
  uint8_t failures_before;
  bool to_lan;
  int32_t poll_code;  // 0: the connection never completes (time-out)
  tSourceState expected;
  bool destroyed;
};

class ConnectionFailureTest : public DownloadSourcesTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectionFailureTest, LeadsToPushIdleOrDrop) {
  const FailureCase& c = GetParam();
  firewalled_ = c.node_firewalled;
  trisorsa_download& s = AddSource(1, tSourceState::srs_connecting);
  s.isFirewalled = c.source_firewalled;
  s.num_fail = c.failures_before;
  if (c.has_servers) s.InsertServer(0x04030201u, 1214, true);  // 1.2.3.4
  if (c.to_lan) s.ip_interno = 0x0101A8C0u;  // 192.168.1.1
  // No descriptor is set, since the poll step is scripted; just the address text is filled in.
  s.socket_ = std::make_unique<net::TTCPBlockSocket>();
  s.socket_->ip = c.to_lan ? "192.168.1.1" : "10.0.0.1";
  s.tick_attivazione = kT;
  // A time-out case runs at exactly kConnectMs with the poll still answering 0, which one tick
  // earlier means connected, so the full interval matters. A coded failure is checked after 10 ms,
  // well before the time-out.
  uint32_t at = kT + kConnectMs;
  if (c.poll_code != 0) {
    poll_code_ = c.poll_code;
    at = kT + 10;
  }
  CheckSources(lists_, steps_, at);
  // Returns before s is touched again, because the source it refers to has been freed.
  if (c.destroyed) {
    EXPECT_TRUE(download_->lista_risorse.empty());
    return;
  }
  ASSERT_EQ(download_->lista_risorse.size(), 1u);
  EXPECT_EQ(s.state, c.expected);
  if (c.expected == tSourceState::srs_waitingPush || c.expected == tSourceState::srs_UDPPushing) {
    EXPECT_EQ(s.randoms, "0A1B2C3D");
    EXPECT_EQ(s.socket_, nullptr);
  }
  // A failed internal address is overwritten with the external one, so the source goes idle for
  // another try instead of going to a push, even though it is firewalled and has servers.
  if (c.to_lan) {
    EXPECT_TRUE(s.failed_ipint);
    EXPECT_EQ(s.ip_interno, s.ip);
  }
}

// Rows differ in few fields to isolate each rule. node_firewalled turns a TCP push into a UDP one;
// without servers, 2 earlier failures leave the source idle and 3 drop it. The names become test
// names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionFailureTest,
    ::testing::Values(
        FailureCase{"RefusedReachableNodePushesOverTcp", false, true, true, 0, false, 111,
                    tSourceState::srs_waitingPush, false},
        FailureCase{"RefusedFirewalledNodePushesOverUdp", true, true, true, 0, false, 111,
                    tSourceState::srs_UDPPushing, false},
        FailureCase{"TimeoutFirewalledWithServersPushes", false, true, true, 0, false, 0,
                    tSourceState::srs_waitingPush, false},
        FailureCase{"TimeoutReachableSourceIdles", false, false, true, 0, false, 0,
                    tSourceState::srs_idle, false},
        FailureCase{"TimeoutWithoutServersIdlesAtFirst", false, true, false, 2, false, 0,
                    tSourceState::srs_idle, false},
        FailureCase{"TimeoutWithoutServersDropsAfterThree", false, true, false, 3, false, 0,
                    tSourceState::srs_idle, true},
        FailureCase{"LanTimeoutTurnsToTheExternalAddress", false, true, true, 0, true, 0,
                    tSourceState::srs_idle, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace taliq::transfer::download::test
