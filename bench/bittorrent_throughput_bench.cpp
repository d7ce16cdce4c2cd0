// Downloading and seeding a torrent against aria2c and transmission-daemon in the same run, all
// with an opentracker on addresses of a network namespace the program makes for itself (see
// taliq::test::EnterPrivateNetwork).
//
// BM_Download: one iteration downloads the content from transmission-daemon seeders with aria2c,
// with a fresh transmission-daemon and with bt-fetch, one after the other, each until every
// piece is verified. The reported time is bt-fetch's; "vs_aria2c" and "vs_transmission" are the
// median of their times over the median of ours, over three rounds (the bar is 1.0); "*_cpu_s"
// and "*_peak_mib" are each client's CPU seconds and peak resident memory from its exit, and
// "cpu_vs_aria2c" is the median of our CPU seconds over aria2c's (the bar is at most 2); "load1"
// is the load average as the rounds end. Arguments: seeders, piece size in KiB (0:
// transmission-create's choice).
//
// When TALIQ_BT_FETCH_BASELINE names another bt-fetch build, each iteration runs it too and
// "vs_baseline" is its median time over ours: the way to weigh an engine change on one swarm.
//
// BM_Seeding: aria2c downloads the content from a transmission-daemon seeder and from a bt-fetch
// seeder; "vs_transmission" is the first median time over the second. The CPU time and peak
// memory reported there are aria2c's.
//
// Every download comes from an address no seeder has seen before: transmission-daemon keys what
// it learns about peers by address alone, and once a client on an address finished, it takes any
// later client there for a seed and never unchokes it.
//
// The content is 1 GiB; TALIQ_BT_BENCH_MIB sets another size (in MiB) for a loaded machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bittorrent_swarm.h"
#include "bench/ratio.h"
#include "tests/support/build_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace taliq::bench::bt;

constexpr char kTrackerIp[] = "10.77.0.70";
constexpr int kSeederBase = 71;  // seeders on 10.77.0.71 and up
constexpr char kTransmissionSeederIp[] = "10.77.0.84";

// An address of the namespace used by no client before: 10.77.0.100 and up.
std::string FreshClientIp() {
  static int next = 100;
  if (next > 254) throw std::runtime_error("out of client addresses");
  return "10.77.0." + std::to_string(next++);
}

// The other bt-fetch build to compare with, empty when none.
std::string BaselineFetch() {
  const char* path = std::getenv("TALIQ_BT_FETCH_BASELINE");
  return path ? path : "";
}

// A folder under /tmp removed with everything in it.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/taliq_bt_bench_XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The content, its tracker and its transmission-daemon seeders, made once per configuration.
class Swarm {
 public:
  Swarm(int seeders, int piece_kib) {
    const uint16_t port = taliq::test::FreePort(kTrackerIp);
    content_ = std::make_unique<Content>(scratch_.path() / "content", ContentMiB(), piece_kib,
                                         taliq::test::Opentracker::HttpUrl(kTrackerIp, port));
    tracker_ = std::make_unique<taliq::test::Opentracker>(
        kTrackerIp, port, (scratch_.path() / "tracker").string(),
        std::vector<std::string>{content_->hash_hex()});
    for (int i = 0; i < seeders; ++i) {
      const std::string folder = (scratch_.path() / ("seeder" + std::to_string(i))).string();
      seeders_.push_back(std::make_unique<taliq::test::TransmissionPeer>(
          "10.77.0." + std::to_string(kSeederBase + i), folder));
      if (!seeders_.back()->Add(content_->torrent(), content_->seed_folder())) {
        throw std::runtime_error("the seeder did not take the torrent");
      }
    }
    for (auto& seeder : seeders_) {
      if (!taliq::test::WaitUntil([&] { return seeder->Complete(); }, std::chrono::minutes(5))) {
        throw std::runtime_error("the seeder did not verify its content");
      }
    }
  }

  static Swarm& Get(int seeders, int piece_kib) {
    if (const std::string& error = taliq::test::EnterPrivateNetwork(); !error.empty()) {
      throw std::runtime_error(error);
    }
    static std::map<std::pair<int, int>, std::unique_ptr<Swarm>> made;
    auto& swarm = made[{seeders, piece_kib}];
    if (!swarm) swarm = std::make_unique<Swarm>(seeders, piece_kib);
    return *swarm;
  }

  const Content& content() const { return *content_; }
  // A fresh folder for one download.
  std::string Fresh(const std::string& name) {
    const fs::path folder = scratch_.path() / "runs" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder.string();
  }
  void Clean() { fs::remove_all(scratch_.path() / "runs"); }

 private:
  Scratch scratch_;
  std::unique_ptr<Content> content_;
  std::unique_ptr<taliq::test::Opentracker> tracker_;
  std::vector<std::unique_ptr<taliq::test::TransmissionPeer>> seeders_;
};

struct Timed {
  double seconds = 0;
  Usage usage;
  std::string error;
};

Timed Aria2Download(Swarm& swarm, const std::string& torrent) {
  const std::string dir = swarm.Fresh("aria2");
  Timed timed;
  const double start = WallSeconds();
  Process aria2(Aria2Arguments(FreshClientIp(), torrent, dir), dir + "/../aria2.log");
  const int status = aria2.Wait(&timed.usage);
  timed.seconds = WallSeconds() - start;
  if (status != 0) timed.error = "aria2c failed";
  return timed;
}

Timed TransmissionDownload(Swarm& swarm) {
  const std::string dir = swarm.Fresh("transmission");
  taliq::test::TransmissionPeer client(FreshClientIp(), dir + "/state");
  Timed timed;
  const double start = WallSeconds();
  if (!client.Remote({"-a", swarm.content().torrent(), "-w", dir})) {
    timed.error = "transmission-remote failed";
    return timed;
  }
  while (!client.Complete()) {
    if (WallSeconds() - start > 1800) {
      timed.error = "transmission-daemon did not finish";
      return timed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  timed.seconds = WallSeconds() - start;
  timed.usage = UsageOf(client.pid());
  return timed;
}

// A download by the bt-fetch program at `program`.
Timed FetchDownload(Swarm& swarm, const std::string& program) {
  const std::string dir = swarm.Fresh("ours");
  Timed timed;
  const double start = WallSeconds();
  Process fetch({program, "--home", dir, "--bind", FreshClientIp(), "--no-dht", "--timeout", "1800",
                 swarm.content().torrent()},
                dir + "/../bt-fetch.log");
  const int status = fetch.Wait(&timed.usage);
  timed.seconds = WallSeconds() - start;
  if (status != 0) timed.error = "bt-fetch failed";
  return timed;
}

// One client's runs in one benchmark, recorded (bench/ratio.h) under `key` for the time and
// `key`/cpu for the CPU time, so that each counts with its median.
class Runs {
 public:
  explicit Runs(std::string key) : key_(std::move(key)) {}

  void Add(const Timed& one) {
    taliq::bench::Record(key_, one.seconds);
    taliq::bench::Record(key_ + "/cpu", one.usage.cpu_seconds);
    peak_kib_ = std::max(peak_kib_, one.usage.peak_kib);
  }
  const std::string& key() const { return key_; }
  double seconds() const { return taliq::bench::Recorded(key_); }
  // Sets the counters "<name>_s", "<name>_cpu_s" and "<name>_peak_mib" (the highest peak).
  void Report(benchmark::State& state, const std::string& name) const {
    state.counters[name + "_s"] = seconds();
    state.counters[name + "_cpu_s"] = taliq::bench::Recorded(key_ + "/cpu");
    state.counters[name + "_peak_mib"] = static_cast<double>(peak_kib_) / 1024.0;
  }

 private:
  std::string key_;
  int64_t peak_kib_ = 0;
};

void BM_Download(benchmark::State& state) {
  const int seeders = static_cast<int>(state.range(0));
  const int piece_kib = static_cast<int>(state.range(1));
  Swarm* swarm = nullptr;
  try {
    swarm = &Swarm::Get(seeders, piece_kib);
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  const std::string baseline = BaselineFetch();
  const std::string key = "download/" + std::to_string(seeders) + "/" + std::to_string(piece_kib);
  Runs aria2(key + "/aria2c"), transmission(key + "/transmission"), ours(key + "/ours"),
      base(key + "/baseline");
  for (auto _ : state) {
    std::vector<Timed> round = {Aria2Download(*swarm, swarm->content().torrent()),
                                TransmissionDownload(*swarm), FetchDownload(*swarm, ::taliq::test::BuildPath(BT_FETCH_PATH))};
    if (!baseline.empty()) round.push_back(FetchDownload(*swarm, baseline));
    swarm->Clean();
    for (const Timed& one : round) {
      if (!one.error.empty()) return state.SkipWithError(one.error.c_str());
    }
    aria2.Add(round[0]);
    transmission.Add(round[1]);
    ours.Add(round[2]);
    if (!baseline.empty()) base.Add(round[3]);
    state.SetIterationTime(round[2].seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (ContentMiB() << 20));
  aria2.Report(state, "aria2c");
  transmission.Report(state, "transmission");
  ours.Report(state, "ours");
  taliq::bench::ReportRatio(state, "vs_aria2c", aria2.key(), ours.seconds());
  taliq::bench::ReportRatio(state, "vs_transmission", transmission.key(), ours.seconds());
  if (const double aria2_cpu = taliq::bench::Recorded(aria2.key() + "/cpu"); aria2_cpu > 0) {
    state.counters["cpu_vs_aria2c"] = taliq::bench::Recorded(ours.key() + "/cpu") / aria2_cpu;
  }
  if (!baseline.empty()) {
    base.Report(state, "baseline");
    taliq::bench::ReportRatio(state, "vs_baseline", base.key(), ours.seconds());
  }
  ReportLoad(state);
}

BENCHMARK(BM_Download)
    ->ArgNames({"seeders", "piece_kib"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 64})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// The seeding comparison has a tracker of its own, so the download swarm's seeders stay out.
class SeedingSwarm {
 public:
  explicit SeedingSwarm(Swarm& swarm) : swarm_(swarm) {
    const uint16_t port = taliq::test::FreePort(kTrackerIp);
    torrent_ = (scratch_.path() / "seeding.torrent").string();
    std::string text;
    taliq::bittorrent::ReadWholeFile(swarm.content().torrent(), 64 << 20, &text);
    std::ofstream(torrent_, std::ios::binary)
        << WithAnnounce(text, taliq::test::Opentracker::HttpUrl(kTrackerIp, port));
    tracker_ = std::make_unique<taliq::test::Opentracker>(
        kTrackerIp, port, (scratch_.path() / "tracker").string(),
        std::vector<std::string>{swarm.content().hash_hex()});
    seeder_ = std::make_unique<taliq::test::TransmissionPeer>(
        kTransmissionSeederIp, (scratch_.path() / "seeder").string());
    if (!seeder_->Add(torrent_, swarm.content().seed_folder()) ||
        !taliq::test::WaitUntil([&] { return seeder_->Complete(); }, std::chrono::minutes(5)) ||
        !SetSeeding(*seeder_, false)) {
      throw std::runtime_error("the transmission seeder did not verify its content");
    }
  }

  // aria2c's download with only the transmission seeder in the swarm.
  Timed FromTransmission() {
    Timed timed;
    if (!SetSeeding(*seeder_, true)) {
      timed.error = "the transmission seeder did not start";
      return timed;
    }
    std::this_thread::sleep_for(kSettle);
    timed = Aria2Download(swarm_, torrent_);
    if (!SetSeeding(*seeder_, false) && timed.error.empty()) {
      timed.error = "the transmission seeder did not stop";
    }
    return timed;
  }

  // aria2c's download with only a bt-fetch seeder in the swarm.
  Timed FromOurs() {
    const std::string home = swarm_.Fresh("seeder");
    const std::string log = home + "/../seeder.log";
    std::filesystem::remove(log);
    Process seeder({::taliq::test::BuildPath(BT_FETCH_PATH), "--home", home, "--bind", FreshClientIp(), "--no-dht",
                    "--seed-from", swarm_.content().seed_file(), "--seed-time", "100000", torrent_},
                   log);
    if (!taliq::test::WaitUntil([&] { return LogSaysComplete(log); }, std::chrono::minutes(5))) {
      Timed failed;
      failed.error = "bt-fetch did not start seeding";
      return failed;
    }
    std::this_thread::sleep_for(kSettle);
    return Aria2Download(swarm_, torrent_);
  }

 private:
  // After a seeder is ready, time for its announce to reach the tracker.
  static constexpr std::chrono::seconds kSettle{2};

  // `text` with its "announce" (the first key, as transmission-create writes it) set to `url`.
  static std::string WithAnnounce(const std::string& text, const std::string& url) {
    const std::string key = "d8:announce";
    if (text.compare(0, key.size(), key) != 0) throw std::runtime_error("unexpected metainfo");
    const size_t colon = text.find(':', key.size());
    const size_t length = std::stoul(text.substr(key.size(), colon - key.size()));
    return key + std::to_string(url.size()) + ":" + url + text.substr(colon + 1 + length);
  }

  Swarm& swarm_;
  Scratch scratch_;
  std::string torrent_;
  std::unique_ptr<taliq::test::Opentracker> tracker_;
  std::unique_ptr<taliq::test::TransmissionPeer> seeder_;
};

void BM_Seeding(benchmark::State& state) {
  std::unique_ptr<SeedingSwarm> seeding;
  try {
    seeding = std::make_unique<SeedingSwarm>(Swarm::Get(1, 0));
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  Runs from_transmission("seeding/transmission"), from_ours("seeding/ours");
  for (auto _ : state) {
    const Timed t = seeding->FromTransmission();
    const Timed o = seeding->FromOurs();
    for (const Timed* one : {&t, &o}) {
      if (!one->error.empty()) return state.SkipWithError(one->error.c_str());
    }
    from_transmission.Add(t);
    from_ours.Add(o);
    state.SetIterationTime(o.seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (ContentMiB() << 20));
  from_transmission.Report(state, "from_transmission");
  from_ours.Report(state, "from_ours");
  taliq::bench::ReportRatio(state, "vs_transmission", from_transmission.key(), from_ours.seconds());
  ReportLoad(state);
}

BENCHMARK(BM_Seeding)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace
