/*
 * Turns a location type into its stored name by array position, and into a number by hashing that
 * name, so kLocationTypeNames must keep the order of the enumeration.
 */
#include "fs/location_type.h"

#include "foundation/checksums.h"

namespace taliq {

std::string LocationToStr(TZEMLocationType type) {
  if (type >= kLocationTypeNames.size()) return "Unknown";
  return std::string(kLocationTypeNames[type]);
}

TZEMLocationType StrToLocation(std::string_view name) {
  for (size_t i = 0; i < kLocationTypeNames.size(); ++i) {
    if (kLocationTypeNames[i] == name) return static_cast<TZEMLocationType>(i);
  }
  return ltWin;
}

int32_t LocationTypeToInt(TZEMLocationType type) {
  return static_cast<int32_t>(Crc32(LocationToStr(type)));
}

TZEMLocationType IntToLocationType(int32_t index_id) {
  for (size_t i = 0; i < kLocationTypeNames.size(); ++i) {
    // The cast matches LocationTypeToInt, so a CRC of 0x80000000 or more is compared as a negative
    // number.
    if (static_cast<int32_t>(Crc32(kLocationTypeNames[i])) == index_id) {
      return static_cast<TZEMLocationType>(i);
    }
  }
  return ltWin;
}

}  // namespace taliq
