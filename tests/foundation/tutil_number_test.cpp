/*
 * Checks how numbers become text: byte counts with a unit, grouped integers, fixed decimals, and
 * the stored form that must read back unchanged. The formatters take their separators as a
 * NumberFormat, so most cases do not depend on the machine. Stored numbers must ignore the C
 * library's global locale, which one test changes and puts back. FormatSettings supplies the
 * user's own separators, so expectations that depend on it are built from it.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "foundation/number_format.h"
#include "foundation/tutil.h"

namespace taliq {
namespace {

// The decimal separator comes first, then the thousands separator.
const NumberFormat kPoint{".", ","};
const NumberFormat kComma{",", "."};

struct SizeCase {
  int64_t count;
  std::string point;  // with "." as decimal separator
};

TEST(FormatByteToSizeTest, PicksUnitAndTrimsDecimals) {
  // A unit starts strictly above its limit: 1024 stays in bytes, and 1025 / 1024 = 1.0009 rounds
  // to 1.00 and is trimmed to "1". The size without its sign picks the unit, so -2048 is "-2 KB".
  // At the extremes 2^63 / 2^30 = 8589934592.
  const std::vector<SizeCase> cases = {
      {0, "0 bytes"},
      {1, "1 bytes"},
      {1024, "1024 bytes"},
      {1025, "1 KB"},
      {1536, "1.5 KB"},
      {1048576, "1024 KB"},  // "above 1048576" starts the MB range
      {1048577, "1 MB"},
      {1572864, "1.5 MB"},
      {1073741824, "1024 MB"},
      {1073741825, "1 GB"},
      {1288490189, "1.2 GB"},
      {1080033280, "1.01 GB"},
      {5000000000, "4.66 GB"},
      {-2048, "-2 KB"},
      {-1, "-1 bytes"},
      {std::numeric_limits<int64_t>::max(), "8589934592 GB"},
      {std::numeric_limits<int64_t>::min(), "-8589934592 GB"},
  };
  for (const SizeCase& c : cases) EXPECT_EQ(FormatByteToSize(c.count, kPoint), c.point) << c.count;
}

TEST(FormatByteToSizeTest, UsesTheGivenDecimalSeparatorAndNoGrouping) {
  EXPECT_EQ(FormatByteToSize(1536, kComma), "1,5 KB");
  EXPECT_EQ(FormatByteToSize(1024LL * 1024 * 1024 * 1500, kComma), "1500 GB");
}

TEST(FormatCurrencyTest, GroupsThousands) {
  // The sign is not counted as a digit, so -99999 gets one separator. The lowest int64_t has no
  // positive counterpart in its type, yet its digits must come out complete.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {123456, "123,456"},
      {-99999, "-99,999"},
      {-1234567, "-1,234,567"},
      {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatCurrency(value, kPoint), text);
  EXPECT_EQ(FormatCurrency(1234567, kComma), "1.234.567");
  EXPECT_EQ(FormatCurrency(1234567, NumberFormat{".", ""}), "1234567");
}

TEST(FormatFixedTest, FixedDecimalsWithOptionalGrouping) {
  EXPECT_EQ(FormatFixed(2.0, 2, kPoint, true), "2.00");
  EXPECT_EQ(FormatFixed(1234567.891, 2, kComma, true), "1.234.567,89");
  EXPECT_EQ(FormatFixed(-1234.5, 1, kPoint, false), "-1234.5");
  EXPECT_EQ(FormatFixed(-12345.5, 1, kPoint, true), "-12,345.5");
  // Dividing by zero gives infinity here, which is written without decimals or separators.
  EXPECT_EQ(FormatFixed(1.0 / 0.0, 2, kPoint, true), "inf");
  // Trimming removes a leading zero as well as trailing ones.
  EXPECT_EQ(FormatTrimmed(0.5, 2, kPoint), ".5");
  EXPECT_EQ(FormatTrimmed(2.0, 2, kPoint), "2");
}

// Stored texts keep "." whatever the C library's global locale says.
TEST(StoredNumberTest, IgnoresTheGlobalLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // A null argument only asks for the current locale. The name is copied because a later setlocale
  // call may overwrite the returned text.
  const std::string saved = previous != nullptr ? previous : "C";
  // scripts/install-deps generates the locale, so its absence is a fault of the machine.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is not installed";
  // Proves that the switch took effect; otherwise the checks below would pass without testing
  // anything.
  EXPECT_EQ(std::localeconv()->decimal_point, std::string(","));
  EXPECT_EQ(FormatStoredFloat(0.1), "0.1");
  EXPECT_EQ(FormatFixed(1.25, 2, StoredNumberFormat(), true), "1.25");
  EXPECT_EQ(ParseStoredFloat("2.5"), 2.5);
  // The locale belongs to the whole process, so later tests would inherit the comma.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(StoredNumberTest, ParsesOnlyWholeNumbers) {
  EXPECT_EQ(ParseStoredFloat("-1e3"), -1000.0);
  EXPECT_EQ(ParseStoredFloat("+4"), 4.0);
  EXPECT_FALSE(ParseStoredFloat("1,5").has_value());
  EXPECT_FALSE(ParseStoredFloat("").has_value());
  EXPECT_FALSE(ParseStoredFloat("12abc").has_value());
  // The sum is not exactly 0.3, so the stored text needs enough digits to read back as the same
  // double.
  const double value = 0.1 + 0.2;
  EXPECT_EQ(ParseStoredFloat(FormatStoredFloat(value)), value);
}

TEST(FormatSettingsTest, ReadsSeparatorsOfALocale) {
  const std::optional<NumberFormat> c = NumberFormatOfLocale("C");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->decimal_separator, ".");
  EXPECT_EQ(c->thousand_separator, "");
  EXPECT_FALSE(NumberFormatOfLocale("xx_NOWHERE.UTF-8").has_value());
  // Checked only where the locale is installed; an absent one gives an empty optional.
  if (const auto german = NumberFormatOfLocale("de_DE.UTF-8")) {
    EXPECT_EQ(german->decimal_separator, ",");
    EXPECT_EQ(german->thousand_separator, ".");
  }
}

TEST(FormatSettingsTest, HasADecimalSeparator) {
  EXPECT_FALSE(FormatSettings().decimal_separator.empty());
  // Equal addresses show that repeated calls refer to one shared object.
  EXPECT_EQ(&FormatSettings(), &FormatSettings());
}

TEST(TutilNumberTest, ObjectUsesTheUserFormat) {
  tutil util;
  EXPECT_EQ(util.FormatByteToSize(1024), "1024 bytes");
  // The separator depends on the machine's settings, so it is taken from there and not written
  // out.
  EXPECT_EQ(util.FormatByteToSize(1536), "1" + FormatSettings().decimal_separator + "5 KB");
  EXPECT_EQ(util.format_currency(12), "12");
}

}  // namespace
}  // namespace taliq
