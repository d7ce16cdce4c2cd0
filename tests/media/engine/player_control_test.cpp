// The player's control: seeks in each mode, volume without a gap, stream
// selection, metadata order, the play range, the cover image, filters set
// while playing, size changes and late pictures.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "media/engine/player.h"
#include "tests/media/engine/player_fixture.h"

namespace taliq::media::engine {
namespace {

bool Dark(PixelBitmap& bitmap, int x, int y) {
  // The fourth byte is left out; a sum below 150 means the other three average under 50. A null
  // pixel counts as not dark, so waiting for !Dark alone would not prove that a picture is there.
  const uint8_t* p = bitmap.Pixel(x, y);
  return p && p[0] + p[1] + p[2] < 150;
}

TEST_F(PlayerTest, SeeksLandAsTheirModesAsk) {
  // Key frames every 2 s; the video clock is the master, so Position is
  // the time of the picture shown.
  const fs::path mkv = Make("keys.mkv", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=10",
                                         "-c:v", "libx264", "-g", "50", "-keyint_min", "50",
                                         "-sc_threshold", "0"});
  struct Case {
    TAVSeekPositionMode mode;
    double low, high;
  };
  // At 25 pictures a second, 50 per group puts key frames at 0, 2, 4, 6 and 8 s. A seek to 5.0
  // falls between two of them: forward lands on 6, backward on 4, and the default mode may take
  // either. The upper bounds leave 50 ms, a little more than one 40 ms picture.
  for (const Case& c : {Case{TAVSeekPositionMode::spForwardRequest, 5.99, 6.05},
                        Case{TAVSeekPositionMode::spBackwardRequest, 3.99, 4.05},
                        Case{TAVSeekPositionMode::spDefault, 3.99, 6.05}}) {
    TAVPlayer player;
    player.ClockType = TAVClock::clVideo;
    int painted = 0;
    player.OnVideoDisplay = [&] { ++painted; };
    player.OpenMovie(mkv.string(), true, true);
    // Opened paused, the player still paints one picture. Waiting for it makes sure that the
    // second paint comes from the seek.
    ASSERT_TRUE(RunUntil([&] { return painted == 1 && player.Paused(); }));
    player.SeekPositionMode = c.mode;
    player.SetPosition(5.0);
    // A seek while paused shows the picture at the new place and pauses.
    ASSERT_TRUE(RunUntil([&] { return painted == 2 && player.Paused(); }));
    EXPECT_GE(player.Position(), c.low) << static_cast<int>(c.mode);
    EXPECT_LE(player.Position(), c.high) << static_cast<int>(c.mode);
  }
}

TEST_F(PlayerTest, VolumeChangesWithoutAGap) {
  const fs::path mp3 = Make("steady.mp3", {"-f", "lavfi", "-i", "sine=frequency=700:duration=4",
                                           "-c:a", "libmp3lame"});
  TAVPlayer player;
  player.OpenMovie(mp3.string(), false, true);
  // A condition that is never true turns RunUntil into a timed wait that keeps the main-thread
  // loop running, which a plain sleep would not do.
  RunUntil([] { return false; }, 700ms);
  player.SetVolume(0.5);
  RunUntil([] { return false; }, 900ms);
  player.CloseMovie();
  const auto samples = Captured();
  std::vector<double> windows;
  // A window is 441 frames, 10 ms at 44.1 kHz. The samples are interleaved stereo, so the frame
  // count is half the sample count.
  for (size_t frame = 0; frame + 441 < samples.size() / 2; frame += 441)
    windows.push_back(Rms(samples, 0, frame, frame + 441));
  const auto first = std::find_if(windows.begin(), windows.end(), [](double w) { return w > 300; });
  ASSERT_NE(first, windows.end());
  // Searching from the back finds the last sounding window, and base() of that reverse iterator
  // points just past it, so the loop below covers it too.
  const auto last = std::find_if(windows.rbegin(), windows.rend(), [](double w) { return w > 300; });
  // Ten windows, or 100 ms, in from either end keeps clear of windows where the sound starts or
  // stops partway. On the reverse iterator, + 10 moves back in time.
  const double loud = *(first + 10);
  const double soft = *(last + 10);
  // Half the amplitude is 20 * log10(0.5) = -6.02 dB.
  EXPECT_NEAR(20 * std::log10(soft / loud), -6.02, 1.0) << loud << " " << soft;
  // No silent window between the first and the last sounding one.
  for (auto it = first; it != last.base(); ++it) EXPECT_GT(*it, 300) << "gap at " << (it - first);
}

TEST_F(PlayerTest, SelectsAnotherAudioStreamWhilePlaying) {
  // The streams differ in pitch, 300 Hz and 3000 Hz, so the captured sound itself tells which one
  // was playing. The language tags do the same for the metadata.
  const fs::path mkv = Make("two.mkv", {"-f", "lavfi", "-i", "sine=frequency=300:duration=6", "-f",
                                        "lavfi", "-i", "sine=frequency=3000:duration=6", "-map", "0",
                                        "-map", "1", "-c:a", "libvorbis", "-metadata", "title=Two tones",
                                        "-metadata:s:a:0", "language=eng", "-metadata:s:a:1",
                                        "language=fra"});
  TAVPlayer player;
  player.OpenMovie(mkv.string(), false, true);
  ASSERT_EQ(player.AudioStreamCount(), 2);
  ASSERT_EQ(player.AudioStreamProperties().size(), 2u);
  EXPECT_EQ(player.AudioStreamProperties()[0]->CodecName(), "vorbis");
  const auto metadata = player.Metadatas();
  const auto title = std::find(metadata.begin(), metadata.end(), "title=Two tones");
  const auto language = std::find(metadata.begin(), metadata.end(), "language=eng");
  ASSERT_NE(title, metadata.end());
  ASSERT_NE(language, metadata.end());
  EXPECT_LT(title, language) << "the container's lines come first";

  // Either stream may be the one chosen at opening. The checks below work from this index, and 1 -
  // index is the other stream.
  const int index = player.AudioStreamIndex();
  player.SetAudioStreamIndex(index);  // the same stream: nothing happens
  RunUntil([] { return false; }, 800ms);
  // Counted in frames, as Tone expects. Sound of the old stream may still reach the device after
  // this point.
  const size_t switched_at = Captured().size() / 2;
  player.SetAudioStreamIndex(1 - index);
  RunUntil([] { return false; }, 1500ms);
  const auto metadata_after = player.Metadatas();
  EXPECT_NE(std::find(metadata_after.begin(), metadata_after.end(),
                      index == 0 ? "language=fra" : "language=eng"),
            metadata_after.end());
  player.CloseMovie();
  const auto samples = Captured();
  // Measures the half second before the switch. The subtraction is unsigned, so switched_at must
  // be at least 22050; the wait before the switch must not be cut below that much captured sound.
  const double before_wanted = Tone(samples, 0, index == 0 ? 300 : 3000, switched_at - 22050, switched_at);
  double after_wanted = 0;
  // The moment the new tone arrives is not known, so quarter-second windows slide in 50 ms steps
  // and the strongest one counts.
  for (size_t frame = switched_at; frame + 11025 < samples.size() / 2; frame += 2205)
    after_wanted = std::max(after_wanted, Tone(samples, 0, index == 0 ? 3000 : 300, frame, frame + 11025));
  EXPECT_GT(before_wanted, 1000);
  EXPECT_GT(after_wanted, 1000);
}

TEST_F(PlayerTest, OnAudioBufferSeesTheBytesPlayed) {
  const fs::path mp3 = Make("buffers.mp3", {"-f", "lavfi", "-i", "sine=frequency=900:duration=1",
                                            "-c:a", "libmp3lame"});
  std::mutex lock;
  std::string seen;
  int largest = 0;
  TAVPlayer player;
  player.OnAudioBuffer = [&](uint8_t* buffer, int size) {
    // The same lock is held for the comparison at the end, because both sides use seen and
    // largest.
    std::lock_guard guard(lock);
    seen.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
    largest = std::max(largest, size);
  };
  bool ended = false;
  player.OnPlaybackFinished = [&] { ended = true; };
  player.OpenMovie(mp3.string(), false, true);
  ASSERT_TRUE(RunUntil([&] { return ended; }));
  player.CloseMovie();
  // The device got the handler's bytes, with silence only where no sound was ready.
  auto without_silence = [](const std::string& bytes) {
    std::string kept;
    // Four bytes are one stereo frame of 16-bit samples, so dropping whole frames keeps the rest
    // aligned. Both strings go through this filter, so a zero frame that belongs to the tone
    // disappears from both.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
      if (bytes.compare(i, 4, std::string(4, '\0')) != 0) kept.append(bytes, i, 4);
    return kept;
  };
  std::string device = ReadFile(capture_);
  std::lock_guard guard(lock);
  const std::string heard = without_silence(device);
  const std::string handed = without_silence(seen);
  // 44100 bytes are 11025 frames, a quarter second. Without this floor an empty capture would pass
  // the prefix comparison below.
  ASSERT_GT(heard.size(), 44100u);
  // Closing may leave bytes that were handed over but never written to the device, so what was
  // heard only has to be the beginning of what was handed out.
  EXPECT_EQ(handed.substr(0, heard.size()), heard);
  // 512 frames of 4 bytes make 2048, the device buffer described in the fixture.
  EXPECT_LE(largest, 2048) << "at most one mixer request at a time";
}

TEST_F(PlayerTest, EndTimeEndsThePlayRange) {
  const fs::path mp3 = Make("range.mp3", {"-f", "lavfi", "-i", "sine=duration=3", "-c:a", "libmp3lame"});
  TAVPlayer player;
  // Counted in microseconds: 500000 gives the duration of 0.5 s checked below. It is set before
  // OpenMovie so that the range holds from the start.
  player.EndTime = 500000;
  int ends = 0;
  player.OnPlaybackFinished = [&] { ++ends; };
  player.OpenMovie(mp3.string(), false, true);
  EXPECT_NEAR(player.Duration(), 0.5, 0.01);
  ASSERT_TRUE(RunUntil([&] { return ends >= 1; }));
  // Keeps the loop running after the first event so that a second one, or an unwanted third, is
  // counted.
  RunUntil([] { return false; }, 500ms);
  // The end marker goes in at the range's end and again at the file's; the
  // two may fold into one event when the decoder takes them together.
  EXPECT_LE(ends, 2);
  player.CloseMovie();
  const auto samples = Captured();
  // Counts milliseconds: each 10 ms window above the threshold adds 10, so half a second of sound
  // comes to about 500.
  size_t sounding = 0;
  for (size_t frame = 0; frame + 441 < samples.size() / 2; frame += 441)
    if (Rms(samples, 0, frame, frame + 441) > 300) sounding += 10;
  EXPECT_NEAR(static_cast<double>(sounding), 500, 80) << "no packet past EndTime is played";
}

TEST_F(PlayerTest, CoverImageForAudioOnlyAndAttachedPictures) {
  const fs::path mp3 = Make("speech.mp3", {"-f", "lavfi", "-i", "sine=frequency=200:duration=1.5",
                                           "-c:a", "libmp3lame"});
  {
    // Declared before the player, so it is destroyed after it and the registered pointer stays
    // valid for the player's whole life. The inner block also ends this player before the next one
    // opens.
    PixelBitmap bitmap(0, 0);
    TAVPlayer player;
    player.RegisterBitmap(&bitmap);
    std::vector<uint8_t> cover(64 * 48 * 4, 0x80);
    player.SetCoverImage(64, 48, cover);
    // The bitmap takes the cover's size at once, before any movie is open.
    EXPECT_EQ(bitmap.Width(), 64);
    int painted = 0;
    player.OnVideoDisplay = [&] { ++painted; };
    player.OpenMovie(mp3.string(), false, true);
    RunUntil([] { return false; }, 1200ms);
    // About one cover every 120 ms.
    EXPECT_GE(painted, 5);
    // 1200 ms at one cover per 120 ms is about 10 paints; the range allows for a busy machine and
    // for the edges of the wait.
    EXPECT_LE(painted, 12);
    EXPECT_EQ(bitmap.Pixel(10, 10)[0], 0x80);
  }
  const fs::path png = dir_ / "cover.png";
  Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", png.string()});
  const fs::path with_cover = Make("cover.mp3", {"-i", mp3.string(), "-i", png.string(), "-map", "0",
                                                 "-map", "1", "-c:a", "copy", "-c:v", "png",
                                                 "-disposition:v", "attached_pic", "-id3v2_version", "3"});
  PixelBitmap bitmap(0, 0);
  TAVPlayer player;
  player.RegisterBitmap(&bitmap);
  int painted = 0;
  bool ended = false;
  player.OnVideoDisplay = [&] { ++painted; };
  player.OnPlaybackFinished = [&] { ended = true; };
  player.OpenMovie(with_cover.string(), false, true);
  EXPECT_EQ(player.VideoStreamCount(), 1);
  // The order of the first paint and the end of this short file is not fixed, so the wait asks for
  // both.
  ASSERT_TRUE(RunUntil([&] { return ended && painted >= 1; }));
  EXPECT_EQ(bitmap.Width(), 160);
  // The picture is 120 rows high but the bitmap only 112, which is 7 * 16; the width of 160 is
  // already 10 * 16. The test movies of 320x240 and 640x480 are multiples of 16 both ways and keep
  // their size.
  EXPECT_EQ(bitmap.Height(), 112);
}

TEST_F(PlayerTest, FlipFilterSetWhilePlayingMirrorsThePictures) {
  const fs::path mkv = Make("bars.mkv", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4",
                                         "-c:v", "libx264"});
  PixelBitmap bitmap(0, 0);
  TAVPlayer player;
  player.RegisterBitmap(&bitmap);
  int painted = 0;
  player.OnVideoDisplay = [&] { ++painted; };
  player.OpenMovie(mkv.string(), false, true);
  // Three paints show that playback is under way, so the filter really is set in the middle of it.
  ASSERT_TRUE(RunUntil([&] { return painted >= 3; }));
  EXPECT_TRUE(Dark(bitmap, 3, 20)) << "testsrc starts with a black bar on the left";
  player.SetVideoFilters("hflip");
  // The flag is still up right after the call, because the new chain has not been taken into use;
  // it must be down once a mirrored picture has been shown.
  EXPECT_TRUE(player.FilterChanged());
  // In a 320-pixel row, x = 3 mirrors to 319 - 3 = 316. Asking for a bright left and a dark right
  // rules out a picture that is merely bright or merely dark all over.
  ASSERT_TRUE(RunUntil([&] { return !Dark(bitmap, 3, 20) && Dark(bitmap, 316, 20); }, 5s));
  EXPECT_FALSE(player.FilterChanged());
}

TEST_F(PlayerTest, SizeChangeResizesTheBitmaps) {
  const fs::path small = Make("small.ts", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1",
                                           "-c:v", "libx264", "-bsf:v", "h264_mp4toannexb"});
  // The offset of one second makes these timestamps follow on from the first clip's.
  const fs::path large = Make("large.ts", {"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=1",
                                           "-c:v", "libx264", "-output_ts_offset", "1"});
  const fs::path both = dir_ / "both.ts";
  // MPEG transport streams can be joined byte by byte, which gives one file whose picture size
  // changes midway.
  test::WriteFile(both, ReadFile(small) + ReadFile(large));
  PixelBitmap bitmap(0, 0);
  TAVPlayer player;
  player.RegisterBitmap(&bitmap);
  // A busy machine may decode the whole second of large pictures late, and late pictures are
  // dropped; this case is about the bitmaps following the size, so every picture is shown.
  player.FrameDrop = false;
  // Records a width only when it differs from the last one. Exactly {320, 640} therefore means a
  // single change, with no paint at another size before, between or after.
  std::vector<int> widths;
  player.OnVideoDisplay = [&] {
    if (widths.empty() || widths.back() != bitmap.Width()) widths.push_back(bitmap.Width());
  };
  bool ended = false;
  player.OnPlaybackFinished = [&] { ended = true; };
  player.OpenMovie(both.string(), false, true);
  ASSERT_TRUE(RunUntil([&] { return ended; }));
  EXPECT_EQ(widths, (std::vector<int>{320, 640}));
}

TEST_F(PlayerTest, AFailingAudioChainPlaysSilenceAndReportsIt) {
  const fs::path mp3 = Make("chain.mp3", {"-f", "lavfi", "-i", "sine=frequency=600:duration=5",
                                          "-c:a", "libmp3lame"});
  TAVPlayer player;
  player.OpenMovie(mp3.string(), false, true);
  // Half a second of captured sound comes first, so the silence measured later follows a chain
  // that was working.
  ASSERT_TRUE(RunUntil([&] { return Captured().size() / 2 > 22050; }));
  player.SetAudioFilters("no_such_filter");
  // SetAudioFilters accepts the bad name without reporting it; the error appears later, while
  // playing, so the test has to wait for the message.
  ASSERT_TRUE(RunUntil([&] { return !player.LastErrorMessage().empty(); }));
  EXPECT_EQ(player.LastErrorMessage(), "Parse Graph Failed with Filter no_such_filter");
  // What was filtered before the failure may still be on its way to the
  // device; a second of sound later the chain gives only silence.
  const size_t failed_at = Captured().size() / 2;
  ASSERT_TRUE(RunUntil([&] { return Captured().size() / 2 > failed_at + 44100; }));
  const auto samples = Captured();
  // Skips the first half second after the failure, where older sound may still arrive. The wait
  // above guarantees more than another half second to measure.
  EXPECT_LT(Rms(samples, 0, failed_at + 22050, samples.size() / 2), 50);
  // The failure silences the sound but does not end playback.
  EXPECT_TRUE(player.Playing());
  player.CloseMovie();
}

TEST_F(PlayerTest, LatePicturesAreDropped) {
  const fs::path mkv = Make("late.mkv", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=50:duration=3",
                                         "-c:v", "libx264"});
  PixelBitmap bitmap(0, 0);
  TAVPlayer player;
  // The external clock does not wait for painting, so a slow paint leaves the pictures behind it
  // overdue.
  player.ClockType = TAVClock::clExternal;
  player.RegisterBitmap(&bitmap);
  int painted = 0;
  // At 50 pictures a second each lasts 20 ms, so the 300 ms sleep spans 15 of them. Only the fifth
  // paint is slow; the ones after it run at normal speed.
  player.OnVideoDisplay = [&] {
    // One slow paint makes the pictures behind it late.
    if (++painted == 5) std::this_thread::sleep_for(300ms);
  };
  player.OpenMovie(mkv.string(), false, true);
  // More than 20 paints puts the check well past the slow one and shows that playback recovered
  // from it.
  ASSERT_TRUE(RunUntil([&] { return painted > 20; }));
  EXPECT_GT(player.DroppedPictures(), 0);
}

TEST_F(PlayerTest, OpenWhilePlayingAndThreadedOpen) {
  const fs::path first = Make("first.mp3", {"-f", "lavfi", "-i", "sine=duration=3", "-c:a", "libmp3lame"});
  const fs::path second = Make("second.mp3", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame"});
  TAVPlayer player;
  player.OpenMovie(first.string(), false, true);
  // With true as the last argument the movie is open when OpenMovie returns, so its duration can
  // be read at once.
  EXPECT_NEAR(player.Duration(), 3.0, 0.1);
  bool started_on_main = false;
  // The next open does its work in the background, yet OnStart has to be called on the main
  // thread. The flag records which thread it was, not merely that the call came.
  player.OnStart = [&] { started_on_main = loop_.IsMainThread(); };
  player.OpenMovie(second.string(), false, false);
  ASSERT_TRUE(RunUntil([&] { return started_on_main && player.Playing(); }));
  // 1.0 rather than 3.0 shows that the second movie replaced the first, which was still playing
  // when the call was made.
  EXPECT_NEAR(player.Duration(), 1.0, 0.1);
  player.DisableVideo = true;
  player.CloseMovie();
  EXPECT_FALSE(player.Playing());
  player.SetPosition(1.0);  // closed: nothing happens
  // The ignored seek must not leave its 1.0 behind: a closed player reports exactly 0.
  EXPECT_EQ(player.Position(), 0.0);
}

}  // namespace
}  // namespace taliq::media::engine
