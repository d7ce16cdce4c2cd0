// The address policy every overlay, transfer, DHT and BitTorrent part applies to IPv4
// addresses: the private-address test, the built-in table of blocked ranges, the process's
// banned addresses, and the conversions of addresses to texts and anonymous nicknames.
//
// Addresses are 32-bit numbers with the first octet in the low byte (the order the system's
// address parser gives), or dotted text.
//
// Threads: every function but the ban pair is pure. add_ban and is_banned_ip guard the
// process's banned list with one process-wide lock; nothing else may touch that list.
#ifndef TALIQ_OVERLAY_ADDRESS_POLICY_H_
#define TALIQ_OVERLAY_ADDRESS_POLICY_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/random.h"

namespace taliq {
class tprocess;
}

namespace taliq::overlay {

// True for a private or unroutable address: first octet 0, 10 or 224 to 255; exactly
// 127.0.0.1 (other 127 addresses pass, so nodes on 127.0.0.x can meet); 172.16/12;
// 192.168/16.
bool ip_firewalled(uint32_t ip);
// The same test on dotted text; a text that is not a dotted IPv4 counts as private.
bool ip_firewalled(std::string_view dotted);

// Whether the address lies in the built-in table of blocked ranges.
bool isAntiP2PIP(uint32_t ip);
// The number of ranges in that table.
int BlockedRangeCount();

// Adds `ip` to the process's banned list (made when missing), once.
void add_ban(tprocess& process, uint32_t ip);
// Whether `ip` is on that list; false when there is none.
bool is_banned_ip(tprocess& process, uint32_t ip);

// True when the text holds only digits and dots and exactly three dots ("..." passes).
bool is_ip(std::string_view text);

// The address of a dotted IPv4 text; 0 when the text is not one.
uint32_t dotstring_to_ipint(std::string_view dotted);
// The first address `name` resolves to, or an empty text.
std::string resolve_name_to_ip(const std::string& name);
// The four octets in decimal joined by ".", low byte first.
std::string ipint_to_dotstring(uint32_t ip);
std::string ip_int_to_dotted_reverse(uint32_t ip);
// The four bytes, first octet first, as 8 lower-case hexadecimal digits.
std::string ip_to_hex_str(uint32_t ip);
// "taliq_" and ip_to_hex_str of the address.
std::string ipint_to_anonick(uint32_t ip);
std::string ipdotstring_to_anonnick(std::string_view dotted);

// Moves the item at each position, first to last, to a random position of the whole list;
// lists of fewer than 2 items stay. Works on any list with Count() and Move(from, to).
template <typename List>
void shuffle_list(List& list) {
  const int count = list.Count();
  if (count < 2) return;
  for (int i = 0; i < count; ++i) list.Move(i, static_cast<int>(Random(uint32_t(count))));
}
// The same over positions `start` to the end, when `start` lies before the last position.
template <typename List>
void shuffle_mylist(List& list, int start) {
  const int count = list.Count();
  if (start < 0 || start >= count - 1) return;
  for (int i = start; i < count; ++i) {
    list.Move(i, start + static_cast<int>(Random(uint32_t(count - start))));
  }
}

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_ADDRESS_POLICY_H_
