/*
 * Turns numbers into display text under a NumberFormat, and converts doubles to and from a stored
 * text that ignores the locale. For finite doubles, the display path gets plain text with a point
 * from PlainFixed, adjusts it, and lets Localise put in the separators last, so trimming can rely
 * on '.' whatever the format. FormatByteToSize builds on FormatTrimmed, while FormatCurrency
 * groups integer digits directly.
 */
#include "foundation/number_format.h"

#include <langinfo.h>
#include <locale.h>

#include <charconv>
#include <cmath>
#include <system_error>

namespace taliq {
namespace {

constexpr int kMaxDecimals = 17;

// Inserts `separator` between groups of three digits of the integer digits `digits`.
std::string Group(std::string_view digits, std::string_view separator) {
  if (separator.empty()) return std::string(digits);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Counts the digits still to come, so groups line up from the right: 1234567 gets a separator
    // at i = 1 (6 left) and i = 4 (3 left). The i > 0 test keeps 123 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.append(separator);
    out.push_back(digits[i]);
  }
  return out;
}

// Splits a plain "[-]digits[.digits]" text from to_chars and rebuilds it in `format`.
std::string Localise(std::string_view plain, const NumberFormat& format, bool group) {
  std::string out;
  // The sign comes off first, since Group would count it as a digit and turn -123 into "-,123".
  if (!plain.empty() && plain[0] == '-') {
    out.push_back('-');
    plain.remove_prefix(1);
  }
  const size_t dot = plain.find('.');
  const std::string_view integer = plain.substr(0, dot);
  out += group ? Group(integer, format.thousand_separator) : std::string(integer);
  if (dot != std::string_view::npos) {
    out += format.decimal_separator;
    out.append(plain.substr(dot + 1));
  }
  return out;
}

std::string PlainFixed(double value, int decimals) {
  // Room for the longest case: a sign, 309 integer digits, the point and 17 decimals make 328
  // characters. This relies on callers clamping decimals to kMaxDecimals.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::optional<NumberFormat> NumberFormatOfLocale(const char* name) {
  locale_t locale = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return std::nullopt;
  NumberFormat format;
  // These texts belong to the locale object, so they must be read before freelocale.
  const char* radix = nl_langinfo_l(RADIXCHAR, locale);
  const char* group = nl_langinfo_l(THOUSEP, locale);
  if (radix != nullptr && *radix != '\0') format.decimal_separator = radix;
  format.thousand_separator = group != nullptr ? group : "";
  freelocale(locale);
  return format;
}

const NumberFormat& FormatSettings() {
  // Built on the first call and then kept, so a later change of the environment's locale has no
  // effect.
  static const NumberFormat format = NumberFormatOfLocale("").value_or(NumberFormat{});
  return format;
}

const NumberFormat& StoredNumberFormat() {
  static const NumberFormat format{".", ""};
  return format;
}

std::string FormatFixed(double value, int decimals, const NumberFormat& format, bool group) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  decimals = decimals < 0 ? 0 : (decimals > kMaxDecimals ? kMaxDecimals : decimals);
  return Localise(PlainFixed(value, decimals), format, group);
}

std::string FormatTrimmed(double value, int decimals, const NumberFormat& format) {
  if (!std::isfinite(value)) return FormatFixed(value, 0, format, false);
  decimals = decimals < 0 ? 0 : (decimals > kMaxDecimals ? kMaxDecimals : decimals);
  std::string plain = PlainFixed(value, decimals);
  // Without a point the zeros carry value: 100 at 0 decimals must not shrink to 1.
  if (plain.find('.') != std::string::npos) {
    while (plain.back() == '0') plain.pop_back();
    if (plain.back() == '.') plain.pop_back();
  }
  // "#" before the point prints no lone zero.
  if (plain.starts_with("0.")) plain.erase(0, 1);
  if (plain.starts_with("-0.")) plain.erase(1, 1);
  // A tiny negative ends here: -0.001 at 2 decimals goes from -0.00 to -0, then to 0.
  if (plain == "-0") plain = "0";
  return Localise(plain, format, false);
}

std::string FormatByteToSize(int64_t count, const NumberFormat& format) {
  constexpr uint64_t kKiB = 1024, kMiB = 1048576, kGiB = 1073741824;
  // The magnitude in unsigned arithmetic, so that INT64_MIN has one too.
  const uint64_t v = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  const std::string sign = count < 0 ? "-" : "";
  // Strictly greater, so an exact power stays in the smaller unit: 1048576 gives 1024 KB.
  if (v > kGiB) return sign + FormatTrimmed(static_cast<double>(v) / kGiB, 2, format) + " GB";
  if (v > kMiB) return sign + FormatTrimmed(static_cast<double>(v) / kMiB, 2, format) + " MB";
  if (v <= kKiB) return sign + std::to_string(v) + " bytes";
  return sign + FormatTrimmed(static_cast<double>(v) / kKiB, 2, format) + " KB";
}

std::string FormatCurrency(int64_t value, const NumberFormat& format) {
  const uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return (value < 0 ? "-" : "") + Group(std::to_string(v), format.thousand_separator);
}

std::string FormatStoredFloat(double value) {
  char buffer[64];
  // With no precision given, to_chars writes the shortest text that reads back as the same double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::optional<double> ParseStoredFloat(std::string_view text) {
  // from_chars does not accept a leading plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "1.5x" is refused, and so is a number out of range for
  // double.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace taliq
