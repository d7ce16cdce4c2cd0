// The MPEG audio frame scan over a 3-hour MP3 and the transport stream demux over a 1 GB
// stream, each beside `ffprobe -show_packets` on the same file, alternating in one run. Files
// are fed to our readers in 1 MiB pieces from disk, as a streamer would. Ours prints
// "vs_ffprobe" (ffprobe's wall time over ours; above 1: ours is faster) and "load1".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "bench/run_quiet.h"
#include "media/base/bit_reader.h"
#include "media/base/mpeg_audio.h"
#include "media/base/mpeg_ts.h"

extern char** environ;

namespace {

using taliq::media::unaBitReader_stream;

int Run(const std::vector<std::string>& argv) { return taliq::bench::RunQuiet(argv); }

// Appends `piece` to `out` until it holds at least `size` bytes.
void Repeat(const std::string& piece, const std::string& out, uint64_t size) {
  std::ifstream in(piece, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::ofstream file(out, std::ios::binary);
  for (uint64_t written = 0; written < size; written += bytes.size()) file << bytes;
}

struct Files {
  std::string mp3, ts;
};

// A minute of noise coded once, repeated to three hours (and, as a transport stream, to 1 GB);
// removed at exit.
const Files& Corpus() {
  static const Files files = [] {
    static std::string dir;
    char name[] = "/tmp/media_mpeg_benchXXXXXX";
    dir = ::mkdtemp(name);
    std::atexit([] { std::filesystem::remove_all(dir); });
    const std::string wav = dir + "/noise.wav";
    Run({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "60", "pinknoise",
         "gain", "-6"});
    Run({"lame", "--quiet", "-b", "128", wav, dir + "/minute.mp3"});
    Run({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "mp2", "-b:a", "384k", "-f", "mpegts",
         dir + "/minute.ts"});
    Files out{dir + "/long.mp3", dir + "/big.ts"};
    Repeat(dir + "/minute.mp3", out.mp3, 128000ULL / 8 * 3 * 3600);
    Repeat(dir + "/minute.ts", out.ts, 1ULL << 30);
    return out;
  }();
  return files;
}

// Feeds `path` to `reader` in 1 MiB pieces, calling `drain` after each.
template <class Drain>
void Feed(const std::string& path, unaBitReader_stream* reader, const Drain& drain) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> piece(1 << 20);
  ssize_t n;
  while ((n = ::read(fd, piece.data(), piece.size())) > 0) {
    reader->write(piece.data(), static_cast<int32_t>(n));
    drain();
  }
  ::close(fd);
}

int64_t ScanMp3(const std::string& path) {
  taliq::media::unaPtr<unaBitReader_stream> reader(taliq::media::unaNew<unaBitReader_stream>());
  taliq::media::unaMpegAudio_layer123 parser(reader.get());
  std::vector<uint8_t> frame(taliq::media::unaMpegAudio_layer123::kMaxFrameSize);
  int64_t frames = 0;
  Feed(path, reader.get(), [&] {
    taliq::media::unaMpegHeader h;
    int64_t at = 0;
    int32_t skipped = 0, size = 0;
    while (parser.nextFrame(h, at, skipped, frame.data(), static_cast<int32_t>(frame.size()), size,
                            true) == 0) {
      ++frames;
    }
  });
  return frames;
}

class Counting : public taliq::media::unaMpegTSDemuxer {
 public:
  using unaMpegTSDemuxer::unaMpegTSDemuxer;
  int64_t bytes = 0;

 protected:
  void onDX_payload(int32_t, const uint8_t*, void*, int32_t len) override { bytes += len; }
};

int64_t DemuxTs(const std::string& path) {
  taliq::media::unaPtr<unaBitReader_stream> reader(taliq::media::unaNew<unaBitReader_stream>());
  taliq::media::unaPtr<Counting> dx(taliq::media::unaNew<Counting>(reader.get()));
  Feed(path, reader.get(), [&] { dx->demux(true, true, nullptr); });
  return dx->bytes;
}

void Load(benchmark::State& state) {
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

void BM_FfprobeMp3(benchmark::State& state) {
  const double s = taliq::bench::TimeLoop(
      state,
      [&] {
        benchmark::DoNotOptimize(Run({"ffprobe", "-v", "error", "-show_packets", "-show_entries",
                                      "packet=pos,size", Corpus().mp3}));
      },
      taliq::bench::Clock::kWall);
  taliq::bench::Record("ffprobe_mp3", s);
  Load(state);
}

void BM_OursMp3(benchmark::State& state) {
  int64_t frames = 0;
  const double s = taliq::bench::TimeLoop(
      state, [&] { frames = ScanMp3(Corpus().mp3); }, taliq::bench::Clock::kWall);
  state.counters["frames"] = static_cast<double>(frames);
  taliq::bench::ReportRatio(state, "vs_ffprobe", "ffprobe_mp3", s);
  Load(state);
}

void BM_FfprobeTs(benchmark::State& state) {
  const double s = taliq::bench::TimeLoop(
      state,
      [&] {
        benchmark::DoNotOptimize(Run({"ffprobe", "-v", "error", "-show_packets", "-show_entries",
                                      "packet=pos,size", Corpus().ts}));
      },
      taliq::bench::Clock::kWall);
  taliq::bench::Record("ffprobe_ts", s);
  Load(state);
}

void BM_OursTs(benchmark::State& state) {
  int64_t payload = 0;
  const double s = taliq::bench::TimeLoop(
      state, [&] { payload = DemuxTs(Corpus().ts); }, taliq::bench::Clock::kWall);
  state.counters["payload_bytes"] = static_cast<double>(payload);
  taliq::bench::ReportRatio(state, "vs_ffprobe", "ffprobe_ts", s);
  Load(state);
}

// Each reference just before ours, so both see the same load; repetitions alternate them.
BENCHMARK(BM_FfprobeMp3)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OursMp3)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FfprobeTs)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OursTs)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
