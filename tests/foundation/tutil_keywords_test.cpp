/*
 * Covers how text is cut into search keywords, how a keyword list is filled from them, and how
 * text is brought into a plain lower-case form. ForEachKeyword hands words to a callback, and the
 * two list functions store such words in a TNapCmdList with a hash as id. A word counts only once
 * a separator closes it, which is why most inputs end with a blank. The two list functions differ
 * in hash, in skipping common words and repeats, and in when they clear the list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/checksums.h"
#include "foundation/keywords.h"
#include "foundation/nap_cmd_list.h"
#include "foundation/tutil.h"

namespace taliq {
namespace {

// Collects the words in order. The callback returns true after each word to go on, and
// emplace_back copies the view into a string that the list owns.
std::vector<std::string> Keywords(std::string_view text) {
  std::vector<std::string> words;
  ForEachKeyword(text, [&words](std::string_view w) {
    words.emplace_back(w);
    return true;
  });
  return words;
}

TEST(KeywordSplitTest, WordsAndSeparators) {
  // Start, middle and end of a word have different rules. In the case of an accented letter on
  // both sides of "t", the leading bytes cannot start a word and the trailing ones are cut, so one
  // byte is left and the word is dropped.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"hello, wo-rld! ", {"hello", "wo-rld"}},  // "-" continues, the trailing "!" is cut
      {"hello world", {"hello"}},                // the open last word is lost
      {"a b cd ", {"cd"}},                       // one-byte words do not count
      {"a! ", {}},                               // cut down to one byte
      {"-ab ", {"ab"}},                          // "-" cannot start a word
      {"Abc ", {"bc"}},                          // capitals continue a word but never start one
      {"aBc ", {"aBc"}},
      {"aB ", {}},                          // a trailing capital is cut like any non-word byte
      {"caf\xC3\xA9s ", {"caf\xC3\xA9s"}},  // bytes from 128 on continue a word
      {"caf\xC3\xA9 ", {"caf"}},            // but are cut when they end it
      {"\xC3\xA9t\xC3\xA9 ", {}},
      {"it's rock&roll ", {"it's", "rock&roll"}},
      {"one(two)three[four] ", {"one", "two", "three", "four"}},
      {"a_b c.d e`f ", {}},
      {"12 345\t678\n", {"12", "345", "678"}},
      {"", {}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(Keywords(text), words) << text;
}

TEST(KeywordSplitTest, CutsLongWordsTo120Bytes) {
  const std::string word(130, 'k');
  const std::vector<std::string> words = Keywords(word + " ");
  // The ten bytes beyond the limit are discarded; they do not form a second word.
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], std::string(120, 'k'));
  // The cut can expose trailing bytes that cannot start a word; they go too.
  const std::string tail = std::string(118, 'k') + "--" + "zz";
  // The 122-byte word is first cut to 118 "k" and two dashes, which loses "zz", and then the
  // dashes are trimmed.
  EXPECT_EQ(Keywords(tail + " "), std::vector<std::string>{std::string(118, 'k')});
}

TEST(KeywordSplitTest, FirstKeyword) {
  EXPECT_EQ(FirstKeyword("  the first one "), "the");
  EXPECT_EQ(FirstKeyword("x "), "");
  EXPECT_EQ(FirstKeyword("unterminated"), "");
}

TEST(CommonKeywordTest, StopWordsAndSmallNumbers) {
  for (const char* word :
       {"the", "of",  "and", "mp3",  "mpg", "mpeg", "divx", "xvid", "vcd", "svcd", "track",
        "rip", "dvd", "cd",  "full", "iso", "pc",   "xp",   "0",    "49",  "07"}) {
    EXPECT_TRUE(IsCommonKeyword(word)) << word;
  }
  // Numbers up to 49 are common, 50 is not. The lookup keeps case and needs the whole word, and a
  // number too large for 32 bits must not pass as a small one.
  for (const char* word : {"50", "100", "The", "theme", "99999999999", "4x", ""}) {
    EXPECT_FALSE(IsCommonKeyword(word)) << word;
  }
}

TEST(KeywordListTest, SearchUltraClearsAndHashesBytes) {
  TNapCmdList list;
  // The old entry shows that the list is cleared first. A limit of 0, tested at the end, clears it
  // too and adds nothing.
  list.AddCmd(1, "stale");
  EXPECT_EQ(SplitToKeywordsSearchUltra("abc the abc def ", list, 10), 3);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Str(0), "abc");
  EXPECT_EQ(list.Id(0), QrpHash("abc"));
  EXPECT_EQ(list.Str(1), "the");  // no stop words here
  EXPECT_EQ(list.Str(2), "def");
  EXPECT_EQ(SplitToKeywordsSearchUltra("aa bb cc dd ", list, 2), 2);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(SplitToKeywordsSearchUltra("aa bb ", list, 0), 0);
  EXPECT_EQ(list.Count(), 0);
}

TEST(KeywordListTest, SplitToKeywordsSkipsCommonWordsAndRepeats) {
  TNapCmdList list;
  // The entry carries the id the split would give it, so "kept" is a repeat. "the" and "12" are
  // common and "song" is added once, so 2 words are new while the list holds 3.
  list.AddCmd(StringCrc("kept", false), "kept");
  EXPECT_EQ(SplitToKeywords("kept the 12 song song 77 ", list, false, 10), 2);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Str(1), "song");
  EXPECT_EQ(list.Id(1), StringCrc("song", false));
  EXPECT_EQ(list.Str(2), "77");
  // With the flag set the old entries go first, and the limit stops before "three".
  EXPECT_EQ(SplitToKeywords("one two three ", list, true, 2), 2);
  EXPECT_EQ(list.Count(), 2);
}

TEST(KeywordFormTest, MapsCollapsesAndTrims) {
  // Separators become blanks, runs shrink to one, and blanks at the ends go. "-" separates here,
  // although it continues a word in the splitter.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello,   World!", "hello world"},
      {"  Rock&Roll's  ", "rock&roll's"},
      {"Caf\xC3\xA9 M\xC3\xBCnchen", "caf\xC3\xA9 m\xC3\xBCnchen"},
      {"A_B-C", "a b c"},
      {"!!!", " "},  // separators only: one blank stays
      {" ", " "},
      {"", ""},
      {"x", "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(KeywordForm(in), out) << in;
  // The expected literal is split because "e" would otherwise be read as part of the hex escape
  // before it.
  EXPECT_EQ(KeywordForm(u"Gr\u00FC\u00DFe, Welt"),
            "gr\xC3\xBC\xC3\x9F"
            "e welt");
}

TEST(TutilKeywordsTest, ObjectForwards) {
  tutil util;
  TNapCmdList list;
  EXPECT_EQ(util.SplitToKeywords("alpha beta ", list, true, 5), 2);
  EXPECT_EQ(util.splittokeywords_searchultra("alpha ", list, 5), 1);
  EXPECT_EQ(util.SplitToKeywords3("first second "), "first");
  EXPECT_EQ(util.utf8str_to_ascii("A.B"), "a b");
  EXPECT_EQ(util.widestr_to_ascii(u"A.B"), "a b");
}

}  // namespace
}  // namespace taliq
