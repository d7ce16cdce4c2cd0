/*
 * Cuts text into keywords and adds them to lists with a hash as id. ForEachKeyword does the
 * scanning and hands views into the caller's text to a visitor; FirstKeyword and, through
 * AddKeywords, both split functions are visitors on top of it. The two split functions differ in
 * their id function and in whether common words are skipped. KeywordForm prepares text separately
 * and strips the trailing blank, so its result needs a blank added before splitting, or the last
 * word is lost.
 */
#include "foundation/keywords.h"

#include <array>
#include <charconv>

#include "foundation/checksums.h"
#include "foundation/text_utf8.h"

namespace taliq {
namespace {

bool IsWordChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '\'' || c == '&';
}

// The byte must be unsigned: as a negative char, a byte from 128 on would pass the c <= 32 test
// and split words.
bool IsSeparator(unsigned char c) {
  return c <= 32 || std::string_view("\"()*+,./:;<=>?[\\]_`").find(static_cast<char>(c)) !=
                        std::string_view::npos;
}

// Applies the cut rules to a finished word; empty when it does not count.
std::string_view TrimWord(std::string_view word) {
  if (word.size() < 2) return {};
  word = word.substr(0, kMaxKeywordLength);
  // Trimming follows the cut, so a cut word also ends in a word character. "rock!-" becomes
  // "rock"; "a--" shrinks to "a" and is dropped.
  while (word.size() > 1 && !IsWordChar(static_cast<unsigned char>(word.back())))
    word.remove_suffix(1);
  return word.size() > 1 ? word : std::string_view();
}

}  // namespace

void ForEachKeyword(std::string_view text, const std::function<bool(std::string_view)>& visit) {
  bool in_word = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!in_word) {
      if (IsWordChar(c)) {
        in_word = true;
        start = i;
      }
      continue;
    }
    // Only a separator ends a word, so "ab-cd " gives the single keyword "ab-cd".
    if (!IsSeparator(c)) continue;
    in_word = false;
    const std::string_view word = TrimWord(text.substr(start, i - start));
    if (!word.empty() && !visit(word)) return;
  }
}

std::string FirstKeyword(std::string_view text) {
  std::string first;
  ForEachKeyword(text, [&first](std::string_view word) {
    first = word;
    return false;
  });
  return first;
}

namespace {

int AddKeywords(std::string_view text, TNapCmdList& list, int count, bool skip_common,
                uint16_t (*make_id)(std::string_view)) {
  int added = 0;
  // The limit below is tested only after an add, so without this return a count of 0 would still
  // add one word.
  if (count <= 0) return 0;
  ForEachKeyword(text, [&](std::string_view word) {
    if (skip_common && IsCommonKeyword(word)) return true;
    const int32_t id = make_id(word);
    // Ids have 16 bits, so different words can share one; the text is looked up with the id.
    // Repeats do not use up the count.
    if (list.FindItem(id, word) >= 0) return true;
    list.AddCmd(id, std::string(word));
    return ++added < count;
  });
  return added;
}

uint16_t KeywordId(std::string_view word) { return StringCrc(word, false); }

}  // namespace

int SplitToKeywordsSearchUltra(std::string_view text, TNapCmdList& list, int count) {
  list.Clear();
  return AddKeywords(text, list, count, false, &QrpHash);
}

int SplitToKeywords(std::string_view text, TNapCmdList& list, bool clear, int count) {
  if (clear) list.Clear();
  return AddKeywords(text, list, count, true, &KeywordId);
}

bool IsCommonKeyword(std::string_view keyword) {
  static constexpr std::array<std::string_view, 18> kCommon = {
      "the",  "of",    "and", "mp3", "mpg", "mpeg", "divx", "xvid", "vcd",
      "svcd", "track", "rip", "dvd", "cd",  "full", "iso",  "pc",   "xp"};
  for (std::string_view common : kCommon) {
    if (keyword == common) return true;
  }
  int32_t number = 0;
  const auto result = std::from_chars(keyword.data(), keyword.data() + keyword.size(), number);
  // The whole word must be the number: "49" and "007" are common, "50" and "4th" are not. A number
  // too large for int32_t gives an error and is not common.
  return !keyword.empty() && result.ec == std::errc() &&
         result.ptr == keyword.data() + keyword.size() && number < 50;
}

std::string KeywordForm(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 128) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<unsigned char>(c + 32);
      } else if (!IsWordChar(c)) {
        c = ' ';
      }
    }
    // Tested after the mapping, so mixed separators collapse too: "Rock - Roll!" becomes "rock
    // roll".
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(static_cast<char>(c));
  }
  if (out.size() > 1 && out.front() == ' ') out.erase(0, 1);
  if (out.size() > 1 && out.back() == ' ') out.pop_back();
  return out;
}

std::string KeywordForm(std::u16string_view text) { return KeywordForm(Utf8FromUtf16(text)); }

}  // namespace taliq
