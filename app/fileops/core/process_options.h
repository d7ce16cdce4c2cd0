// What a failed step of a file operation offers the user, the standing choice
// that answers later failures without asking, and what a failure carries to
// whoever shows it.
//
// Threads: plain values; any thread.
#ifndef TALIQ_APP_FILEOPS_CORE_PROCESS_OPTIONS_H_
#define TALIQ_APP_FILEOPS_CORE_PROCESS_OPTIONS_H_

#include <cstdint>
#include <initializer_list>
#include <string>

namespace taliq::fileops {

// One option of a failed step. The panel turns optTryAgain into "Try again",
// optCancel into "Skip" and optOverwrite into "Overwrite".
enum class TProcessOption : uint8_t { otpAccept, optOverwrite, optTryAgain, optCancel };

// A set of options.
class TProcessOptions {
 public:
  constexpr TProcessOptions() = default;
  constexpr TProcessOptions(std::initializer_list<TProcessOption> options) {
    for (TProcessOption option : options) bits_ |= Bit(option);
  }
  constexpr bool Contains(TProcessOption option) const { return (bits_ & Bit(option)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TProcessOptions&) const = default;

 private:
  static constexpr uint8_t Bit(TProcessOption option) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(option));
  }
  uint8_t bits_ = 0;
};

// The standing choice of an operation, in this order: none, options shown
// and waiting for the user, and the three choices applied to every later
// failure.
enum class TSkipProcessType : uint8_t { stNone, stWait, stRetry, stOverwrite, stSkip };

// What the user answers to the options of a failure.
enum class ProcessChoice : uint8_t {
  // Work on the failing item again.
  kRetry,
  // Remove what stands at the failing item's destination and work on the
  // item again.
  kOverwrite,
  // Leave the failing item and go on with the next one.
  kSkip,
};

// A standing "Try again" retries one item at most this many times in a row
// before the options are shown again.
inline constexpr int32_t kMaxSilentRetries = 32;

// One failed step as it is shown: the options offered, the reason, and the
// item it concerns (its path and its position among the operation's items).
struct ProcessFailure {
  TProcessOptions options;
  std::string error;
  std::string item;
  int64_t index = -1;
};

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CORE_PROCESS_OPTIONS_H_
