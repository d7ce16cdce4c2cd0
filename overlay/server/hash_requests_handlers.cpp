// The users' shared files in the index (103, 104, 105), their hash requests (80) and firewall
// test results (82), and the hash query and hit between supernodes (70, 75).
#include <algorithm>

#include "overlay/commands.h"
#include "overlay/server/hash_requests.h"
#include "overlay/server/router.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay::server {

void trouter::queue_index_packet(Tsupernode& link, uint8_t command, std::string_view payload) {
  SendToSupernode(link, command, payload);
}

// Takes 70 and 170 alike: the 100 of the unenciphered form is subtracted first, so the switch
// knows one number per command. False tells the caller that this is not an index command.
bool trouter::process_index_command(Tsupernode& link, uint8_t command,
                                    std::string_view payload) {
  if (command >= kPlainSupernodeCommand) command = static_cast<uint8_t>(command - kPlainSupernodeCommand);
  switch (command) {
    case SUP_QUERY_HASH:
      super_handler_queryHash(link, payload);
      return true;
    case SUP_QUERY_HASH_HIT:
      super_handler_queryHashHit(link, payload);
      return true;
    case SUP_QUERY:
      super_handler_query(link, payload);
      return true;
    case SUP_QUERY_HIT:
      super_handler_queryHit(link, payload);
      return true;
    default:
      return false;
  }
}

void trouter::handler_rem_shared(tlocal& user, std::string_view payload) {
  if (!payload.empty()) return;
  free_id_in_shared_list(user);
}

// Unlinks the shares from the index before the list is cleared, because clearing destroys the
// records that the index links point at. The server total loses the user's count but stops at 0,
// so it cannot wrap. The departure notices go out even for a user without files.
void trouter::free_id_in_shared_list(tlocal& user) {
  send_departure_notices(user);
  if (user.shared_file_list.empty()) return;
  for (auto& share : user.shared_file_list) index_.RemoveShare(share.get());
  user.shared_file_list.clear();
  shared_count_ = user.shared_count < shared_count_ ? shared_count_ - user.shared_count : 0;
  user.shared_count = 0;
  user.shared_size = 0;
  user.numBigVideos = 0;
}

void trouter::handler_add_shared_key(tlocal& user, std::string_view payload, bool first_form) {
  if (user.shareBlocked || user.shared_count >= kMaxUserFiles ||
      shared_count_ >= kMaxServerFiles) {
    return;
  }
  SharedFileAnnounce file;
  if (ReadSharedFile(payload, first_form, &file) != WireError::kOk) return;
  std::unique_ptr<record_user_share> share = IndexSharedFile(index_, file, &user);
  if (!share) return;
  // Type and size are copied now, since the move into the user's list leaves `share` null.
  const uint8_t type = share->media_type;
  const uint32_t size = share->size;
  user.shared_file_list.push_back(std::move(share));
  ++user.shared_count;
  ++shared_count_;
  user.shared_size += size;
  // The counter rises just for videos above the size limit, as the tests before it stop the
  // evaluation. The 101st such video makes 101 > 100: the user is blocked and its whole list, this
  // file included, leaves the index.
  if (type == kServerVideo && size > kBigVideoBytes && ++user.numBigVideos > kMaxBigVideos) {
    user.shareBlocked = true;
    free_id_in_shared_list(user);
  }
}

void trouter::handler_add_hashrequest(tlocal& user, std::string_view payload) {
  HashRequest request;
  if (ReadHashRequest(payload, &request) != WireError::kOk || request.ignored) return;
  // The lookup takes its cell and its comparison from `current_hash`, so the SHA-1 must be stored
  // before the call.
  index_.current_hash = request.sha1;
  const record_hash* entry = index_.HashList_FindHashkey(HashCheck(request.sha1));
  size_t hits = 0;
  for (const record_share_link* link = entry != nullptr ? entry->first : nullptr;
       link != nullptr; link = link->next) {
    if (link->share->owner == &user) continue;
    send_back_user(user, CMD_SEARCH_HIT,
                   BuildHashHit(mylocalip_dword_, my_tcp_port_, HashHitRun(*link->share, request.sha1)));
    // Twenty local sources end the request here, without a query to the other supernodes.
    if (++hits == kMaxHashHits) return;
  }
  // The slot lets a hit from another supernode find its way back to this user, so it is wanted
  // before the query is built.
  if (user.result_id == -1) index_.assign_result_id(user);
  const std::string query =
      BuildHashQuery(static_cast<uint16_t>(user.result_id), request.sha1);
  for (auto& link : LinkedSupernodes_) {
    if (link->state == TSupernodeState::SYNCHED &&
        link->outBuffer.size() < kHashQueryQueueLimit) {
      queue_index_packet(*link, kPlainSupernodeCommand + SUP_QUERY_HASH, query);
    }
  }
}

void trouter::super_handler_queryHash(Tsupernode& link, std::string_view payload) {
  if (link.state != TSupernodeState::SYNCHED || link.outBuffer.size() >= kHashAnswerQueueLimit) {
    return;
  }
  HashQuery query;
  if (ReadHashQuery(payload, &query) != WireError::kOk || query.ignored) return;
  index_.current_hash = query.sha1;
  const record_hash* entry = index_.HashList_FindHashkey(HashCheck(query.sha1));
  size_t hits = 0;
  // No owner is skipped here, unlike for a local request: the requester is a user of the other
  // server.
  for (const record_share_link* share = entry != nullptr ? entry->first : nullptr;
       share != nullptr && hits < kMaxHashHits; share = share->next, ++hits) {
    std::string hit;
    wire::PutU16(hit, query.slot);
    hit += HashHitRun(*share->share, query.sha1);
    queue_index_packet(link, kPlainSupernodeCommand + SUP_QUERY_HASH_HIT, hit);
  }
}

void trouter::super_handler_queryHashHit(Tsupernode& link, std::string_view payload) {
  if (link.state != TSupernodeState::SYNCHED) return;
  HashQueryHit hit;
  if (ReadHashQueryHit(payload, &hit) != WireError::kOk) return;
  // The slot comes from the network and is tested before the cast: 65,535 would turn into -1.
  if (hit.slot >= kUserSlots) return;
  tlocal* user = index_.slot_user(static_cast<int16_t>(hit.slot));
  if (user == nullptr) return;
  // The source is a user of the answering server, so the hit names that link's address and port
  // instead of this server's.
  std::string ip4;
  wire::PutU32(ip4, link.ip);
  send_back_user(*user, CMD_SEARCH_HIT, BuildHashHit(ip4, link.port, hit.hit));
}

void trouter::handler_firewall_test_result(tlocal& user, std::string_view payload) {
  FirewallReport report;
  if (ReadFirewallReport(payload, &report) != WireError::kOk) return;
  const auto asked = std::find(user.firewall_asked.begin(), user.firewall_asked.end(), report.ip);
  if (asked == user.firewall_asked.end()) return;
  // Erasing the address lets one ask yield one answer; a further report needs a further ask.
  user.firewall_asked.erase(asked);
  tlocal* tested = user_da_ip(report.ip);
  if (tested == nullptr) return;
  tested->num_special = report.status;
  build_result_hash_str(*tested);
  get_user_result_string(*tested);
  std::string answer;
  wire::PutU8(answer, report.status);
  wire::PutU16(answer, static_cast<uint16_t>(tested->result_id));
  send_back_user(*tested, CMD_FIREWALL_RESULT, answer);
}

}  // namespace taliq::overlay::server
