// Test helper: records how it was started, for the tests of starting
// programs. It writes to the file named by ARGS_WRITER_OUTPUT (through a
// temporary name and a rename, so that a reader never sees half a file):
//
//   pid=<its process id>
//   ppid=<its parent's process id>
//   session_leader=<1 when it leads its own session, else 0>
//   stdin=<target of fd 0>
//   stdout=<target of fd 1>
//   stderr=<target of fd 2>
//   argc=<number of arguments after argument 0>
//   arg=<argument 1>
//   ...
//
// An argument is written as its bytes with "\" and line ends escaped
// ("\\", "\n"). With ARGS_WRITER_EXIT set it exits with that status.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string FdTarget(int fd) {
  char buffer[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buffer, sizeof(buffer));
  return n < 0 ? std::string("closed") : std::string(buffer, static_cast<size_t>(n));
}

std::string Escape(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\\') {
      out += "\\\\";
    } else if (*p == '\n') {
      out += "\\n";
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* output = std::getenv("ARGS_WRITER_OUTPUT");
  if (output == nullptr) return 2;
  std::string report;
  report += "pid=" + std::to_string(getpid()) + "\n";
  report += "ppid=" + std::to_string(getppid()) + "\n";
  report += std::string("session_leader=") + (getsid(0) == getpid() ? "1" : "0") + "\n";
  report += "stdin=" + FdTarget(0) + "\n";
  report += "stdout=" + FdTarget(1) + "\n";
  report += "stderr=" + FdTarget(2) + "\n";
  report += "argc=" + std::to_string(argc - 1) + "\n";
  for (int i = 1; i < argc; ++i) report += "arg=" + Escape(argv[i]) + "\n";

  const std::string temporary = std::string(output) + ".part";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return 3;
  const bool written = std::fwrite(report.data(), 1, report.size(), file) == report.size();
  if (std::fclose(file) != 0 || !written) return 3;
  if (std::rename(temporary.c_str(), output) != 0) return 3;

  const char* exit_status = std::getenv("ARGS_WRITER_EXIT");
  return exit_status != nullptr ? std::atoi(exit_status) : 0;
}
