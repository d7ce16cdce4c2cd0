/*
 * Checks the mapping between location types, their names and the integers derived from those
 * names. The integer is the CRC-32 of the name, so changing a name's spelling changes its number
 * as well.
 */
#include "fs/location_type.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace taliq {
namespace {

int32_t ZlibCrc(const std::string& text) {
  // uLong can be 64 bits wide, so the value is first cut to 32 bits; a CRC with its top bit set
  // then becomes negative.
  uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  return static_cast<int32_t>(static_cast<uint32_t>(crc));
}

TEST(LocationType, StoredNamesInOrder) {
  // Position equals enum value, from Win at 0 to Yandex at 17, so inserting or reordering entries
  // breaks the test.
  const char* expected[] = {"Win",         "Mac",    "Lin",     "iOS",      "Android", "FTP",
                            "Amazon S3",   "Azure",  "Box.net", "WebDAV",   "DropBox", "EDI",
                            "GoogleDrive", "iCloud", "SFTP",    "OneDrive", "SSH",     "Yandex"};
  for (int i = 0; i <= ltYandex; ++i) {
    auto type = static_cast<TZEMLocationType>(i);
    EXPECT_EQ(LocationToStr(type), expected[i]);
    EXPECT_EQ(StrToLocation(expected[i]), type) << expected[i];
    EXPECT_EQ(LocationTypeToInt(type), ZlibCrc(expected[i])) << expected[i];
    EXPECT_EQ(IntToLocationType(LocationTypeToInt(type)), type) << expected[i];
  }
  EXPECT_EQ(StrToLocation("Amazon S3"), ltAmazon);
}

TEST(LocationType, ValuesOutsideTheEnumerationAreUnknown) {
  // 18 is the first value past ltYandex.
  EXPECT_EQ(LocationToStr(static_cast<TZEMLocationType>(18)), "Unknown");
  EXPECT_EQ(LocationToStr(static_cast<TZEMLocationType>(255)), "Unknown");
  EXPECT_EQ(LocationTypeToInt(static_cast<TZEMLocationType>(18)), ZlibCrc("Unknown"));
}

TEST(LocationType, UnknownNamesReadAsWin) {
  // Names must match exactly, including case and blanks: "Dropbox" is not "DropBox".
  for (const char* name : {"", "amazon s3", "AMAZON S3", "win", "mac", "Mac ", " Mac", "Unknown",
                           "Dropbox", "Box", "S3"}) {
    EXPECT_EQ(StrToLocation(name), ltWin) << '"' << name << '"';
  }
  EXPECT_EQ(IntToLocationType(0), ltWin);
  // An out-of-range type therefore comes back from its integer as ltWin.
  EXPECT_EQ(IntToLocationType(ZlibCrc("Unknown")), ltWin);
}

TEST(LocationType, DeviceKinds) {
  EXPECT_TRUE(IsDeviceLocation(ltWin));
  // Android and FTP are neighbours in the name table, so these two checks fix where devices end.
  EXPECT_TRUE(IsDeviceLocation(ltAndroid));
  EXPECT_FALSE(IsDeviceLocation(ltFTP));
  EXPECT_FALSE(IsDeviceLocation(ltYandex));
}

}  // namespace
}  // namespace taliq
