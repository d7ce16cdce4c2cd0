/*
 * Pins down how the RTSP and HTTP message parser splits bytes into start line, header fields and
 * body. The tests push bytes in with feed() and read them back through the getters;
 * getPayloadComplete() tells when a body has ended, and dropIfComplete() removes that message so
 * the next one in the buffer comes to the front. The first argument of getPayloadComplete() says
 * whether the peer is still connected, the second is the body length assumed without a
 * Content-Length, negative for none. Exceeding a size bound makes a parser unusable, and
 * decimalValue() is checked on its own.
 */
#include "media/streaming/http_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace taliq::media {
namespace {

TEST(HttpParser, ResponseHeaderAndFields) {
  unaHTTPparser parser;
  EXPECT_FALSE(parser.getHC());
  const std::string message = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n";
  parser.feed(message);
  ASSERT_TRUE(parser.getHC());
  // The size takes in the blank line that ends the header: 17 bytes of start line, 9 of CSeq and 2
  // of CR LF make 28.
  EXPECT_EQ(parser.headerSize(), static_cast<int32_t>(message.size()));
  EXPECT_EQ(parser.getRespProtoVersion(), "RTSP/1.0");
  EXPECT_EQ(parser.getRespCode(), 200);
  EXPECT_EQ(parser.getRespCodeString(), "OK");
  EXPECT_EQ(parser.getHeaderCount(), 1);
  EXPECT_EQ(parser.getHeaderName(0), "CSeq");
  EXPECT_EQ(parser.getHeaderValue("cseq", true), "2");
  // Names match without regard to case. The second argument asks for trimming; without it the
  // space after the colon stays.
  EXPECT_EQ(parser.getHeaderValue("cseq", false), " 2");
  EXPECT_EQ(parser.getHeaderValue("Session", true), "");
  EXPECT_EQ(parser.getFullHeader(), message);
  EXPECT_EQ(parser.getPayloadSize(), 0);
  EXPECT_EQ(parser.getPayload(), "");
  // Out of range lines are empty.
  EXPECT_EQ(parser.getHeaderName(5), "");
  EXPECT_EQ(parser.getHeaderValue(-3, true), "");
}

TEST(HttpParser, RequestWordsAndOddLines) {
  unaHTTPparser parser;
  parser.feed(
      "SETUP rtsp://127.0.0.5/live/stream=0 RTSP/1.0 extra\r\n"
      "  Transport :RTP/AVP;unicast;client_port=5000-5001 \r\n"
      "NoDelimiter\r\n"
      "Empty:\r\n"
      "\r\n");
  ASSERT_TRUE(parser.getHC());
  EXPECT_EQ(parser.getReqMethod(), "SETUP");
  EXPECT_EQ(parser.getReqURI(), "rtsp://127.0.0.5/live/stream=0");
  // Only the first two words are split off, so the third getter returns the rest of the line,
  // inner space included.
  EXPECT_EQ(parser.getReqProtoVersion(), "RTSP/1.0 extra");
  EXPECT_EQ(parser.getRespCode(), -1);  // the second word is no number
  EXPECT_EQ(parser.getHeaderCount(), 3);
  // Lines are trimmed; names are not trimmed further, so "Transport " does not match.
  EXPECT_EQ(parser.getHeaderName(0), "Transport ");
  EXPECT_EQ(parser.getHeaderValue(0, false), "RTP/AVP;unicast;client_port=5000-5001");
  EXPECT_EQ(parser.getHeaderValue("transport", true), "");
  EXPECT_EQ(parser.getHeaderName(1), "NoDelimiter");
  // A line without a colon serves as both name and value. An empty field, by contrast, reads the
  // same as an absent one.
  EXPECT_EQ(parser.getHeaderValue(1, true), "NoDelimiter");
  EXPECT_EQ(parser.getHeaderValue("empty", true), "");

  // A start line with one word or two.
  unaHTTPparser one;
  one.feed("PLAY\r\n\r\n");
  EXPECT_EQ(one.getReqMethod(), "PLAY");
  EXPECT_EQ(one.getReqURI(), "");
  EXPECT_EQ(one.getReqProtoVersion(), "");
  unaHTTPparser two;
  two.feed("RTSP/1.0 404\r\n\r\n");
  EXPECT_EQ(two.getRespCode(), 404);
  EXPECT_EQ(two.getRespCodeString(), "");
}

// Sizes count the terminator: 5 + 2 + 4 + 4 = 15 in the first row, 5 + 1 + 4 + 2 = 12 in the
// second. A field counts once its line has ended, even before the header has: the row lacking its
// last LF has size 0 but one field, and the row cut after "K: v" has none.
TEST(HttpParser, HeaderEndsAtTheEarliestEnd) {
  const struct {
    const char* bytes;
    int32_t headerSize;  // 0: incomplete
    int32_t headers;
  } cases[] = {
      {"A 1 x\r\nK: v\r\n\r\nbody", 15, 1},
      {"A 1 x\nK: v\n\nlater\r\n\r\n", 12, 1},  // LF LF before a later CR LF CR LF
      {"A 1 x\rK: v\r\rbody\n", 12, 1},         // CR CR; lines split at CR
      {"A 1 x\r\nK: v\r\n\nbody", 14, 1},       // LF LF inside CR LF LF
      {"A 1 x\r\nK: v\r\n\r", 0, 1},
      {"A 1 x\r\nK: v", 0, 0},
      {"", 0, 0},
      {"\n\n", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    unaHTTPparser parser;
    parser.feed(c.bytes);
    EXPECT_EQ(parser.getHC(), c.headerSize > 0);
    EXPECT_EQ(parser.headerSize(), c.headerSize);
    EXPECT_EQ(parser.getHeaderCount(), c.headers);
  }
}

TEST(HttpParser, BodyByContentLength) {
  unaHTTPparser parser;
  parser.feed("RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n1234");
  EXPECT_EQ(parser.getPayloadSize(), 4);
  EXPECT_FALSE(parser.getPayloadComplete(true, -1));
  // Even a closed peer does not complete a body shorter than its Content-Length.
  EXPECT_FALSE(parser.getPayloadComplete(false, -1));
  EXPECT_EQ(parser.getPayload(), "1234");
  parser.feed("567890EXTRA");
  // Eleven more bytes bring the body to 15, but size and payload stop at 10; EXTRA would belong to
  // a next message.
  EXPECT_EQ(parser.getPayloadSize(), 10);
  EXPECT_TRUE(parser.getPayloadComplete(true, -1));
  EXPECT_EQ(parser.getPayload(), "1234567890");

  // Without Content-Length the body lasts until the peer closes, unless a default applies.
  unaHTTPparser open;
  open.feed("RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\nabc");
  EXPECT_EQ(open.getPayloadSize(), 3);
  EXPECT_FALSE(open.getPayloadComplete(true, -1));
  EXPECT_TRUE(open.getPayloadComplete(false, -1));
  EXPECT_TRUE(open.getPayloadComplete(true, 2));
  EXPECT_FALSE(open.getPayloadComplete(true, 4));

  // A Content-Length that is no number counts as negative.
  unaHTTPparser odd;
  odd.feed("RTSP/1.0 200 OK\r\nContent-Length: ten\r\n\r\nabc");
  EXPECT_EQ(odd.getPayloadSize(), 3);
  // The default of 0 is not applied, because the field is present; only the close ends this body.
  EXPECT_FALSE(odd.getPayloadComplete(true, 0));
  EXPECT_TRUE(odd.getPayloadComplete(false, 0));
}

TEST(HttpParser, PipelinedMessagesAreDroppedOneByOne) {
  unaHTTPparser parser;
  parser.feed(
      "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 0\r\n\r\n"
      "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 3\r\n\r\nabc"
      "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\ntail");
  EXPECT_EQ(parser.getHeaderValue("CSeq", true), "1");
  // Dropping takes away header and body, and the bytes left are parsed at once, without another
  // feed().
  parser.dropIfComplete(-1);
  ASSERT_TRUE(parser.getHC());
  EXPECT_EQ(parser.getHeaderValue("CSeq", true), "2");
  EXPECT_EQ(parser.getPayload(), "abc");
  parser.dropIfComplete(-1);
  ASSERT_TRUE(parser.getHC());
  EXPECT_EQ(parser.getHeaderValue("CSeq", true), "3");
  // No Content-Length and no default: nothing is dropped.
  parser.dropIfComplete(-1);
  EXPECT_EQ(parser.getHeaderValue("CSeq", true), "3");
  EXPECT_EQ(parser.getPayload(), "tail");
  // With a default length the rest goes; nothing follows, so the parser is empty.
  parser.dropIfComplete(4);
  EXPECT_EQ(parser.dataSize(), 0);
  EXPECT_FALSE(parser.getHC());
}

// Messages arriving a byte at a time are found as they complete.
TEST(HttpParser, BytewiseFeeding) {
  const std::string stream =
      "OPTIONS rtsp://127.0.0.5/a RTSP/1.0\r\nCSeq: 1\r\n\r\n"
      "DESCRIBE rtsp://127.0.0.5/a RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 5\r\n\r\nhello"
      "TEARDOWN rtsp://127.0.0.5/a RTSP/1.0\nCSeq: 3\n\n";
  unaHTTPparser parser;
  std::vector<std::string> seen;
  for (char c : stream) {
    parser.feed(&c, 1);
    // The default of 0 completes a message without Content-Length at its blank line, while
    // DESCRIBE waits for the 5 bytes of its body. A parser emptied by the drop is not complete,
    // which ends the loop.
    while (parser.getPayloadComplete(true, 0)) {
      seen.push_back(parser.getReqMethod() + " " + parser.getHeaderValue("cseq", true) + " " +
                     parser.getPayload());
      parser.dropIfComplete(0);
    }
  }
  const std::vector<std::string> expected = {"OPTIONS 1 ", "DESCRIBE 2 hello", "TEARDOWN 3 "};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(parser.dataSize(), 0);
}

TEST(HttpParser, Limits) {
  // A header that has not ended within 64 KiB.
  unaHTTPparser endless;
  // Each line is 1012 bytes, so 64 KiB is passed at about the 65th; the 200000 below only ends the
  // loop should the parser never give up.
  const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  endless.feed("RTSP/1.0 200 OK\r\n");
  while (!endless.unusable() && endless.dataSize() < 200000) endless.feed(line);
  EXPECT_TRUE(endless.unusable());
  EXPECT_FALSE(endless.getHC());
  EXPECT_LE(endless.dataSize(), kHttpMaxHeader);
  // A terminator that comes too late does not revive the header; only cleanup() makes the parser
  // usable again here.
  endless.feed("\r\n\r\n");
  EXPECT_FALSE(endless.getHC());
  EXPECT_FALSE(endless.getPayloadComplete(false, -1));
  endless.cleanup();
  EXPECT_FALSE(endless.unusable());
  endless.feed("RTSP/1.0 200 OK\r\n\r\n");
  EXPECT_TRUE(endless.getHC());

  // A header that ends just within the bound is fine; one byte more is not.
  for (const int32_t extra : {0, 1}) {
    unaHTTPparser edge;
    const std::string start = "RTSP/1.0 200 OK\r\nX: ";
    // The start is 20 bytes and the terminator 4, so the whole header is kHttpMaxHeader + extra
    // bytes long.
    const std::string filler(
        static_cast<size_t>(kHttpMaxHeader - 4 - static_cast<int32_t>(start.size()) + extra), 'b');
    edge.feed(start + filler + "\r\n\r\n");
    EXPECT_EQ(edge.getHC(), extra == 0) << extra;
    EXPECT_EQ(edge.unusable(), extra == 1) << extra;
  }

  // A Content-Length above 1 MiB, including ones that do not fit 32 bits.
  for (const char* length : {"1048577", "4294967296", "99999999999999999999999"}) {
    // Cut to 32 bits, 4294967296 would read as 0, an empty body. The longest value overflows 64
    // bits too, and must still count as too large rather than as no number.
    unaHTTPparser big;
    big.feed(std::string("RTSP/1.0 200 OK\r\nContent-Length: ") + length + "\r\n\r\nabc");
    EXPECT_TRUE(big.getHC()) << length;
    EXPECT_TRUE(big.unusable()) << length;
    EXPECT_FALSE(big.getPayloadComplete(true, -1)) << length;
    const int32_t held = big.dataSize();
    big.feed(std::string(4096, 'x'));
    EXPECT_EQ(big.dataSize(), held) << length;  // takes nothing more
  }
  // The bound is inclusive: exactly 1 MiB is accepted and completes.
  unaHTTPparser mib;
  mib.feed("RTSP/1.0 200 OK\r\nContent-Length: 1048576\r\n\r\n");
  mib.feed(std::string(1048576, 'y'));
  EXPECT_FALSE(mib.unusable());
  EXPECT_TRUE(mib.getPayloadComplete(true, -1));
}

// The default comes back unless the text, outer blanks aside, is an optional sign and digits that
// fit a signed 64-bit integer. A caller can tell failure from a real value only if its default
// lies outside the values it accepts.
TEST(HttpParser, DecimalValues) {
  EXPECT_EQ(decimalValue("42", -1), 42);
  EXPECT_EQ(decimalValue(" -7 ", 0), -7);
  EXPECT_EQ(decimalValue("+5", 0), 5);
  EXPECT_EQ(decimalValue("", -1), -1);
  EXPECT_EQ(decimalValue("-", -1), -1);
  EXPECT_EQ(decimalValue("12a", -1), -1);
  EXPECT_EQ(decimalValue("abc", -1), -1);
  EXPECT_EQ(decimalValue("9223372036854775807", -1), 9223372036854775807);
  EXPECT_EQ(decimalValue("9223372036854775808", -1), -1);
}

}  // namespace
}  // namespace taliq::media
