/*
 * Pins how a device identifier is derived from network hardware addresses. EthernetAddresses reads
 * a folder of interfaces into a list, and DeviceIdFromAddresses turns that list into 16 upper-case
 * hex digits, the last address deciding. A temporary folder tree takes the place of the system's,
 * so the choice and order of interfaces can be tested with made-up addresses. The final test reads
 * the real /sys/class/net and so depends on the machine it runs on.
 */
#include "foundation/device_id.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace taliq {
namespace {

namespace fs = std::filesystem;

const HardwareAddress kExample = {0x00, 0x1C, 0x42, 0x0A, 0x0B, 0xFF};
const HardwareAddress kOther = {0x02, 0xFC, 0x00, 0x00, 0x00, 0x01};

TEST(DeviceId, KnownAnswers) {
  // Each byte is written in hex without a leading zero, so 00 1C 42 0A 0B FF gives 0, 1c, 42, a,
  // b, ff.
  EXPECT_EQ(HardwareAddressText(kExample), "01c42abff");
  EXPECT_EQ(HardwareAddressText({0, 0, 0, 0, 0, 0}), "000000");
  EXPECT_EQ(DeviceIdFromAddresses({kExample}), "18D6D55120B4F8DE");
  // No address means an empty text, whose CRC is 0; the first half is what the mixing makes of 0.
  EXPECT_EQ(DeviceIdFromAddresses({}), "00C1800C00000000");
}

TEST(DeviceId, TheLastListedAddressDecides) {
  EXPECT_EQ(DeviceIdFromAddresses({kOther, kExample}), "18D6D55120B4F8DE");
  EXPECT_EQ(DeviceIdFromAddresses({kExample, kOther}), DeviceIdFromAddresses({kOther}));
  EXPECT_NE(DeviceIdFromAddresses({kOther}), DeviceIdFromAddresses({kExample}));
}

TEST(DeviceId, SecondHalfIsTheCrc32OfTheAddressText) {
  const std::string text = HardwareAddressText(kOther);
  // Eight digits and the terminator.
  char expected[9];
  std::snprintf(expected, sizeof(expected), "%08lX",
                crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
  const std::string id = DeviceIdFromAddresses({kOther});
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(id.substr(8), expected);
  EXPECT_TRUE(std::all_of(id.begin(), id.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }));
}

// A folder laid out like /sys/class/net.
class FakeSysfs : public ::testing::Test {
 protected:
  // The presence of a "device" entry is what marks an interface as physical; the files end in a
  // newline, which the reader has to cope with.
  void AddInterface(const std::string& name, int type, const std::string& address, bool physical) {
    const fs::path folder = root_.path() / name;
    test::WriteFile(folder / "type", std::to_string(type) + "\n");
    test::WriteFile(folder / "address", address + "\n");
    if (physical) fs::create_directories(folder / "device");
  }
  std::string root() const { return root_.path().string(); }

  test::TempDir root_;
};

TEST_F(FakeSysfs, PhysicalInterfacesComeFirstInNameOrder) {
  // Added out of name order on purpose. wwan0 is physical but not of type 1, and zz-bridge would
  // come last and decide the identifier if virtual interfaces were counted here.
  AddInterface("wlan0", 1, "00:1c:42:0a:0b:ff", true);
  AddInterface("eth1", 1, "02:fc:00:00:00:01", true);
  AddInterface("ifb0", 1, "e6:7c:e8:93:c1:e2", false);
  AddInterface("zz-bridge", 1, "4e:fb:ab:c8:aa:35", false);
  AddInterface("lo", 772, "00:00:00:00:00:00", false);
  AddInterface("wwan0", 519, "aa:bb:cc:dd:ee:ff", true);

  EXPECT_EQ(EthernetAddresses(root()), (std::vector<HardwareAddress>{kOther, kExample}));
  EXPECT_EQ(DeviceIdFromAddresses(EthernetAddresses(root())), "18D6D55120B4F8DE");
}

TEST_F(FakeSysfs, VirtualInterfacesCountOnlyWithoutAPhysicalOne) {
  // With no physical interface both virtual ones count, docker0 before veth9. Upper-case digits
  // are read as well.
  AddInterface("veth9", 1, "00:1C:42:0A:0B:FF", false);
  AddInterface("docker0", 1, "02:fc:00:00:00:01", false);
  AddInterface("lo", 772, "00:00:00:00:00:00", false);
  EXPECT_EQ(EthernetAddresses(root()), (std::vector<HardwareAddress>{kOther, kExample}));
}

TEST_F(FakeSysfs, UnreadableEntriesAreSkipped) {
  // In turn: no address at all, five bytes instead of six, dashes for colons, and a folder without
  // files.
  AddInterface("eth0", 1, "not an address", true);
  AddInterface("eth1", 1, "00:1c:42:0a:0b", true);
  AddInterface("eth2", 1, "00-1c-42-0a-0b-ff", true);
  fs::create_directories(root_.path() / "eth3");
  EXPECT_TRUE(EthernetAddresses(root()).empty());
  EXPECT_EQ(DeviceIdFromAddresses(EthernetAddresses(root())), "00C1800C00000000");
}

TEST_F(FakeSysfs, AMissingFolderRaises) {
  EXPECT_THROW(EthernetAddresses(root() + "/missing"), fs::filesystem_error);
}

// Computes this machine's identifier without the code under test: reads the
// interfaces with iostreams, CRCs with zlib and mixes by the published steps.
std::string IndependentMachineId() {
  struct Entry {
    std::string name, address;
    bool physical;
  };
  std::vector<Entry> entries;
  for (const auto& e : fs::directory_iterator("/sys/class/net")) {
    std::string type, address;
    // Extraction stops at the newline. A file that cannot be opened leaves the string empty, and
    // the check below drops the entry.
    std::ifstream(e.path() / "type") >> type;
    std::ifstream(e.path() / "address") >> address;
    // Six pairs of digits and five colons make 17 characters.
    if (type != "1" || address.size() != 17) continue;
    entries.push_back({e.path().filename().string(), address, fs::exists(e.path() / "device")});
  }
  // Directory order is unspecified, and the last entry decides the result.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  const bool any_physical =
      std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.physical; });
  std::string text;
  for (const Entry& e : entries) {
    // Keeps the physical entries if there are any, otherwise the virtual ones.
    if (e.physical != any_physical) continue;
    // Cleared for each kept entry, so the text of the last one remains.
    text.clear();
    // Steps of 3 pass over the colons.
    for (size_t i = 0; i < 17; i += 3) {
      char piece[3];
      std::snprintf(piece, sizeof(piece), "%x", std::stoi(e.address.substr(i, 2), nullptr, 16));
      text += piece;
    }
  }
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
  uint32_t a = crc;
  // For a CRC of 0 the steps give FFFFFFFF, 003FFFFF, 003F8000, 00C18000 and 00C1800C, the first
  // half expected for an empty list.
  a = ~a + (a >> 23);
  a ^= a << 22;
  a ^= a >> 7;
  a ^= a << 2;
  a ^= a >> 20;
  char id[17];
  std::snprintf(id, sizeof(id), "%08X%08X", a, crc);
  return id;
}

TEST(DeviceIdOnThisMachine, MatchesAnIndependentComputation) {
  EXPECT_EQ(MachineDeviceId(), IndependentMachineId());
  EXPECT_EQ(MachineDeviceId(), MachineDeviceId());
}

}  // namespace
}  // namespace taliq
