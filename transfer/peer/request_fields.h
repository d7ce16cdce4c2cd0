// The typed fields of a request and of a push greeting, the statistics block a request
// carries, and the pushed-connection text a greeting turns into. The writers of the block and
// the greeting are the node's (overlay/source_messages.h); these are their readers.
//
// A field is [u16 LE length][type][data]. Readers never throw on outside input: a field whose
// data is shorter than its length ends the reading, an unknown type is skipped.
//
// Threads: pure functions; callable from any thread.
#ifndef TALIQ_TRANSFER_PEER_REQUEST_FIELDS_H_
#define TALIQ_TRANSFER_PEER_REQUEST_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace taliq::transfer::peer {

// A supernode address as the request names it (first octet in the low byte).
struct SupernodeCandidate {
  uint32_t ip = 0;
  uint16_t port = 0;
};

// What a statistics block says about the requester; -1 means unknown.
struct PeerStats {
  uint8_t progress = 0;
  uint8_t sources = 1;
  uint32_t speed = 0;
  int32_t shared_files = -1;
  int32_t uploads = -1;
  int32_t downloads = 40;
};

// A request as the upload side reads it.
struct PeerRequest {
  // Field 50 was missing its branch 1 or too short: answer "501 Not Implemented" from key 0.
  bool not_implemented = false;
  uint8_t encryption_branch = 0;
  uint16_t encryption_key = 0;
  std::string hash_sha1;  // 20 bytes, or empty when field 1 was missing or short
  uint16_t crcsha1 = 0;
  std::string nickname;
  std::string agent;       // the whole trimmed agent text
  std::string agent_name;  // its first word
  uint16_t build = 0;
  uint32_t ip_server = 0, ip_user = 0, ip_lan = 0;
  uint16_t port_server = 0, port_user = 0;
  bool wants_metadata = false;
  bool wants_phash = false;
  // Range, both ends inclusive; -1 while unset.
  int64_t start = -1, end = -1;
  bool has_range = false;  // field 7 or 11 was present
  std::string alt_sources;  // field 8's data
  std::string stats;        // the deciphered block of field 10, or field 14 as it came
  // Supernodes named by fields 3 and 13, in the order read.
  std::vector<SupernodeCandidate> candidates;
  // Set by field 9 when the agent's build is above 2995 and the user address and port read so
  // far are both nonzero: the requester may bootstrap our DHT.
  std::optional<std::pair<uint32_t, uint16_t>> bootstrap;
};

// Reads the fields of a request's inner block (after its kind byte).
PeerRequest ReadRequestFields(std::string_view fields);

// The agent text's first word and the build number: the decimal value after the third "."
// following the first blank, 0 when that is no number, kept to 16 bits.
std::pair<std::string, uint16_t> ParseAgent(std::string_view agent);

// The enciphered statistics block inside field 10's data, deciphered; nullopt when the wrap is
// damaged (byte 4 not 0, a wrong check word, or fewer than 19 block bytes).
std::optional<std::string> UnwrapNewStats(std::string_view data);

// Reads a deciphered statistics block.
PeerStats ReadStatsBlock(std::string_view block);

// The pushed-connection text a greeting's fields (after the kind byte) stand for:
// "PUSH SHA1:" + 40 upper-case hex digits + token + "\n\n". nullopt when no type-2 field of
// at least 20 bytes comes (a token after it is not read).
std::optional<std::string> PushGreetingText(std::string_view fields);

}  // namespace taliq::transfer::peer

#endif  // TALIQ_TRANSFER_PEER_REQUEST_FIELDS_H_
