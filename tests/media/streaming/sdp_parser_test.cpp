/*
 * Feeds session descriptions to unaSDPParser and checks which fields it keeps, which order of
 * lines it accepts and where it stops reading. Text goes in through applyPayload or, for a
 * response already fed to unaHTTPparser, through the constructor; results come back from the
 * session accessors and, for each media section, from getMD. Most cases use a parser of their own
 * so that they start from unset fields, while the reuse test gives one parser several payloads in
 * turn. The helpers nextToken and parseConnInfo are also called directly.
 */
#include "media/streaming/sdp_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace taliq::media {
namespace {

TEST(SdpParser, SessionAndMediaFields) {
  unaSDPParser sdp;
  sdp.applyPayload(
      "v=0\r\n"
      "o=- 1 1 IN IP4 10.0.0.1\r\n"
      "s=x\r\n"
      "c=IN IP4 224.2.1.1/127/3\r\n"
      "t=0 0\r\n"
      "m=audio 5004 RTP/AVP 96\r\n"
      "a=rtpmap:96 L16/8000\r\n"
      "a=fmtp:96 bitrate=1\r\n");
  EXPECT_EQ(sdp.v(), 0);
  EXPECT_EQ(sdp.o()->r_username, "-");
  EXPECT_EQ(sdp.o()->r_sessid, "1");
  EXPECT_EQ(sdp.o()->r_sessversion, "1");
  EXPECT_EQ(sdp.o()->r_nettype, "IN");
  EXPECT_EQ(sdp.o()->r_addrtype, "IP4");
  EXPECT_EQ(sdp.o()->r_unicastAddress, "10.0.0.1");
  EXPECT_EQ(sdp.s(), "x");
  EXPECT_EQ(sdp.c()->r_netType, "IN");
  EXPECT_EQ(sdp.c()->r_addrType, "IP4");
  EXPECT_EQ(sdp.c()->r_connAddr, "224.2.1.1");
  EXPECT_EQ(sdp.c()->r_ttl, 127);
  EXPECT_EQ(sdp.c()->r_numberOfAddresses, 3);
  EXPECT_EQ(sdp.t(), "0 0");
  ASSERT_EQ(sdp.getMDCount(), 1);
  const unaSDPMediaDescription* md = sdp.getMD(0);
  EXPECT_EQ(md->r_type, "audio");
  EXPECT_EQ(md->r_port, "5004");
  EXPECT_EQ(md->r_proto, "RTP/AVP");
  EXPECT_EQ(md->r_format, 96);
  // The attribute's name is dropped but the payload number stays in front of the encoding.
  EXPECT_EQ(md->r_rtpmap, "96 L16/8000");
  EXPECT_EQ(md->r_fmtp, "96 bitrate=1\r\n");  // joined, not trimmed
  // The joined text keeps every attribute with its name and a line break after each, even those
  // that also have a field of their own.
  EXPECT_EQ(md->r_a, "rtpmap:96 L16/8000\r\nfmtp:96 bitrate=1\r\n");
  EXPECT_EQ(md->r_c.r_ttl, -1);
  EXPECT_EQ(md->r_c.r_numberOfAddresses, 0);  // no c line of its own
  // An index past the end or below zero gives null, so callers can probe without checking the
  // count.
  EXPECT_EQ(sdp.getMD(1), nullptr);
  EXPECT_EQ(sdp.getMD(-1), nullptr);
}

TEST(SdpParser, FieldOrderAndEarlyEnds) {
  // The first line must be v.
  unaSDPParser noVersion;
  // Nothing after the wrong first line is read, although a proper v line and a media section
  // follow; the version stays at -1, its unset value.
  noVersion.applyPayload("s=x\r\nv=0\r\nm=audio 1 RTP/AVP 0\r\n");
  EXPECT_EQ(noVersion.v(), -1);
  EXPECT_EQ(noVersion.s(), "");
  EXPECT_EQ(noVersion.getMDCount(), 0);
  // A negative or non-numeric version stops the parse.
  for (const char* version : {"v=-1", "v=x"}) {
    unaSDPParser bad;
    bad.applyPayload(std::string(version) + "\r\ns=x\r\n");
    EXPECT_EQ(bad.v(), -1);
    EXPECT_EQ(bad.s(), "");
  }
  // An a line before the t line ends the t, z and k lines but is taken as an attribute; the t
  // line after it then ends the parse.
  unaSDPParser early;
  early.applyPayload("v=0\r\ns=x\r\na=tool:one\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\n");
  EXPECT_EQ(early.a(), "tool:one");
  EXPECT_EQ(early.t(), "");
  EXPECT_EQ(early.getMDCount(), 0);
  // Repeated b, t (with r lines skipped) and a lines are joined and trimmed.
  unaSDPParser repeated;
  // These lines end in a bare newline, which is accepted like CRLF. The second media section
  // repeats nothing of the first, so fields leaking from one section to the next would show.
  repeated.applyPayload(
      "v=1\ns=x\ni=info\nu=http://u.invalid/\ne=a@b.invalid\np=+1 555\nb=AS:64\nb=CT:128\n"
      "t=1 2\nr=7d 1h 0\nt=3 4\nz=zone\nk=clear:x\na=one\na=two\n"
      "m=video 0 RTP/AVP 26 96\ni=cam\nc=IN IP4 239.1.1.1/5\nb=AS:10\nk=prompt\n"
      "a=control:stream=1\na=rtpmap:26 JPEG/90000\nb=AS:11\ni=again\n"
      "m=audio 5006 RTP/AVP x\na=control: trackID=2 \n");
  EXPECT_EQ(repeated.v(), 1);
  EXPECT_EQ(repeated.i(), "info");
  EXPECT_EQ(repeated.u(), "http://u.invalid/");
  EXPECT_EQ(repeated.e(), "a@b.invalid");
  EXPECT_EQ(repeated.p(), "+1 555");
  // Joined session fields use CRLF whatever the input used, and have none at the end. The media
  // section's r_b below does keep its last one.
  EXPECT_EQ(repeated.b(), "AS:64\r\nCT:128");
  EXPECT_EQ(repeated.t(), "1 2\r\n3 4");
  EXPECT_EQ(repeated.z(), "zone");
  EXPECT_EQ(repeated.k(), "clear:x");
  EXPECT_EQ(repeated.a(), "one\r\ntwo");
  // The session has no c line here, yet c() is not null and reports one address, unlike a media
  // section without one, which reports 0.
  EXPECT_EQ(repeated.c()->r_ttl, -1);
  EXPECT_EQ(repeated.c()->r_numberOfAddresses, 1);
  ASSERT_EQ(repeated.getMDCount(), 2);
  const unaSDPMediaDescription* video = repeated.getMD(0);
  // The line offers formats 26 and 96; the first is the one kept.
  EXPECT_EQ(video->r_format, 26);
  EXPECT_EQ(video->r_i, "again");  // a later round takes i again
  EXPECT_EQ(video->r_c.r_connAddr, "239.1.1.1");
  EXPECT_EQ(video->r_c.r_ttl, 5);
  EXPECT_EQ(video->r_c.r_numberOfAddresses, 1);
  EXPECT_EQ(video->r_b, "AS:10\r\nAS:11\r\n");
  EXPECT_EQ(video->r_k, "prompt");
  EXPECT_EQ(video->r_control, "stream=1");
  EXPECT_EQ(video->r_rtpmap, "26 JPEG/90000");
  const unaSDPMediaDescription* audio = repeated.getMD(1);
  // A format that is not a number becomes -1, and the section is still added.
  EXPECT_EQ(audio->r_format, -1);
  // The spaces on both sides of the value are trimmed.
  EXPECT_EQ(audio->r_control, "trackID=2");
  // An unknown line ends the parse, keeping what was read.
  unaSDPParser stop;
  stop.applyPayload("v=0\r\nm=audio 1 RTP/AVP 0\r\nx=what\r\nm=video 2 RTP/AVP 26\r\n");
  EXPECT_EQ(stop.getMDCount(), 1);
  // A blank line ends the description.
  unaSDPParser blank;
  blank.applyPayload("v=0\r\ns=x\r\n\r\nm=audio 1 RTP/AVP 0\r\n");
  EXPECT_EQ(blank.s(), "x");
  EXPECT_EQ(blank.getMDCount(), 0);
}

TEST(SdpParser, ReuseAndResponses) {
  unaSDPParser sdp;
  sdp.applyPayload("v=0\r\ns=first\r\nm=audio 1 RTP/AVP 0\r\n");
  EXPECT_EQ(sdp.getMDCount(), 1);
  sdp.applyPayload("");  // nothing changes
  EXPECT_EQ(sdp.s(), "first");
  sdp.applyPayload("v=0\r\ns=second\r\n");
  EXPECT_EQ(sdp.s(), "second");
  // A new description replaces the old one: the media section of the first payload is gone, not
  // kept beside the new fields.
  EXPECT_EQ(sdp.getMDCount(), 0);
  sdp.cleanup();
  // After cleanup the parser reads as if nothing had been parsed.
  EXPECT_EQ(sdp.v(), -1);
  EXPECT_EQ(sdp.s(), "");

  // From a response: only once its body is complete, and only with a Content-Length.
  const std::string body = "v=0\r\ns=from response\r\nm=audio 0 RTP/AVP 0\r\n";
  unaHTTPparser response;
  // The header is complete and promises the full length, but only the first 10 bytes of the body
  // are there yet.
  response.feed("RTSP/1.0 200 OK\r\nContent-Type: application/sdp\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10));
  unaSDPParser partial(&response);
  EXPECT_EQ(partial.v(), -1);
  response.feed(body.substr(10));
  // The response is read in the constructor, so a second parser is made once the rest of the body
  // has arrived.
  unaSDPParser whole(&response);
  EXPECT_EQ(whole.s(), "from response");
  EXPECT_EQ(whole.getMDCount(), 1);
  unaHTTPparser noLength;
  // Without a length there is no telling that the body is complete, so even a whole description is
  // left unread.
  noLength.feed("RTSP/1.0 200 OK\r\n\r\n" + body);
  unaSDPParser never(&noLength);
  EXPECT_EQ(never.v(), -1);
  // A null response is allowed and gives an empty description.
  unaSDPParser none(nullptr);
  EXPECT_EQ(none.getMDCount(), 0);
}

TEST(SdpParser, TokensAndConnectionInfo) {
  std::string text = "a b  c";
  std::string token;
  nextToken(text, token);
  EXPECT_EQ(token, "a");
  EXPECT_EQ(text, "b  c");
  // Each call cuts at one space only. Of "b  c" this takes "b" and leaves " c"; the next call
  // finds the second space at once and gives an empty token, leaving "c". Without a space the last
  // call takes all that is left.
  nextToken(text, token);
  nextToken(text, token);
  EXPECT_EQ(token, "");
  EXPECT_EQ(text, "c");
  nextToken(text, token);
  EXPECT_EQ(token, "c");
  EXPECT_EQ(text, "");

  // A time to live that is not a number becomes -1, and a count of 0 or -2 becomes 1, as does a
  // missing count.
  const struct {
    const char* value;
    const char* net;
    const char* type;
    const char* address;
    int32_t ttl;
    int32_t count;
  } cases[] = {
      {"IN IP4 224.2.1.1/127/3", "IN", "IP4", "224.2.1.1", 127, 3},
      {"IN IP4 224.2.1.1/127", "IN", "IP4", "224.2.1.1", 127, 1},
      {"IN IP4 224.2.1.1/x/0", "IN", "IP4", "224.2.1.1", -1, 1},
      {"IN IP4 224.2.1.1/5/-2", "IN", "IP4", "224.2.1.1", 5, 1},
      {"IN IP4 127.0.0.9", "IN", "IP4", "127.0.0.9", -1, 1},
      {"IN IP4", "IN", "IP4", "", -1, 0},  // not parsed: two spaces are missing
      {"IN", "IN", "", "", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    unaSDPConnectionInfo info;
    // Set to 0 beforehand to show whether the count was written: a parsed value gives at least 1,
    // so the two incomplete lines must leave the 0 in place.
    info.r_numberOfAddresses = 0;
    parseConnInfo(c.value, info);
    EXPECT_EQ(info.r_netType, c.net);
    EXPECT_EQ(info.r_addrType, c.type);
    EXPECT_EQ(info.r_connAddr, c.address);
    EXPECT_EQ(info.r_ttl, c.ttl);
    EXPECT_EQ(info.r_numberOfAddresses, c.count);
  }
}

}  // namespace
}  // namespace taliq::media
