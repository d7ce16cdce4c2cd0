/*
 * Converts a settings value from whichever kind it holds to a Boolean, integer, double or text.
 * Each conversion switches on kind(), which is the variant's index, so the order of Kind must
 * match the order of the variant's types. Texts are parsed whole or not at all, and independently
 * of the locale.
 */
#include "identity/value.h"
#include "foundation/text_clean.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace taliq {
namespace {

std::optional<int64_t> ParseInt(std::string_view text) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // from_chars stops at the first character it cannot use, so "12a" yields 12 with ptr on the "a";
  // comparing ptr with end rejects it.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

}  // namespace

bool Value::AsBool() const {
  switch (kind()) {
    case Kind::kNull:
      return false;
    case Kind::kBool:
      return std::get<bool>(data_);
    case Kind::kInt:
      return std::get<int64_t>(data_) != 0;
    case Kind::kDouble:
      return std::get<double>(data_) != 0.0;
    case Kind::kText: {
      const std::string& t = std::get<std::string>(data_);
      if (AsciiEqualIgnoringCase(t, "true")) return true;
      // So "0.5" is true, while "0", "false" and "yes" are false, the last two because they are
      // not numbers.
      std::optional<double> d = ToDouble();
      return d && *d != 0.0;
    }
  }
  return false;
}

std::optional<int64_t> Value::ToInt() const {
  switch (kind()) {
    case Kind::kNull:
      return std::nullopt;
    case Kind::kBool:
      return std::get<bool>(data_) ? 1 : 0;
    case Kind::kInt:
      return std::get<int64_t>(data_);
    case Kind::kDouble: {
      // NaN fails both comparisons below, so the negated test returns nullopt for it; casting it
      // would be undefined.
      double d = std::trunc(std::get<double>(data_));
      // 2^63 is exactly representable; anything at or beyond it does not fit.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
      return static_cast<int64_t>(d);
    }
    case Kind::kText: {
      const std::string& t = std::get<std::string>(data_);
      if (AsciiEqualIgnoringCase(t, "true")) return 1;
      if (AsciiEqualIgnoringCase(t, "false")) return 0;
      return ParseInt(t);
    }
  }
  return std::nullopt;
}

std::optional<double> Value::ToDouble() const {
  switch (kind()) {
    case Kind::kNull:
      return std::nullopt;
    case Kind::kBool:
      return std::get<bool>(data_) ? 1.0 : 0.0;
    case Kind::kInt:
      return static_cast<double>(std::get<int64_t>(data_));
    case Kind::kDouble:
      return std::get<double>(data_);
    case Kind::kText: {
      const std::string& t = std::get<std::string>(data_);
      double v = 0;
      const char* end = t.data() + t.size();
      auto [ptr, ec] = std::from_chars(t.data(), end, v);
      if (t.empty() || ec != std::errc() || ptr != end) return std::nullopt;
      return v;
    }
  }
  return std::nullopt;
}

std::string Value::AsText() const {
  switch (kind()) {
    case Kind::kNull:
      return {};
    case Kind::kBool:
      return std::get<bool>(data_) ? "true" : "false";
    case Kind::kInt:
      return std::to_string(std::get<int64_t>(data_));
    case Kind::kDouble: {
      char buf[64];
      // A whole double loses its fraction: 5.0 becomes "5", which then reads back as an integer
      // text.
      auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, std::get<double>(data_));
      return ec == std::errc() ? std::string(buf, ptr) : std::string();
    }
    case Kind::kText:
      return std::get<std::string>(data_);
  }
  return {};
}

}  // namespace taliq
