/*
 * Pins down the rounding and time arithmetic of the foundation code against hand-computed values.
 * Date values are days as doubles in which 25569.0 is the Unix epoch, so converting means shifting
 * by that number and scaling by 86400. Results that do not fit their integer type saturate, and
 * NaN becomes 0. The last test repeats a few of the checks through a tutil object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <vector>

#include "foundation/time_convert.h"
#include "foundation/tutil.h"

namespace taliq {
namespace {

TEST(RoundHalfEvenTest, HalvesGoToEven) {
  // A tie goes to the even neighbour, so 1.5 and 2.5 both give 2. NaN gives 0, and values outside
  // int64_t stop at its nearest limit.
  const std::vector<std::pair<double, int64_t>> cases = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {2.4, 2},
      {2.6, 3},
      {-2.6, -3},
      {0.0, 0},
      {std::nan(""), 0},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-1e300, std::numeric_limits<int64_t>::min()},
      {INFINITY, std::numeric_limits<int64_t>::max()},
  };
  for (const auto& [value, rounded] : cases) EXPECT_EQ(RoundHalfEven(value), rounded) << value;
}

TEST(DateTimeTest, UnixConversions) {
  EXPECT_EQ(DateTimeValueToUnix(25569.0), 0);
  // One and a half days past the epoch: 1.5 * 86400 = 129600.
  EXPECT_EQ(DateTimeValueToUnix(25570.5), 129600);
  // 2001-09-09 01:46:40 UTC.
  EXPECT_EQ(DateTimeValueToUnix(37143.074074074074), 1000000000);
  EXPECT_DOUBLE_EQ(UnixToDateTimeValue(0), 25569.0);
  EXPECT_DOUBLE_EQ(UnixToDateTimeValue(86400), 25570.0);
  EXPECT_DOUBLE_EQ(UnixToDateTimeValue(-86400), 25568.0);
  EXPECT_DOUBLE_EQ(UnixTimeToDateTime(1000000000), UnixToDateTimeValue(1000000000));
  EXPECT_DOUBLE_EQ(UnixSecondsToDateTime(43200), 25569.5);
  EXPECT_EQ(DateTimeToUnixSeconds(25569.5), 43200);
  // Beyond 2038 the 64-bit form keeps counting while the 32-bit one clamps.
  EXPECT_EQ(DateTimeToUnixSeconds(UnixToDateTimeValue(4102444800)), 4102444800);
  EXPECT_EQ(DateTimeValueToUnix(UnixToDateTimeValue(4102444800)),
            std::numeric_limits<int32_t>::max());
  EXPECT_EQ(DateTimeValueToUnix(-1e300), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(DateTimeValueToUnix(std::nan("")), 0);
}

TEST(DateTimeTest, RoundTripsWholeSeconds) {
  // The list spans the 32-bit limits. At these day counts a double is finer than a microsecond, so
  // rounding recovers the exact second.
  for (int64_t seconds : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{1700000000},
                          int64_t{2147483647}, int64_t{-2147483648LL}}) {
    EXPECT_EQ(DateTimeToUnixSeconds(UnixSecondsToDateTime(seconds)), seconds);
  }
}

TEST(DateTimeTest, SecondsSinceNoonOf31December1899) {
  // Day 1.5 is the zero of this scale, so day 0.0 lies 1.5 * 86400 = 129600 seconds before it.
  EXPECT_EQ(DateTimeValueSince1900(1.5), 0);
  EXPECT_EQ(DateTimeValueSince1900(2.5), 86400);
  EXPECT_EQ(DateTimeValueSince1900(0.0), -129600);
  EXPECT_EQ(DateTimeValueSince1900(25569.0), (25569.0 - 1.5) * 86400);
}

TEST(DateTimeTest, TimeNowFollowsTheLocalClock) {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // The UTC offset is added before moving the origin back by 25567.5 days, which is 2209032000
  // seconds. The clock is read twice, hence the two seconds of tolerance below.
  const int64_t expected =
      (static_cast<int64_t>(now) + local.tm_gmtoff) + static_cast<int64_t>((25569.0 - 1.5) * 86400);
  const int64_t got = TimeNow();
  EXPECT_GE(got, expected - 2);
  EXPECT_LE(got, expected + 2);
}

TEST(DurationTest, MinutesAndHoursToSeconds) {
  EXPECT_EQ(Min2S(1.0f), 60);
  EXPECT_EQ(Min2S(0.5f), 30);
  EXPECT_EQ(Min2S(0.0125f), 1);  // 0.75 s rounds up
  EXPECT_EQ(Hr2S(2.0f), 7200);
  EXPECT_EQ(Hr2S(0.25f), 900);
  EXPECT_EQ(Sec(42), 42);
  EXPECT_EQ(Min2S(std::numeric_limits<float>::infinity()), std::numeric_limits<int64_t>::max());
  // The product lies far beyond int64_t, so it saturates just as infinity does.
  EXPECT_EQ(Hr2S(std::numeric_limits<float>::max()), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Min2S(std::nanf("")), 0);
}

TEST(TutilTimeTest, ObjectForwards) {
  tutil util;
  EXPECT_EQ(util.MIN2S(2.0f), 120);
  EXPECT_EQ(util.HR2S(1.0f), 3600);
  EXPECT_EQ(util.SEC(7), 7);
  EXPECT_DOUBLE_EQ(util.UnixTimeToDateTime(0), 25569.0);
  EXPECT_EQ(util.DateTimeValueToUnix(25570.0), 86400);
  EXPECT_GT(util.time_now(), 0);
}

}  // namespace
}  // namespace taliq
