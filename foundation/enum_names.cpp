/*
 * Translates between the numbers, names and option lists of the runtime's small enumerations by
 * means of switches and constant tables. Each function stands alone apart from a few shared
 * helpers, and an unknown input gives a fallback value or leaves the output untouched instead of
 * failing. In the table-driven conversions the position in the table is itself the stored number
 * or list index, so inserting or reordering entries changes the meaning of values already in use.
 */
#include "foundation/enum_names.h"

#include <array>

#include "foundation/text_clean.h"

namespace taliq {
namespace {

// Each list is "; "-separated entries ending in ";". An extension matches an entry only as a
// whole, so an empty or partial extension matches nothing.
constexpr std::string_view kAudio =
    ".mp3; .vqf; .wav; .voc; .mod; .ra; .ram; .mid; .au; .ogg; .mp2; .mpc; .wma; .ape; .flac; "
    ".shn; .mmf; .m4p; .m4a; .aiff;";
// .wma, .m4p and .m4a are also in kAudio, which ExtStrToMediaType tries first, so they come out as
// audio.
constexpr std::string_view kVideo =
    ".flv; .fla; .mp4; .mkv; .avi; .mov; .mpg; .swf; .3gp; .divx; .fli; .flc; .lsf; .m1v; .mpa; "
    ".mpe; .mpeg; .ogm; .qt; .rm; .ts; .viv; .vivo; .wmv; .wma; .asf; .m4p; .m4a;";
constexpr std::string_view kImage =
    ".bmp; .img; .gif; .jpeg; .jpg; .png; .psd; .psp; .tga; .tif; .tiff;";
constexpr std::string_view kDocument = ".book; .doc; .lit; .pdf; .pps; .ppt; .ps; .rtf; .wri;";
constexpr std::string_view kArchive = ".ace; .cab; .iso; .rar; .tar; .zip;";

// Cuts off one entry at a time and compares it whole, so ".jpe" does not match ".jpeg;". The
// closing ';' of each list is essential: without it find would give npos, end + 1 would wrap to 0,
// and the loop would never advance past the last entry.
bool InList(std::string_view list, std::string_view extension) {
  while (!list.empty()) {
    const size_t end = list.find(';');
    if (list.substr(0, end) == extension) return true;
    list.remove_prefix(end + 1);
    if (list.starts_with(' ')) list.remove_prefix(1);
  }
  return false;
}

// The range is tested while index is still signed; a negative one cast to size_t would become a
// huge position.
template <size_t N>
int64_t Pick(const std::array<int64_t, N>& values, int64_t index, int64_t otherwise) {
  return index >= 0 && index < static_cast<int64_t>(N) ? values[static_cast<size_t>(index)]
                                                       : otherwise;
}

}  // namespace

// Codes 2 and 4 count as audio here and in the mappings below, though ExtStrToMediaType itself
// gives only 1 for audio.
std::string MediaTypeToStr(uint8_t code) {
  switch (code) {
    case 1:
    case 2:
    case 4:
      return "Audio";
    case 3:
      return "Archives";
    case 5:
      return "Video";
    case 6:
      return "Document";
    case 7:
      return "Image";
    default:
      return "UID";
  }
}

// Letter case has to match the lower-case lists: ".mp3" gives kMediaAudio, but ".MP3" gives
// kMediaOther.
uint8_t ExtStrToMediaType(std::string_view extension) {
  if (extension.empty()) return kMediaOther;
  if (InList(kAudio, extension)) return kMediaAudio;
  if (InList(kVideo, extension)) return kMediaVideo;
  if (InList(kImage, extension)) return kMediaImage;
  if (InList(kDocument, extension)) return kMediaDocument;
  if (InList(kArchive, extension)) return kMediaArchive;
  return kMediaOther;
}

uint8_t ClientTypeToSearchServerType(uint8_t code) {
  // Code 8 must be handled first. The share mapping has no entry for it and gives 0, which the
  // last line would turn into 255.
  if (code == 8) return 0;
  const uint8_t share = ClientTypeToShareServerType(code);
  return share == 0 ? 255 : share;
}

// Reverses ClientTypeToShareServerType, but not without loss: media types 1, 2 and 4 all become
// share type 1, which comes back as 1.
uint8_t ServerShareTypeToClientType(uint8_t code) {
  switch (code) {
    case 1:
      return 1;
    case 2:
      return 3;
    case 3:
      return 5;
    case 4:
      return 6;
    case 5:
      return 7;
    default:
      return 0;
  }
}

uint8_t ClientTypeToShareServerType(uint8_t code) {
  switch (code) {
    case 1:
    case 2:
    case 4:
      return 1;
    case 3:
      return 2;
    case 5:
      return 3;
    case 6:
      return 4;
    case 7:
      return 5;
    default:
      return 0;
  }
}

uint8_t MediaTypeToSmallImageIndex(uint8_t code) {
  switch (code) {
    case 1:
    case 2:
    case 4:
      return 3;
    case 3:
      return 6;
    case 5:
      return 4;
    case 6:
      return 7;
    case 7:
      return 5;
    default:
      return 2;
  }
}

// A plain cast would be wrong, because the two enumerations order away and busy differently:
// osAway is 2 and osBusy 3, while nsBusy is 2 and nsAway 3. The avatar states are never returned
// from here.
TZEMNotificationStatus ContactsStatusToNotificationStatus(int64_t status) {
  switch (status) {
    case osOnline:
      return nsOnline;
    case osAway:
      return nsAway;
    case osBusy:
      return nsBusy;
    case osInvisible:
      return Invisible;
    default:
      return nsOffline;
  }
}

void ContactStatusToStr(int64_t status, std::string& text) {
  static constexpr std::array<std::string_view, 5> kNames = {"Offline", "Online", "Away", "Busy",
                                                             "Invisible"};
  // A caller can put a default into text beforehand, since a status outside the table does not
  // touch it.
  if (status >= 0 && status < static_cast<int64_t>(kNames.size()))
    text = kNames[static_cast<size_t>(status)];
}

// Reads back each name that ContactStatusToStr writes; "Offline" has no test of its own and
// arrives through the final return.
TZEMContactsOnlineStatus StrToContactStatus(std::string_view text) {
  const std::string lower = AsciiLower(text);
  if (lower == "available" || lower == "connecting" || lower == "online") return osOnline;
  if (lower == "away") return osAway;
  if (lower == "busy") return osBusy;
  if (lower == "invisible") return osInvisible;
  return osOffline;
}

// The round trip through StrToSecurityType holds for 0 to 2 only: any other code becomes
// "unknown", which reads back as 0, the number of "public".
std::string SecurityTypeToStr(int64_t code, bool capitalise) {
  std::string name = code == 0   ? "public"
                     : code == 1 ? "private"
                     : code == 2 ? "shared"
                                 : "unknown";
  return capitalise ? UcFirst(name) : name;
}

uint8_t StrToSecurityType(std::string_view text) {
  const std::string lower = AsciiLower(text);
  if (lower == "private") return 1;
  if (lower == "shared") return 2;
  return 0;
}

std::string UniversalMessageTypeToStr(TUniversalMessageType type) {
  switch (type) {
    case mtSystem:
      return "System";
    case mtChat:
      return "Chat";
    case mtVideoCall:
      return "Video Call";
    case mtAvatar:
      return "Avatar";
    case mtLocation:
      return "Location";
    case mtRemoteService:
      return "Remote Service";
    case mtGroup:
      return "Group";
    case mtFile:
      return "File Operation";
    case mtContact:
      return "Contact";
  }
  // Reached only when type holds a number that is none of the enumerators, for instance after a
  // cast from stored data.
  return "System";
}

namespace {
// Stored number -> type; the position is the stored number.
constexpr std::array<TUniversalMessageType, 9> kStoredMessageTypes = {
    mtSystem,   mtChat,          mtAvatar, mtVideoCall, mtGroup,
    mtLocation, mtRemoteService, mtFile,   mtContact};
}  // namespace

// Searches the table for the type and returns its position, which differs from the ordinal for
// several types: mtVideoCall has ordinal 2 but is stored as 3, and mtAvatar has ordinal 3 but is
// stored as 2. Casting the enumerator instead would mix up stored messages.
uint8_t UniversalMessageTypeToInt(TUniversalMessageType type) {
  for (size_t i = 0; i < kStoredMessageTypes.size(); ++i) {
    if (kStoredMessageTypes[i] == type) return static_cast<uint8_t>(i);
  }
  return 0;
}

// Reads the same table by position, so both directions stay in step when a type is appended.
// Number 4 gives mtGroup; 9 or -1 gives mtSystem.
TUniversalMessageType IntToUniversalMessageType(int64_t number) {
  return number >= 0 && number < static_cast<int64_t>(kStoredMessageTypes.size())
             ? kStoredMessageTypes[static_cast<size_t>(number)]
             : mtSystem;
}

// Index 11 gives 1280, the last table entry; 12 gives 2048, and so does a negative index.
int64_t ComboIndexToResolution(int64_t index) {
  static constexpr std::array<int64_t, 12> kValues = {0,   16,  32,  48,  80,   160,
                                                      320, 640, 720, 800, 1024, 1280};
  return Pick(kValues, index, 2048);
}

// After the leading 0 the sizes fall as the index rises: index 2 gives 500 * 1048576 = 524288000
// bytes, index 15 gives 20 KiB, and index 16 falls through to 10 KiB.
int64_t ComboIndexToSize(int64_t index) {
  constexpr int64_t kKiB = 1024, kMiB = 1048576;
  static constexpr std::array<int64_t, 16> kValues = {
      0,        1073741824, 500 * kMiB, 200 * kMiB, 100 * kMiB, 50 * kMiB,  20 * kMiB, 10 * kMiB,
      5 * kMiB, 2 * kMiB,   1 * kMiB,   500 * kKiB, 200 * kKiB, 100 * kKiB, 50 * kKiB, 20 * kKiB};
  return Pick(kValues, index, 10 * kKiB);
}

// The list rises, and the fallback continues it: index 8 gives 3600 and index 9 gives 7200.
int64_t ComboIndexToDuration(int64_t index) {
  static constexpr std::array<int64_t, 9> kValues = {0, 10, 30, 60, 120, 300, 600, 1800, 3600};
  return Pick(kValues, index, 7200);
}

// After the leading 0 the rates fall: index 1 gives 320, index 14 gives 32 and index 15 the
// fallback 24. A negative index gives 24 as well, not 0.
int64_t ComboIndexToBitrate(int64_t index) {
  static constexpr std::array<int64_t, 15> kValues = {0,  320, 256, 224, 192, 160, 128, 112,
                                                      96, 80,  64,  56,  48,  40,  32};
  return Pick(kValues, index, 24);
}

}  // namespace taliq
