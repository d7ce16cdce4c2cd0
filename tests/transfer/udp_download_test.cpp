// The download side of UDP transfers on loopback addresses: a pushed source fetched from the
// real upload server through a relaying supernode (127.0.0.3), and a scripted uploader for the
// piece-hash index, busy, error and broken answers, retries and give-ups, on a fake tick.
#include <gtest/gtest.h>

#include <cerrno>

#include "foundation/sha1.h"
#include "platform/error_codes.h"
#include "tests/transfer/udp_test_socket.h"
#include "tests/transfer/upload_fixture.h"
#include "transfer/download/udp_client.h"

namespace taliq::transfer::download::test {
namespace {

using overlay::TDownloadState;
using overlay::tSourceState;
using upload::test::Ip;
using upload::test::Le;

constexpr uint32_t kT = 0xFFFFF000u;  // the tick wraps during the tests

using Udp = transfer::test::TestUdpSocket;

// The engine's side: one download, one source pushed over UDP from 127.0.0.5.
class UdpDownloadBase {
 protected:
  void MakeDownload(const std::string& sha1, int64_t size, const std::string& path) {
    auto d = std::make_unique<tdownload>();
    d->hash_sha1 = sha1;
    d->size = size;
    d->filename = path;
    d->stream = TFile::Open(path, TFile::Mode::kCreate);
    download_ = d.get();
    lists_.download_list.push_back(std::move(d));
    steps_.firewalled = [] { return true; };
    steps_.draw_token = [] { return std::string("0A0B0C0D"); };
    steps_.open_udp = [] { return OpenUdpSocket("127.0.0.5", [](uint32_t) { return 0u; }); };
    steps_.udp_header_fields = [](tdownload&, trisorsa_download&) {
      return TransferField(kFieldAgent, kTransferAgent) + TransferField(kFieldNickname, "4242") +
             TransferField(kFieldConnectionDetails, Le(Ip("127.0.0.5"), 4) + Le(9000, 2) +
                                                        Le(0, 4));
    };
    steps_.assign_range = [this](tdownload& d, trisorsa_download& s) {
      if (ranges_given_ >= ranges_.size()) return false;
      s.start_byte = ranges_[ranges_given_].first;
      s.end_byte = ranges_[ranges_given_].second;
      s.global_size = s.end_byte - s.start_byte + 1;
      ++ranges_given_;
      (void)d;
      return true;
    };
    hooks_.write = [](tdownload&, trisorsa_download&, TWriteCache& cache, const char* data,
                      size_t n) { cache.write(data, n); };
    hooks_.complete = [this](tdownload&) { ++completions_; };
    hooks_.draw = [](uint32_t) { return 0x1234u; };
    hooks_.counters = &counters_;
  }
  // A source at `ip` known through the supernode at (server, server_port), pushed at once.
  trisorsa_download& AddPushedSource(uint32_t ip, uint32_t server, uint16_t server_port) {
    auto s = std::make_unique<trisorsa_download>();
    s->ip = ip;
    s->nickname = "up";
    s->his_servers.push_back(Le(server, 4) + Le(server_port, 2));
    s->download = download_;
    trisorsa_download& ref = *s;
    download_->lista_risorse.push_back(std::move(s));
    push_add(lists_, ref, steps_);
    return ref;
  }
  bool Step(trisorsa_download& s) {
    return UdpStep(lists_, *download_, s, steps_, hooks_, udp_, counters_, tick_);
  }
  void FreeAll() {
    for (auto& d : lists_.download_list) {
      for (auto& s : d->lista_risorse) CloseUdp(*s);
    }
    lists_.extras.clear();  // their write caches write to the download's file
    lists_.download_list.clear();
  }
  bool Owned(const trisorsa_download* s) const {
    for (const auto& p : download_->lista_risorse) {
      if (p.get() == s) return true;
    }
    return false;
  }

  EngineLists lists_;
  tdownload* download_ = nullptr;
  SourceSteps steps_;
  ReceiveHooks hooks_;
  UdpHooks udp_;
  ReceiveCounters counters_;
  std::vector<std::pair<int64_t, int64_t>> ranges_;
  size_t ranges_given_ = 0;
  int completions_ = 0;
  uint32_t tick_ = kT;
};

class UdpDownloadTest : public upload::test::UploadServerFixture, public UdpDownloadBase {
 protected:
  void SetUp() override {
    state_->firewalled = true;
    state_->supernodes.insert(Ip("127.0.0.3"));
    StartServer();
    Advance(60001);  // the UDP socket opens at the first minute step of a firewalled node
    for (int i = 0; i < 100 && server_->UdpPort() == 0; ++i) Settle(10);
    ASSERT_EQ(server_->UdpPort(), server_->ListeningPort() + 1);
  }
  void TearDown() override {
    FreeAll();
    UploadServerFixture::TearDown();
  }
};

TEST_F(UdpDownloadTest, PushedSourceFetchesTheFileFromTheUploadServer) {
  const std::string sha1 = Share("udp_download_file.bin", 30000);
  ASSERT_EQ(sha1.size(), 20u);
  const std::string path = (home() / "sync_udp.bin").string();
  MakeDownload(sha1, 30000, path);
  ranges_ = {{0, 12999}, {13000, 29999}};
  std::vector<std::string> alternates;
  udp_.alt_sources = [&](tdownload&, std::string_view packed) { alternates.emplace_back(packed); };

  Udp supernode("127.0.0.3");
  trisorsa_download& s = AddPushedSource(Ip("127.0.0.1"), Ip("127.0.0.3"), supernode.port());
  ASSERT_EQ(s.state, tSourceState::srs_UDPPushing);
  ASSERT_GE(s.UDP_Socket, 0);

  // The push request reaches the supernode, which answers and relays it as the real one does.
  EXPECT_FALSE(Step(s));
  uint32_t from_ip = 0;
  uint16_t from_port = 0;
  const std::string push = supernode.Receive(2000, &from_ip, &from_port);
  ASSERT_EQ(push.size(), 29u);
  EXPECT_EQ(push.substr(0, 5), "\x02" + Le(Ip("127.0.0.1"), 4));
  EXPECT_EQ(push.substr(5, 20), sha1);
  EXPECT_EQ(from_ip, Ip("127.0.0.5"));
  std::string relayed = push;
  relayed[0] = 5;
  relayed.replace(1, 4, Le(server_->UdpPort(), 2) + Le(0, 2));
  supernode.SendTo(from_ip, from_port, relayed);
  supernode.SendTo(Ip("127.0.0.1"), server_->UdpPort(),
                   "\x06" + Le(from_ip, 4) + Le(from_port, 2) + push.substr(5));

  for (int i = 0; i < 3000 && completions_ == 0; ++i) {
    RunUdpSources(lists_, steps_, hooks_, udp_, counters_, tick_);
    tick_ += 20;
    if (i % 10 == 0) Advance(20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(completions_, 1);
  EXPECT_EQ(download_->state, TDownloadState::dlRebuilding);
  EXPECT_EQ(download_->progress, 30000);
  EXPECT_EQ(counters_.brecv, 30000);
  EXPECT_EQ(ranges_given_, 2u);
  EXPECT_EQ(alternates.size(), 2u);  // the first answer of each range carries header fields
  download_->stream.reset();
  std::ifstream in(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(Sha1Str(written), Sha1Str(contents_[sha1]));
}

// A scripted uploader on 127.0.0.1 and supernode on 127.0.0.3.
class UdpScriptedTest : public taliq::test::TempHomeTest, public UdpDownloadBase {
 protected:
  void SetUp() override {
    net::InitSocketInterface();
    sha1_ = std::string(20, '\x42');
    MakeDownload(sha1_, 20000, (home() / "sync_scripted.bin").string());
    source_ = &AddPushedSource(Ip("127.0.0.1"), Ip("127.0.0.3"), supernode_.port());
  }
  void TearDown() override { FreeAll(); }

  // Runs the step until the supernode or uploader gets a datagram; returns it.
  std::string Await(Udp& at, int steps = 5) {
    for (int i = 0; i < steps; ++i) {
      if (Owned(source_)) Step(*source_);
      std::string got = at.Receive(100, &peer_ip_, &peer_port_);
      if (!got.empty()) return got;
      tick_ += 100;
    }
    return {};
  }
  std::string H(uint8_t opcode) {
    return std::string(1, static_cast<char>(opcode)) + sha1_ + Le(handle(), 4);
  }
  uint32_t handle() { return lists_.extras[source_].udp_handle; }
  // Pushes through the supernode, has the uploader ping, and answers the file check with 11.
  void ReachFileCheck() {
    ASSERT_EQ(Await(supernode_).substr(0, 1), "\x02");
    uploader_.SendTo(Ip("127.0.0.5"), peer_port_, "\x0D");
    ::usleep(20000);
    const std::string check = Await(uploader_);
    ASSERT_EQ(check, H(10));
    EXPECT_EQ(source_->state, tSourceState::srs_waitingForUserUdpAck);
  }
  void Answer(std::string_view bytes) {
    uploader_.SendTo(Ip("127.0.0.5"), peer_port_, bytes);
    ::usleep(20000);
  }
  std::string PieceAnswer(uint64_t offset, const std::string& data, bool hash = true,
                          std::string extra = "") {
    std::string d = H(21) + Le(offset, 8) + extra;
    if (hash) d += TransferField(36, Sha1Str(data));
    return d + TransferField(35, data);
  }

  Udp supernode_{"127.0.0.3"};
  Udp uploader_{"127.0.0.1"};
  std::string sha1_;
  trisorsa_download* source_ = nullptr;
  uint32_t peer_ip_ = 0;
  uint16_t peer_port_ = 0;
};

TEST_F(UdpScriptedTest, UnansweredPushesGiveUpAndDropTheSupernode) {
  std::vector<uint32_t> sent_at;
  for (int i = 0; i < 400 && source_->state == tSourceState::srs_UDPPushing; ++i) {
    Step(*source_);
    if (!supernode_.Receive(0).empty()) sent_at.push_back(tick_ - kT);
    tick_ += 100;
  }
  EXPECT_EQ(sent_at, (std::vector<uint32_t>{0, 2000, 6000, 14000, 30000}));
  EXPECT_EQ(source_->state, tSourceState::srs_idle);
  EXPECT_TRUE(source_->his_servers.empty());
  EXPECT_EQ(source_->UDP_Socket, -1);
}

TEST_F(UdpScriptedTest, RefusingSupernodeIsDropped) {
  const std::string push = Await(supernode_);
  ASSERT_EQ(push.size(), 29u);
  std::string refused = push;
  refused[0] = 3;
  supernode_.SendTo(Ip("127.0.0.5"), peer_port_, refused);
  ::usleep(20000);
  EXPECT_TRUE(Step(*source_));
  EXPECT_EQ(source_->state, tSourceState::srs_idle);
  EXPECT_TRUE(source_->his_servers.empty());
}

TEST_F(UdpScriptedTest, PiecesAreCheckedRetriedAndWritten) {
  ranges_ = {{100, 8291 + 10}};
  ReachFileCheck();
  Answer(H(11));
  // The first request carries the header fields and asks for as much as the uploader gives.
  std::string request = Await(uploader_);
  ASSERT_GT(request.size(), 35u);
  EXPECT_EQ(request.substr(0, 35), H(30) + Le(100, 8) + Le(0, 2));
  EXPECT_EQ(source_->state, tSourceState::srs_waitingForUserUDPPieceAck);

  const std::string first(8192, 'a');
  // At another offset: not taken; one byte more than its field: dropped; a wrong hash: asked
  // again at once.
  Answer(PieceAnswer(99, first));
  EXPECT_FALSE(Step(*source_));
  std::string tampered = PieceAnswer(100, first);
  tampered.push_back('x');
  Answer(tampered);
  EXPECT_TRUE(Step(*source_));
  EXPECT_EQ(download_->progress, 0);
  std::string bad = PieceAnswer(100, first);
  bad.back() = 'b';
  Answer(bad);
  EXPECT_TRUE(Step(*source_));
  EXPECT_EQ(uploader_.Receive(500).substr(0, 35), H(30) + Le(100, 8) + Le(0, 2));

  const std::string fields = TransferField(9, "ZELK 0.0.1.3054") + TransferField(2, "987") +
                             TransferField(13, Le(Ip("127.0.0.1"), 4) + Le(6346, 2) +
                                                   Le(0x0200000A, 4));
  Answer(PieceAnswer(100, first, true, fields));
  EXPECT_TRUE(Step(*source_));
  EXPECT_EQ(source_->state, tSourceState::srs_UDPDownloading);
  EXPECT_EQ(download_->state, TDownloadState::dlDownloading);
  EXPECT_EQ(source_->nickname, "987@Zelk");
  EXPECT_EQ(source_->version, "0.0.1.3054");
  EXPECT_EQ(source_->porta, 6346);
  EXPECT_EQ(source_->ip_interno, 0x0200000Au);
  EXPECT_EQ(source_->size_to_receive, 10);
  // The next request goes at once, without header fields, for the 10 bytes left.
  EXPECT_EQ(uploader_.Receive(500), H(30) + Le(8292, 8) + Le(10, 2));
  Answer(PieceAnswer(8292, "0123456789", false));
  EXPECT_TRUE(Step(*source_));
  EXPECT_EQ(download_->progress, 8202);
  EXPECT_EQ(counters_.brecv, 8202);
  EXPECT_EQ(source_->state, tSourceState::srs_idle);  // no further range
  EXPECT_EQ(download_->num_in_down, 0u);
  EXPECT_EQ(download_->state, TDownloadState::dlProcessing);
}

// A piece that cannot be written ends its range as the download's file error: the uploader that
// sent it stays a source, unbanned, and the download begins nothing more.
TEST_F(UdpScriptedTest, AFailedWriteIsTheDownloadsFileError) {
  ranges_ = {{0, 99}};
  download_->stream = TFile::Open((home() / "sync_scripted.bin").string(), TFile::Mode::kRead);
  ASSERT_NE(download_->stream, nullptr);
  ReachFileCheck();
  Answer(H(11));
  ASSERT_EQ(Await(uploader_).substr(0, 1), "\x1E");
  Answer(PieceAnswer(0, std::string(100, 'a')));
  EXPECT_TRUE(Step(*source_));
  EXPECT_EQ(download_->state, TDownloadState::dlFileError);
  EXPECT_EQ(download_->ercode, platform::ErrorFromErrno(EBADF));
  ASSERT_TRUE(Owned(source_));
  EXPECT_EQ(source_->state, tSourceState::srs_idle);
  EXPECT_FALSE(download_->isBannedIp(Ip("127.0.0.1")));
  EXPECT_EQ(download_->num_in_down, 0u);
}

struct AnswerCase {
  const char* name;
  std::string (*make)(UdpScriptedTest&);
  bool destroyed;
  int32_t queued;
};

class UdpAnswerCases : public UdpScriptedTest, public ::testing::WithParamInterface<AnswerCase> {
 public:
  std::string Busy() { return H(32) + Le(0, 8) + TransferField(2, "") + TransferField(9, ""); }
  std::string Error() { return H(33) + Le(0, 8) + std::string(1, '\x02'); }
  std::string WrongHandle() {
    return std::string(1, '\x15') + sha1_ + Le(handle() + 1, 4) + Le(0, 8) + "x";
  }
};

TEST_P(UdpAnswerCases, AnswersToAPieceRequest) {
  ranges_ = {{0, 99}};
  ReachFileCheck();
  Answer(H(11));
  ASSERT_EQ(Await(uploader_).substr(0, 1), "\x1E");
  Answer(GetParam().make(*this));
  EXPECT_TRUE(Step(*source_));
  if (GetParam().destroyed) {
    EXPECT_FALSE(Owned(source_));
    return;
  }
  EXPECT_EQ(source_->state, tSourceState::srs_idle);
  EXPECT_EQ(source_->queued_position, GetParam().queued);
  if (GetParam().queued != 0) {
    EXPECT_EQ(source_->next_poll, tick_ + 60000);
    EXPECT_EQ(source_->nickname, "taliq_1234@Zelk");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UdpAnswerCases,
    ::testing::Values(AnswerCase{"Busy", [](UdpScriptedTest& t) {
                                   return static_cast<UdpAnswerCases&>(t).Busy();
                                 }, false, 102},
                      AnswerCase{"Error", [](UdpScriptedTest& t) {
                                   return static_cast<UdpAnswerCases&>(t).Error();
                                 }, true, 0},
                      AnswerCase{"WrongHandle", [](UdpScriptedTest& t) {
                                   return static_cast<UdpAnswerCases&>(t).WrongHandle();
                                 }, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// "Not available" (12) also comes while the sharer's library pass runs: the source is idled
// for the back-off of an idle source and then pushed again, and its file check then succeeds.
TEST_F(UdpScriptedTest, FileCheckNotAvailableIsTriedAgainAfterTheBackOff) {
  ranges_ = {{0, 99}};
  ReachFileCheck();
  Answer(H(12));
  EXPECT_TRUE(Step(*source_));
  ASSERT_TRUE(Owned(source_));
  EXPECT_EQ(source_->state, tSourceState::srs_idle);
  EXPECT_EQ(source_->tick_attivazione, tick_);
  EXPECT_EQ(source_->UDP_Socket, -1);
  EXPECT_FALSE(source_->his_servers.empty());

  // The engine's next try, once the back-off has passed: the library now lists the file.
  tick_ += 45000;
  push_add(lists_, *source_, steps_);
  ReachFileCheck();
  Answer(H(11));
  EXPECT_EQ(Await(uploader_).substr(0, 35), H(30) + Le(0, 8) + Le(100, 2));
  EXPECT_EQ(source_->state, tSourceState::srs_waitingForUserUDPPieceAck);

}

TEST_F(UdpScriptedTest, FileCheckAnsweredOtherwiseDestroysTheSource) {
  ReachFileCheck();
  Answer(H(14));
  EXPECT_TRUE(Step(*source_));
  EXPECT_FALSE(Owned(source_));
}

TEST_F(UdpScriptedTest, PieceRequestsGiveUpAfterFiveUnanswered) {
  ranges_ = {{0, 99}};
  ReachFileCheck();
  Answer(H(11));
  int requests = 0;
  for (int i = 0; i < 400 && Owned(source_) && source_->state != tSourceState::srs_idle; ++i) {
    Step(*source_);
    if (!uploader_.Receive(0).empty()) ++requests;
    tick_ += 250;
  }
  EXPECT_EQ(requests, 5);
  EXPECT_EQ(source_->state, tSourceState::srs_idle);
}

TEST_F(UdpScriptedTest, PieceHashIndexIsFetchedAtTheOffsetsAskedFor) {
  download_->FPieceSize = 16384;
  std::string stream;
  bool complete_at_end = false;
  hooks_.start_phash = [&](tdownload& d, trisorsa_download&, std::string_view, bool& done) {
    d.phash_Stream = TFile::Open((home() / "phash.tmp").string(), TFile::Mode::kCreate);
    done = false;
    return d.phash_Stream != nullptr;
  };
  hooks_.append_phash = [&](tdownload& d, std::string_view bytes) {
    // Never past the 1,500 bytes this list has.
    const size_t room = 1500 - stream.size();
    stream.append(bytes.substr(0, std::min(room, bytes.size())));
    d.phash_Stream->WriteAt(0, stream);
  };
  hooks_.corrupt_phash = [&](tdownload&, trisorsa_download&, bool& done) {
    done = complete_at_end = stream.size() == 1500;
    return false;
  };
  hooks_.load_pieces = [](tdownload& d) {
    d.FPieces.assign(2, TDownloadPiece{});
    d.FPieces[1].FOffset = 16384;
  };
  ReachFileCheck();
  Answer(H(11));
  ASSERT_EQ(Await(uploader_), H(20) + Le(0, 4));
  EXPECT_EQ(source_->state, tSourceState::srs_UDPreceivingICH);
  EXPECT_TRUE(download_->is_getting_phash);
  // A late answer to a file check sent again after a ping is not taken.
  Answer(H(11));
  EXPECT_FALSE(Step(*source_));
  EXPECT_EQ(source_->state, tSourceState::srs_UDPreceivingICH);
  // An answer for another offset is not taken; a full one asks for the next offset.
  Answer(H(21) + Le(1000, 4) + Le(1500, 4) + std::string(1000, 'i'));
  EXPECT_FALSE(Step(*source_));
  Answer(H(21) + Le(0, 4) + Le(1500, 4) + std::string(1000, 'i'));
  EXPECT_TRUE(Step(*source_));
  EXPECT_EQ(uploader_.Receive(500), H(20) + Le(1000, 4));
  // The last answer is shorter and ends the list, even when it carries more than belongs.
  Answer(H(21) + Le(1000, 4) + Le(1500, 4) + std::string(600, 'j'));
  EXPECT_TRUE(Step(*source_));
  EXPECT_EQ(stream.size(), 1500u);
  EXPECT_TRUE(complete_at_end);
  EXPECT_FALSE(download_->is_getting_phash);
  EXPECT_EQ(download_->FPieces.size(), 2u);
  EXPECT_EQ(source_->state, tSourceState::srs_waitingForUserUdpAck);
}

}  // namespace
}  // namespace taliq::transfer::download::test
