// The texts of the contact file-share exchange and the entry list of a
// request.
//
// Every message is "share|", the sender's session text, "|", a word and the
// word's fields, each preceded by "|":
//   request  total size (64-bit), then the entry list to the end
//   read     offset, length wanted
//   write    offset, length, size of the whole file, then the bytes to the end
//   done     bytes of the file now written
//   pause    "true" or "false"
//   cancel   "true"
// Numbers are decimal. The entry list is pairs of a kind ("0" a folder, any
// other kind a file) and a path, every field followed by ":" (the last ":"
// may be missing), so a path cannot hold ":".
//
// Threads: pure functions; any thread.
#ifndef TALIQ_APP_FILEOPS_CORE_SHARE_TEXTS_H_
#define TALIQ_APP_FILEOPS_CORE_SHARE_TEXTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taliq {
class TZEMNetworkSession;
}

namespace taliq::fileops {

// The most bytes one read asks for and one write carries.
inline constexpr uint32_t kShareChunk = 65400;
// The most bytes one write carries when the texts travel sealed between keyed
// contacts: sealing and its Base64 grow a text by a third, and the whole must
// still fit one overlay packet.
inline constexpr uint32_t kSealedShareChunk = 48000;
// Offsets and sizes of reads and writes travel as 32-bit numbers: an item
// must be smaller than this.
inline constexpr int64_t kShareItemLimit = int64_t{1} << 32;

// "share|" + the session text of `session` + `tail`.
std::string ShareText(const TZEMNetworkSession& session, std::string_view tail);

// The tails after the session text.
std::string RequestTail(int64_t total, std::string_view entry_list);
std::string ReadTail(uint32_t offset, uint32_t length);
std::string WriteTail(uint32_t offset, uint32_t size, std::string_view bytes);
std::string DoneTail(uint32_t position);
std::string PauseTail(bool paused);
std::string CancelTail();

// One entry of a request.
struct ShareEntry {
  bool folder = false;
  std::string path;

  bool operator==(const ShareEntry&) const = default;
};

// The entry list of `entries`; nothing when a path is empty or holds ":".
std::optional<std::string> EntryList(const std::vector<ShareEntry>& entries);

// The entries of a received list, cut pair by pair at ":" until the list is
// empty. A trailing kind without a path gives an entry with an empty path.
// At most `limit` entries are read; a longer list gives nothing.
std::optional<std::vector<ShareEntry>> ParseEntryList(std::string list, size_t limit);

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CORE_SHARE_TEXTS_H_
