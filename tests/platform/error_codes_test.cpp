/*
 * Checks how errno values become the program's own error codes and how those codes become text.
 * Most errno values in the table are shifted by 10000, while EAGAIN and EINPROGRESS keep their
 * plain numbers. The texts undo the shift, so a reader sees the system's errno.
 */
#include "platform/error_codes.h"
#include "platform/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace taliq::platform {
namespace {

TEST(ErrorCodes, MapsErrnoToRuntimeCodes) {
  // On Linux ECONNREFUSED is 111 and becomes 10111, but EAGAIN stays 11.
  const struct {
    int err;
    int32_t code;
  } cases[] = {
      {0, kErrorNone},
      {EAGAIN, kErrorWouldBlock},
      {EWOULDBLOCK, kErrorWouldBlock},
      {EINPROGRESS, kErrorInProgress},
      {ECONNREFUSED, 10111},
      {ETIMEDOUT, 10110},
      {ECONNRESET, 10104},
      {EBADF, 10009},
      {ENOTCONN, 10107},
      {EPIPE, 10032},
      {ENOSYS, 10038},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorFromErrno(c.err), c.code) << "errno " << c.err;
}

TEST(ErrorCodes, LastErrorReadsTheThreadsErrno) {
  errno = ECONNREFUSED;
  EXPECT_EQ(LastError(), kErrorConnectionRefused);
  errno = EAGAIN;
  EXPECT_EQ(LastError(), kErrorWouldBlock);
}

TEST(ErrorCodes, NamedConstantsHaveTheRuntimesValues) {
  // Some plain codes share digits with a shifted errno yet mean something else: 104 is a peer that
  // closed, 10104 a reset connection; 110 is a read timeout, 10110 the system's ETIMEDOUT. They
  // must not be merged.
  const struct {
    int32_t constant;
    int32_t value;
  } cases[] = {
      {kErrorSocksListenFailed, 3},     {kErrorWouldBlock, 11},
      {kErrorPeerClosed, 104},          {kErrorLineTooLong, 105},
      {kErrorNotConnected, 107},        {kErrorReadTimeout, 110},
      {kErrorInProgress, 115},          {kErrorSocksFailed, 10057},
      {kErrorConnectionRefused, 10111}, {kErrorTimedOut, 10110},
      {kErrorConnectionReset, 10104},   {kErrorNotSupported, 10038},
      {kErrorNameTooLong, 10036},       {kErrorMessageTooLong, 10090},
  };
  for (const auto& c : cases) EXPECT_EQ(c.constant, c.value);
}

// People read the reason in words; the errno may follow, never the runtime's 10000-based code.
TEST(ErrorCodes, TextsGiveTheReasonInWords) {
  // Codes that do not come from errno, such as the proxy's refusal, have a text without a number.
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {kErrorConnectionRefused, "Connection refused (errno 111)"},
      {ErrorFromErrno(EADDRINUSE), "Address already in use (errno 98)"},
      {kErrorWouldBlock, "Resource temporarily unavailable (errno 11)"},
      {kErrorPeerClosed, "the peer closed the connection"},
      {kErrorSocksFailed, "the proxy refused the connection"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace taliq::platform
