// Checks of a program's command line as people meet it: `--help` prints the usage on standard
// output and exits with 0; a usage error exits with 2 and one line on standard error naming the
// problem; a failure exits with 1 and one line giving the reason in words. Each case runs the
// real program with its standard streams captured, and a program still running after a few
// seconds is killed and reported.
//
// Threads: the test's main thread.
#ifndef TALIQ_TESTS_SUPPORT_COMMAND_LINE_H_
#define TALIQ_TESTS_SUPPORT_COMMAND_LINE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace taliq::test {

struct ProgramRun {
  int status = -1;  // the exit code; -1 when a signal ended it or it was killed for running on
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs `argv` with standard input on /dev/null, for at most `limit`.
inline ProgramRun RunCapturing(const std::vector<std::string>& argv,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ProgramRun run;
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    run.err = "cannot start " + argv[0];
    return run;
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  run.status = !run.timed_out && WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return run;
}

// One command line and what the program must do with it.
struct CommandLineCase {
  std::vector<std::string> args;
  int status;            // 0: usage on standard output; 2: a usage error; 1: a failure
  std::string err_says;  // for 1 and 2: words the one line on standard error holds
};

// Runs `program` with each case's arguments and checks the outcome.
inline void ExpectCommandLines(const std::string& program,
                               const std::vector<CommandLineCase>& cases) {
  for (const CommandLineCase& c : cases) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    const ProgramRun run = RunCapturing(argv);
    ASSERT_FALSE(run.timed_out) << shown << ": still running after 10 s";
    EXPECT_EQ(run.status, c.status) << shown << "\n" << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.out.rfind("usage: ", 0), 0u) << shown << ": no usage on standard output";
      EXPECT_EQ(run.err, "") << shown;
      continue;
    }
    EXPECT_EQ(run.out, "") << shown;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << shown << ": not one line\n"
                                                                  << run.err;
    EXPECT_NE(run.err.find(c.err_says), std::string::npos) << shown << ": " << run.err;
  }
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SUPPORT_COMMAND_LINE_H_
