// One iterative search of the mainline DHT (`TmDHTsearch`): a node lookup, the self-lookup or
// a peer search for an info hash. It asks the closest known contacts, then the closer ones
// their answers name, keeping the three best answers.
//
// Ownership: the DHT (`MainlineDht`) owns its searches. A search owns the contacts made from
// answers (`m_delete`) and holds routing-table contacts (`m_inUse`, their `m_inUse` raised
// until the search is freed); the other lists point into those two.
//
// Threads: the BitTorrent engine's thread only.
#ifndef TALIQ_BITTORRENT_DHT_SEARCH_H_
#define TALIQ_BITTORRENT_DHT_SEARCH_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "bittorrent/dht/routing.h"

namespace taliq::bittorrent::dht {

class MainlineDht;

enum class tmdhtsearchtype : uint8_t { UNDEFINED = 0, NODE = 1, NODECOMPLETE = 2, FINDSOURCE = 3 };

class TmDHTsearch {
 public:
  TmDHTsearch(MainlineDht& dht, tmdhtsearchtype type, const CU_INT160& target, uint32_t serial);
  ~TmDHTsearch();
  TmDHTsearch(const TmDHTsearch&) = delete;
  TmDHTsearch& operator=(const TmDHTsearch&) = delete;

  // Asks the first contacts; false when the routing table has none.
  bool StartIDSearch();
  // Once a second: asks further candidates, or expires an exhausted search.
  void CheckExpire();
  // An answer from `ip`:`port` naming `results`, which the search takes over.
  void processResponse(uint32_t ip, uint16_t port,
                       std::vector<std::unique_ptr<tmdhtbucket>> results);
  // Winds down: sends nothing more and is removed 15 s later.
  void expire();
  void sendFindID(uint32_t ip, uint16_t port);
  void sendGetPEERS(uint32_t ip, uint16_t port);

  tmdhtsearchtype m_type;
  bool m_stoping = false;
  uint32_t m_created = 0;
  uint32_t m_lastResponse = 0;
  uint32_t m_answers = 0;
  CU_INT160 m_target;
  uint32_t serial;  // names the search in pending queries
  MdhtContactList m_possible;
  MdhtContactList m_tried;
  MdhtContactList m_responded;
  MdhtContactList m_best;
  std::vector<std::unique_ptr<tmdhtbucket>> m_delete;
  MdhtContactList m_inUse;

 private:
  // A get_peers for a peer search whose target agrees with the contact in the top 8 bits,
  // else a find_node.
  void Ask(tmdhtbucket& contact);
  tmdhtbucket* Find_Replying_Contact(uint32_t ip, uint16_t port) const;

  MainlineDht& dht_;
};

// Whether `list` holds a contact with identifier `id`.
bool has_contacts_withID(const MdhtContactList& list, const CU_INT160& id);

}  // namespace taliq::bittorrent::dht

#endif  // TALIQ_BITTORRENT_DHT_SEARCH_H_
