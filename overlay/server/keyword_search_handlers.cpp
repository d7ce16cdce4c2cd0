// The users' keyword searches (100, 101), answered from the index and forwarded to the
// synchronised linked supernodes, and the query and hit between supernodes (19, 11).
#include <algorithm>

#include "overlay/commands.h"
#include "overlay/server/hash_requests.h"
#include "overlay/server/router.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay::server {
namespace {

constexpr uint8_t kAnyType = 6;
constexpr uint8_t kAnyTypeCode = 255;

}  // namespace

void trouter::send_Back_EndofSearch(tlocal& user, uint16_t search_id, SearchEnd code) {
  send_back_user(user, CMD_SEARCH_END, BuildSearchEnd(search_id, code));
}

void trouter::end_user_search(tlocal& user, uint16_t search_id, bool notify) {
  const auto found =
      std::find_if(user.searches.begin(), user.searches.end(),
                   [&](const record_user_search& search) { return search.search_id == search_id; });
  if (found == user.searches.end()) return;
  user.searches.erase(found);
  send_Back_EndofSearch(user, search_id, notify ? SearchEnd::kUserEnded : SearchEnd::kAnsweredHere);
}

void trouter::end_oldest_search(tlocal& user) {
  if (user.searches.empty()) return;
  const uint16_t search_id = user.searches.front().search_id;
  user.searches.erase(user.searches.begin());
  send_Back_EndofSearch(user, search_id, SearchEnd::kOldestDropped);
}

void trouter::handler_add_key_search_new(tlocal& user, std::string_view payload) {
  SearchHead head;
  if (ReadSearchHead(payload, &head) != WireError::kOk) return;
  if (user.last_Search != 0 && tim_ - user.last_Search < kSearchSpacingMs) return;
  user.last_Search = tim_ != 0 ? tim_ : 1;
  if (user.searches.size() >= kMaxOpenSearches) end_oldest_search(user);

  search_.clear();
  search_.amime = head.amime;
  std::copy(std::begin(head.search_id), std::end(head.search_id), search_.search_id);
  search_._strict = true;
  std::string complex =
      head.field_records ? parse_new_search(search_, head.body) : parse_old_search(search_, head.body);
  if (!enough_keys(search_)) {
    send_Back_EndofSearch(user, search_.search_id_toWord(), SearchEnd::kTooFewKeywords);
    return;
  }
  if (search_._strict) {
    parse_complex_search(search_, complex);
  } else {
    complex.clear();
  }
  CheckSync();
  if (local_search(user) == 0) {
    send_Back_EndofSearch(user, search_.search_id_toWord(), SearchEnd::kAnsweredHere);
    return;
  }
  Continue_search(user, complex);
}

uint32_t trouter::local_search(tlocal& user) {
  const std::string search_id = search_.search_id_toStr();
  return WalkSearch(
      index_, search_, &user, kLocalHitBudget,
      [&](const record_user_share& share) {
        send_back_user(user, CMD_SEARCH_HIT,
                       BuildKeywordHit(search_id, mylocalip_dword_, my_tcp_port_,
                                       share.owner->result_str + share.result));
      },
      [this] { CheckSync(); });
}

void trouter::Continue_search(tlocal& user, std::string_view complex) {
  if (user.result_id == -1) index_.assign_result_id(user);
  user.searches.push_back({search_.search_id_toWord(), {}});
  const std::string query = BuildQuery(index_, search_, user.result_id, complex);
  for (auto& link : LinkedSupernodes_) {
    if (link->state == TSupernodeState::SYNCHED && link->outBuffer.size() < kQueryQueueLimit) {
      queue_index_packet(*link, kPlainSupernodeCommand + SUP_QUERY, query);
    }
  }
}

void trouter::handler_client_endofsearch(tlocal& user, std::string_view payload) {
  if (payload.size() < 2) return;
  end_user_search(user, wire::U16(payload, 0), true);
}

void trouter::super_handler_query(Tsupernode& link, std::string_view payload) {
  if (link.state != TSupernodeState::SYNCHED || payload.size() < kMinQueryPayload ||
      payload.size() > kMaxSearchPayload || link.outBuffer.size() >= kQueryAnswerQueueLimit) {
    return;
  }
  search_.clear();
  const uint8_t amime = wire::U8(payload, 5);
  search_.amime = amime >= kAnyType ? kAnyTypeCode : amime;
  std::copy_n(payload.begin(), 2, search_.search_id);
  std::copy_n(payload.begin() + 2, 2, search_.client_id);
  search_._strict = true;
  const std::string complex = parse_new_search(search_, payload.substr(6));
  if (!enough_keys(search_)) return;
  if (search_._strict) parse_complex_search(search_, complex);
  // A query that wants no hits gets none; more than 20 are never sent.
  const uint32_t wanted = std::min<uint32_t>(wire::U8(payload, 4), kMaxRemoteHits);
  if (wanted == 0) return;
  WalkSearch(
      index_, search_, nullptr, wanted,
      [&](const record_user_share& share) {
        queue_index_packet(link, kPlainSupernodeCommand + SUP_QUERY_HIT,
                           BuildQueryHit(search_, share));
      },
      [this] { CheckSync(); }, true);
}

void trouter::super_handler_queryHit(Tsupernode& link, std::string_view payload) {
  if (link.state != TSupernodeState::SYNCHED || payload.size() < kMinQueryHitPayload ||
      payload.size() > kMaxQueryHitPayload) {
    return;
  }
  const uint16_t slot = wire::U16(payload, 0);
  if (slot >= kUserSlots) return;
  tlocal* user = index_.slot_user(static_cast<int16_t>(slot));
  if (user == nullptr || user->searches.empty()) return;
  const uint16_t search_id = wire::U16(payload, 2);
  const auto search =
      std::find_if(user->searches.begin(), user->searches.end(),
                   [&](const record_user_search& open) { return open.search_id == search_id; });
  if (search == user->searches.end()) return;
  auto counter = std::find_if(search->hit_counters.begin(), search->hit_counters.end(),
                              [&](const record_server_hits& hits) { return hits.ip == link.ip; });
  if (counter == search->hit_counters.end()) {
    search->hit_counters.push_back({link.ip, 1});
  } else if (counter->hits >= kMaxRemoteHits) {
    return;
  } else {
    ++counter->hits;
  }
  CheckSync();
  std::string ip4;
  wire::PutU32(ip4, link.ip);
  send_back_user(*user, CMD_SEARCH_HIT,
                 BuildKeywordHit(payload.substr(2, 2), ip4, link.port, payload.substr(4)));
}

}  // namespace taliq::overlay::server
