// One overlay download of a 512 MiB file between whole nodes in this process (the download
// engine of a node on 127.0.0.3 fetching from the upload servers of nodes on 127.0.0.2 and, for
// four sources, 127.0.0.4 to 127.0.0.6, over loopback TCP with piece-hash lists and enciphered
// streams), beside libcurl fetching the same file into a file from `python3 -m http.server`
// bound to 127.0.0.2, taking turns so both meet the same load. Both are timed the same way: in
// this process, from the first call to the finished file, with no program start on either side
// (curl's own program would add its start to the reference). "vs_curl" is curl's wall time over
// ours (above 1: ours is faster); each row prints the load average beside it. The bars are 0.5
// with one source and 0.8 with four, measured at a load of 10 to 30; the goal is 1.0.
//
// Our time runs from handing the download to the engine to its completion, so it holds the
// engine's start (the download is taken in and its first source connected at once, and each
// source that begins receiving lets the next one connect) and the forced write of the finished
// file. TALIQ_TRANSFER_BENCH_MIB sets another size than 512 MiB.
//
// Each round also enciphers the whole file once with the uploader's serial reply cipher, on
// this thread: one source cannot send faster than that. "vs_cipher" is the cipher's time over
// ours, that is our rate as a share of the cipher's rate measured in the same run (the aim with
// one source is 0.85), and "cipher_MBps" the cipher's rate.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "tests/transfer/e2e_nodes.h"
#include "transfer/peer/replies.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace taliq;
using namespace std::chrono_literals;

int64_t FileBytes() {
  const char* mib = std::getenv("TALIQ_TRANSFER_BENCH_MIB");
  const int64_t value = mib != nullptr ? std::atoll(mib) : 0;
  return (value > 0 ? value : 512) << 20;
}

const int64_t kFileBytes = FileBytes();
constexpr const char* kHttpAddress = "127.0.0.2";

// A port of `address` that was free a moment ago; 0 when none was found.
uint16_t FreePort(const char* address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ::inet_addr(address);
  socklen_t size = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// libcurl's write callback: the bytes go to the FILE* given as CURLOPT_WRITEDATA.
size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file));
}

bool Accepts(const char* address, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ::inet_addr(address);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Python's HTTP server on 127.0.0.2 serving `folder`, stopped with the object.
class PythonHttpServer {
 public:
  explicit PythonHttpServer(const std::string& folder) {
    port_ = FreePort(kHttpAddress);
    const std::string port = std::to_string(port_);
    std::vector<std::string> args = {"python3", "-m",          "http.server", port,
                                     "--bind",  kHttpAddress,  "--directory", folder};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (port_ == 0 || posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; pid_ > 0 && i < 1000 && !Accepts(kHttpAddress, port_); ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      std::this_thread::sleep_for(20ms);
    }
  }
  ~PythonHttpServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  bool running() const { return pid_ > 0 && Accepts(kHttpAddress, port_); }
  std::string url(const std::string& name) const {
    return "http://" + std::string(kHttpAddress) + ":" + std::to_string(port_) + "/" + name;
  }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// The scratch HOME, the main loop, the nodes, the shared file and the HTTP server, for the
// whole program.
class Bench {
 public:
  static Bench& Get() {
    static Bench bench;
    return bench;
  }
  ~Bench() {
    curl_global_cleanup();
    http_.reset();
    sharers_.clear();
    downloader_.reset();
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  const std::string& error() const { return error_; }

  // Fetches the file with libcurl into a file, as curl's program does; the error, or empty.
  std::string Curl() {
    const std::string out = home_ + "/curl.out";
    std::FILE* file = std::fopen(out.c_str(), "wb");
    if (file == nullptr) return "curl's file did not open";
    CURL* curl = curl_easy_init();
    CURLcode rc = CURLE_FAILED_INIT;
    if (curl != nullptr) {
      const std::string url = http_->url("bench.bin");
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToFile);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
      curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
      rc = curl_easy_perform(curl);
      curl_easy_cleanup(curl);
    }
    const bool closed = std::fclose(file) == 0;
    std::error_code ec;
    const bool same = rc == CURLE_OK && closed &&
                      fs::file_size(out, ec) == static_cast<uintmax_t>(kFileBytes);
    return same ? "" : "curl failed";
  }

  // Downloads the file from the first `sources` sharing nodes; the error, or empty.
  std::string Ours(int sources) {
    const std::string name = "bench" + std::to_string(++round_) + ".bin";
    std::vector<std::pair<std::string, uint16_t>> from;
    for (int i = 0; i < sources; ++i) from.emplace_back(sharers_[i]->address(), sharers_[i]->Port());
    const size_t before = downloader_->Completions();
    downloader_->Download(name, sha1_, kFileBytes, from);
    if (!transfer::test::Pump(loop_, [&] { return downloader_->Completions() > before; }, 600s)) {
      return "the download did not complete";
    }
    const std::string path = home_ + "/sync/" + name;
    fetched_ = path;
    std::error_code ec;
    const bool whole = fs::file_size(path, ec) == static_cast<uintmax_t>(kFileBytes);
    return whole ? "" : "the download is not whole";
  }

  // Enciphers the file as one uploader sends it: the serial reply cipher from one key, in the
  // reader's blocks. A single source cannot be faster than this.
  void Cipher() {
    uint16_t key = 12345;
    for (size_t at = 0; at < cipher_buffer_.size(); at += kCipherBlock) {
      transfer::peer::EncipherInPlace(cipher_buffer_.data() + at,
                                      std::min(kCipherBlock, cipher_buffer_.size() - at), key);
    }
    benchmark::DoNotOptimize(cipher_buffer_.data());
  }

  // Deletes what the fetches wrote; deleting a large file takes a while, and neither side's
  // time should hold it.
  void Tidy() {
    std::error_code ec;
    fs::remove(home_ + "/curl.out", ec);
    if (!fetched_.empty()) fs::remove(fetched_, ec);
    fetched_.clear();
  }

 private:
  Bench() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    char pattern[] = "/tmp/taliq-transfer-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      error_ = "no scratch folder";
      return;
    }
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ + "/.cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
    fs::create_directories(home_ + "/share");
    const std::string content = transfer::test::E2eContent(kFileBytes, 9);
    sha1_ = transfer::test::E2eSha1(content);
    const std::string path = home_ + "/share/bench.bin";
    std::ofstream(path, std::ios::binary) << content;
    cipher_buffer_.assign(content.begin(), content.end());

    transfer::test::TransferNodeOptions down;
    down.address = "127.0.0.3";
    down.download = true;
    down.sync_folder = home_ + "/sync";
    down.clock = &clock_;
    downloader_ = std::make_unique<transfer::test::TransferNode>(loop_, down);
    if (!downloader_->Start()) {
      error_ = "the downloading node did not start";
      return;
    }
    for (const char* address : {"127.0.0.2", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
      transfer::test::TransferNodeOptions up;
      up.address = address;
      up.clock = &clock_;
      sharers_.push_back(std::make_unique<transfer::test::TransferNode>(loop_, up));
      if (!sharers_.back()->Start()) {
        error_ = std::string("the node on ") + address + " did not start";
        return;
      }
      sharers_.back()->Share(path, content);
    }
    http_ = std::make_unique<PythonHttpServer>(home_ + "/share");
    if (!http_->running()) error_ = "python3 -m http.server did not start";
  }

  std::string home_;
  std::string error_;
  std::string sha1_;
  std::string fetched_;  // our last download, until Tidy
  int round_ = 0;
  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  transfer::test::E2eClock clock_;
  std::unique_ptr<transfer::test::TransferNode> downloader_;
  std::vector<std::unique_ptr<transfer::test::TransferNode>> sharers_;
  std::unique_ptr<PythonHttpServer> http_;
  static constexpr size_t kCipherBlock = 65536;
  std::vector<uint8_t> cipher_buffer_;  // the file's bytes, enciphered over and over by Cipher
};

// Each iteration fetches the file with curl and then downloads it from `sources` nodes; the
// reported time is ours, "vs_curl" compares the sums of the two.
void BM_DownloadVsCurl(benchmark::State& state) {
  Bench& bench = Bench::Get();
  if (!bench.error().empty()) return state.SkipWithError(bench.error().c_str());
  const int sources = static_cast<int>(state.range(0));
  const auto time = [](const auto& fetch, std::string& error) {
    const double start = bench::Now(bench::Clock::kWall);
    error = fetch();
    return bench::Now(bench::Clock::kWall) - start;
  };
  double curl_seconds = 0;
  double cipher_seconds = 0;
  double our_seconds = 0;
  for (auto _ : state) {
    std::string error;
    cipher_seconds += time(
        [&] {
          bench.Cipher();
          return std::string();
        },
        error);
    curl_seconds += time([&] { return bench.Curl(); }, error);
    if (error.empty()) {
      const double seconds = time([&] { return bench.Ours(sources); }, error);
      our_seconds += seconds;
      state.SetIterationTime(seconds);
    }
    bench.Tidy();
    if (!error.empty()) return state.SkipWithError(error.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
  bench::Record("curl", curl_seconds);
  bench::Record("cipher", cipher_seconds);
  bench::ReportRatio(state, "vs_curl", "curl", our_seconds);
  bench::ReportRatio(state, "vs_cipher", "cipher", our_seconds);
  if (cipher_seconds > 0) {
    state.counters["cipher_MBps"] =
        static_cast<double>(state.iterations() * kFileBytes) / cipher_seconds / 1e6;
  }
  bench::RecordedSeconds().clear();
}

BENCHMARK(BM_DownloadVsCurl)
    ->ArgName("sources")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(3);

}  // namespace
