#include "transfer/dht/routing.h"

#include <algorithm>

namespace taliq::transfer::dht {

TContact::TContact(uint32_t now) : m_lastTypeSet(now), m_created(now) {}

void TContact::Init(const CU_INT128& client_id, uint32_t ip, uint16_t udp_port, uint16_t tcp_port,
                    const CU_INT128& target) {
  m_clientID = client_id;
  m_ip = ip;
  m_udpPort = udp_port;
  m_tcpPort = tcp_port;
  m_distance = CU_INT128_fillNXor(client_id, target);
}

void TContact::checkingType(uint32_t now) { ClassOnCheck(m_type, m_expires, m_lastTypeSet, now); }

void TContact::updateType(uint32_t now) { ClassOnAnswer(m_type, m_expires, m_created, now); }

void sortCloserContacts(ContactList& list, const CU_INT128& target) {
  std::sort(list.begin(), list.end(), [&target](const TContact* a, const TContact* b) {
    return CU_INT128_Less(CU_INT128_fillNXor(a->m_clientID, target),
                          CU_INT128_fillNXor(b->m_clientID, target));
  });
}

// ---- TRoutingBin -----------------------------------------------------------------------------

bool TRoutingBin::add(std::unique_ptr<TContact>& contact) {
  if (TContact* same = getContact(contact->m_clientID)) {
    moveback(same);
    return false;
  }
  if (size() >= kBinSize) return false;
  m_entries.push_back(std::move(contact));
  return true;
}

std::unique_ptr<TContact> TRoutingBin::release(TContact* contact) {
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->get() == contact) {
      std::unique_ptr<TContact> out = std::move(*it);
      m_entries.erase(it);
      return out;
    }
  }
  return nullptr;
}

bool TRoutingBin::remove(TContact* contact) { return release(contact) != nullptr; }

void TRoutingBin::moveback(TContact* contact) {
  std::unique_ptr<TContact> taken = release(contact);
  if (taken) m_entries.push_back(std::move(taken));
}

TContact* TRoutingBin::getOldest() const {
  return m_entries.empty() ? nullptr : m_entries.front().get();
}

TContact* TRoutingBin::getContact(const CU_INT128& id) const {
  for (const auto& c : m_entries) {
    if (c->m_clientID == id) return c.get();
  }
  return nullptr;
}

TContact* TRoutingBin::FindHost(uint32_t ip) const {
  for (const auto& c : m_entries) {
    if (c->m_ip == ip) return c.get();
  }
  return nullptr;
}

void TRoutingBin::getEntries(ContactList& list, bool emptyFirst) const {
  if (emptyFirst) list.clear();
  for (const auto& c : m_entries) list.push_back(c.get());
}

bool TRoutingBin::setAlive(uint32_t ip, uint16_t port, bool setroundtrip, uint32_t tick,
                           uint32_t now) {
  for (const auto& c : m_entries) {
    if (c->m_ip != ip || c->m_udpPort != port) continue;
    if (setroundtrip && c->m_outhellotime != 0) c->m_rtt = tick - c->m_outhellotime;
    c->updateType(now);
    return true;
  }
  return false;
}

// `maxRequired` caps the whole map, so a second bin asked after a first keeps the closest of
// both rather than dropping what the first gave.
int TRoutingBin::getClosestTo(uint32_t maxType, const CU_INT128& target, int maxRequired,
                              ContactList& contactMap, bool emptyFirst, bool inUse) const {
  if (m_entries.empty()) return static_cast<int>(contactMap.size());
  if (emptyFirst) contactMap.clear();
  for (const auto& c : m_entries) {
    if (c->m_type > maxType) continue;
    if (inUse) ++c->m_inUse;
    contactMap.push_back(c.get());
  }
  sortCloserContacts(contactMap, target);
  while (static_cast<int>(contactMap.size()) > std::max(maxRequired, 0)) {
    if (inUse && contactMap.back()->m_inUse > 0) --contactMap.back()->m_inUse;
    contactMap.pop_back();
  }
  return static_cast<int>(contactMap.size());
}

// ---- TRoutingZone ----------------------------------------------------------------------------

TRoutingZone::TRoutingZone(RoutingContext& context)
    : TRoutingZone(context, nullptr, 0, CU_INT128{}, false) {}

TRoutingZone::TRoutingZone(RoutingContext& context, TRoutingZone* super_zone, uint32_t level,
                           const CU_INT128& zone_index, bool shouldStartTimer)
    : context_(context),
      m_superZone(super_zone),
      m_bin(std::make_unique<TRoutingBin>()),
      m_zoneIndex(zone_index),
      m_level(level) {
  m_nextSmallTimer = context_.now() + m_zoneIndex.w[3];
  if (shouldStartTimer) startTimer();
}

TRoutingZone::~TRoutingZone() { StopTimer(); }

bool TRoutingZone::canSplit() const {
  return m_bin && ZoneCanSplit(m_level, 127, CU_INT128_MinorOf(m_zoneIndex, 5), m_bin->size());
}

bool TRoutingZone::Add(const CU_INT128& id, uint32_t ip, uint16_t port, uint16_t tport,
                       uint8_t /*ttype*/) {
  if (id == CU_INT128{} || id == context_.me) return false;
  const CU_INT128 distance = CU_INT128_fillNXor(context_.me, id);
  if (!isLeaf()) {
    return m_subZones[CU_INT128_getBitNumber(distance, m_level)]->Add(id, ip, port, tport, 0);
  }
  if (TContact* known = m_bin->getContact(id)) {
    known->m_ip = ip;
    known->m_udpPort = port;
    known->m_tcpPort = tport;
    return true;
  }
  if (m_bin->size() < kBinSize) {
    auto contact = std::make_unique<TContact>(context_.now());
    contact->Init(id, ip, port, tport, context_.me);
    return m_bin->add(contact);
  }
  if (!canSplit()) return false;
  split();
  return m_subZones[CU_INT128_getBitNumber(distance, m_level)]->Add(id, ip, port, tport, 0);
}

void TRoutingZone::split() {
  StopTimer();
  m_subZones[0] = genSubZone(0);
  m_subZones[1] = genSubZone(1);
  for (auto& contact : m_bin->entries()) {
    const int side = static_cast<int>(CU_INT128_getBitNumber(contact->m_distance, m_level));
    m_subZones[side]->m_bin->entries().push_back(std::move(contact));
  }
  m_bin.reset();
}

std::unique_ptr<TRoutingZone> TRoutingZone::genSubZone(int side) {
  CU_INT128 index = m_zoneIndex;
  CU_Int128_shiftLeft(index, 1);
  if (side == 1) CU_Int128_add(index, 1u);
  return std::make_unique<TRoutingZone>(context_, this, m_level + 1, index, true);
}

TContact* TRoutingZone::FindHost(uint32_t ip) const {
  if (isLeaf()) return m_bin->FindHost(ip);
  if (TContact* c = m_subZones[0]->FindHost(ip)) return c;
  return m_subZones[1]->FindHost(ip);
}

TContact* TRoutingZone::getContact(const CU_INT128& id, const CU_INT128& distance) const {
  if (isLeaf()) return m_bin->getContact(id);
  return m_subZones[CU_INT128_getBitNumber(distance, m_level)]->getContact(id, distance);
}

void TRoutingZone::setAlive(uint32_t ip, uint16_t port, bool setroundtrip) {
  if (isLeaf()) {
    m_bin->setAlive(ip, port, setroundtrip, context_.tick(), context_.now());
    return;
  }
  m_subZones[0]->setAlive(ip, port, setroundtrip);
  m_subZones[1]->setAlive(ip, port, setroundtrip);
}

int TRoutingZone::getClosestTo(uint32_t maxType, const CU_INT128& target,
                               const CU_INT128& distance, int maxRequired, ContactList& contactMap,
                               bool emptyFirst, bool inUse) const {
  if (isLeaf()) {
    return m_bin->getClosestTo(maxType, target, maxRequired, contactMap, emptyFirst, inUse);
  }
  const int side = static_cast<int>(CU_INT128_getBitNumber(distance, m_level));
  const int found = m_subZones[side]->getClosestTo(maxType, target, distance, maxRequired,
                                                   contactMap, emptyFirst, inUse);
  if (found >= maxRequired) return found;
  return m_subZones[1 - side]->getClosestTo(maxType, target, distance, maxRequired, contactMap,
                                            false, inUse);
}

void TRoutingZone::getAllEntries(ContactList& list, bool emptyFirst) const {
  if (isLeaf()) {
    m_bin->getEntries(list, emptyFirst);
    return;
  }
  m_subZones[0]->getAllEntries(list, emptyFirst);
  m_subZones[1]->getAllEntries(list, false);
}

void TRoutingZone::topDepth(int depth, ContactList& list, bool emptyFirst) {
  if (isLeaf()) {
    m_bin->getEntries(list, emptyFirst);
  } else if (depth <= 0) {
    randomBin(list, emptyFirst);
  } else {
    m_subZones[0]->topDepth(depth - 1, list, emptyFirst);
    m_subZones[1]->topDepth(depth - 1, list, false);
  }
}

void TRoutingZone::randomBin(ContactList& list, bool emptyFirst) {
  if (isLeaf()) {
    m_bin->getEntries(list, emptyFirst);
    return;
  }
  m_subZones[context_.random() & 1u]->randomBin(list, emptyFirst);
}

uint32_t TRoutingZone::getMaxDepth() const {
  if (isLeaf()) return 0;
  return 1 + std::max(m_subZones[0]->getMaxDepth(), m_subZones[1]->getMaxDepth());
}

uint32_t TRoutingZone::getNumContacts() const {
  if (isLeaf()) return static_cast<uint32_t>(m_bin->size());
  return m_subZones[0]->getNumContacts() + m_subZones[1]->getNumContacts();
}

void TRoutingZone::startTimer() {
  m_nextBigTimer = context_.now() + 60 * m_zoneIndex.w[3] + 10;
  StopTimer();
  context_.events.push_back(this);
}

void TRoutingZone::StopTimer() {
  auto& events = context_.events;
  events.erase(std::remove(events.begin(), events.end(), this), events.end());
}

bool TRoutingZone::onBigTimer() {
  if (!isLeaf()) return false;
  if (ZoneLooksUp(CU_INT128_MinorOf(m_zoneIndex, 5), m_level, m_bin->size())) {
    randomLookup();
    return true;
  }
  return false;
}

void TRoutingZone::onSmallTimer() {
  if (!isLeaf()) return;
  const uint32_t now = context_.now();
  auto& entries = m_bin->entries();
  for (size_t i = 0; i < entries.size();) {
    TContact& c = *entries[i];
    if (c.m_type == 4 && c.m_expires != 0 && now >= c.m_expires) {
      if (c.m_inUse == 0) {
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    } else if (c.m_expires == 0) {
      c.m_expires = now;
    }
    ++i;
  }
  if (!ZoneTestsOldest(m_bin->size())) return;
  TContact* oldest = m_bin->getOldest();
  if (oldest == nullptr) return;
  if (now < oldest->m_expires || oldest->m_type == 4) {
    m_bin->moveback(oldest);
    return;
  }
  oldest->checkingType(now);
  oldest->m_outhellotime = context_.tick();
  if (context_.send_hello) context_.send_hello(oldest->m_ip, oldest->m_udpPort);
}

void TRoutingZone::randomLookup() {
  CU_INT128 prefix = m_zoneIndex;
  CU_Int128_shiftLeft(prefix, 128 - m_level);
  const CU_INT128 target =
      CU_INT128_fillNXor(CU_Int128_fill(prefix, m_level, context_.random), context_.me);
  if (context_.find_node) context_.find_node(target);
}

void DHT_getBootstrapContacts(TRoutingZone& root, ContactList& list, int max) {
  list.clear();
  root.topDepth(5, list, true);
  if (static_cast<int>(list.size()) > max) list.resize(static_cast<size_t>(std::max(max, 0)));
}

void CheckZoneEvents(RoutingContext& context, uint32_t nowt, uint32_t& big_timer, bool quiet) {
  // Copied: a timer may start a lookup, and nothing here may see the list change under it.
  const std::vector<TRoutingZone*> zones = context.events;
  for (TRoutingZone* zone : zones) {
    if (nowt >= big_timer && (nowt >= zone->m_nextBigTimer || quiet) && zone->onBigTimer()) {
      zone->m_nextBigTimer = nowt + 3600;
      big_timer = nowt + 10;
    }
    if (nowt >= zone->m_nextSmallTimer) {
      zone->onSmallTimer();
      zone->m_nextSmallTimer = nowt + 60;
    }
  }
}

}  // namespace taliq::transfer::dht
