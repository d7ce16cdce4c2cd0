// Writers and readers of the ";"-joined payloads of the account, profile-store and RTP relay
// commands (180 to 194). Numbers are decimal digits; the data at the end of a payload is taken
// whole, ";" included.
//
// Readers answer a WireError: kNoTerminator when a ";" before the data is missing, kBadNumber
// for a number field that is not plain digits or is out of range. Pure functions; any thread.
#ifndef TALIQ_OVERLAY_TEXT_PAYLOADS_H_
#define TALIQ_OVERLAY_TEXT_PAYLOADS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "overlay/wire_error.h"

namespace taliq::overlay {

inline constexpr std::string_view kNotFoundText = "NOT_FOUND";
inline constexpr std::string_view kProfileSyncText = "profile_sync";

// 180 CMD_SYNC (own PIN, row text), 181 CMD_CLIENT_SYNC (target PIN, contact text), 182 and
// 183 (PIN, data), 184 CMD_PIN_LOOKUP and 185 CMD_PROFILE_LOOKUP (own PIN, file name): a PIN,
// ";" and the rest.
struct PinText {
  std::string pin;
  std::string text;
};
std::string BuildPinText(std::string_view pin, std::string_view text);
WireError ReadPinText(std::string_view payload, PinText* out);

// 186 CMD_PROFILE_PING and 187 CMD_PROFILE_PING_REMOTE: own PIN, file name, offset.
struct ProfilePing {
  std::string pin;
  std::string file_name;
  uint64_t offset = 0;
};
std::string BuildProfilePing(const ProfilePing& ping);
WireError ReadProfilePing(std::string_view payload, ProfilePing* ping);

// 188 CMD_PROFILE_RECEIVE: "NOT_FOUND", "profile_sync", or a chunk of a file: file name,
// offset, total size, data.
enum class ProfileAnswerKind : uint8_t { kNotFound, kProfileSync, kChunk };
struct ProfileAnswer {
  ProfileAnswerKind kind = ProfileAnswerKind::kChunk;
  std::string file_name;
  uint64_t offset = 0;
  uint64_t total = 0;
  std::string data;
};
std::string BuildProfileAnswer(const ProfileAnswer& answer);
// A payload other than the two words is read as a chunk; its error is returned with `kind`
// kChunk.
WireError ReadProfileAnswer(std::string_view payload, ProfileAnswer* answer);

// Whether `name` names a file of the sync folder itself: not empty, no "/" or "\\", not "." or
// "..", no zero byte. Profile texts with any other name are dropped.
bool IsPlainFileName(std::string_view name);

// 189 CMD_PROFILE_SEND: file name, ";", offset, ";".
struct FileRequest {
  std::string file_name;
  uint64_t offset = 0;
};
std::string BuildFileRequest(const FileRequest& request);
// The offset ends at the next ";" or at the end of the payload.
WireError ReadFileRequest(std::string_view payload, FileRequest* request);

// 190 CMD_PROFILE_SYNC (offset 0) and 192 CMD_PROFILE_SYNCUP: own PIN, offset, file size,
// file name, data.
struct FileUpload {
  std::string pin;
  uint64_t offset = 0;
  uint64_t size = 0;
  std::string file_name;
  std::string data;
};
std::string BuildFileUpload(const FileUpload& upload);
WireError ReadFileUpload(std::string_view payload, FileUpload* upload);

// 193 CMD_RTP_START: four 16-bit SSRC values and the callee's PIN.
struct RtpStart {
  uint16_t ssrc[4] = {0, 0, 0, 0};
  std::string pin;
};
std::string BuildRtpStart(const RtpStart& start);
WireError ReadRtpStart(std::string_view payload, RtpStart* start);

// 194 CMD_RTP_STOP: a PIN, the whole payload. 191 CMD_PROFILE_SYNCED: "profile_sync".

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_TEXT_PAYLOADS_H_
