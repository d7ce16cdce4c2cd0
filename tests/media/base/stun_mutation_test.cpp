// Seeded mutations of STUN responses for the response handling: whatever the bytes, the
// transaction match reads only the header, the attribute walk ends inside the message, and a
// code other than 200 never comes with an address.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/base/stun_client.h"
#include "tests/media/base/dns_fixtures.h"
#include "tests/support/mutation.h"

namespace taliq::media::test {
namespace {

std::string Attribute(uint16_t type, const std::string& value) {
  std::string out = Be16(type) + Be16(static_cast<uint16_t>(value.size())) + value;
  out.resize((out.size() + 3) & ~size_t{3}, '\0');
  return out;
}

TEST(StunResponseMutation, HandlingStaysInsideTheMessage) {
  unaSTUNClient_req request(kStunBindingRequest, {}, nullptr, nullptr);
  const std::string header = request.request().substr(4, 16);
  const std::string success =
      Attribute(0x8022, "server") + Attribute(1, Be16(1) + Be16(3478) + Be32(0x7F000001)) +
      Attribute(32, Be16(1) + Be16(0x1234) + Be32(0x5E12A443));
  const std::string failure = Attribute(0x8022, "x") + Attribute(9, Be32(0x00000401));
  const std::vector<std::string> valid = {
      Be16(0x0101) + Be16(static_cast<uint16_t>(success.size())) + header + success,
      Be16(0x0111) + Be16(static_cast<uint16_t>(failure.size())) + header + failure};
  taliq::test::RunMutations(valid, [&](const std::string& input) {
    const std::vector<char> bytes(input.begin(), input.end());  // exactly sized
    const std::string_view message(bytes.data(), bytes.size());
    unaSTUNClient_req candidate(kStunBindingRequest, {}, nullptr, nullptr);
    candidate.sameTrans(message);
    const unaSTUNResult result = stunParseResponse(message);
    if (result.code != 200) {
      EXPECT_EQ(result.ip4, 0u);
      EXPECT_EQ(result.port, 0);
    }
    EXPECT_GE(result.code, kStunNoMappedAddress);
    // A success always names an address.
    if (result.code == 200) {
      EXPECT_NE(result.ip4, 0u);
    }
    EXPECT_LE(result.code, 7 * 100 + 255);
  }, 20000);
}

}  // namespace
}  // namespace taliq::media::test
