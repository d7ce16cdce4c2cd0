/*
 * Joins fields with ";" and splits them again. The writers escape nothing, so a field before the
 * last must hold no ";" or the reader cuts it short. Each reader takes fields from the left off
 * its own view of the payload, fills a local record and moves it to the output only after the last
 * check, so a failed read leaves the caller's record as it was.
 */
#include "overlay/text_payloads.h"

#include <limits>

#include "overlay/wire_fields.h"

namespace taliq::overlay {
namespace {

// Cuts the text before the next ";" off `rest`; false when there is no ";".
bool Field(std::string_view& rest, std::string* field) {
  // Two adjacent semicolons give an empty field, not an error: "ab;;c" yields "ab", then "", and
  // leaves "c". On failure `rest` keeps its text.
  const size_t semicolon = rest.find(';');
  if (semicolon == std::string_view::npos) return false;
  field->assign(rest.substr(0, semicolon));
  rest.remove_prefix(semicolon + 1);
  return true;
}

// Cuts a decimal field off `rest`.
WireError NumberField(std::string_view& rest, uint64_t* value) {
  std::string text;
  if (!Field(rest, &text)) return WireError::kNoTerminator;
  // The field is already cut off when the number is checked, so after kBadNumber `rest` has moved
  // on and the callers stop there. An empty field is a bad number too.
  return wire::Decimal(text, value) ? WireError::kOk : WireError::kBadNumber;
}

}  // namespace

std::string BuildPinText(std::string_view pin, std::string_view text) {
  std::string out(pin);
  out += ';';
  out += text;
  return out;
}

WireError ReadPinText(std::string_view payload, PinText* out) {
  PinText read;
  if (!Field(payload, &read.pin)) return WireError::kNoTerminator;
  read.text.assign(payload);
  *out = std::move(read);
  return WireError::kOk;
}

std::string BuildProfilePing(const ProfilePing& ping) {
  return ping.pin + ';' + ping.file_name + ';' + std::to_string(ping.offset);
}

WireError ReadProfilePing(std::string_view payload, ProfilePing* ping) {
  ProfilePing read;
  // The order of the two calls matters: || runs the second only after the first has removed the
  // PIN from `payload`.
  if (!Field(payload, &read.pin) || !Field(payload, &read.file_name)) {
    return WireError::kNoTerminator;
  }
  // The offset is the whole remainder, so "P;a.txt;10" reads as 10 while "P;a.txt;10;" is
  // kBadNumber.
  if (!wire::Decimal(payload, &read.offset)) return WireError::kBadNumber;
  *ping = std::move(read);
  return WireError::kOk;
}

std::string BuildProfileAnswer(const ProfileAnswer& answer) {
  switch (answer.kind) {
    case ProfileAnswerKind::kNotFound:
      return std::string(kNotFoundText);
    case ProfileAnswerKind::kProfileSync:
      return std::string(kProfileSyncText);
    case ProfileAnswerKind::kChunk:
      break;
  }
  // Data goes last because it may hold ";" itself: "a.txt;0;3;x;y" reads back with total 3 and
  // data "x;y".
  return answer.file_name + ';' + std::to_string(answer.offset) + ';' +
         std::to_string(answer.total) + ';' + answer.data;
}

WireError ReadProfileAnswer(std::string_view payload, ProfileAnswer* answer) {
  ProfileAnswer read;
  // The two words are compared with the whole payload before any field is cut, since neither has a
  // ";" and the chunk branch would answer kNoTerminator.
  if (payload == kNotFoundText) {
    read.kind = ProfileAnswerKind::kNotFound;
  } else if (payload == kProfileSyncText) {
    read.kind = ProfileAnswerKind::kProfileSync;
  } else {
    if (!Field(payload, &read.file_name)) return WireError::kNoTerminator;
    if (WireError e = NumberField(payload, &read.offset); e != WireError::kOk) return e;
    if (WireError e = NumberField(payload, &read.total); e != WireError::kOk) return e;
    read.data.assign(payload);
  }
  *answer = std::move(read);
  return WireError::kOk;
}

std::string BuildFileRequest(const FileRequest& request) {
  return request.file_name + ';' + std::to_string(request.offset) + ';';
}

WireError ReadFileRequest(std::string_view payload, FileRequest* request) {
  FileRequest read;
  if (!Field(payload, &read.file_name)) return WireError::kNoTerminator;
  // Without a ";" find gives npos and substr takes everything, so "a;5", "a;5;" and "a;5;x" all
  // read as offset 5.
  const std::string_view offset = payload.substr(0, payload.find(';'));
  if (!wire::Decimal(offset, &read.offset)) return WireError::kBadNumber;
  *request = std::move(read);
  return WireError::kOk;
}

std::string BuildFileUpload(const FileUpload& upload) {
  return upload.pin + ';' + std::to_string(upload.offset) + ';' + std::to_string(upload.size) +
         ';' + upload.file_name + ';' + upload.data;
}

WireError ReadFileUpload(std::string_view payload, FileUpload* upload) {
  FileUpload read;
  if (!Field(payload, &read.pin)) return WireError::kNoTerminator;
  if (WireError e = NumberField(payload, &read.offset); e != WireError::kOk) return e;
  if (WireError e = NumberField(payload, &read.size); e != WireError::kOk) return e;
  if (!Field(payload, &read.file_name)) return WireError::kNoTerminator;
  read.data.assign(payload);
  *upload = std::move(read);
  return WireError::kOk;
}

std::string BuildRtpStart(const RtpStart& start) {
  std::string out;
  // Each value is followed by its own ";", which also separates the last one from the PIN: 1, 2,
  // 3, 4 and "P" give "1;2;3;4;P".
  for (uint16_t ssrc : start.ssrc) out += std::to_string(ssrc) + ';';
  return out + start.pin;
}

WireError ReadRtpStart(std::string_view payload, RtpStart* start) {
  RtpStart read;
  for (uint16_t& ssrc : read.ssrc) {
    uint64_t value = 0;
    if (WireError e = NumberField(payload, &value); e != WireError::kOk) return e;
    // Checked before narrowing, because the cast would turn 65536 into 0 and accept it.
    if (value > std::numeric_limits<uint16_t>::max()) return WireError::kBadNumber;
    ssrc = static_cast<uint16_t>(value);
  }
  read.pin.assign(payload);
  *start = std::move(read);
  return WireError::kOk;
}

bool IsPlainFileName(std::string_view name) {
  // The explicit length 3 keeps the zero byte in the set; built from the bare literal, the view
  // would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace taliq::overlay
