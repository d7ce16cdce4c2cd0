// The speech codecs in process beside Debian's tools on the same 20-minute 8 kHz mono speech
// file (espeak-ng's voice, resampled by sox and repeated), all on one core: our thread is
// pinned to it and each tool runs under `taskset -c N` (N: TALIQ_BENCH_CPU, default the last
// core this process may use). Each iteration runs the tool and ours once, alternating which
// goes first; ours is timed by the thread's CPU clock, the tool by its own CPU time (user and
// system, from wait4), so other work on the machine disturbs neither much.
//
// Counters: "rtf_ours" and "rtf_<tool>" are realtime factors (seconds of audio per second of
// CPU), "of_<tool>" ours over the tool's (above 1: ours is faster), "load1" the load average
// when the benchmark ended. Bars: G.711 encode plus decode at least 1.0 of sox converting to
// and from the same law; GSM decode at least 0.7 of ffmpeg's gsm decoder; IMA4 decode at least
// 1.0 of sox decoding the same WAVE file; GSM encode is reported alone (aim: above 100).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "media/base/adpcm_coder.h"
#include "media/base/g711.h"
#include "media/base/gsm_coder.h"

extern char** environ;

namespace {

constexpr int32_t kSampleRate = 8000;
constexpr double kSeconds = 20 * 60;
constexpr int32_t kImaBlockAlign = 256;
constexpr int32_t kImaBlockSamples = 2 * (kImaBlockAlign - 4) + 1;

constexpr char kText[] =
    "Speech coding at eight kilohertz has carried telephone calls for decades. The coder "
    "listens to twenty milliseconds at a time, finds the shape of the vocal tract, predicts "
    "the pitch from what it has just sent, and spends its few bits on what is left over. "
    "Vowels, hisses and stops all pass through, and the listener hears a voice that is clear "
    "enough to follow a conversation, to recognise a friend, and to spell out a long number "
    "without asking twice.";

int Cpu() {
  if (const char* chosen = std::getenv("TALIQ_BENCH_CPU")) return std::atoi(chosen);
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  int last = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) last = cpu;
  }
  return last;
}

// Runs `argv` under taskset on the benchmark's core with its output on /dev/null; returns
// the CPU seconds it used, user and system.
double RunTool(const std::vector<std::string>& argv) {
  std::vector<std::string> pinned = {"taskset", "-c", std::to_string(Cpu())};
  pinned.insert(pinned.end(), argv.begin(), argv.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : pinned) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void PinThisThread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(Cpu(), &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void Save(const std::string& path, const void* data, size_t size) {
  std::ofstream(path, std::ios::binary)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

class Collector {
 public:
  std::vector<uint8_t> bytes;
  void take(const void* data, int32_t len) {
    const auto* at = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), at, at + len);
  }
};

class GsmEncoder : public taliq::media::unaGSMEncoder, public Collector {
 protected:
  void onNewData(const void* data, int32_t len) override { take(data, len); }
};

class GsmDecoder : public taliq::media::unaGSMDecoder, public Collector {
 protected:
  void onNewData(const void* data, int32_t len) override { take(data, len); }
};

// The corpus, made once in a temporary folder and removed at exit: the speech as raw
// samples, our GSM frames of it, and our IMA4 blocks of it in a WAVE file.
struct Corpus {
  std::string dir;
  std::vector<int16_t> speech;
  std::string raw, gsm, ima;
  std::vector<uint8_t> frames;
  std::vector<uint8_t> imaBlocks;
};

const Corpus& TheCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    char name[] = "/tmp/media_speech_codecs_benchXXXXXX";
    c.dir = ::mkdtemp(name);
    static std::string doomed;
    doomed = c.dir;
    std::atexit([] { std::filesystem::remove_all(doomed); });
    RunTool({"espeak-ng", "-w", c.dir + "/voice.wav", kText});
    RunTool({"sox", "-D", c.dir + "/voice.wav", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed",
             "-t", "raw", c.dir + "/voice.raw", "gain", "-3"});
    std::ifstream in(c.dir + "/voice.raw", std::ios::binary);
    const std::string voice((std::istreambuf_iterator<char>(in)), {});
    const size_t total = static_cast<size_t>(kSeconds) * kSampleRate;
    c.speech.resize(total);
    const size_t voiceSamples = voice.size() / 2;
    for (size_t at = 0; at < total; at += voiceSamples) {
      std::memcpy(c.speech.data() + at, voice.data(), std::min(voiceSamples, total - at) * 2);
    }
    c.raw = c.dir + "/speech.raw";
    Save(c.raw, c.speech.data(), c.speech.size() * 2);

    GsmEncoder encoder;
    encoder.write(c.speech.data(), static_cast<int32_t>(c.speech.size() * 2));
    c.frames = std::move(encoder.bytes);
    c.gsm = c.dir + "/speech.gsm";
    Save(c.gsm, c.frames.data(), c.frames.size());

    taliq::media::unaADPCM_encoder ima(taliq::media::adpcm_IMA4);
    for (size_t at = 0; at + kImaBlockSamples <= c.speech.size(); at += kImaBlockSamples) {
      const uint8_t* block = nullptr;
      const int32_t size = ima.encode(c.speech.data() + at, kImaBlockSamples, &block);
      c.imaBlocks.insert(c.imaBlocks.end(), block, block + size);
    }
    std::string wav;
    auto le = [&wav](uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) wav += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    const uint32_t blocks = static_cast<uint32_t>(c.imaBlocks.size() / kImaBlockAlign);
    wav += "RIFF";
    le(static_cast<uint32_t>(4 + 28 + 12 + 8 + c.imaBlocks.size()), 4);
    wav += "WAVEfmt ";
    le(20, 4);
    le(0x11, 2);
    le(1, 2);
    le(kSampleRate, 4);
    le(kSampleRate * kImaBlockAlign / kImaBlockSamples, 4);
    le(kImaBlockAlign, 2);
    le(4, 2);
    le(2, 2);
    le(kImaBlockSamples, 2);
    wav += "fact";
    le(4, 4);
    le(blocks * kImaBlockSamples, 4);
    wav += "data";
    le(static_cast<uint32_t>(c.imaBlocks.size()), 4);
    wav.append(reinterpret_cast<const char*>(c.imaBlocks.data()), c.imaBlocks.size());
    c.ima = c.dir + "/speech.wav";
    Save(c.ima, wav.data(), wav.size());
    return c;
  }();
  return corpus;
}

// Runs the tool and ours once per iteration, alternating the order, and sets the counters.
template <typename Tool, typename Ours>
void Alternate(benchmark::State& state, const char* toolName, Tool tool, Ours ours) {
  PinThisThread();
  tool();
  ours();
  double toolSeconds = 0;
  double ourSeconds = 0;
  bool toolFirst = true;
  for (auto _ : state) {
    const double t0 = toolFirst ? tool() : 0;
    const double start = taliq::bench::Now(taliq::bench::Clock::kThreadCpu);
    ours();
    ourSeconds += taliq::bench::Now(taliq::bench::Clock::kThreadCpu) - start;
    toolSeconds += toolFirst ? t0 : tool();
    toolFirst = !toolFirst;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["rtf_ours"] = kSeconds * runs / ourSeconds;
  state.counters[std::string("rtf_") + toolName] = kSeconds * runs / toolSeconds;
  state.counters[std::string("of_") + toolName] = toolSeconds / ourSeconds;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

void G711BesideSox(benchmark::State& state, bool alaw) {
  const Corpus& c = TheCorpus();
  const std::string encoding = alaw ? "a-law" : "u-law";
  const std::string coded = c.dir + "/speech." + (alaw ? "al" : "ul");
  std::vector<uint8_t> bytes(c.speech.size());
  std::vector<int16_t> back(c.speech.size());
  const int32_t n = static_cast<int32_t>(c.speech.size());
  Alternate(
      state, "sox",
      [&] {
        return RunTool({"sox", "-D",  "-t", "raw", "-r", "8000",   "-e", "signed", "-b", "16", "-c",
                        "1",   c.raw, "-t", "raw", "-e", encoding, "-b", "8",      coded}) +
               RunTool({"sox",  "-D",     "-t",     "raw", "-r",
                        "8000", "-e",     encoding, "-b",  "8",
                        "-c",   "1",      coded,    "-t",  "raw",
                        "-e",   "signed", "-b",     "16",  c.dir + "/back.raw"});
      },
      [&] {
        if (alaw) {
          taliq::media::alaw_compress(n, c.speech.data(), bytes.data());
          taliq::media::alaw_expand(n, bytes.data(), back.data());
        } else {
          taliq::media::ulaw_compress(n, c.speech.data(), bytes.data());
          taliq::media::ulaw_expand(n, bytes.data(), back.data());
        }
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
      });
}

void BM_UlawBesideSox(benchmark::State& state) { G711BesideSox(state, false); }
void BM_AlawBesideSox(benchmark::State& state) { G711BesideSox(state, true); }

void BM_GsmDecodeBesideFfmpeg(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  Alternate(
      state, "ffmpeg",
      [&] {
        return RunTool({"ffmpeg", "-v", "error", "-threads", "1", "-c:a", "gsm", "-f", "gsm", "-i",
                        c.gsm, "-f", "s16le", "-y", c.dir + "/ffmpeg.raw"});
      },
      [&] {
        GsmDecoder decoder;
        decoder.bytes.reserve(c.speech.size() * 2);
        decoder.write(c.frames.data(), static_cast<int32_t>(c.frames.size()));
        benchmark::DoNotOptimize(decoder.bytes.data());
      });
}

void BM_GsmEncode(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  PinThisThread();
  const double seconds = taliq::bench::TimeLoop(state, [&] {
    GsmEncoder encoder;
    encoder.bytes.reserve(c.frames.size());
    encoder.write(c.speech.data(), static_cast<int32_t>(c.speech.size() * 2));
    benchmark::DoNotOptimize(encoder.bytes.data());
  });
  state.counters["rtf_ours"] = kSeconds / seconds;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

void BM_Ima4DecodeBesideSox(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  std::vector<int16_t> out(c.imaBlocks.size() / kImaBlockAlign * kImaBlockSamples);
  Alternate(
      state, "sox",
      [&] {
        return RunTool(
            {"sox", "-D", c.ima, "-t", "raw", "-e", "signed", "-b", "16", c.dir + "/ima.raw"});
      },
      [&] {
        taliq::media::unaADPCM_decoder decoder(taliq::media::adpcm_IMA4);
        int16_t* at = out.data();
        for (size_t block = 0; block < c.imaBlocks.size(); block += kImaBlockAlign) {
          const int16_t* samples = nullptr;
          const int32_t bytes =
              decoder.decode(c.imaBlocks.data() + block, kImaBlockAlign, &samples);
          std::memcpy(at, samples, static_cast<size_t>(bytes));
          at += bytes / 2;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      });
}

BENCHMARK(BM_UlawBesideSox)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_AlawBesideSox)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_GsmDecodeBesideFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_GsmEncode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Ima4DecodeBesideSox)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
