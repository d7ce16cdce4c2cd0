// media-stream run as a user runs it: receiving a GStreamer stream into a WAV file, sending a
// WAV file to a receiver and serving it over RTSP, and the errors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/base/g711.h"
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
using taliq::test::WaitUntil;
using taliq::test::WriteWholeFile;
using namespace std::chrono_literals;

// The bytes are copied in host order, so on a little-endian host this reads a WAV header field as
// stored. Nothing checks the length: the caller must first know that the string holds at least at
// + 4 bytes, as the tests do by asserting more than a 44-byte header.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// Adds nothing to SocketLayerTest; it only gives these tests a suite name of their own.
class MediaStreamProgramTest : public SocketLayerTest {};

// A receiver started before its sender listens far longer than the sending takes, however
// slowly the sender starts; once the sender has ended, a stop signal ends the receiving.
constexpr const char* kReceiverBound = "120";

// Returns the exit status after SIGTERM. Callers expect 0 and then read the WAV file, so the
// program has to take the signal as a normal end and complete the file before it exits.
int StopReceiving(ChildProcess& receiver) {
  ::kill(receiver.pid(), SIGTERM);
  return receiver.Wait();
}

TEST_F(MediaStreamProgramTest, ReceivesAnRtpStreamIntoAWavFile) {
  // The probe socket is there only to learn a free port number. The inner scope closes it before
  // the program starts, because the program must bind the same address and port.
  uint16_t port = 0;
  {
    UdpPeer probe("127.0.0.72");
    port = probe.port();
  }
  const std::string wav = scratch("out.wav").string();
  ChildProcess program({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "receive", "rtp://127.0.0.72:" + std::to_string(port),
                        "--out", wav, "--seconds", kReceiverBound},
                       scratch("program.log").string());
  // UDP keeps nothing for a socket that is not yet bound, so GStreamer may start only once the
  // receiver holds the port.
  ASSERT_TRUE(WaitForPort("127.0.0.72", port, true, 10s));
  // 100 buffers of 160 samples make 16000 samples, which is two seconds at 8 kHz or 32000 bytes
  // once decoded to 16 bits.
  ChildProcess gst({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=100", "samplesperbuffer=160",
                    "freq=1000", "!", "audio/x-raw,rate=8000,channels=1", "!", "mulawenc", "!",
                    "rtppcmupay", "!", "udpsink", "host=127.0.0.72", "port=" + std::to_string(port)},
                   scratch("gst.log").string());
  ASSERT_EQ(gst.Wait(), 0) << ReadWholeFile(scratch("gst.log"));
  ASSERT_EQ(StopReceiving(program), 0) << ReadWholeFile(scratch("program.log"));
  const std::string data = ReadWholeFile(wav);
  // Beyond the 44-byte header this asks for 8000 bytes, half a second of the two sent, so some
  // loss at the start or end does not fail the test. It also makes the header reads below stay
  // inside the string.
  ASSERT_GT(data.size(), 44u + 8000u);
  EXPECT_EQ(data.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(data, 24), 8000u);                  // rate
  EXPECT_EQ(data[22], 1);                            // channels
  // Holds only if the size field was filled in with the final length when receiving stopped, and
  // if the sound data follows a plain 44-byte header and runs to the end of the file.
  EXPECT_EQ(Le32(data, 40), data.size() - 44);       // data size
  const size_t n = (data.size() - 44) / 2;
  std::vector<int16_t> s(n);
  std::memcpy(s.data(), data.data() + 44, n * 2);
  size_t crossings = 0;
  // A crossing is a change of sign between neighbours, with zero counted as positive. A sine
  // crosses twice a period, so 4000 crossings in 16000 samples give 4000 / 2 / 2 s = 1000 Hz.
  for (size_t i = 1; i < n; ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  EXPECT_NEAR(crossings / 2.0 / (double(n) / 8000), 1000, 60);
}

TEST_F(MediaStreamProgramTest, ErrorsExitNonZeroWithTheComponentsText) {
  const std::string log = scratch("bad.log").string();
  // 99999 does not fit a 16-bit port, so the URI itself is refused.
  EXPECT_NE(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "receive", "rtp://127.0.0.1:99999", "--out",
                        scratch("x.wav").string(), "--seconds", "1"},
                       log),
            0);
  EXPECT_NE(ReadWholeFile(log).find("Invalid URI, err="), std::string::npos) << ReadWholeFile(log);
  // Leaving out --out is a usage error, which has its own exit code 2, apart from the 1 of a
  // failed run.
  EXPECT_EQ(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "receive", "rtp://127.0.0.1:5004"}, log), 2);

  // A receive that gets nothing leaves an earlier file as it was, and nothing beside it.
  const std::string kept = scratch("kept.wav").string();
  WriteWholeFile(kept, "an earlier recording");
  // Nobody sends to this port, so the one-second receive below ends without a single packet.
  const std::string quiet = "rtp://127.0.0.74:" + std::to_string(FreeLoopbackPort("127.0.0.74"));
  EXPECT_NE(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "receive", quiet, "--out", kept, "--seconds", "1"},
                       log),
            0);
  EXPECT_NE(ReadWholeFile(log).find("no data received"), std::string::npos) << ReadWholeFile(log);
  EXPECT_EQ(ReadWholeFile(kept), "an earlier recording");
  size_t beside = 0;
  // The prefix ends in a dot, so kept.wav itself is not counted, only leftovers whose names extend
  // it, such as a partly written file.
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
  // Two seconds at 900 Hz and 0.4 of full scale: 16000 samples, or 32000 bytes of PCM, for each
  // codec to carry.
  WriteWholeFile(tone, WavFile(Tone(8000, 900, 2.0, 0.4), 8000, 1));
  for (const char* codec : {"PCMU", "GSM", "DVI4", "MPA"}) {
    SCOPED_TRACE(codec);
    const uint16_t port = FreeLoopbackPort("127.0.0.73");
    const std::string uri = "rtp://127.0.0.73:" + std::to_string(port);
    // The first letter of the codec picks its static RTP payload type: PCMU 0, GSM 3, DVI4 at 8
    // kHz 5, and MPA 14 as the fallback. Another codec in the list needs its own branch here, or
    // it would be described as one of these four. The port in the description is 0; the receiver
    // takes the real one from the URI.
    const std::string sdp = std::string("v=0\r\nm=audio 0 RTP/AVP ") +
                            (codec[0] == 'P'   ? "0"
                             : codec[0] == 'G' ? "3"
                             : codec[0] == 'D' ? "5"
                                               : "14") +
                            "\r\n";
    const std::string wav = scratch(std::string(codec) + ".wav").string();
    ChildProcess receiver({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "receive", uri, "--out", wav, "--seconds",
                           kReceiverBound, "--sdp", sdp},
                          scratch("receive.log").string());
    ASSERT_TRUE(WaitForPort("127.0.0.73", port, true, 10s));
    // RunProgram returns only when the sender has exited, so the stop signal further down cannot
    // cut the stream short.
    EXPECT_EQ(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "send", tone, uri, "--codec", codec},
                         scratch("send.log").string()),
              0)
        << ReadWholeFile(scratch("send.log"));
    ASSERT_EQ(StopReceiving(receiver), 0) << ReadWholeFile(scratch("receive.log"));
    const std::string pcm = WavData(ReadWholeFile(wav));
    // 24000 bytes are 1.5 of the two seconds sent, which leaves room for coding delay and a late
    // start.
    ASSERT_GT(pcm.size(), 24000u);
    double hz = 0;
    double rms = 0;
    // Skipping 3200 bytes leaves the first 0.2 s out of the measurement, so a decoder settling in
    // does not disturb it.
    MeasureTone(pcm.substr(3200), 8000, hz, rms);
    EXPECT_NEAR(hz, 900, 40);
    // The RMS of a sine is its peak divided by the square root of two: 0.4 * 32767 / 1.414 is
    // about 9268. The wide margin allows for the lossy codecs.
    EXPECT_NEAR(rms, 0.4 * 32767 / std::sqrt(2.0), 2000);
  }
}

// MPEG audio keeps its 90 kHz RTP clock at every rate it is coded at: each frame advances the
// timestamp by its own duration (1152 samples a frame from 32 kHz up, 576 below).
TEST_F(MediaStreamProgramTest, MpegAudioTimestampsStepByEachFramesDuration) {
  // Each step is samples per frame * 90000 / rate: 576 * 90000 / 8000 = 6480 and 1152 * 90000 /
  // 48000 = 2160. At 22050 and 44100 Hz the quotient is about 2351.02, and the whole number 2351
  // is expected.
  const struct {
    uint32_t rate;
    uint32_t step;
  } rates[] = {{8000, 6480}, {16000, 3240}, {22050, 2351}, {44100, 2351}, {48000, 2160}};
  for (const auto& r : rates) {
    SCOPED_TRACE(r.rate);
    const std::string tone = scratch("tone" + std::to_string(r.rate) + ".wav").string();
    WriteWholeFile(tone, WavFile(Tone(static_cast<int>(r.rate), 440, 1.0, 0.4), r.rate, 1));
    // The sink is open before the sender starts and is read only after it has exited; until then
    // the datagrams wait in the socket's buffer.
    UdpPeer sink("127.0.0.72");
    const std::string uri = "rtp://127.0.0.72:" + std::to_string(sink.port());
    ASSERT_EQ(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "send", tone, uri,
                          "--codec", "MPA"},
                         scratch("send.log").string()),
              0)
        << ReadWholeFile(scratch("send.log"));
    std::vector<uint32_t> steps;
    uint32_t last = 0;
    bool first = true;
    // The first packet may take two seconds; after that, 300 ms of silence counts as the end of
    // the stream.
    for (std::string p = sink.Receive(2000); !p.empty(); p = sink.Receive(300)) {
      // 16 bytes are the 12-byte RTP header plus the 4-byte header that MPEG audio payloads carry.
      // The mask removes the marker bit, which shares its byte with the payload type.
      if (p.size() < 16 || static_cast<uint8_t>(p[1] & 0x7F) != 14) continue;
      uint32_t timestamp = 0;
      std::memcpy(&timestamp, p.data() + 4, 4);
      timestamp = ntohl(timestamp);
      // Unsigned subtraction gives the right step even when the timestamp wraps past 2^32 between
      // two packets. The first packet has no predecessor and only sets the base.
      if (!first) steps.push_back(timestamp - last);
      last = timestamp;
      first = false;
    }
    ASSERT_GT(steps.size(), 5u);
    // A multiple of the step is accepted, so a lost packet or several frames in one packet does
    // not fail here; neither does a step of 0 between packets that share a timestamp. The median
    // below is what ties the usual step to exactly one frame.
    for (uint32_t step : steps) EXPECT_EQ(step % r.step, 0u) << step;
    std::sort(steps.begin(), steps.end());
    EXPECT_EQ(steps[steps.size() / 2], r.step);
  }
}

// FFmpeg reads six seconds of our 8 kHz MPEG audio stream while a twelve-second file is still
// being sent: with a wrong timestamp step it would need five times as long.
TEST_F(MediaStreamProgramTest, FfmpegReadsOurMpegAudioAtItsPace) {
  const std::string tone = scratch("tone.wav").string();
  WriteWholeFile(tone, WavFile(Tone(8000, 440, 12.0, 0.4), 8000, 1));
  // FFmpeg listens on every address.
  const uint16_t port = FreeLoopbackPort("0.0.0.0");
  const std::string uri = "rtp://127.0.0.72:" + std::to_string(port);
  const std::string wav = scratch("read.wav").string();
  // FFmpeg gets no session description; payload type 14 is static, so the stream can be recognised
  // from its packets. -nostdin keeps it from reading the test's input, and -t 6 makes it exit by
  // itself after six seconds of sound.
  ChildProcess ffmpeg({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", uri, "-t", "6", "-c:a",
                       "pcm_s16le", "-y", wav},
                      scratch("ffmpeg.log").string());
  ASSERT_TRUE(WaitForPort("0.0.0.0", port, true, 10s));
  // Started as a child rather than with RunProgram, because the test needs it still sending when
  // FFmpeg finishes.
  ChildProcess sender({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "send", tone, uri, "--codec",
                       "MPA"},
                      scratch("send.log").string());
  ASSERT_EQ(ffmpeg.Wait(), 0) << ReadWholeFile(scratch("ffmpeg.log"));
  // This has to come right after FFmpeg's exit: the sender paces a twelve-second file, so about
  // half of it should be left. Waiting longer first would let it finish and fail the check.
  EXPECT_TRUE(sender.Running()) << "the whole file was sent before six seconds were read";
  int rate = 0;
  // No output rate is given to FFmpeg, so the rate is read from the file and used for both the
  // duration and the frequency.
  const std::string pcm = WavData(ReadWholeFile(wav), &rate);
  ASSERT_GT(rate, 0);
  EXPECT_NEAR(static_cast<double>(pcm.size()) / 2 / rate, 6.0, 0.2);
  double hz = 0;
  double rms = 0;
  // The first quarter, about 1.5 s, is left out of the measurement.
  MeasureTone(pcm.substr(pcm.size() / 4), rate, hz, rms);
  EXPECT_NEAR(hz, 440, 15);
}

// L8 comes back as an 8-bit WAV file: the header describes the bytes written, which equal the
// source's top bytes, offset to unsigned.
TEST_F(MediaStreamProgramTest, L8ComesBackAsAnEightBitWavFile) {
  const std::string source = Tone(8000, 500, 1.5, 0.5);
  const std::string tone = scratch("tone.wav").string();
  WriteWholeFile(tone, WavFile(source, 8000, 1));
  std::string expected(source.size() / 2, '\0');
  // In little-endian 16-bit samples the odd byte is the top one. Flipping its high bit turns
  // signed into unsigned: 0x00 (silence) becomes 0x80, 0x40 becomes 0xC0 and 0xFF becomes 0x7F.
  // The 24000 source bytes give 12000 expected ones.
  for (size_t i = 0; i < expected.size(); ++i)
    expected[i] = static_cast<char>(static_cast<uint8_t>(source[2 * i + 1]) ^ 0x80);
  const uint16_t port = FreeLoopbackPort("127.0.0.73");
  const std::string uri = "rtp://127.0.0.73:" + std::to_string(port);
  const std::string wav = scratch("l8.wav").string();
  ChildProcess receiver({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "receive", uri, "--out",
                         wav, "--seconds", kReceiverBound, "--sdp",
                         "v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 L8/8000/1\r\n"},
                        scratch("receive.log").string());
  ASSERT_TRUE(WaitForPort("127.0.0.73", port, true, 10s));
  ASSERT_EQ(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "send", tone, uri,
                        "--codec", "L8"},
                       scratch("send.log").string()),
            0)
      << ReadWholeFile(scratch("send.log"));
  ASSERT_EQ(StopReceiving(receiver), 0) << ReadWholeFile(scratch("receive.log"));
  const std::string file = ReadWholeFile(wav);
  ASSERT_GE(file.size(), 44u);
  // These fields sit at offsets 22, 32 and 34 of the header. For 8-bit mono a frame is one byte,
  // so the byte rate at offset 28 equals the sample rate; a header still describing 16 bits would
  // say 16000 there.
  uint16_t channels = 0, blockAlign = 0, bits = 0;
  std::memcpy(&channels, file.data() + 22, 2);
  std::memcpy(&blockAlign, file.data() + 32, 2);
  std::memcpy(&bits, file.data() + 34, 2);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(Le32(file, 24), 8000u);
  EXPECT_EQ(Le32(file, 28), 8000u);  // bytes a second
  EXPECT_EQ(blockAlign, 1);
  EXPECT_EQ(bits, 8);
  // Compared for exact equality, so one lost or altered byte fails. EXPECT_TRUE keeps a failure to
  // the two sizes instead of printing thousands of raw bytes.
  EXPECT_TRUE(WavData(file) == expected) << WavData(file).size() << " of " << expected.size();
}

// Junk datagrams from another socket in the middle of a stream leave it as it was: the tone
// comes through clean and the file holds only sound, no packet taken whole as raw sound.
TEST_F(MediaStreamProgramTest, JunkFromAnotherSocketLeavesAStreamIntact) {
  const uint16_t port = FreeLoopbackPort("127.0.0.73");
  const sockaddr_in to = Loopback("127.0.0.73", port);
  const std::string wav = scratch("kept.wav").string();
  // This receiver is left to end on its own three-second limit, so all packets have to be sent
  // within that time.
  ChildProcess receiver({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "receive",
                         "rtp://127.0.0.73:" + std::to_string(port), "--out", wav, "--seconds",
                         "3", "--sdp", "v=0\r\nm=audio 0 RTP/AVP 0\r\n"},
                        scratch("receive.log").string());
  ASSERT_TRUE(WaitForPort("127.0.0.73", port, true, 10s));
  // Two seconds of a 440 Hz tone in 20 ms PCMU packets (120 datagrams with the junk fit the
  // socket's buffer at once); halfway a stranger sends junk.
  const std::string tone = Tone(8000, 440, 2.0, 0.4);
  const size_t samples = tone.size() / 2;
  std::vector<int16_t> pcm(samples);
  std::memcpy(pcm.data(), tone.data(), tone.size());
  UdpPeer sender("127.0.0.74");
  UdpPeer stranger("127.0.0.75");
  // Only whole packets are sent: 16000 samples / 160 = 100, with none left over.
  const size_t packets = samples / 160;
  for (size_t i = 0; i < packets; ++i) {
    std::string payload(160, '\0');
    ulaw_compress(160, pcm.data() + i * 160, reinterpret_cast<uint8_t*>(payload.data()));
    // Sequence numbers start at 1, and the timestamp counts samples, as the 8 kHz PCMU clock does:
    // packet i = 50 carries number 51 and timestamp 8000.
    sender.SendTo(to, RtpPacket(0, static_cast<uint16_t>(i + 1), 0x5EED,
                                payload, static_cast<uint32_t>(i * 160)));
    // The junk follows packet 50 of 0 to 99. Its first byte, 0x11, has the two top bits clear, so
    // it does not carry RTP version 2.
    if (i == packets / 2)
      for (int junk = 0; junk < 20; ++junk) stranger.SendTo(to, std::string(40, '\x11'));
  }
  ASSERT_EQ(receiver.Wait(), 0) << ReadWholeFile(scratch("receive.log"));
  const std::string received = WavData(ReadWholeFile(wav));
  // Exactly 100 * 160 * 2 = 32000 bytes: a lost packet would make it smaller, and junk written as
  // sound would make it larger.
  EXPECT_EQ(received.size(), packets * 160 * 2);
  double hz = 0;
  double rms = 0;
  // The second half begins at sample 8000, where the packet just before the junk starts, so the
  // disturbed stretch is part of what is measured.
  MeasureTone(received.substr(received.size() / 2), 8000, hz, rms);
  EXPECT_NEAR(hz, 440, 10);
  EXPECT_NEAR(rms, 0.4 * 32767 / std::sqrt(2.0), 1000);
}

TEST_F(MediaStreamProgramTest, SendServesRtspUntilStopped) {
  const std::string tone = scratch("tone.wav").string();
  WriteWholeFile(tone, WavFile(Tone(8000, 600, 0.5, 0.4), 8000, 1));
  const uint16_t port = FreeLoopbackPort("127.0.0.74", true);
  const std::string url = "rtsp://127.0.0.74:" + std::to_string(port) + "/tone";
  ChildProcess sender({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "send", tone, url, "--codec", "PCMA", "--bind",
                       "127.0.0.74"},
                      scratch("send.log").string());
  // The last argument is false here and true for the UDP receivers, since an RTSP server listens
  // on TCP.
  ASSERT_TRUE(WaitForPort("127.0.0.74", port, false, 10s)) << ReadWholeFile(scratch("send.log"));
  // The half-second file is served over and over: two seconds of it come out.
  const std::string wav = scratch("pulled.wav").string();
  // RTSP runs over its own TCP connection, while this option has the sound itself sent as RTP over
  // UDP.
  ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "udp",
                        "-i", url, "-t", "2", "-c:a", "pcm_s16le", "-y", wav},
                       scratch("ffmpeg.log").string()),
            0)
      << ReadWholeFile(scratch("ffmpeg.log"));
  const std::string pcm = WavData(ReadWholeFile(wav));
  // One pass of the file is only 8000 bytes, so more than 24000 can come only from repeating it.
  ASSERT_GT(pcm.size(), 24000u);
  double hz = 0;
  double rms = 0;
  MeasureTone(pcm.substr(1600), 8000, hz, rms);
  EXPECT_NEAR(hz, 600, 30);
  // A client that has come and gone must not end the server; only the signal does.
  EXPECT_TRUE(sender.Running());
  ::kill(sender.pid(), SIGTERM);
  EXPECT_EQ(sender.Wait(), 0) << ReadWholeFile(scratch("send.log"));
}

// Without --bind the RTSP server listens on its URI's host alone, not on every address.
TEST_F(MediaStreamProgramTest, RtspServerListensOnItsUrisHost) {
  const std::string tone = scratch("tone.wav").string();
  WriteWholeFile(tone, WavFile(Tone(8000, 600, 0.5, 0.4), 8000, 1));
  // The port is picked as free on the wildcard address, so the check for a listener there is not
  // upset by another program.
  const uint16_t port = FreeLoopbackPort("0.0.0.0", true);
  ChildProcess sender({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "send", tone,
                       "rtsp://127.0.0.78:" + std::to_string(port) + "/tone"},
                      scratch("send.log").string());
  ASSERT_TRUE(WaitForPort("127.0.0.78", port, false, 10s)) << ReadWholeFile(scratch("send.log"));
  EXPECT_FALSE(taliq::test::PortBound("0.0.0.0", port, false));
  ::kill(sender.pid(), SIGTERM);
  EXPECT_EQ(sender.Wait(), 0) << ReadWholeFile(scratch("send.log"));
}

TEST_F(MediaStreamProgramTest, SendErrorsExitNonZeroWithTheirText) {
  const std::string tone = scratch("tone.wav").string();
  WriteWholeFile(tone, WavFile(Tone(8000, 600, 0.1), 8000, 1));
  // The RIFF and WAVE marks are in place but no data chunk follows, so the file is rejected for
  // having no sound rather than for being unreadable.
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
      {{"send", scratch("").string(), "rtp://127.0.0.75:5004"}, "is a folder, not a WAV file"},
      // Named by the codec's own words rather than sending nothing and passing for a stream.
      {{"send", tone, "rtp://127.0.0.75:5004", "--codec", "G7221"},
       "G.722.1 coding is not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> argv = {::taliq::test::BuildPath(TALIQ_MEDIA_STREAM)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // With the old log gone, a text found below must come from this run and not from the case
    // before.
    std::filesystem::remove(log);
    EXPECT_EQ(RunProgram(argv, log), 1);
    EXPECT_NE(ReadWholeFile(log).find(c.text), std::string::npos) << ReadWholeFile(log);
  }
  EXPECT_EQ(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "send", tone}, log), 2);
}

// The command line: --help on stdout with exit 0, a usage error as one line and exit 2, a
// failure as its reason in words and exit 1.
TEST_F(MediaStreamProgramTest, HelpUsageErrorsAndFailuresAsTheProgramRulesSay) {
  const std::string program = ::taliq::test::BuildPath(TALIQ_MEDIA_STREAM);
  const std::string out = scratch("out.log").string();
  // The shell takes the program's path as $0, and exec replaces the shell, so the exit status is
  // the program's own. With stderr discarded, the log proves that the help went to stdout.
  ASSERT_EQ(RunProgram({"sh", "-c", "exec \"$0\" --help 2>/dev/null", program}, out), 0);
  const std::string usage = ReadWholeFile(out);
  EXPECT_EQ(usage.find("usage: media-stream receive"), 0u) << usage;
  // G.722.1 is not offered: nothing here codes it.
  EXPECT_EQ(usage.find("G7221"), std::string::npos) << usage;
  const struct {
    std::vector<std::string> args;
    const char* names;
  } usageErrors[] = {
      {{}, "no command given"},
      {{"play"}, "unknown command play"},
      {{"receive", "rtp://127.0.0.1:5004"}, "--out"},
      {{"receive", "rtp://127.0.0.1:5004", "--out", "x.wav", "--frames", "3"}, "--frames"},
      {{"send", "x.wav", "rtp://127.0.0.1:5004", "--seconds", "never"}, "--seconds"},
      {{"stun"}, "needs a server"},
  };
  for (const auto& c : usageErrors) {
    SCOPED_TRACE(c.names);
    // The order of the redirections matters: stderr is first pointed at the captured output, and
    // only then is stdout discarded. The other way round both would be lost. For the case without
    // arguments "$@" expands to nothing, so the program sees no command rather than an empty one.
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null", program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::filesystem::remove(out);
    EXPECT_EQ(RunProgram(argv, out), 2);
    const std::string line = ReadWholeFile(out);
    EXPECT_NE(line.find(c.names), std::string::npos) << line;
    // One newline means the error is a single line, without the whole usage text after it.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  }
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

// A STUN success that names no IPv4 address, and a server name without an address, are
// failures in words; neither reports "mapped 0.0.0.0:0".
TEST_F(MediaStreamProgramTest, StunWithoutAnAddressFails) {
  const std::string program = ::taliq::test::BuildPath(TALIQ_MEDIA_STREAM);
  const std::string log = scratch("stun.log").string();
  UdpPeer server("127.0.0.79");
  // The test plays the STUN server itself, so the program runs as a child and is waited for only
  // after it has been answered.
  ChildProcess asking({program, "stun", "127.0.0.79:" + std::to_string(server.port())}, log);
  sockaddr_in from{};
  const std::string request = server.Receive(5000, &from);
  // A STUN header has 20 bytes: type, length, then the 16 bytes that the reply copies back.
  // Shorter input would break the substr below.
  ASSERT_GE(request.size(), 20u);
  // A Binding success with the request's transaction id and no attribute.
  server.SendTo(from, Be16(0x0101) + Be16(0) + request.substr(4, 16));
  EXPECT_EQ(asking.Wait(), 1);
  EXPECT_NE(ReadWholeFile(log).find("names no IPv4 address"), std::string::npos)
      << ReadWholeFile(log);
  EXPECT_EQ(ReadWholeFile(log).find("mapped"), std::string::npos) << ReadWholeFile(log);

  // A label longer than 63 bytes has no address, and no query is sent for it; nothing may go
  // to 0.0.0.0 either, which is this very host.
  UdpPeer anyAddress("0.0.0.0");
  std::filesystem::remove(log);
  EXPECT_EQ(RunProgram({program, "stun",
                        std::string(64, 'a') + ".invalid:" + std::to_string(anyAddress.port())},
                       log),
            1);
  EXPECT_NE(ReadWholeFile(log).find("has no address"), std::string::npos) << ReadWholeFile(log);
  // The program has already exited, so a short wait is enough to show that nothing was sent to
  // this port.
  EXPECT_EQ(anyAddress.Receive(200), "");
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
  // No SNTP server runs on this address, so the request must give up by itself and exit with 1.
  EXPECT_EQ(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "sntp", "127.0.0.78"}, log), 1);
  EXPECT_NE(ReadWholeFile(log).find("no SNTP answer from 127.0.0.78"), std::string::npos);
  std::filesystem::remove(log);
  // Unlike stun, which looks names up, sntp accepts only a dotted address and refuses a host name.
  EXPECT_EQ(RunProgram({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM), "sntp", "time.example"}, log), 1);
  EXPECT_NE(ReadWholeFile(log).find("not a dotted IPv4 address"), std::string::npos);
}

}  // namespace
}  // namespace taliq::media::test
