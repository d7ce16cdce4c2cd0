// Two programs of the suite, as real processes, with one profile open: only the last sign-out
// stores and uploads it, and a program killed outright lets go of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "identity/account_keys.h"
#include "tests/support/temp_home.h"
#include "tests/support/build_paths.h"

// The POSIX environment list, handed to posix_spawn so that a peer runs with the environment of
// the test.
extern char** environ;

namespace taliq {
namespace {

namespace fs = std::filesystem;

// Registration, login and CalculateKeys must all use this same pair, or lock_ would not name the
// files the peers work on.
constexpr char kUser[] = "Dora";
constexpr char kPassword[] = "explorer9";

// One running profile_peer, killed when the object goes.
class Peer {
 public:
  // The pipe called in feeds the child's standard input and out collects its standard output. The
  // test drives the program with text lines and learns of its progress from the lines it prints.
  Peer(const fs::path& home, int app_id) {
    int in[2];
    int out[2];
    // Close-on-exec keeps these descriptors out of peers started later. A copy of a write end held
    // by another process would hide the end of the output from a reader. The dup2 actions below
    // give the child its two ends without that flag.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::vector<std::string> args = {::taliq::test::BuildPath(PROFILE_PEER), (home / "cache" / "settings.vfs").string(),
                                           (home / "transactions").string(),
                                           (home / "sync").string(), std::to_string(app_id)};
    // The pointers refer into args, which must therefore stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, ::taliq::test::BuildPath(PROFILE_PEER), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed in the parent first; with out[1] still open here, read would
    // never report the end of the output.
    to_ = in[1];
    from_ = out[0];
  }
  ~Peer() {
    // After Kill the value is -1, and kill(-1, SIGKILL) would hit every process the user may
    // signal, so this test must stay. A peer that has already quit is still collected by the
    // waitpid.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(to_);
    ::close(from_);
  }

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Reads report lines until `line`; every line read is kept in seen(). False after a generous
  // limit or the end of the output.
  bool WaitFor(const std::string& line) {
    // One deadline for the whole call, however many reads it takes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      // Works through lines already buffered before it reads more. If a read brings "ready\nsucc",
      // "ready" is taken and "succ" waits for its remainder. Lines behind a match stay for the
      // next call, so waits must follow the order in which the peer reports.
      for (size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        seen_.push_back(buffer_.substr(0, nl));
        buffer_.erase(0, nl + 1);
        if (seen_.back() == line) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[256];
      const ssize_t n = ::read(from_, chunk, sizeof(chunk));
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Knows only the lines WaitFor has read so far. To show that something did not happen, first
  // wait for a line that would come after it.
  bool Saw(const std::string& line) const {
    return std::find(seen_.begin(), seen_.end(), line) != seen_.end();
  }

  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Marks the process as gone for the destructor. Kill has waited for its end by then, so the
    // system has already closed its files when the caller goes on.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
  std::vector<std::string> seen_;
};

class ProfileSharingTest : public test::TempHomeTest {
 protected:
  // Registers the account through a peer that has quit before the test body starts, so the tests
  // begin with nobody holding the profile.
  void SetUp() override {
    fs::create_directories(home() / "cache");
    Peer registrar(home(), 1);
    ASSERT_TRUE(registrar.WaitFor("ready"));
    registrar.Send(std::string("register ") + kUser + " " + kPassword);
    ASSERT_TRUE(registrar.WaitFor("registered"));
    registrar.Send("quit");
    ASSERT_TRUE(registrar.WaitFor("bye"));
    // This text names the profile's two files: the working file in transactions and the stored one
    // in sync.
    lock_ = identity::CalculateKeys(kUser, kPassword, false)->remote_sync_lock[0].PGP;
  }

  // Use it once per peer, since "ready" is consumed by the wait. A failed assertion leaves only
  // this helper, not the calling test.
  static void SignIn(Peer& peer) {
    ASSERT_TRUE(peer.WaitFor("ready"));
    peer.Send(std::string("login ") + kUser + " " + kPassword);
    ASSERT_TRUE(peer.WaitFor("success"));
  }

  std::string lock_;
};

TEST_F(ProfileSharingTest, OnlyTheLastSignOutUploads) {
  Peer first(home(), 1);
  Peer second(home(), 2);
  SignIn(first);
  SignIn(second);
  // Read after both sign-ins, so a later difference can only come from a sign-out.
  const std::string stored = test::ReadFile(home() / "sync" / (lock_ + ".pgp"));

  first.Send("logout");
  ASSERT_TRUE(first.WaitFor("logout complete"));
  // Valid because the wait above has read everything printed up to "logout complete".
  EXPECT_FALSE(first.Saw("sent 190"));
  EXPECT_TRUE(fs::exists(home() / "transactions" / (lock_ + ".vfs")));
  EXPECT_EQ(test::ReadFile(home() / "sync" / (lock_ + ".pgp")), stored);

  second.Send("logout");
  ASSERT_TRUE(second.WaitFor("sent 190"));
  // The last program to leave removes the working file, and the stored profile must now differ
  // from the earlier reading.
  EXPECT_FALSE(fs::exists(home() / "transactions" / (lock_ + ".vfs")));
  EXPECT_NE(test::ReadFile(home() / "sync" / (lock_ + ".pgp")), stored);
}

TEST_F(ProfileSharingTest, AKilledProgramLetsGo) {
  Peer first(home(), 1);
  Peer second(home(), 2);
  SignIn(first);
  SignIn(second);
  // The first peer ends without any sign-out of its own. The second must still count as the last
  // one, or it would neither upload nor remove the working file.
  first.Kill();
  second.Send("logout");
  ASSERT_TRUE(second.WaitFor("sent 190"));
  EXPECT_FALSE(fs::exists(home() / "transactions" / (lock_ + ".vfs")));
}

}  // namespace
}  // namespace taliq
