// The overlay DHT's routing table: contacts (TContact), k-buckets of 10 (TRoutingBin) and the
// binary tree of zones (TRoutingZone) that splits fully down to level 4 and, below that, only
// near the own identifier. Zones with running timers are listed in the context's `events`;
// their timers start random lookups and test the oldest contacts with hello requests.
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
#include "transfer/dht/uint128.h"

namespace taliq::transfer::dht {

class TRoutingZone;

// What the tree needs from the engine that owns it.
struct RoutingContext {
  CU_INT128 me;
  std::function<uint32_t()> now;   // seconds
  std::function<uint32_t()> tick;  // milliseconds
  std::function<void(const CU_INT128& target)> find_node;
  // Sends a hello request (opcode 85) to a contact's address and UDP port.
  std::function<void(uint32_t ip, uint16_t port)> send_hello;
  std::vector<TRoutingZone*> events;  // leaves with running timers, in start order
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

// Sorts closest to `target` first (m_clientID XOR target, unsigned).
void sortCloserContacts(ContactList& list, const CU_INT128& target);

class TRoutingBin {
 public:
  // False when a contact with the same id is there (that one moves back) or the bin is full.
  bool add(std::unique_ptr<TContact>& contact);
  bool remove(TContact* contact);
  // Takes the contact out without freeing it.
  std::unique_ptr<TContact> release(TContact* contact);
  void moveback(TContact* contact);
  TContact* getOldest() const;
  TContact* getContact(const CU_INT128& id) const;
  TContact* FindHost(uint32_t ip) const;
  void getEntries(ContactList& list, bool emptyFirst) const;
  bool setAlive(uint32_t ip, uint16_t port, bool setroundtrip, uint32_t tick, uint32_t now);
  int getClosestTo(uint32_t maxType, const CU_INT128& target, int maxRequired,
                   ContactList& contactMap, bool emptyFirst, bool inUse) const;
  int size() const { return static_cast<int>(m_entries.size()); }
  std::vector<std::unique_ptr<TContact>>& entries() { return m_entries; }

 private:
  std::vector<std::unique_ptr<TContact>> m_entries;  // oldest first
};

class TRoutingZone {
 public:
  // The root: level 0, index 0, no timer.
  explicit TRoutingZone(RoutingContext& context);
  TRoutingZone(RoutingContext& context, TRoutingZone* super_zone, uint32_t level,
               const CU_INT128& zone_index, bool shouldStartTimer);
  ~TRoutingZone();
  TRoutingZone(const TRoutingZone&) = delete;
  TRoutingZone& operator=(const TRoutingZone&) = delete;

  bool isLeaf() const { return m_bin != nullptr; }
  bool canSplit() const;
  // Admits a contact (see the bin and split rules); the class argument is not used.
  bool Add(const CU_INT128& id, uint32_t ip, uint16_t port, uint16_t tport, uint8_t ttype);
  TContact* FindHost(uint32_t ip) const;
  TContact* getContact(const CU_INT128& id, const CU_INT128& distance) const;
  void setAlive(uint32_t ip, uint16_t port, bool setroundtrip);
  int getClosestTo(uint32_t maxType, const CU_INT128& target, const CU_INT128& distance,
                   int maxRequired, ContactList& contactMap, bool emptyFirst, bool inUse) const;
  void getAllEntries(ContactList& list, bool emptyFirst) const;
  void topDepth(int depth, ContactList& list, bool emptyFirst);
  void randomBin(ContactList& list, bool emptyFirst);
  uint32_t getMaxDepth() const;
  uint32_t getNumContacts() const;
  void startTimer();
  void StopTimer();
  bool onBigTimer();
  void onSmallTimer();
  void randomLookup();

  uint32_t level() const { return m_level; }
  const CU_INT128& zoneIndex() const { return m_zoneIndex; }
  TRoutingBin* bin() const { return m_bin.get(); }
  TRoutingZone* subZone(int side) const { return m_subZones[side].get(); }
  uint32_t m_nextBigTimer = 0;
  uint32_t m_nextSmallTimer = 0;

 private:
  void split();
  std::unique_ptr<TRoutingZone> genSubZone(int side);

  RoutingContext& context_;
  std::unique_ptr<TRoutingZone> m_subZones[2];
  TRoutingZone* m_superZone = nullptr;
  std::unique_ptr<TRoutingBin> m_bin;
  CU_INT128 m_zoneIndex;
  uint32_t m_level = 0;
};

// Up to `max` contacts of the whole tree (the root only) for bootstrap replies and the node
// file: topDepth 5, cut from the end.
void DHT_getBootstrapContacts(TRoutingZone& root, ContactList& list, int max);

// Runs the zone timers of one pass (`nowt` seconds). `big_timer` is the engine's global
// big-timer time; `quiet` tells that no datagram came for over 900 seconds.
void CheckZoneEvents(RoutingContext& context, uint32_t nowt, uint32_t& big_timer, bool quiet);

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_ROUTING_H_
