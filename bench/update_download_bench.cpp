// Download of a 200 MiB package from the local HTTPS server: the engine's
// transport (HttpsGet writing to a file, as the download stage does) against
// the curl program fetching the same file from the same server.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/spawn.h"
#include "setup/engine/https_get.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPackageBytes = uint64_t{200} << 20;

// The HTTPS test server with its certificates and one 200 MiB package, for
// the whole program.
class Server {
 public:
  static Server& Get() {
    static Server server;
    return server;
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/p.zip"; }
  std::string ca() const { return (dir_ / "ca.pem").string(); }
  fs::path dir() const { return dir_; }
  bool ok() const { return port_ != 0; }

 private:
  Server() {
    char name[] = "/tmp/taliq-download-bench-XXXXXX";
    dir_ = ::mkdtemp(name);
    const std::string script =
        (fs::path(__FILE__).parent_path().parent_path() / "tests/servers/https_server.py").string();
    if (taliq::platform::RunProgram("python3", {script, "certs", dir_.string()}) != 0) return;
    fs::create_directories(dir_ / "root");
    {
      std::ofstream out(dir_ / "root/p.zip", std::ios::binary);
      std::string block(1 << 20, '\0');
      for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 2654435761u) >> 13);
      for (uint64_t i = 0; i < kPackageBytes / block.size(); ++i) out << block;
    }
    const std::vector<std::string> argv = {"python3",
                                           script,
                                           "serve",
                                           "--cert",
                                           (dir_ / "server.pem").string(),
                                           "--key",
                                           (dir_ / "server.key").string(),
                                           "--root",
                                           (dir_ / "root").string(),
                                           "--port-file",
                                           (dir_ / "port").string(),
                                           "--log",
                                           (dir_ / "requests.log").string()};
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, args.data(), environ) != 0) return;
    for (int i = 0; i < 2000 && port_ == 0; ++i) {
      std::ifstream in(dir_ / "port");
      if (!(in >> port_)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

void BM_EngineDownload(benchmark::State& state) {
  Server& server = Server::Get();
  if (!server.ok()) return state.SkipWithError("the HTTPS server did not start");
  taliq::setup::HttpsGetOptions options;
  options.url = server.url();
  options.ca_file = server.ca();
  options.user_agent = "bench";
  options.max_body = kPackageBytes;
  const std::string out = (server.dir() / "engine.out").string();
  for (auto _ : state) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const auto result = taliq::setup::HttpsGet(options,
                                               [fd](std::string_view chunk) {
                                                 return ::write(fd, chunk.data(), chunk.size()) ==
                                                        static_cast<ssize_t>(chunk.size());
                                               },
                                               {});
    ::fsync(fd);
    ::close(fd);
    if (result.outcome != taliq::setup::HttpsOutcome::kOk)
      state.SkipWithError(result.error.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageBytes));
}

void BM_CurlProgram(benchmark::State& state) {
  Server& server = Server::Get();
  if (!server.ok()) return state.SkipWithError("the HTTPS server did not start");
  const std::string out = (server.dir() / "curl.out").string();
  for (auto _ : state) {
    if (taliq::platform::RunProgram(
            "curl", {"-sf", "--cacert", server.ca(), "-o", out, server.url()}) != 0) {
      state.SkipWithError("curl failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageBytes));
}

BENCHMARK(BM_EngineDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
