// Runs the probe as a program and collects its stdout, for the probe's tests.
//
// Threads: the test's thread.
#ifndef TALIQ_TESTS_TOOLS_FILEOPS_PROBE_PROBE_RUN_H_
#define TALIQ_TESTS_TOOLS_FILEOPS_PROBE_PROBE_RUN_H_

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>
#include "tests/support/build_paths.h"

namespace taliq::test {

struct ProbeResult {
  int status = -1;
  std::string out;
};

// Runs the probe with `args` (each quoted) and `environment` ("NAME=value"
// words put before the command); stderr is dropped.
inline ProbeResult RunProbe(const std::vector<std::string>& args,
                            const std::vector<std::string>& environment = {}) {
  std::string command;
  for (const std::string& variable : environment) command += "'" + variable + "' ";
  if (!environment.empty()) command = "env " + command;
  command += ::taliq::test::BuildPath(TALIQ_FILEOPS_PROBE);
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " 2>/dev/null";
  ProbeResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk;
  size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
    result.out.append(chunk.data(), got);
  }
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_TOOLS_FILEOPS_PROBE_PROBE_RUN_H_
