/*
 * Runs one lookup from its first contacts to its final action. StartIDSearch sends the opening
 * queries, processResponse adds the new contacts of a reply to m_possible and queries the
 * promising ones at once, and CheckStatus takes over when replies pause, asking the closest
 * contact not yet asked or acting on one that answered. A contact may sit in m_possible, m_tried,
 * m_responded and m_best together. These lists hold plain pointers, so the contacts behind
 * m_delete and m_inUse must outlive their use.
 */
#include "transfer/dht/lookup.h"

#include <algorithm>

#include "transfer/dht/codec.h"
#include "transfer/dht/engine.h"

namespace taliq::transfer::dht {
namespace {

// Largest first-word XOR distance at which the action is still sent: 0x01000000 passes, 0x01000001
// does not.
constexpr uint32_t kTolerance = 1u << 24;

uint32_t FirstWordDistance(const TContact* c, const CU_INT128& target) {
  return c->m_clientID.w[0] ^ target.w[0];
}

}  // namespace

tlookup::tlookup(DhtEngine& engine, tdhtsearchtype type, const CU_INT128& target)
    : m_type(type), m_target(target), engine_(engine) {
  m_created = m_lastResponse = engine_.now();
}

tlookup::~tlookup() {
  // Undoes the hold on the routing-table contacts, which must still exist here; the check keeps a
  // counter from dropping below zero.
  for (TContact* c : m_inUse) {
    if (c->m_inUse > 0) --c->m_inUse;
  }
}

bool tlookup::Has(const ContactList& list, const TContact* contact) {
  return std::find(list.begin(), list.end(), contact) != list.end();
}

void tlookup::StartIDSearch() {
  if (m_possible.empty()) {
    engine_.root().getClosestTo(3, m_target, CU_INT128_fillNXor(m_target, engine_.me()), 50,
                                m_possible, true, true);
    // m_possible shrinks as the lookup proceeds, so the destructor needs its own full copy to
    // release the held contacts. A list filled beforehand is not copied, so nothing is released
    // for it.
    m_inUse = m_possible;
  }
  const size_t first = m_type == tdhtsearchtype::KEYWORD ? 4 : m_type == tdhtsearchtype::NODE ? 1 : 3;
  const uint32_t now = engine_.now();
  for (size_t i = 0; i < first && i < m_possible.size(); ++i) {
    TContact* c = m_possible[i];
    c->checkingType(now);
    m_tried.push_back(c);
    sendFindID(c->m_clientID, c->m_ip, c->m_udpPort);
  }
}

void tlookup::sendFindID(const CU_INT128& check, uint32_t ip, uint16_t port) {
  if (m_stoping) return;
  std::string d(2, '\0');
  d[1] = static_cast<char>(kNodeRequest);
  uint8_t id[16];
  CU_INT128_copytoBuffer(m_target, id);
  d.append(reinterpret_cast<const char*>(id), 16);
  CU_INT128_copytoBuffer(check, id);
  d.append(reinterpret_cast<const char*>(id), 16);
  engine_.DHT_send(std::move(d), ip, port, false);
  ++m_PacketSent;
}

TContact* tlookup::Find_Replying_Contact(uint32_t ip, uint16_t port) const {
  for (TContact* c : m_tried) {
    if (c->m_ip == ip && c->m_udpPort == port) return c;
  }
  return nullptr;
}

void tlookup::processResponse(uint32_t fromIP, uint16_t fromPort,
                              std::vector<std::unique_ptr<TContact>> results) {
  m_lastResponse = engine_.now();
  ContactList fresh;
  for (auto& c : results) {
    fresh.push_back(c.get());
    // Ownership passes to m_delete before any return, so the plain pointers in fresh and the lists
    // stay valid.
    m_delete.push_back(std::move(c));
  }
  if (m_type == tdhtsearchtype::NODE) {
    ++m_answers;
    // One reply completes a NODE lookup: with m_possible empty, the next CheckStatus expires it.
    m_possible.clear();
    return;
  }
  TContact* from = Find_Replying_Contact(fromIP, fromPort);
  if (from == nullptr) return;
  if (!Has(m_responded, from)) m_responded.push_back(from);
  const uint32_t from_distance = FirstWordDistance(from, m_target);
  for (TContact* c : fresh) {
    // Compares identifiers, not pointers, since several nodes can report the same contact as
    // separate objects. m_tried is searched too because CheckStatus erases contacts from
    // m_possible.
    const bool known = std::any_of(m_possible.begin(), m_possible.end(), [c](const TContact* p) {
      return p->m_clientID == c->m_clientID;
    }) || std::any_of(m_tried.begin(), m_tried.end(), [c](const TContact* p) {
      return p->m_clientID == c->m_clientID;
    });
    if (known) continue;
    m_possible.push_back(c);
    const uint32_t distance = FirstWordDistance(c, m_target);
    if (distance > from_distance) continue;
    bool added = false;
    if (m_best.size() < 3) {
      m_best.push_back(c);
      added = true;
    } else {
      sortCloserContacts(m_best, m_target);
      // With distances 5, 9 and 12 held, a contact at 7 replaces 12 and is queried; one at 12 is
      // not closer and just waits in m_possible.
      if (distance < FirstWordDistance(m_best.back(), m_target)) {
        m_best.back() = c;
        added = true;
      }
    }
    if (added) {
      m_tried.push_back(c);
      c->checkingType(engine_.now());
      sendFindID(c->m_clientID, c->m_ip, c->m_udpPort);
    }
  }
  if (m_type == tdhtsearchtype::NODECOMPLETE) ++m_answers;
}

void tlookup::CheckStatus() {
  const uint32_t now = engine_.now();
  if (m_possible.empty()) {
    // Types other than NODE wait until the age passes 20, so a late reply can still refill
    // m_possible.
    if (m_type == tdhtsearchtype::NODE || now - m_created > 20) expire();
    return;
  }
  if (now - m_lastResponse < 3) return;
  sortCloserContacts(m_possible, m_target);
  while (!m_possible.empty() && !m_stoping) {
    TContact* c = m_possible.front();
    if (!Has(m_tried, c)) {
      m_tried.push_back(c);
      c->checkingType(now);
      sendFindID(c->m_clientID, c->m_ip, c->m_udpPort);
      return;
    }
    if (Has(m_responded, c)) {
      // The action reads the front of m_possible itself, so the erase must come after it. A
      // contact that was asked but stayed silent is erased without an action.
      PerformActionOnBestNode();
    }
    m_possible.erase(m_possible.begin());
  }
}

void tlookup::PerformActionOnBestNode() {
  if (m_possible.empty()) return;
  sortCloserContacts(m_possible, m_target);
  TContact* c = m_possible.front();
  if ((c->m_clientID.w[0] ^ m_target.w[0]) > kTolerance) return;
  auto send = [&](uint8_t opcode) {
    std::string d(2, '\0');
    d[1] = static_cast<char>(opcode);
    d += m_outPayload;
    engine_.DHT_send(std::move(d), c->m_ip, c->m_udpPort, false);
    ++m_totalRequestAnswers;
  };
  switch (m_type) {
    case tdhtsearchtype::KEYWORD:
      send(kKeywordSearch);
      break;
    case tdhtsearchtype::STOREFILE:
      if (m_answers > 10) {
        expire();
      } else {
        send(kPublishSources);
      }
      break;
    case tdhtsearchtype::STOREKEYWORD:
      if (m_answers > 10) {
        expire();
      } else {
        SendPublishKeyFiles(c->m_ip, c->m_udpPort);
        ++m_totalRequestAnswers;
      }
      break;
    case tdhtsearchtype::FINDSOURCE:
      if (m_answers > 20) {
        expire();
      } else {
        send(kSourceSearch);
      }
      break;
    default:
      break;
  }
}

void tlookup::SendPublishKeyFiles(uint32_t ip, uint16_t port) {
  std::string header(2, '\0');
  header[1] = static_cast<char>(kPublishKeywords);
  uint8_t id[16];
  CU_INT128_copytoBuffer(m_target, id);
  header.append(reinterpret_cast<const char*>(id), 16);
  Put16(header, engine_.host().PeerPort());
  std::string d = header;
  bool has_entry = false;
  for (const std::string& entry : m_publishKeyPayloads) {
    // An entry that cannot travel in one datagram is left out.
    if (header.size() + 2 + entry.size() > kMaxDatagram - 200) continue;
    if (d.size() + 2 + entry.size() > kMaxDatagram - 200) {
      engine_.DHT_send(std::move(d), ip, port, true);
      // d was moved from, so it is rebuilt from the 20-byte header (2 + 16 + 2) that each datagram
      // repeats.
      d = header;
      has_entry = false;
    }
    Put16(d, static_cast<uint16_t>(entry.size()));
    d += entry;
    has_entry = true;
    if (d.size() >= 9000) {
      engine_.DHT_send(std::move(d), ip, port, true);
      d = header;
      has_entry = false;
    }
  }
  if (has_entry) {
    // Worked out before the call, because std::move(d) among its arguments may empty d first.
    const bool compress = d.size() > 200;
    engine_.DHT_send(std::move(d), ip, port, compress);
  }
}

void tlookup::expire() {
  if (m_stoping) return;
  const uint32_t lifetime =
      m_type == tdhtsearchtype::STOREFILE || m_type == tdhtsearchtype::STOREKEYWORD ? 140 : 45;
  // Back-dates the start so that the lifetime runs out 15 from now: at 1000 a store lookup gets
  // 875, and 875 + 140 = 1015. The early return keeps repeated calls from pushing this later.
  m_created = engine_.now() + 15 - lifetime;
  m_stoping = true;
}

}  // namespace taliq::transfer::dht
