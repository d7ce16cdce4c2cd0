// The closed set of results of the overlay's wire readers. Every reader checks the real length
// of its input before each offset and answers with one of these; none throws on bad input.
#ifndef TALIQ_OVERLAY_WIRE_ERROR_H_
#define TALIQ_OVERLAY_WIRE_ERROR_H_

#include <cstdint>
#include <string_view>

namespace taliq::overlay {

enum class WireError : uint8_t {
  kOk,
  // Fewer bytes than the layout needs (for incremental readers: wait for more).
  kTooShort,
  // More bytes than the layout allows.
  kTooLong,
  // A length field outside the range the format allows.
  kBadLength,
  // An unknown kind or command byte.
  kBadKind,
  // A text field lacks its terminator (a zero byte or ";").
  kNoTerminator,
  // A decimal field holds something other than digits, or a value out of range.
  kBadNumber,
};

// A short English name of `error`, for logs and test output.
std::string_view WireErrorName(WireError error);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_WIRE_ERROR_H_
