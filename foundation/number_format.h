// Number and size texts, and the process-wide number format.
//
// Two formats exist: the user's (from the LC_NUMERIC/LANG environment, read once) for texts
// that are only shown, and the stored format ("." as decimal separator, no grouping) for
// every number written into a stored or sent text, whatever the user's locale. Formatting
// never goes through the C library's global locale, so a setlocale() elsewhere in the
// process changes nothing here.
//
// Thread safety: pure functions; FormatSettings() is initialised once on first use and is
// read-only afterwards, so any thread may call everything here.
#ifndef TALIQ_FOUNDATION_NUMBER_FORMAT_H_
#define TALIQ_FOUNDATION_NUMBER_FORMAT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace taliq {

// Separators of a number format (UTF-8; the thousands separator may be empty or a
// multi-byte character such as a narrow no-break space).
struct NumberFormat {
  std::string decimal_separator = ".";
  std::string thousand_separator = ",";
};

// The format of stored and sent numbers: "." and no grouping.
const NumberFormat& StoredNumberFormat();

// The user's number format, read from the environment's LC_NUMERIC category on first use;
// "." and "," when the locale cannot be loaded.
const NumberFormat& FormatSettings();

// The number format of the named locale ("" for the one the environment selects); nothing
// when that locale is not installed.
std::optional<NumberFormat> NumberFormatOfLocale(const char* name);

// `value` with exactly `decimals` decimals (0 to 17), rounded to nearest, in `format`, with
// thousands grouping when `group` is set. "inf", "-inf" or "nan" for non-finite values.
std::string FormatFixed(double value, int decimals, const NumberFormat& format, bool group);

// `value` with at most `decimals` decimals and no trailing zeros (the "#.##" pattern): 1.5
// stays "1.5", 2.0 gives "2", 0.5 gives ".5".
std::string FormatTrimmed(double value, int decimals, const NumberFormat& format);

// The size text of a byte count: the magnitude v over 1073741824 as "#.## GB", over 1048576
// as "#.## MB", up to 1024 as the decimal count and " bytes", else "#.## KB"; a negative
// count gets a leading "-". Every 64-bit value, INT64_MIN included, is formatted.
std::string FormatByteToSize(int64_t count, const NumberFormat& format = FormatSettings());

// `value` with thousands separators and no decimals ("-1,234,567").
std::string FormatCurrency(int64_t value, const NumberFormat& format = FormatSettings());

// `value` in the stored format: the shortest text that reads back as the same double, with
// "." as decimal separator ("0.1", "1e+300").
std::string FormatStoredFloat(double value);

// Reads a number written in the stored format (also accepts a leading "+"); nothing when
// the whole text is not a number.
std::optional<double> ParseStoredFloat(std::string_view text);

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_NUMBER_FORMAT_H_
