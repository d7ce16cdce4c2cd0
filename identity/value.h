// Value: the one settings value type of the runtime. Settings, profile values and table cells
// are null, a Boolean, a 64-bit integer, a double or a UTF-8 text, and every subsystem reads
// and writes them through this type.
//
// A Value is a plain copyable value; it owns its text. Distinct objects may be used from
// different threads freely; one object follows the usual rules for standard types.
#ifndef TALIQ_IDENTITY_VALUE_H_
#define TALIQ_IDENTITY_VALUE_H_

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace taliq {

class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kDouble, kText };

  Value() = default;
  Value(bool v) : data_(v) {}
  // Every integer type; unsigned 64-bit values above the signed range wrap.
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T v) : data_(static_cast<int64_t>(v)) {}
  Value(double v) : data_(v) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(std::string_view v) : data_(std::string(v)) {}
  Value(std::string v) : data_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_int() const { return kind() == Kind::kInt; }
  bool is_double() const { return kind() == Kind::kDouble; }
  bool is_text() const { return kind() == Kind::kText; }

  // The value read as a Boolean: null is false; numbers are true when not zero; a text is true
  // when it is "true" (any case) or a number other than zero.
  bool AsBool() const;

  // The value read as an integer, or nullopt when it has no integer reading: null has none;
  // false and true are 0 and 1; a double is truncated toward zero when it fits; a text must be
  // a decimal integer (optional "-", no blanks) that fits in 64 bits, or "true"/"false".
  std::optional<int64_t> ToInt() const;
  // ToInt(), or 0 when there is no integer reading.
  int64_t AsInt() const { return ToInt().value_or(0); }

  // The value read as a double, or nullopt (texts use "." as the decimal separator).
  std::optional<double> ToDouble() const;

  // The value as stored text: "" for null, "true"/"false", decimal integers, doubles with "."
  // as the decimal separator in their shortest round-trip form, texts as they are.
  std::string AsText() const;

  // Same kind and same content.
  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string> data_;
};

}  // namespace taliq

#endif  // TALIQ_IDENTITY_VALUE_H_
