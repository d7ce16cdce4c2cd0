// Running a Debian tool for a test: an argument vector (no shell), standard input and error on
// /dev/null, standard output captured.
//
// Thread safety: any thread; each call waits for its own child.
#ifndef TALIQ_TESTS_SUPPORT_RUN_TOOL_H_
#define TALIQ_TESTS_SUPPORT_RUN_TOOL_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace taliq::test {

// Runs `argv` (argv[0] looked up on PATH) with standard error discarded; returns its standard
// output. `status` receives the exit status (-1 when it could not start).
inline std::string RunTool(const std::vector<std::string>& argv, int* status = nullptr) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int code = -1;
  if (rc == 0) {
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    code = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  if (status) *status = code;
  return out;
}

// Runs a tool that must succeed; returns its standard output, or throws naming the command.
inline std::string MustRun(const std::vector<std::string>& argv) {
  int status = 0;
  std::string out = RunTool(argv, &status);
  if (status != 0) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    throw std::runtime_error("tool failed (" + std::to_string(status) + "): " + line);
  }
  return out;
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SUPPORT_RUN_TOOL_H_
