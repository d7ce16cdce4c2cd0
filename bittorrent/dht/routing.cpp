#include "bittorrent/dht/routing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundation/random.h"
#include "transfer/dht/kademlia_rules.h"

namespace taliq::bittorrent::dht {
namespace {

using transfer::dht::kBinSize;
constexpr uint32_t kDeepestLevel = 159;
constexpr size_t kRecordSize = 27;
constexpr uint32_t kMaxFileRecords = 5000;
constexpr int kFileContacts = 200;

}  // namespace

tmdhtbucket::tmdhtbucket(const CU_INT160& contact_id, uint32_t ip, uint16_t udp_port,
                         const CU_INT160& me, uint32_t now)
    : ipC(ip),
      port(udp_port),
      id(contact_id),
      m_distance(CU_INT160_fillNXor(contact_id, me)),
      m_created(now),
      m_lastTypeSet(now) {}

void tmdhtbucket::updateType(uint32_t now) {
  transfer::dht::ClassOnAnswer(m_type, m_expires, m_created, now);
}

void tmdhtbucket::checkingType(uint32_t now) {
  transfer::dht::ClassOnCheck(m_type, m_expires, m_lastTypeSet, now);
}

void mdht_sortCloserContacts(MdhtContactList& list, const CU_INT160& target) {
  std::stable_sort(list.begin(), list.end(), [&target](const tmdhtbucket* a, const tmdhtbucket* b) {
    return CU_INT160_Less(CU_INT160_fillNXor(a->id, target), CU_INT160_fillNXor(b->id, target));
  });
}

// ---- TMDHTRoutingBin -------------------------------------------------------------------------

bool TMDHTRoutingBin::add(std::unique_ptr<tmdhtbucket>& contact) {
  if (getContact(contact->id) != nullptr || size() >= kBinSize) return false;
  m_entries.push_back(std::move(contact));
  return true;
}

std::unique_ptr<tmdhtbucket> TMDHTRoutingBin::release(tmdhtbucket* contact) {
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->get() == contact) {
      std::unique_ptr<tmdhtbucket> out = std::move(*it);
      m_entries.erase(it);
      return out;
    }
  }
  return nullptr;
}

void TMDHTRoutingBin::moveback(tmdhtbucket* contact) {
  std::unique_ptr<tmdhtbucket> taken = release(contact);
  if (taken) m_entries.push_back(std::move(taken));
}

tmdhtbucket* TMDHTRoutingBin::getOldest() const {
  return m_entries.empty() ? nullptr : m_entries.front().get();
}

tmdhtbucket* TMDHTRoutingBin::getContact(const CU_INT160& id) const {
  for (const auto& c : m_entries) {
    if (c->id == id) return c.get();
  }
  return nullptr;
}

tmdhtbucket* TMDHTRoutingBin::FindHost(uint32_t ip) const {
  for (const auto& c : m_entries) {
    if (c->ipC == ip) return c.get();
  }
  return nullptr;
}

bool TMDHTRoutingBin::setAlive(uint32_t ip, uint16_t port, uint32_t now) {
  for (const auto& c : m_entries) {
    if (c->ipC == ip && c->port == port) {
      c->updateType(now);
      return true;
    }
  }
  return false;
}

void TMDHTRoutingBin::getEntries(MdhtContactList& list, bool emptyFirst) const {
  if (emptyFirst) list.clear();
  for (const auto& c : m_entries) list.push_back(c.get());
}

// `maxRequired` caps the whole map, so a second bucket asked after a first keeps the closest
// of both instead of cutting away what the first gave.
int TMDHTRoutingBin::getClosestTo(uint32_t maxType, const CU_INT160& target, bool inUse,
                                  MdhtContactList& contactMap, int maxRequired,
                                  bool emptyFirst) const {
  if (emptyFirst) contactMap.clear();
  for (const auto& c : m_entries) {
    if (c->m_type > maxType) continue;
    if (inUse) ++c->m_inUse;
    contactMap.push_back(c.get());
  }
  mdht_sortCloserContacts(contactMap, target);
  while (static_cast<int>(contactMap.size()) > std::max(maxRequired, 0)) {
    if (inUse && contactMap.back()->m_inUse > 0) --contactMap.back()->m_inUse;
    contactMap.pop_back();
  }
  return static_cast<int>(contactMap.size());
}

// ---- TMDHTRoutingZone ------------------------------------------------------------------------

TMDHTRoutingZone::TMDHTRoutingZone(MdhtRoutingContext& context, TMDHTRoutingZone* super_zone,
                                   uint32_t level, bool shouldStartTimer,
                                   const CU_INT160& zone_index)
    : context_(context),
      m_superZone(super_zone),
      m_bin(std::make_unique<TMDHTRoutingBin>()),
      m_zoneIndex(zone_index),
      m_level(level) {
  m_nextSmallTimer = context_.now() + m_zoneIndex.w[3];
  if (shouldStartTimer) startTimer();
}

TMDHTRoutingZone::~TMDHTRoutingZone() { StopTimer(); }

bool TMDHTRoutingZone::canSplit() const {
  return m_bin != nullptr && transfer::dht::ZoneCanSplit(m_level, kDeepestLevel,
                                                         CU_INT160_MinorOf(m_zoneIndex, 5),
                                                         m_bin->size());
}

bool TMDHTRoutingZone::Add(const CU_INT160& id, uint32_t ip, uint16_t port) {
  if (id.w[0] == 0 || id == context_.me) return false;
  const CU_INT160 distance = CU_INT160_fillNXor(context_.me, id);
  if (!isLeaf()) return m_subZones[CU_INT160_getBitNumber(distance, m_level)]->Add(id, ip, port);
  if (tmdhtbucket* known = m_bin->getContact(id)) {
    known->ipC = ip;
    known->port = port;
    return true;
  }
  if (m_bin->size() < kBinSize) {
    auto contact = std::make_unique<tmdhtbucket>(id, ip, port, context_.me, context_.now());
    return m_bin->add(contact);
  }
  if (!canSplit()) {
    merge();
    return false;
  }
  split();
  return m_subZones[CU_INT160_getBitNumber(distance, m_level)]->Add(id, ip, port);
}

void TMDHTRoutingZone::split() {
  StopTimer();
  m_subZones[0] = genSubZone(0);
  m_subZones[1] = genSubZone(1);
  for (auto& contact : m_bin->entries()) {
    const int side = static_cast<int>(CU_INT160_getBitNumber(contact->m_distance, m_level));
    m_subZones[side]->m_bin->entries().push_back(std::move(contact));
  }
  m_bin.reset();
}

void TMDHTRoutingZone::merge() {
  for (TMDHTRoutingZone* zone = m_superZone; zone != nullptr; zone = zone->m_superZone) {
    TMDHTRoutingZone* a = zone->m_subZones[0].get();
    TMDHTRoutingZone* b = zone->m_subZones[1].get();
    if (!a || !b || !a->isLeaf() || !b->isLeaf() || a->m_bin->size() + b->m_bin->size() >= 5) {
      return;
    }
    auto bin = std::make_unique<TMDHTRoutingBin>();
    for (TMDHTRoutingZone* child : {a, b}) {
      child->StopTimer();
      for (auto& contact : child->m_bin->entries()) bin->entries().push_back(std::move(contact));
    }
    // `this` may be one of the children freed here: nothing below touches it.
    zone->m_subZones[0].reset();
    zone->m_subZones[1].reset();
    zone->m_bin = std::move(bin);
    zone->startTimer();
  }
}

std::unique_ptr<TMDHTRoutingZone> TMDHTRoutingZone::genSubZone(int side) {
  CU_INT160 index = m_zoneIndex;
  CU_Int160_shiftLeft(index, 1);
  if (side == 1) CU_Int160_add(index, 1u);
  return std::make_unique<TMDHTRoutingZone>(context_, this, m_level + 1, true, index);
}

tmdhtbucket* TMDHTRoutingZone::getContact(const CU_INT160& id, const CU_INT160& distance) const {
  if (isLeaf()) return m_bin->getContact(id);
  return m_subZones[CU_INT160_getBitNumber(distance, m_level)]->getContact(id, distance);
}

tmdhtbucket* TMDHTRoutingZone::FindHost(uint32_t ip) const {
  if (isLeaf()) return m_bin->FindHost(ip);
  if (tmdhtbucket* c = m_subZones[0]->FindHost(ip)) return c;
  return m_subZones[1]->FindHost(ip);
}

void TMDHTRoutingZone::setAlive(uint32_t ip, uint16_t port) {
  if (isLeaf()) {
    m_bin->setAlive(ip, port, context_.now());
    return;
  }
  m_subZones[0]->setAlive(ip, port);
  m_subZones[1]->setAlive(ip, port);
}

int TMDHTRoutingZone::getClosestTo(uint32_t maxType, const CU_INT160& target, bool inUse,
                                   bool emptyFirst, MdhtContactList& ContactMap, int maxRequired,
                                   const CU_INT160& distance) const {
  if (isLeaf()) {
    return m_bin->getClosestTo(maxType, target, inUse, ContactMap, maxRequired, emptyFirst);
  }
  const int side = static_cast<int>(CU_INT160_getBitNumber(distance, m_level));
  const int found = m_subZones[side]->getClosestTo(maxType, target, inUse, emptyFirst,
                                                   ContactMap, maxRequired, distance);
  if (found >= maxRequired) return found;
  return m_subZones[1 - side]->getClosestTo(maxType, target, inUse, false, ContactMap,
                                            maxRequired, distance);
}

void TMDHTRoutingZone::topDepth(int depth, MdhtContactList& list, bool emptyFirst) {
  if (isLeaf()) {
    m_bin->getEntries(list, emptyFirst);
  } else if (depth <= 0) {
    randomBin(list, emptyFirst);
  } else {
    m_subZones[0]->topDepth(depth - 1, list, emptyFirst);
    m_subZones[1]->topDepth(depth - 1, list, false);
  }
}

void TMDHTRoutingZone::randomBin(MdhtContactList& list, bool emptyFirst) {
  if (isLeaf()) {
    m_bin->getEntries(list, emptyFirst);
    return;
  }
  m_subZones[Random(2)]->randomBin(list, emptyFirst);
}

uint32_t TMDHTRoutingZone::getNumContacts() const {
  if (isLeaf()) return static_cast<uint32_t>(m_bin->size());
  return m_subZones[0]->getNumContacts() + m_subZones[1]->getNumContacts();
}

void TMDHTRoutingZone::startTimer() {
  m_nextBigTimer = context_.now() + 60 * m_zoneIndex.w[3] + 10;
  StopTimer();
  context_.timer_zones.push_back(this);
}

void TMDHTRoutingZone::StopTimer() {
  auto& zones = context_.timer_zones;
  zones.erase(std::remove(zones.begin(), zones.end(), this), zones.end());
}

bool TMDHTRoutingZone::onBigTimer() {
  if (!isLeaf()) return false;
  if (transfer::dht::ZoneLooksUp(CU_INT160_MinorOf(m_zoneIndex, 5), m_level, m_bin->size())) {
    randomLookup();
    return true;
  }
  return false;
}

void TMDHTRoutingZone::onSmallTimer() {
  if (!isLeaf()) return;
  const uint32_t now = context_.now();
  auto& entries = m_bin->entries();
  for (size_t i = 0; i < entries.size();) {
    tmdhtbucket& c = *entries[i];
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
  if (!transfer::dht::ZoneTestsOldest(m_bin->size())) return;
  tmdhtbucket* oldest = m_bin->getOldest();
  if (oldest == nullptr) return;
  if (now >= oldest->m_expires && oldest->m_type != 4) {
    oldest->checkingType(now);
    if (context_.ping) context_.ping(oldest->ipC, oldest->port);
  } else {
    m_bin->moveback(oldest);
  }
}

void TMDHTRoutingZone::randomLookup() {
  CU_INT160 prefix = m_zoneIndex;
  CU_Int160_shiftLeft(prefix, 160 - m_level);
  const CU_INT160 target = CU_INT160_fillNXor(CU_INT160_fill(prefix, m_level), context_.me);
  if (context_.find_node) context_.find_node(target);
}

void MDHT_getBootstrapContacts(TMDHTRoutingZone& root, MdhtContactList& list, int max) {
  list.clear();
  root.topDepth(5, list, true);
  if (static_cast<int>(list.size()) > max) list.resize(static_cast<size_t>(std::max(max, 0)));
}

void mdht_checkZoneEvents(MdhtRoutingContext& context, uint32_t now, uint32_t& big_timer,
                          bool quiet) {
  // Copied: a timer may start a lookup, and nothing here may see the list change under it.
  const std::vector<TMDHTRoutingZone*> zones = context.timer_zones;
  for (TMDHTRoutingZone* zone : zones) {
    if (std::find(context.timer_zones.begin(), context.timer_zones.end(), zone) ==
        context.timer_zones.end()) {
      continue;
    }
    if (now >= big_timer && (now >= zone->m_nextBigTimer || quiet) && zone->onBigTimer()) {
      zone->m_nextBigTimer = now + 3600;
      big_timer = now + 10;
    }
    if (now >= zone->m_nextSmallTimer) {
      zone->onSmallTimer();
      zone->m_nextSmallTimer = now + 60;
    }
  }
}

bool MDHT_writeNodeFile(const std::string& path, TMDHTRoutingZone& root) {
  MdhtContactList list;
  MDHT_getBootstrapContacts(root, list, kFileContacts);
  std::string out(4, '\0');
  const auto count = static_cast<uint32_t>(std::min<size_t>(list.size(), kMaxFileRecords));
  for (int b = 0; b < 4; ++b) out[static_cast<size_t>(b)] = static_cast<char>(count >> (8 * b));
  for (uint32_t i = 0; i < count; ++i) {
    const tmdhtbucket& c = *list[i];
    uint8_t record[kRecordSize];
    CU_INT160_copytoBuffer(c.id, record);
    std::memcpy(record + 20, &c.ipC, 4);
    record[24] = static_cast<uint8_t>(c.port >> 8);
    record[25] = static_cast<uint8_t>(c.port);
    record[26] = c.m_type;
    out.append(reinterpret_cast<const char*>(record), kRecordSize);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == out.size();
}

int MDHT_readnodeFile(const std::string& path, TMDHTRoutingZone& root,
                      const std::function<bool(uint32_t ip)>& usable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  auto read_exact = [fd](uint8_t* into, size_t size) {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(fd, into + done, size - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  uint8_t head[4];
  int added = 0;
  if (read_exact(head, 4)) {
    const uint32_t count = uint32_t{head[0]} | uint32_t{head[1]} << 8 | uint32_t{head[2]} << 16 |
                           uint32_t{head[3]} << 24;
    uint8_t record[kRecordSize];
    for (uint32_t i = 0; i < std::min(count, kMaxFileRecords) && read_exact(record, kRecordSize);
         ++i) {
      uint32_t ip = 0;
      std::memcpy(&ip, record + 20, 4);
      const auto port = static_cast<uint16_t>(record[24] << 8 | record[25]);
      if (record[26] >= 4 || (usable && !usable(ip))) continue;
      if (root.Add(CU_INT160_copyFromBuffer(record), ip, port)) ++added;
    }
  }
  ::close(fd);
  return added;
}

}  // namespace taliq::bittorrent::dht
