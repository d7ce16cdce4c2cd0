// The supernode server's records of other supernodes (linked ones and known ones), the parsed
// search it reuses for every query, and the orderings of its supernode lists.
//
// Plain values owned by the server's lists; touched by the server thread only.
#ifndef TALIQ_OVERLAY_SERVER_PEER_RECORDS_H_
#define TALIQ_OVERLAY_SERVER_PEER_RECORDS_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "foundation/nap_cmd_list.h"
#include "overlay/server/index_tables.h"
#include "platform/unique_fd.h"

namespace taliq::overlay::server {

enum class TSupernodeConnectionType : uint8_t { LT_ACCEPTED, LT_CONNECTED };
enum class TSupernodeState : uint8_t { CONNECTED, SYNCHED, DISCONNECTED, DISCONNECTING };

// A linked supernode.
struct Tsupernode {
  TSupernodeConnectionType connType = TSupernodeConnectionType::LT_ACCEPTED;
  uint32_t ip = 0;  // first octet in the low byte
  uint16_t port = 0;
  platform::UniqueFd socket;
  uint8_t ca = 0;
  uint16_t sc = 0;
  uint32_t logtime = 0;
  TSupernodeState state = TSupernodeState::CONNECTED;
  uint32_t tick = 0;
  std::deque<std::string> outBuffer;
  uint8_t bytes_in_header = 0;
  std::string inBuffer;
  uint8_t header_in[3] = {0, 0, 0};
  uint16_t build_no = 0;
  uint16_t users = 0;
  // How many of the server's PIN registrations went out on this link.
  size_t registrations_sent = 0;
};

// A supernode the server knows of and may hand out or try.
struct AvSupernode {
  uint32_t ip = 0;  // first octet in the low byte
  uint16_t port = 0;
  uint32_t time_stamp = 0;  // Unix seconds of the last report; 0 when never confirmed
  uint32_t connects = 0;
  uint32_t attempts = 0;
  // The outgoing handshake (supernode_links.cpp). `in_use` is set while it runs or while the
  // supernode is linked; `last_attempt` is the tick of the last start or of going offline,
  // `state_time` the tick of the last handshake step.
  bool in_use = false;
  uint32_t last_attempt = 0;
  uint32_t state_time = 0;
  uint8_t handshake_state = 0;
  uint16_t expected = 0;
  std::string login;     // the framed login to send
  std::string received;  // bytes of the awaited header or payload read so far
  uint8_t ca = 0;
  uint16_t sc = 0;
  platform::UniqueFd socket;
};

// One parsed search; the server keeps one and clears it for every query.
struct tsearch {
  // Everything 0 or empty, `_strict` false.
  tsearch() = default;
  // Resets the criteria and lists for the next query; `_strict` becomes true. `amime`, the ids
  // and the check words are left for the parser to set.
  void clear();
  std::string search_id_toStr() const { return std::string(search_id, search_id + 2); }
  uint16_t search_id_toWord() const {
    return static_cast<uint16_t>(static_cast<uint8_t>(search_id[0]) |
                                 (static_cast<uint8_t>(search_id[1]) << 8));
  }

  char search_id[2] = {0, 0};
  char client_id[2] = {0, 0};
  uint8_t amime = 0;
  uint8_t sizecomp = 0;
  uint8_t param1comp = 0;
  uint8_t param3comp = 0;
  uint32_t wantedparam1 = 0;
  uint32_t wantedparam3 = 0;
  uint32_t wanted_param3_avarage_min = 0;
  uint32_t wanted_param3_avarage_max = 0;
  uint32_t wanted_size_avarage_min = 0;
  uint32_t wanted_size_avarage_max = 0;
  int64_t wantedsize = 0;
  bool _strict = false;
  TNapCmdList keywords_generali, keywords_title, keywords_artist, keywords_album,
      keywords_category;
  std::vector<record_keyword*> lista_helper_result, lista_helper_result_language,
      lista_helper_result_date, lista_helper_result_category, lista_helper_result_album,
      lista_helper_result_artist, lista_helper_result_title;
  std::string keyword_date;
  std::string keyword_language;
  uint16_t crcdate = 0;
  uint16_t crclanguage = 0;
};

// Orderings in the compare form: negative when `a` goes first, positive when `b` does, 0 on a
// tie. Whole keys are compared, so large counts cannot wrap into the wrong order.
// Score 5 x connects - attempts, lowest first.
int sort_worstSupernodeFirst(const AvSupernode& a, const AvSupernode& b);
// The same score, highest first.
int sort_bestSupernodeFirst(const AvSupernode& a, const AvSupernode& b);
// The user count a linked supernode last reported, fewest first.
int sortSupLeastUsersFirst(const Tsupernode& a, const Tsupernode& b);

}  // namespace taliq::overlay::server

#endif  // TALIQ_OVERLAY_SERVER_PEER_RECORDS_H_
