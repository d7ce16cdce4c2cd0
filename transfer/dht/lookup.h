// A lookup (tlookup) walks the DHT towards a target by asking ever closer nodes for their
// closest contacts and, close enough, performs its action there: store a file's sources, store
// files under a keyword, or search.
//
// Ownership: the engine owns running lookups. A lookup owns the result contacts it was handed
// (m_delete) and holds routing-table contacts with m_inUse raised (m_inUse list) until freed.
//
// Threads: the engine's thread only.
#ifndef TALIQ_TRANSFER_DHT_LOOKUP_H_
#define TALIQ_TRANSFER_DHT_LOOKUP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer/dht/routing.h"

namespace taliq::transfer::dht {

class DhtEngine;

enum class tdhtsearchtype : uint8_t {
  UNDEFINED = 0,
  NODE = 1,
  NODECOMPLETE = 2,
  KEYWORD = 3,
  STOREFILE = 4,
  STOREKEYWORD = 5,
  FINDSOURCE = 6,
};

class tlookup {
 public:
  tlookup(DhtEngine& engine, tdhtsearchtype type, const CU_INT128& target);
  ~tlookup();
  tlookup(const tlookup&) = delete;
  tlookup& operator=(const tlookup&) = delete;

  void StartIDSearch();
  void CheckStatus();
  void sendFindID(const CU_INT128& check, uint32_t ip, uint16_t port);
  // Takes the result contacts of a node response.
  void processResponse(uint32_t fromIP, uint16_t fromPort,
                       std::vector<std::unique_ptr<TContact>> results);
  TContact* Find_Replying_Contact(uint32_t ip, uint16_t port) const;
  void PerformActionOnBestNode();
  void expire();
  void SendPublishKeyFiles(uint32_t ip, uint16_t port);

  tdhtsearchtype m_type;
  bool m_stoping = false;
  uint32_t m_created = 0;
  uint32_t m_answers = 0;
  uint32_t m_totalRequestAnswers = 0;
  uint32_t m_PacketSent = 0;
  uint32_t m_lastResponse = 0;
  uint16_t m_searchID = 0;
  CU_INT128 m_target;
  std::string m_outPayload;
  std::vector<std::string> m_publishKeyPayloads;
  ContactList m_possible, m_tried, m_responded, m_best;
  std::vector<std::unique_ptr<TContact>> m_delete;
  ContactList m_inUse;
  uint8_t m_wantmime = 10;

 private:
  static bool Has(const ContactList& list, const TContact* contact);
  DhtEngine& engine_;
};

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_LOOKUP_H_
