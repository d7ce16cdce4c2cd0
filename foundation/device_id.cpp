/*
 * Derives a device identifier from the network interfaces that Linux lists in sysfs.
 * MachineDeviceId has EthernetAddresses collect, filter and sort the hardware addresses, and
 * DeviceIdFromAddresses then turns the last of them into text and hashes that text with CRC-32.
 * Each interface folder goes through ReadLine and ParseAddress, and one that fails either step is
 * skipped rather than ending the scan. The order of the list and the exact address text both
 * decide the result, so a change to either gives existing machines a new identifier.
 */
#include "foundation/device_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "foundation/checksums.h"

namespace taliq {
namespace {

// Interface type of Ethernet-like links (ARPHRD_ETHER).
constexpr int kEthernetType = 1;

// The first line of a small sysfs file, without its line end; nothing when
// it cannot be read.
std::optional<std::string> ReadLine(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[256];
  ssize_t got;
  do {
    // One read is enough for the short values used here; only a read interrupted by a signal is
    // repeated. Anything after the first 256 bytes is ignored.
    got = read(fd, buffer, sizeof(buffer));
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got < 0) return std::nullopt;
  std::string line(buffer, static_cast<size_t>(got));
  // Without a line end, find gives npos, the largest size_t, so min keeps the whole text.
  line.resize(std::min(line.find('\n'), line.size()));
  return line;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "aa:bb:cc:dd:ee:ff" as six bytes.
std::optional<HardwareAddress> ParseAddress(const std::string& text) {
  // Six pairs of digits and five colons make 17 characters.
  if (text.size() != 17) return std::nullopt;
  HardwareAddress address;
  for (size_t i = 0; i < address.size(); ++i) {
    const int high = HexDigit(text[i * 3]);
    const int low = HexDigit(text[i * 3 + 1]);
    // Byte i starts at character 3 * i, so its separator is at 3 * i + 2. The last byte has none:
    // for i = 5 that position would be 17, just past the text.
    if (high < 0 || low < 0 || (i < 5 && text[i * 3 + 2] != ':')) return std::nullopt;
    address[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return address;
}

}  // namespace

std::string HardwareAddressText(const HardwareAddress& address) {
  std::string text;
  for (uint8_t byte : address) {
    // Two hex digits at most, and the terminating zero.
    char piece[3];
    std::snprintf(piece, sizeof(piece), "%x", byte);
    text += piece;
  }
  return text;
}

std::string DeviceIdFromAddresses(const std::vector<HardwareAddress>& addresses) {
  const std::string text =
      addresses.empty() ? std::string() : HardwareAddressText(addresses.back());
  const uint32_t crc = Crc32(text);
  // Sixteen digits and the terminating zero. The CRC of the text fills the lower eight digits, and
  // the value Crc32ReHash makes from that CRC fills the upper eight.
  char id[17];
  std::snprintf(id, sizeof(id), "%08X%08X", Crc32ReHash(crc), crc);
  return id;
}

std::vector<HardwareAddress> EthernetAddresses(const std::string& sysfs_net) {
  struct Interface {
    std::string name;
    HardwareAddress address;
    bool physical;
  };
  std::vector<Interface> found;
  for (const auto& entry : std::filesystem::directory_iterator(sysfs_net)) {
    const std::filesystem::path& folder = entry.path();
    std::optional<std::string> type = ReadLine(folder / "type");
    if (!type || *type != std::to_string(kEthernetType)) continue;
    std::optional<std::string> text = ReadLine(folder / "address");
    if (!text) continue;
    std::optional<HardwareAddress> address = ParseAddress(*text);
    if (!address) continue;
    std::error_code ec;
    // The error_code overload does not throw; an interface whose "device" entry cannot be examined
    // counts as virtual.
    const bool physical = std::filesystem::exists(folder / "device", ec);
    found.push_back({folder.filename().string(), *address, physical});
  }
  // A directory is listed in no particular order, and the last address decides the identifier, so
  // sorting keeps it repeatable. Names compare character by character: of eth0, eth2 and eth10,
  // the order is eth0, eth10, eth2, and eth2 decides.
  std::sort(found.begin(), found.end(),
            [](const Interface& a, const Interface& b) { return a.name < b.name; });
  const bool any_physical =
      std::any_of(found.begin(), found.end(), [](const Interface& i) { return i.physical; });
  std::vector<HardwareAddress> addresses;
  for (const Interface& i : found) {
    // With a physical interface present this keeps the physical ones; with none, both sides are
    // false for every entry and all the virtual ones stay.
    if (i.physical == any_physical) addresses.push_back(i.address);
  }
  return addresses;
}

std::string MachineDeviceId() {
  std::vector<HardwareAddress> addresses;
  // Listing can throw when the folder is opened or while it is walked. The assignment then never
  // happens, so addresses is still empty below.
  try {
    addresses = EthernetAddresses("/sys/class/net");
  } catch (const std::filesystem::filesystem_error& e) {
    std::cout << "filesystem_error: " << e.what() << std::endl;
  }
  return DeviceIdFromAddresses(addresses);
}

}  // namespace taliq
