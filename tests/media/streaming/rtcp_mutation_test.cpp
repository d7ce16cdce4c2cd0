// Seeded mutations of RTCP compound packets for the stack's parser (every length is checked
// against the datagram, CNAMEs stay within their item and 255 bytes) and of SNTP answers for
// the answer check (only whole answers to our request pass).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "media/base/object.h"
#include "media/streaming/rtcp_stack.h"
#include "media/streaming/sntp.h"
#include "tests/media/streaming/rtcp_fixtures.h"
#include "tests/support/mutation.h"

namespace taliq::media::test {
namespace {

TEST(RtcpCompoundMutation, ParsingStaysInsideTheDatagram) {
  RecordingStreamer streamer(0x600D, "own@test");
  auto stack = unaMake<unaRTCPstack>(&streamer, false);
  std::string probe = std::string(8, '\x01') + std::string(4, '\x02') + Be32(0x600D) + Be32(0x0BAD);
  const std::vector<std::string> valid = {
      Sr(0x0BAD, 1, 2) + Sdes(0x0BAD, "peer@example.test") + Bye(0x0BAD),
      Rr(0x0BAD) + RtcpPacket(0x81, 204, 0x0BAD, "_RTT" + probe),
      Sdes(0x0C0DE, std::string(255, 'c')) + Rr(0x600D),
  };
  const sockaddr_in from = Loopback("127.0.0.4", 5005);
  taliq::test::RunMutations(valid, [&](const std::string& input) {
    const std::vector<char> bytes(input.begin(), input.end());  // exactly sized
    stack->gotPacket(from, std::string_view(bytes.data(), bytes.size()), true);
  }, 20000);
  for (const auto& [ssrc, cname] : streamer.Cnames()) EXPECT_LE(cname.size(), 255u);
  EXPECT_GT(stack->getMemberCount(), 1);
}

TEST(SntpAnswerMutation, OnlyWholeAnswersToOurRequestPass) {
  const unaNTP_timestamp transmit{0xE1000000, 0x12345678};
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(123);
  server.sin_addr.s_addr = htonl(0x7F000063);
  std::string answer(48, '\0');
  answer[0] = 0x1C;
  answer[1] = 2;
  answer.replace(24, 8, sntpBuildRequest(transmit).substr(40, 8));
  taliq::test::RunMutations({answer}, [&](const std::string& input) {
    const std::vector<char> bytes(input.begin(), input.end());
    const std::string_view datagram(bytes.data(), bytes.size());
    const bool accepted = sntpAcceptAnswer(server, server, datagram, transmit);
    EXPECT_EQ(accepted, bytes.size() >= 48 && datagram.substr(24, 8) == answer.substr(24, 8));
    sockaddr_in stranger = server;
    stranger.sin_port = htons(124);
    EXPECT_FALSE(sntpAcceptAnswer(stranger, server, datagram, transmit));
  }, 5000);
}

}  // namespace
}  // namespace taliq::media::test
