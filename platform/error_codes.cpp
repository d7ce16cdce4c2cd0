/*
 * Turns errno values into result codes and those codes back into text. Both directions share
 * kErrorBase: it is added to an ordinary errno and subtracted again before the system's
 * description is looked up.
 */
#include "platform/error_codes.h"
#include "platform/error_text.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace taliq::platform {

int32_t ErrorFromErrno(int err) {
  if (err == 0) return kErrorNone;
  if (err == EAGAIN || err == EWOULDBLOCK) return kErrorWouldBlock;
  if (err == EINPROGRESS) return kErrorInProgress;
  return kErrorBase + err;
}

int32_t LastError() { return ErrorFromErrno(errno); }

namespace {

std::string Described(int err) {
  // Null for a number the system does not know; the errno is still appended.
  const char* words = ::strerrordesc_np(err);
  return (words != nullptr ? std::string(words) : "unknown error") + " (errno " +
         std::to_string(err) + ")";
}

}  // namespace

std::string ErrorText(int32_t code) {
  switch (code) {
    case kErrorNone:
      return "no error";
    case kErrorWouldBlock:
      return Described(EAGAIN);
    case kErrorInProgress:
      return Described(EINPROGRESS);
    case kErrorNotConnected:
    case kErrorPeerClosed:
      return "the peer closed the connection";
    case kErrorLineTooLong:
      return "a line was longer than allowed";
    case kErrorReadTimeout:
      return "a read timed out";
    case kErrorSocksListenFailed:
      return "listening through the proxy failed";
    // Must be matched by name: 10057 lies above kErrorBase and would otherwise be described as
    // errno 57.
    case kErrorSocksFailed:
      return "the proxy refused the connection";
    default:
      break;
  }
  // 10111 gives errno 111; an unnamed code up to 10000 is only printed as a number.
  if (code > kErrorBase) return Described(code - kErrorBase);
  return "error " + std::to_string(code);
}

}  // namespace taliq::platform
