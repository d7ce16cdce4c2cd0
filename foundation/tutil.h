// tutil: the process object's stateless helper object (its field `util`).
//
// One object gathers the runtime's helper family under the names the rest of the runtime
// calls: text cutting and cleaning, paths, number and size texts, times, enumeration maps,
// keywords, the agent text, the transfer request writer, checksums, encodings and SHA-1.
// Every member forwards to a free function of a topic header (text_cut.h, text_clean.h,
// paths.h, number_format.h, time_convert.h, enum_names.h, keywords.h, agent.h,
// transfer_request.h, checksums.h, encodings.h, sha1.h), which code without the object may
// call directly.
//
// Texts are UTF-8 in std::string; 8-bit data (wire fields, keywords, hashes) is raw bytes in
// std::string. Where a member counts characters it counts code points.
//
// Thread safety: the object has no state; any member may run on any thread.
#ifndef TALIQ_FOUNDATION_TUTIL_H_
#define TALIQ_FOUNDATION_TUTIL_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/agent.h"
#include "foundation/checksums.h"
#include "foundation/encodings.h"
#include "foundation/enum_names.h"
#include "foundation/keywords.h"
#include "foundation/nap_cmd_list.h"
#include "foundation/number_format.h"
#include "foundation/paths.h"
#include "foundation/sha1.h"
#include "foundation/text_clean.h"
#include "foundation/text_cut.h"
#include "foundation/text_utf8.h"
#include "foundation/time_convert.h"
#include "foundation/transfer_request.h"

namespace taliq {

class tutil {
 public:
  // Platform and versions.

  // Pauses 1 ms; nothing else.
  void init_vars();
  int PlatformNativeSpace() const { return ::taliq::PlatformNativeSpace(); }
  std::string OSArchitectureToStr(TOSArchitecture a) const {
    return ::taliq::OSArchitectureToStr(a);
  }
  std::string OSPlatformToStr(TOSPlatform p) const { return ::taliq::OSPlatformToStr(p); }
  std::string UserAgent() const { return ::taliq::UserAgent(); }
  std::string VovadoVersion() const { return ::taliq::VovadoVersion(); }
  uint16_t my_buildnumber() const { return BuildNumber(kOverlayAgentVersion); }

  // Files and paths.

  std::string ExtractFileName(std::string_view path) const {
    return ::taliq::ExtractFileName(path);
  }
  std::string ExtractFilePath(std::string_view path) const {
    return ::taliq::ExtractFilePath(path);
  }
  std::string ExtractFileExt(std::string_view path) const { return ::taliq::ExtractFileExt(path); }
  std::string StripIllegalFileChars(std::string_view s) const {
    return ::taliq::StripIllegalFileChars(s);
  }
  bool isVirtualLocation(std::string_view s) const { return IsVirtualLocation(s); }
  std::string strip_incomplete(std::string_view name) const { return StripIncomplete(name); }
  bool RemoveDirectoryCompletely(std::string_view folder) const {
    return ::taliq::RemoveDirectoryCompletely(folder);
  }

  // Text cutting and cleaning.

  // Code points of UTF-8 text.
  void CutLeft(std::string& text, int64_t count) const { ::taliq::CutLeft(text, count); }
  // Bytes of 8-bit data.
  void CutLeftBytes(std::string& data, int64_t count) const { ::taliq::CutLeftBytes(data, count); }
  std::string Fetch(std::string& text, char delimiter) const {
    return ::taliq::Fetch(text, delimiter);
  }
  std::string Fetch(std::string& text, char32_t delimiter) const {
    return ::taliq::Fetch(text, delimiter);
  }
  std::string StripHTMLTags(std::string_view s) const { return StripHtmlTags(s); }
  std::string removeQuotes(std::string_view s) const { return RemoveQuotes(s); }
  targuments explode(std::string_view s) const { return Explode(s); }
  std::string bool_str(bool b) const { return BoolStr(b); }
  bool str_bool(std::string_view s) const { return StrBool(s); }
  std::string getfirstNumberStr(std::string_view s) const { return FirstNumberStr(s); }
  std::string strippa_parentesi(std::string_view s) const { return StripBrackets(s); }
  std::string strip_track(std::string_view s) const { return StripTrack(s); }
  std::string ucfirst(std::string_view s) const { return UcFirst(s); }
  std::string strip_apos_amp(std::string_view s) const { return StripAposAmp(s); }
  std::string strip_websites_str(std::string_view s) const { return StripWebsites(s); }
  std::string strip_at(std::string_view s) const { return StripAt(s); }
  std::string strip_vers(std::string_view s) const { return LeadingLetters(s); }
  std::string get_first_word(std::string_view s) const { return FirstWord(s); }
  std::string reverse_order(std::string_view s) const { return ReverseBytes(s); }
  std::string SplitHex(std::string_view s) const { return ::taliq::SplitHex(s); }
  std::string UniqueDecimal(std::string_view s) const { return ::taliq::UniqueDecimal(s); }

  // Sizes and numbers (shown texts, in the user's number format).

  std::string FormatByteToSize(int64_t count) const { return ::taliq::FormatByteToSize(count); }
  std::string format_currency(int64_t value) const { return FormatCurrency(value); }

  // Time.

  int32_t DateTimeValueToUnix(double value) const { return ::taliq::DateTimeValueToUnix(value); }
  double UnixToDateTimeValue(int64_t seconds) const {
    return ::taliq::UnixToDateTimeValue(seconds);
  }
  int64_t DateTimeValueSince1900(double value) const {
    return ::taliq::DateTimeValueSince1900(value);
  }
  int64_t time_now() const { return TimeNow(); }
  int64_t HR2S(float hours) const { return Hr2S(hours); }
  int64_t MIN2S(float minutes) const { return Min2S(minutes); }
  int64_t SEC(int64_t seconds) const { return Sec(seconds); }
  double UnixTimeToDateTime(int64_t seconds) const { return ::taliq::UnixTimeToDateTime(seconds); }
  int64_t DateTimeToUnixSeconds(double value) const {
    return ::taliq::DateTimeToUnixSeconds(value);
  }
  double UnixSecondsToDateTime(int64_t seconds) const {
    return ::taliq::UnixSecondsToDateTime(seconds);
  }

  // Enumeration maps.

  std::string mediatype_to_str(uint8_t code) const { return MediaTypeToStr(code); }
  uint8_t extstr_to_mediatype(std::string_view ext) const { return ExtStrToMediaType(ext); }
  uint8_t clienttype_to_searchservertype(uint8_t code) const {
    return ClientTypeToSearchServerType(code);
  }
  uint8_t serversharetype_to_clienttype(uint8_t code) const {
    return ServerShareTypeToClientType(code);
  }
  uint8_t clienttype_to_shareservertype(uint8_t code) const {
    return ClientTypeToShareServerType(code);
  }
  uint8_t amime_to_imgindexsmall(uint8_t code) const { return MediaTypeToSmallImageIndex(code); }
  TZEMNotificationStatus ContactsStatusToNotificationStatus(int64_t status) const {
    return ::taliq::ContactsStatusToNotificationStatus(status);
  }
  void ContactStatusToStr(int64_t status, std::string& text) const {
    ::taliq::ContactStatusToStr(status, text);
  }
  TZEMContactsOnlineStatus StrToContactStatus(std::string_view s) const {
    return ::taliq::StrToContactStatus(s);
  }
  std::string SecurityTypeToStr(int64_t code, bool capitalise) const {
    return ::taliq::SecurityTypeToStr(code, capitalise);
  }
  uint8_t StrToSecurityType(std::string_view s) const { return ::taliq::StrToSecurityType(s); }
  std::string UniversalMessageTypeToStr(TUniversalMessageType t) const {
    return ::taliq::UniversalMessageTypeToStr(t);
  }
  uint8_t UniversalMessageTypeToInt(TUniversalMessageType t) const {
    return ::taliq::UniversalMessageTypeToInt(t);
  }
  TUniversalMessageType IntToUniversalMessageType(int64_t n) const {
    return ::taliq::IntToUniversalMessageType(n);
  }
  int64_t combo_index_to_resolution(int64_t i) const { return ComboIndexToResolution(i); }
  int64_t combo_index_to_size(int64_t i) const { return ComboIndexToSize(i); }
  int64_t combo_index_to_duration(int64_t i) const { return ComboIndexToDuration(i); }
  int64_t combo_index_to_bitrate(int64_t i) const { return ComboIndexToBitrate(i); }

  // Keywords.

  int splittokeywords_searchultra(std::string_view text, TNapCmdList& list, int count) const {
    return SplitToKeywordsSearchUltra(text, list, count);
  }
  int SplitToKeywords(std::string_view text, TNapCmdList& list, bool clear, int count) const {
    return ::taliq::SplitToKeywords(text, list, clear, count);
  }
  std::string SplitToKeywords3(std::string_view text) const { return FirstKeyword(text); }
  std::string widestr_to_ascii(std::u16string_view text) const { return KeywordForm(text); }
  std::string utf8str_to_ascii(std::string_view text) const { return KeywordForm(text); }

  // Transfer request (random parts drawn from the process's generator).

  std::string encap_new_stat_string(std::string_view stats) const;
  std::string out_http_get_req_str(const TransferRequestFields& fields) const;

  // CRC-32 and 16-bit hashes.

  // Text form: CRC-32 of the low byte of each UTF-16 unit, as 8 upper-case hex digits.
  std::string crc32(std::u16string_view text) const { return Crc32Text(text); }
  // The text form of a UTF-8 text, converted exactly to UTF-16 first.
  std::string crc32Text(std::string_view utf8) const { return Crc32Text(Utf16FromUtf8(utf8)); }
  // Byte form.
  uint32_t crc32(std::string_view data) const { return Crc32(data); }
  uint32_t crc32ReHash(uint32_t value) const { return Crc32ReHash(value); }
  uint16_t crcstring(std::string_view data) const { return CrcString(data); }
  uint16_t StringCRC(std::string_view text, bool lower) const { return StringCrc(text, lower); }
  uint16_t wh(std::string_view text) const { return QrpHashLower(text); }
  uint16_t whl(std::string_view data) const { return QrpHash(data); }
  uint16_t whlBuff(const void* buffer, uint8_t length) const {
    return QrpHashBuffer(buffer, length);
  }

  // Hex and byte order.

  bool isxdigit(char c) const { return IsXDigit(c); }
  uint32_t HexToInt(std::string_view text) const { return ::taliq::HexToInt(text); }
  std::string int_2_word_string(uint16_t v) const { return IntToWordString(v); }
  std::string int_2_dword_string(uint32_t v) const { return IntToDwordString(v); }
  std::string int_2_qword_string(uint64_t v) const { return IntToQwordString(v); }
  uint16_t chars_2_word(std::string_view data) const { return CharsToWord(data); }
  uint32_t chars_2_dword(std::string_view data) const { return CharsToDword(data); }
  uint64_t chars_2_qword(std::string_view data) const { return CharsToQword(data); }
  uint16_t reverseorder(uint16_t v) const { return ReverseOrder(v); }
  uint32_t reverseorder(uint32_t v) const { return ReverseOrder(v); }
  uint64_t reverseorder(uint64_t v) const { return ReverseOrder(v); }
  std::string bytestr_to_hexstr(std::string_view data) const { return BytesToHex(data); }
  std::string hexstr_to_bytestr(std::string_view text) const { return HexToBytes(text); }
  std::string BytesArrayToAnsiString(std::span<const uint8_t> bytes) const {
    return ::taliq::BytesArrayToAnsiString(bytes);
  }

  // Base64, Base32 and SHA-1.

  std::string EncodeBase64(std::string_view data) const { return ::taliq::EncodeBase64(data); }
  std::string SafeEncodeBase64(std::string_view data) const {
    return ::taliq::SafeEncodeBase64(data);
  }
  std::string DecodeBase64(std::string_view text) const { return ::taliq::DecodeBase64(text); }
  std::string DecodeBase32(std::string_view text) const { return ::taliq::DecodeBase32(text); }
  std::string sha1str(std::string_view data) const { return Sha1Str(data); }
};

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_TUTIL_H_
