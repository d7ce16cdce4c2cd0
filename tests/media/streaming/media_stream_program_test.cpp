// media-stream run as a user runs it: receiving a GStreamer stream into a WAV file, sending a
// WAV file to a receiver and serving it over RTSP, and the errors.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/rtp_fixtures.h"
#include "tests/media/streaming/stream_fixtures.h"
#include "tests/servers/media_peers.h"
#include "tests/servers/ntp_servers.h"
#include "tests/servers/stun_servers.h"
#include "tests/support/build_paths.h"

namespace taliq::media::test {
namespace {

using taliq::test::ChildProcess;
using taliq::test::ReadWholeFile;
using taliq::test::RunProgram;
using taliq::test::WaitForPort;
using taliq::test::WriteWholeFile;
using namespace std::chrono_literals;

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

class MediaStreamProgramTest : public SocketLayerTest {};

TEST_F(MediaStreamProgramTest, ReceivesAnRtpStreamIntoAWavFile) {
  uint16_t port = 0;
  {
    UdpPeer probe("127.0.0.72");
    port = probe.port();
  }
  const std::string wav = scratch("out.wav").string();
  ChildProcess program({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "receive", "rtp://127.0.0.72:" + std::to_string(port),
                        "--out", wav, "--seconds", "3"},
                       scratch("program.log").string());
  ChildProcess gst({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=100", "samplesperbuffer=160",
                    "freq=1000", "!", "audio/x-raw,rate=8000,channels=1", "!", "mulawenc", "!",
                    "rtppcmupay", "!", "udpsink", "host=127.0.0.72", "port=" + std::to_string(port)},
                   scratch("gst.log").string());
  ASSERT_EQ(program.Wait(), 0) << ReadWholeFile(scratch("program.log"));
  const std::string data = ReadWholeFile(wav);
  ASSERT_GT(data.size(), 44u + 8000u);
  EXPECT_EQ(data.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(data, 24), 8000u);                  // rate
  EXPECT_EQ(data[22], 1);                            // channels
  EXPECT_EQ(Le32(data, 40), data.size() - 44);       // data size
  const size_t n = (data.size() - 44) / 2;
  std::vector<int16_t> s(n);
  std::memcpy(s.data(), data.data() + 44, n * 2);
  size_t crossings = 0;
  for (size_t i = 1; i < n; ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  EXPECT_NEAR(crossings / 2.0 / (double(n) / 8000), 1000, 60);
}

TEST_F(MediaStreamProgramTest, ErrorsExitNonZeroWithTheComponentsText) {
  const std::string log = scratch("bad.log").string();
  EXPECT_NE(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "receive", "rtp://127.0.0.1:99999", "--out",
                        scratch("x.wav").string(), "--seconds", "1"},
                       log),
            0);
  EXPECT_NE(ReadWholeFile(log).find("Invalid URI, err="), std::string::npos) << ReadWholeFile(log);
  EXPECT_EQ(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "receive", "rtp://127.0.0.1:5004"}, log), 2);

  // A receive that gets nothing leaves an earlier file as it was, and nothing beside it.
  const std::string kept = scratch("kept.wav").string();
  WriteWholeFile(kept, "an earlier recording");
  const std::string quiet = "rtp://127.0.0.74:" + std::to_string(FreeLoopbackPort("127.0.0.74"));
  EXPECT_NE(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "receive", quiet, "--out", kept, "--seconds", "1"},
                       log),
            0);
  EXPECT_NE(ReadWholeFile(log).find("no data received"), std::string::npos) << ReadWholeFile(log);
  EXPECT_EQ(ReadWholeFile(kept), "an earlier recording");
  size_t beside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch(""))) {
    beside += entry.path().filename().string().starts_with("kept.wav.");
  }
  EXPECT_EQ(beside, 0u);
  // A folder that cannot take the file is named before anything is received.
  EXPECT_NE(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "receive", quiet, "--out",
                        scratch("missing/x.wav").string(), "--seconds", "1"},
                       log),
            0);
  EXPECT_NE(ReadWholeFile(log).find("cannot write"), std::string::npos) << ReadWholeFile(log);
}

TEST_F(MediaStreamProgramTest, SendsAWavFileToAReceivingMediaStream) {
  const std::string tone = scratch("tone.wav").string();
  WriteWholeFile(tone, WavFile(Tone(8000, 900, 2.0, 0.4), 8000, 1));
  for (const char* codec : {"PCMU", "GSM", "DVI4", "MPA"}) {
    SCOPED_TRACE(codec);
    const uint16_t port = FreeLoopbackPort("127.0.0.73");
    const std::string uri = "rtp://127.0.0.73:" + std::to_string(port);
    const std::string sdp = std::string("v=0\r\nm=audio 0 RTP/AVP ") +
                            (codec[0] == 'P'   ? "0"
                             : codec[0] == 'G' ? "3"
                             : codec[0] == 'D' ? "5"
                                               : "14") +
                            "\r\n";
    const std::string wav = scratch(std::string(codec) + ".wav").string();
    ChildProcess receiver({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "receive", uri, "--out", wav, "--seconds", "4",
                           "--sdp", sdp},
                          scratch("receive.log").string());
    ASSERT_TRUE(WaitForPort("127.0.0.73", port, true, 10s));
    EXPECT_EQ(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "send", tone, uri, "--codec", codec},
                         scratch("send.log").string()),
              0)
        << ReadWholeFile(scratch("send.log"));
    ASSERT_EQ(receiver.Wait(), 0) << ReadWholeFile(scratch("receive.log"));
    const std::string pcm = WavData(ReadWholeFile(wav));
    ASSERT_GT(pcm.size(), 24000u);
    double hz = 0;
    double rms = 0;
    MeasureTone(pcm.substr(3200), 8000, hz, rms);
    EXPECT_NEAR(hz, 900, 40);
    EXPECT_NEAR(rms, 0.4 * 32767 / std::sqrt(2.0), 2000);
  }
}

TEST_F(MediaStreamProgramTest, SendServesRtspUntilStopped) {
  const std::string tone = scratch("tone.wav").string();
  WriteWholeFile(tone, WavFile(Tone(8000, 600, 0.5, 0.4), 8000, 1));
  const uint16_t port = FreeLoopbackPort("127.0.0.74", true);
  const std::string url = "rtsp://127.0.0.74:" + std::to_string(port) + "/tone";
  ChildProcess sender({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "send", tone, url, "--codec", "PCMA", "--bind",
                       "127.0.0.74"},
                      scratch("send.log").string());
  ASSERT_TRUE(WaitForPort("127.0.0.74", port, false, 10s)) << ReadWholeFile(scratch("send.log"));
  // The half-second file is served over and over: two seconds of it come out.
  const std::string wav = scratch("pulled.wav").string();
  ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "udp",
                        "-i", url, "-t", "2", "-c:a", "pcm_s16le", "-y", wav},
                       scratch("ffmpeg.log").string()),
            0)
      << ReadWholeFile(scratch("ffmpeg.log"));
  const std::string pcm = WavData(ReadWholeFile(wav));
  ASSERT_GT(pcm.size(), 24000u);
  double hz = 0;
  double rms = 0;
  MeasureTone(pcm.substr(1600), 8000, hz, rms);
  EXPECT_NEAR(hz, 600, 30);
  EXPECT_TRUE(sender.Running());
  ::kill(sender.pid(), SIGTERM);
  EXPECT_EQ(sender.Wait(), 0) << ReadWholeFile(scratch("send.log"));
}

TEST_F(MediaStreamProgramTest, SendErrorsExitNonZeroWithTheirText) {
  const std::string tone = scratch("tone.wav").string();
  WriteWholeFile(tone, WavFile(Tone(8000, 600, 0.1), 8000, 1));
  WriteWholeFile(scratch("bad.wav"), "RIFF....WAVEjunk");
  const std::string log = scratch("send.log").string();
  const struct {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{"send", scratch("none.wav").string(), "rtp://127.0.0.75:5004"}, "cannot read"},
      {{"send", scratch("bad.wav").string(), "rtp://127.0.0.75:5004"}, "holds no sound data"},
      {{"send", tone, "rtp://127.0.0.75:5004", "--codec", "opus"}, "unknown codec opus"},
      {{"send", tone, "rtp://127.0.0.75:99999"}, "Invalid URI, err="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> argv = {::taliq::test::BuildPath(TALIQ_MEDIA_STREAM)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::filesystem::remove(log);
    EXPECT_EQ(RunProgram(argv, log), 1);
    EXPECT_NE(ReadWholeFile(log).find(c.text), std::string::npos) << ReadWholeFile(log);
  }
  EXPECT_EQ(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "send", tone}, log), 2);
}

TEST_F(MediaStreamProgramTest, StunAsksCoturnOverUdpAndTcp) {
  const uint16_t port = FreeLoopbackPort("127.0.0.76", true);
  taliq::test::CoturnServer coturn("127.0.0.76", port);
  ASSERT_TRUE(coturn.ready());
  const std::string log = scratch("stun.log").string();
  for (bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "udp");
    std::filesystem::remove(log);
    std::vector<std::string> argv = {::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "stun",
                                     "127.0.0.76:" + std::to_string(port)};
    if (tcp) argv.push_back("--tcp");
    ASSERT_EQ(RunProgram(argv, log), 0) << ReadWholeFile(log);
    // On loopback nothing is translated: the mapped port is the local one.
    const std::string line = ReadWholeFile(log);
    ASSERT_EQ(line.find("mapped 127.0.0.1:"), 0u) << line;
    const std::string mapped = line.substr(17, line.find(' ', 17) - 17);
    EXPECT_EQ(line.substr(line.find("local port ") + 11), mapped + "\n");
  }
}

TEST_F(MediaStreamProgramTest, SntpMeasuresChrony) {
  taliq::test::ChronyServer chrony("127.0.0.77");
  ASSERT_TRUE(chrony.ready());
  const std::string log = scratch("sntp.log").string();
  ASSERT_EQ(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "sntp", "127.0.0.77"}, log), 0) << ReadWholeFile(log);
  const std::string line = ReadWholeFile(log);
  EXPECT_EQ(line.find("offset "), 0u) << line;
  EXPECT_NE(line.find(" stratum 8 Src=127.127.1.1"), std::string::npos) << line;
  std::filesystem::remove(log);
  EXPECT_EQ(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "sntp", "127.0.0.78"}, log), 1);
  EXPECT_NE(ReadWholeFile(log).find("no SNTP answer from 127.0.0.78"), std::string::npos);
  std::filesystem::remove(log);
  EXPECT_EQ(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "sntp", "time.example"}, log), 1);
  EXPECT_NE(ReadWholeFile(log).find("not a dotted IPv4 address"), std::string::npos);
}

}  // namespace
}  // namespace taliq::media::test
