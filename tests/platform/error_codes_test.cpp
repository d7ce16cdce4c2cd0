#include "platform/error_codes.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace taliq::platform {
namespace {

TEST(ErrorCodes, MapsErrnoToRuntimeCodes) {
  const struct {
    int err;
    int32_t code;
  } cases[] = {
      {0, kErrorNone},
      {EAGAIN, kErrorWouldBlock},
      {EINPROGRESS, kErrorInProgress},
      {ECONNREFUSED, 10111},
      {ETIMEDOUT, 10110},
      {ECONNRESET, 10104},
      {EBADF, 10009},
      {ENOTCONN, 10107},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorFromErrno(c.err), c.code) << "errno " << c.err;
  EXPECT_EQ(kErrorConnectionRefused, 10111);
}

}  // namespace
}  // namespace taliq::platform
