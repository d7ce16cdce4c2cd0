// Download of a 200 MiB package over HTTPS from a local nginx serving it
// from memory (tmpfs), so that the server is not what is measured: the
// engine's transport and download file (HttpsGet into DownloadFile, as the
// download stage does, durable on disk at the end) against the curl program
// writing the same file followed by sync on it, taking turns. Each run
// prints "vs_curl": curl's wall time over ours (above 1: ours is faster).
// Bar: 0.95.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "platform/spawn.h"
#include "platform/unique_fd.h"
#include "setup/engine/download_file.h"
#include "setup/engine/https_get.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPackageBytes = uint64_t{200} << 20;
// The address the test certificate names.
constexpr char kAddress[] = "127.0.0.1";

// A port on kAddress that was free a moment ago.
int FreePort() {
  const taliq::platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, kAddress, &address.sin_addr);
  socklen_t size = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

bool Accepts(int port) {
  const taliq::platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, kAddress, &address.sin_addr);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// nginx with its certificates and the package in a tmpfs folder, and a
// folder on the ordinary disk for the downloads, for the whole program.
class Server {
 public:
  static Server& Get() {
    static Server server;
    return server;
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(served_, ignored);
    fs::remove_all(disk_, ignored);
  }

  std::string url() const {
    return "https://" + std::string(kAddress) + ":" + std::to_string(port_) + "/p.zip";
  }
  std::string ca() const { return (served_ / "ca.pem").string(); }
  std::string out(const char* name) const { return (disk_ / name).string(); }
  const std::string& error() const { return error_; }

 private:
  Server() {
    char served[] = "/dev/shm/taliq-download-bench-XXXXXX";
    char disk[] = "/tmp/taliq-download-bench-XXXXXX";
    served_ = ::mkdtemp(served);
    disk_ = ::mkdtemp(disk);
    const std::string script = std::string(TALIQ_SOURCE_DIR) + "/tests/servers/https_server.py";
    if (taliq::platform::RunProgram("python3", {script, "certs", served_.string()}) != 0) {
      error_ = "the test certificates could not be made";
      return;
    }
    fs::create_directories(served_ / "www");
    {
      std::ofstream out(served_ / "www/p.zip", std::ios::binary);
      std::string block(1 << 20, '\0');
      for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 2654435761u) >> 13);
      }
      for (uint64_t i = 0; i < kPackageBytes / block.size(); ++i) out << block;
    }
    port_ = FreePort();
    const std::string d = served_.string();
    {
      std::ofstream conf(served_ / "nginx.conf");
      conf << "daemon off;\nmaster_process off;\npid " << d << "/nginx.pid;\n"
           << "error_log " << d << "/error.log;\nevents { worker_connections 16; }\n"
           << "http {\n  access_log off;\n  client_body_temp_path " << d << "/body;\n"
           << "  proxy_temp_path " << d << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n"
           << "  uwsgi_temp_path " << d << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n"
           << "  server {\n    listen " << kAddress << ":" << port_ << " ssl;\n"
           << "    ssl_certificate " << d << "/server.pem;\n"
           << "    ssl_certificate_key " << d << "/server.key;\n"
           << "    root " << d << "/www;\n  }\n}\n";
    }
    const std::vector<std::string> argv = {"nginx",         "-p", d, "-c", d + "/nginx.conf", "-e",
                                           d + "/error.log"};
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (port_ == 0 || ::posix_spawnp(&pid_, "nginx", nullptr, nullptr, args.data(), environ) != 0) {
      error_ = "nginx could not be started";
      return;
    }
    for (int i = 0; i < 500 && !Accepts(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!Accepts(port_)) error_ = "nginx did not take connections";
  }

  fs::path served_;
  fs::path disk_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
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
