// The texts of the requests between the user's own devices and of their
// replies: building them and reading them back.
//
// A request is "zelk|", the sender's session (eleven fields joined by "|"),
// a command word, a quoted path field, and for transfers an offset, a size
// and the data; a reply is "quor|", the answering device's session, the
// command word, the path field and the result. Both ends are this program,
// so '%', '"' and '|' inside paths are percent-encoded by the sender and
// decoded by the receiver, which lets such names travel whole. Offsets and
// sizes are decimal 64-bit numbers; a sign or any other character makes the
// text unreadable.
//
// Readers take outside input: every malformed text gives nothing, never a
// partial result.
//
// Threads: pure functions; any thread.
#ifndef TALIQ_FS_REMOTE_REQUESTS_H_
#define TALIQ_FS_REMOTE_REQUESTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/search_rec.h"

namespace taliq {

enum class DeviceCommand : uint8_t { dir, dl, ul, fe, de, fd, dd, dm, fr, dr };

// "dir", "dl", ...
std::string_view CommandWord(DeviceCommand command);
std::optional<DeviceCommand> CommandFromWord(std::string_view word);
// fr and dr carry two URIs in their path field.
bool IsRenameCommand(DeviceCommand command);

// The most data bytes one dl or ul piece carries. Requests and replies between the account's
// devices travel sealed, which grows a text by a third, and one overlay frame carries at most
// 65,533 bytes: 40,000 data bytes leave room for the seal, the session and a path of 4,096
// bytes. A requester follows the offset each reply names, so devices that answer with larger
// pieces still work with it.
inline constexpr int64_t kDevicePieceSize = 40000;

// `path` with '%', '"' and '|' as %25, %22 and %7C.
std::string EncodeDevicePath(std::string_view path);
// Every %XX of `text` decoded; nothing for a '%' without two hex digits
// after it or for a text that would hold a NUL byte.
std::optional<std::string> DecodeDevicePath(std::string_view text);

// The parts of a session text that the requests use.
struct DeviceSession {
  std::string guid;       // field 1
  std::string first_pin;  // field 6, the sender's own PIN
};

// The quoted path field of a request for `uri` (and `second_uri` for fr, dr).
std::string DevicePathField(DeviceCommand command, std::string_view uri,
                            std::string_view second_uri = {});

// The key a requester waits on: the command word, "|" and the path field;
// for fr and dr only the part of the field after its first "|" (the new URI
// and the closing quote), which is what the reply echoes.
std::string DeviceRequestKey(DeviceCommand command, std::string_view path_field);

// A request text. `offset` and `size` go out for dl and ul, `data` for ul.
std::string DeviceRequestText(std::string_view session_text, DeviceCommand command,
                              std::string_view path_field, int64_t offset = 0, int64_t size = 0,
                              std::string_view data = {});

// A request as read.
struct DeviceRequest {
  DeviceSession session;
  DeviceCommand command = DeviceCommand::dir;
  std::string path_field;  // exactly as received, quotes included
  std::string uri;         // decoded
  std::string second_uri;  // decoded; fr and dr only
  int64_t offset = 0;      // dl, ul
  int64_t size = 0;        // dl, ul
  std::string data;        // ul
};

// Reads a whole request text beginning with "zelk|".
std::optional<DeviceRequest> ParseDeviceRequest(std::string_view text);

// Reply texts for the request `request` with the answering device's session.
std::string DeviceListingReplyText(std::string_view session_text, const DeviceRequest& request,
                                   const std::vector<TAdvancedSearchRec>& entries);
std::string DevicePieceReplyText(std::string_view session_text, const DeviceRequest& request,
                                 int64_t next_offset, int64_t size, std::string_view data = {});
std::string DeviceAnswerReplyText(std::string_view session_text, const DeviceRequest& request,
                                  bool answer);

// A reply as read.
struct DeviceReply {
  DeviceSession session;
  DeviceCommand command = DeviceCommand::dir;
  std::string key;  // as DeviceRequestKey makes it
  // dir: the entries, each Path cut to its last element when longer than 3
  // characters.
  std::vector<TAdvancedSearchRec> entries;
  int64_t next_offset = 0;  // dl, ul
  int64_t size = 0;         // dl: total size; ul: the size echoed
  std::string data;         // dl
  bool answer = false;      // fe, de, fd, dd, dm, fr, dr: "true"
};

// Reads a whole reply text beginning with "quor|".
std::optional<DeviceReply> ParseDeviceReply(std::string_view text);

}  // namespace taliq

#endif  // TALIQ_FS_REMOTE_REQUESTS_H_
