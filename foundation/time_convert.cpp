/*
 * Converts between day-based date-time doubles and whole seconds, and reads the local clock.
 * Conversions to integers go through ClampRound, so dates and durations share one rounding rule.
 * TimeNow is built on local wall-clock time, so it jumps when the clock or the zone offset
 * changes.
 */
#include "foundation/time_convert.h"

#include <time.h>

#include <cmath>
#include <limits>

namespace taliq {
namespace {

template <typename Int>
Int ClampRound(double value) {
  if (std::isnan(value)) return 0;
  // The bounds as doubles: max() rounds up to 2^63 (or 2^31 exactly), so ">=" catches it.
  constexpr double kMax = static_cast<double>(std::numeric_limits<Int>::max());
  constexpr double kMin = static_cast<double>(std::numeric_limits<Int>::min());
  double r = std::floor(value);
  const double diff = value - r;
  // 2.5 has the even floor 2 and stays 2; 3.5 has the odd floor 3 and becomes 4. For an infinity
  // diff is NaN, both tests fail, and the clamp below handles it.
  if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  // The clamp must come before the cast, because converting an out-of-range double to an integer
  // is undefined.
  if (r >= kMax) return std::numeric_limits<Int>::max();
  if (r <= kMin) return std::numeric_limits<Int>::min();
  return static_cast<Int>(r);
}

}  // namespace

int64_t RoundHalfEven(double value) { return ClampRound<int64_t>(value); }

int32_t DateTimeValueToUnix(double value) {
  return ClampRound<int32_t>((value - kUnixEpochDateTime) * kSecondsPerDay);
}

double UnixToDateTimeValue(int64_t seconds) {
  return static_cast<double>(seconds) / kSecondsPerDay + kUnixEpochDateTime;
}

int64_t DateTimeToUnixSeconds(double value) {
  return ClampRound<int64_t>((value - kUnixEpochDateTime) * kSecondsPerDay);
}

double UnixSecondsToDateTime(int64_t seconds) { return UnixToDateTimeValue(seconds); }

double UnixTimeToDateTime(int64_t seconds) { return UnixToDateTimeValue(seconds); }

int64_t DateTimeValueSince1900(double value) {
  return ClampRound<int64_t>((value - 1.5) * kSecondsPerDay);
}

double LocalDateTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  const time_t seconds = now.tv_sec;
  // If the local time cannot be determined, the result falls back to UTC.
  const long offset = localtime_r(&seconds, &local) != nullptr ? local.tm_gmtoff : 0;
  const double local_seconds =
      static_cast<double>(now.tv_sec + offset) + static_cast<double>(now.tv_nsec) / 1e9;
  return local_seconds / kSecondsPerDay + kUnixEpochDateTime;
}

int64_t TimeNow() { return DateTimeValueSince1900(LocalDateTimeNow()); }

int64_t Min2S(float minutes) { return ClampRound<int64_t>(static_cast<double>(minutes) * 60.0); }

int64_t Hr2S(float hours) { return Min2S(hours * 60.0f); }

}  // namespace taliq
