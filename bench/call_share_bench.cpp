// The contacts' call view and file share, each beside a reference in the
// same run, alternating round by round.
//
// BM_CallFrames: 640 x 480 JPEG frames put into the call-video frame buffer
// and taken, decoded, scaled and trimmed by a call view (TTaliqVideo), beside
// `ffmpeg -f mjpeg -i frames.mjpeg -f null -` decoding the same frames.
// "vs_ffmpeg" is ffmpeg's time over ours (at least 0.5 wanted).
//
// BM_Share32MiB: 32 MiB of random bytes shared between two leaf programs
// (taliq-leaf, keyed contacts, so every text is sealed) through a
// taliq-supernode on loopback, beside curl fetching the same file from
// `python3 -m http.server` on loopback. "vs_curl" is curl's time over ours
// (at least 0.1 wanted: one chunk per round trip through a relay).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/alternate_rounds.h"
#include "bench/offscreen_app.h"
#include "platform/call_video_frame.h"
#include "tests/servers/supernode_server.h"
#include "tests/servers/taliq_leaf.h"
#include "ui/widgets/call_view.h"

namespace taliq::bench {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

// Both sides work through this many frames per round, and the lost-frame check and the
// frames_per_s counter are computed from it.
constexpr int kFrames = 120;

// Camera-like frames: a moving gradient with grain, so no two compress alike.
std::vector<std::string> CameraFrames() {
  std::vector<std::string> frames;
  // The fixed seed gives the same frames on each run, so results from separate runs stay
  // comparable.
  std::mt19937 random(7);
  for (int n = 0; n < kFrames; ++n) {
    QImage picture(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < 480; ++y) {
      auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
      for (int x = 0; x < 640; ++x) {
        const int grain = static_cast<int>(random() % 24);
        // Red moves three levels per frame and wraps: x = 250 in frame 3 gives 259 % 256 = 3. Only
        // green carries the grain, 0 to 23. Blue climbs one level every five pixels and peaks at
        // (639 + 479 + 119) / 5 = 247, so its modulo has no effect here.
        row[x] = qRgb((x + n * 3) % 256, (y + grain) % 256, (x + y + n) / 5 % 256);
      }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 85);
    frames.push_back(bytes.toStdString());
  }
  return frames;
}

// Runs a program found through PATH with its output discarded and waits for it. Returns its exit
// status, 127 when it could not be executed, or -1 when a signal ended it.
int RunQuiet(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // The pointers refer to the strings in args, which outlive the exec call; execvp needs the
    // null pointer at the end to find where the list stops.
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_CallFrames(benchmark::State& state) {
  OffscreenApp("call_share_bench");
  const std::vector<std::string> frames = CameraFrames();
  // The process id in the name keeps two benchmark processes running at once from overwriting each
  // other's file.
  const fsys::path file = fsys::temp_directory_path() / ("call-frames-" + std::to_string(::getpid()) + ".mjpeg");
  {
    // JPEGs written back to back form the raw stream that ffmpeg's mjpeg input reads. The inner
    // scope closes the file, so all of it is flushed before the first round.
    std::ofstream out(file, std::ios::binary);
    for (const std::string& frame : frames) out << frame;
  }
  QWidget window;
  window.resize(440, 270);
  ui::CallViewServices services;
  services.manual_ticks = true;
  ui::TTaliqVideo view("BENCH", &window, services);
  window.show();
  // Handles the pending show and layout events now, so they do not fall into the first timed
  // round.
  QCoreApplication::processEvents();
  int shown = 0;
  auto ours = [&] {
    for (const std::string& frame : frames) {
      {
        // The lock is held only while the frame is written and is released before the view is
        // called.
        std::lock_guard lock(platform::VideoFrameMutex());
        platform::TVideoFrameStream& stream = platform::VideoFrameStream();
        stream.SetSize(frame.size());
        stream.SetPosition(0);
        stream.Write(frame.data(), frame.size());
      }
      // Qt gives an image a new cache key when its content changes, so comparing the keys shows
      // whether this call produced a new picture. The comparison follows directly, so a frame that
      // appeared later would not be counted for this call.
      const qint64 before = view.OutputBitmapSource.cacheKey();
      view.CheckVideoBufferSize();
      shown += view.OutputBitmapSource.cacheKey() != before;
    }
  };
  auto reference = [&] {
    if (RunQuiet({"ffmpeg", "-v", "quiet", "-f", "mjpeg", "-i", file.string(), "-f", "null", "-"}) != 0) {
      state.SkipWithError("ffmpeg failed");
    }
  };
  const AlternateTimes times = AlternateRounds(state, ours, reference, [] {});
  // Removed only after the last round, since ffmpeg reads the file again in each one.
  fsys::remove(file);
  // Every frame must have changed the picture: 7 iterations of 120 frames make 840.
  if (shown != kFrames * static_cast<int>(state.iterations())) state.SkipWithError("frames were lost");
  ReportAlternate(state, times, "vs_ffmpeg");
  // The time is in seconds per round, so a round of 0.4 s would report 300 frames per second.
  state.counters["frames_per_s"] = kFrames / times.ours;
}
// Real time is needed because ffmpeg works in a child process, whose CPU time is not this
// process's own.
BENCHMARK(BM_CallFrames)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

// python3 -m http.server serving `folder` on 127.0.0.3, stopped with SIGTERM.
class HttpServer {
 public:
  explicit HttpServer(const fsys::path& folder) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("python3", "python3", "-m", "http.server", "--bind", "127.0.0.3", "--directory",
               folder.c_str(), "18473", nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      // curl exits with 0 on any HTTP answer and with an error while the port refuses connections,
      // so this waits for the server to listen. It pauses 100 ms between at most 100 tries and
      // then goes on regardless.
      if (RunQuiet({"curl", "-s", "-o", "/dev/null", "http://127.0.0.3:18473/"}) == 0) break;
      std::this_thread::sleep_for(100ms);
    }
  }
  ~HttpServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

std::string SignUp(test::TaliqLeaf& leaf, const std::string& user) {
  leaf.Command("register " + user + " bench-pass");
  const auto registered = leaf.Await("registered ", 90s);
  leaf.AwaitSignedOut();
  // Taken before the login is sent, so that only a login-ok line printed from here on ends the
  // wait.
  const size_t from = leaf.LineCount();
  leaf.Command("login " + user + " bench-pass");
  leaf.Await("login-ok", 90s, from);
  // Up to 450 polls 200 ms apart, about 90 s, for the leaf's link. The space after "links=1" keeps
  // a count such as 10 from matching.
  for (int i = 0; i < 450; ++i) {
    const auto line = leaf.Command("state");
    if (line && line->find("links=1 ") != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  }
  return test::LineWord(registered, 1);
}

void BM_Share32MiB(benchmark::State& state) {
  constexpr size_t kBytes = size_t{32} << 20;
  test::TempDir dir;
  const fsys::path out = dir.path() / "out";
  // Not created with the other two folders: reset makes it, and empties it between rounds.
  const fsys::path in = dir.path() / "in";
  const fsys::path web = dir.path() / "web";
  fsys::create_directories(out);
  fsys::create_directories(web);
  {
    std::string bytes(kBytes, '\0');
    std::mt19937_64 random(11);
    // Each draw fills 8 bytes, and 32 MiB is a multiple of 8, so 4,194,304 draws leave no tail
    // unfilled.
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t v = random();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is linked or served.
    std::ofstream(web / "shared.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  test::SupernodeServer server;
  if (!server.Start("127.0.0.2").empty()) {
    state.SkipWithError("taliq-supernode did not start");
    return;
  }
  // Called only after the supernode has started, because it reads the port the server is using.
  const auto device = [&](const char* id, const char* address) {
    test::TaliqLeaf::Options options;
    options.device_id = id;
    options.bind_address = address;
    options.supernodes.push_back({"127.0.0.2", server.port()});
    return options;
  };
  test::TaliqLeaf a, b;
  if (!a.Start(device("A7A7000000000001", "127.0.0.11")).empty() ||
      !b.Start(device("B7B7000000000001", "127.0.0.12")).empty()) {
    state.SkipWithError("taliq-leaf did not start");
    return;
  }
  const std::string pin_a = SignUp(a, "benchsharea");
  const std::string pin_b = SignUp(b, "benchshareb");
  a.Command("request " + pin_b);
  b.Await("contact-request " + pin_a, 60s);
  b.Command("accept " + pin_a);
  // Polls for up to about 60 s until A reports B's keys, so the offers do not begin before the
  // contact is keyed.
  for (int i = 0; i < 300 && a.Command("keys " + pin_b) != "ok keys " + pin_b + " yes"; ++i) {
    std::this_thread::sleep_for(200ms);
  }
  a.Command("share-init");
  b.Command("share-init");
  // Declared after dir, so it is destroyed first and the web server has stopped before its
  // folder's owner goes.
  HttpServer http(web);

  int round = 0;
  bool failed = false;
  auto reset = [&] {
    std::error_code error;
    fsys::remove_all(in, error);
    fsys::create_directories(in);
  };
  auto ours = [&] {
    // A new name each round: a request equal to the last one is ignored.
    const fsys::path source = out / ("shared-" + std::to_string(++round) + ".bin");
    // A hard link gives the new name without copying 32 MiB inside the timed part. It needs both
    // folders on one filesystem, which holds as both lie under dir.
    fsys::create_hard_link(web / "shared.bin", source);
    const auto offered = a.Command("share-offer " + pin_b + " " + source.string());
    const std::string guid = test::LineWord(offered, 2);
    const size_t from = b.LineCount();
    // The |= operator evaluates its right side even after an earlier failure, so the wait still
    // takes place and the steps stay in order.
    failed |= !b.Await("share-request " + guid, 60s, from);
    b.Command("share-accept " + guid + " " + in.string());
    failed |= !b.Await("share-ended " + guid, 600s, from);
    failed |= fsys::file_size(in / source.filename()) != kBytes;
  };
  auto reference = [&] {
    // Saved under its own name in the folder that the share writes to, so the two downloads do not
    // collide.
    failed |= RunQuiet({"curl", "-s", "-o", (in / "curl.bin").string(),
                        "http://127.0.0.3:18473/shared.bin"}) != 0;
  };
  const AlternateTimes times = AlternateRounds(state, ours, reference, reset);
  if (failed) state.SkipWithError("a transfer failed");
  a.Command("share-close");
  b.Command("share-close");
  ReportAlternate(state, times, "vs_curl");
  // Seconds per round again: a share taking 4 s would report 8 MiB per second.
  state.counters["share_MiB_per_s"] = 32.0 / times.ours;
}
// Wall time is what counts here, as the leaves, the supernode and curl all run outside this
// process.
BENCHMARK(BM_Share32MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace taliq::bench
