// Storing and reading a 50 MiB profile at rest, ours against GnuPG on the same files with the
// same cipher, compression level and string-to-key count, timed in turns in the same run. Both
// sides read their input file and write their output file; ours also syncs it before renaming
// it into place, GnuPG does not. GnuPG's time includes starting the gpg process, which is small
// beside 50 MiB. Each prints "vs_gpg": GnuPG's time over ours (at least 0.8 is the goal).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/ratio.h"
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

// Wall-clock seconds of one run of `body`: GnuPG works in a process of its own.
double TimeOnce(const std::function<void()>& body) {
  using taliq::bench::Clock;
  const double start = taliq::bench::Now(Clock::kWall);
  body();
  return taliq::bench::Now(Clock::kWall) - start;
}

// Times ours and GnuPG's run of the same step in turns, after one untimed run of each, so the
// load of the machine falls on both alike; reports ours per iteration and "vs_gpg" (GnuPG's
// time over ours, above 1: ours is faster).
void Interleave(benchmark::State& state, const std::function<void()>& gpg, const std::function<void()>& ours) {
  gpg();
  ours();
  double gpg_total = 0;
  double ours_total = 0;
  for (auto _ : state) {
    const double gpg_seconds = TimeOnce(gpg);
    const double ours_seconds = TimeOnce(ours);
    gpg_total += gpg_seconds;
    ours_total += ours_seconds;
    state.SetIterationTime(ours_seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kProfileBytes));
  if (ours_total > 0) state.counters["vs_gpg"] = gpg_total / ours_total;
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

// Both read the plain profile file and write the armoured message file.
void BM_StoreProfile(benchmark::State& state) {
  const Workspace& w = Space();
  Interleave(state, GpgEncrypt, [&] {
    if (!taliq::identity::StoreProfileFile(w.Path("plain.vfs"), w.Path("ours.pgp"), kPassphrase,
                                           "plain.pgp", "Software  : Taliq", 1, 64000)
             .ok()) {
      state.SkipWithError("encryption failed");
    }
  });
}

// Both read our message file and write the plain profile file.
void BM_ReadProfile(benchmark::State& state) {
  const Workspace& w = Space();
  Interleave(
      state,
      [&] {
        if (w.Gpg({"--output", w.Path("gpg_plain.vfs"), "--decrypt", w.Path("ours.pgp")}) != 0) {
          state.SkipWithError("gpg --decrypt failed");
        }
      },
      [&] {
        if (!taliq::identity::OpenProfileFile(w.Path("ours.pgp"), kPassphrase,
                                              w.Path("ours_plain.vfs"))
                 .ok()) {
          state.SkipWithError("decryption failed");
        }
      });
}

BENCHMARK(BM_StoreProfile)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadProfile)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
