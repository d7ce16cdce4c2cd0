/*
 * Turns texts into cleaned or reshaped copies and leaves the input untouched. Some functions walk
 * the bytes once, while others go through ReplaceAll or its repeating form ReplaceUntilGone.
 * Letters are compared as plain ASCII ranges, independent of the locale, and the bytes of
 * multi-byte UTF-8 sequences fall outside them, so changing case leaves such characters whole.
 */
#include "foundation/text_clean.h"

#include <algorithm>

#include "foundation/text_utf8.h"

namespace taliq {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// `from` must not be empty: find would then match at `start` every time and the loop would never
// advance. Inserted text is not searched again within the pass.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t pos; (pos = text.find(from, start)) != std::string_view::npos;
       start = pos + from.size()) {
    out.append(text.substr(start, pos - start));
    out.append(to);
  }
  out.append(text.substr(start));
  return out;
}

// Replaces `from` until none is left; each pass shortens the text, so this ends.
std::string ReplaceUntilGone(std::string text, std::string_view from, std::string_view to) {
  while (text.find(from) != std::string::npos) text = ReplaceAll(text, from, to);
  return text;
}

}  // namespace

std::string StripHtmlTags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  // A second "<" inside a tag changes nothing, so "a<b<c>d" gives "ad".
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  return out;
}

std::string RemoveQuotes(std::string_view text) {
  std::string out(text);
  std::erase_if(out, [](char c) { return c == '"' || c == '\''; });
  return out;
}

std::string BoolStr(bool value) { return value ? "true" : "false"; }

bool StrBool(std::string_view text) { return text == "true"; }

std::string FirstNumberStr(std::string_view text) {
  const size_t pos = text.find_first_of("0123456789");
  return pos == std::string_view::npos ? std::string() : std::string(text.substr(pos));
}

std::string StripBrackets(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (std::string_view("(){}[]\"'_").find(c) != std::string_view::npos) c = ' ';
  }
  return out;
}

// Text joined by a removal is not looked at again: "TrTrackack" becomes "Track".
std::string StripTrack(std::string_view text) { return ReplaceAll(text, "Track", ""); }

std::string UcFirst(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

std::string StripAposAmp(std::string_view text) {
  // The order shows in "&amp;apos;": the first step finds no "&apos;", the second creates one, and
  // it stays. Repetition turns "&amp;amp;" into "&".
  return ReplaceUntilGone(ReplaceUntilGone(std::string(text), "&apos;", "'"), "&amp;", "&");
}

std::string StripWebsites(std::string_view text) {
  if (text.find("www.") != std::string_view::npos || text.find(".com") != std::string_view::npos)
    return {};
  return std::string(text);
}

std::string StripAt(std::string_view text) {
  std::string out(text);
  std::erase_if(out, [](char c) { return c == '@' || c == '\0'; });
  return out;
}

std::string LeadingLetters(std::string_view text) {
  const auto end = std::find_if_not(text.begin(), text.end(), IsAsciiLetter);
  return std::string(text.begin(), end);
}

std::string FirstWord(std::string_view text) {
  // Without a blank or "/" find_first_of gives npos, which substr takes as the whole text. A
  // leading blank gives an empty word.
  return std::string(text.substr(0, text.find_first_of(" /")));
}

std::string ReverseBytes(std::string_view data) { return std::string(data.rbegin(), data.rend()); }

std::string SplitHex(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  size_t in_group = 0;
  for (size_t pos = 0; pos < text.size();) {
    // The blank is written only when another code point follows a full group, so "ABCDEFGH"
    // becomes "ABCD EFGH" with nothing after the last group.
    if (in_group == 4) {
      out.push_back(' ');
      in_group = 0;
    }
    // The loop advances by this length alone, so it relies on the length being at least 1.
    const size_t length = Utf8SequenceLength(text, pos);
    out.append(text.substr(pos, length));
    pos += length;
    ++in_group;
  }
  return out;
}

std::string UniqueDecimal(std::string_view text) { return std::string(FirstCodePoints(text, 10)); }

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

bool AsciiEqualIgnoringCase(std::string_view a, std::string_view b) {
  // Equal sizes also keep the index into `b` within range in the loop.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Only `text` is lowered, so a capital in `lower_prefix` can never match. An empty prefix matches
// every text.
bool AsciiStartsWithLowered(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    if (LowerAscii(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

}  // namespace taliq
