// media-convert beside Debian's ffmpeg on a 20-second 1920x1080 file, in
// alternating rounds of the same input with the same libraries:
//  - libx264 at the "faster" speed with AAC at 128 kbit/s, two encoding
//    threads each ("vs_ffmpeg": ffmpeg's time over ours, bar 0.9), with the
//    outputs compared by FFmpeg's psnr filter ("psnr_db") and their sizes
//    ("size_ratio", ours over ffmpeg's, bar within 1 %);
//  - a stream-copy remux against ffmpeg -c copy (bar 0.9), of the MPEG-4
//    file into MOV and of an H.264 file with B-frames (x264's default) into
//    MP4, each after checking that both outputs hold the same packets per
//    stream (ffprobe -count_packets), so the two sides do equal work;
//  - an OnVideoBuffer handler that changes nothing, in-process, against the
//    same conversion without a handler ("vs_no_handler": its cost alone).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/alternate_rounds.h"
#include "bench/run_quiet.h"
#include "media/engine/converter.h"
#include "tests/support/build_paths.h"

namespace {

using taliq::media::engine::TAVBitmap;
using taliq::media::engine::TAVConverter;
using taliq::media::engine::TAVConvertState;

struct Fixture {
  std::string folder;
  std::string input;
  std::string h264;  // the same pictures in H.264 with B-frames, AAC sound (MKV)
};

const Fixture& Media() {
  static const Fixture fixture = [] {
    char name[] = "/tmp/media_convert_benchXXXXXX";
    Fixture f;
    f.folder = ::mkdtemp(name);
    static std::string remove = f.folder;
    std::atexit([] { std::filesystem::remove_all(remove); });
    f.input = f.folder + "/in.mkv";
    taliq::bench::RunQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=1920x1080:rate=25:duration=20", "-f", "lavfi", "-i",
                            "aevalsrc=sin(2*PI*(200+400*t)*t):s=48000:d=20", "-c:v", "mpeg4",
                            "-q:v", "3", "-c:a", "pcm_s16le", f.input});
    f.h264 = f.folder + "/h264.mkv";
    taliq::bench::RunQuiet({"ffmpeg", "-v", "error", "-y", "-i", f.input, "-c:v", "libx264",
                            "-preset", "veryfast", "-c:a", "aac", f.h264});
    return f;
  }();
  return fixture;
}

std::string Out(const std::string& name) { return Media().folder + "/" + name; }

int Run(std::vector<std::string> argv) { return taliq::bench::RunQuiet(argv); }

// Reads "average:N" of the psnr filter's summary from ffmpeg's log.
double Psnr(const std::string& a, const std::string& b) {
  const std::string log = Out("psnr.log");
  const std::string command = "ffmpeg -nostdin -hide_banner -i '" + a + "' -i '" + b +
                              "' -lavfi '[0:v][1:v]psnr' -f null - 2> '" + log + "'";
  if (std::system(command.c_str()) != 0) return -1;
  std::string text;
  if (FILE* file = std::fopen(log.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  const size_t at = text.rfind("average:");
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 8);
}

void BM_X264Faster(benchmark::State& state) {
  const std::string input = Media().input;
  const auto times = taliq::bench::AlternateRounds(
      state,
      [&] {
        Run({::taliq::test::BuildPath(TALIQ_MEDIA_CONVERT_BINARY), input, "--preset", "x264",
             "--speed", "faster", "--video-codec", "libx264", "--audio-codec", "aac",
             "--audio-bitrate", "128k", "--option", "threads=2", "--overwrite", "--output",
             Out("ours.mp4")});
      },
      [&] {
        Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input, "-c:v", "libx264",
             "-preset", "faster", "-threads", "2", "-c:a", "aac", "-b:a", "128k",
             Out("ffmpeg.mp4")});
      },
      [&] {
        std::filesystem::remove(Out("ours.mp4"));
        std::filesystem::remove(Out("ffmpeg.mp4"));
      });
  // The last round's outputs stay for the comparison.
  Run({::taliq::test::BuildPath(TALIQ_MEDIA_CONVERT_BINARY), input, "--preset", "x264", "--speed",
       "faster", "--video-codec", "libx264", "--audio-codec", "aac", "--audio-bitrate", "128k",
       "--option", "threads=2", "--overwrite", "--output", Out("ours.mp4")});
  Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input, "-c:v", "libx264", "-preset",
       "faster", "-threads", "2", "-c:a", "aac", "-b:a", "128k", Out("ffmpeg.mp4")});
  taliq::bench::ReportAlternate(state, times, "vs_ffmpeg");
  state.counters["psnr_db"] = Psnr(Out("ours.mp4"), Out("ffmpeg.mp4"));
  const double ours = static_cast<double>(std::filesystem::file_size(Out("ours.mp4")));
  const double reference = static_cast<double>(std::filesystem::file_size(Out("ffmpeg.mp4")));
  state.counters["size_ratio"] = ours / reference;
}

// "packets,packets,..." per stream of `file`, as ffprobe counts them.
std::string PacketCounts(const std::string& file) {
  const std::string list = Out("packets.txt");
  const std::string command =
      "ffprobe -v error -count_packets -show_entries "
      "stream=nb_read_packets -of csv=p=0 '" +
      file + "' > '" + list + "'";
  if (std::system(command.c_str()) != 0) return "ffprobe failed";
  std::string text;
  if (FILE* in = std::fopen(list.c_str(), "r")) {
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
    std::fclose(in);
  }
  return text;
}

// state.range(0): 0 the MPEG-4 file into MOV, 1 the H.264 file with B-frames into MP4.
void BM_StreamCopyRemux(benchmark::State& state) {
  const bool h264 = state.range(0) == 1;
  const std::string input = h264 ? Media().h264 : Media().input;
  const std::string ours = Out(h264 ? "ours-copy.mp4" : "ours-copy.mov");
  const std::string theirs = Out(h264 ? "ffmpeg-copy.mp4" : "ffmpeg-copy.mov");
  const auto run_ours = [&] {
    Run({::taliq::test::BuildPath(TALIQ_MEDIA_CONVERT_BINARY), input, "--video-codec", "copy",
         "--audio-codec", "copy", "--overwrite", "--output", ours});
  };
  const auto run_theirs = [&] {
    Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input, "-c", "copy", theirs});
  };
  run_ours();
  run_theirs();
  const std::string counts = PacketCounts(ours);
  if (counts != PacketCounts(theirs) || counts.empty()) {
    state.SkipWithError(
        ("packet counts differ: ours " + counts + ", ffmpeg's " + PacketCounts(theirs)).c_str());
    return;
  }
  const auto times = taliq::bench::AlternateRounds(state, run_ours, run_theirs, [&] {
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
  });
  taliq::bench::ReportAlternate(state, times, "vs_ffmpeg");
}

// One in-process conversion to MPEG-4, with or without a handler that looks
// at every picture and changes nothing.
void ConvertInProcess(bool with_handler) {
  TAVConverter c;
  c.ConvertOptions().Synchronous = true;
  c.ConvertOptions().VideoOptions().SetEncoderVideoCodecName("mpeg4");
  c.ConvertOptions().AudioOptions().AudioDisable = true;
  c.InputFiles() = {Media().input};
  c.OutputFiles() = {Out("handler.mkv")};
  std::atomic<bool> ended{false};
  c.OnComplete = [&](TAVConverter&) { ended.store(true); };
  c.OnError = [&](TAVConverter&, const std::string&, const std::string&, bool& handled) {
    handled = true;
    ended.store(true);
  };
  if (with_handler) {
    c.OnVideoBuffer = [](TAVConverter&, TAVBitmap&, double, bool& modified) { modified = false; };
  }
  c.Convert();
  while (!ended.load() || c.State() != TAVConvertState::csNone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void BM_VideoBufferHandler(benchmark::State& state) {
  Media();
  const auto times = taliq::bench::AlternateRounds(
      state, [] { ConvertInProcess(true); }, [] { ConvertInProcess(false); }, [] {});
  taliq::bench::ReportAlternate(state, times, "vs_no_handler");
}

BENCHMARK(BM_X264Faster)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StreamCopyRemux)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(9);
BENCHMARK(BM_VideoBufferHandler)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace
