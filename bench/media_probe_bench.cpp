// media-probe's reading (in process, library mode) over a small corpus made by Debian's tools,
// beside ffprobe run on the same files. Both report files per second (items_per_second); ours
// prints "vs_ffprobe": ffprobe's wall time per pass over ours (above 1: ours is faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "bench/run_quiet.h"
#include "library/media_probe.h"

extern char** environ;

namespace {

int Run(const std::vector<std::string>& argv) { return taliq::bench::RunQuiet(argv); }

// The corpus, made once in a temporary folder and removed at exit.
const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> files = [] {
    static std::string dir;
    char name[] = "/tmp/media_probe_benchXXXXXX";
    dir = ::mkdtemp(name);
    std::atexit([] { std::filesystem::remove_all(dir); });
    const std::string wav = dir + "/pcm.wav";
    Run({"sox", "-n", "-r", "44100", "-b", "16", "-e", "signed", "-c", "2", wav, "synth", "5",
         "sine", "440"});
    Run({"lame", "--quiet", "-b", "128", "--tt", "Title", "--ta", "Artist", wav, dir + "/a.mp3"});
    Run({"flac", "-s", "-f", "--tag=TITLE=T", wav, "-o", dir + "/a.flac"});
    Run({"oggenc", "-Q", "-t", "T", wav, "-o", dir + "/a.ogg"});
    Run({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "wmav2", dir + "/a.wma"});
    Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
         "-t", "3", "-c:v", "libx264", "-movflags", "+faststart", dir + "/a.mp4"});
    Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
         "-t", "3", "-c:v", "flv1", dir + "/a.flv"});
    Run({"convert", "-size", "640x480", "gradient:red-blue", dir + "/a.jpg"});
    Run({"convert", "-size", "640x480", "gradient:red-blue", dir + "/a.png"});
    std::vector<std::string> out = {wav};
    for (const char* f : {"a.mp3", "a.flac", "a.ogg", "a.wma", "a.mp4", "a.flv", "a.jpg", "a.png"}) {
      out.push_back(dir + "/" + f);
    }
    return out;
  }();
  return files;
}

void BM_FfprobeFiles(benchmark::State& state) {
  const auto& files = Corpus();
  Run({"ffprobe", "-v", "error", "-show_format", "-show_streams", files[0]});
  const double seconds = taliq::bench::TimeLoop(
      state,
      [&] {
        for (const std::string& f : files) {
          benchmark::DoNotOptimize(
              Run({"ffprobe", "-v", "error", "-show_format", "-show_streams", f}));
        }
      },
      taliq::bench::Clock::kWall);
  taliq::bench::Record("ffprobe", seconds);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}

void BM_MediaProbeFiles(benchmark::State& state) {
  const auto& files = Corpus();
  for (const std::string& f : files) taliq::ProbeMediaFile(f, false);
  const double seconds = taliq::bench::TimeLoop(
      state,
      [&] {
        for (const std::string& f : files) {
          benchmark::DoNotOptimize(taliq::ProbeMediaFile(f, false));
        }
      },
      taliq::bench::Clock::kWall);
  taliq::bench::ReportRatio(state, "vs_ffprobe", "ffprobe", seconds);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}

// ffprobe first, so that ours finds its figure; its loop is too slow for the timed
// warm-up, which a first ffprobe run before it stands for.
BENCHMARK(BM_FfprobeFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MediaProbeFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);

}  // namespace
