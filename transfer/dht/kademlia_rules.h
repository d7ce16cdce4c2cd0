// The Kademlia rules that the overlay DHT (128-bit identifiers) and the BitTorrent client's
// mainline DHT (160-bit identifiers) share: the bucket size, the reliability classes of a
// contact, and when a zone of the routing tree splits, runs a random lookup or tests its
// oldest contact. What differs between the two tables (identifier width, contact fields,
// admission, node files) stays with each table.
//
// Pure functions; any thread.
#ifndef TALIQ_TRANSFER_DHT_KADEMLIA_RULES_H_
#define TALIQ_TRANSFER_DHT_KADEMLIA_RULES_H_

#include <cstdint>

namespace taliq::transfer::dht {

inline constexpr int kBinSize = 10;

// The contact answered: class 2, 1 or 0 by its whole hours of age (0, 1, 2 or more), the class
// running out 1, 1.5 or 2 hours from now.
inline void ClassOnAnswer(uint8_t& type, uint32_t& expires, uint32_t created, uint32_t now) {
  const uint32_t hours = (now - created) / 3600;
  if (hours == 0) {
    type = 2;
    expires = now + 3600;
  } else if (hours == 1) {
    type = 1;
    expires = now + 5400;
  } else {
    type = 0;
    expires = now + 7200;
  }
}

// The contact is about to be asked: one class worse, due again in 2 minutes; nothing for a
// class-4 contact or within 10 s of the last change.
inline void ClassOnCheck(uint8_t& type, uint32_t& expires, uint32_t& last_type_set, uint32_t now) {
  if (type == 4 || now - last_type_set < 10) return;
  last_type_set = now;
  expires = now + 120;
  ++type;
}

// A full leaf splits above the deepest level, near the own identifier (zone index below 5) or
// in the top four levels.
inline bool ZoneCanSplit(uint32_t level, uint32_t deepest_level, bool index_below_5, int count) {
  return level < deepest_level && (index_below_5 || level < 4) && count == kBinSize;
}

// A leaf's big timer starts a random lookup near the own identifier, in the top four levels
// or when its bucket has 4 free places or more.
inline bool ZoneLooksUp(bool index_below_5, uint32_t level, int count) {
  return index_below_5 || level < 4 || kBinSize - count >= 4;
}

// A leaf's small timer tests its oldest contact once fewer than 4 places are free.
inline bool ZoneTestsOldest(int count) { return kBinSize - count < 4; }

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_KADEMLIA_RULES_H_
