// media-stream run as a user runs it: receiving a GStreamer stream into a WAV file, and its
// errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/rtp_fixtures.h"
#include "tests/servers/media_peers.h"

namespace taliq::media::test {
namespace {

using taliq::test::ChildProcess;
using taliq::test::ReadWholeFile;
using taliq::test::RunProgram;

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
  ChildProcess program({TALIQ_MEDIA_STREAM, "receive", "rtp://127.0.0.72:" + std::to_string(port),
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
  EXPECT_NE(RunProgram({TALIQ_MEDIA_STREAM, "receive", "rtp://127.0.0.1:99999", "--out",
                        scratch("x.wav").string(), "--seconds", "1"},
                       log),
            0);
  EXPECT_NE(ReadWholeFile(log).find("Invalid URI, err="), std::string::npos) << ReadWholeFile(log);
  EXPECT_EQ(RunProgram({TALIQ_MEDIA_STREAM, "receive", "rtp://127.0.0.1:5004"}, log), 2);
}

}  // namespace
}  // namespace taliq::media::test
