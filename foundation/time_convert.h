// Time values and their conversions.
//
// A date-time value counts days since midnight of 30 December 1899 in a double (25569 is
// 1 January 1970). Conversions to whole seconds round to the closest whole number, halves to
// even, and clamp to the range of the result type (NaN gives 0), so no input is undefined.
//
// Thread safety: pure functions, apart from reading the clock and the time zone; callable
// from any thread.
#ifndef TALIQ_FOUNDATION_TIME_CONVERT_H_
#define TALIQ_FOUNDATION_TIME_CONVERT_H_

#include <cstdint>

namespace taliq {

// The date-time value of 1 January 1970, 00:00.
inline constexpr double kUnixEpochDateTime = 25569.0;
inline constexpr int64_t kSecondsPerDay = 86400;

// `value` rounded to the closest integer, halves to even; clamped to the int64 range, NaN 0.
int64_t RoundHalfEven(double value);

// round((value - 25569) * 86400) as 32-bit Unix seconds (clamped).
int32_t DateTimeValueToUnix(double value);

// seconds / 86400 + 25569.
double UnixToDateTimeValue(int64_t seconds);

// round((value - 25569) * 86400) as 64-bit Unix seconds.
int64_t DateTimeToUnixSeconds(double value);

// seconds / 86400 + 25569; the same conversion as UnixToDateTimeValue.
double UnixSecondsToDateTime(int64_t seconds);

// The date-time value of a Unix time (the creation date of a .torrent file, for example).
double UnixTimeToDateTime(int64_t seconds);

// round((value - 1.5) * 86400): seconds since noon of 31 December 1899.
int64_t DateTimeValueSince1900(double value);

// The current local wall-clock time as a date-time value.
double LocalDateTimeNow();

// DateTimeValueSince1900 of the current local time: the clock of the DHTs' timers, contact
// ages and stored-data ages.
int64_t TimeNow();

// round(minutes * 60).
int64_t Min2S(float minutes);

// Min2S(hours * 60).
int64_t Hr2S(float hours);

// The argument unchanged, so that durations read alike in all three units.
constexpr int64_t Sec(int64_t seconds) { return seconds; }

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_TIME_CONVERT_H_
