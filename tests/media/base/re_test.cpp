#include "media/base/re.h"

#include <gtest/gtest.h>

#include <string>

namespace taliq::media::re {
namespace {

struct SearchCase {
  const char16_t* pattern;
  const char16_t* text;
  int32_t startPos;
  int32_t position;  // expected result
  int32_t length;    // expected length when position >= 1
};

TEST(MediaRegex, SearchTable) {
  const SearchCase cases[] = {
      // Header fields of the streaming components.
      {u"[0-9]*", u"client_port=5000-5001", 1, 13, 4},
      {u"-[0-9]*", u"client_port=5000-5001", 2, 17, 5},
      {u"=.*", u"destination=127.0.0.7", 2, 12, 10},
      {u"[0-9]*", u"ssrc=305419896", 2, 6, 9},
      // No empty match: the search moves on to the first digit, or finds nothing.
      {u"x*", u"abc", 1, -1, 0},
      {u"[0-9]*", u"abc", 1, -1, 0},
      {u"a*b*", u"xyz", 1, -1, 0},
      {u"a[0-9]*", u"a", 1, 1, 1},
      // Anchors: "^" only at position 1, "$" only after the last character (never a search
      // position of its own).
      {u"^ab", u"abab", 1, 1, 2},
      {u"^ab", u"abab", 2, -1, 0},
      {u"ab$", u"abab", 1, 3, 2},
      {u"^", u"abc", 1, 1, 0},
      {u"$", u"abc", 1, -1, 0},
      // Greedy repetition gives back one character at a time.
      {u"a.*b", u"xaxbxbx", 1, 2, 5},
      {u"a+a", u"aaaa", 1, 1, 4},
      {u"a?ab", u"ab", 1, 1, 2},
      // Brace quantifiers, blanks inside.
      {u"a{3}", u"aaaaa", 1, 1, 3},
      {u"a{ 2 , }", u"baaaa", 1, 2, 4},
      {u"a{1,2}b", u"aaab", 1, 2, 3},
      {u"a{,2}b", u"aaab", 1, 2, 3},
      {u"a{0}b", u"ab", 1, 2, 1},
      // A quantifier that opens the pattern does nothing; one that opens a group repeats it.
      {u"*ab", u"xab", 1, 2, 2},
      {u"(*ab)c", u"ababc", 1, 1, 5},
      // Classes: ranges, negation, "]" and "-" as members, an unclosed class.
      {u"[a-c]+", u"xxcabz", 1, 3, 3},
      {u"[^0-9]+", u"12ab3", 1, 3, 2},
      {u"[]x]+", u"a]x]b", 1, 2, 3},
      {u"[^]]+", u"]]ab]", 1, 3, 2},
      {u"[-a]+", u"x-a-", 1, 2, 3},
      {u"[a-]+", u"x-a-", 1, 2, 3},
      {u"[z-a]", u"abz", 1, -1, 0},
      {u"x[0-9", u"x7", 1, 1, 2},
      // Escapes.
      {u"\\*\\.\\?", u"a*.?", 1, 2, 3},
      {u"\\(\\)\\[\\\\\\^\\$\\{\\|\\+", u"()[\\^${|+", 1, 1, 9},
      // ")" outside any group is a literal.
      {u"a)", u"xa)", 1, 2, 2},
      // Alternatives: the longest wins, the first of equally long ones.
      {u"(a|ab|abc)d", u"abcd", 1, 1, 4},
      {u"(ab|cd)+", u"xabcdab", 1, 2, 6},
      {u"(ab|a)b", u"ab", 1, -1, 0},
      {u"a|bc", u"xbc", 1, 2, 2},
      // Greedy give-back across groups, in steps of the group's mandatory length.
      {u"(ab)*ab", u"ababab", 1, 1, 6},
      {u"(ab)*c", u"ababx", 1, -1, 0},
      {u"\\*(.*)\\*(.*)", u"*a*b", 1, 1, 4},
      // Back-references match the group's alternative again.
      {u"([0-9]+)-\\1", u"12-345", 1, 1, 5},
      {u"(a|b)\\1", u"xbb", 1, 2, 2},
      {u"(a|b)\\1", u"ab", 1, -1, 0},
      {u"(x)\\1", u"x", 1, -1, 0},
      {u"(ab)*-\\1", u"abab-ab", 1, 1, 7},
      // It consumes the group's length, which must still be there, whatever the alternative
      // matched again.
      {u"(a*)x\\1", u"aaxa", 1, 2, 3},
      {u"(a*)x\\1", u"aaxab", 1, 1, 5},
      {u"(a*)x\\1", u"aaxaa", 1, 1, 5},
      // A back-reference to the group it stands in fails instead of recursing.
      {u"(a\\1)", u"aa", 1, -1, 0},
      // Non-ASCII text and classes (UTF-16 units).
      {u"[\u00e4-\u00f6]+", u"x\u00e4\u00f6\u00fc", 1, 2, 2},
      {u"\u20ac.", u"1\u20ac2", 1, 2, 2},
      // Start positions: below 1 counts as 1, past the end finds nothing.
      {u"b", u"abc", -5, 2, 1},
      {u"b", u"abc", 4, -1, 0},
      {u"b", u"", 1, -1, 0},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(std::string("pattern ") + std::to_string(&c - cases));
    int32_t length = -7;
    const int32_t position = rematch(c.text, c.pattern, length, c.startPos);
    EXPECT_EQ(position, c.position);
    if (c.position >= 1) {
      EXPECT_EQ(length, c.length);
    } else {
      EXPECT_EQ(length, -7);
    }
  }
}

TEST(MediaRegex, CompileErrors) {
  const struct {
    const char16_t* pattern;
    int32_t code;
  } cases[] = {
      {u"abc\\", kReTrailingEscape},
      {u"[", kReEmptyClass},
      {u"ab[^", kReEmptyClass},
      {u"a{3,2}", kReBraceRange},
      {u"(a)\\2", kReBadBackReference},
      {u"\\1(a)", kReBadBackReference},
      {u"(a)\\0", kReBadBackReference},
      {u"a{3", kReOpenBrace},
      {u"{", kReOpenBrace},
      {u"\\q", kReBadEscape},
      {u"\\]", kReBadEscape},
      {u"\\-", kReBadEscape},
      {u"(a", 0},
      {u"[]", 0},
      {u"a{2}{1,}", 0},
      {u"", 0},
  };
  for (const auto& c : cases) {
    unaExpression expression;
    EXPECT_EQ(parse(c.pattern, expression), c.code) << std::u16string(c.pattern).size();
    int32_t length = 0;
    // The text form hands the compile error back as its result.
    if (c.code != 0) {
      EXPECT_EQ(rematch(u"abc", c.pattern, length, 1), c.code);
    }
  }
}

TEST(MediaRegex, ArrayForms) {
  int32_t length = 0;
  EXPECT_EQ(rematch(nullptr, u"abc", length, 1), kReBadArray);
  unaExpression expression;
  ASSERT_EQ(parse(u"b+", expression), 0);
  ASSERT_NE(expression, nullptr);
  EXPECT_EQ(expression->elements[0].kind, unareGroup);
  EXPECT_EQ(expression->elements[1].minRepeat, 1);
  EXPECT_EQ(expression->elements[1].maxRepeat, kReUnlimited);
  EXPECT_EQ(rematch(expression.get(), u"abbc", length, 1), 2);
  EXPECT_EQ(length, 2);
  // The array is reused by the next compile; an error leaves it empty.
  unaExpressionArray* before = expression.get();
  ASSERT_EQ(parse(u"c", expression), 0);
  EXPECT_EQ(expression.get(), before);
  EXPECT_EQ(rematch(expression.get(), u"abbc", length, 1), 4);
  EXPECT_EQ(parse(u"[", expression), kReEmptyClass);
  EXPECT_EQ(rematch(expression.get(), u"abbc", length, 1), kReBadArray);
  // An array whose element 0 is no group.
  ASSERT_EQ(parse(u"c", expression), 0);
  expression->elements[0].kind = unareLiteral;
  EXPECT_EQ(rematch(expression.get(), u"abbc", length, 1), kReBadArray);
  // Groups of the last match.
  ASSERT_EQ(parse(u".*server_port=([0-9]*)-([0-9]*)(x)?", expression), 0);
  const std::u16string_view transport = u"RTP/AVP;server_port=6970-6971;ssrc=1";
  EXPECT_EQ(rematch(expression.get(), transport, length, 1), 1);
  EXPECT_EQ(groupText(*expression, transport, 1), u"6970");
  EXPECT_EQ(groupText(*expression, transport, 2), u"6971");
  EXPECT_EQ(groupText(*expression, transport, 3), u"");  // took no part
  EXPECT_EQ(groupText(*expression, transport, 4), u"");  // no such group
  EXPECT_EQ(groupText(*expression, transport, 0), u"");
  disposeEA(expression);
  EXPECT_EQ(expression, nullptr);
}

TEST(MediaRegex, MatchedText) {
  EXPECT_EQ(rematch(1, std::u16string_view(u"ssrc=7;mode=play"), u"[0-9]*"), u"7");
  EXPECT_EQ(rematch(1, std::u16string_view(u"none"), u"[0-9]*"), u"");
  EXPECT_EQ(rematch(1, std::u16string_view(u"none"), u"[0-9"), u"");
  EXPECT_EQ(rematch(2, std::string_view("client_port=5000-5001"), "-[0-9]*"), "-5001");
  EXPECT_EQ(rematch(2, std::string_view("destination=127.0.0.7;x"), "=[0-9.]*"), "=127.0.0.7");
}

struct ReplaceCase {
  const char* text;
  const char* pattern;
  const char* tmpl;
  bool all;
  int32_t startPos;
  const char* result;
};

TEST(MediaRegex, ReplaceTable) {
  const ReplaceCase cases[] = {
      {"unicast;server_port=6970-6971", ".*server_port=([0-9]*)-([0-9]*)", "\\1", false, 1, "6970"},
      {"unicast;server_port=6970-6971", ".*server_port=([0-9]*)-([0-9]*)", "\\2", false, 1, "6971"},
      {"RTP/AVP;unicast;server_port=6970-6971;ssrc=5F3A", ".*server_port=([0-9]*)-([0-9]*)",
       "\\1/\\2", false, 1, "6970/6971;ssrc=5F3A"},
      // The three-part destination command of the transmitter.
      {"*/live*5GK2JQ0*rtp://127.0.0.7:5004/", "\\*(.*)\\*(.*)\\*(.*)", "\\2", false, 1, "5GK2JQ0"},
      {"*/live*5GK2JQ0*rtp://127.0.0.7:5004/", "\\*(.*)\\*(.*)\\*(.*)", "\\3|\\1", false, 1,
       "rtp://127.0.0.7:5004/|/live"},
      // Every match, or the first; text before the start position is dropped.
      {"a1b22c333", "[0-9]+", "#", true, 1, "a#b#c#"},
      {"a1b22c333", "[0-9]+", "#", false, 1, "a#b22c333"},
      {"a1b22c333", "[0-9]+", "#", true, 4, "#c#"},
      // Other backslash pairs stay; a group that did not take part gives nothing; \0 is no group.
      {"ab", "(a)(x)?b", "[\\1\\2\\n\\0\\9]", false, 1, "[a\\n\\0\\9]"},
      {"ab", "a", "\\", false, 1, "\\b"},
      // A repeated group records its first start and its whole length.
      {"ababc", "(ab)*c", "<\\1>", false, 1, "<abab>"},
      // No match: the text (from the start position) is copied.
      {"abc", "x", "y", true, 1, "abc"},
      {"abc", "x", "y", true, 9, ""},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
    std::string result = "old";
    replace(c.text, c.pattern, c.tmpl, result, c.all, c.startPos);
    EXPECT_EQ(result, c.result);
  }
  // A pattern that does not compile leaves the result untouched.
  std::string result = "kept";
  replace("abc", "a{", "x", result, true, 1);
  EXPECT_EQ(result, "kept");
  std::u16string wide = u"kept";
  replace(u"abc", u"(a)\\2", u"x", wide, true, 1);
  EXPECT_EQ(wide, u"kept");
}

// Transport header values as gst-rtsp-server and FFmpeg write them, taken apart the way the
// streaming receiver and the RTSP server do.
TEST(MediaRegex, TransportFields) {
  const struct {
    const char* value;
    const char* rtp;
    const char* rtcp;
  } server[] = {
      {"RTP/AVP;unicast;client_port=51372-51373;server_port=41966-41967;ssrc=3C1F9D42;"
       "mode=\"PLAY\"",
       "41966", "41967"},
      {"RTP/AVP/UDP;unicast;client_port=20000-20001;server_port=5000-5001", "5000", "5001"},
      {"RTP/AVP;multicast;destination=224.3.0.1;port=5000-5001;ttl=1", "", ""},
  };
  for (const auto& s : server) {
    std::string rtp = "unset";
    std::string rtcp = "unset";
    replace(s.value, ".*server_port=([0-9]*)-([0-9]*)", "\\1", rtp, false, 1);
    replace(s.value, ".*server_port=([0-9]*)-([0-9]*)", "\\2", rtcp, false, 1);
    if (*s.rtp != 0) {
      // What follows the match stays in the result.
      EXPECT_EQ(rtp.substr(0, rtp.find(';')), s.rtp);
      EXPECT_EQ(rtcp.substr(0, rtcp.find(';')), s.rtcp);
    } else {
      EXPECT_EQ(rtp, s.value);  // no match: the value as it was
    }
  }
  EXPECT_EQ(rematch(1, std::string_view("client_port=20000-20001"), "[0-9]*"), "20000");
  EXPECT_EQ(rematch(2, std::string_view("client_port=20000-20001"), "-[0-9]*"), "-20001");
  EXPECT_EQ(rematch(2, std::string_view("destination=224.3.0.1"), "=.*"), "=224.3.0.1");
  EXPECT_EQ(rematch(2, std::string_view("ssrc=305419896"), "[0-9]*"), "305419896");
}

}  // namespace
}  // namespace taliq::media::re
