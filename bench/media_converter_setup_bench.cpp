// The set-up of a conversion of a four-stream MKV (open, stream records,
// encoders, one simple filter graph per output stream) beside ffprobe
// -show_streams run on the same file. Ours prints "vs_ffprobe": ffprobe's
// wall time over ours (above 1: ours is faster; the bar is 0.5).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/ratio.h"
#include "bench/run_quiet.h"
#include "media/engine/converter.h"

namespace {

using taliq::media::engine::ConversionTables;
using taliq::media::engine::TAVConverter;
using taliq::media::engine::TAVConvertState;

struct Fixture {
  std::string folder;
  std::string input;
  std::string output;
};

const Fixture& Media() {
  static const Fixture fixture = [] {
    char name[] = "/tmp/media_converter_benchXXXXXX";
    Fixture f;
    f.folder = ::mkdtemp(name);
    static std::string remove = f.folder;
    std::atexit([] { std::filesystem::remove_all(remove); });
    f.input = f.folder + "/four.mkv";
    f.output = f.folder + "/out.mkv";
    taliq::bench::RunQuiet(
        {"ffmpeg",
         "-v",
         "error",
         "-y",
         "-f",
         "lavfi",
         "-i",
         "testsrc=size=424x240:rate=15:duration=2",
         "-f",
         "lavfi",
         "-i",
         "testsrc2=size=960x540:rate=50:duration=2",
         "-f",
         "lavfi",
         "-i",
         "sine=sample_rate=22050:duration=2",
         "-f",
         "lavfi",
         "-i",
         "aevalsrc=sin(2*PI*(200+400*t)*t):sample_rate=48000:channel_layout=5.1:duration=2",
         "-map",
         "0",
         "-map",
         "1",
         "-map",
         "2",
         "-map",
         "3",
         "-c:v",
         "mpeg4",
         "-c:a",
         "pcm_s16le",
         f.input});
    return f;
  }();
  return fixture;
}

// A converter whose transcoding phase builds the simple graphs the loop
// would build first, and stops there.
class SetUpOnly : public TAVConverter {
 public:
  SetUpOnly() {
    ConvertOptions().Synchronous = true;
    ConvertOptions().StreamMaps = {"0:v:0", "0:v:1", "0:a:0", "0:a:1"};
    OnComplete = [this](TAVConverter&) { done_.store(true); };
  }
  ~SetUpOnly() override { StopAndWait(); }
  void RunOnce() {
    done_.store(false);
    Convert();
    while (!done_.load() || State() != TAVConvertState::csNone) std::this_thread::yield();
  }
  int graphs = 0;

 protected:
  void transcode() override {
    ConversionTables& t = Tables();
    graphs = 0;
    for (auto& ost : t.output_streams) {
      auto& fg =
          init_simple_filtergraph(*t.input_streams[static_cast<size_t>(ost->source_index)], *ost);
      if (configure_filtergraph(fg) == 0) ++graphs;
    }
  }

 private:
  std::atomic<bool> done_{false};
};

void BM_FfprobeShowStreams(benchmark::State& state) {
  const Fixture& f = Media();
  const double seconds = taliq::bench::TimeLoop(
      state,
      [&] {
        taliq::bench::RunQuiet({"ffprobe", "-v", "error", "-show_streams", f.input});
      },
      taliq::bench::Clock::kWall);
  taliq::bench::Record("ffprobe", seconds);
}

void BM_ConverterSetUp(benchmark::State& state) {
  const Fixture& f = Media();
  SetUpOnly converter;
  converter.InputFiles() = {f.input};
  converter.OutputFiles() = {f.output};
  converter.RunOnce();
  if (converter.graphs != 4) state.SkipWithError("the set-up did not build four graphs");
  const double seconds = taliq::bench::TimeLoop(
      state, [&] { converter.RunOnce(); }, taliq::bench::Clock::kWall);
  taliq::bench::ReportRatio(state, "vs_ffprobe", "ffprobe", seconds);
}

// Alternating rounds, ffprobe first in each, so that ours finds its figure.
BENCHMARK(BM_FfprobeShowStreams)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_ConverterSetUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_FfprobeShowStreams)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_ConverterSetUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
