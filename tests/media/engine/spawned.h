// A helper program a test starts and stops: Xvfb, a sound server, a player.
#ifndef TALIQ_TESTS_MEDIA_ENGINE_SPAWNED_H_
#define TALIQ_TESTS_MEDIA_ENGINE_SPAWNED_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace taliq::media::engine::test {

class Spawned {
 public:
  // Starts `argv` with standard input and error on /dev/null; standard output
  // goes to a pipe whose first line FirstLine() reads when `read_line`.
  explicit Spawned(const std::vector<std::string>& argv, bool read_line = false) {
    int fds[2] = {-1, -1};
    if (read_line && ::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (read_line) {
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (read_line) {
      ::close(fds[1]);
      char c;
      while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line_ += c;
      ::close(fds[0]);
    }
  }
  ~Spawned() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& FirstLine() const { return line_; }
  // Waits for the program's own end; its exit status, or -1.
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  std::string line_;
};

}  // namespace taliq::media::engine::test

#endif  // TALIQ_TESTS_MEDIA_ENGINE_SPAWNED_H_
