// Interface sounds through the media engine's real player, with SDL's disk
// audio driver as the sound card, and the player painting into a QImage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "foundation/resource_packer.h"
#include "foundation/resource_store.h"
#include "media/engine/player.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_home.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/engine_media_player.h"
#include "ui/framework/qimage_bitmap.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/taliq_audio.h"
#include "tests/support/build_paths.h"

// FFmpeg is not built with the thread sanitizer: its decoders hand frames
// between their own threads through atomics the sanitizer cannot see, so the
// player's release of a frame that a decoder thread allocated reads as a race
// inside libavutil, and the scaler's slice threads release a lock that
// another of them took. Only the calls FFmpeg's own code makes are left out
// (Qt's are left out by the thread stage's scripts/tsan-qt.supp).
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libavcodec.so.59\ncalled_from_lib:libavutil.so.57\n"
         "called_from_lib:libswscale.so.6\nmutex:libswscale.so.6\n";
}

namespace taliq::ui {
namespace {

namespace fs = std::filesystem;
using testing::SpinUntil;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  taliq::test::MustRun(args);
}

class EngineSoundTest : public testing::QtTest {
 protected:
  EngineSoundTest() {
    capture_ = dir_.path() / "device.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture_.c_str(), 1);
    // 512 frames a buffer: about 11.6 ms of sound per write.
    setenv("SDL_DISKAUDIODELAY", "11", 1);
  }
  ~EngineSoundTest() override {
    FreeInterfaceSoundPlayer();
    MakeInterfaceMediaPlayer = nullptr;
    SoundCardAvailable = nullptr;
    CurrentApplicationID = 0;
    ResourceBin.reset();
  }

  // Milliseconds of the capture whose 10 ms windows carry sound.
  int SoundingMilliseconds() const {
    const std::string bytes = Slurp(capture_);
    std::vector<int16_t> samples(bytes.size() / 2);
    // An empty vector's data() may be null, which memcpy must never get, even for no bytes.
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    int sounding = 0;
    for (size_t frame = 0; (frame + 441) * 2 <= samples.size(); frame += 441) {
      double sum = 0;
      for (size_t i = frame; i < frame + 441; ++i) sum += std::pow(samples[i * 2], 2);
      if (std::sqrt(sum / 441) > 500) sounding += 10;
    }
    return sounding;
  }

  test::TempDir dir_;
  fs::path capture_;
  QtMainThread loop_;
  platform::ScopedMainThread installed_{loop_};
};

TEST_F(EngineSoundTest, InterfaceSoundsPlayAndLoopThroughTheEnginePlayer) {
  const fs::path mp3 = dir_.path() / "beep.mp3";
  Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=880:duration=0.4", "-c:a", "libmp3lame", mp3.string()});
  const std::string store = dir_.path() / "resources.bin";
  std::ofstream(store, std::ios::binary)
      << PackResourceStore({{"audio", "beep.mp3", Slurp(mp3)}});
  ResourceBin = std::make_unique<TResources>();
  ResourceBin->Open(store);
  SoundCardAvailable = [] { return true; };
  CurrentApplicationID = 1;
  UseEngineMediaPlayer();
  CreateInterfaceSoundPlayer();
  ASSERT_TRUE(TaliqAudio && TaliqAudio->Player());

  PlayInterfaceSound("beep", true);
  EXPECT_TRUE(TaliqAudio->Player()->Playing());
  // A 0.4 s sound looped for well over a second keeps sounding.
  ASSERT_TRUE(SpinUntil([&] { return SoundingMilliseconds() > 1000; }, 15000));
  EXPECT_TRUE(TaliqAudio->Player()->Playing());
  StopInterfaceSound();
  EXPECT_FALSE(TaliqAudio->Player()->Playing());

  // Not looped: the player closes itself after the one end.
  PlayInterfaceSound("beep", false);
  ASSERT_TRUE(SpinUntil([&] { return !TaliqAudio->Player()->Playing(); }, 15000));

  // A name the store lacks opens an empty stream, which fails quietly.
  PlayInterfaceSound("absent", false);
  EXPECT_FALSE(TaliqAudio->Player()->Playing());
}

TEST_F(EngineSoundTest, PlayerPaintsIntoAQImage) {
  const fs::path clip = dir_.path() / "clip.mkv";
  Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=850x478:rate=25:duration=2", "-c:v", "libx264",
          "-pix_fmt", "yuv420p", clip.string()});
  QImageBitmap bitmap;
  media::engine::TAVPlayer player;
  player.RegisterBitmap(&bitmap);
  // Late pictures are dropped, and a busy machine may decode most of them late; this case is
  // about painting, so every picture is shown.
  player.FrameDrop = false;
  int painted = 0;
  player.OnVideoDisplay = [&] { ++painted; };
  player.OpenMovie(clip.string(), false, true);
  ASSERT_TRUE(SpinUntil([&] { return painted >= 10; }));
  EXPECT_EQ(bitmap.image().size(), QSize(848, 464));
  bitmap.image().save(QString(::taliq::test::BuildPath(TALIQ_GRAB_DIR)) + "/engine_player_picture.png");
  // testsrc's colour bars: the second bar is not black and pixels are opaque.
  const QColor corner = bitmap.image().pixelColor(150, 20);
  EXPECT_GT(corner.red() + corner.green() + corner.blue(), 100);
  EXPECT_EQ(corner.alpha(), 255);
  player.CloseMovie();
}

}  // namespace
}  // namespace taliq::ui
