// The media-convert program run as users run it, from its own executable,
// beside Debian's ffmpeg and ffprobe as the oracle: stream copies keep every
// packet, existing outputs and the inputs themselves are never written over,
// the image preset writes JPEGs, and a stop ends a conversion whose input
// blocks (a pipe without writer, a silent writer, a silent server).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/engine/converter_cli.h"
#include "tests/media/engine/media_fixtures.h"
#include "tests/servers/http_test_server.h"
#include "tests/support/build_paths.h"
#include "tests/support/run_tool.h"

extern char** environ;

namespace taliq::media::engine::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One run of media-convert with its standard output and error in files.
class Program {
 public:
  Program(const std::vector<std::string>& args, const fs::path& folder) {
    out_ = folder / "program.out";
    err_ = folder / "program.err";
    std::string program = ::taliq::test::BuildPath(MEDIA_CONVERT);
    std::vector<std::string> copy = args;
    std::vector<char*> argv = {program.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Under ThreadSanitizer the program gets the transcoding tests' view of
    // FFmpeg's own threads (see converter_transcode_test.cpp).
    const fs::path suppressions = folder / "tsan.supp";
    WriteFile(suppressions,
              "called_from_lib:libavcodec.so.59\nrace:libavcodec.so.59\n"
              "called_from_lib:libavutil.so.57\nrace:libavutil.so.57\n"
              "mutex:TAVConverter::InputThreads::Read\nmutex:TAVConverter::InputThreads::Stop\n"
              "mutex:TAVConverter::get_input_packet\n"
              "called_from_lib:libswscale.so.6\nmutex:libswscale.so.6\n"
              "called_from_lib:libavfilter.so.8\nmutex:libavfilter.so.8\n");
    std::vector<std::string> env_lines = {"TSAN_OPTIONS=suppressions=" + suppressions.string()};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "TSAN_OPTIONS=", 13) != 0) env_lines.emplace_back(*e);
    }
    std::vector<char*> env;
    for (std::string& line : env_lines) env.push_back(line.data());
    env.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The exit status once the program has ended within `limit`, else nothing.
  std::optional<int> Wait(std::chrono::milliseconds limit = 120s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  void Signal(int signal) const { ::kill(pid_, signal); }
  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }

 private:
  pid_t pid_ = -1;
  fs::path out_, err_;
};

class ConverterProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/taliq-convert-program-XXXXXX";
    folder_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  int Run(const std::vector<std::string>& args) {
    Program program(args, folder_);
    const std::optional<int> status = program.Wait();
    last_err_ = program.Err();
    return status.value_or(-1);
  }
  // Waits until the running program has printed its first progress line,
  // so its conversion thread is started and its stop handlers are in place.
  static bool Converting(const Program& program) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (program.Out().find("time=") == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  fs::path folder_;
  std::string last_err_;
};

// Packets of the first video stream, each "pts,dts", one a line.
std::string VideoPackets(const std::string& file) {
  return taliq::test::MustRun({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "packet=pts,dts", "-of", "csv=p=0", file});
}

// ffprobe's count of the packets of the first video stream.
int VideoPacketCount(const std::string& file) {
  const std::string count =
      taliq::test::MustRun({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                            "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", file});
  return std::atoi(count.c_str());
}

bool DecodesCleanly(const std::string& file) {
  int status = -1;
  taliq::test::RunTool(
      {"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"}, &status);
  return status == 0;
}

// One stream copy: a source made by ffmpeg with its codecs, copied by ours and by ffmpeg into
// the output's container. Each copy is a case of its own, so a busy machine's slow encodes
// are paid per case rather than all within one case's limit.
struct StreamCopy {
  std::string source;
  std::vector<std::string> codec;
  std::string output;
};

void PrintTo(const StreamCopy& copy, std::ostream* out) { *out << copy.source << " -> " << copy.output; }

std::string CopyName(const ::testing::TestParamInfo<StreamCopy>& info) {
  std::string name = info.param.source + "_to_" + info.param.output;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

class StreamCopyTest : public ConverterProgramTest,
                       public ::testing::WithParamInterface<StreamCopy> {};

TEST_P(StreamCopyTest, KeepsEveryPacketWithItsTimes) {
  const StreamCopy& c = GetParam();
  std::vector<std::string> make = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                                   "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=2"};
  make.insert(make.end(), c.codec.begin(), c.codec.end());
  make.push_back(Path(c.source));
  Ffmpeg(make);
  const std::string ours = Path("ours." + c.output);
  const std::string theirs = Path("theirs." + c.output);
  ASSERT_EQ(Run({Path(c.source), "--video-codec", "copy", "--audio-codec", "copy", "--output", ours}),
            kConvertCompleted)
      << last_err_;
  Ffmpeg({"-i", Path(c.source), "-c", "copy", theirs});
  EXPECT_EQ(VideoPacketCount(ours), 50);  // two seconds at 25 pictures a second
  EXPECT_EQ(VideoPacketCount(theirs), 50);
  EXPECT_EQ(VideoPackets(ours), VideoPackets(theirs));
  EXPECT_TRUE(DecodesCleanly(ours));
}

const std::vector<std::string> kH264Aac = {"-c:v", "libx264", "-c:a", "aac"};  // x264 makes B-frames
const std::vector<std::string> kH264Mp2 = {"-c:v", "libx264", "-c:a", "mp2"};
const std::vector<std::string> kGop10 = {"-c:v", "libx264", "-g", "10", "-c:a", "aac"};
const std::vector<std::string> kMpeg2 = {"-c:v", "mpeg2video", "-c:a", "mp2"};
const std::vector<std::string> kVp8 = {"-c:v", "libvpx", "-c:a", "libvorbis"};
const std::vector<std::string> kMpeg4 = {"-c:v", "mpeg4", "-c:a", "libmp3lame"};

INSTANTIATE_TEST_SUITE_P(
    Copies, StreamCopyTest,
    ::testing::Values(StreamCopy{"bframes.mkv", kH264Aac, "mkv"}, StreamCopy{"bframes.mp4", kH264Aac, "mkv"},
                      StreamCopy{"bframes.ts", kH264Mp2, "mkv"}, StreamCopy{"bframes.mkv", kH264Aac, "mp4"},
                      StreamCopy{"bframes.ts", kH264Mp2, "mp4"}, StreamCopy{"bframes.mp4", kH264Aac, "ts"},
                      StreamCopy{"gop10.mkv", kGop10, "mkv"}, StreamCopy{"mpeg2.ts", kMpeg2, "mkv"},
                      StreamCopy{"mpeg2.ts", kMpeg2, "mp4"}, StreamCopy{"vp8.webm", kVp8, "mkv"},
                      StreamCopy{"mpeg4.avi", kMpeg4, "mkv"}, StreamCopy{"mpeg4.avi", kMpeg4, "mp4"}),
    CopyName);

TEST_F(ConverterProgramTest, ExistingOutputsAndTheInputAreNeverWrittenOver) {
  const std::string input = Path("in.mkv");
  Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mpeg4", input});
  const std::string original = ReadFile(input);

  // An existing output stays as it was unless the user asks.
  const std::string existing = Path("exist.mp4");
  WriteFile(existing, "data\n");
  EXPECT_EQ(Run({input, "--output", existing}), kConvertFailed);
  EXPECT_NE(last_err_.find("exists already"), std::string::npos) << last_err_;
  EXPECT_NE(last_err_.find("--overwrite"), std::string::npos) << last_err_;
  EXPECT_EQ(ReadFile(existing), "data\n");
  EXPECT_EQ(Run({input, "--overwrite", "--output", existing}), kConvertCompleted) << last_err_;
  EXPECT_TRUE(DecodesCleanly(existing));
  // A device replaces nothing.
  EXPECT_EQ(Run({input, "--format", "matroska", "--output", "/dev/null"}), kConvertCompleted)
      << last_err_;

  // The first file of an image sequence counts as the output.
  const std::string first = Path("shot-001.png");
  WriteFile(first, "picture\n");
  EXPECT_EQ(Run({input, "--output", Path("shot-%03d.png")}), kConvertFailed);
  EXPECT_EQ(ReadFile(first), "picture\n");

  // The input under its own name, through a link and as a hard link: refused
  // even with --overwrite, and the input is intact.
  fs::create_symlink(input, Path("link.mkv"));
  fs::create_hard_link(input, Path("hard.mkv"));
  for (const std::string& output : {input, Path("link.mkv"), Path("hard.mkv"), "file:" + input}) {
    SCOPED_TRACE(output);
    EXPECT_EQ(Run({input, "--overwrite", "--output", output}), kConvertFailed);
    EXPECT_NE(last_err_.find("is the input"), std::string::npos) << last_err_;
    EXPECT_EQ(ReadFile(input), original);
  }
}

TEST_F(ConverterProgramTest, ImagePresetWritesJpegsFromOrdinaryPictures) {
  const std::string input = Path("plain.mkv");
  Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-pix_fmt", "yuv420p",
          "-c:v", "libx264", input});
  ASSERT_EQ(Run({input, "--preset", "image", "--output", Path("still-%03d.jpg")}),
            kConvertCompleted)
      << last_err_;
  for (int i = 1; i <= 10; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "still-%03d.jpg", i);
    ASSERT_TRUE(fs::exists(Path(name))) << name;
  }
  EXPECT_FALSE(fs::exists(Path("still-011.jpg")));
  // The full-range format the oracle chooses for MJPEG.
  EXPECT_EQ(
      taliq::test::MustRun({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,pix_fmt",
                            "-of", "csv=p=0", Path("still-001.jpg")}),
      "mjpeg,yuvj420p\n");
  EXPECT_TRUE(DecodesCleanly(Path("still-010.jpg")));
}

TEST_F(ConverterProgramTest, HelpUsageErrorsAndFailuresInWords) {
  {
    Program help({"--help"}, folder_);
    EXPECT_EQ(help.Wait(), std::optional<int>(kConvertCompleted));
    EXPECT_EQ(help.Out().rfind("usage: media-convert", 0), 0u) << help.Out();
    EXPECT_NE(help.Out().find("--overwrite"), std::string::npos);
    EXPECT_EQ(help.Err(), "");
  }
  struct Bad {
    std::vector<std::string> args;
    std::string problem;
  };
  const std::string out = Path("never.mkv");
  for (const Bad& bad :
       {Bad{{"in.mkv", "--rate", "abc", "--output", out}, "bad value for --rate: abc"},
        Bad{{"in.mkv", "--size", "big", "--output", out}, "bad size: big"},
        Bad{{"in.mkv", "--shuffle", "--output", out}, "unknown option --shuffle"},
        Bad{{"in.mkv", "--output"}, "no output given"},
        Bad{{"in.mkv", "--output", out, "--rate"}, "--rate needs a value"}}) {
    SCOPED_TRACE(::testing::PrintToString(bad.args));
    EXPECT_EQ(Run(bad.args), kConvertUsage);
    EXPECT_EQ(last_err_.rfind("media-convert: ", 0), 0u) << last_err_;
    EXPECT_NE(last_err_.find(bad.problem), std::string::npos) << last_err_;
    EXPECT_EQ(std::count(last_err_.begin(), last_err_.end(), '\n'), 1) << last_err_;
  }
  // A failure names FFmpeg's reason beside its number.
  EXPECT_EQ(Run({Path("missing.mkv"), "--output", out}), kConvertFailed);
  EXPECT_NE(last_err_.find("No such file or directory"), std::string::npos) << last_err_;
  EXPECT_NE(last_err_.find("-2"), std::string::npos) << last_err_;
  EXPECT_FALSE(fs::exists(out));
}

// A stop must reach an input that never delivers: a pipe nobody opens for
// writing (the open blocks), a pipe whose writer stays silent after the
// header (a read blocks), and a server that never answers.
TEST_F(ConverterProgramTest, SignalsEndAConversionWhoseInputBlocks) {
  const std::string clip = Path("clip.nut");
  Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-c:v", "mpeg4", clip});
  const std::string head = ReadFile(clip).substr(0, 20000);
  taliq::test::HttpTestServer silent(
      [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  enum class Input { kPipeWithoutWriter, kSilentWriter, kSilentServer };
  struct Case {
    Input input;
    int signal;
  };
  int round = 0;
  for (const Case c :
       {Case{Input::kPipeWithoutWriter, SIGINT}, Case{Input::kPipeWithoutWriter, SIGTERM},
        Case{Input::kSilentWriter, SIGINT}, Case{Input::kSilentServer, SIGTERM}}) {
    SCOPED_TRACE(::testing::Message() << "case " << round << ", signal " << c.signal);
    const std::string fifo = Path("pipe-" + std::to_string(round));
    const std::string output = Path("blocked-" + std::to_string(round++) + ".mkv");
    std::string input = fifo;
    if (c.input == Input::kSilentServer) {
      input = "http://127.0.0.2:" + std::to_string(silent.port()) + "/clip.nut";
    } else {
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    Program program({input, "--video-codec", "mpeg4", "--output", output}, folder_);
    int writer = -1;
    if (c.input == Input::kSilentWriter) {
      // Opening for writing waits for the program's read end.
      writer = ::open(fifo.c_str(), O_WRONLY);
      ASSERT_GE(writer, 0);
      ASSERT_EQ(::write(writer, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    }
    ASSERT_TRUE(Converting(program)) << program.Err();
    // Without a stop that reaches the blocked read the program never ends; how soon it ends
    // is the machine's, so the bound only tells a hang from a slow run.
    program.Signal(c.signal);
    const std::optional<int> status = program.Wait(20s);
    ASSERT_TRUE(status.has_value()) << "still running 20 s after the signal";
    EXPECT_EQ(*status, kConvertStopped) << program.Err();
    if (writer >= 0) ::close(writer);
  }
}

}  // namespace
}  // namespace taliq::media::engine::test
