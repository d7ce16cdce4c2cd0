// SilenceStdout: points standard output at /dev/null for its lifetime, so
// that code which prints progress (the cipher's dots) does not flood a
// benchmark's report.
//
// Thread safety: make and destroy it on the benchmark's thread while no
// other thread writes to standard output.
#ifndef TALIQ_BENCH_SILENCE_STDOUT_H_
#define TALIQ_BENCH_SILENCE_STDOUT_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace taliq::bench {

class SilenceStdout {
 public:
  SilenceStdout() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~SilenceStdout() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  SilenceStdout(const SilenceStdout&) = delete;
  SilenceStdout& operator=(const SilenceStdout&) = delete;

 private:
  int saved_;
};

}  // namespace taliq::bench

#endif  // TALIQ_BENCH_SILENCE_STDOUT_H_
