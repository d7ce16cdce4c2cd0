// The machine's device identifier: 16 upper-case hexadecimal digits made
// from one Ethernet hardware address, the key of this device's settings and
// its name towards the user's other devices.
//
// The derivation is split in two so that each half can be tested alone:
// DeviceIdFromAddresses is a pure function of the list of hardware
// addresses, and EthernetAddresses reads that list from a sysfs network
// folder. Physical interfaces (those with a "device" entry) come first, in
// name order, and virtual ones only when there is no physical one, so the
// identifier stays the same across boots even when virtual interfaces come
// and go with fresh random addresses.
//
// Threads: any thread; nothing is cached.
#ifndef TALIQ_FOUNDATION_DEVICE_ID_H_
#define TALIQ_FOUNDATION_DEVICE_ID_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace taliq {

using HardwareAddress = std::array<uint8_t, 6>;

// The address text of the derivation: each byte in lower-case hex without
// leading zero ("%x"), joined without separators; 00:1C:42:0A:0B:FF gives
// "01c42abff".
std::string HardwareAddressText(const HardwareAddress& address);

// The identifier of `addresses` as listed: the last address decides; no
// address gives the identifier of the empty text, "00C1800C00000000".
std::string DeviceIdFromAddresses(const std::vector<HardwareAddress>& addresses);

// The Ethernet hardware addresses under `sysfs_net` (normally
// "/sys/class/net"): interfaces whose "type" is 1 and whose "address" holds
// six bytes, the physical ones in name order, or the virtual ones in name
// order when there is no physical one. Throws std::filesystem::filesystem_error
// when the folder cannot be listed.
std::vector<HardwareAddress> EthernetAddresses(const std::string& sysfs_net);

// The identifier of this machine from "/sys/class/net". When the interfaces
// cannot be listed, one line naming the failure goes to standard output and
// the identifier of no address is returned.
std::string MachineDeviceId();

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_DEVICE_ID_H_
