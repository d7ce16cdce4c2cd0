// The supernode's table of PIN keys: first key wins, kept across restarts in a private file,
// nothing written before the first registration.
#include "overlay/server/pin_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_home.h"

namespace taliq::overlay::server {
namespace {

identity::PublicKey Key(uint8_t fill) {
  identity::PublicKey key;
  key.fill(fill);
  return key;
}

TEST(PinKeyTableTest, TheFirstKeyOwnsAPinAcrossRestarts) {
  test::TempDir dir;
  const std::string folder = dir / "keys";
  {
    PinKeyTable table(folder);
    EXPECT_FALSE(table.Find("1a2b3c4d"));
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder)) << "nothing written before a registration";
    EXPECT_EQ(table.Claim("1a2b3c4d", Key(1)), PinKeyTable::ClaimResult::kRegistered);
    EXPECT_EQ(table.Claim("1a2b3c4d", Key(1)), PinKeyTable::ClaimResult::kMatches);
    EXPECT_EQ(table.Claim("1a2b3c4d", Key(2)), PinKeyTable::ClaimResult::kConflict);
    EXPECT_EQ(table.Claim("not a pin", Key(3)), PinKeyTable::ClaimResult::kFailed);
    EXPECT_EQ(table.Claim("2b3c4d5e", Key(4), false), PinKeyTable::ClaimResult::kRegistered);
    table.Sync();
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.Entry(1), "2b3c4d5e" + std::string(32, '\x04'));
  }
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder + "/pin-keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Lines that do not read, and later lines of a PIN already read, are ignored.
  std::ofstream(folder + "/pin-keys", std::ios::app)
      << "garbage\n1a2b3c4d " << identity::KeyText(Key(9)) << "\n3c4d5e6f short\n";
  PinKeyTable again(folder);
  EXPECT_EQ(again.Find("1a2b3c4d"), Key(1));
  EXPECT_EQ(again.Find("2b3c4d5e"), Key(4));
  EXPECT_FALSE(again.Find("3c4d5e6f"));
  EXPECT_EQ(again.Claim("1a2b3c4d", Key(9)), PinKeyTable::ClaimResult::kConflict);
  EXPECT_EQ(again.size(), 2u);
}

}  // namespace
}  // namespace taliq::overlay::server
