/*
 * Builds request and reply lines with the text functions and reads them back with the parsers, so
 * writer and reader are held to the same form. A request begins as one or two URIs that
 * DevicePathField turns into a quoted field; DeviceRequestText sets it behind the session and the
 * command word, and ParseDeviceRequest takes the line apart again. Replies are built from a parsed
 * request, and the key read from a reply must equal the key made from that request's command and
 * field. Tables of broken lines pin down what both parsers refuse.
 */
#include "fs/remote_requests.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace taliq {
namespace {

// Eleven fields joined by bars, the first of which is read back as the guid. A session with fewer
// fields, an empty guid or a letter among its numbers makes the whole request unreadable.
constexpr char kSession[] = "G1|0|0|0|0|1234567|0|0|0|0|1234567";
constexpr char kDevice[] = "zelk://0123456789abcdef";

TEST(RemoteRequestsTest, PathEncodingRoundTrips) {
  struct Case {
    std::string path;
    std::string encoded;
  };
  // The bar separates fields and the quote closes the path field, so both must be escaped. The
  // percent sign has to be escaped as well: a name that really contains "%7C" travels as "%257C"
  // and does not come back as a bar.
  const std::vector<Case> cases = {
      {"/Volumes/Data/plain.txt", "/Volumes/Data/plain.txt"},
      {"a|b\"c%d", "a%7Cb%22c%25d"},
      {"%7C", "%257C"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(EncodeDevicePath(c.path), c.encoded);
    EXPECT_EQ(DecodeDevicePath(c.encoded), c.path);
  }
}

TEST(RemoteRequestsTest, DecodingRefusesBrokenEscapesAndNul) {
  // "%", "%4" and "x%0" end before two hex digits are there, "a%G0" and "%zz" hold characters that
  // are no hex digits, and "%00" is well formed but would put a NUL into the path. A refusal is an
  // empty optional, which differs from the valid empty path.
  for (const char* text : {"%", "%4", "a%G0", "%00", "x%0", "%zz"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeDevicePath(text).has_value());
  }
  // Hex digits count in either case. Decoding works on characters only, so a leading ".." comes
  // out as part of the path.
  EXPECT_EQ(DecodeDevicePath("%2E%2e/x"), "../x");
}

TEST(RemoteRequestsTest, RequestsRoundTripWithTheirKeys) {
  struct Case {
    DeviceCommand command;
    std::string uri;
    std::string second;
    int64_t offset;
    int64_t size;
    std::string data;
    std::string text;
    // The command word and the part of the path field that a reply echoes: the whole field for one
    // URI, but only the second URI and the closing quote for fr and dr.
    std::string key;
  };
  const std::string u = std::string(kDevice) + "/Data/a";
  // A bar also divides the two URIs inside one quoted field, so this one has to travel as "b%7Cc".
  const std::string v = std::string(kDevice) + "/Data/b|c";
  // The dl offset, 4294967296 + 7 = 4294967303, does not fit in 32 bits. The ul data holds a bar,
  // a NUL and a quote and is sent unescaped as the rest of the line, so splitting must stop after
  // the size; its explicit length of 6 keeps the bytes behind the NUL. The size of 150000 is not
  // compared with those 6 bytes.
  const std::vector<Case> cases = {
      {DeviceCommand::dir, u, "", 0, 0, "", "zelk|" + std::string(kSession) + "|dir|\"" + u + "\"",
       "dir|\"" + u + "\""},
      {DeviceCommand::dl, u, "", 4294967296LL + 7, 4294967295LL, "",
       "zelk|" + std::string(kSession) + "|dl|\"" + u + "\"|4294967303|4294967295",
       "dl|\"" + u + "\""},
      {DeviceCommand::ul, u, "", 60000, 150000, std::string("x|y\0\"z", 6),
       "zelk|" + std::string(kSession) + "|ul|\"" + u + "\"|60000|150000|" +
           std::string("x|y\0\"z", 6),
       "ul|\"" + u + "\""},
      {DeviceCommand::fe, u, "", 0, 0, "", "zelk|" + std::string(kSession) + "|fe|\"" + u + "\"",
       "fe|\"" + u + "\""},
      {DeviceCommand::fr, u, v, 0, 0, "",
       "zelk|" + std::string(kSession) + "|fr|\"" + u + "|" + std::string(kDevice) +
           "/Data/b%7Cc\"",
       "fr|" + std::string(kDevice) + "/Data/b%7Cc\""},
      {DeviceCommand::dr, u, v, 0, 0, "",
       "zelk|" + std::string(kSession) + "|dr|\"" + u + "|" + std::string(kDevice) +
           "/Data/b%7Cc\"",
       "dr|" + std::string(kDevice) + "/Data/b%7Cc\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string field = DevicePathField(c.command, c.uri, c.second);
    const std::string text = DeviceRequestText(kSession, c.command, field, c.offset, c.size, c.data);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(DeviceRequestKey(c.command, field), c.key);
    std::optional<DeviceRequest> request = ParseDeviceRequest(text);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->session.guid, "G1");
    EXPECT_EQ(request->session.first_pin, "1234567");
    EXPECT_EQ(request->command, c.command);
    EXPECT_EQ(request->path_field, field);
    EXPECT_EQ(request->uri, c.uri);
    EXPECT_EQ(request->second_uri, c.second);
    EXPECT_EQ(request->offset, c.offset);
    EXPECT_EQ(request->size, c.size);
    EXPECT_EQ(request->data, c.data);
  }
}

TEST(RemoteRequestsTest, MalformedRequestsAreNotRead) {
  const std::string head = "zelk|" + std::string(kSession) + "|";
  const std::string q = "\"" + std::string(kDevice) + "/Data/a\"";
  // The numbers fail on a sign, an empty field, 9223372036854775808 (one more than int64_t holds)
  // or being absent. The others lack the data of ul, carry a field too many, leave the quote open,
  // have the wrong number of URIs, give info a path, break an escape, spoil the session or start
  // with the word of a reply.
  for (const std::string& text : {
           head + "dl|" + q + "|-1|5",
           head + "dl|" + q + "|1|+5",
           head + "dl|" + q + "|1|",
           head + "dl|" + q + "|9223372036854775808|1",
           head + "dl|" + q,
           head + "ul|" + q + "|0|5",
           head + "fe|" + q + "|extra",
           head + "fe|\"unterminated",
           head + "fe|" + "\"a|b\"",
           head + "fr|" + q,
           head + "info|" + q,
           head + "fe|\"%zz\"",
           "zelk|G1|0|0|0|0|1234567|0|x|0|0|1234567|fe|" + q,
           "zelk||0|0|0|0|1234567|0|0|0|0|1234567|fe|" + q,
           "zelk|G1|0|0|0|0|1234567|fe|" + q,
           "quor|" + std::string(kSession) + "|fe|" + q,
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseDeviceRequest(text).has_value());
  }
}

TEST(RemoteRequestsTest, RepliesMeetTheKeysOfTheirRequests) {
  const std::string u = std::string(kDevice) + "/Data/x";
  const std::string v = std::string(kDevice) + "/Data/y";
  // Both URIs are passed for each command. A command that takes one URI must leave the second out
  // of its field, because the request parser refuses a bar there.
  for (DeviceCommand command : {DeviceCommand::fe, DeviceCommand::de, DeviceCommand::fd,
                                DeviceCommand::dd, DeviceCommand::dm, DeviceCommand::fr,
                                DeviceCommand::dr}) {
    SCOPED_TRACE(std::string(CommandWord(command)));
    const std::string field = DevicePathField(command, u, v);
    std::optional<DeviceRequest> request =
        ParseDeviceRequest(DeviceRequestText(kSession, command, field));
    ASSERT_TRUE(request.has_value());
    for (bool answer : {true, false}) {
      // The reply carries the session G2 while the request carried G1, so the keys can match only
      // if no session is part of them.
      std::optional<DeviceReply> reply =
          ParseDeviceReply(DeviceAnswerReplyText("G2|0|0|0|0|1|0|0|0|0|1", *request, answer));
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->key, DeviceRequestKey(command, field));
      EXPECT_EQ(reply->answer, answer);
      EXPECT_EQ(reply->session.guid, "G2");
    }
  }
  // The rename reply echoes only the new URI and the closing quote.
  const std::string field = DevicePathField(DeviceCommand::fr, u, v);
  std::optional<DeviceRequest> rename =
      ParseDeviceRequest(DeviceRequestText(kSession, DeviceCommand::fr, field));
  ASSERT_TRUE(rename.has_value());
  EXPECT_EQ(DeviceAnswerReplyText(kSession, *rename, true),
            "quor|" + std::string(kSession) + "|fr|" + v + "\"|true");
}

TEST(RemoteRequestsTest, PieceRepliesCarryDataAndLargeOffsets) {
  const std::string field = DevicePathField(DeviceCommand::dl, std::string(kDevice) + "/D/f");
  std::optional<DeviceRequest> dl =
      ParseDeviceRequest(DeviceRequestText(kSession, DeviceCommand::dl, field, 0, 4294967295LL));
  ASSERT_TRUE(dl.has_value());
  const std::string data("a|b\"\0c", 6);
  // The size is a number of its own and not the length of the piece: 6 bytes travel here with a
  // size of 5000000123.
  std::optional<DeviceReply> reply = ParseDeviceReply(
      DevicePieceReplyText(kSession, *dl, 5000000000LL + 6, 5000000123LL, data));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->next_offset, 5000000006LL);
  EXPECT_EQ(reply->size, 5000000123LL);
  EXPECT_EQ(reply->data, data);
  EXPECT_EQ(reply->key, "dl|" + field);

  const std::string q = "\"" + std::string(kDevice) + "/D/f\"";
  // In turn: a negative offset, a letter after the digits, a missing size, a negative size and a
  // missing answer.
  for (const std::string& text : {
           "quor|" + std::string(kSession) + "|dl|" + q + "|-6|10|abc",
           "quor|" + std::string(kSession) + "|dl|" + q + "|6|1x|abc",
           "quor|" + std::string(kSession) + "|ul|" + q + "|6",
           "quor|" + std::string(kSession) + "|ul|" + q + "|6|-1",
           "quor|" + std::string(kSession) + "|fe|" + q,
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseDeviceReply(text).has_value());
  }
}

TEST(RemoteRequestsTest, ListingRepliesKeepLastElementsAndRefuseBrokenGroups) {
  const std::string field = DevicePathField(DeviceCommand::dir, std::string(kDevice) + "/Data");
  std::optional<DeviceRequest> dir =
      ParseDeviceRequest(DeviceRequestText(kSession, DeviceCommand::dir, field));
  ASSERT_TRUE(dir.has_value());
  // The lowest int is written as -2147483647 - 1 because 2147483648 is no int literal. With the
  // highest 32-bit time it covers the ends of both ranges.
  const std::vector<TAdvancedSearchRec> sent = {
      {true, true, "/Volumes/Data/Photos", 16, 0, 1700000000},
      {false, false, "/Volumes/Data/a|b\"c.txt", -2147483647 - 1, 5000000000LL, 4294967295u},
      {false, false, "a/b", 0, 1, 2},
  };
  std::optional<DeviceReply> reply = ParseDeviceReply(DeviceListingReplyText(kSession, *dir, sent));
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->entries.size(), 3u);
  EXPECT_EQ(reply->entries[0], (TAdvancedSearchRec{true, true, "Photos", 16, 0, 1700000000}));
  EXPECT_EQ(reply->entries[1], (TAdvancedSearchRec{false, false, "a|b\"c.txt", -2147483647 - 1,
                                                   5000000000LL, 4294967295u}));
  // Three characters or fewer stay whole.
  EXPECT_EQ(reply->entries[2].Path, "a/b");

  // A listing without entries is a valid reply, so an empty folder is not mistaken for a broken
  // answer.
  std::optional<DeviceReply> empty = ParseDeviceReply(DeviceListingReplyText(kSession, *dir, {}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->entries.empty());

  // Time is read as 64 bits and keeps its low 32.
  const std::string head = "quor|" + std::string(kSession) + "|dir|" + field + "|";
  // 4294967297 is 2^32 + 1, which leaves 1.
  std::optional<DeviceReply> wide = ParseDeviceReply(head + "0|0|\"abcd\"|0|0|4294967297|");
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->entries[0].Time, 1u);
  // Each group needs six fields with a bar after the last, a quoted path, an attribute that fits
  // in 32 signed bits (2147483648 is one too many), a size that is not negative and readable
  // escapes.
  for (const std::string& text : {
           head + "0|0|\"abcd\"|0|0|1",
           head + "0|0|abcd|0|0|1|",
           head + "0|0|\"abcd\"|2147483648|0|1|",
           head + "0|0|\"abcd\"|0|-1|1|",
           head + "0|0|\"ab%zz\"|0|1|1|",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseDeviceReply(text).has_value());
  }
}

}  // namespace
}  // namespace taliq
