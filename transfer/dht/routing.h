// The overlay DHT's routing table: contacts (TContact) in k-buckets of 10 (TRoutingBin) and
// the binary tree of zones (TRoutingZone), the shared Kademlia table (kademlia_tree.h) over
// 128-bit identifiers. Zones with running timers are listed in the context's `events`; their
// timers start random lookups and test the oldest contacts with hello requests.
//
// Ownership: a zone owns its children or its bin; a bin owns its contacts. Contacts a lookup
// holds have m_inUse raised and are never freed by the table.
//
// Threads: the DHT engine's thread only.
#ifndef TALIQ_TRANSFER_DHT_ROUTING_H_
#define TALIQ_TRANSFER_DHT_ROUTING_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "transfer/dht/kademlia_rules.h"
#include "transfer/dht/kademlia_tree.h"
#include "transfer/dht/uint128.h"

namespace taliq::transfer::dht {

struct TContact;
struct RoutingContext;
class TRoutingZone;

// What the shared table needs to know of the overlay's identifiers and contacts.
struct OverlayRouting {
  using Id = CU_INT128;
  using Contact = TContact;
  using Context = RoutingContext;
  using Zone = TRoutingZone;
  static constexpr uint32_t kDeepestLevel = 127;
  static constexpr bool kMergeWhenRefused = false;

  static Id Xor(const Id& a, const Id& b) { return CU_INT128_fillNXor(a, b); }
  static bool Less(const Id& a, const Id& b) { return CU_INT128_Less(a, b); }
  static uint32_t Bit(const Id& id, uint32_t n) { return CU_INT128_getBitNumber(id, n); }
  static bool Below(const Id& id, uint32_t value) { return CU_INT128_MinorOf(id, value); }
  static Id Child(const Id& index, int side);
  static const Id& IdOf(const Contact& c);
  static uint32_t IpOf(const Contact& c);
  static uint16_t PortOf(const Contact& c);
  // Anything but the zero identifier and the own one.
  static bool Admissible(const Context& context, const Id& id);
  static std::unique_ptr<Contact> Make(Context& context, const Id& id, uint32_t ip,
                                       uint16_t port, uint16_t tcp_port);
  static void Readdress(Contact& c, uint32_t ip, uint16_t port, uint16_t tcp_port);
  // The class by age; with `round_trip` the time since the hello went out.
  static void Answered(Context& context, Contact& c, bool round_trip);
  // A hello request (opcode 85), timed for the round trip.
  static void TestOldest(Context& context, Contact& c);
  static int RandomSide(Context& context);
  static Id RandomTarget(Context& context, const Id& index, uint32_t level);
  static std::vector<KademliaZone<OverlayRouting>*>& Timers(Context& context);
};

// What the tree needs from the engine that owns it.
struct RoutingContext {
  CU_INT128 me;
  std::function<uint32_t()> now;   // seconds
  std::function<uint32_t()> tick;  // milliseconds
  std::function<void(const CU_INT128& target)> find_node;
  // Sends a hello request (opcode 85) to a contact's address and UDP port.
  std::function<void(uint32_t ip, uint16_t port)> send_hello;
  std::vector<KademliaZone<OverlayRouting>*> events;  // leaves with running timers, in start order
  // A test hook: an answered contact is due a hello again at most this many seconds later
  // (0: when its class runs out, an hour or more). A hello's answer is what starts a
  // firewall check, so a small network of tests can become reachable within minutes.
  uint32_t recheck_seconds = 0;
  std::mt19937 random{std::random_device{}()};
};

struct TContact {
  // Class 3, times now, nothing in use.
  explicit TContact(uint32_t now);
  void Init(const CU_INT128& client_id, uint32_t ip, uint16_t udp_port, uint16_t tcp_port,
            const CU_INT128& target);
  // The contact is about to be asked: one class worse (at most 4), due again in 2 minutes.
  void checkingType(uint32_t now);
  // The contact answered: class 0-2 by its age.
  void updateType(uint32_t now);

  CU_INT128 m_clientID;
  CU_INT128 m_distance;
  uint32_t m_ip = 0;
  uint16_t m_tcpPort = 0;
  uint16_t m_udpPort = 0;
  uint8_t m_type = 3;
  uint32_t m_lastTypeSet = 0;
  uint32_t m_expires = 0;
  uint32_t m_inUse = 0;
  uint32_t m_created = 0;
  uint32_t m_rtt = 0;
  uint32_t m_outhellotime = 0;
};

using ContactList = std::vector<TContact*>;
using TRoutingBin = KademliaBin<OverlayRouting>;

// Sorts closest to `target` first (m_clientID XOR target, unsigned).
void sortCloserContacts(ContactList& list, const CU_INT128& target);

class TRoutingZone : public KademliaZone<OverlayRouting> {
 public:
  // The root: level 0, index 0, no timer.
  explicit TRoutingZone(RoutingContext& context)
      : KademliaZone(context, nullptr, 0, CU_INT128{}, false) {}
  TRoutingZone(RoutingContext& context, TRoutingZone* super_zone, uint32_t level,
               const CU_INT128& zone_index, bool shouldStartTimer)
      : KademliaZone(context, super_zone, level, zone_index, shouldStartTimer) {}
};

extern template class KademliaBin<OverlayRouting>;
extern template class KademliaZone<OverlayRouting>;

// Up to `max` contacts of the whole tree (the root only) for bootstrap replies and the node
// file: topDepth 5, cut from the end.
void DHT_getBootstrapContacts(TRoutingZone& root, ContactList& list, int max);

// Runs the zone timers of one pass (`nowt` seconds). `big_timer` is the engine's global
// big-timer time; `quiet` tells that no datagram came for over 900 seconds.
void CheckZoneEvents(RoutingContext& context, uint32_t nowt, uint32_t& big_timer, bool quiet);

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_ROUTING_H_
