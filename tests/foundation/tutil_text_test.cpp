/*
 * Covers the small text helpers: cutting and splitting, cleaning of names and markup, UTF-8 and
 * UTF-16 conversion, and ASCII case folding. Fetch, CutLeft and CutLeftBytes change the string
 * they are given, so the tables are copied before each call; the cleaning functions are checked by
 * the text they return. Many cases use accented letters, because several helpers count characters
 * while others work on bytes. The tutil test runs a selection through the object, whose member
 * names often differ from those of the free functions.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text_clean.h"
#include "foundation/text_cut.h"
#include "foundation/text_utf8.h"
#include "foundation/tutil.h"

namespace taliq {
namespace {

// Used by both cutting tests: count means characters in the first and bytes in the second.
struct CutCase {
  std::string text;
  int64_t count;
  std::string expected;
};

TEST(CutLeftTest, RemovesLeadingCodePoints) {
  // A cut happens only for counts from 1 up to the length. The full length leaves an empty string,
  // while one more, such as 6 for "hello", leaves the text as it was.
  const std::vector<CutCase> cases = {
      {"hello", 2, "llo"},
      {"hello", 5, ""},
      {"hello", 6, "hello"},  // shorter than count: unchanged
      {"hello", 0, "hello"},
      {"hello", -3, "hello"},
      {"h\xC3\xA9llo", 2, "llo"},                       // é is one character
      {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},  // € counts once, not as three bytes
      {"\xF0\x9F\x98\x80x", 1, "x"},                    // a character outside the BMP is one too
      {"ab", INT64_MIN, "ab"},
      {"ab", INT64_MAX, "ab"},
  };
  for (const CutCase& c : cases) {
    std::string text = c.text;
    CutLeft(text, c.count);
    EXPECT_EQ(text, c.expected) << c.text << " / " << c.count;
  }
}

TEST(CutLeftTest, BytesFormCountsBytes) {
  // The byte form can split a character: two bytes take "h" and the first half of the accented
  // letter, and its second byte stays at the front.
  const std::vector<CutCase> cases = {
      {"h\xC3\xA9llo", 2, "\xA9llo"}, {"abc", 3, ""}, {"abc", 4, "abc"}, {"abc", -1, "abc"},
      {"abc", INT64_MAX, "abc"},
  };
  for (const CutCase& c : cases) {
    std::string data = c.text;
    CutLeftBytes(data, c.count);
    EXPECT_EQ(data, c.expected) << c.count;
  }
}

TEST(FetchTest, CutsBeforeTheFirstDelimiter) {
  struct Case {
    std::string text;
    std::string head;
    std::string rest;
  };
  // The delimiter itself is lost: "a:b:c" returns "a" and leaves "b:c". Without a delimiter the
  // whole text is returned and the argument becomes empty, so "a:" and "a" leave the same rest.
  const std::vector<Case> cases = {
      {"a:b:c", "a", "b:c"}, {":b", "", "b"}, {"a:", "a", ""}, {"abc", "abc", ""}, {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(Fetch(text, ':'), c.head) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

TEST(FetchTest, NonAsciiDelimiterMatchesWholeCharacters) {
  // The literal is written in pieces because a digit right after a hex escape would be read as
  // part of it.
  std::string text =
      "1\xC2\xA7"
      "2\xC2\xA7"
      "3";  // "1§2§3"
  EXPECT_EQ(Fetch(text, U'\u00A7'), "1");
  EXPECT_EQ(text,
            "2\xC2\xA7"
            "3");
}

TEST(ExplodeTest, SplitsAtAmpersand) {
  // Empty parts are kept at the start and in the middle, but a delimiter at the very end adds
  // none: "a&" has one part. Empty text still gives one empty part, the same result as "&".
  const std::vector<std::pair<std::string, targuments>> cases = {
      {"a&&b", {"a", "", "b"}},   {"a&", {"a"}}, {"&a", {"", "a"}},
      {"abc", {"abc"}},           {"", {""}},    {"&", {""}},
      {"a&b&c", {"a", "b", "c"}},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(Explode(text), parts) << text;
}

TEST(StripHtmlTagsTest, DropsTagsStrayClosersAndUnclosedRest) {
  // A closing bracket without an opening one is dropped alone, which leaves both blanks in "a  b".
  // An opening one without an end takes the rest of the text with it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<b>Taliq</b> Files", "Taliq Files"},
      {"a > b", "a  b"},
      {"keep <unclosed tail", "keep "},
      {"<font color=\"#fff\">x</font><br>", "x"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(StripHtmlTags(in), out) << in;
}

TEST(TextCleanTest, FixedReshapes) {
  EXPECT_EQ(RemoveQuotes("it's \"q\""), "its q");
  EXPECT_EQ(BoolStr(true), "true");
  EXPECT_EQ(BoolStr(false), "false");
  EXPECT_TRUE(StrBool("true"));
  EXPECT_FALSE(StrBool("True"));
  EXPECT_FALSE(StrBool("1"));
  EXPECT_EQ(FirstNumberStr("abc12x3"), "12x3");
  EXPECT_EQ(FirstNumberStr("none"), "");
  // Each bracket, quote or underscore becomes one blank and runs are not joined, so the length
  // does not change.
  EXPECT_EQ(StripBrackets("(a)[b]{c}\"d'_e"), " a  b  c  d  e");
  // The word is removed inside longer words too: "Tracking" leaves "ing".
  EXPECT_EQ(StripTrack("Track 1 - Tracking"), " 1 - ing");
  EXPECT_EQ(StripTrack("TraTrackck"), "Track");  // one pass only
  EXPECT_EQ(UcFirst("abc"), "Abc");
  EXPECT_EQ(UcFirst(""), "");
  // The first byte of an accented letter is not an ASCII letter, so the text stays unchanged.
  EXPECT_EQ(UcFirst("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
  // A web address empties the whole text, "by " included, and not just the address. The match
  // keeps case, as the capital form below shows.
  EXPECT_EQ(StripWebsites("by www.example.org"), "");
  EXPECT_EQ(StripWebsites("shop.com"), "");
  EXPECT_EQ(StripWebsites("WWW.EXAMPLE.COM"), "WWW.EXAMPLE.COM");
  // Both "@" and the zero byte are dropped. The explicit length is needed to get the zero byte
  // into the input.
  EXPECT_EQ(StripAt(std::string("a@b\0c", 5)), "abc");
  EXPECT_EQ(LeadingLetters("beta2.1"), "beta");
  EXPECT_EQ(LeadingLetters("2beta"), "");
  EXPECT_EQ(FirstWord("first second"), "first");
  // A slash ends the first word just as a blank does.
  EXPECT_EQ(FirstWord("path/rest"), "path");
  EXPECT_EQ(FirstWord("whole"), "whole");
  EXPECT_EQ(ReverseBytes(std::string("\x01\x02\x03", 3)), std::string("\x03\x02\x01", 3));
}

TEST(TextCleanTest, StripAposAmpRepeatsUntilNoneIsLeft) {
  EXPECT_EQ(StripAposAmp("rock &amp; roll"), "rock & roll");
  EXPECT_EQ(StripAposAmp("it&apos;s"), "it's");
  // Each replacement creates the next entity: "&amp;amp;amp;" becomes "&amp;amp;", then "&amp;",
  // then "&".
  EXPECT_EQ(StripAposAmp("&amp;amp;amp;"), "&");
  EXPECT_EQ(StripAposAmp("&amp;apos;"), "&apos;");  // "&apos;" is replaced before "&amp;"
}

TEST(TextCleanTest, SplitHexAndUniqueDecimalCountCharacters) {
  EXPECT_EQ(SplitHex("0123456789ABCDEF"), "0123 4567 89AB CDEF");
  EXPECT_EQ(SplitHex("012345"), "0123 45");
  // The blank goes between groups of four, so a full last group is not followed by one.
  EXPECT_EQ(SplitHex("0123"), "0123");
  EXPECT_EQ(SplitHex(""), "");
  EXPECT_EQ(SplitHex("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x"), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 x");
  // The result is the first ten characters, or the whole text if it is shorter. With accented
  // letters that is twenty bytes.
  EXPECT_EQ(UniqueDecimal("12345678901234"), "1234567890");
  EXPECT_EQ(UniqueDecimal("123"), "123");
  EXPECT_EQ(UniqueDecimal("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3"
                          "\xA9\xC3\xA9\xC3\xA9"),
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
}

TEST(Utf8Test, ConvertsExactlyBetweenUtf8AndUtf16) {
  // The four characters take 1, 2, 3 and 4 bytes in UTF-8, and the last one needs a surrogate pair
  // in UTF-16. That makes 10 bytes, 5 units and 4 code points.
  const std::u16string wide = u"a\u00E9\u20AC\U0001F600";
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(Utf8FromUtf16(wide), utf8);
  EXPECT_EQ(Utf16FromUtf8(utf8), wide);
  EXPECT_EQ(CodePointCount(utf8), 4u);
  // An unpaired surrogate and a stray continuation byte both become U+FFFD.
  EXPECT_EQ(Utf8FromUtf16(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16FromUtf8("\x80"), std::u16string(1, char16_t{0xFFFD}));
  // Truncated and overlong sequences count one code point per byte.
  EXPECT_EQ(CodePointCount("\xE2\x82"), 2u);
  EXPECT_EQ(CodePointCount("\xC0\xAF"), 2u);
  const std::string cut = utf8 + "\xE2\x82";
  // The four complete characters stay whole, and the two bytes of the broken one follow as
  // separate pieces, six in total.
  EXPECT_EQ(CodePoints(cut),
            (std::vector<std::string_view>{"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                           "\xE2", "\x82"}));
}

TEST(TutilTextTest, ObjectForwardsUnderItsOwnNames) {
  tutil util;
  std::string text = "one|two";
  EXPECT_EQ(util.Fetch(text, '|'), "one");
  // Fetch has left "two" in the text, so cutting one character gives "wo".
  util.CutLeft(text, 1);
  EXPECT_EQ(text, "wo");
  EXPECT_EQ(util.StripHTMLTags("<b>x</b>"), "x");
  EXPECT_EQ(util.explode("a&b").size(), 2u);
  EXPECT_EQ(util.strippa_parentesi("(x)"), " x ");
  EXPECT_EQ(util.get_first_word("a b"), "a");
  EXPECT_EQ(util.getfirstNumberStr("v12"), "12");
  EXPECT_EQ(util.strip_vers("abc1"), "abc");
  EXPECT_EQ(util.ucfirst("x"), "X");
  EXPECT_EQ(util.strip_apos_amp("&amp;"), "&");
  EXPECT_EQ(util.strip_websites_str("a.com"), "");
}

// Only ASCII capitals fold: UTF-8 bytes and the characters beside 'A' and 'Z' stay as
// they are, and a prefix is never read past the text.
TEST(AsciiCaseTest, FoldsOnlyAsciiCapitals) {
  // "@" and "[" are the direct neighbours of "A" and "Z". Shifting them like letters would turn
  // them into "`" and "{", which the pairs below rule out as well.
  EXPECT_EQ(AsciiLower("HTTP://Ab@[Z]\xC3\x84"), "http://ab@[z]\xC3\x84");
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  for (const Case& c : std::initializer_list<Case>{{"Content-Length", "content-length", true},
                                                    {"", "", true},
                                                    {"@", "`", false},
                                                    {"[", "{", false},
                                                    {"\xC3\x84", "\xC3\xA4", false},
                                                    {"abc", "abcd", false}}) {
    EXPECT_EQ(AsciiEqualIgnoringCase(c.a, c.b), c.equal) << c.a << " " << c.b;
  }
  // The prefix is passed in small letters already; the text may have either case.
  EXPECT_TRUE(AsciiStartsWithLowered("HTTPS://x", "https://"));
  EXPECT_TRUE(AsciiStartsWithLowered("Basic realm", "basic"));
  EXPECT_FALSE(AsciiStartsWithLowered("http", "https://"));
  // "@" must not be folded to "`", even though the two differ by the same 32 as a capital and its
  // small letter.
  EXPECT_FALSE(AsciiStartsWithLowered("HTTP@", "http`"));
}

}  // namespace
}  // namespace taliq
