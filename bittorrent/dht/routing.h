// The mainline DHT's routing table: contacts (`tmdhtbucket`), buckets of 10
// (`TMDHTRoutingBin`) and the tree of zones (`TMDHTRoutingZone`) that splits fully down to
// level 4 and below that only near the own identifier. Zones with running timers are listed in
// the table's `timer_zones`; their timers start random lookups and test the oldest contacts.
// The table itself is the one the overlay DHT uses (transfer/dht/kademlia_tree.h); the
// identifier width, the contact fields, the admission rules, the merging of sparse zones and
// the node file are this table's own.
//
// Ownership: the mainline DHT owns the root; a zone owns its children or its bucket, a bucket its
// contacts. Contacts a search holds have `m_inUse` raised and are never freed by the table.
//
// Threads: the BitTorrent engine's thread only.
#ifndef TALIQ_BITTORRENT_DHT_ROUTING_H_
#define TALIQ_BITTORRENT_DHT_ROUTING_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bittorrent/dht/uint160.h"
#include "transfer/dht/kademlia_tree.h"

namespace taliq::bittorrent::dht {

struct tmdhtbucket;
struct MdhtRoutingContext;
class TMDHTRoutingZone;

// What the shared table needs to know of the mainline's identifiers and contacts.
struct MdhtRouting {
  using Id = CU_INT160;
  using Contact = tmdhtbucket;
  using Context = MdhtRoutingContext;
  using Zone = TMDHTRoutingZone;
  static constexpr uint32_t kDeepestLevel = 159;
  static constexpr bool kMergeWhenRefused = true;

  static Id Xor(const Id& a, const Id& b) { return CU_INT160_fillNXor(a, b); }
  static bool Less(const Id& a, const Id& b) { return CU_INT160_Less(a, b); }
  static uint32_t Bit(const Id& id, uint32_t n) { return CU_INT160_getBitNumber(id, n); }
  static bool Below(const Id& id, uint32_t value) { return CU_INT160_MinorOf(id, value); }
  static Id Child(const Id& index, int side);
  static const Id& IdOf(const Contact& c);
  static uint32_t IpOf(const Contact& c);
  static uint16_t PortOf(const Contact& c);
  // Not the own identifier, and not one whose top 32 bits are all zero.
  static bool Admissible(const Context& context, const Id& id);
  static std::unique_ptr<Contact> Make(Context& context, const Id& id, uint32_t ip,
                                       uint16_t port, uint16_t tcp_port);
  static void Readdress(Contact& c, uint32_t ip, uint16_t port, uint16_t tcp_port);
  // The class by age; the mainline keeps no round-trip time.
  static void Answered(Context& context, Contact& c, bool round_trip);
  // A ping query.
  static void TestOldest(Context& context, Contact& c);
  static int RandomSide(Context& context);
  static Id RandomTarget(Context& context, const Id& index, uint32_t level);
  static std::vector<transfer::dht::KademliaZone<MdhtRouting>*>& Timers(Context& context);
};

// One contact. `ipC` has the first octet in the lowest byte; `port` is in host order.
struct tmdhtbucket {
  tmdhtbucket(const CU_INT160& contact_id, uint32_t ip, uint16_t udp_port, const CU_INT160& me,
              uint32_t now);
  // The contact answered.
  void updateType(uint32_t now);
  // The contact is about to be pinged by its bucket's timer.
  void checkingType(uint32_t now);

  uint32_t ipC = 0;
  uint16_t port = 0;
  CU_INT160 id;
  CU_INT160 m_distance;
  uint8_t m_type = 3;
  uint32_t m_expires = 0;
  uint32_t m_inUse = 0;
  uint32_t m_created = 0;
  uint32_t m_lastTypeSet = 0;
};

using MdhtContactList = std::vector<tmdhtbucket*>;

// Sorts by XOR distance of `id` to `target`, closest first.
void mdht_sortCloserContacts(MdhtContactList& list, const CU_INT160& target);

// What the tree needs from the DHT that owns it.
struct MdhtRoutingContext {
  CU_INT160 me;
  std::function<uint32_t()> now;                             // seconds
  std::function<void(const CU_INT160& target)> find_node;    // a NODE search
  std::function<void(uint32_t ip, uint16_t port)> ping;      // a ping query
  std::vector<transfer::dht::KademliaZone<MdhtRouting>*> timer_zones;  // in start order
};

using TMDHTRoutingBin = transfer::dht::KademliaBin<MdhtRouting>;

// The shared table with the mainline's argument orders.
class TMDHTRoutingZone : public transfer::dht::KademliaZone<MdhtRouting> {
 public:
  TMDHTRoutingZone(MdhtRoutingContext& context, TMDHTRoutingZone* super_zone, uint32_t level,
                   bool shouldStartTimer, const CU_INT160& zone_index)
      : KademliaZone(context, super_zone, level, zone_index, shouldStartTimer) {}
  TMDHTRoutingZone(MdhtRoutingContext& context, TMDHTRoutingZone* super_zone, uint32_t level,
                   const CU_INT160& zone_index, bool shouldStartTimer)
      : KademliaZone(context, super_zone, level, zone_index, shouldStartTimer) {}

  using KademliaZone::getClosestTo;
  // The up to `maxRequired` closest contacts of class `maxType` or better into `ContactMap`,
  // closest first; raises their `m_inUse` when `inUse`. Returns the map's count.
  int getClosestTo(uint32_t maxType, const CU_INT160& target, bool inUse, bool emptyFirst,
                   MdhtContactList& ContactMap, int maxRequired, const CU_INT160& distance) const {
    return getClosestTo(maxType, target, distance, maxRequired, ContactMap, emptyFirst, inUse);
  }
};

}  // namespace taliq::bittorrent::dht

namespace taliq::transfer::dht {
extern template class KademliaBin<bittorrent::dht::MdhtRouting>;
extern template class KademliaZone<bittorrent::dht::MdhtRouting>;
}  // namespace taliq::transfer::dht

namespace taliq::bittorrent::dht {

// Up to `max` contacts of the tree for the node file: every leaf within 5 levels of the root,
// one random leaf of each deeper subtree, cut from the end.
void MDHT_getBootstrapContacts(TMDHTRoutingZone& root, MdhtContactList& list, int max);

// Runs the zone timers (`now` seconds). `big_timer` is the DHT's earliest next big timer;
// `quiet` says no datagram came for over 900 s.
void mdht_checkZoneEvents(MdhtRoutingContext& context, uint32_t now, uint32_t& big_timer,
                          bool quiet);

// The node file: a little-endian count (at most 5000), then 27-byte records (identifier in
// the file form, IPv4 and UDP port in network order, class). Writing makes the file anew with
// up to 200 contacts; false when it cannot be written. Reading adds the records that
// `usable(ip)` accepts and whose class is below 4, stopping at a short record; returns the
// number added.
bool MDHT_writeNodeFile(const std::string& path, TMDHTRoutingZone& root);
int MDHT_readnodeFile(const std::string& path, TMDHTRoutingZone& root,
                      const std::function<bool(uint32_t ip)>& usable);

}  // namespace taliq::bittorrent::dht

#endif  // TALIQ_BITTORRENT_DHT_ROUTING_H_
