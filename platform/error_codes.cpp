#include "platform/error_codes.h"

#include <cerrno>

namespace taliq::platform {

int32_t ErrorFromErrno(int err) {
  if (err == 0) return kErrorNone;
  if (err == EAGAIN || err == EWOULDBLOCK) return kErrorWouldBlock;
  if (err == EINPROGRESS) return kErrorInProgress;
  return kErrorBase + err;
}

int32_t LastError() { return ErrorFromErrno(errno); }

}  // namespace taliq::platform
