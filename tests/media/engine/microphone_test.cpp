/*
 * Checks how raw PCM descriptions map to FFmpeg's codec ids and sample formats, how separate
 * channels are interleaved, and how sound is captured from a live PulseAudio server. For the
 * capture tests a fixture forks its own daemon, waits for its socket and points clients at it
 * through PULSE_SERVER. A test then stores its CaptureSettings, which are shared state, before it
 * opens an OwnInputReader; the teardown restores the defaults and ends the daemon. The FFmpeg
 * libraries stay loaded for as long as the fixture lives.
 */
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "media/engine/avlib.h"
#include "media/engine/capture_settings.h"
#include "media/engine/own_input.h"
#include "media/engine/pcm_format.h"
#include "tests/media/engine/libs_held.h"
#include "tests/media/engine/media_fixtures.h"
#include "tests/media/engine/spawned.h"
#include "tests/support/temp_home.h"
#include "tests/support/unprivileged.h"

// PulseAudio's client library, FFmpeg's decoders, filters and scaler (their
// worker threads), SDL, SDL_mixer and the module player it loads are not
// instrumented by ThreadSanitizer and sync their own threads with atomics the
// sanitizer cannot see; its reports about the libraries' inner locking are
// not about this program. The converter's reading threads hand packets over
// through libavutil's message queue, whose mutex the sanitizer sees only
// half (its unlock looks unmatched).
extern "C" const char* __tsan_default_suppressions() {
  // ThreadSanitizer calls this hook for its built-in list, one "kind:pattern" to a line. The
  // library names carry major versions, so a new major version needs new entries. The FFmpeg and
  // TAVConverter lines are repeated in RunProgram of converter_transcode_test.cpp and have to be
  // changed together with these.
  return "called_from_lib:libpulsecommon-16.1.so\ncalled_from_lib:libpulse.so.0\n"
         "race:libpulsecommon-16.1.so\nrace:libpulse.so.0\n"
         "called_from_lib:libavcodec.so.59\nrace:libavcodec.so.59\n"
         "called_from_lib:libavutil.so.57\nrace:libavutil.so.57\n"
         "mutex:TAVConverter::InputThreads::Read\nmutex:TAVConverter::InputThreads::Stop\n"
         "mutex:TAVConverter::get_input_packet\n"
         "called_from_lib:libswscale.so.6\nmutex:libswscale.so.6\n"
         "called_from_lib:libavfilter.so.8\nmutex:libavfilter.so.8\n"
         "called_from_lib:libSDL-1.2.so.0\ncalled_from_lib:libSDL_mixer-1.2.so.0\n"
         "called_from_lib:libmikmod.so.3\n";
}

namespace taliq::media::engine {
namespace {

using namespace std::chrono_literals;

TEST(PcmFormatTest, DescriptionsMapToCodecsAndSampleFormats) {
  constexpr uint32_t F = kPcmFloat, B = kPcmBigEndian, S = kPcmSignedInteger, P = kPcmPacked,
                     N = kPcmNonInterleaved;
  // Codec and sample format are looked up separately, and one can exist without the other.
  // Unsigned packed 16-bit has a codec but no sample format, and the non-interleaved kind has it
  // the other way round. Signed 8-bit pairs with U8 because FFmpeg has no signed 8-bit sample
  // format.
  const struct {
    uint32_t flags, bits;
    AVCodecID codec;
    AVSampleFormat sample;
  } cases[] = {
      {F | P, 32, AV_CODEC_ID_PCM_F32LE, AV_SAMPLE_FMT_FLT},
      {F | B | P, 32, AV_CODEC_ID_PCM_F32BE, AV_SAMPLE_FMT_FLT},
      {F | N, 64, AV_CODEC_ID_PCM_F64LE, AV_SAMPLE_FMT_FLTP},
      {F | P, 16, AV_CODEC_ID_NONE, AV_SAMPLE_FMT_NONE},
      {S | P, 8, AV_CODEC_ID_PCM_S8, AV_SAMPLE_FMT_U8},
      {P, 8, AV_CODEC_ID_PCM_U8, AV_SAMPLE_FMT_U8},
      {S | B | P, 16, AV_CODEC_ID_PCM_S16BE, AV_SAMPLE_FMT_S16},
      {S | P, 16, AV_CODEC_ID_PCM_S16LE, AV_SAMPLE_FMT_S16},
      {S | N, 16, AV_CODEC_ID_PCM_S16LE_PLANAR, AV_SAMPLE_FMT_S16P},
      {P, 16, AV_CODEC_ID_PCM_U16LE, AV_SAMPLE_FMT_NONE},
      {N, 16, AV_CODEC_ID_NONE, AV_SAMPLE_FMT_S16P},
      {S | P, 32, AV_CODEC_ID_PCM_S32LE, AV_SAMPLE_FMT_S32},
      {B | P, 32, AV_CODEC_ID_PCM_U32BE, AV_SAMPLE_FMT_NONE},
      {N, 32, AV_CODEC_ID_NONE, AV_SAMPLE_FMT_S32P},
      {S | P, 24, AV_CODEC_ID_NONE, AV_SAMPLE_FMT_NONE},
  };
  for (const auto& c : cases) {
    const PcmFormat f = PcmFormatFor({c.flags, c.bits});
    EXPECT_EQ(f.codec_id, c.codec) << c.flags << "/" << c.bits;
    EXPECT_EQ(f.sample_format, c.sample) << c.flags << "/" << c.bits;
  }
  EXPECT_FALSE(DescribePcmCodec(AV_CODEC_ID_MP3));
  // A 24-bit codec can be described, but its description does not map back to a codec.
  const std::optional<PcmDescription> s24 = DescribePcmCodec(AV_CODEC_ID_PCM_S24LE);
  ASSERT_TRUE(s24);
  EXPECT_EQ(PcmFormatFor(*s24).codec_id, AV_CODEC_ID_NONE);  // a 24-bit device is refused
}

TEST(PcmFormatTest, NonInterleavedChannelsAreInterleaved) {
  EXPECT_EQ(InterleaveChannels({"L1L2", "R1R2"}, 2), "L1R1L2R2");
  // With two-byte samples, "ab" is taken from the first channel, then the lone "x", then the
  // remaining "c". Uneven channels give what they have; nothing is padded or read past the end.
  EXPECT_EQ(InterleaveChannels({"abc", "x"}, 2), "abxc");
  EXPECT_EQ(InterleaveChannels({}, 2), "");
}

// A PulseAudio daemon of the test's own, run as an unprivileged user, with a
// null sink whose monitor is the microphone; paplay feeds it a tone.
class MicrophoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<taliq::test::TempDir>();
    const std::filesystem::path root = dir_->path();
    socket_ = (root / "native").string();
    std::filesystem::create_directories(root / "run");
    std::filesystem::create_directories(root / "home");
    ::chmod(root.c_str(), 0755);
    // The daemon gives up root, so it must own the folders it writes its socket and state to, and
    // must be able to pass through the parent folder.
    if (::geteuid() == 0) {
      for (const auto& p : {root / "run", root / "home"}) {
        ::chown(p.c_str(), taliq::test::kUnprivilegedUser, taliq::test::kUnprivilegedGroup);
      }
      ::chown(root.c_str(), taliq::test::kUnprivilegedUser, taliq::test::kUnprivilegedGroup);
      ::chmod(root.parent_path().c_str(), 0755);
    }
    daemon_ = ::fork();
    if (daemon_ == 0) {
      // Groups are changed before the user, because after setuid the process no longer has the
      // right to change them. _exit leaves the child without running the test program's exit
      // handlers.
      if (::geteuid() == 0 &&
          (::setgroups(0, nullptr) != 0 || ::setgid(taliq::test::kUnprivilegedGroup) != 0 ||
           ::setuid(taliq::test::kUnprivilegedUser) != 0)) {
        ::_exit(127);
      }
      ::setenv("HOME", (root / "home").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
      const std::string native =
          "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
      // -n skips the default script, so only the two modules given here are loaded. Without
      // daemonizing, the forked process id stays the daemon's own, which TearDown needs to end it.
      // The sink's name yields the source "taliq.monitor".
      const char* argv[] = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                            "--use-pid-file=no", "--disable-shm=yes", "-L", native.c_str(), "-L",
                            "module-null-sink sink_name=taliq rate=48000 channels=2", nullptr};
      ::execvp(argv[0], const_cast<char**>(argv));
      ::_exit(127);
    }
    // Waits at most 200 x 25 ms = 5 s for the socket, the sign that clients can connect.
    for (int i = 0; i < 200 && !std::filesystem::exists(socket_); ++i) {
      std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(std::filesystem::exists(socket_)) << "pulseaudio did not start";
    ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
  }
  void TearDown() override {
    // Puts the defaults back, so the next test does not inherit this one's source.
    SetCaptureSettings(CaptureSettings());
    ::unsetenv("PULSE_SERVER");
    // The check matters: kill with -1 would signal every process this user may signal.
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
  }

  // Declared first, so it is destroyed last and the libraries outlive the other members. The
  // folder goes only after TearDown has ended the daemon.
  test::LibsHeld libs_;
  std::unique_ptr<taliq::test::TempDir> dir_;
  std::string socket_;
  pid_t daemon_ = -1;
};

TEST_F(MicrophoneTest, MonitorOfAPlayedToneGivesLevelAndFormat) {
  const auto tone = dir_->path() / "tone.wav";
  // The sine source plays at an eighth of full scale; four times that is half.
  test::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=30", "-ac", "2",
                "-af", "volume=4", "-c:a", "pcm_s16le", tone.string()});
  test::Spawned player({"paplay", "--server=unix:" + socket_, "-d", "taliq", tone.string()});
  ASSERT_TRUE(player.running());

  CaptureSettings settings;
  settings.microphone_source = "taliq.monitor";
  settings.microphone_fallback_format.clear();
  SetCaptureSettings(settings);
  OwnInputReader reader;
  ASSERT_EQ(reader.Open("qtaudiocap", "0"), 0);
  const AVCodecParameters* par = reader.context()->streams[0]->codecpar;
  EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(par->codec_id, AV_CODEC_ID_PCM_S16LE);
  EXPECT_EQ(par->sample_rate, 48000);
  EXPECT_EQ(par->ch_layout.nb_channels, 2);

  // The monitor starts before the tone reaches it: read until the level shows.
  AVPacket* packet = av.av_packet_alloc();
  int peak = 0;
  // The limit of 400 reads turns lasting silence into a failed check below instead of an endless
  // loop.
  for (int i = 0; i < 400 && peak < 4000; ++i) {
    ASSERT_GT(reader.Read(packet), 0);
    // Two channels of two bytes: a packet must hold whole sample frames.
    EXPECT_EQ(packet->size % 4, 0);
    for (int at = 0; at + 1 < packet->size; at += 2) {
      int16_t sample;
      // memcpy, because the packet's data need not be aligned for a 16-bit read. Widening to int
      // before abs lets -32768 become 32768 without overflow.
      std::memcpy(&sample, packet->data + at, 2);
      peak = std::max(peak, std::abs(int{sample}));
    }
  }
  // Half of full scale is 16,384, so the bounds allow for a lower server volume but not for a
  // signal near full scale.
  EXPECT_GE(peak, 4000);
  EXPECT_LE(peak, 20000);  // about half of full scale, less the server's volume
  av.av_packet_free(&packet);

  OwnInputReader other;
  // Under the same settings device "0" opened, so it is the device number that is refused here.
  EXPECT_EQ(other.Open("qtaudiocap", "1"), -1);
}

TEST_F(MicrophoneTest, MissingSourceFailsTheOpen) {
  CaptureSettings settings;
  // The daemon is running by now, so the open has to fail because of the source and not for want
  // of a server.
  settings.microphone_source = "taliq-no-such-source";
  settings.microphone_fallback_format.clear();
  settings.open_wait = 1000ms;
  SetCaptureSettings(settings);
  OwnInputReader reader;
  EXPECT_EQ(reader.Open("qtaudiocap", "0"), -1);
}

}  // namespace
}  // namespace taliq::media::engine
