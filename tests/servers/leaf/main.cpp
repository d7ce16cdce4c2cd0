// taliq-leaf: one overlay device for tests (see leaf.h).
//
//   taliq-leaf --device ID --bind 127.0.0.x --supernode ADDRESS:PORT [--supernode ...]
//              [--application N]
//
// HOME (and XDG_DATA_HOME) name the device's folders; the caller sets them. Commands are read
// from standard input, one per line; "help" lists them. The program ends on "quit", at the end
// of its input, or on SIGTERM/SIGINT, signing a signed-in account out first. Exit code 0, 1
// when the runtime did not start, 2 for a usage error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "tests/servers/leaf/leaf.h"

namespace {

std::atomic<bool> g_signalled{false};

void OnSignal(int) { g_signalled = true; }

bool ParseSupernode(const std::string& text, std::pair<std::string, uint16_t>* out) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  unsigned port = 0;
  const char* begin = text.data() + colon + 1;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(begin, end, port);
  if (ec != std::errc() || ptr != end || port == 0 || port > 0xFFFF) return false;
  *out = {text.substr(0, colon), static_cast<uint16_t>(port)};
  return true;
}

int Usage() {
  std::cerr << "usage: taliq-leaf --device ID --bind ADDRESS --supernode ADDRESS:PORT "
               "[--supernode ...] [--application N]\n";
  return 2;
}

// Reads standard input line by line and hands each line to the main thread; the end of the
// input ends the program. Stops when `stop` is requested: a byte on a pipe of its own wakes the
// wait at once, so the program's end does not wait out a poll interval.
void ReadCommands(std::stop_token stop, taliq::platform::PlainLoop& loop, taliq::leaf::Leaf& leaf) {
  int wake[2] = {-1, -1};
  // Without the pipe the wait falls back to looking at `stop` every 100 ms.
  const bool woken = ::pipe2(wake, O_CLOEXEC) == 0;
  const int interval = woken ? -1 : 100;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (woken) {
    on_stop.emplace(stop, std::function<void()>([fd = wake[1]] {
                      const char byte = 0;
                      [[maybe_unused]] const ssize_t wrote = ::write(fd, &byte, 1);
                    }));
  }
  std::string pending;
  char buffer[4096];
  while (!stop.stop_requested()) {
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}};
    const short input = POLLIN | POLLHUP | POLLERR | POLLNVAL;
    if (::poll(p, 2, interval) <= 0 || (p[0].revents & input) == 0) continue;
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      loop.Post([&leaf] { leaf.Quit(); });
      break;
    }
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      loop.Post([&leaf, line = std::move(line)] {
        if (!leaf.quitting()) leaf.Execute(line);
      });
    }
  }
  // The callback may be running on the stopping thread: it is gone before its pipe closes.
  on_stop.reset();
  if (woken) {
    ::close(wake[0]);
    ::close(wake[1]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  taliq::leaf::LeafOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--device") {
      options.device_id = value;
    } else if (arg == "--bind") {
      options.bind_address = value;
    } else if (arg == "--supernode") {
      std::pair<std::string, uint16_t> supernode;
      if (!ParseSupernode(value, &supernode)) return Usage();
      options.supernodes.push_back(supernode);
    } else if (arg == "--application") {
      options.application_id = static_cast<uint8_t>(std::stoi(value));
    } else {
      return Usage();
    }
  }
  if (options.device_id.empty() || options.supernodes.empty()) return Usage();

  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);

  taliq::platform::PlainLoop loop;
  taliq::platform::ScopedMainThread main_thread(loop);
  taliq::leaf::Leaf leaf(options, loop);
  const std::string failed = leaf.Start();
  if (!failed.empty()) {
    taliq::leaf::Leaf::Print("start-failed " + failed);
    return 1;
  }
  const taliq::platform::TimerId watch =
      loop.StartTimer(std::chrono::milliseconds(100), [&leaf] {
        if (g_signalled.load()) leaf.Quit();
      });
  taliq::leaf::Leaf::Print("ready " + options.device_id);
  {
    std::jthread reader(ReadCommands, std::ref(loop), std::ref(leaf));
    loop.Run();
    reader.request_stop();
  }
  loop.StopTimer(watch);
  leaf.Stop();
  // Every thread the runtime started must have ended with it: a soak counts them here.
  size_t threads = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++threads;
  taliq::leaf::Leaf::Print("threads " + std::to_string(threads));
  taliq::leaf::Leaf::Print("stopped");
  return 0;
}
