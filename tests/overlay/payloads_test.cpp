/*
 * Pins the wire layouts of the overlay's payloads by building them, comparing them with literal
 * bytes or text, and reading them back. A reader fills the caller's struct and returns a
 * WireError, so the tests check that code before the fields. Binary payloads are checked for
 * minimum length, byte order and optional tails, text payloads for where they split at semicolons
 * and which numbers they refuse.
 */
#include "overlay/payloads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "overlay/text_payloads.h"

namespace taliq::overlay {
namespace {

using std::string_literals::operator""s;

// Every fixed layout at its minimum length reads, and one byte short does not.
TEST(PayloadsTest, MinimumLengthsAndOneByteShort) {
  struct Case {
    const char* name;
    std::string minimum;
    std::function<WireError(std::string_view)> read;
  };
  // Payload 5 is spelled out by hand: an empty nickname still takes one byte, its terminating
  // zero. 82 stands twice because its two directions have different layouts.
  const Case cases[] = {
      {"1", BuildLoginAck(), [](std::string_view p) { LoginAck v; return ReadLoginAck(p, &v); }},
      {"5", "\0"s, [](std::string_view p) { YourNickname v; return ReadYourNickname(p, &v); }},
      {"8", BuildPushRequest({}), [](std::string_view p) { PushRequest v; return ReadPushRequest(p, &v); }},
      {"30", BuildStatsReply({}), [](std::string_view p) { StatsReply v; return ReadStatsReply(p, &v); }},
      {"37", BuildYourAddress({}), [](std::string_view p) { YourAddress v; return ReadYourAddress(p, &v); }},
      {"80", BuildHashRequest(std::string(20, 'h')),
       [](std::string_view p) { std::string v; return ReadHashRequest(p, &v); }},
      {"82 out", BuildFirewallTestResult({}),
       [](std::string_view p) { FirewallTestResult v; return ReadFirewallTestResult(p, &v); }},
      {"82 in", BuildTestUserFirewall({}),
       [](std::string_view p) { SupernodeAddress v; return ReadTestUserFirewall(p, &v); }},
      {"83", BuildFirewallResult({}), [](std::string_view p) { FirewallResult v; return ReadFirewallResult(p, &v); }},
      {"107", BuildStatus({}), [](std::string_view p) { StatusReport v; return ReadStatus(p, &v); }},
      {"109", BuildProxyKeepAlive({}),
       [](std::string_view p) { ProxyKeepAlive v; return ReadProxyKeepAlive(p, &v); }},
  };
  // Lengths in the order of the cases; a case added or moved needs the same change here, or the
  // index pairs it with a wrong length. Payload 8, for example, has 4 bytes of address, 2 of port,
  // 20 of hash, a zero and 8 more: 35.
  const size_t sizes[] = {12, 1, 35, 12, 4, 21, 5, 6, 1, 7, 2};
  size_t i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(c.minimum.size(), sizes[i++]) << c.name;
    EXPECT_EQ(c.read(c.minimum), WireError::kOk) << c.name;
    // For a one-byte payload the shortened view is empty, which must report kTooShort and not
    // kNoTerminator.
    EXPECT_EQ(c.read(std::string_view(c.minimum).substr(0, c.minimum.size() - 1)),
              WireError::kTooShort)
        << c.name;
  }
}

TEST(PayloadsTest, KnownBytes) {
  // The s suffix keeps the literal's full length; a plain literal would end at its first zero
  // byte.
  EXPECT_EQ(BuildLoginAck(), "\2\0\0\0\2\0\0\0\2\0\0\0"s);
  EXPECT_EQ(BuildStatus({.uploads = 1, .slot_limit = 2, .queue_length = 3, .speed = 0x0405}),
            "\1\2\0\3\5\4\0"s);
  EXPECT_EQ(BuildProxyKeepAlive({.uploads = 9, .slot_limit = 8}), "\x09\x08"s);
  EXPECT_EQ(BuildFirewallTestResult({.reachable = true, .ip = 0x0100007F}), "\1\x7F\0\0\1"s);
  EXPECT_EQ(BuildHashRequest("abc").size(), 21u);
  // The first optional part (a zero, remote_port, result_id) brings the 4 address bytes to 9, the
  // second (build, peer_port) to 13. The rising byte values make a swapped field or byte order
  // show.
  EXPECT_EQ(BuildYourAddress({.public_ip = 0x04030201,
                              .has_supernode = true,
                              .remote_port = 0x0605,
                              .result_id = 0x0807,
                              .has_bootstrap = true,
                              .build = 0x0A09,
                              .peer_port = 0x0C0B}),
            "\1\2\3\4\0\5\6\7\x08\x09\x0A\x0B\x0C"s);
}

TEST(PayloadsTest, ReadersTakeWhatTheLayoutsSay) {
  // The struct is reused on purpose: byte 2 after byte 1 must clear direct_chat, and a payload
  // that ends at the zero must clear has_flag.
  YourNickname nick;
  ASSERT_EQ(ReadYourNickname("abc\0\1"s, &nick), WireError::kOk);
  EXPECT_EQ(nick.nickname, "abc");
  EXPECT_TRUE(nick.has_flag);
  EXPECT_TRUE(nick.direct_chat);
  ASSERT_EQ(ReadYourNickname("abc\0\2"s, &nick), WireError::kOk);
  EXPECT_FALSE(nick.direct_chat);
  ASSERT_EQ(ReadYourNickname("abc\0"s, &nick), WireError::kOk);
  EXPECT_FALSE(nick.has_flag);
  EXPECT_EQ(ReadYourNickname("abc", &nick), WireError::kNoTerminator);

  PushRequest push;
  // The zero and the digits are separate literals because "\012" would be one octal escape. The
  // trail has 9 bytes, one more than in the shortest payload, and must survive the round trip.
  const std::string raw = "\x0A\0\0\1\x90\x1F"s + std::string(20, 'H') + "\0"s + "12345678+"s;
  ASSERT_EQ(ReadPushRequest(raw, &push), WireError::kOk);
  EXPECT_EQ(push.ip, 0x0100000Au);
  EXPECT_EQ(push.port, 0x1F90);
  EXPECT_EQ(push.hash, std::string(20, 'H'));
  EXPECT_EQ(push.trail, "12345678+");
  EXPECT_EQ(BuildPushRequest(push), raw);

  StatsReply stats;
  std::string entries;
  // Five entries and two stray bytes follow the 12-byte head: the reader keeps four entries and
  // still returns kOk.
  for (int i = 1; i <= 5; ++i) entries += AddressEntry({static_cast<uint32_t>(i), 1});
  ASSERT_EQ(ReadStatsReply(BuildLoginAck() + entries + "xx", &stats), WireError::kOk);
  EXPECT_EQ(stats.supernodes.size(), 4u);

  YourAddress address;
  // An incomplete optional part is ignored, not refused: 8 bytes set neither flag, and 12 set only
  // has_supernode.
  for (size_t size : {4u, 8u, 9u, 12u, 13u}) {
    ASSERT_EQ(ReadYourAddress(std::string(size, '\1'), &address), WireError::kOk);
    EXPECT_EQ(address.has_supernode, size >= 9) << size;
    EXPECT_EQ(address.has_bootstrap, size >= 13) << size;
  }

  FirewallResult result;
  // One byte after the flag cannot hold result_id, so it reads as -1; the two bytes 5 and 1 give
  // 0x0105.
  ASSERT_EQ(ReadFirewallResult("\1\x05"s, &result), WireError::kOk);
  EXPECT_TRUE(result.reachable);
  EXPECT_EQ(result.result_id, -1);
  ASSERT_EQ(ReadFirewallResult("\0\x05\x01"s, &result), WireError::kOk);
  EXPECT_FALSE(result.reachable);
  EXPECT_EQ(result.result_id, 0x0105);
}

TEST(TextPayloadsTest, PinTexts) {
  EXPECT_EQ(BuildPinText("111", "row;with;semicolons"), "111;row;with;semicolons");
  PinText text;
  // Only the first semicolon separates, so the text may hold more of them.
  ASSERT_EQ(ReadPinText("111;row;x", &text), WireError::kOk);
  EXPECT_EQ(text.pin, "111");
  EXPECT_EQ(text.text, "row;x");
  ASSERT_EQ(ReadPinText(";", &text), WireError::kOk);
  EXPECT_EQ(ReadPinText("no separator", &text), WireError::kNoTerminator);
}

TEST(TextPayloadsTest, ProfileCommands) {
  EXPECT_EQ(BuildProfilePing({"111", "f.pgp", 64000}), "111;f.pgp;64000");
  ProfilePing ping;
  ASSERT_EQ(ReadProfilePing("111;f.pgp;64000", &ping), WireError::kOk);
  EXPECT_EQ(ping.offset, 64000u);
  // A minus sign must not wrap into a huge unsigned offset, and an empty number is an error, not
  // zero.
  EXPECT_EQ(ReadProfilePing("111;f.pgp;-1", &ping), WireError::kBadNumber);
  EXPECT_EQ(ReadProfilePing("111;f.pgp;", &ping), WireError::kBadNumber);
  EXPECT_EQ(ReadProfilePing("111", &ping), WireError::kNoTerminator);

  ProfileAnswer answer;
  ASSERT_EQ(ReadProfileAnswer("NOT_FOUND", &answer), WireError::kOk);
  EXPECT_EQ(answer.kind, ProfileAnswerKind::kNotFound);
  ASSERT_EQ(ReadProfileAnswer("profile_sync", &answer), WireError::kOk);
  EXPECT_EQ(answer.kind, ProfileAnswerKind::kProfileSync);
  // The data is whatever follows the third semicolon, including its own semicolon and the final
  // zero byte.
  const std::string chunk = "f.pgp;10;100;da;ta\0"s;
  ASSERT_EQ(ReadProfileAnswer(chunk, &answer), WireError::kOk);
  EXPECT_EQ(answer.kind, ProfileAnswerKind::kChunk);
  EXPECT_EQ(answer.offset, 10u);
  EXPECT_EQ(answer.total, 100u);
  EXPECT_EQ(answer.data, "da;ta\0"s);
  EXPECT_EQ(BuildProfileAnswer(answer), chunk);
  EXPECT_EQ(ReadProfileAnswer("f.pgp;1x;100;d", &answer), WireError::kBadNumber);
  EXPECT_EQ(ReadProfileAnswer("f.pgp;1", &answer), WireError::kNoTerminator);

  FileRequest request;
  // The builder ends with a semicolon, but the reader takes the offset with or without it.
  EXPECT_EQ(BuildFileRequest({"f.pgp", 5}), "f.pgp;5;");
  ASSERT_EQ(ReadFileRequest("f.pgp;5;", &request), WireError::kOk);
  EXPECT_EQ(request.offset, 5u);
  ASSERT_EQ(ReadFileRequest("f.pgp;7", &request), WireError::kOk);
  EXPECT_EQ(request.offset, 7u);
  EXPECT_EQ(ReadFileRequest("f.pgp", &request), WireError::kNoTerminator);

  const FileUpload upload{"111", 0, 9, "f.pgp", "a;b"};
  EXPECT_EQ(BuildFileUpload(upload), "111;0;9;f.pgp;a;b");
  FileUpload read;
  ASSERT_EQ(ReadFileUpload("111;64000;70000;f.pgp;a;b", &read), WireError::kOk);
  EXPECT_EQ(read.offset, 64000u);
  EXPECT_EQ(read.size, 70000u);
  EXPECT_EQ(read.file_name, "f.pgp");
  EXPECT_EQ(read.data, "a;b");
  EXPECT_EQ(ReadFileUpload("111;0;9;f.pgp", &read), WireError::kNoTerminator);
}

TEST(TextPayloadsTest, RtpStart) {
  EXPECT_EQ(BuildRtpStart({{1, 2, 65535, 4}, "222"}), "1;2;65535;4;222");
  RtpStart start;
  ASSERT_EQ(ReadRtpStart("1;2;65535;4;222", &start), WireError::kOk);
  EXPECT_EQ(start.ssrc[2], 65535);
  EXPECT_EQ(start.pin, "222");
  // 65535 is the largest value an ssrc takes; 65536 must fail rather than wrap to 0.
  EXPECT_EQ(ReadRtpStart("1;2;65536;4;222", &start), WireError::kBadNumber);
  EXPECT_EQ(ReadRtpStart("1;2;3;x;222", &start), WireError::kBadNumber);
  EXPECT_EQ(ReadRtpStart("1;2;3", &start), WireError::kNoTerminator);
}

}  // namespace
}  // namespace taliq::overlay
