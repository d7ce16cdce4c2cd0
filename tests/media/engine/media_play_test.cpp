// media-play end to end: open, start, positions, each end, frames written,
// an in-memory copy, and the failure texts.
#include "media/engine/media_play.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/media/engine/media_fixtures.h"

namespace taliq::media::engine {
namespace {

namespace fs = std::filesystem;

class MediaPlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("media_play_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    clip_ = dir_ / "clip.mkv";
    test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1.2", "-f", "lavfi",
                  "-i", "sine=duration=1.2", "-c:v", "libx264", "-c:a", "aac", "-shortest",
                  clip_.string()});
  }
  void TearDown() override { fs::remove_all(dir_); }

  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return RunMediaPlay(args, out_, err_);
  }

  fs::path dir_, clip_;
  std::ostringstream out_, err_;
};

TEST_F(MediaPlayTest, PlaysToEachEndAndWritesFrames) {
  for (const bool memory : {false, true}) {
    const fs::path frames = dir_ / (memory ? "memory" : "file");
    std::vector<std::string> args = {"--loop", "1", "--frames", frames.string(), "--every", "5"};
    if (memory) args.push_back("--memory");
    args.push_back(clip_.string());
    ASSERT_EQ(Run(args), 0) << err_.str();
    const std::string out = out_.str();
    EXPECT_EQ(out.rfind("open " + clip_.string() + "\nstart duration=", 0), 0u) << out;
    EXPECT_NE(out.find("video=1 audio=1"), std::string::npos) << out;
    EXPECT_NE(out.find("\nposition "), std::string::npos) << out;
    EXPECT_NE(out.find("\nend 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nend 2\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("\nend 3\n"), std::string::npos) << out;
    ASSERT_TRUE(fs::exists(frames / "frame-000000.ppm"));
    EXPECT_EQ(test::ReadFile(frames / "frame-000000.ppm").rfind("P6\n320 240\n255\n", 0), 0u);
    EXPECT_TRUE(fs::exists(frames / "frame-000005.ppm"));
    EXPECT_FALSE(fs::exists(frames / "frame-000001.ppm"));
  }
}

TEST_F(MediaPlayTest, FailedOpenAndBadCommandLine) {
  const std::string missing = (dir_ / "missing.mkv").string();
  EXPECT_EQ(Run({missing}), 1);
  EXPECT_NE(err_.str().find("Can not open file " + missing), std::string::npos) << err_.str();
  EXPECT_EQ(Run({"--every"}), 2);
  EXPECT_NE(err_.str().find("usage: media-play"), std::string::npos);
  EXPECT_EQ(Run({}), 2);
}

}  // namespace
}  // namespace taliq::media::engine
