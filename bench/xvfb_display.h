// XvfbDisplay: a virtual X display for benchmarks that start windowed
// programs the way a user's desktop would (Qt's xcb platform), not
// offscreen.
//
// The server picks a free display number itself (-displayfd), has a black
// root window (-br), so that a window not painted yet shows as one flat
// colour, and listens on no TCP port. It runs until the object goes.
//
// Thread safety: one thread makes and destroys it.
#ifndef TALIQ_BENCH_XVFB_DISPLAY_H_
#define TALIQ_BENCH_XVFB_DISPLAY_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace taliq::bench {

class XvfbDisplay {
 public:
  XvfbDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error_ = "no pipe";
      return;
    }
    // The child gets the pipe's writing end as its descriptor 3.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb",       "-displayfd", "3",    "-screen", "0",
                                     "1280x1024x24", "-br",      "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    pollfd waiting{fds[0], POLLIN, 0};
    while (pid_ > 0 && ::poll(&waiting, 1, 20000) > 0) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (pid_ <= 0 || number.empty()) {
      error_ = "Xvfb did not start";
      return;
    }
    name_ = ":" + number;
  }
  ~XvfbDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string error_;
};

}  // namespace taliq::bench

#endif  // TALIQ_BENCH_XVFB_DISPLAY_H_
