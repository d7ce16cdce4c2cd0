// The chat and history times, under two pinned time zones: UTC, where local
// time is the stored time, and Australia/Adelaide (UTC+9:30, daylight saving
// +10:30 from the first Sunday of October at 02:00 to the first Sunday of
// April at 03:00). Stored times are real Unix seconds.
#include "ui/widgets/chat_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace taliq::ui {
namespace {

// Sets TZ for the test and restores the previous zone after it.
class ZoneTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("TZ");
    if (previous != nullptr) saved_ = previous;
    setenv("TZ", GetParam(), 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool Adelaide() const { return std::string(GetParam()) == "Australia/Adelaide"; }

 private:
  std::optional<std::string> saved_;
};

// 2024-04-07 was the end of daylight saving in Adelaide (03:00 ACDT became
// 02:00 ACST, 16:30 UTC the day before); 2024-10-06 its start (02:00 ACST
// became 03:00 ACDT, 16:30 UTC the day before).
constexpr int64_t kUtcMidnight = 1712448000;       // 2024-04-07 00:00:00 UTC
constexpr int64_t kAdelaideMidnight = 1712410200;  // 2024-04-07 00:00 ACDT (13:30 UTC on the 6th)

TEST_P(ZoneTest, LocalDatesAroundMidnight) {
  struct Case {
    int64_t utc;       // stored time
    LocalDate in_utc;  // its date under UTC
    LocalDate in_adelaide;
    const char* clock_utc;
    const char* clock_adelaide;
  };
  const Case cases[] = {
      {kUtcMidnight - 1, {2024, 4, 6}, {2024, 4, 7}, "11:59 PM", "09:29 AM"},
      {kUtcMidnight, {2024, 4, 7}, {2024, 4, 7}, "12:00 AM", "09:30 AM"},
      {kAdelaideMidnight - 1, {2024, 4, 6}, {2024, 4, 6}, "01:29 PM", "11:59 PM"},
      {kAdelaideMidnight, {2024, 4, 6}, {2024, 4, 7}, "01:30 PM", "12:00 AM"},
      {kAdelaideMidnight + 12 * 3600, {2024, 4, 7}, {2024, 4, 7}, "01:30 AM", "11:00 AM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalDateOf(c.utc), Adelaide() ? c.in_adelaide : c.in_utc) << c.utc;
    EXPECT_EQ(FormatClockTime(c.utc), Adelaide() ? c.clock_adelaide : c.clock_utc) << c.utc;
  }
  EXPECT_EQ(FormatClockTimeTight(kUtcMidnight), Adelaide() ? "09:30AM" : "12:00AM");
}

TEST_P(ZoneTest, MidnightsAndDaysAcrossDaylightSaving) {
  // The day of the change back to standard time has 25 hours in Adelaide.
  const int64_t start = LocalMidnight({2024, 4, 7});
  const int64_t next = LocalMidnight({2024, 4, 8});
  EXPECT_EQ(start, Adelaide() ? kAdelaideMidnight : kUtcMidnight);
  EXPECT_EQ(next - start, Adelaide() ? 25 * 3600 : 24 * 3600);
  // And the day of the change to summer time 23.
  EXPECT_EQ(LocalMidnight({2024, 10, 7}) - LocalMidnight({2024, 10, 6}),
            Adelaide() ? 23 * 3600 : 24 * 3600);
  EXPECT_EQ(LocalDateOf(next - 1), (LocalDate{2024, 4, 7}));
  EXPECT_EQ(LocalDateOf(next), (LocalDate{2024, 4, 8}));
  EXPECT_EQ(AddDays({2024, 3, 1}, -1), (LocalDate{2024, 2, 29}));
  EXPECT_EQ(AddDays({2024, 12, 31}, 1), (LocalDate{2025, 1, 1}));
  EXPECT_EQ(AddDays({2024, 4, 7}, -31), (LocalDate{2024, 3, 7}));
}

TEST_P(ZoneTest, TodayYesterdayAndTheHistoryWindows) {
  // "Now" is 00:10 local on the day after the change back to standard time.
  const int64_t now = LocalMidnight({2024, 4, 8}) + 600;
  struct Case {
    int64_t time;
    DayRelation relation;
  };
  const Case cases[] = {
      {now - 600, DayRelation::kToday},                        // today's midnight
      {now - 601, DayRelation::kYesterday},                    // the last second of yesterday
      {LocalMidnight({2024, 4, 7}), DayRelation::kYesterday},  // yesterday's first second
      {LocalMidnight({2024, 4, 7}) - 1, DayRelation::kEarlier},
      {now + 3600, DayRelation::kToday},
      {LocalMidnight({2024, 4, 9}), DayRelation::kLater},
  };
  for (const Case& c : cases) EXPECT_EQ(RelationToToday(c.time, now), c.relation) << c.time;
  // Yesterday lasted 25 hours here: 24 hours before now is still yesterday.
  EXPECT_EQ(RelationToToday(now - 86400, now), DayRelation::kYesterday);

  EXPECT_EQ(WindowStart(kLastThreeDays, now), LocalMidnight({2024, 4, 5}));
  EXPECT_EQ(WindowStart(kLastWeekDays, now), LocalMidnight({2024, 4, 1}));
  EXPECT_EQ(WindowStart(kLastMonthDays, now), LocalMidnight({2024, 3, 8}));
}

TEST_P(ZoneTest, SeparatorsOfChatAndHistoryLines) {
  const int64_t now = LocalMidnight({2024, 4, 8}) + 15 * 3600;
  const int64_t today = now - 3600;
  const int64_t yesterday = LocalMidnight({2024, 4, 7}) + 9 * 3600;
  const int64_t last_week = LocalMidnight({2024, 4, 1}) + 9 * 3600;
  EXPECT_EQ(FormatSeparatorDate(last_week), "Apr. 1, 2024");

  // A conversation that started last week: a date, then "Yesterday", then
  // "Today"; a second line of the same day gets nothing.
  uint8_t level = 0;
  EXPECT_EQ(ChatLineSeparator(last_week, 0, now, level), "Apr. 1, 2024");
  EXPECT_EQ(level, 1);
  EXPECT_EQ(ChatLineSeparator(last_week + 60, last_week, now, level), std::nullopt);
  EXPECT_EQ(ChatLineSeparator(yesterday, last_week + 60, now, level), "Yesterday");
  EXPECT_EQ(level, 2);
  EXPECT_EQ(ChatLineSeparator(today, yesterday, now, level), "Today");
  EXPECT_EQ(level, 3);
  EXPECT_EQ(ChatLineSeparator(today + 60, today, now, level), std::nullopt);

  // The first line of a conversation from today gets nothing; one from
  // yesterday gets "Yesterday" and the next day's "Today".
  level = 0;
  EXPECT_EQ(ChatLineSeparator(today, 0, now, level), std::nullopt);
  EXPECT_EQ(level, 0);
  level = 0;
  EXPECT_EQ(ChatLineSeparator(yesterday, 0, now, level), "Yesterday");
  EXPECT_EQ(ChatLineSeparator(today, yesterday, now, level), "Today");
  // A second earlier day after a date was shown gets an empty separator.
  level = 1;
  EXPECT_EQ(ChatLineSeparator(last_week - 86400, last_week, now, level), "");

  // History, newest first: nothing for today or the previous line's day.
  EXPECT_EQ(HistoryLineSeparator(today, 0, now), std::nullopt);
  EXPECT_EQ(HistoryLineSeparator(yesterday, today, now), "Yesterday");
  EXPECT_EQ(HistoryLineSeparator(yesterday - 60, yesterday, now), std::nullopt);
  EXPECT_EQ(HistoryLineSeparator(last_week, yesterday, now), "Apr. 1, 2024");
  EXPECT_EQ(HistoryLineSeparator(last_week, 0, now), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(PinnedZones, ZoneTest, ::testing::Values("UTC", "Australia/Adelaide"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "UTC" ? "Utc" : "Adelaide";
                         });

}  // namespace
}  // namespace taliq::ui
