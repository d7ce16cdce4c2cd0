// The media player beside FFmpeg's own decoding, on one 60-second 1920 × 1080
// 30 fps H.264/AAC file (testsrc2 and a tone, made once per run), in rounds
// that alternate which goes first:
// - CPU: `media-play` (SDL's disk driver, pictures painted into one bitmap)
//   against `ffmpeg -re -i FILE -vf format=rgba -f null -`, which also decodes
//   the audio. "vs_ffmpeg_cpu" is ffmpeg's CPU seconds over ours; the bar is
//   1/1.3 (ours at most 1.3 times).
// - Start of sound: the time from the open to the first non-silent block in
//   the disk capture ("first_sound_ms": from media-play's "open" line to its
//   "start" line, which comes once the device runs, plus the capture's
//   silence before the sound), beside the wall time ffprobe takes to decode
//   the first audio frame ("ffprobe_first_frame_ms"); the player's own cost
//   is the difference (aim: under 100 ms).
// - "dropped": pictures the player dropped for being late.
// Every row prints the load average ("load").
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "bench/run_quiet.h"
#include "tests/support/build_paths.h"

namespace {

namespace fs = std::filesystem;
namespace tb = taliq::bench;

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct PlayerRun {
  std::string output;
  double open_to_start = 0;  // seconds from the "open" line to the "start" line
};

// Runs `command` through the shell (our fixed text only), reading its output
// as it comes so the open can be timed.
PlayerRun RunPlayer(const std::string& command) {
  PlayerRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::optional<std::chrono::steady_clock::time_point> opened;
  bool started = false;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    const auto now = std::chrono::steady_clock::now();
    const std::string text = line;
    if (text.starts_with("open ")) {
      opened = now;
    } else if (text.starts_with("start ") && opened && !started) {
      started = true;
      run.open_to_start = std::chrono::duration<double>(now - *opened).count();
    }
    run.output += text;
  }
  pclose(pipe);
  return run;
}

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("taliq-player-bench-" + std::to_string(getpid()));
  fs::path file = dir / "movie.mp4";
  Fixture() {
    fs::create_directories(dir);
    tb::RunQuiet({"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60",
                  "-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset",
                  "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", file.string()});
  }
  ~Fixture() { fs::remove_all(dir); }
};

// Seconds from the device's start to the first 10 ms of sound in a disk
// capture (signed 16-bit stereo at 44.1 kHz, written in real time).
double FirstSoundSeconds(const fs::path& capture) {
  std::ifstream in(capture, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  const auto* samples = reinterpret_cast<const int16_t*>(bytes.data());
  const size_t frames = bytes.size() / 4;
  for (size_t frame = 0; frame + 441 < frames; frame += 441) {
    double sum = 0;
    for (size_t i = frame; i < frame + 441; ++i) sum += double(samples[i * 2]) * samples[i * 2];
    if (sum / 441 > 100.0 * 100.0) return static_cast<double>(frame) / 44100.0;
  }
  return -1;
}

void BM_PlayerBesideFfmpeg(benchmark::State& state) {
  static Fixture fixture;
  const fs::path capture = fixture.dir / "device.raw";
  std::vector<double> ratios;
  double first_sound = 0, probe = 0, dropped = 0;
  int round = 0;
  for (auto _ : state) {
    double ours = 0, reference = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours_now = (turn == 0) == (round % 2 == 0);
      const double before = ChildrenCpuSeconds();
      if (ours_now) {
        const PlayerRun run = RunPlayer("SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=11 SDL_DISKAUDIOFILE=" +
                                        capture.string() + " " + ::taliq::test::BuildPath(TALIQ_MEDIA_PLAY_BINARY) + " " +
                                        fixture.file.string() + " 2>/dev/null");
        ours = ChildrenCpuSeconds() - before;
        const auto at = run.output.rfind("dropped ");
        if (at != std::string::npos) dropped = std::atof(run.output.c_str() + at + 8);
        const double silence = FirstSoundSeconds(capture);
        first_sound = silence < 0 ? -1 : run.open_to_start + silence;
      } else {
        tb::RunQuiet({"ffmpeg", "-re", "-i", fixture.file.string(), "-vf", "format=rgba", "-f", "null", "-"});
        reference = ChildrenCpuSeconds() - before;
      }
    }
    const auto start = std::chrono::steady_clock::now();
    tb::RunQuiet({"ffprobe", "-v", "quiet", "-select_streams", "a", "-show_frames", "-read_intervals",
                  "%+#1", fixture.file.string()});
    probe = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ours > 0) ratios.push_back(reference / ours);
    ++round;
  }
  const tb::RoundRatios summary = tb::SummariseRounds(ratios);
  state.counters["vs_ffmpeg_cpu"] = summary.median;
  state.counters["first_sound_ms"] = first_sound * 1000;
  state.counters["ffprobe_first_frame_ms"] = probe * 1000;
  state.counters["dropped"] = dropped;
  tb::ReportLoad(state);
}
BENCHMARK(BM_PlayerBesideFfmpeg)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
