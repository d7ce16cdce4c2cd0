/*
 * Fetches a download's piece-hash index and its data from sources over UDP, as a state machine per
 * source that is stepped without blocking. RunUdpSources calls UdpStep, which picks the step by
 * the source's state: ask a supernode to relay, check the file with the peer, fetch the index if
 * the download has no pieces yet, then request and take data one datagram at a time. A step that
 * returns true has used a datagram and is run again; false ends the source's turn. The steps share
 * the source's SourceExtra: its send counters pace the requests and its handle ties answers to
 * them. A step may idle or destroy its source, so the source is looked up again before each
 * further step.
 */
#include "transfer/download/udp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <optional>
#include <vector>

#include "foundation/sha1.h"

namespace taliq::transfer::download {

using overlay::TDownloadState;

namespace {

// The kOp values are a datagram's first byte; the kType values are the third byte of a header
// field inside a piece answer. The two ranges overlap, so one must not be tested where the other
// is meant.
constexpr uint8_t kOpPushRequest = 2;
constexpr uint8_t kOpNotUser = 3;
constexpr uint8_t kOpNoUdpPort = 4;
constexpr uint8_t kOpRelayed = 5;
constexpr uint8_t kOpCheck = 10;
constexpr uint8_t kOpAvailable = 11;
constexpr uint8_t kOpNotAvailable = 12;
constexpr uint8_t kOpPing = 13;
constexpr uint8_t kOpIndexRequest = 20;
constexpr uint8_t kOpData = 21;
constexpr uint8_t kOpNoIndex = 22;
constexpr uint8_t kOpIndexEnd = 23;
constexpr uint8_t kOpIndexReadFailed = 24;
constexpr uint8_t kOpIndexNotShared = 25;
constexpr uint8_t kOpPieceRequest = 30;
constexpr uint8_t kOpBusy = 32;
constexpr uint8_t kOpError = 33;
constexpr uint8_t kTypeNickname = 2;
constexpr uint8_t kTypeAltSources = 8;
constexpr uint8_t kTypeAgent = 9;
constexpr uint8_t kTypeDetails = 13;
constexpr uint8_t kTypeData = 35;
constexpr uint8_t kTypeDataHash = 36;

// Receive limits for each state: recvfrom cuts a longer datagram to the limit, and the rest of it
// is lost.
constexpr size_t kPushAnswerSize = 50;
constexpr size_t kCheckAnswerSize = 100;
constexpr size_t kIndexAnswerSize = 1051;
constexpr size_t kPieceAnswerSize = 10000;
// 1 byte of opcode, 20 of SHA-1 and 4 of handle make 25; both heads below add 8 more bytes and so
// end at 33.
constexpr size_t kHandleEnd = 25;       // opcode, SHA-1, handle
constexpr size_t kIndexHead = 33;       // ... index offset, index size
constexpr size_t kPieceHead = 33;       // ... 64-bit offset
constexpr size_t kFullIndexDatagram = kIndexHead + kUdpIndexChunk;
constexpr int32_t kMaxUnanswered = 5;
constexpr int32_t kBusyPosition = 102;
constexpr uint32_t kBusyPollMs = 60000;

// Reads a little-endian number: bytes 39 30 (hex) give 0x3039, which is 12345. There is no bounds
// check, so the caller must have made sure that `at` + `bytes` lies within the string.
uint64_t Le(std::string_view s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    v |= uint64_t{static_cast<uint8_t>(s[at + static_cast<size_t>(i)])} << (8 * i);
  }
  return v;
}

// The inverse of Le. Only the low `bytes` bytes are kept, so a value too large for its field loses
// its high part silently.
std::string PutLe(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
  return out;
}

// The ip stays in network byte order, as the socket gives it and as SendTo expects it, while the
// port is in host order. An empty datagram reads as opcode 0, which matches none of the constants.
struct Datagram {
  std::string bytes;
  uint32_t ip = 0;
  uint16_t port = 0;
  uint8_t opcode() const { return bytes.empty() ? 0 : static_cast<uint8_t>(bytes[0]); }
};

// One datagram of at most `limit` bytes, without waiting.
std::optional<Datagram> Receive(int fd, size_t limit) {
  Datagram d;
  d.bytes.resize(limit);
  sockaddr_in from{};
  socklen_t size = sizeof from;
  const ssize_t got = ::recvfrom(fd, d.bytes.data(), limit, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &size);
  // An empty datagram, an error and an empty queue all count as nothing received, so a returned
  // datagram holds at least one byte.
  if (got <= 0) return std::nullopt;
  d.bytes.resize(static_cast<size_t>(got));
  d.ip = from.sin_addr.s_addr;
  d.port = ntohs(from.sin_port);
  return d;
}

// The result of the send is not looked at: TakeSendTurn has already counted the datagram, so one
// that could not leave is repeated like one that was lost on the way.
void SendTo(int fd, uint32_t ip, uint16_t port, std::string_view bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip;
  to.sin_port = htons(port);
  ::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
}

std::string Head(uint8_t opcode, const tdownload& d, const SourceExtra& x) {
  return std::string(1, static_cast<char>(opcode)) + d.hash_sha1 + PutLe(x.udp_handle, 4);
}

// The length test comes first because the hash and handle are read at fixed offsets up to byte 25.
// The handle tells apart answers for the same file that belong to another source's exchange.
bool Matches(const Datagram& g, const tdownload& d, const SourceExtra& x) {
  return g.bytes.size() >= kHandleEnd && d.hash_sha1.size() == 20 &&
         g.bytes.compare(1, 20, d.hash_sha1) == 0 && Le(g.bytes, 21, 4) == x.udp_handle;
}

// The next send goes at once; later ones wait `interval`.
void ResetSends(SourceExtra& x, uint32_t interval) {
  x.unAckedPackets = 0;
  x.nextUDPOutInterval = interval;
  x.lastUDPOut = 0;
  // The flag is needed besides the zeroed time: with a tick of 300 and an interval of 1000, 300 -
  // 0 is still below the interval and the send would be held back.
  x.udp_send_now = true;
}

// Whether the send interval allows a datagram now; if so, counts it as sent.
bool TakeSendTurn(SourceExtra& x, uint32_t tick, bool doubles) {
  // The unsigned difference stays right when the tick counter wraps past zero.
  if (!x.udp_send_now && tick - x.lastUDPOut < x.nextUDPOutInterval) return false;
  x.udp_send_now = false;
  x.lastUDPOut = tick;
  ++x.unAckedPackets;
  // After ResetSends(x, 1000) the first send goes at once and leaves 2000 here, so the repeats
  // follow 2, 4, 8 and 16 s after one another: at 0, 2, 6, 14 and 30 s.
  if (doubles) x.nextUDPOutInterval *= 2;
  return true;
}

// Entries are 6-byte strings, 4 of address and 2 of port, built here exactly as SendPush reads
// them. Every equal entry goes, so a duplicate cannot bring the same supernode back to the front.
void RemoveServer(trisorsa_download& s, uint32_t ip, uint16_t port) {
  const std::string entry = PutLe(ip, 4) + PutLe(port, 2);
  std::erase(s.his_servers, entry);
}

// The in-use mark is cleared while the pointer still leads to the piece; dropping the pointer
// first would leave the piece marked.
void ReleasePiece(trisorsa_download& s) {
  if (s.piece != nullptr) s.piece->FInUse = false;
  s.piece = nullptr;
}

// Opcode 2 to the supernode asked to relay; false when the source knows none.
bool SendPush(tdownload& d, trisorsa_download& s, SourceExtra& x, uint32_t tick) {
  // The supernode is chosen once and kept for the repeats, because StepPushing recognises the
  // answer by comparing its sender with this address.
  if (x.push_server_ip == 0) {
    if (s.his_servers.empty()) return false;
    const std::string& first = s.his_servers.front();
    x.push_server_ip = static_cast<uint32_t>(Le(first, 0, 4));
    x.push_server_port = static_cast<uint16_t>(Le(first, 4, 2));
  }
  // Waiting for the interval is not a failure: false would make StepPushing idle the source.
  if (!TakeSendTurn(x, tick, true)) return true;
  SendTo(s.UDP_Socket, x.push_server_ip, x.push_server_port,
         std::string(1, static_cast<char>(kOpPushRequest)) + PutLe(s.ip, 4) + d.hash_sha1 +
             PutLe(x.udp_handle, 4));
  return true;
}

void SendCheck(tdownload& d, trisorsa_download& s, SourceExtra& x, uint32_t tick) {
  if (!TakeSendTurn(x, tick, true)) return;
  SendTo(s.UDP_Socket, s.ip, x.UDPNatPort, Head(kOpCheck, d, x));
}

// Opcode 20 for the index bytes not yet here; false when the index cannot be received.
bool SendIndexRequest(EngineLists& lists, tdownload& d, trisorsa_download& s, SourceExtra& x,
                      const ReceiveHooks& hooks, uint32_t tick) {
  // The mark on the download makes StepCheck turn other sources away while this one fetches, so
  // two sources do not append to the same stream. The mark on the source records who must clear
  // it.
  d.is_getting_phash = true;
  x.getting_phash = true;
  if (d.phash_Stream == nullptr) {
    bool completed = false;
    if (!hooks.start_phash || !hooks.start_phash(d, s, {}, completed) ||
        d.phash_Stream == nullptr) {
      x.failed_ichdb_ret = true;
      SourceDoIdle(lists, s, true, tick);
      return false;
    }
  }
  if (!TakeSendTurn(x, tick, true)) return true;
  // The bytes already stored are the offset asked for, so a repeat after a loss asks for the same
  // part and a request after an append asks for the next one.
  const int64_t have = std::max<int64_t>(d.phash_Stream->Size(), 0);
  SendTo(s.UDP_Socket, s.ip, x.UDPNatPort,
         Head(kOpIndexRequest, d, x) + PutLe(static_cast<uint64_t>(have), 4));
  return true;
}

// Four hex digits from a 16-bit draw, for example 48879 gives BEEF; without a draw function the
// result is 0000.
std::string Hex4(const ReceiveHooks& hooks) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const uint32_t v = hooks.draw ? hooks.draw(65536) : 0;
  return {kHex[v >> 12 & 15], kHex[v >> 8 & 15], kHex[v >> 4 & 15], kHex[v & 15]};
}

// What the header fields of a piece answer say.
struct AnswerFields {
  std::optional<std::string> nickname;
  std::optional<std::string> agent;
  std::optional<std::string> data_hash;
  std::optional<std::string_view> data;
  bool data_fills = false;  // the data field ends the datagram exactly
};

// Reads the fields from byte 33 (outside input); with `until_data` stops at the data field,
// otherwise at the first field that is not a nickname, alternate sources, agent or details.
AnswerFields ReadFields(std::string_view g, bool until_data, tdownload& d, trisorsa_download& s,
                        const UdpHooks& udp) {
  AnswerFields f;
  size_t at = kPieceHead;
  // A field is 2 bytes of length, 1 of type, then its data: a 10-byte field at offset 33 has its
  // data at 36 and the next field starts at 46. Alternate sources and details take effect as they
  // are read, even if the caller then rejects the answer's data.
  while (at + 3 <= g.size()) {
    const size_t length = static_cast<size_t>(Le(g, at, 2));
    const auto type = static_cast<uint8_t>(g[at + 2]);
    // The length comes from the peer, so a field that would run past the datagram ends the
    // reading; the fields before it stay valid.
    if (at + 3 + length > g.size()) break;
    const std::string_view data = g.substr(at + 3, length);
    at += 3 + length;
    if (!until_data && type != kTypeNickname && type != kTypeAltSources && type != kTypeAgent &&
        type != kTypeDetails) {
      break;
    }
    switch (type) {
      case kTypeNickname:
        f.nickname = std::string(data);
        break;
      case kTypeAltSources:
        if (udp.alt_sources) udp.alt_sources(d, data);
        break;
      case kTypeAgent:
        f.agent = std::string(data);
        break;
      case kTypeDetails:
        // The port is read at offset 4 and the inner address at 6, then supernodes of 6 bytes
        // each. 22 bytes therefore hold two supernodes, and an incomplete last entry is ignored.
        if (data.size() >= 10) {
          s.porta = static_cast<uint16_t>(Le(data, 4, 2));
          s.ip_interno = static_cast<uint32_t>(Le(data, 6, 4));
          for (size_t e = 10; e + 6 <= data.size(); e += 6) {
            const auto ip = static_cast<uint32_t>(Le(data, e, 4));
            const auto port = static_cast<uint16_t>(Le(data, e + 4, 2));
            s.InsertServer(ip, port, false);
            if (udp.supernode_candidate) udp.supernode_candidate(s.ip, ip, port);
          }
        }
        break;
      case kTypeDataHash:
        f.data_hash = std::string(data);
        break;
      case kTypeData:
        if (until_data) {
          f.data = data;
          // `at` already points past this field here, so equality means that nothing follows the
          // data and nothing of it was cut off.
          f.data_fills = at == g.size();
          return f;
        }
        break;
      default:
        break;
    }
  }
  return f;
}

// The agent's name: its first word, capitalised; its version: the text after the blank, or
// from the first digit on.
void ApplyAgent(trisorsa_download& s, const std::string& agent, std::string& name) {
  // "foo 1.2" gives version "1.2" and name "Foo". An agent with neither blank nor digit, such as
  // "ZELK", becomes "Zelk" and leaves the stored version as it was.
  const size_t blank = agent.find(' ');
  if (blank != std::string::npos) {
    s.version = agent.substr(blank + 1);
  } else if (const size_t digit = agent.find_first_of("0123456789"); digit != std::string::npos) {
    s.version = agent.substr(digit);
  }
  name = agent.substr(0, blank);
  for (size_t i = 0; i < name.size(); ++i) {
    // toupper and tolower are undefined for negative values, which a plain char from the peer
    // could hold.
    const auto c = static_cast<unsigned char>(name[i]);
    name[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
}

void ComposeNickname(trisorsa_download& s, const std::string& nick, const std::string& agent,
                     const ReceiveHooks& hooks) {
  if (!nick.empty() && !agent.empty()) {
    s.nickname = nick + "@" + agent;
  } else if (agent.empty()) {
    // TakePiece comes through here for each data answer, and only the first request of a range
    // carries header fields. An existing name is therefore kept when an answer names no agent.
    if (s.nickname.size() < 2) s.nickname = "taliq_" + Hex4(hooks) + "@????";
  } else {
    s.nickname = "taliq_" + Hex4(hooks) + "@" + agent;
  }
}

// Waits for either of two senders: the supernode, which reports whether it relayed the request, or
// the source itself, whose ping may come first. Both ways lead to the file check.
bool StepPushing(EngineLists& lists, tdownload& d, trisorsa_download& s, SourceExtra& x,
                 uint32_t tick) {
  if (const auto g = Receive(s.UDP_Socket, kPushAnswerSize)) {
    if (x.push_server_ip != 0 && g->ip == x.push_server_ip) {
      // A relayed answer must exceed 28 bytes and carries the source's outside port in bytes 1 and
      // 2. A shorter answer from the supernode counts as a refusal whatever its opcode.
      if (g->bytes.size() > 28 && g->opcode() == kOpRelayed) {
        x.UDPNatPort = static_cast<uint16_t>(Le(g->bytes, 1, 2));
        s.state = tSourceState::srs_waitingForUserUdpAck;
        ResetSends(x, 1000);
        SendCheck(d, s, x, tick);
      } else if (g->opcode() == kOpNotUser || g->opcode() == kOpNoUdpPort ||
                 g->bytes.size() <= 28) {
        RemoveServer(s, x.push_server_ip, x.push_server_port);
        SourceDoIdle(lists, s, true, tick);
      }
    } else if (g->ip == s.ip) {
      // The port the datagram came from is the one that reaches the source through its NAT, so it
      // is stored before the check is sent there.
      x.UDPNatPort = g->port;
      if (g->bytes.size() == 1 && g->opcode() == kOpPing) {
        s.state = tSourceState::srs_waitingForUserUdpAck;
        ResetSends(x, 1000);
        SendCheck(d, s, x, tick);
      }
    }
    return true;
  }
  if (x.unAckedPackets < kMaxUnanswered) {
    if (!SendPush(d, s, x, tick)) SourceDoIdle(lists, s, true, tick);
    return false;
  }
  // A supernode that left five requests unanswered is dropped from the source's list, like one
  // that refused.
  RemoveServer(s, x.push_server_ip, x.push_server_port);
  SourceDoIdle(lists, s, true, tick);
  return false;
}

bool StepCheck(EngineLists& lists, tdownload& d, trisorsa_download& s, SourceExtra& x,
               const SourceSteps& steps, const ReceiveHooks& hooks, uint32_t tick) {
  const auto g = Receive(s.UDP_Socket, kCheckAnswerSize);
  if (!g) {
    if (x.unAckedPackets < kMaxUnanswered) {
      SendCheck(d, s, x, tick);
    } else {
      SourceDoIdle(lists, s, true, tick);
    }
    return false;
  }
  if (g->ip != s.ip) {
    SourceDoIdle(lists, s, true, tick);
    return true;
  }
  // Later requests go to the port this answer came from, which may differ from the one the
  // supernode named.
  x.UDPNatPort = g->port;
  if (g->opcode() == kOpPing) {
    // A ping shows that the path is open, so the count of unanswered checks starts again and a new
    // check goes at once; its repeats begin after 4 s, since the interval of 2000 doubles with the
    // first send.
    ResetSends(x, 2000);
    SendCheck(d, s, x, tick);
    return true;
  }
  if (g->opcode() == kOpNotAvailable) {
    // The sharer also answers so while its library pass runs and the file is not yet listed:
    // the source is tried again after the usual back-off of an idle source.
    SourceDoIdle(lists, s, true, tick);
    return true;
  }
  if (g->opcode() != kOpAvailable) {
    SourceDestroy(lists, d, s, false);
    return true;
  }
  // is_getting_phash is set while another source fetches the index; this one steps back instead of
  // fetching it too or asking for data.
  if (g->bytes.size() <= 24 || !Matches(*g, d, x) || d.is_getting_phash) {
    SourceDoIdle(lists, s, true, tick);
    return true;
  }
  // Without the piece list no range can be checked against its hash, so the index is fetched
  // first. EndIndex then returns the source to this check, which passes this branch once the
  // pieces are loaded.
  if (d.size > 0 && d.FPieceSize > 0 && d.FPieces.empty()) {
    s.start_byte = 0;
    s.end_byte = 2;
    s.global_size = 3;
    ReleasePiece(s);
    ResetSends(x, 1000);
    s.state = tSourceState::srs_UDPreceivingICH;
    SendIndexRequest(lists, d, s, x, hooks, tick);
    return true;
  }
  if (d.FPieces.empty() && d.FPieceSize > 0) return true;
  // SendUdpPieceRequest adds the header fields only in this state, so it must be set before the
  // request below.
  s.state = tSourceState::srs_waitingForUserUDPPieceAck;
  if (!steps.assign_range(d, s)) {
    SourceDoIdle(lists, s, true, tick);
    return true;
  }
  ResetSends(x, kUdpPieceRetryMs);
  s.progress_su_disco = 0;
  // end_byte is inclusive: 0 to 65535 is 65536 bytes. The request takes its offset and size from
  // these two values, so they are set before it is sent.
  s.size_to_receive = s.end_byte - s.start_byte + 1;
  SendUdpPieceRequest(lists, d, s, steps, tick);
  return true;
}

void ClearIndexMarks(tdownload& d, SourceExtra& x) {
  // Only the source that set the download's mark may clear it; otherwise a source giving up would
  // unmark a fetch that another one still runs.
  if (!x.getting_phash) return;
  x.getting_phash = false;
  d.is_getting_phash = false;
}

// The whole index is here: check it and start over with the file check.
void EndIndex(EngineLists& lists, tdownload& d, trisorsa_download& s, SourceExtra& x,
              const ReceiveHooks& hooks, uint32_t tick) {
  bool completed = false;
  // A missing hook, a corrupt index and one that is not complete all end alike: the source goes
  // idle and the stream is left in place.
  if (!hooks.corrupt_phash || hooks.corrupt_phash(d, s, completed) || !completed) {
    SourceDoIdle(lists, s, true, tick);
    return;
  }
  ClearIndexMarks(d, x);
  // SendIndexRequest opens a stream only when there is none, so the finished one is released here.
  d.phash_Stream.reset();
  if (hooks.load_pieces) hooks.load_pieces(d);
  if (d.FPieces.empty()) {
    x.failed_ichdb_ret = true;
    SourceDoIdle(lists, s, true, tick);
    return;
  }
  // Nothing is sent here: the next step finds no datagram, and the send-now flag lets StepCheck
  // send a fresh check at once.
  s.state = tSourceState::srs_waitingForUserUdpAck;
  ResetSends(x, 1000);
  s.progress_su_disco = 0;
}

bool StepIndex(EngineLists& lists, tdownload& d, trisorsa_download& s, SourceExtra& x,
               const ReceiveHooks& hooks, uint32_t tick) {
  auto g = Receive(s.UDP_Socket, kIndexAnswerSize);
  // A datagram of 28 bytes or fewer is not taken: the answer to a file check sent again after
  // a ping can arrive once the index is asked for.
  if (g && g->ip == s.ip && g->bytes.size() > 28) {
    x.UDPNatPort = g->port;
    if (!Matches(*g, d, x)) {
      SourceDoIdle(lists, s, true, tick);
      return true;
    }
    switch (g->opcode()) {
      case kOpData: {
        const int64_t have = d.phash_Stream ? d.phash_Stream->Size() : -1;
        // Only the part that continues the stream is taken. A repeated or late datagram carries
        // another offset, and appending it would spoil the index. Without a stream `have` is -1,
        // which no offset can equal.
        if (g->bytes.size() < kIndexHead + 1 || static_cast<int64_t>(Le(g->bytes, 25, 4)) != have) {
          break;  // not what was asked for: as if nothing came
        }
        if (hooks.append_phash) hooks.append_phash(d, std::string_view(g->bytes).substr(kIndexHead));
        // A full datagram means more may follow and a shorter one is the last. If the index fills
        // its last datagram exactly, one more request is sent and the index-end opcode closes it.
        if (g->bytes.size() == kFullIndexDatagram) {
          ResetSends(x, 1000);
          SendIndexRequest(lists, d, s, x, hooks, tick);
        } else {
          EndIndex(lists, d, s, x, hooks, tick);
        }
        return true;
      }
      case kOpIndexEnd:
        EndIndex(lists, d, s, x, hooks, tick);
        return true;
      case kOpNoIndex:
      case kOpIndexReadFailed:
      case kOpIndexNotShared:
        ClearIndexMarks(d, x);
        SourceDoIdle(lists, s, true, tick);
        return true;
      default:
        return true;
    }
  }
  if (x.unAckedPackets < kMaxUnanswered) {
    SendIndexRequest(lists, d, s, x, hooks, tick);
  } else {
    SourceDoIdle(lists, s, true, tick);
  }
  return false;
}

// Runs once per range, on its first answer: the state change here keeps later answers from
// counting the source in num_in_down again.
void BeginUdpRange(tdownload& d, trisorsa_download& s, SourceExtra& x, uint32_t tick) {
  s.size_to_receive = s.end_byte - s.start_byte + 1;
  s.speed = 0;
  s.progress = 0;
  s.progress_su_disco = 0;
  x.udp_bytes_prima = 0;
  x.udp_sampled_at = tick;
  s.queued_position = 0;
  s.tick_attivazione = tick;
  s.last_in = tick;
  s.state = tSourceState::srs_UDPDownloading;
  d.state = TDownloadState::dlDownloading;
  ++d.num_in_down;
}

// A piece answer at the offset asked for: its fields, then its data when it is whole.
void TakePiece(EngineLists& lists, tdownload& d, trisorsa_download& s, SourceExtra& x,
               const Datagram& g, const SourceSteps& steps, const ReceiveHooks& hooks,
               const UdpHooks& udp, ReceiveCounters& counters, uint32_t tick) {
  if (s.state == tSourceState::srs_waitingForUserUDPPieceAck) BeginUdpRange(d, s, x, tick);
  const AnswerFields f = ReadFields(g.bytes, true, d, s, udp);
  // Nothing is re-armed on this path, so the request is repeated only when its interval has
  // passed.
  if (!f.data) return;
  std::string agent_name;
  if (f.agent) ApplyAgent(s, *f.agent, agent_name);
  ComposeNickname(s, f.nickname.value_or(""), agent_name, hooks);
  // The limit by size_to_receive keeps a peer from writing beyond the range it was given, and a
  // data field that does not end the datagram exactly is not trusted to be whole.
  if ((s.piece == nullptr && !d.FPieces.empty()) || !f.data_fills ||
      static_cast<int64_t>(f.data->size()) > s.size_to_receive || f.data->empty()) {
    return;
  }
  // Progress has not moved yet, so the request sent at once asks for the same offset again.
  if (f.data_hash && *f.data_hash != Sha1Str(*f.data)) {
    ResetSends(x, kUdpPieceRetryMs);
    SendUdpPieceRequest(lists, d, s, steps, tick);
    return;
  }
  if (x.cache == nullptr) {
    if (d.stream == nullptr) return;
    // The cache starts at the absolute file position of the first byte to come and serves the
    // following datagrams of the range.
    x.cache = std::make_unique<TWriteCache>(d.stream.get(), s.start_byte + s.progress_su_disco);
  }
  hooks.write(d, s, *x.cache, f.data->data(), f.data->size());
  const auto got = static_cast<int64_t>(f.data->size());
  // This moves the next offset: with start_byte 1000 and 500 bytes taken, 1500 is asked for next,
  // and a second copy of the datagram for 1000 no longer matches in StepPiece.
  s.progress_su_disco += got;
  s.progress += got;
  d.progress += got;
  counters.brecv += got;
  counters.brecvmega += got;
  s.last_in = tick;
  s.size_to_receive -= got;
  // A failed write ends the range at once; its end finds the download's file error.
  if (s.size_to_receive > 0 && x.cache->ok()) {
    ResetSends(x, kUdpPieceRetryMs);
    SendUdpPieceRequest(lists, d, s, steps, tick);
    return;
  }
  // Nothing may use the source after these calls, which end its range and may change its place in
  // the lists.
  TakeOffDuty(lists, s);
  SourceTerminatedOnDuty(lists, s, steps, hooks, tick);
}

bool StepPiece(EngineLists& lists, tdownload& d, trisorsa_download& s, SourceExtra& x,
               const SourceSteps& steps, const ReceiveHooks& hooks, const UdpHooks& udp,
               ReceiveCounters& counters, uint32_t tick) {
  const auto g = Receive(s.UDP_Socket, kPieceAnswerSize);
  // At least 33 bytes are required, so the 64-bit offset at 25 can be read and the fields can
  // start at 33.
  if (g && g->ip == s.ip && g->bytes.size() > kPieceHead - 1) {
    if (!Matches(*g, d, x)) {
      SourceDoIdle(lists, s, true, tick);
      return true;
    }
    x.UDPNatPort = g->port;
    const auto asked = static_cast<uint64_t>(s.start_byte + s.progress_su_disco);
    switch (g->opcode()) {
      case kOpData:
        // Answers carry no sequence number; the offset does that work, and one for another place
        // in the file is treated as silence.
        if (Le(g->bytes, 25, 8) != asked) break;  // as if nothing came
        TakePiece(lists, d, s, x, *g, steps, hooks, udp, counters, tick);
        return true;
      case kOpBusy: {
        const AnswerFields f = ReadFields(g->bytes, false, d, s, udp);
        std::string nick = f.nickname.value_or("");
        if (nick.empty()) nick = "taliq_" + Hex4(hooks);
        std::string agent_name;
        ApplyAgent(s, f.agent && !f.agent->empty() ? *f.agent : std::string("ZELK"), agent_name);
        ComposeNickname(s, nick, agent_name, hooks);
        // The busy peer is asked again a minute later: at tick 5000 the poll time becomes 65000.
        s.next_poll = tick + kBusyPollMs;
        SourceDoIdle(lists, s, true, tick);
        // Set after SourceDoIdle so that this value stands whatever that call leaves in the field.
        s.queued_position = kBusyPosition;
        return true;
      }
      case kOpError:
        SourceDestroy(lists, d, s, false);
        return true;
      default:
        return true;
    }
  }
  // Piece requests do not double their interval, so the repeats come evenly, kUdpPieceRetryMs
  // apart.
  if (x.unAckedPackets < kMaxUnanswered) {
    SendUdpPieceRequest(lists, d, s, steps, tick);
  } else {
    SourceDoIdle(lists, s, true, tick);
  }
  return false;
}

}  // namespace

// Must name the same states as the switch in UdpStep: RunUdpSources and UdpSockets pass over a
// source whose state is missing here, and it would then wait without being stepped or polled.
bool IsUdpState(tSourceState state) {
  return state == tSourceState::srs_UDPPushing ||
         state == tSourceState::srs_waitingForUserUdpAck ||
         state == tSourceState::srs_UDPreceivingICH ||
         state == tSourceState::srs_UDPDownloading ||
         state == tSourceState::srs_waitingForUserUDPPieceAck;
}

void SendUdpPieceRequest(EngineLists& lists, tdownload& d, trisorsa_download& s,
                         const SourceSteps& steps, uint32_t tick) {
  SourceExtra& x = lists.extras[&s];
  if (s.UDP_Socket < 0 || !TakeSendTurn(x, tick, false)) return;
  // The size field has only 2 bytes; a remainder above kUdpMaxPiece is sent as 0, and an exact
  // size only once the rest of the range fits one answer.
  const int64_t want = s.size_to_receive <= kUdpMaxPiece ? std::max<int64_t>(s.size_to_receive, 0)
                                                         : 0;
  std::string datagram = Head(kOpPieceRequest, d, x) +
                         PutLe(static_cast<uint64_t>(s.start_byte + s.progress_su_disco), 8) +
                         PutLe(static_cast<uint64_t>(want), 2);
  // Only requests sent before the range's first answer introduce this node; later ones stay at 35
  // bytes.
  if (s.state == tSourceState::srs_waitingForUserUDPPieceAck && steps.udp_header_fields) {
    datagram += steps.udp_header_fields(d, s);
  }
  SendTo(s.UDP_Socket, s.ip, x.UDPNatPort, datagram);
}

bool UdpStep(EngineLists& lists, tdownload& d, trisorsa_download& s, const SourceSteps& steps,
             const ReceiveHooks& hooks, const UdpHooks& udp, ReceiveCounters& counters,
             uint32_t tick) {
  if (s.UDP_Socket < 0) {
    SourceDoIdle(lists, s, true, tick);
    return false;
  }
  SourceExtra& x = lists.extras[&s];
  switch (s.state) {
    case tSourceState::srs_UDPPushing:
      return StepPushing(lists, d, s, x, tick);
    case tSourceState::srs_waitingForUserUdpAck:
      return StepCheck(lists, d, s, x, steps, hooks, tick);
    case tSourceState::srs_UDPreceivingICH:
      return StepIndex(lists, d, s, x, hooks, tick);
    case tSourceState::srs_UDPDownloading:
    case tSourceState::srs_waitingForUserUDPPieceAck:
      return StepPiece(lists, d, s, x, steps, hooks, udp, counters, tick);
    default:
      return false;
  }
}

void RunUdpSources(EngineLists& lists, const SourceSteps& steps, const ReceiveHooks& hooks,
                   const UdpHooks& udp, ReceiveCounters& counters, uint32_t tick) {
  constexpr int kDatagramsPerPass = 20;
  for (auto& dp : lists.download_list) {
    tdownload& d = *dp;
    if (!IsActive(d)) continue;
    // Steps may remove sources from lista_risorse, so the loop runs over a copy of the pointers
    // instead of the list itself.
    std::vector<trisorsa_download*> order;
    for (const auto& s : d.lista_risorse) {
      if (IsUdpState(s->state)) order.push_back(s.get());
    }
    for (trisorsa_download* s : order) {
      // The limit keeps one fast source from holding the thread; what is left in its socket waits
      // for the next pass.
      for (int i = 0; i < kDatagramsPerPass; ++i) {
        // The pointer is only compared, not followed, until the list shows that the source still
        // exists.
        const bool still = std::any_of(d.lista_risorse.begin(), d.lista_risorse.end(),
                                       [&](const auto& p) { return p.get() == s; });
        if (!still || !IsUdpState(s->state)) break;
        try {
          if (!UdpStep(lists, d, *s, steps, hooks, udp, counters, tick)) break;
        } catch (const std::exception&) {
          // An exception, for example from a hook, ends this source's turn only; the other sources
          // and downloads still get theirs.
          break;
        }
      }
    }
  }
}

// The descriptors are borrowed for polling and stay with their sources; they must be collected
// anew after sources changed.
std::vector<int> UdpSockets(const EngineLists& lists) {
  std::vector<int> fds;
  for (const auto& d : lists.download_list) {
    for (const auto& s : d->lista_risorse) {
      if (IsUdpState(s->state) && s->UDP_Socket >= 0) fds.push_back(s->UDP_Socket);
    }
  }
  return fds;
}

// Returns a bound non-blocking socket that the caller must close, or -1 when the address is not
// valid IPv4 or no port could be bound.
int OpenUdpSocket(const std::string& address, const std::function<uint32_t(uint32_t)>& draw) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    ::close(fd);
    return -1;
  }
  constexpr int kTries = 8;
  for (int i = 0; i <= kTries; ++i) {
    // Eight tries at drawn ports from 1024 up, then port 0, with which the system picks a free
    // one. Without a draw function the eight tries all ask for port 1024.
    const uint32_t port = i == kTries ? 0 : 1024 + (draw ? draw(59000) : 0);
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace taliq::transfer::download
