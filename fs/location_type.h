// The kinds of location the system stores by name: the user's devices and the
// storage services (`TZEMLocationType`), with their stored names both ways and
// the numeric form derived from a name's CRC-32.
//
// The stored names are part of the settings and profile rows ("location_type")
// and of every adapter's `Type`; they are compared exactly, letter case
// included.
//
// Thread safety: pure functions over constant tables; any thread.
#ifndef TALIQ_FS_LOCATION_TYPE_H_
#define TALIQ_FS_LOCATION_TYPE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace taliq {

enum TZEMLocationType : uint8_t {
  ltWin,
  ltMac,
  ltLin,
  ltiOS,
  ltAndroid,
  ltFTP,
  ltAmazon,
  ltAzure,
  ltBoxNet,
  ltWebDav,
  ltDropBox,
  ltEDI,
  ltGoogleDrive,
  ltICloud,
  ltSFTP,
  ltOneDrive,
  ltSSH,
  ltYandex,
};

// Every member, in order, with its stored name.
inline constexpr std::array<std::string_view, 18> kLocationTypeNames = {
    "Win",    "Mac",     "Lin", "iOS",         "Android", "FTP",  "Amazon S3", "Azure", "Box.net",
    "WebDAV", "DropBox", "EDI", "GoogleDrive", "iCloud",  "SFTP", "OneDrive",  "SSH",   "Yandex",
};

// The stored name of `type`; "Unknown" for a value outside the enumeration.
std::string LocationToStr(TZEMLocationType type);

// The member whose stored name equals `name` exactly. Any other text (another
// letter case, the empty text, "Unknown") reads as ltWin, so that every caller
// gets the same answer for a row it cannot place.
TZEMLocationType StrToLocation(std::string_view name);

// The CRC-32 of the stored name, as a signed 32-bit integer with the same bits.
// A value outside the enumeration is taken by its name "Unknown".
int32_t LocationTypeToInt(TZEMLocationType type);

// The inverse of LocationTypeToInt: the member whose name has this CRC-32; a
// number that belongs to no member reads as ltWin, as unknown names do.
TZEMLocationType IntToLocationType(int32_t index_id);

// Whether `type` is one of the user's devices (ltWin to ltAndroid) rather than
// a storage service.
constexpr bool IsDeviceLocation(TZEMLocationType type) { return type <= ltAndroid; }

}  // namespace taliq

#endif  // TALIQ_FS_LOCATION_TYPE_H_
