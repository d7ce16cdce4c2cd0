// The Kademlia routing table that the overlay DHT (128-bit identifiers) and the BitTorrent
// client's mainline DHT (160-bit identifiers) share: buckets of kBinSize contacts, oldest
// first (KademliaBin), and the binary tree of zones (KademliaZone) that splits fully down to
// level 4 and below that only near the own identifier, with the zone timers that start random
// lookups and test the oldest contacts.
//
// Each table supplies a traits type naming its identifier, contact, context and zone classes
// and the few things that differ between them:
//   using Id, Contact, Context, Zone;  Zone derives from KademliaZone<Traits>
//   static constexpr uint32_t kDeepestLevel;     // the identifier's bits less one
//   static constexpr bool kMergeWhenRefused;     // a refused contact folds sparse siblings
//   static Id Xor(const Id&, const Id&);  static bool Less(const Id&, const Id&);
//   static uint32_t Bit(const Id&, uint32_t n);  static bool Below(const Id&, uint32_t value);
//   static Id Child(const Id& index, int side);  // index * 2 + side
//   static const Id& IdOf(const Contact&);  static uint32_t IpOf(const Contact&);
//   static uint16_t PortOf(const Contact&);
//   static bool Admissible(const Context&, const Id&);
//   static std::unique_ptr<Contact> Make(Context&, const Id&, uint32_t ip, uint16_t port,
//                                        uint16_t tcp_port);
//   static void Readdress(Contact&, uint32_t ip, uint16_t port, uint16_t tcp_port);
//   static void Answered(Context&, Contact&, bool round_trip);  // the contact answered
//   static void TestOldest(Context&, Contact&);   // asks the contact whether it lives
//   static int RandomSide(Context&);  static Id RandomTarget(Context&, const Id& index,
//                                                           uint32_t level);
//   static std::vector<KademliaZone<Traits>*>& Timers(Context&);  // running timers, in
//                                                                 // start order
// The context also holds `me` (the own identifier) and `now` (seconds).
//
// Ownership: a zone owns its children or its bin; a bin owns its contacts. Contacts a lookup
// holds have m_inUse raised and are never freed by the table.
//
// Threads: the owning DHT's thread only.
#ifndef TALIQ_TRANSFER_DHT_KADEMLIA_TREE_H_
#define TALIQ_TRANSFER_DHT_KADEMLIA_TREE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "transfer/dht/kademlia_rules.h"

namespace taliq::transfer::dht {

// Sorts by XOR distance of each contact's identifier to `target`, closest first.
template <typename Traits>
void SortCloser(std::vector<typename Traits::Contact*>& list, const typename Traits::Id& target) {
  using Contact = typename Traits::Contact;
  std::stable_sort(list.begin(), list.end(), [&target](const Contact* a, const Contact* b) {
    return Traits::Less(Traits::Xor(Traits::IdOf(*a), target),
                        Traits::Xor(Traits::IdOf(*b), target));
  });
}

template <typename Traits>
class KademliaBin {
 public:
  using Id = typename Traits::Id;
  using Contact = typename Traits::Contact;
  using List = std::vector<Contact*>;

  // False when a contact with the same identifier is there (that one moves to the back) or
  // the bin is full.
  bool add(std::unique_ptr<Contact>& contact) {
    if (Contact* same = getContact(Traits::IdOf(*contact))) {
      moveback(same);
      return false;
    }
    if (size() >= kBinSize) return false;
    m_entries.push_back(std::move(contact));
    return true;
  }
  bool remove(Contact* contact) { return release(contact) != nullptr; }
  // Takes the contact out without freeing it; null when it is not here.
  std::unique_ptr<Contact> release(Contact* contact) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if (it->get() == contact) {
        std::unique_ptr<Contact> out = std::move(*it);
        m_entries.erase(it);
        return out;
      }
    }
    return nullptr;
  }
  void moveback(Contact* contact) {
    std::unique_ptr<Contact> taken = release(contact);
    if (taken) m_entries.push_back(std::move(taken));
  }
  Contact* getOldest() const { return m_entries.empty() ? nullptr : m_entries.front().get(); }
  Contact* getContact(const Id& id) const {
    for (const auto& c : m_entries) {
      if (Traits::IdOf(*c) == id) return c.get();
    }
    return nullptr;
  }
  Contact* FindHost(uint32_t ip) const {
    for (const auto& c : m_entries) {
      if (Traits::IpOf(*c) == ip) return c.get();
    }
    return nullptr;
  }
  Contact* FindHost(uint32_t ip, uint16_t port) const {
    for (const auto& c : m_entries) {
      if (Traits::IpOf(*c) == ip && Traits::PortOf(*c) == port) return c.get();
    }
    return nullptr;
  }
  void getEntries(List& list, bool emptyFirst) const {
    if (emptyFirst) list.clear();
    for (const auto& c : m_entries) list.push_back(c.get());
  }
  // Adds the contacts of class `maxType` or better to `contactMap` (cleared first with
  // `emptyFirst`), raising their m_inUse with `inUse`, and keeps the `maxRequired` closest to
  // `target` of the whole map, so a second bin asked after a first keeps the closest of both.
  // Returns the map's count.
  int getClosestTo(uint32_t maxType, const Id& target, int maxRequired, List& contactMap,
                   bool emptyFirst, bool inUse) const {
    if (emptyFirst) contactMap.clear();
    for (const auto& c : m_entries) {
      if (c->m_type > maxType) continue;
      if (inUse) ++c->m_inUse;
      contactMap.push_back(c.get());
    }
    SortCloser<Traits>(contactMap, target);
    while (static_cast<int>(contactMap.size()) > std::max(maxRequired, 0)) {
      if (inUse && contactMap.back()->m_inUse > 0) --contactMap.back()->m_inUse;
      contactMap.pop_back();
    }
    return static_cast<int>(contactMap.size());
  }
  int size() const { return static_cast<int>(m_entries.size()); }
  std::vector<std::unique_ptr<Contact>>& entries() { return m_entries; }

 private:
  std::vector<std::unique_ptr<Contact>> m_entries;  // oldest first
};

template <typename Traits>
class KademliaZone {
 public:
  using Id = typename Traits::Id;
  using Contact = typename Traits::Contact;
  using Context = typename Traits::Context;
  using Zone = typename Traits::Zone;
  using Bin = KademliaBin<Traits>;
  using List = std::vector<Contact*>;

  // A leaf; its small timer is due a few seconds from now (by its index), and with
  // `shouldStartTimer` it joins the context's timer list.
  KademliaZone(Context& context, Zone* super_zone, uint32_t level, const Id& zone_index,
               bool shouldStartTimer)
      : context_(context),
        m_superZone(super_zone),
        m_bin(std::make_unique<Bin>()),
        m_zoneIndex(zone_index),
        m_level(level) {
    m_nextSmallTimer = context_.now() + m_zoneIndex.w[3];
    if (shouldStartTimer) startTimer();
  }
  ~KademliaZone() { StopTimer(); }
  KademliaZone(const KademliaZone&) = delete;
  KademliaZone& operator=(const KademliaZone&) = delete;

  bool isLeaf() const { return m_bin != nullptr; }
  bool canSplit() const {
    return m_bin && ZoneCanSplit(m_level, Traits::kDeepestLevel, Traits::Below(m_zoneIndex, 5),
                                 m_bin->size());
  }
  // Admits a contact: a known identifier takes the new address; a new one joins its leaf
  // while there is room, else the leaf splits when it may. False when refused. The class
  // argument is not used.
  bool Add(const Id& id, uint32_t ip, uint16_t port, uint16_t tport = 0, uint8_t ttype = 0) {
    if (!Traits::Admissible(context_, id)) return false;
    const Id distance = Traits::Xor(context_.me, id);
    if (!isLeaf()) return SubZoneOf(distance)->Add(id, ip, port, tport, ttype);
    if (Contact* known = m_bin->getContact(id)) {
      Traits::Readdress(*known, ip, port, tport);
      return true;
    }
    if (m_bin->size() < kBinSize) {
      auto contact = Traits::Make(context_, id, ip, port, tport);
      return m_bin->add(contact);
    }
    if (!canSplit()) {
      if constexpr (Traits::kMergeWhenRefused) merge();
      return false;
    }
    split();
    return SubZoneOf(distance)->Add(id, ip, port, tport, ttype);
  }
  Contact* FindHost(uint32_t ip) const {
    if (isLeaf()) return m_bin->FindHost(ip);
    if (Contact* c = m_subZones[0]->FindHost(ip)) return c;
    return m_subZones[1]->FindHost(ip);
  }
  Contact* getContact(const Id& id, const Id& distance) const {
    if (isLeaf()) return m_bin->getContact(id);
    return SubZoneOf(distance)->getContact(id, distance);
  }
  // Marks the contact at ip:port as having answered, with its round-trip time when asked.
  void setAlive(uint32_t ip, uint16_t port, bool setroundtrip = false) {
    if (isLeaf()) {
      if (Contact* c = m_bin->FindHost(ip, port)) Traits::Answered(context_, *c, setroundtrip);
      return;
    }
    m_subZones[0]->setAlive(ip, port, setroundtrip);
    m_subZones[1]->setAlive(ip, port, setroundtrip);
  }
  // The up to `maxRequired` closest contacts to `target` (at `distance` from the own
  // identifier) of class `maxType` or better, closest first, from the leaf of `distance` and
  // then its siblings; see KademliaBin::getClosestTo.
  int getClosestTo(uint32_t maxType, const Id& target, const Id& distance, int maxRequired,
                   List& contactMap, bool emptyFirst, bool inUse) const {
    if (isLeaf()) {
      return m_bin->getClosestTo(maxType, target, maxRequired, contactMap, emptyFirst, inUse);
    }
    const int side = static_cast<int>(Traits::Bit(distance, m_level));
    const int found = m_subZones[side]->getClosestTo(maxType, target, distance, maxRequired,
                                                     contactMap, emptyFirst, inUse);
    if (found >= maxRequired) return found;
    return m_subZones[1 - side]->getClosestTo(maxType, target, distance, maxRequired, contactMap,
                                              false, inUse);
  }
  void getAllEntries(List& list, bool emptyFirst) const {
    if (isLeaf()) {
      m_bin->getEntries(list, emptyFirst);
      return;
    }
    m_subZones[0]->getAllEntries(list, emptyFirst);
    m_subZones[1]->getAllEntries(list, false);
  }
  // Every leaf within `depth` levels, one random leaf of each deeper subtree.
  void topDepth(int depth, List& list, bool emptyFirst) {
    if (isLeaf()) {
      m_bin->getEntries(list, emptyFirst);
    } else if (depth <= 0) {
      randomBin(list, emptyFirst);
    } else {
      m_subZones[0]->topDepth(depth - 1, list, emptyFirst);
      m_subZones[1]->topDepth(depth - 1, list, false);
    }
  }
  void randomBin(List& list, bool emptyFirst) {
    if (isLeaf()) {
      m_bin->getEntries(list, emptyFirst);
      return;
    }
    m_subZones[Traits::RandomSide(context_)]->randomBin(list, emptyFirst);
  }
  uint32_t getMaxDepth() const {
    if (isLeaf()) return 0;
    return 1 + std::max(m_subZones[0]->getMaxDepth(), m_subZones[1]->getMaxDepth());
  }
  uint32_t getNumContacts() const {
    if (isLeaf()) return static_cast<uint32_t>(m_bin->size());
    return m_subZones[0]->getNumContacts() + m_subZones[1]->getNumContacts();
  }
  void startTimer() {
    m_nextBigTimer = context_.now() + 60 * m_zoneIndex.w[3] + 10;
    StopTimer();
    Traits::Timers(context_).push_back(this);
  }
  void StopTimer() {
    auto& zones = Traits::Timers(context_);
    zones.erase(std::remove(zones.begin(), zones.end(), this), zones.end());
  }
  // A leaf whose bucket wants it starts a random lookup in its range; whether it did.
  bool onBigTimer() {
    if (!isLeaf()) return false;
    if (!ZoneLooksUp(Traits::Below(m_zoneIndex, 5), m_level, m_bin->size())) return false;
    randomLookup();
    return true;
  }
  // Frees failed contacts nobody holds, dates the undated, and once the bucket is nearly full
  // tests its oldest contact, or moves it to the back when it is not due or has failed.
  void onSmallTimer() {
    if (!isLeaf()) return;
    const uint32_t now = context_.now();
    auto& entries = m_bin->entries();
    for (size_t i = 0; i < entries.size();) {
      Contact& c = *entries[i];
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
    Contact* oldest = m_bin->getOldest();
    if (oldest == nullptr) return;
    if (now < oldest->m_expires || oldest->m_type == 4) {
      m_bin->moveback(oldest);
      return;
    }
    oldest->checkingType(now);
    Traits::TestOldest(context_, *oldest);
  }
  void randomLookup() {
    const Id target = Traits::RandomTarget(context_, m_zoneIndex, m_level);
    if (context_.find_node) context_.find_node(target);
  }

  uint32_t level() const { return m_level; }
  const Id& zoneIndex() const { return m_zoneIndex; }
  Bin* bin() const { return m_bin.get(); }
  Zone* subZone(int side) const { return m_subZones[side].get(); }
  uint32_t m_nextBigTimer = 0;
  uint32_t m_nextSmallTimer = 0;

 private:
  Zone* Self() { return static_cast<Zone*>(this); }
  Zone* SubZoneOf(const Id& distance) const {
    return m_subZones[Traits::Bit(distance, m_level)].get();
  }
  void split() {
    StopTimer();
    m_subZones[0] = genSubZone(0);
    m_subZones[1] = genSubZone(1);
    for (auto& contact : m_bin->entries()) {
      const auto side = Traits::Bit(contact->m_distance, m_level);
      m_subZones[side]->m_bin->entries().push_back(std::move(contact));
    }
    m_bin.reset();
  }
  // From a leaf upward: a zone whose children are leaves with fewer than 5 contacts in all
  // takes them back into one bucket.
  void merge() {
    for (KademliaZone* zone = m_superZone; zone != nullptr; zone = zone->m_superZone) {
      KademliaZone* a = zone->m_subZones[0].get();
      KademliaZone* b = zone->m_subZones[1].get();
      if (!a || !b || !a->isLeaf() || !b->isLeaf() || a->m_bin->size() + b->m_bin->size() >= 5) {
        return;
      }
      auto bin = std::make_unique<Bin>();
      for (KademliaZone* child : {a, b}) {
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
  std::unique_ptr<Zone> genSubZone(int side) {
    return std::make_unique<Zone>(context_, Self(), m_level + 1, Traits::Child(m_zoneIndex, side),
                                  true);
  }

  Context& context_;
  std::unique_ptr<Zone> m_subZones[2];
  Zone* m_superZone = nullptr;
  std::unique_ptr<Bin> m_bin;
  Id m_zoneIndex;
  uint32_t m_level = 0;
};

// Up to `max` contacts of the tree for bootstrap replies and node files: topDepth 5 from the
// root, cut from the end.
template <typename Traits>
void BootstrapContacts(KademliaZone<Traits>& root, std::vector<typename Traits::Contact*>& list,
                       int max) {
  list.clear();
  root.topDepth(5, list, true);
  if (static_cast<int>(list.size()) > max) list.resize(static_cast<size_t>(std::max(max, 0)));
}

// Runs the zone timers of one pass (`now` seconds). `big_timer` is the DHT's global big-timer
// time; `quiet` tells that no datagram came for over 900 seconds. Where a refused contact may
// merge zones, a zone that a timer of this pass took off the list (and may have freed) is
// passed over; without merging no zone is freed while the tree lives, and the search for it
// would make each pass quadratic in the number of zones.
template <typename Traits>
void RunZoneTimers(typename Traits::Context& context, uint32_t now, uint32_t& big_timer,
                   bool quiet) {
  auto& live = Traits::Timers(context);
  // Copied: a timer may start a lookup or change the tree, and so the list.
  const std::vector<KademliaZone<Traits>*> zones = live;
  for (auto* zone : zones) {
    if constexpr (Traits::kMergeWhenRefused) {
      if (std::find(live.begin(), live.end(), zone) == live.end()) continue;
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

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_KADEMLIA_TREE_H_
