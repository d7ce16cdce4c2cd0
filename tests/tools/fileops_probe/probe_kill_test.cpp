// A move of a large file from one file system to another by the probe, a
// child process killed with SIGKILL at several points of the copy: no file
// under its final name is ever short, and the next start of the probe
// removes the partial file the killed one left.
//
// The source lies on a tmpfs (/dev/shm, or TALIQ_TEST_TMPFS) and the
// destination in the test's HOME; when both are on one file system the
// test says so and still runs (the move is then a rename).
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace taliq {
namespace {

namespace fsys = std::filesystem;

constexpr int64_t kMiB = 1048576;
constexpr int64_t kSize = 256 * kMiB;

// `size` bytes of a seeded xorshift stream, written in 1 MiB pieces.
void WriteSeeded(const fsys::path& path, int64_t size, uint32_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::string block(static_cast<size_t>(kMiB), '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (int64_t done = 0; done < size; done += kMiB) {
    for (char& c : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(kMiB, size - done)));
  }
}

bool SameContent(const fsys::path& a, const fsys::path& b) {
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  std::string p(static_cast<size_t>(kMiB), '\0');
  std::string q(static_cast<size_t>(kMiB), '\0');
  for (;;) {
    x.read(p.data(), kMiB);
    y.read(q.data(), kMiB);
    if (x.gcount() != y.gcount()) return false;
    if (x.gcount() == 0) return true;
    if (p.compare(0, static_cast<size_t>(x.gcount()), q, 0, static_cast<size_t>(y.gcount())) != 0) {
      return false;
    }
  }
}

std::vector<fsys::path> PartialFiles(const fsys::path& folder) {
  std::vector<fsys::path> found;
  for (const fsys::directory_entry& entry : fsys::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.front() == '.' && name.ends_with(".part")) found.push_back(entry.path());
  }
  return found;
}

pid_t SpawnProbe(const std::vector<std::string>& args) {
  std::vector<std::string> words = {test::BuildPath(TALIQ_FILEOPS_PROBE)};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class ProbeKillTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TALIQ_TEST_TMPFS");
    fsys::path root = base != nullptr && *base != '\0' ? base : "/dev/shm";
    std::error_code error;
    if (!fsys::is_directory(root, error)) root = home();
    char pattern[] = "probe-kill-XXXXXX";
    source_folder_ = root / pattern;
    std::string made = source_folder_.string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    source_folder_ = made;
    destination_ = home() / "out";
    fsys::create_directories(destination_);
    struct stat a;
    struct stat b;
    ASSERT_EQ(::stat(source_folder_.c_str(), &a), 0);
    ASSERT_EQ(::stat(destination_.c_str(), &b), 0);
    if (a.st_dev == b.st_dev) {
      std::printf("note: %s and %s are on one file system; the move is a rename there\n",
                  source_folder_.c_str(), destination_.c_str());
    }
    reference_ = home() / "reference.bin";
    WriteSeeded(reference_, kSize, 42);
  }
  void TearDown() override {
    std::error_code ignored;
    fsys::remove_all(source_folder_, ignored);
  }

  fsys::path source_folder_;
  fsys::path destination_;
  fsys::path reference_;
};

TEST_F(ProbeKillTest, KilledMoveNeverLeavesAShortFileUnderItsName) {
  const fsys::path source = source_folder_ / "large.bin";
  const fsys::path final_name = destination_ / "large.bin";
  // Where the copy stands when the child is killed, in parts of the size;
  // 0 kills it as soon as its partial file appears.
  for (const double point : {0.0, 0.25, 0.5, 0.9}) {
    SCOPED_TRACE("killed at " + std::to_string(point));
    std::error_code ignored;
    fsys::remove(final_name, ignored);
    fsys::copy_file(reference_, source, fsys::copy_options::overwrite_existing);
    const pid_t child =
        SpawnProbe({"--op", "move", "--to", destination_.string(), source.string()});
    ASSERT_GT(child, 0);
    bool killed = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!killed && std::chrono::steady_clock::now() < limit) {
      if (::waitpid(child, nullptr, WNOHANG) == child) break;
      std::error_code error;
      // The final name holds the whole file or nothing, at every look.
      const uintmax_t shown = fsys::file_size(final_name, error);
      if (!error) {
        ASSERT_EQ(shown, static_cast<uintmax_t>(kSize));
      }
      for (const fsys::path& partial : PartialFiles(destination_)) {
        const uintmax_t written = fsys::file_size(partial, error);
        if (!error && static_cast<double>(written) >= point * static_cast<double>(kSize)) {
          ::kill(child, SIGKILL);
          killed = true;
          break;
        }
      }
    }
    if (killed) WaitFor(child);
    if (!killed) std::printf("note: the move ended before the kill at %.2f\n", point);
    std::error_code error;
    const uintmax_t shown = fsys::file_size(final_name, error);
    if (!error) {
      EXPECT_EQ(shown, static_cast<uintmax_t>(kSize));
      EXPECT_TRUE(SameContent(final_name, reference_));
    } else {
      // Nothing arrived: the source is still whole.
      EXPECT_TRUE(SameContent(source, reference_));
    }

    // The next start of the program removes what the killed one left.
    const pid_t restart =
        SpawnProbe({"--op", "delete", (home() / "nothing-to-delete").string()});
    ASSERT_GT(restart, 0);
    WaitFor(restart);
    EXPECT_TRUE(PartialFiles(destination_).empty());
    const fsys::path records = home() / ".local/share/Taliq/partial";
    EXPECT_TRUE(!fsys::exists(records) || fsys::is_empty(records));
  }
}

}  // namespace
}  // namespace taliq
