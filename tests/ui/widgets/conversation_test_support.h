// Shared pieces of the conversation views' suites: a pinned time zone per
// case (UTC, and India's UTC+5:30 so that local midnight is not a whole
// hour from UTC) and local times built from calendar fields.
#ifndef TALIQ_TESTS_UI_WIDGETS_CONVERSATION_TEST_SUPPORT_H_
#define TALIQ_TESTS_UI_WIDGETS_CONVERSATION_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "tests/support/pinned_zone.h"

namespace taliq::ui::testing {

inline constexpr const char* kZones[] = {"UTC", "Asia/Kolkata"};

using taliq::test::PinnedZone;

// The Unix time of a local date and clock time in the current zone.
inline int64_t LocalTime(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// The colour at `at` in `widget`'s coordinates of a grab of `top`.
inline QColor PixelOf(QWidget* top, QWidget* widget, QPoint at) {
  const QImage image = top->grab().toImage();
  return image.pixelColor(widget->mapTo(top, at));
}

}  // namespace taliq::ui::testing

#endif  // TALIQ_TESTS_UI_WIDGETS_CONVERSATION_TEST_SUPPORT_H_
