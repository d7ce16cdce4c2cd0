/*
 * Holds the config key names that code uses or builds against the local schema, so that no key is
 * read or written that the schema doesn't declare. Declared does the lookup for the fixed names
 * and for those built from an application id. The last test covers the reverse direction,
 * recognising from its text alone whether a key is one of the two kinds setup writes.
 */
#include "identity/config_keys.h"

#include <gtest/gtest.h>

#include "identity/schema.h"

namespace taliq::identity {
namespace {

// The config table must exist in the local schema, since its pointer is used at once.
bool Declared(std::string_view key) { return LocalSchema().Find("config")->Find(key) != nullptr; }

TEST(ConfigKeysTest, NamedKeysAreDeclared) {
  using namespace config_keys;
  for (std::string_view key :
       {kAppUpdate, kBetaTester, kSystemUpdate, kThumbSize, kFthumbSize, kShowUsername,
        kShowPassword, kShowHints, kVideoDisableInterpolation, kDirectUidLogin,
        kAudioInfoboxInformation, kAudioInfoboxQuestion, kAudioInfoboxWarning, kAudioInfoboxError,
        kUpdateHost, kUpdateCaFile, kDirectFilesCopy, kDirectFilesMove, kDirectFilesDelete}) {
    EXPECT_TRUE(Declared(key)) << key;
  }
  // With no stored value these three must read as false, so the direct file operations are off
  // until someone turns them on.
  for (std::string_view key : {kDirectFilesCopy, kDirectFilesMove, kDirectFilesDelete}) {
    EXPECT_EQ(ProfileDefaultValue(true, "config/" + std::string(key)), Value(false));
    EXPECT_EQ(ProfileDefaultType(true, "config/" + std::string(key)), "bool");
  }
}

TEST(ConfigKeysTest, KeysWithApplicationIds) {
  using namespace config_keys;
  EXPECT_EQ(PortKey(3), "port_3");
  EXPECT_EQ(DhtPortKey(0), "dhtport_0");
  EXPECT_EQ(DefaultAppKey(5), "id5_default");
  EXPECT_EQ(FirewalledKey(1), "id1_firewalled");
  EXPECT_EQ(AppKey("fheight_", 2), "fheight_2");
  for (uint8_t id = 0; id <= 5; ++id) {
    for (const std::string& key :
         {PortKey(id), DhtPortKey(id), DefaultAppKey(id), FirewalledKey(id)}) {
      EXPECT_TRUE(Declared(key)) << key;
    }
    EXPECT_EQ(ProfileDefaultType(true, "config/" + PortKey(id)), "word");
  }
  for (uint8_t id = 1; id <= 5; ++id) {
    for (std::string_view prefix : {"left_", "top_", "width_", "height_", "fleft_", "ftop_",
                                    "fwidth_", "fheight_", "background_"}) {
      EXPECT_TRUE(Declared(AppKey(prefix, id))) << prefix << int{id};
    }
  }
  // The window keys exist for the five applications only, not for the setup program.
  EXPECT_FALSE(Declared(AppKey("left_", 0)));
  // The builder makes a name for any id; it is the schema that sets the limit.
  EXPECT_FALSE(Declared(PortKey(100)));
}

TEST(ConfigKeysTest, SetupWrittenKeysAreExactlyTheRegistrationKeys) {
  using config_keys::DefaultAppKey;
  using config_keys::FirewalledKey;
  using config_keys::IsSetupWrittenKey;
  // Ids 6, 42 and 255 belong to no declared application: the test goes by the form of the key and
  // accepts whatever fits in a byte.
  for (int id : {0, 1, 6, 42, 255}) {
    EXPECT_TRUE(IsSetupWrittenKey(DefaultAppKey(static_cast<uint8_t>(id)))) << id;
    EXPECT_TRUE(IsSetupWrittenKey(FirewalledKey(static_cast<uint8_t>(id)))) << id;
  }
  // Only the exact text the builders produce counts. 256 is one past a byte, and "01", "+1" and
  // "-1" are spellings of a number that the builders never write.
  for (const char* key : {"id256_default", "id01_default", "id+1_default", "id-1_default",
                          "id_default", "id1_default ", "Id1_default", "id1_Default",
                          "id1_firewalled_", "xid1_default", "id1", "", "port_1", "thumb_size"}) {
    EXPECT_FALSE(IsSetupWrittenKey(key)) << key;
  }
}

}  // namespace
}  // namespace taliq::identity
