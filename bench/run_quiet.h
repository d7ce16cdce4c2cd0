// Runs a reference tool for a benchmark with its output thrown away.
//
// Threads: any.
#ifndef TALIQ_BENCH_RUN_QUIET_H_
#define TALIQ_BENCH_RUN_QUIET_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace taliq::bench {

// Starts argv[0] (found on PATH) with standard output and error on /dev/null,
// waits for it and returns its wait status, or -1 when it cannot start.
inline int RunQuiet(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

}  // namespace taliq::bench

#endif  // TALIQ_BENCH_RUN_QUIET_H_
