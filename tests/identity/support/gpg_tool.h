// GnuPG and the sqlite3 shell as the tests' outside readers and writers of profile files.
//
// Each GnuPG call runs with its own home folder under the test's temporary folder and the
// passphrase from a pipe; the agent it may start is stopped when the GpgTool goes.
//
// Thread safety: one GpgTool per test thread.
#ifndef TALIQ_TESTS_IDENTITY_SUPPORT_GPG_TOOL_H_
#define TALIQ_TESTS_IDENTITY_SUPPORT_GPG_TOOL_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace taliq::test {

// Runs `argv` (argv[0] looked up in PATH) with `input` on its standard input; its standard
// output goes to `output` when given, else is dropped. Returns the exit status, -1 when it
// could not run.
inline int RunTool(const std::vector<std::string>& argv, const std::string& input = {},
                   std::string* output = nullptr) {
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (spawned != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return -1;
  }
  size_t done = 0;
  while (done < input.size()) {
    const ssize_t n = ::write(in_pipe[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(in_pipe[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out_pipe[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    if (output != nullptr) output->append(buffer, static_cast<size_t>(n));
  }
  ::close(out_pipe[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class GpgTool {
 public:
  explicit GpgTool(std::filesystem::path home) : home_(std::move(home)) {
    std::filesystem::create_directories(home_);
    std::filesystem::permissions(home_, std::filesystem::perms::owner_all);
  }
  ~GpgTool() { RunTool({"gpgconf", "--homedir", home_.string(), "--kill", "all"}); }
  GpgTool(const GpgTool&) = delete;
  GpgTool& operator=(const GpgTool&) = delete;

  // gpg with the options every call shares, then `args`; the passphrase on standard input.
  int Run(const std::vector<std::string>& args, const std::string& passphrase,
          std::string* output = nullptr) const {
    std::vector<std::string> argv = {"gpg",
                                     "--homedir",
                                     home_.string(),
                                     "--batch",
                                     "--yes",
                                     "--no-symkey-cache",
                                     "--pinentry-mode",
                                     "loopback",
                                     "--passphrase-fd",
                                     "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, passphrase + "\n", output);
  }

  // Decrypts `in` into `out`.
  int Decrypt(const std::string& in, const std::string& out, const std::string& passphrase) const {
    return Run({"--output", out, "--decrypt", in}, passphrase);
  }

  // Encrypts `in` into `out` with the passphrase only, the way a user of GnuPG would.
  int EncryptSymmetric(const std::string& in, const std::string& out, const std::string& passphrase,
                       bool armour, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"--symmetric", "--cipher-algo", "AES256", "--output", out};
    if (armour) args.push_back("--armor");
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(in);
    return Run(args, passphrase);
  }

 private:
  std::filesystem::path home_;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_IDENTITY_SUPPORT_GPG_TOOL_H_
