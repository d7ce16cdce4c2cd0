// The media player against real media made by Debian's ffmpeg, with SDL's
// disk audio driver as the sound card and ffmpeg/ffprobe as the oracle.
#include "media/engine/player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "media/engine/byte_stream.h"
#include "media/engine/handle_registry.h"
#include "media/engine/sdl_audio.h"
#include "platform/plain_loop.h"
#include "tests/media/engine/media_fixtures.h"
#include "tests/media/engine/player_fixture.h"

namespace taliq::media::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Ffmpeg;
using test::ReadFile;

TEST_F(PlayerTest, PlaysAnInMemoryMp3ToItsEndOnceOnTheMainThread) {
  const fs::path mp3 = Make("tone.mp3", {"-f", "lavfi", "-i", "sine=frequency=1000:duration=0.6",
                                         "-ac", "2", "-ar", "44100", "-c:a", "libmp3lame"});
  MemoryByteStream stream(ReadFile(mp3));
  RegisteredHandle handle(HandleKind::kStream, &stream);
  TAVPlayer player;
  int ends = 0;
  bool on_main = false;
  int starts = 0;
  player.OnStart = [&] { ++starts; };
  player.OnPlaybackFinished = [&] {
    ++ends;
    on_main = loop_.IsMainThread();
  };
  player.OpenMovie("stream:" + std::to_string(handle.handle()) + ".mp3", false, true);
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(player.Playing());
  EXPECT_EQ(player.AudioStreamCount(), 1);
  EXPECT_EQ(player.VideoStreamIndex(), -1);
  EXPECT_NEAR(player.Duration(), 0.6, 0.1);
  ASSERT_TRUE(RunUntil([&] { return ends > 0; }));
  RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(on_main);
  player.CloseMovie();
  EXPECT_FALSE(player.Playing());

  const double played = Loudest(Captured(), 0);
  const double expected = Loudest(Oracle(mp3), 0);
  EXPECT_NEAR(20 * std::log10(played / expected), 0, 1) << played << " vs " << expected;
}

TEST_F(PlayerTest, PositionZeroFromTheEndHandlerPlaysAgain) {
  const fs::path mp3 = Make("short.mp3", {"-f", "lavfi", "-i", "sine=frequency=500:duration=0.3",
                                          "-c:a", "libmp3lame"});
  TAVPlayer player;
  int ends = 0;
  player.OnPlaybackFinished = [&] {
    if (++ends == 1) player.SetPosition(0);
  };
  player.OpenMovie(mp3.string(), false, true);
  ASSERT_TRUE(RunUntil([&] { return ends >= 2; }));
}

TEST_F(PlayerTest, FailedOpensReportTheirTexts) {
  TAVPlayer player;
  const std::string missing = (dir_ / "missing.mp3").string();
  try {
    player.OpenMovie(missing, false, true);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("Failed to open the file:", 0), 0u) << text;
    EXPECT_NE(text.find("Can not open file " + missing), std::string::npos) << text;
  }
  EXPECT_FALSE(player.Playing());

  std::string reported;
  bool on_main = false;
  player.OnConnectionError = [&](const std::string& error) {
    reported = error;
    on_main = loop_.IsMainThread();
  };
  player.OpenMovie(missing, false, false);
  ASSERT_TRUE(RunUntil([&] { return !reported.empty(); }));
  EXPECT_TRUE(on_main);
  EXPECT_NE(reported.find("Can not open file " + missing), std::string::npos) << reported;
  EXPECT_FALSE(player.Playing());
}

TEST_F(PlayerTest, FiveOneAt48kComesOutAsStereoAt44k) {
  // Front left 440 Hz, front right silent, centre 1000 Hz.
  const fs::path file = Make("surround.wav",
      {"-f", "lavfi", "-i", "aevalsrc=0.5*sin(440*2*PI*t)|0|0.5*sin(1000*2*PI*t)|0|0|0:c=5.1:s=48000:d=1"});
  TAVPlayer player;
  bool ended = false;
  player.OnPlaybackFinished = [&] { ended = true; };
  player.OpenMovie(file.string(), false, true);
  ASSERT_TRUE(RunUntil([&] { return ended; }));
  player.CloseMovie();
  const auto samples = Captured();
  const size_t frames = samples.size() / 2;
  double left = 0, right = 0;
  for (size_t frame = 0; frame + 4410 < frames; frame += 4410) {
    left = std::max(left, Rms(samples, 0, frame, frame + 4410));
    right = std::max(right, Rms(samples, 1, frame, frame + 4410));
  }
  // ffmpeg's own downmix of the same file is the oracle: levels within 1 dB.
  const auto expected = Oracle(file);
  const double oracle_left = Rms(expected, 0, 4410, 4410 * 8);
  const double oracle_right = Rms(expected, 1, 4410, 4410 * 8);
  EXPECT_NEAR(20 * std::log10(left / oracle_left), 0, 1) << left << " vs " << oracle_left;
  EXPECT_NEAR(20 * std::log10(right / oracle_right), 0, 1) << right << " vs " << oracle_right;
  // Each tone lands where ffmpeg puts it: 440 Hz only on the left, the
  // centre's 1000 Hz on both.
  size_t loud_from = 0;
  for (size_t frame = 0; frame + 441 < frames; frame += 441)
    if (Rms(samples, 0, frame, frame + 441) > left / 2) {
      loud_from = frame;
      break;
    }
  const size_t a = loud_from + 4410, b = loud_from + 4410 + 22050;
  EXPECT_NEAR(Tone(samples, 0, 440, a, b), Tone(expected, 0, 440, 4410, 4410 + 22050),
              Tone(expected, 0, 440, 4410, 4410 + 22050) * 0.12);
  EXPECT_LT(Tone(samples, 1, 440, a, b), Tone(expected, 0, 440, 4410, 4410 + 22050) * 0.05);
  EXPECT_NEAR(Tone(samples, 1, 1000, a, b), Tone(expected, 1, 1000, 4410, 4410 + 22050),
              Tone(expected, 1, 1000, 4410, 4410 + 22050) * 0.12);
}

TEST_F(PlayerTest, PausedPlaysSilence) {
  const fs::path mp3 = Make("long.mp3", {"-f", "lavfi", "-i", "sine=frequency=1000:duration=5",
                                         "-c:a", "libmp3lame"});
  TAVPlayer player;
  player.OpenMovie(mp3.string(), false, true);
  RunUntil([] { return false; }, 400ms);
  player.Pause();
  RunUntil([] { return false; }, 100ms);
  const size_t paused_at = Captured().size() / 2;
  RunUntil([] { return false; }, 400ms);
  const auto samples = Captured();
  EXPECT_LT(Rms(samples, 0, paused_at + 2048, samples.size() / 2), 50);
  EXPECT_GT(samples.size() / 2, paused_at + 4096);
  player.CloseMovie();
}

TEST_F(PlayerTest, TwoPlayersMixAndOneGoingLeavesTheOther) {
  const fs::path low = Make("low.mp3", {"-f", "lavfi", "-i", "sine=frequency=300:duration=4",
                                        "-c:a", "libmp3lame"});
  const fs::path high = Make("high.mp3", {"-f", "lavfi", "-i", "sine=frequency=3000:duration=4",
                                          "-c:a", "libmp3lame"});
  auto first = std::make_unique<TAVPlayer>();
  TAVPlayer second;
  first->OpenMovie(low.string(), false, true);
  second.OpenMovie(high.string(), false, true);
  RunUntil([] { return false; }, 500ms);
  first.reset();
  const size_t gone_at = Captured().size() / 2;
  RunUntil([] { return false; }, 500ms);
  const auto samples = Captured();
  EXPECT_GT(Rms(samples, 0, gone_at + 2048, samples.size() / 2), 1000)
      << "the second player fell silent when the first went";
  second.CloseMovie();
}

TEST_F(PlayerTest, PaintsCroppedPicturesIntoTheFirstBitmap) {
  const fs::path mkv = Make("clip.mkv", {"-f", "lavfi", "-i", "testsrc=size=850x478:rate=25:duration=1",
                                         "-f", "lavfi", "-i", "sine=duration=1", "-c:v", "libx264",
                                         "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  PixelBitmap first(0, 0), second(0, 0);
  TAVPlayer player;
  player.FrameDrop = false;  // a slow (sanitizer) build still paints every picture
  player.RegisterBitmap(&first);
  player.RegisterBitmap(&second);
  int painted = 0;
  player.OnVideoDisplay = [&] { ++painted; };
  bool ended = false;
  player.OnPlaybackFinished = [&] { ended = true; };
  player.OpenMovie(mkv.string(), false, true);
  ASSERT_TRUE(RunUntil([&] { return painted >= 5; }));
  EXPECT_EQ(first.Width(), 848);
  EXPECT_EQ(first.Height(), 464);
  EXPECT_EQ(player.VideoWidth(), 848);
  EXPECT_EQ(player.VideoHeight(), 464);
  // testsrc's picture is never black everywhere; the second bitmap only gets sized.
  bool any_colour = false;
  for (int y = 0; y < first.Height() && !any_colour; y += 7)
    for (int x = 0; x < first.Width() && !any_colour; x += 7)
      any_colour = first.Pixel(x, y)[0] > 40 || first.Pixel(x, y)[1] > 40;
  EXPECT_TRUE(any_colour);
  EXPECT_EQ(first.Pixel(0, 0)[3], 255);
  ASSERT_TRUE(RunUntil([&] { return ended; }));
  player.CloseMovie();
  EXPECT_EQ(first.Width(), 0);
}

// The first picture of a paused open, and the pictures reached by steps and
// by a seek, against the frames ffmpeg decodes at the same times. The hue
// turns 14.4 degrees a frame, so neighbouring frames differ by about 10
// levels a pixel.
TEST_F(PlayerTest, PicturesMatchFfmpegsFramesAtTheSameTimes) {
  const fs::path mkv = Make("frames.mkv", {"-f", "lavfi", "-i", "testsrc=size=850x478:rate=25:duration=1.4,hue=h=t*360",
                                           "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "10"});
  const fs::path raw = dir_ / "frames.rgba";
  Ffmpeg({"-i", mkv.string(), "-vf", "crop=floor(in_w/16)*16:floor(in_h/16)*16,format=rgba", "-f", "rawvideo",
          raw.string()});
  const std::string frames = ReadFile(raw);
  constexpr size_t kFrameBytes = 848u * 464u * 4u;
  ASSERT_EQ(frames.size(), 35 * kFrameBytes);
  PixelBitmap bitmap(0, 0, 12);  // padded rows: copied row by row
  TAVPlayer player;
  player.SeekMode = TAVSeekMode::smAnyFrame;
  player.RegisterBitmap(&bitmap);
  int painted = 0;
  player.OnVideoDisplay = [&] { ++painted; };
  const auto expect_frame = [&](size_t index) {
    ASSERT_EQ(bitmap.Width(), 848);
    ASSERT_EQ(bitmap.Height(), 464);
    const char* expected = frames.data() + index * kFrameBytes;
    double difference = 0;
    for (int y = 0; y < 464; ++y)
      for (int x = 0; x < 848; ++x)
        for (int c = 0; c < 4; ++c)
          difference += std::abs(bitmap.Pixel(x, y)[c] -
                                 static_cast<uint8_t>(expected[(static_cast<size_t>(y) * 848 + x) * 4 + c]));
    // The two conversions to RGBA round apart by a few levels; a wrong
    // frame, crop or row step is off by ten or more.
    EXPECT_LT(difference / (848.0 * 464 * 4), 4.0) << "frame " << index;
  };

  player.OpenMovie(mkv.string(), true, true);
  ASSERT_TRUE(RunUntil([&] { return painted == 1 && player.Paused(); }));
  expect_frame(0);
  for (int step = 1; step <= 12; ++step) {
    player.StepForward();
    ASSERT_TRUE(RunUntil([&] { return painted == step + 1 && player.Paused(); })) << step;
  }
  expect_frame(12);
  player.SetPosition(1.2);
  player.StepForward();
  ASSERT_TRUE(RunUntil([&] { return painted == 14 && player.Paused(); }));
  expect_frame(30);
  player.CloseMovie();
}

// Pictures the chain leaves in their own format are converted while they are
// painted; they must come out as ffmpeg's conversion to RGBA followed by the
// crop: the same crop offsets (an odd centred offset, which subsampled
// chroma cannot keep, makes the chain convert before its crop), the source's
// colour matrix and its range. Saturated bars put a wrong matrix or range
// tens of levels off, a crop a pixel off moves every edge.
TEST_F(PlayerTest, PicturesConvertedWhilePaintingMatchFfmpegsConversion) {
  struct Case {
    const char* file;
    const char* source;
    std::vector<std::string> encoding;  // after the source
    int width, height;  // after the crop
  };
  const Case cases[] = {
      {"cropped.mkv", "testsrc2=size=640x360:rate=10:duration=1",
       {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 640, 352},
      {"bt709.mp4", "smptehdbars=size=1280x720:rate=10:duration=1",
       {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
        "-color_trc", "bt709"},
       1280, 720},
      {"odd_crop.mkv", "testsrc2=size=850x478:rate=10:duration=1",
       {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 848, 464},
      // VP9 keeps full range as a flag on yuv420p (H.264's decoder turns it
      // into the full-range pixel format, which the scaler knows by itself).
      {"full_range.webm", "smptehdbars=size=640x480:rate=10:duration=1",
       {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-pix_fmt", "yuv420p",
        "-color_range", "pc"},
       640, 480},
      {"chroma444.mkv", "smptehdbars=size=400x300:rate=10:duration=1",
       {"-c:v", "libx264", "-pix_fmt", "yuv444p"}, 400, 288},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = {"-f", "lavfi", "-i", c.source};
    args.insert(args.end(), c.encoding.begin(), c.encoding.end());
    const fs::path file = Make(c.file, args);
    const fs::path raw = dir_ / (std::string(c.file) + ".rgba");
    Ffmpeg({"-i", file.string(), "-frames:v", "1", "-vf",
            "format=rgba,crop=floor(in_w/16)*16:floor(in_h/16)*16", "-f", "rawvideo", raw.string()});
    const std::string expected = ReadFile(raw);
    ASSERT_EQ(expected.size(), static_cast<size_t>(c.width) * c.height * 4);

    PixelBitmap bitmap(0, 0, 12);
    TAVPlayer player;
    player.RegisterBitmap(&bitmap);
    int painted = 0;
    player.OnVideoDisplay = [&] { ++painted; };
    player.OpenMovie(file.string(), true, true);
    ASSERT_TRUE(RunUntil([&] { return painted == 1 && player.Paused(); }));
    ASSERT_EQ(bitmap.Width(), c.width);
    ASSERT_EQ(bitmap.Height(), c.height);
    double difference = 0;
    int worst = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        for (int channel = 0; channel < 4; ++channel) {
          const size_t at = (static_cast<size_t>(y) * c.width + x) * 4 + channel;
          const int off = std::abs(bitmap.Pixel(x, y)[channel] - static_cast<uint8_t>(expected[at]));
          difference += off;
          worst = std::max(worst, off);
        }
    EXPECT_LT(difference / (static_cast<double>(c.width) * c.height * 4), 0.5);
    EXPECT_LE(worst, 3);
    player.CloseMovie();
  }
}

TEST_F(PlayerTest, StepShowsOnePictureAndPausesAgain) {
  const fs::path mkv = Make("steps.mkv", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4",
                                          "-c:v", "libx264"});
  PixelBitmap bitmap(0, 0);
  TAVPlayer player;
  player.RegisterBitmap(&bitmap);
  int painted = 0;
  player.OnVideoDisplay = [&] { ++painted; };
  player.OpenMovie(mkv.string(), true, true);
  ASSERT_TRUE(RunUntil([&] { return painted == 1 && player.Paused(); }));
  RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(painted, 1);
  player.StepForward();
  ASSERT_TRUE(RunUntil([&] { return painted == 2 && player.Paused(); }));
  RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(painted, 2);
  player.CloseMovie();
}

// Without video a step plays one audio frame (1152 samples of MP3) and the
// device hears silence again until the next step.
TEST_F(PlayerTest, StepWithoutVideoPlaysOneAudioFrameAndPausesAgain) {
  const fs::path mp3 = Make("step.mp3", {"-f", "lavfi", "-i", "sine=frequency=800:duration=3",
                                         "-ac", "2", "-ar", "44100", "-c:a", "libmp3lame"});
  const auto sounding = [&] {
    const std::vector<int16_t> samples = Captured();
    size_t frames = 0;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) frames += std::abs(samples[i]) > 200 ? 1 : 0;
    return frames;
  };
  TAVPlayer player;
  // A paused open steps once itself, as it shows the first picture of a
  // video.
  player.OpenMovie(mp3.string(), true, true);
  ASSERT_TRUE(RunUntil([&] { return player.Paused() && sounding() > 0; }));
  RunUntil([] { return false; }, 300ms);
  size_t before = sounding();
  EXPECT_LT(before, 1300u);
  for (int step = 0; step < 3; ++step) {
    player.StepForward();
    ASSERT_TRUE(RunUntil([&] { return player.Paused() && sounding() > before; })) << step;
    RunUntil([] { return false; }, 300ms);
    const size_t after = sounding();
    EXPECT_TRUE(player.Paused()) << step;
    // One frame of a 800 Hz tone: all but the samples near its zero
    // crossings exceed the threshold.
    EXPECT_GT(after - before, 900u) << step;
    EXPECT_LT(after - before, 1300u) << step;
    before = after;
  }
  player.CloseMovie();
}

// A white picture and a tone start together at 1 s: the picture reaches the
// bitmap within 40 ms of the tone reaching the device. The device's position
// at the picture is the sound captured so far, so both sides are measured on
// the same time line.
TEST_F(PlayerTest, PictureAndSoundStayTogether) {
  const fs::path clip =
      Make("flash.mkv", {"-f", "lavfi", "-i",
                         "color=c=black:size=64x64:rate=25:duration=2,"
                         "drawbox=c=white:t=fill:enable='between(t,1,1.4)'",
                         "-f", "lavfi", "-i",
                         "aevalsrc='if(between(t,1,1.4),0.5*sin(2*PI*1000*t),0)':s=44100:d=2",
                         "-c:v", "mpeg4", "-q:v", "2", "-c:a", "pcm_s16le"});
  PixelBitmap bitmap(0, 0);
  TAVPlayer player;
  player.FrameDrop = false;
  player.RegisterBitmap(&bitmap);
  std::optional<size_t> device_at_flash;
  player.OnVideoDisplay = [&] {
    if (!device_at_flash && bitmap.Width() > 0 && bitmap.Pixel(32, 32)[0] > 200) {
      device_at_flash = Captured().size() / 2;
    }
  };
  bool ended = false;
  player.OnPlaybackFinished = [&] { ended = true; };
  player.OpenMovie(clip.string(), false, true);
  ASSERT_TRUE(RunUntil([&] { return ended; }));
  player.CloseMovie();
  ASSERT_TRUE(device_at_flash.has_value()) << "the white picture was never shown";
  const std::vector<int16_t> samples = Captured();
  size_t tone_at = 0;
  while (tone_at * 2 < samples.size() && std::abs(samples[tone_at * 2]) < 3000) ++tone_at;
  ASSERT_LT(tone_at * 2, samples.size()) << "the tone never reached the device";
  const double offset_ms =
      (static_cast<double>(*device_at_flash) - static_cast<double>(tone_at)) / 44.1;
  EXPECT_LT(std::fabs(offset_ms), 40.0) << "picture minus sound, ms";
}

TEST(PlayerPieces, TargetDelayAndSubtitleBlend) {
  EXPECT_DOUBLE_EQ(TargetDelay(0.04, 0.0, 3600), 0.04);
  EXPECT_DOUBLE_EQ(TargetDelay(0.04, -0.5, 3600), 0.0);
  EXPECT_DOUBLE_EQ(TargetDelay(0.04, 0.05, 3600), 0.08);
  EXPECT_DOUBLE_EQ(TargetDelay(0.2, 0.15, 3600), 0.35);
  EXPECT_DOUBLE_EQ(TargetDelay(0.04, std::nan(""), 3600), 0.04);
  EXPECT_EQ(Width16(850), 848);
  EXPECT_EQ(Width16(1000), 1008);
  EXPECT_EQ(Width16(3), 16);

  // A 2 × 1 rectangle: index 0 transparent, index 1 opaque red; a second row
  // of the source is one line size further on.
  std::vector<uint8_t> picture(4 * 4 * 2, 100);
  uint8_t indexes[] = {0, 1, 9, 9, 1, 0};
  uint32_t palette[2] = {0x00FFFFFF, 0xFFFF0000};
  AVSubtitleRect rect{};
  rect.type = SUBTITLE_BITMAP;
  rect.w = 2;
  rect.h = 2;
  rect.data[0] = indexes;
  rect.data[1] = reinterpret_cast<uint8_t*>(palette);
  rect.linesize[0] = 4;
  BlendSubtitle(picture.data(), 16, 4, 2, 16, rect);
  EXPECT_EQ(picture[0], 100);  // alpha 0 leaves the pixel
  EXPECT_EQ(picture[4], 255);  // alpha 255 replaces R, G and B
  EXPECT_EQ(picture[5], 0);
  EXPECT_EQ(picture[7], 100);  // alpha byte untouched
  EXPECT_EQ(picture[16], 255);  // second row read one line size on
  EXPECT_EQ(picture[20], 100);
}

TEST(PlayerPieces, ExternalClockSpeedStaysInRange) {
  double speed = 1.0;
  for (int i = 0; i < 500; ++i) speed = NextExternalClockSpeed(speed, true, 10, false, 0);
  EXPECT_DOUBLE_EQ(speed, 0.900);
  for (int i = 0; i < 500; ++i) speed = NextExternalClockSpeed(speed, true, 300, false, 0);
  EXPECT_NEAR(speed, 1.010, 1e-9);
  TClock clock;
  double now = 5.0;
  init_clock(clock, {}, now);
  EXPECT_TRUE(std::isnan(get_clock(clock, now)));
  set_clock_at(clock, 1.0, -1, now);
  now += 2.0;
  EXPECT_DOUBLE_EQ(get_clock(clock, now), 3.0);
  int serial = 0;
  clock.queue_serial = [&] { return serial; };
  EXPECT_TRUE(std::isnan(get_clock(clock, now)));
}

}  // namespace
}  // namespace taliq::media::engine
