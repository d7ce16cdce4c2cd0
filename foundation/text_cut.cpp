/*
 * Cuts texts from the front, in the caller's own string or, in Explode, into a new list. Both
 * Fetch forms hand their delimiter to FetchSequence as a byte sequence, and repeated calls walk
 * through a delimited text part by part.
 */
#include "foundation/text_cut.h"

#include "foundation/text_utf8.h"

namespace taliq {
namespace {

std::string FetchSequence(std::string& text, std::string_view delimiter) {
  const size_t pos = text.find(delimiter);
  if (pos == std::string::npos) {
    std::string all = std::move(text);
    // A moved-from string has unspecified content, so the clear is what guarantees that it ends up
    // empty.
    text.clear();
    return all;
  }
  std::string head = text.substr(0, pos);
  text.erase(0, pos + delimiter.size());
  return head;
}

}  // namespace

void CutLeft(std::string& text, int64_t count) {
  size_t pos = 0;
  for (int64_t i = 0; i < count; ++i) {
    // Leaving before the erase keeps a text that is too short whole: "ab" with count 3 stays "ab",
    // while count 2 empties it.
    if (pos >= text.size()) return;
    pos += Utf8SequenceLength(text, pos);
  }
  text.erase(0, pos);
}

void CutLeftBytes(std::string& data, int64_t count) {
  if (count <= 0 || data.size() < static_cast<uint64_t>(count)) return;
  data.erase(0, static_cast<size_t>(count));
}

std::string Fetch(std::string& text, char delimiter) {
  return FetchSequence(text, std::string_view(&delimiter, 1));
}

std::string Fetch(std::string& text, char32_t delimiter) {
  return FetchSequence(text, Utf8FromCodePoint(delimiter));
}

// For example, "a&&b&" gives "a", "" and "b", and a lone "&" gives one empty part.
targuments Explode(std::string_view text) {
  targuments parts;
  size_t start = 0;
  while (true) {
    const size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) {
      // The rest after the last "&" only counts when something is there, or when the
      // text held no "&" at all.
      if (start < text.size() || parts.empty()) parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, amp - start));
    start = amp + 1;
  }
}

}  // namespace taliq
