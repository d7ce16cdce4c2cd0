/*
 * Fits the shared Kademlia table to the overlay's contacts and 128-bit identifiers. The table
 * calls the OverlayRouting functions to create, readdress and test contacts, and these take their
 * clocks, random numbers and hello sender from RoutingContext. TestOldest stores the time a hello
 * leaves, and Answered later turns it into the round-trip time.
 */
#include "transfer/dht/routing.h"

#include <algorithm>

namespace taliq::transfer::dht {

// These instantiations match the extern declarations in the header, which stop other users from
// generating the code themselves.
template class KademliaBin<OverlayRouting>;
template class KademliaZone<OverlayRouting>;

TContact::TContact(uint32_t now) : m_lastTypeSet(now), m_created(now) {}

void TContact::Init(const CU_INT128& client_id, uint32_t ip, uint16_t udp_port, uint16_t tcp_port,
                    const CU_INT128& target) {
  m_clientID = client_id;
  m_ip = ip;
  m_udpPort = udp_port;
  m_tcpPort = tcp_port;
  // Computed once here, so a changed identifier needs a new Init; Readdress leaves it valid.
  m_distance = CU_INT128_fillNXor(client_id, target);
}

void TContact::checkingType(uint32_t now) { ClassOnCheck(m_type, m_expires, m_lastTypeSet, now); }

void TContact::updateType(uint32_t now) { ClassOnAnswer(m_type, m_expires, m_created, now); }

void sortCloserContacts(ContactList& list, const CU_INT128& target) {
  SortCloser<OverlayRouting>(list, target);
}

CU_INT128 OverlayRouting::Child(const CU_INT128& index, int side) {
  CU_INT128 child = index;
  // Doubling makes room for the side as the lowest bit: index 5 (101) with side 1 becomes 11
  // (1011).
  CU_Int128_shiftLeft(child, 1);
  if (side == 1) CU_Int128_add(child, 1u);
  return child;
}

const CU_INT128& OverlayRouting::IdOf(const TContact& c) { return c.m_clientID; }

uint32_t OverlayRouting::IpOf(const TContact& c) { return c.m_ip; }

uint16_t OverlayRouting::PortOf(const TContact& c) { return c.m_udpPort; }

bool OverlayRouting::Admissible(const RoutingContext& context, const CU_INT128& id) {
  return !(id == CU_INT128{}) && !(id == context.me);
}

std::unique_ptr<TContact> OverlayRouting::Make(RoutingContext& context, const CU_INT128& id,
                                               uint32_t ip, uint16_t port, uint16_t tcp_port) {
  auto contact = std::make_unique<TContact>(context.now());
  contact->Init(id, ip, port, tcp_port, context.me);
  return contact;
}

void OverlayRouting::Readdress(TContact& c, uint32_t ip, uint16_t port, uint16_t tcp_port) {
  c.m_ip = ip;
  c.m_udpPort = port;
  c.m_tcpPort = tcp_port;
}

void OverlayRouting::Answered(RoutingContext& context, TContact& c, bool round_trip) {
  if (round_trip && c.m_outhellotime != 0) c.m_rtt = context.tick() - c.m_outhellotime;
  const uint32_t now = context.now();
  c.updateType(now);
  // Must follow updateType, which sets m_expires; this may only bring the time forward.
  if (context.recheck_seconds != 0) c.m_expires = std::min(c.m_expires, now + context.recheck_seconds);
}

void OverlayRouting::TestOldest(RoutingContext& context, TContact& c) {
  c.m_outhellotime = context.tick();
  if (context.send_hello) context.send_hello(c.m_ip, c.m_udpPort);
}

int OverlayRouting::RandomSide(RoutingContext& context) {
  return static_cast<int>(context.random() & 1u);
}

CU_INT128 OverlayRouting::RandomTarget(RoutingContext& context, const CU_INT128& index,
                                       uint32_t level) {
  CU_INT128 prefix = index;
  // Moves the zone's path to the top bits: at level 3, index 5 is shifted by 125 and the
  // identifier starts with 101. The XOR with the own identifier then turns this distance into a
  // target.
  CU_Int128_shiftLeft(prefix, 128 - level);
  return CU_INT128_fillNXor(CU_Int128_fill(prefix, level, context.random), context.me);
}

std::vector<KademliaZone<OverlayRouting>*>& OverlayRouting::Timers(RoutingContext& context) {
  return context.events;
}

void DHT_getBootstrapContacts(TRoutingZone& root, ContactList& list, int max) {
  BootstrapContacts<OverlayRouting>(root, list, max);
}

void CheckZoneEvents(RoutingContext& context, uint32_t nowt, uint32_t& big_timer, bool quiet) {
  RunZoneTimers<OverlayRouting>(context, nowt, big_timer, quiet);
}

}  // namespace taliq::transfer::dht
