// Times of chat lines and history entries.
//
// The identity store stamps messages with real Unix seconds (std::time).
// Everything the user sees of a time is local: the clock time under a chat
// line, the date separators ("Today", "Yesterday", "Jan. 5, 2024") and the
// windows of the history filters (the last 31, 7 and 3 days) are computed in
// the time zone of the process (TZ), from local midnights, so a day with a
// daylight-saving change is still one day.
//
// Threads: pure functions of their arguments and of the process's time zone;
// any thread, while no thread changes TZ.
#ifndef TALIQ_UI_WIDGETS_CHAT_TIME_H_
#define TALIQ_UI_WIDGETS_CHAT_TIME_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace taliq::ui {

// A calendar date of the local time zone.
struct LocalDate {
  int32_t year = 1970;
  int32_t month = 1;  // 1 to 12
  int32_t day = 1;    // 1 to 31
  auto operator<=>(const LocalDate&) const = default;
};

// A stored time as local date and clock time.
struct LocalDateTime {
  LocalDate date;
  int32_t hour = 0;    // 0 to 23
  int32_t minute = 0;  // 0 to 59
  int32_t second = 0;  // 0 to 60
};

LocalDateTime ToLocal(int64_t unix_seconds);
LocalDate LocalDateOf(int64_t unix_seconds);

// The date `days` calendar days after `date` (before it when negative).
LocalDate AddDays(const LocalDate& date, int32_t days);

// The Unix time at which the local day `date` begins: its midnight, or the
// first moment of the day when a daylight-saving change skips midnight.
int64_t LocalMidnight(const LocalDate& date);

// How the local day of `unix_seconds` stands to the local day of `now`.
enum class DayRelation : uint8_t { kToday, kYesterday, kEarlier, kLater };
DayRelation RelationToToday(int64_t unix_seconds, int64_t now);

// The clock time of a chat line, "03:05 PM" (12-hour, two digits each),
// and its tight form "03:05PM" of the history lines.
std::string FormatClockTime(int64_t unix_seconds);
std::string FormatClockTimeTight(int64_t unix_seconds);

// The full date of a separator: the abbreviated English month, a point, the
// day, a comma and the year, "Jan. 5, 2024".
std::string FormatSeparatorDate(int64_t unix_seconds);

// The history filters' windows: from the local midnight `days` calendar days
// before today up to now. The last month is 31 days, the last week 7, the
// last 3 days 3.
inline constexpr int32_t kLastMonthDays = 31;
inline constexpr int32_t kLastWeekDays = 7;
inline constexpr int32_t kLastThreeDays = 3;
int64_t WindowStart(int32_t days, int64_t now);

// The separator above a chat line at `time` whose conversation's previous
// line is at `previous_time` (0: none yet). `level` is the conversation's
// date-label level, kept by the caller: 0 nothing shown yet, 1 a full date
// shown, 2 "Yesterday" shown, 3 "Today" shown; it is raised as labels are
// shown. Nothing when the line gets no separator; an empty text when it gets
// one whose label was already shown at this level.
std::optional<std::string> ChatLineSeparator(int64_t time, int64_t previous_time, int64_t now,
                                             uint8_t& level);

// The separator above a history line at `time` after one at `previous_time`
// (0: the first line): nothing for a line of today or of the previous line's
// day, else "Yesterday" or the full date.
std::optional<std::string> HistoryLineSeparator(int64_t time, int64_t previous_time, int64_t now);

}  // namespace taliq::ui

#endif  // TALIQ_UI_WIDGETS_CHAT_TIME_H_
