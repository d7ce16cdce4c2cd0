/*
 * Runs one iterative lookup towards a target identifier. The start takes up to 50 close contacts
 * from the routing table and asks the first few; each answer adds new contacts, and the ones that
 * come closer are asked at once. The once-a-second check asks further candidates when answers stop
 * and winds the search down when none remain. Contacts move from m_possible to m_tried as they are
 * asked; those from the table are held by a use count, while those from answers are owned by the
 * search.
 */
#include "bittorrent/dht/search.h"

#include <algorithm>

#include "bittorrent/dht/dht.h"

namespace taliq::bittorrent::dht {
namespace {

// A first distance word below 2^24 has its top byte zero, which means the contact's identifier
// shares at least its first 8 bits with the target.
constexpr uint32_t kCloseWord = 0x1000000;

uint32_t FirstDistanceWord(const tmdhtbucket& contact, const CU_INT160& target) {
  return contact.id.w[0] ^ target.w[0];
}

}  // namespace

// Compares identifiers, not pointers, because the same node can be present both as a table contact
// and as a separate object made from an answer.
bool has_contacts_withID(const MdhtContactList& list, const CU_INT160& id) {
  return std::any_of(list.begin(), list.end(), [&id](const tmdhtbucket* c) { return c->id == id; });
}

TmDHTsearch::TmDHTsearch(MainlineDht& dht, tmdhtsearchtype type, const CU_INT160& target,
                         uint32_t serial_number)
    : m_type(type), m_target(target), serial(serial_number), dht_(dht) {
  m_created = dht_.now();
  m_lastResponse = m_created;
}

TmDHTsearch::~TmDHTsearch() {
  // Gives back the one hold the search has on each table contact; without this the table could
  // never free them.
  for (tmdhtbucket* contact : m_inUse) {
    if (contact->m_inUse > 0) --contact->m_inUse;
  }
}

bool TmDHTsearch::StartIDSearch() {
  if (m_possible.empty()) {
    const CU_INT160 distance = CU_INT160_fillNXor(m_target, dht_.me());
    dht_.routing().getClosestTo(3, m_target, true, true, m_possible, 50, distance);
  }
  if (m_possible.empty()) return false;
  // getClosestTo raised the use count of every contact it returned. The search keeps exactly one
  // hold per contact, so one already in m_inUse has the extra hold dropped: a count of 2 goes back
  // to 1.
  for (tmdhtbucket* contact : m_possible) {
    if (std::find(m_inUse.begin(), m_inUse.end(), contact) == m_inUse.end()) {
      m_inUse.push_back(contact);
    } else if (contact->m_inUse > 0) {
      --contact->m_inUse;
    }
  }
  const size_t count = m_type == tmdhtsearchtype::NODE ? 1 : 3;
  for (size_t i = 0; i < count && !m_possible.empty(); ++i) {
    tmdhtbucket* contact = m_possible.front();
    m_possible.erase(m_possible.begin());
    m_tried.push_back(contact);
    // A peer search asks its first, closest contacts for peers too: they are the likeliest
    // holders of the announces, and a get_peers answer names closer nodes as find_node does.
    Ask(*contact);
  }
  return true;
}

void TmDHTsearch::CheckExpire() {
  const uint32_t now = dht_.now();
  if (m_possible.empty()) {
    // A search for a single node winds down as soon as it has no candidates; the others wait until
    // they are over 10 seconds old, since an answer may still bring new ones.
    if (m_type == tmdhtsearchtype::NODE || now - m_created > 10) expire();
    return;
  }
  if (now - m_lastResponse < 3) return;
  mdht_sortCloserContacts(m_possible, m_target);
  const size_t want = m_type == tmdhtsearchtype::NODE ? 1 : 4;
  size_t asked = 0;
  while (asked < want && !m_possible.empty()) {
    tmdhtbucket* contact = m_possible.front();
    m_possible.erase(m_possible.begin());
    // A node already asked is dropped without using up one of this round's places.
    if (has_contacts_withID(m_tried, contact->id)) continue;
    m_tried.push_back(contact);
    Ask(*contact);
    ++asked;
  }
}

void TmDHTsearch::Ask(tmdhtbucket& contact) {
  if (m_type == tmdhtsearchtype::FINDSOURCE && FirstDistanceWord(contact, m_target) < kCloseWord) {
    sendGetPEERS(contact.ipC, contact.port);
  } else {
    sendFindID(contact.ipC, contact.port);
  }
}

tmdhtbucket* TmDHTsearch::Find_Replying_Contact(uint32_t ip, uint16_t port) const {
  for (tmdhtbucket* c : m_tried) {
    if (c->ipC == ip && c->port == port) return c;
  }
  return nullptr;
}

void TmDHTsearch::processResponse(uint32_t ip, uint16_t port,
                                  std::vector<std::unique_ptr<tmdhtbucket>> results) {
  m_lastResponse = dht_.now();
  MdhtContactList found;
  // Ownership moves to m_delete before any early return, so the raw pointers placed in the lists
  // below stay valid.
  for (auto& result : results) {
    found.push_back(result.get());
    m_delete.push_back(std::move(result));
  }
  if (m_type == tmdhtsearchtype::NODE) {
    ++m_answers;
    m_possible.clear();
    return;
  }
  tmdhtbucket* replier = Find_Replying_Contact(ip, port);
  // Contacts are taken only from a node this search has asked; from anyone else they are kept in
  // m_delete but never followed.
  if (replier == nullptr) return;
  if (std::find(m_responded.begin(), m_responded.end(), replier) == m_responded.end()) {
    m_responded.push_back(replier);
  }
  const uint32_t replier_word = FirstDistanceWord(*replier, m_target);
  for (tmdhtbucket* result : found) {
    if (has_contacts_withID(m_possible, result->id) || has_contacts_withID(m_tried, result->id)) {
      continue;
    }
    m_possible.push_back(result);
    const uint32_t word = FirstDistanceWord(*result, m_target);
    // A result farther away than the node that named it stays in m_possible, for CheckExpire to
    // ask if answers dry up.
    if (word > replier_word) continue;
    bool joined = false;
    if (m_best.size() < 3) {
      m_best.push_back(result);
      joined = true;
    } else {
      // m_best holds at most three contacts. With words 5, 9 and 12, a result at 7 replaces 12 and
      // is asked at once, while one at 12 or more waits in m_possible.
      auto farthest = std::max_element(m_best.begin(), m_best.end(),
                                       [this](const tmdhtbucket* a, const tmdhtbucket* b) {
                                         return FirstDistanceWord(*a, m_target) <
                                                FirstDistanceWord(*b, m_target);
                                       });
      if (word < FirstDistanceWord(**farthest, m_target)) {
        *farthest = result;
        joined = true;
      }
    }
    if (joined) {
      m_possible.erase(std::remove(m_possible.begin(), m_possible.end(), result), m_possible.end());
      m_tried.push_back(result);
      Ask(*result);
    }
  }
  if (m_type == tmdhtsearchtype::NODECOMPLETE) ++m_answers;
}

void TmDHTsearch::expire() {
  if (m_stoping) return;
  const uint32_t now = dht_.now();
  // Backdates the search so that 15 seconds remain of 80 for a peer search or 45 for the others:
  // at second 1000, m_created becomes 935 or 970. The m_stoping test above keeps later calls from
  // moving it again.
  m_created = now + 15 - (m_type == tmdhtsearchtype::FINDSOURCE ? 80 : 45);
  m_stoping = true;
}

void TmDHTsearch::sendFindID(uint32_t ip, uint16_t port) {
  // A stopping search sends nothing more, though it can still take in late answers.
  if (!m_stoping) dht_.SendFindNode(ip, port, m_target, this);
}

void TmDHTsearch::sendGetPEERS(uint32_t ip, uint16_t port) {
  if (!m_stoping) dht_.SendGetPeers(ip, port, m_target, this);
}

}  // namespace taliq::bittorrent::dht
