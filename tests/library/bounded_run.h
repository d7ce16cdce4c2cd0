// Runs part of a test in a child process under a memory budget and a time limit, as a hostile
// file must be read: a reader that keeps what it should not, or walks for ever, fails the test
// instead of taking the machine.
//
// The budget is set with setrlimit(RLIMIT_DATA) in the child, counted above what the child
// already maps when it starts, so the sanitizers' own reservations do not count against it.
// The child's failed expectations are printed by GoogleTest as usual and fail it.
//
// Thread safety: call from the test's main thread while no other thread runs (it forks).
#ifndef TALIQ_TESTS_LIBRARY_BOUNDED_RUN_H_
#define TALIQ_TESTS_LIBRARY_BOUNDED_RUN_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace taliq::test {

// The bytes of the calling process's data mappings (VmData), 0 when unknown.
inline uint64_t DataMappingBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Runs `body` in a child with `budget` bytes of memory more than it starts with and `limit`
// of time; "" when it ended well, else what went wrong.
inline std::string RunBounded(const std::function<void()>& body, uint64_t budget,
                              std::chrono::seconds limit) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    const uint64_t start = DataMappingBytes();
    const rlimit cap{start + budget, start + budget};
    if (start == 0 || ::setrlimit(RLIMIT_DATA, &cap) != 0) ::_exit(4);
    int code = 0;
    try {
      body();
      code = ::testing::Test::HasFailure() ? 1 : 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "bounded run: %s\n", error.what());
      code = 3;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return "took longer than " + std::to_string(limit.count()) + " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  switch (WEXITSTATUS(status)) {
    case 0:
      return "";
    case 1:
      return "an expectation failed";
    case 3:
      return "an exception (memory?) ended it";
    case 4:
      return "the memory budget could not be set";
    default:
      return "exit code " + std::to_string(WEXITSTATUS(status)) + " (out of memory?)";
  }
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_LIBRARY_BOUNDED_RUN_H_
