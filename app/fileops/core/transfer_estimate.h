// TransferEstimate: the time an operation still needs, from a smoothed byte
// rate. The panel samples the operation's processed bytes after each step;
// the rate is an exponential average over about three seconds, so a burst of
// small files or a pause does not make the estimate jump. Nothing is
// estimated until two seconds of samples have been seen.
//
// Threads: a plain value; one thread at a time.
#ifndef TALIQ_APP_FILEOPS_CORE_TRANSFER_ESTIMATE_H_
#define TALIQ_APP_FILEOPS_CORE_TRANSFER_ESTIMATE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace taliq::fileops {

class TransferEstimate {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` empty: std::chrono::steady_clock.
  explicit TransferEstimate(Clock clock = {});

  // Records that `processed` bytes are done so far (it may go back after a
  // retry; the rate then only counts forward movement).
  void Sample(int64_t processed);
  // Forgets the time between the last sample and now (a pause).
  void Resume();

  // Bytes per second; none before two seconds of samples.
  std::optional<double> Rate() const;
  // Seconds still needed for `total` bytes; none while Rate is none or 0.
  std::optional<int64_t> SecondsRemaining(int64_t total) const;

  // "..." without an estimate; otherwise "12 s", "3 min 05 s" or
  // "2 h 07 min".
  std::string TimeRemainingText(int64_t total) const;
  static std::string FormatSeconds(int64_t seconds);

 private:
  std::chrono::steady_clock::time_point Now() const;

  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> first_;
  std::chrono::steady_clock::time_point last_{};
  int64_t last_processed_ = 0;
  double rate_ = 0;
  bool has_rate_ = false;
};

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CORE_TRANSFER_ESTIMATE_H_
