// Storing and reading a 50 MiB profile at rest, ours against GnuPG on the same files with the
// same cipher, compression level and string-to-key count. Both sides read their input file
// and write their output file; GnuPG's time includes starting the gpg process, which is small
// beside 50 MiB. Each of ours prints "vs_gpg": GnuPG's time over ours (above 1: ours is faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "identity/private_files.h"
#include "identity/profile_at_rest.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kProfileBytes = 50u << 20;
constexpr char kPassphrase[] = "8F3A 19C2 77D0 4B1E 9A65 0C3F 21D8 E4B7";

// A folder with the plain profile, GnuPG's home and the outputs, removed at exit.
struct Workspace {
  Workspace() {
    char name[] = "/tmp/taliq_profile_bench_XXXXXX";
    folder = ::mkdtemp(name);
    fs::create_directories(folder / "gnupg");
    fs::permissions(folder / "gnupg", fs::perms::owner_all);
    // Rows of a profile: texts that repeat in part, with numbers that do not.
    std::string plain = std::string("SQLite format 3", 15) + '\0';
    uint32_t x = 12345;
    while (plain.size() < kProfileBytes) {
      x = x * 1664525u + 1013904223u;
      plain += "contact|" + std::to_string(x) + "|Anonymous|" + std::to_string(x >> 7) +
               "|status text of a contact|";
    }
    plain.resize(kProfileBytes);
    std::ofstream(folder / "plain.vfs", std::ios::binary) << plain;
  }
  ~Workspace() {
    const std::string home = (folder / "gnupg").string();
    Run({"gpgconf", "--homedir", home, "--kill", "all"}, "");
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  static int Run(const std::vector<std::string>& args, const std::string& input) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (spawned == 0) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int Gpg(std::vector<std::string> args) const {
    std::vector<std::string> all = {"gpg",
                                    "--homedir",
                                    (folder / "gnupg").string(),
                                    "--batch",
                                    "--yes",
                                    "--no-symkey-cache",
                                    "--pinentry-mode",
                                    "loopback",
                                    "--passphrase-fd",
                                    "0"};
    all.insert(all.end(), args.begin(), args.end());
    return Run(all, std::string(kPassphrase) + "\n");
  }

  std::string Path(const char* name) const { return (folder / name).string(); }

  fs::path folder;
};

Workspace& Space() {
  static Workspace space;
  return space;
}

void WriteOut(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Times `body` on the wall clock after one untimed run; returns seconds per iteration.
template <typename Body>
double Measure(benchmark::State& state, const Body& body) {
  body();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kProfileBytes));
  return total / static_cast<double>(state.iterations());
}

void GpgEncrypt() {
  const Workspace& w = Space();
  if (w.Gpg({"--symmetric", "--armor", "--cipher-algo",
             std::string(taliq::identity::kProfileCipher), "--compress-algo", "zlib", "-z",
             std::to_string(taliq::identity::kProfileCompressionLevel), "--s2k-mode", "3",
             "--s2k-digest-algo", std::string(taliq::identity::kProfileS2KHash), "--s2k-count",
             std::to_string(taliq::identity::kProfileS2KIterations), "--output", w.Path("gpg.pgp"),
             w.Path("plain.vfs")}) != 0) {
    std::fprintf(stderr, "gpg --symmetric failed\n");
  }
}

void BM_GpgSymmetricArmor(benchmark::State& state) {
  taliq::bench::Record("gpg encrypt", Measure(state, GpgEncrypt));
}

void BM_StoreProfile(benchmark::State& state) {
  const Workspace& w = Space();
  const double seconds = Measure(state, [&] {
    const std::string plain = *taliq::identity::ReadWholeFile(w.Path("plain.vfs"));
    const taliq::identity::ProfileCodecResult message =
        taliq::identity::EncryptProfile(plain, kPassphrase, "plain.pgp", "Software  : Taliq", 1);
    if (!message.ok()) state.SkipWithError("encryption failed");
    WriteOut(w.Path("ours.pgp"), message.bytes);
  });
  taliq::bench::ReportRatio(state, "vs_gpg", "gpg encrypt", seconds);
}

void BM_GpgDecrypt(benchmark::State& state) {
  const Workspace& w = Space();
  taliq::bench::Record("gpg decrypt", Measure(state, [&] {
    if (w.Gpg({"--output", w.Path("gpg_plain.vfs"), "--decrypt", w.Path("ours.pgp")}) != 0) {
      state.SkipWithError("gpg --decrypt failed");
    }
  }));
}

void BM_ReadProfile(benchmark::State& state) {
  const Workspace& w = Space();
  const double seconds = Measure(state, [&] {
    const taliq::identity::ProfileCodecResult plain =
        taliq::identity::ReadProfileAtRest(w.Path("ours.pgp"), kPassphrase);
    if (!plain.ok()) state.SkipWithError("decryption failed");
    WriteOut(w.Path("ours_plain.vfs"), plain.bytes);
  });
  taliq::bench::ReportRatio(state, "vs_gpg", "gpg decrypt", seconds);
}

BENCHMARK(BM_GpgSymmetricArmor)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreProfile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GpgDecrypt)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadProfile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
