// media-play end to end: open, start, positions, each end after the last
// picture, frames written, an in-memory copy, the failure texts and the
// command line.
#include "media/engine/media_play.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>

#include "tests/media/engine/media_fixtures.h"
#include "tests/servers/http_test_server.h"

namespace taliq::media::engine {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder with a clip of 1.2 x 25 = 30 pictures and sound, and runs the player
// inside the test process, with both of its output streams captured.
class MediaPlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("media_play_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // SDL's dummy driver plays to nowhere, so the tests need no sound card. It has to be set
    // before the player opens its audio.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    clip_ = dir_ / "clip.mkv";
    test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1.2", "-f", "lavfi",
                  "-i", "sine=duration=1.2", "-c:v", "libx264", "-c:a", "aac", "-shortest",
                  clip_.string()});
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Empties both streams first, so each check sees the text of the latest run only. Returns the
  // program's exit code.
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return RunMediaPlay(args, out_, err_);
  }

  fs::path dir_, clip_;
  std::ostringstream out_, err_;
};

TEST_F(MediaPlayTest, PlaysToEachEndAndWritesFrames) {
  // The file and its in-memory copy must give the same results, so both go through the same
  // checks.
  for (const bool memory : {false, true}) {
    const fs::path frames = dir_ / (memory ? "memory" : "file");
    // One loop means one repeat: the clip ends twice, and "end 3" must not appear. With every
    // fifth picture written, frames 0 and 5 exist and frame 1 does not.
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
    // The header of a binary PPM: width, height and the highest sample value.
    EXPECT_EQ(test::ReadFile(frames / "frame-000000.ppm").rfind("P6\n320 240\n255\n", 0), 0u);
    EXPECT_TRUE(fs::exists(frames / "frame-000005.ppm"));
    EXPECT_FALSE(fs::exists(frames / "frame-000001.ppm"));
  }
}

// Every picture of a clip without sound is shown before the program ends.
TEST_F(MediaPlayTest, ShowsTheLastPicturesBeforeItEnds) {
  const fs::path clip = dir_ / "ten.mkv";
  // 1 s at 10/s is ten pictures, numbered 000000 to 000009. Without sound, only the pictures' own
  // timing can hold back the end.
  test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-c:v", "libx264",
                clip.string()});
  const fs::path frames = dir_ / "ten";
  ASSERT_EQ(Run({"--frames", frames.string(), "--every", "1", clip.string()}), 0) << err_.str();
  EXPECT_NE(out_.str().find("\nend 1\n"), std::string::npos) << out_.str();
  // A dropped picture would leave no file, so this helps to explain a wrong count below.
  EXPECT_NE(out_.str().find("\ndropped 0\n"), std::string::npos) << out_.str();
  size_t pictures = 0;
  // is_regular_file adds 1 for each file and 0 for other entries.
  for (const auto& entry : fs::directory_iterator(frames)) pictures += entry.is_regular_file();
  EXPECT_EQ(pictures, 10u);
  EXPECT_TRUE(fs::exists(frames / "frame-000009.ppm"));
}

// Exit codes keep the cases apart: 1 when the input can't be played, 2 for a bad command line and
// 0 for help.
TEST_F(MediaPlayTest, FailuresGiveTheirReasonAndBadCommandLinesOneLine) {
  const std::string missing = (dir_ / "missing.mkv").string();
  EXPECT_EQ(Run({missing}), 1);
  EXPECT_NE(err_.str().find("Can not open file " + missing), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("No such file or directory"), std::string::npos) << err_.str();

  // A folder read into memory is refused in words, not by an abort.
  EXPECT_EQ(Run({"--memory", dir_.string()}), 1);
  EXPECT_NE(err_.str().find("Can not read " + dir_.string() + ": "), std::string::npos)
      << err_.str();
  EXPECT_EQ(Run({"--memory", missing}), 1);
  EXPECT_NE(err_.str().find("No such file or directory"), std::string::npos) << err_.str();

  // A server's refusal is named.
  taliq::test::HttpTestServer server([](const std::string&) -> std::optional<std::string> {
    // Sent whatever is asked for, so the player must put the server's status line into its
    // message.
    return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  EXPECT_EQ(Run({"http://127.0.0.2:" + std::to_string(server.port()) + "/gone.mkv"}), 1);
  EXPECT_NE(err_.str().find("404 Not Found"), std::string::npos) << err_.str();

  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_EQ(out_.str().rfind("usage: media-play", 0), 0u) << out_.str();
  // Help that was asked for is not an error, so it goes to the normal output alone.
  EXPECT_EQ(err_.str(), "");
  struct Bad {
    std::vector<std::string> args;
    std::string problem;
  };
  // The zero case checks only that the option is named, as the number parses but is out of range.
  for (const Bad& bad : {Bad{{"--every"}, "--every needs a value"},
                         Bad{{"--every", "x", "a.mkv"}, "bad value for --every: x"},
                         Bad{{"--every", "0", "a.mkv"}, "--every"},
                         Bad{{"--shuffle", "a.mkv"}, "unknown option --shuffle"},
                         Bad{{"a.mkv", "b.mkv"}, "more than one input"}, Bad{{}, "no input"}}) {
    SCOPED_TRACE(::testing::PrintToString(bad.args));
    EXPECT_EQ(Run(bad.args), 2);
    const std::string err = err_.str();
    EXPECT_EQ(err.rfind("media-play: ", 0), 0u) << err;
    EXPECT_NE(err.find(bad.problem), std::string::npos) << err;
    // Exactly one newline: the problem is stated without the usage text after it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace
}  // namespace taliq::media::engine
