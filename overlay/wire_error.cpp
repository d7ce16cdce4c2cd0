/*
 * Maps each wire result to a fixed name; the views point at literals and stay valid for the whole
 * run.
 */
#include "overlay/wire_error.h"

namespace taliq::overlay {

std::string_view WireErrorName(WireError error) {
  switch (error) {
    case WireError::kOk:
      return "ok";
    case WireError::kTooShort:
      return "too short";
    case WireError::kTooLong:
      return "too long";
    case WireError::kBadLength:
      return "bad length";
    case WireError::kBadKind:
      return "bad kind";
    case WireError::kNoTerminator:
      return "no terminator";
    case WireError::kBadNumber:
      return "bad number";
  }
  // Reached by a value outside the enumerators, such as a cast byte.
  return "unknown";
}

}  // namespace taliq::overlay
