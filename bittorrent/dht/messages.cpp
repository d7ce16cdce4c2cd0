/*
 * Writes KRPC messages directly as bencoded text and reads received ones back into a flat
 * KrpcMessage. The builders join a fixed head, length-prefixed arguments and a shared tail, which
 * closes the inner dictionary and adds the transaction id and message type. The reader decodes the
 * whole datagram first, lets "y" choose the inner dictionary, then copies the fields out. Nothing
 * is kept between calls; the lengths of identifiers and the range of the port are left for the
 * caller to check.
 */
#include "bittorrent/dht/messages.h"

#include "bittorrent/bencode.h"

namespace taliq::bittorrent::dht {
namespace {

std::string Str(std::string_view bytes) {
  return std::to_string(bytes.size()) + ":" + std::string(bytes);
}

// The first "e" closes the argument dictionary the caller left open, the last one the whole
// message. For ping with the id "ab" the tail is e1:q4:ping1:t2:ab1:y1:qe.
std::string QueryTail(std::string_view name, std::string_view tid) {
  return "e1:q" + Str(name) + "1:t" + Str(tid) + "1:y1:qe";
}

std::string AnswerTail(std::string_view t) { return "e1:t" + Str(t) + "1:y1:re"; }

// A missing key and a value of another type both give an empty string, so callers cannot tell
// either from a string that was sent empty.
std::string StringOf(const TObjectHash& hash, std::string_view key) {
  const TIntString* value = AsIntString(hash.Get(key));
  return value && value->ISType == TISType::tisString ? value->StringPart : std::string();
}

}  // namespace

std::string TransactionId(uint16_t counter) {
  std::string out(2, '\0');
  // Counter 258 (0x0102) becomes the bytes 2, 1.
  out[0] = static_cast<char>(counter & 0xFF);
  out[1] = static_cast<char>(counter >> 8);
  return out;
}

std::string PingQuery(std::string_view id, std::string_view tid) {
  return "d1:ad2:id" + Str(id) + QueryTail("ping", tid);
}

std::string FindNodeQuery(std::string_view id, std::string_view target, std::string_view tid) {
  return "d1:ad2:id" + Str(id) + "6:target" + Str(target) + QueryTail("find_node", tid);
}

std::string GetPeersQuery(std::string_view id, std::string_view info_hash, std::string_view tid) {
  return "d1:ad2:id" + Str(id) + "9:info_hash" + Str(info_hash) + QueryTail("get_peers", tid);
}

std::string AnnouncePeerQuery(std::string_view id, std::string_view info_hash, uint16_t port,
                              std::string_view token, std::string_view tid) {
  return "d1:ad2:id" + Str(id) + "9:info_hash" + Str(info_hash) + "4:porti" +
         std::to_string(port) + "e5:token" + Str(token) + QueryTail("announce_peer", tid);
}

std::string PingAnswer(std::string_view id, std::string_view t) {
  return "d1:rd2:id" + Str(id) + AnswerTail(t);
}

std::string FindNodeAnswer(std::string_view id, std::string_view nodes, std::string_view t) {
  return "d1:rd2:id" + Str(id) + "5:nodes" + Str(nodes) + AnswerTail(t);
}

std::string GetPeersAnswer(std::string_view id, std::string_view token,
                           const std::vector<std::string>& peers, std::string_view nodes,
                           std::string_view t) {
  std::string out = "d1:rd2:id" + Str(id) + "5:token" + Str(token);
  if (!peers.empty()) {
    out += "6:valuesl";
    for (const std::string& peer : peers) out += Str(peer);
    out += "e";
  }
  if (!nodes.empty() || peers.empty()) out += "5:nodes" + Str(nodes);
  return out + AnswerTail(t);
}

std::optional<KrpcMessage> ParseKrpc(std::string_view datagram) {
  if (datagram.size() < 5 || datagram.size() > kMaxDatagram || datagram.front() != 'd' ||
      datagram.back() != 'e') {
    return std::nullopt;
  }
  MemoryStream stream(datagram);
  const std::unique_ptr<BObject> root = bdecodeStream(stream);
  const TObjectHash* dict = AsHash(root.get());
  // The position check refuses a datagram with bytes left over after a complete dictionary.
  if (!dict || stream.Position() != static_cast<int64_t>(datagram.size())) return std::nullopt;
  KrpcMessage out;
  const std::string y = StringOf(*dict, "y");
  const TObjectHash* body = nullptr;
  if (y == "q") {
    out.kind = KrpcKind::kQuery;
    body = AsHash(dict->Get("a"));
    out.q = StringOf(*dict, "q");
  } else if (y == "r") {
    out.kind = KrpcKind::kAnswer;
    body = AsHash(dict->Get("r"));
  } else if (y == "e") {
    // An error returns before any body is looked for, so its t and all other fields stay empty.
    out.kind = KrpcKind::kError;
    return out;
  } else {
    return std::nullopt;
  }
  if (!body) return std::nullopt;
  out.t = StringOf(*dict, "t");
  out.id = StringOf(*body, "id");
  out.target = StringOf(*body, "target");
  out.info_hash = StringOf(*body, "info_hash");
  out.token = StringOf(*body, "token");
  out.nodes = StringOf(*body, "nodes");
  // The integer is kept at full width, so a negative or oversized port arrives here unchanged and
  // must be range-checked before it is narrowed to 16 bits.
  if (const TIntString* port = AsIntString(body->Get("port")); port && port->ISType == TISType::tisInt) {
    out.port = port->IntPart;
  }
  if (const BList* values = AsList(body->Get("values"))) {
    for (const auto& item : values->items) {
      const TIntString* value = AsIntString(item.get());
      // An item of another type or length is skipped alone; the rest of the list still counts.
      if (value && value->ISType == TISType::tisString && value->StringPart.size() == 6) {
        out.values.push_back(value->StringPart);
      }
    }
  }
  return out;
}

}  // namespace taliq::bittorrent::dht
