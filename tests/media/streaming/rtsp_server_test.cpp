// The transmitter's RTSP side: SETUP's Transport cases and rulings, sessions kept per
// connection, and GStreamer and FFmpeg pulling a two-tone signal from it.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "media/base/object.h"
#include "media/streaming/ip_transmitter.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/stream_fixtures.h"
#include "tests/servers/media_peers.h"

namespace taliq::media::test {
namespace {

using namespace std::chrono_literals;
using taliq::test::ChildProcess;
using taliq::test::ReadWholeFile;
using taliq::test::WaitUntil;

// A transmitter serving `sdp` at rtsp://ip:port/live, fed with a two-tone signal (`hz` and
// 2.5 times `hz`, 0.2 of full scale each) at real-time pace while it lives.
class ServedTone {
 public:
  ServedTone(const char* ip, const std::string& sdp, int rate, double hz)
      : port_(FreeLoopbackPort(ip, true)), url_("rtsp://" + std::string(ip) + ":" +
                                                std::to_string(port_) + "/live") {
    tx_ = unaMake<TunaIPTransmitter>();
    tx_->setSDP(sdp);
    tx_->setBind2ip(ip);
    tx_->setURI(url_);
    ok_ = tx_->open();
    feeder_ = std::thread([this, rate, hz] {
      const std::string tone = TwoTone(rate, hz, hz * 2.5, 1.0, 0.2);
      const size_t block = static_cast<size_t>(rate / 50 * 2);
      auto next = std::chrono::steady_clock::now();
      for (size_t at = 0; !stop_; at = (at + block) % tone.size()) {
        tx_->write(tone.data() + at, static_cast<uint32_t>(block));
        next += 20ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~ServedTone() {
    stop_ = true;
    feeder_.join();
    tx_->close();
  }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  const std::string& url() const { return url_; }
  TunaIPTransmitter& tx() { return *tx_; }

 private:
  uint16_t port_;
  std::string url_;
  unaPtr<TunaIPTransmitter> tx_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

class RtspServerTest : public SocketLayerTest {
 protected:
  std::string log(const std::string& name) const { return scratch(name).string(); }
};

TEST_F(RtspServerTest, SetupTransportCasesAndSessionsPerConnection) {
  ServedTone served("127.0.0.95", "v=0\r\nm=audio 0 RTP/AVP 8\r\n", 8000, 1000);
  ASSERT_TRUE(served.ok()) << served.tx().descriptionError();
  RtspTestClient a("127.0.0.95", served.port(), "127.0.0.96");
  const std::string describe = a.Request("DESCRIBE", served.url());
  EXPECT_EQ(RtspTestClient::Code(describe), 200) << describe;
  EXPECT_EQ(RtspTestClient::Header(describe, "Content-Type"), "application/sdp");
  EXPECT_NE(describe.find("\r\nm=audio 0 RTP/AVP 8\r\n"), std::string::npos) << describe;
  EXPECT_NE(describe.find("s=Live streaming by TunaIPTransmitter"), std::string::npos);

  const std::string setup =
      a.Request("SETUP", served.url(), "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n");
  ASSERT_EQ(RtspTestClient::Code(setup), 200) << setup;
  const std::string transport = RtspTestClient::Header(setup, "Transport");
  EXPECT_EQ(transport.find("RTP/AVP;unicast;source=127.0.0.95;destination=127.0.0.96;"
                           "client_port=5000-5001;server_port="),
            0u)
      << transport;
  const std::string serverPorts = transport.substr(transport.find("server_port=") + 12);
  EXPECT_NE(serverPorts.find('-'), std::string::npos);
  const std::string session = RtspTestClient::Header(setup, "Session");
  ASSERT_FALSE(session.empty());
  EXPECT_GE(unaIPTransRTSPSession::session2id(session), 0) << session;
  unaIPTransRTSPSession made("", 0, 0, "");
  ASSERT_TRUE(served.tx().sessionBySession(session, made));
  EXPECT_EQ(made.f_destURI, "rtp://127.0.0.96:5000/");
  EXPECT_EQ(made.f_destPath, "/");

  // A second SETUP is served by the same root.
  const std::string again =
      a.Request("SETUP", served.url(), "Transport: RTP/AVP;unicast;client_port=5002-5003\r\n");
  ASSERT_EQ(RtspTestClient::Code(again), 200) << again;
  EXPECT_NE(RtspTestClient::Header(again, "Transport").find("server_port=" + serverPorts),
            std::string::npos);
  // A client that lists a transport this server cannot send over, then one it can, is served
  // over the second.
  const std::string fallback = a.Request(
      "SETUP", served.url(),
      "Transport: RTP/AVP/TCP;unicast;interleaved=0-1, RTP/AVP;unicast;client_port=5006-5007\r\n");
  ASSERT_EQ(RtspTestClient::Code(fallback), 200) << fallback;
  EXPECT_NE(RtspTestClient::Header(fallback, "Transport").find("client_port=5006-5007"),
            std::string::npos);
  EXPECT_EQ(served.tx().getDestCount(), 3);

  const struct {
    const char* transport;
    int code;
  } refused[] = {
      {"Transport: RAW/RAW/UDP;unicast;client_port=5004-5005\r\n", 406},
      {"", 456},
      // RTP inside the RTSP connection is not sent, and a unicast stream needs its port.
      {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", 461},
      {"Transport: RTP/AVP/TCP;unicast;client_port=5004-5005\r\n", 461},
      {"Transport: RTP/AVP;unicast;interleaved=0-1\r\n", 461},
      {"Transport: RTP/AVP;unicast\r\n", 461},
      {"Transport: RTP/AVP;unicast;destination=127.0.0.200;client_port=5004-5005\r\n", 403},
      {"Transport: RTP/AVP;unicast;destination=localhost;client_port=5004-5005\r\n", 403},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.transport);
    EXPECT_EQ(RtspTestClient::Code(a.Request("SETUP", served.url(), r.transport)), r.code);
  }
  EXPECT_EQ(served.tx().getDestCount(), 3);
  EXPECT_EQ(RtspTestClient::Code(a.Request("RECORD", served.url(), "Session: " + session + "\r\n")),
            405);

  RtspTestClient b("127.0.0.95", served.port(), "127.0.0.97");
  const std::string setupB = b.Request(
      "SETUP", served.url(),
      "Transport: RTP/AVP;unicast;destination=127.0.0.97;client_port=6000-6001\r\n");
  ASSERT_EQ(RtspTestClient::Code(setupB), 200) << setupB;
  const std::string sessionB = RtspTestClient::Header(setupB, "Session");
  // Another connection's session is not found from here.
  EXPECT_EQ(RtspTestClient::Code(b.Request("PLAY", served.url(), "Session: " + session + "\r\n")),
            454);
  EXPECT_EQ(
      RtspTestClient::Code(b.Request("TEARDOWN", served.url(), "Session: " + session + "\r\n")),
      454);
  const std::string play = b.Request("PLAY", served.url(), "Session: " + sessionB + "\r\n");
  EXPECT_EQ(RtspTestClient::Code(play), 200);
  EXPECT_EQ(RtspTestClient::Header(play, "Range"), "npt=0.000-");
  EXPECT_EQ(served.tx().getDestCount(), 4);

  // Closing a connection removes its sessions only.
  a.Close();
  EXPECT_TRUE(WaitUntil([&] { return served.tx().getDestCount() == 1; }, 5s))
      << served.tx().getDestCount();
  EXPECT_TRUE(served.tx().sessionBySession(sessionB, made));
  EXPECT_EQ(
      RtspTestClient::Code(b.Request("TEARDOWN", served.url(), "Session: " + sessionB + "\r\n")),
      200);
  EXPECT_EQ(served.tx().getDestCount(), 0);
  // The last session gone, the next SETUP makes a new root.
  EXPECT_EQ(RtspTestClient::Code(b.Request("SETUP", served.url(),
                                           "Transport: RTP/AVP;unicast;client_port=6002-6003\r\n")),
            200);
}

// True when gst-launch ended well: exit 0, or exit 1 where every error is rtspsrc (1.22) losing
// its own PAUSE on the way down after the EOS. Its close flushes the connection, and when that
// lands before the PAUSE is written, rtspsrc reads the flush as the server's end of file. The
// connection is still open then: the TEARDOWN that follows is answered.
bool GstEndedWell(int status, const std::string& log) {
  if (status == 0) return true;
  if (status != 1 || log.find("gst_rtspsrc_pause ()") == std::string::npos) return false;
  // Each error report runs from "ERROR: " to the next empty line.
  for (size_t at = log.find("ERROR: "); at != std::string::npos; at = log.find("ERROR: ", at + 1)) {
    const std::string report = log.substr(at, log.find("\n\n", at) - at);
    const bool pauseLost = report.find("GstRTSPSrc:rtspsrc0") != std::string::npos &&
                           report.find("(Received end-of-file)") != std::string::npos &&
                           (report.find("gst_rtspsrc_pause ()") != std::string::npos ||
                            report.find("gst_rtspsrc_try_send ()") != std::string::npos);
    if (!pauseLost) return false;
  }
  return true;
}

// Pulls with `argv`, which ends by itself, then measures the WAV.
void CheckPulledTone(const std::vector<std::string>& argv, const std::string& wav,
                     const std::string& logPath, int rate, double hz) {
  ChildProcess pull(argv, logPath);
  const int status = pull.Wait();
  EXPECT_TRUE(argv[0] == "gst-launch-1.0" ? GstEndedWell(status, ReadWholeFile(logPath))
                                          : status == 0)
      << status << "\n"
      << ReadWholeFile(logPath);
  int wavRate = 0;
  const std::string pcm = WavData(ReadWholeFile(wav), &wavRate);
  EXPECT_EQ(wavRate, rate);
  ASSERT_GT(pcm.size(), size_t(rate)) << ReadWholeFile(logPath);
  // Both tones come out at their level; between them there is next to nothing.
  const std::string settled = pcm.substr(pcm.size() / 4);
  for (double f : {hz, hz * 2.5})
    EXPECT_NEAR(ToneAmplitude(settled, rate, f), 0.2 * 32767, 0.2 * 32767 * 0.15) << f;
  EXPECT_LT(ToneAmplitude(settled, rate, hz * 1.75), 0.2 * 32767 * 0.05);
}

TEST_F(RtspServerTest, GStreamerPullsALawFromTheServer) {
  ServedTone served("127.0.0.98", "v=0\r\nm=audio 0 RTP/AVP 8\r\n", 8000, 800);
  ASSERT_TRUE(served.ok()) << served.tx().descriptionError();
  const std::string wav = log("gst.wav");
  // The pull ends on its own after 3 s of packets, so the WAV is whole before the pipeline
  // goes down.
  CheckPulledTone({"gst-launch-1.0", "-q", "rtspsrc", "location=" + served.url(), "protocols=udp",
                   "!", "identity", "eos-after=150", "!", "rtppcmadepay", "!", "alawdec", "!",
                   "wavenc", "!", "filesink", "location=" + wav},
                  wav, log("gst.log"), 8000, 800);
  EXPECT_TRUE(WaitUntil([&] { return served.tx().getDestCount() == 0; }, 5s));
}

TEST_F(RtspServerTest, FFmpegPullsALawAndL16FromTheServer) {
  const struct {
    const char* name;
    const char* sdp;
    int rate;
  } cases[] = {
      {"pcma", "v=0\r\nm=audio 0 RTP/AVP 8\r\n", 8000},
      {"l16", "v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 L16/16000/1\r\n", 16000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServedTone served("127.0.0.99", c.sdp, c.rate, 1200);
    ASSERT_TRUE(served.ok()) << served.tx().descriptionError();
    const std::string wav = log(std::string(c.name) + ".wav");
    CheckPulledTone({"ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "udp", "-i",
                     served.url(), "-t", "2", "-c:a", "pcm_s16le", "-y", wav},
                    wav, log(std::string(c.name) + ".log"), c.rate, 1200);
  }
}

}  // namespace
}  // namespace taliq::media::test
