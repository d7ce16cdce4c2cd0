// Download of a 200 MiB package over HTTPS from a local nginx serving it
// from memory (tmpfs), so that the server is not what is measured: the
// engine's transport and download file (HttpsGet into DownloadFile, as the
// download stage does, durable on disk at the end) against the curl program
// writing the same file followed by sync on it, taking turns. Each run
// prints "vs_curl": curl's wall time over ours (above 1: ours is faster).
// Bar: 0.95.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/local_https_server.h"
#include "bench/ratio.h"
#include "platform/spawn.h"
#include "setup/engine/download_file.h"
#include "setup/engine/https_get.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPackageBytes = uint64_t{200} << 20;

// The server with the package, and a folder on the ordinary disk for the
// downloads, for the whole program.
class Server {
 public:
  static Server& Get() {
    static Server server;
    return server;
  }
  ~Server() {
    std::error_code ignored;
    fs::remove_all(disk_, ignored);
  }

  std::string url() const { return https_.url("/p.zip"); }
  std::string ca() const { return https_.ca(); }
  std::string out(const char* name) const { return (disk_ / name).string(); }
  const std::string& error() const { return https_.error(); }

 private:
  Server() {
    char disk[] = "/tmp/taliq-download-bench-XXXXXX";
    disk_ = ::mkdtemp(disk);
    if (!https_.error().empty()) return;
    {
      std::ofstream out(https_.www() / "p.zip", std::ios::binary);
      std::string block(1 << 20, '\0');
      for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 2654435761u) >> 13);
      }
      for (uint64_t i = 0; i < kPackageBytes / block.size(); ++i) out << block;
    }
    https_.Start();
  }

  taliq::bench::LocalHttpsServer https_;
  fs::path disk_;
};

// Each iteration fetches the package with curl (and syncs it) and then with
// the engine, so that both meet the same load on a shared machine; the
// reported time is the engine's, and "vs_curl" compares the sums of the two.
void BM_EngineVsCurl(benchmark::State& state) {
  Server& server = Server::Get();
  if (!server.error().empty()) return state.SkipWithError(server.error().c_str());
  const auto curl = [&]() -> std::string {
    const std::string out = server.out("curl.out");
    return taliq::platform::RunProgram(
               "sh", {"-c", "curl -sf --cacert \"$1\" -o \"$2\" \"$3\" && sync \"$2\"", "sh",
                      server.ca(), out, server.url()}) == 0
               ? ""
               : "curl failed";
  };
  const auto engine = [&]() -> std::string {
    taliq::setup::HttpsGetOptions options;
    options.url = server.url();
    options.ca_file = server.ca();
    options.user_agent = "bench";
    options.max_body = kPackageBytes;
    taliq::setup::DownloadFile file(server.out("engine.out"));
    const auto result = taliq::setup::HttpsGet(
        options, [&file](std::string_view chunk) { return file.Append(chunk); }, {});
    if (result.outcome != taliq::setup::HttpsOutcome::kOk) return result.error;
    return file.Finish() ? "" : "the download could not be made durable";
  };
  const auto time = [](const auto& fetch, std::string& error) {
    const double start = taliq::bench::Now(taliq::bench::Clock::kWall);
    error = fetch();
    return taliq::bench::Now(taliq::bench::Clock::kWall) - start;
  };
  double curl_seconds = 0;
  double engine_seconds = 0;
  for (auto _ : state) {
    std::string error;
    curl_seconds += time(curl, error);
    if (error.empty()) {
      const double seconds = time(engine, error);
      engine_seconds += seconds;
      state.SetIterationTime(seconds);
    }
    if (!error.empty()) return state.SkipWithError(error.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageBytes));
  taliq::bench::Record("curl", curl_seconds);
  taliq::bench::ReportRatio(state, "vs_curl", "curl", engine_seconds);
  taliq::bench::RecordedSeconds().clear();
}

// Three repetitions of three rounds each, for a median.
BENCHMARK(BM_EngineVsCurl)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(3);

}  // namespace
