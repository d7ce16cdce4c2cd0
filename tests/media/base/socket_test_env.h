// What the media socket tests share: the socket interface loaded once per test program (which
// starts the media socket layer through its hook), a scratch folder, and a fixed byte pattern.
#ifndef TALIQ_TESTS_MEDIA_BASE_SOCKET_TEST_ENV_H_
#define TALIQ_TESTS_MEDIA_BASE_SOCKET_TEST_ENV_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/socket_interface.h"
#include "tests/support/temp_home.h"

namespace taliq::media::test {

class SocketLayerTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_TRUE(net::InitSocketInterface()); }

 protected:
  std::filesystem::path scratch(const std::string& name) const { return dir_.path() / name; }

  taliq::test::TempDir dir_;
};

// `size` bytes that differ from their neighbours and do not repeat within 251 bytes.
inline std::string PatternBytes(size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
  return bytes;
}

}  // namespace taliq::media::test

#endif  // TALIQ_TESTS_MEDIA_BASE_SOCKET_TEST_ENV_H_
