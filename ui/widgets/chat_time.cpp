/*
 * Turns Unix seconds into local calendar dates, clock texts and the separators between chat or
 * history lines. Everything goes through ToLocal, and days are compared as calendar dates rather
 * than as spans of 24 hours. The functions keep no state; ChatLineSeparator has its caller carry
 * `level` from line to line.
 */
#include "ui/widgets/chat_time.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace taliq::ui {
namespace {

constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm LocalTm(int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Midnight and noon both show as 12: 0:05 gives 12:05 AM, 13:07 gives 01:07 PM.
std::string ClockTime(int64_t unix_seconds, const char* between) {
  const LocalDateTime local = ToLocal(unix_seconds);
  int hour = local.hour % 12;
  if (hour == 0) hour = 12;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d%s%s", hour, local.minute, between,
                local.hour < 12 ? "AM" : "PM");
  return text;
}

}  // namespace

LocalDateTime ToLocal(int64_t unix_seconds) {
  const std::tm tm = LocalTm(unix_seconds);
  return {{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

LocalDate LocalDateOf(int64_t unix_seconds) { return ToLocal(unix_seconds).date; }

LocalDate AddDays(const LocalDate& date, int32_t days) {
  // Noon keeps a daylight-saving change from moving the result across a day.
  std::tm tm{};
  tm.tm_year = date.year - 1900;
  tm.tm_mon = date.month - 1;
  // The day may leave the month's range; timegm normalises `tm` in place, and only that is used. 1
  // March 2024 minus one day is day 0, which becomes 29 February.
  tm.tm_mday = date.day + days;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  timegm(&tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

int64_t LocalMidnight(const LocalDate& date) {
  std::tm tm{};
  tm.tm_year = date.year - 1900;
  tm.tm_mon = date.month - 1;
  tm.tm_mday = date.day;
  tm.tm_isdst = -1;
  const int64_t guess = static_cast<int64_t>(std::mktime(&tm));
  // Where a change skips midnight, mktime lands an hour into the day or in
  // the day before; the day begins at the first second whose date is `date`.
  const LocalDate got = LocalDateOf(guess);
  if (got == date) {
    // Steps back by minutes until the day before, then forward by seconds. From 01:00:30 it
    // reaches 23:59:30, then 00:00:00.
    int64_t start = guess;
    while (LocalDateOf(start - 1) == date) start -= 60;
    while (LocalDateOf(start) != date) ++start;
    return start;
  }
  // The mirror case: forward by minutes into the day, then back by seconds to its start.
  int64_t start = guess;
  while (LocalDateOf(start) < date) start += 60;
  while (LocalDateOf(start - 1) == date) --start;
  return start;
}

DayRelation RelationToToday(int64_t unix_seconds, int64_t now) {
  const LocalDate day = LocalDateOf(unix_seconds);
  const LocalDate today = LocalDateOf(now);
  if (day == today) return DayRelation::kToday;
  if (day > today) return DayRelation::kLater;
  return day == AddDays(today, -1) ? DayRelation::kYesterday : DayRelation::kEarlier;
}

std::string FormatClockTime(int64_t unix_seconds) { return ClockTime(unix_seconds, " "); }

std::string FormatClockTimeTight(int64_t unix_seconds) { return ClockTime(unix_seconds, ""); }

std::string FormatSeparatorDate(int64_t unix_seconds) {
  const LocalDate date = LocalDateOf(unix_seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%s. %d, %04d",
                kShortMonths[static_cast<size_t>(date.month - 1)], date.day, date.year);
  return text;
}

int64_t WindowStart(int32_t days, int64_t now) {
  // Zero days gives today's midnight; 7 gives midnight seven dates earlier, also across a clock
  // change.
  return LocalMidnight(AddDays(LocalDateOf(now), -days));
}

// `level` records the last heading: 0 none, 1 a date, 2 Yesterday, 3 Today. Starting at 0, lines
// from five days ago, four days ago, yesterday and today give the date, an empty string,
// "Yesterday" and "Today".
std::optional<std::string> ChatLineSeparator(int64_t time, int64_t previous_time, int64_t now,
                                             uint8_t& level) {
  const LocalDate day = LocalDateOf(time);
  const LocalDate previous = LocalDateOf(previous_time);
  const LocalDate today = LocalDateOf(now);
  if (day == today || day == previous || level >= 2) {
    if (day == today && previous_time != 0 && (level == 1 || level == 2)) {
      level = 3;
      return "Today";
    }
    return std::nullopt;
  }
  if (day == AddDays(today, -1)) {
    level = 2;
    return "Yesterday";
  }
  if (level == 0) {
    level = 1;
    return FormatSeparatorDate(time);
  }
  return std::string();
}

std::optional<std::string> HistoryLineSeparator(int64_t time, int64_t previous_time, int64_t now) {
  const LocalDate day = LocalDateOf(time);
  // A previous time of 0 marks the first line, which gets no separator.
  const LocalDate previous = previous_time == 0 ? day : LocalDateOf(previous_time);
  const LocalDate today = LocalDateOf(now);
  if (day == today || day == previous) return std::nullopt;
  if (day == AddDays(today, -1)) return "Yesterday";
  return FormatSeparatorDate(time);
}

}  // namespace taliq::ui
