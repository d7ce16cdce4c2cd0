// The mainline DHT's routing table: contacts (`tmdhtbucket`), buckets of 10
// (`TMDHTRoutingBin`) and the tree of zones (`TMDHTRoutingZone`) that splits fully down to
// level 4 and below that only near the own identifier. Zones with running timers are listed in
// the table's `timer_zones`; their timers start random lookups and test the oldest contacts.
// The bucket size, the contact classes and the split and timer conditions are the overlay
// DHT's (transfer/dht/kademlia_rules.h); the identifier width, the contact fields and the
// admission rules are this table's own.
//
// Ownership: `MdhtRouting` owns the root; a zone owns its children or its bucket, a bucket its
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

namespace taliq::bittorrent::dht {

class TMDHTRoutingZone;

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
  std::vector<TMDHTRoutingZone*> timer_zones;                // in start order
};

class TMDHTRoutingBin {
 public:
  // False when a contact with the same identifier is there or the bucket is full.
  bool add(std::unique_ptr<tmdhtbucket>& contact);
  std::unique_ptr<tmdhtbucket> release(tmdhtbucket* contact);
  void moveback(tmdhtbucket* contact);
  tmdhtbucket* getOldest() const;
  tmdhtbucket* getContact(const CU_INT160& id) const;
  tmdhtbucket* FindHost(uint32_t ip) const;
  bool setAlive(uint32_t ip, uint16_t port, uint32_t now);
  void getEntries(MdhtContactList& list, bool emptyFirst) const;
  int getClosestTo(uint32_t maxType, const CU_INT160& target, bool inUse,
                   MdhtContactList& contactMap, int maxRequired, bool emptyFirst) const;
  int size() const { return static_cast<int>(m_entries.size()); }
  std::vector<std::unique_ptr<tmdhtbucket>>& entries() { return m_entries; }

 private:
  std::vector<std::unique_ptr<tmdhtbucket>> m_entries;  // oldest first
};

class TMDHTRoutingZone {
 public:
  TMDHTRoutingZone(MdhtRoutingContext& context, TMDHTRoutingZone* super_zone, uint32_t level,
                   bool shouldStartTimer, const CU_INT160& zone_index);
  ~TMDHTRoutingZone();
  TMDHTRoutingZone(const TMDHTRoutingZone&) = delete;
  TMDHTRoutingZone& operator=(const TMDHTRoutingZone&) = delete;

  bool isLeaf() const { return m_bin != nullptr; }
  bool canSplit() const;
  // Admits a contact (see the README); false when refused.
  bool Add(const CU_INT160& id, uint32_t ip, uint16_t port);
  tmdhtbucket* getContact(const CU_INT160& id, const CU_INT160& distance) const;
  tmdhtbucket* FindHost(uint32_t ip) const;
  void setAlive(uint32_t ip, uint16_t port);
  // The up to `maxRequired` closest contacts of class `maxType` or better into `ContactMap`,
  // closest first; raises their `m_inUse` when `inUse`. Returns the map's count.
  int getClosestTo(uint32_t maxType, const CU_INT160& target, bool inUse, bool emptyFirst,
                   MdhtContactList& ContactMap, int maxRequired, const CU_INT160& distance) const;
  void topDepth(int depth, MdhtContactList& list, bool emptyFirst);
  void randomBin(MdhtContactList& list, bool emptyFirst);
  uint32_t getNumContacts() const;
  void startTimer();
  void StopTimer();
  bool onBigTimer();
  void onSmallTimer();
  void randomLookup();

  uint32_t level() const { return m_level; }
  const CU_INT160& zoneIndex() const { return m_zoneIndex; }
  TMDHTRoutingBin* bin() const { return m_bin.get(); }
  TMDHTRoutingZone* subZone(int side) const { return m_subZones[side].get(); }
  uint32_t m_nextBigTimer = 0;
  uint32_t m_nextSmallTimer = 0;

 private:
  void split();
  // From a leaf upward: a zone whose children are leaves with fewer than 5 contacts in all
  // takes them back into one bucket.
  void merge();
  std::unique_ptr<TMDHTRoutingZone> genSubZone(int side);

  MdhtRoutingContext& context_;
  std::unique_ptr<TMDHTRoutingZone> m_subZones[2];
  TMDHTRoutingZone* m_superZone = nullptr;
  std::unique_ptr<TMDHTRoutingBin> m_bin;
  CU_INT160 m_zoneIndex;
  uint32_t m_level = 0;
};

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
