// The runtime's small enumerations and their stored numbers and names: media types of the
// overlay's file records and their server-side codes, contact presence, notification states,
// security types, logged-message types and the option lists of the settings pages.
//
// The numbers are stored in files and databases or sent on the wire, so they never change.
//
// Thread safety: pure functions over constant tables; callable from any thread.
#ifndef TALIQ_FOUNDATION_ENUM_NAMES_H_
#define TALIQ_FOUNDATION_ENUM_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq {

// Media-type codes (one byte) of the overlay's file records.
inline constexpr uint8_t kMediaOther = 0;
inline constexpr uint8_t kMediaAudio = 1;
inline constexpr uint8_t kMediaArchive = 3;
inline constexpr uint8_t kMediaVideo = 5;
inline constexpr uint8_t kMediaDocument = 6;
inline constexpr uint8_t kMediaImage = 7;

// A contact's online status as stored (0 to 4).
enum TZEMContactsOnlineStatus : uint8_t {
  osOffline = 0,
  osOnline = 1,
  osAway = 2,
  osBusy = 3,
  osInvisible = 4,
};

// The state a notification shows for a contact.
enum TZEMNotificationStatus : uint8_t {
  nsOffline,
  nsOnline,
  nsBusy,
  nsAway,
  Invisible,
  nsAvatarOffline,
  nsAvatarOnline,
  nsAvatarBusy,
  nsAvatarAway,
};

// The kinds of a logged message, in ordinal order (the stored numbers differ, see
// UniversalMessageTypeToInt).
enum TUniversalMessageType : uint8_t {
  mtSystem,
  mtChat,
  mtVideoCall,
  mtAvatar,
  mtLocation,
  mtRemoteService,
  mtGroup,
  mtFile,
  mtContact,
};

// "Audio" for 1, 2 and 4, "Archives" for 3, "Video" for 5, "Document" for 6, "Image" for 7,
// "UID" for any other code.
std::string MediaTypeToStr(uint8_t code);

// The media type of an extension with its dot, case-sensitive: 1 audio, 5 video, 7 image,
// 6 document, 3 archive (the lists are tried in that order), 0 for anything else, the empty
// extension included.
uint8_t ExtStrToMediaType(std::string_view extension);

// Media type to search-server type: 1, 2, 4 give 1; 3 gives 2; 5 gives 3; 6 gives 4; 7 gives
// 5; 8 gives 0; any other 255.
uint8_t ClientTypeToSearchServerType(uint8_t code);

// Share-server type to media type: 1 to 1, 2 to 3, 3 to 5, 4 to 6, 5 to 7, any other to 0.
uint8_t ServerShareTypeToClientType(uint8_t code);

// Media type to share-server type: 1, 2, 4 give 1; 3 gives 2; 5 gives 3; 6 gives 4; 7 gives
// 5; any other 0.
uint8_t ClientTypeToShareServerType(uint8_t code);

// Small icon index of a media type: 1, 2, 4 give 3; 3 gives 6; 5 gives 4; 6 gives 7; 7 gives
// 5; any other 2.
uint8_t MediaTypeToSmallImageIndex(uint8_t code);

// Online status (0 to 4) to notification status; offline and unknown values give nsOffline.
TZEMNotificationStatus ContactsStatusToNotificationStatus(int64_t status);

// Sets `text` to "Offline", "Online", "Away", "Busy" or "Invisible" for 0 to 4; any other
// value leaves `text` as it was.
void ContactStatusToStr(int64_t status, std::string& text);

// Presence from a text, ASCII case ignored: "available", "connecting", "online" give online;
// "away", "busy", "invisible" give those; anything else offline.
TZEMContactsOnlineStatus StrToContactStatus(std::string_view text);

// 0 "public", 1 "private", 2 "shared", any other "unknown"; `capitalise` upper-cases the
// first letter.
std::string SecurityTypeToStr(int64_t code, bool capitalise);

// "public" 0, "private" 1, "shared" 2 (ASCII case ignored); any other text 0.
uint8_t StrToSecurityType(std::string_view text);

// "System", "Chat", "Video Call", "Avatar", "Location", "Remote Service", "Group",
// "File Operation", "Contact".
std::string UniversalMessageTypeToStr(TUniversalMessageType type);

// Stored number of a message type: mtSystem 0, mtChat 1, mtAvatar 2, mtVideoCall 3,
// mtGroup 4, mtLocation 5, mtRemoteService 6, mtFile 7, mtContact 8.
uint8_t UniversalMessageTypeToInt(TUniversalMessageType type);

// The inverse of UniversalMessageTypeToInt for 0 to 8; any other number gives mtSystem.
TUniversalMessageType IntToUniversalMessageType(int64_t number);

// Option lists of the settings pages, by combo-box index; an index outside the list gives
// the last value named.
int64_t ComboIndexToResolution(int64_t index);  // 0 ... 1280, else 2048
int64_t ComboIndexToSize(int64_t index);        // bytes: 0, 1 GiB ... 20 KiB, else 10 KiB
int64_t ComboIndexToDuration(int64_t index);    // seconds: 0 ... 3600, else 7200
int64_t ComboIndexToBitrate(int64_t index);     // kbit/s: 0, 320 ... 32, else 24

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_ENUM_NAMES_H_
