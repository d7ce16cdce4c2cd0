// The mainline DHT's KRPC messages: builders that give each sent message byte for byte, and
// the reader of received datagrams.
//
// A datagram is read by the capped bencode decoder (bittorrent/bencode.h) as one dictionary
// filling the whole datagram; its kind comes from "y" and a query's name from "q", so keys may
// come in any order and answers that carry extra keys (such as a top-level "ip") are taken.
//
// Pure functions; any thread.
#ifndef TALIQ_BITTORRENT_DHT_MESSAGES_H_
#define TALIQ_BITTORRENT_DHT_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taliq::bittorrent::dht {

inline constexpr size_t kMaxDatagram = 10000;

// `id`, `target`, `info_hash`: 20 bytes each; `tid`: our 2-byte transaction id; `t`: the
// querier's transaction id as received.
std::string PingQuery(std::string_view id, std::string_view tid);
std::string FindNodeQuery(std::string_view id, std::string_view target, std::string_view tid);
std::string GetPeersQuery(std::string_view id, std::string_view info_hash, std::string_view tid);
std::string AnnouncePeerQuery(std::string_view id, std::string_view info_hash, uint16_t port,
                              std::string_view token, std::string_view tid);
// The answer to a ping and to an announce_peer.
std::string PingAnswer(std::string_view id, std::string_view t);
std::string FindNodeAnswer(std::string_view id, std::string_view nodes, std::string_view t);
// "values" only when `peers` holds any (6 bytes each); "nodes" when `nodes` is not empty, and
// as an empty list when there are neither peers nor nodes, so the answer still names one.
std::string GetPeersAnswer(std::string_view id, std::string_view token,
                           const std::vector<std::string>& peers, std::string_view nodes,
                           std::string_view t);

// Our transaction id: the counter, least significant byte first.
std::string TransactionId(uint16_t counter);

enum class KrpcKind : uint8_t { kQuery, kAnswer, kError };

// What a received message says. Byte strings missing from the message are empty; `port` is
// -1 unless "port" is an integer.
struct KrpcMessage {
  KrpcKind kind = KrpcKind::kError;
  std::string q;  // query name
  std::string t;
  std::string id;
  std::string target;
  std::string info_hash;
  std::string token;
  int64_t port = -1;
  std::string nodes;
  std::vector<std::string> values;  // the 6-byte items of "values"
};

// The message of `datagram`, or nullopt when it is not one bencoded dictionary filling the
// datagram, has no "y" of "q", "r" or "e", or lacks its "a" or "r" dictionary.
std::optional<KrpcMessage> ParseKrpc(std::string_view datagram);

}  // namespace taliq::bittorrent::dht

#endif  // TALIQ_BITTORRENT_DHT_MESSAGES_H_
