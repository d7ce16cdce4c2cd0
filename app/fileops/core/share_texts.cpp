/*
 * Builds the texts of the share exchange, and packs and unpacks the entry list of a request. The
 * tail functions give a word and its fields with a leading "|", and ShareText puts the session
 * text in front of such a tail.
 */
#include "app/fileops/core/share_texts.h"

#include "foundation/text_cut.h"
#include "identity/network_session.h"

namespace taliq::fileops {

std::string ShareText(const TZEMNetworkSession& session, std::string_view tail) {
  std::string text = "share|" + session.GetSerialized();
  text.append(tail);
  return text;
}

std::string RequestTail(int64_t total, std::string_view entry_list) {
  std::string tail = "|request|" + std::to_string(total) + "|";
  tail.append(entry_list);
  return tail;
}

std::string ReadTail(uint32_t offset, uint32_t length) {
  return "|read|" + std::to_string(offset) + "|" + std::to_string(length);
}

// The length field is counted from `bytes`, while `size` is the whole file: "abc" at offset 10 of
// a 13-byte file gives "|write|10|3|13|abc". The bytes come last, so they may hold "|" themselves.
std::string WriteTail(uint32_t offset, uint32_t size, std::string_view bytes) {
  std::string tail = "|write|" + std::to_string(offset) + "|" + std::to_string(bytes.size()) +
                     "|" + std::to_string(size) + "|";
  tail.append(bytes);
  return tail;
}

std::string DoneTail(uint32_t position) { return "|done|" + std::to_string(position); }

std::string PauseTail(bool paused) { return paused ? "|pause|true" : "|pause|false"; }

std::string CancelTail() { return "|cancel|true"; }

std::optional<std::string> EntryList(const std::vector<ShareEntry>& entries) {
  std::string list;
  for (const ShareEntry& entry : entries) {
    if (entry.path.empty() || entry.path.find(':') != std::string::npos) return std::nullopt;
    // A folder "docs" and a file "docs/a" give "0:docs:1:docs/a:".
    list += entry.folder ? "0:" : "1:";
    list += entry.path;
    list += ':';
  }
  return list;
}

std::optional<std::vector<ShareEntry>> ParseEntryList(std::string list, size_t limit) {
  std::vector<ShareEntry> entries;
  while (!list.empty()) {
    // Checked only while text remains, so exactly `limit` entries pass and one more refuses the
    // whole list.
    if (entries.size() == limit) return std::nullopt;
    ShareEntry entry;
    entry.folder = Fetch(list, ':') == "0";
    entry.path = Fetch(list, ':');
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace taliq::fileops
