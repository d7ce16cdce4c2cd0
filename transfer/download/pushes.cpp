/*
 * Asks a supernode to have a source connect to us, then matches the connection that comes in.
 * Push_Start_Request moves a source from srs_waitingPush to srs_TCPpushing and opens the supernode
 * connection; push_deal sends the request and leaves the source in srs_waitingIcomingConnection.
 * MatchPushedConnection finds that source by file hash and token and makes it srs_connected, while
 * ExpirePushes idles those that waited too long. `lists.pushes` holds at most one push for each
 * download, and its token ties the push to its source.
 */
#include "transfer/download/pushes.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "foundation/scramblers.h"
#include "transfer/download/sources.h"

namespace taliq::transfer::download {

using overlay::tSourceState;

namespace {

// Lowest byte first, dropping what lies above `bytes`: 0x1234 in two bytes gives 34 12.
void PutLe(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// The state must match as well as the token, so a source that has since moved on is not disturbed
// by a late push result.
trisorsa_download* FindSource(tdownload& d, tSourceState state, const std::string& token) {
  for (const auto& s : d.lista_risorse) {
    if (s->state == state && s->randoms == token) return s.get();
  }
  return nullptr;
}

// Removes the supernode from the source's list and idles it, keeping its connection.
void DropServer(EngineLists& lists, trisorsa_download& s, const PushState& push, uint32_t tick) {
  // Rebuilds the six-byte form, IP then port, that Push_Start_Request decodes, so that the whole
  // entry can be compared.
  std::string entry;
  PutLe(entry, push.server_ip, 4);
  PutLe(entry, push.server_port, 2);
  auto& servers = s.his_servers;
  servers.erase(std::remove(servers.begin(), servers.end(), entry), servers.end());
  SourceDoIdle(lists, s, false, tick);
}

void Fail(EngineLists& lists, tdownload& d, PushState& push, uint32_t tick) {
  if (trisorsa_download* s = FindSource(d, tSourceState::srs_TCPpushing, push.randoms)) {
    DropServer(lists, *s, push, tick);
  }
  // Destroys the PushState that `push` refers to, so this comes last and callers must not touch
  // the push or its iterator afterwards.
  lists.pushes.erase(&d);
}

// Sends what is left of the request; true once all is gone, false when it would block.
// Throws nothing; a failure is reported through `failed`.
bool SendRest(PushState& push, bool& failed) {
  // MSG_NOSIGNAL turns a closed connection into an error result instead of a SIGPIPE that could
  // end the process.
  const ssize_t n = ::send(push.socket->Socket(), push.out.data(), push.out.size(),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    failed = errno != EAGAIN && errno != EWOULDBLOCK;
    return false;
  }
  // After a partial send the rest stays for the next call: 30 of 80 bytes sent leaves 50 and
  // returns false with `failed` unset.
  push.out.erase(0, static_cast<size_t>(n));
  return push.out.empty();
}

}  // namespace

std::string PushRequestPacket(uint32_t ip_requested, uint16_t peer_port, std::string_view sha1,
                              std::string_view token, uint32_t server_ip, uint16_t server_port) {
  std::string payload;
  PutLe(payload, ip_requested, 4);
  PutLe(payload, peer_port, 2);
  payload.append(sha1);
  payload.append(token);
  payload.push_back(static_cast<char>(kPushKind));
  std::string ip;
  PutLe(ip, server_ip, 4);
  const std::string scrambled = scramble::E7(ip, server_port, payload);
  std::string packet;
  // The length covers only the scrambled payload, not itself or the byte 7 that follows: 60
  // scrambled bytes give 3C 00 07 and then the payload.
  PutLe(packet, scrambled.size(), 2);
  packet.push_back(7);
  packet += scrambled;
  return packet;
}

void Push_Start_Request(EngineLists& lists, const PushSteps& steps, uint32_t tick) {
  if (lists.pushes.size() >= kMaxPendingPushes) return;
  for (auto& dp : lists.download_list) {
    tdownload& d = *dp;
    if (!IsActive(d) || lists.pushes.count(&d) != 0) continue;
    for (const auto& sp : d.lista_risorse) {
      trisorsa_download& s = *sp;
      if (s.state != tSourceState::srs_waitingPush) continue;
      SourceExtra& extra = lists.extras[&s];
      // `pushed` is tested because last_out_push_req starts at 0, which would hold back a first
      // push at a low tick. Both are set before the attempt, so a failed one also waits out the
      // interval.
      if (extra.pushed && tick - extra.last_out_push_req < kPushIntervalMs) continue;
      extra.pushed = true;
      extra.last_out_push_req = tick;
      s.state = tSourceState::srs_TCPpushing;
      PushState push;
      push.tick = tick;
      push.randoms = s.randoms;
      push.ip_requested = s.ip;
      // Six bytes are read, low byte first: 01 02 03 04 90 1F give the IP 0x04030201 and port
      // 8080. The string must be at least that long, and an IP of 0 is refused below.
      const std::string first = s.GetFirstBinaryServerStr();
      for (int i = 0; i < 4; ++i) {
        push.server_ip |= static_cast<uint32_t>(static_cast<uint8_t>(first[i])) << (8 * i);
      }
      push.server_port = static_cast<uint16_t>(static_cast<uint8_t>(first[4]) |
                                               static_cast<uint8_t>(first[5]) << 8);
      if (push.server_ip == 0 || !steps.allowed(push.server_ip)) {
        // The push is not in `lists.pushes` yet, so there is nothing to erase and Fail is not
        // needed. Returning here means a failed attempt also uses up this call's single try.
        DropServer(lists, s, push, tick);
        return;
      }
      push.socket = steps.connect(push.server_ip, push.server_port);
      if (push.socket == nullptr) {
        DropServer(lists, s, push, tick);
        return;
      }
      push.out = PushRequestPacket(push.ip_requested, steps.peer_port, d.hash_sha1, push.randoms,
                                   push.server_ip, push.server_port);
      lists.pushes.emplace(&d, std::move(push));
      return;  // one new push connection per second
    }
  }
}

// Advances each push through connecting, sending and waiting for an answer, without blocking.
// `push.tick` restarts when a step completes, so each step gets its own time limit. A push whose
// download is not active stays as it is, though its time keeps running.
void push_deal(EngineLists& lists, const PushSteps& steps, uint32_t tick) {
  for (auto& dp : lists.download_list) {
    tdownload& d = *dp;
    auto it = lists.pushes.find(&d);
    if (it == lists.pushes.end()) continue;
    PushState& push = it->second;
    if (!IsActive(d)) continue;
    if (!push.connected) {
      if (tick - push.tick >= kPushStepMs) {
        Fail(lists, d, push, tick);
        continue;
      }
      const int32_t code = steps.poll_connection(*push.socket);
      // Result 11 leaves the push to be polled again on the next call; another non-zero result
      // fails it.
      if (code == 11) continue;
      if (code != 0) {
        Fail(lists, d, push, tick);
        continue;
      }
      push.tick = tick;
      push.connected = true;
    }
    if (!push.flushed) {
      if (tick - push.tick >= kPushStepMs) {
        Fail(lists, d, push, tick);
        continue;
      }
      bool failed = false;
      if (!SendRest(push, failed)) {
        if (failed) Fail(lists, d, push, tick);
        continue;
      }
      push.tick = tick;
      push.flushed = true;
      if (trisorsa_download* s = FindSource(d, tSourceState::srs_TCPpushing, push.randoms)) {
        s->state = tSourceState::srs_waitingIcomingConnection;
        // Starts the wait that ExpirePushes measures.
        s->tick_attivazione = tick;
      }
      continue;
    }
    if (tick - push.tick > kPushAnswerMs) {
      // Only the supernode connection is given up; the source goes on waiting for the peer.
      lists.pushes.erase(it);
      continue;
    }
    pollfd p{push.socket->Socket(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) continue;
    char answer[4];
    const ssize_t n = ::recv(push.socket->Socket(), answer, sizeof answer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Four '0' characters drop this supernode from the source's list and idle the source. Other
    // data, a closed connection or a receive error just ends the push and leaves the source
    // waiting.
    if (n == 4 && std::string_view(answer, 4) == "0000") {
      if (trisorsa_download* s =
              FindSource(d, tSourceState::srs_waitingIcomingConnection, push.randoms)) {
        DropServer(lists, *s, push, tick);
      }
    }
    lists.pushes.erase(it);
  }
}

namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lowest byte is printed first: 0x04030201 comes out as 1, 2, 3 and 4 joined by dots.
std::string Dotted(uint32_t ip) {
  return std::to_string(ip & 0xFF) + "." + std::to_string(ip >> 8 & 0xFF) + "." +
         std::to_string(ip >> 16 & 0xFF) + "." + std::to_string(ip >> 24);
}

}  // namespace

// Returns true only when a source has taken the socket; on false the caller still owns it. The
// first line must read "PUSH SHA1:", then 40 hexadecimal digits and the token.
bool MatchPushedConnection(EngineLists& lists, std::unique_ptr<net::TTCPBlockSocket>& socket,
                           const std::string& localip, int per_download,
                           const SourceSteps& steps, uint32_t tick) {
  if (socket == nullptr || socket->GetRemoteSinIP() == localip) return false;
  std::string_view text = socket->buffstr;
  if (text.substr(0, 5) != "PUSH ") return false;
  text.remove_prefix(5);
  text = text.substr(0, text.find('\n'));
  // Guarantees the 40 digits that the loop below indexes without further checks.
  if (text.substr(0, 5) != "SHA1:" || text.size() < 5 + 40) return false;
  text.remove_prefix(5);
  std::string sha1(20, '\0');
  for (size_t i = 0; i < 20; ++i) {
    const int hi = Nibble(text[2 * i]);
    const int lo = Nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    sha1[i] = static_cast<char>(hi << 4 | lo);
  }
  // A trailing carriage return or space would keep the token from equalling the source's
  // `randoms`.
  std::string token(text.substr(40));
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
  for (auto& dp : lists.download_list) {
    tdownload& d = *dp;
    if (d.hash_sha1 != sha1 || !IsActive(d)) continue;
    // Checked before a source is looked up, so a download at its limit leaves the waiting source
    // unchanged.
    if (static_cast<int>(d.num_in_down) >= per_download) return false;
    trisorsa_download* s = FindSource(d, tSourceState::srs_waitingIcomingConnection, token);
    if (s == nullptr) continue;
    bool assigned = ChooseRange(lists, d, *s, steps);
    // With no range to give, one trying source is dropped and the choice repeated once.
    if (!assigned && drop_one_trying_source(lists, d, tick)) {
      assigned = ChooseRange(lists, d, *s, steps);
    }
    if (!assigned) {
      SourceDoIdle(lists, *s, true, tick);
      return false;
    }
    // The socket changes owner only here, after each check has passed. Clearing buffstr removes
    // the PUSH line so it is not taken for part of the reply.
    s->socket_ = std::move(socket);
    s->socket_->buffstr.clear();
    s->socket_->port = s->porta;
    s->socket_->ip = Dotted(s->ip);
    s->tick_attivazione = tick;
    s->queued_position = 0;
    // The key and branch are set before build_request, which is handed the source and can read
    // them.
    s->actual_decrypt_key = steps.draw_key();
    s->encryption_branch = 1;
    s->out_buf = steps.build_request(d, *s);
    s->state = tSourceState::srs_connected;
    return true;
  }
  return false;
}

// Works from the source's own activation tick, so it also covers sources whose push entry is
// already gone.
void ExpirePushes(EngineLists& lists, uint32_t tick) {
  for (auto& dp : lists.download_list) {
    for (const auto& s : dp->lista_risorse) {
      if (s->state == tSourceState::srs_waitingIcomingConnection &&
          tick - s->tick_attivazione >= kPushIntervalMs) {
        SourceDoIdle(lists, *s, false, tick);
      }
    }
  }
}

}  // namespace taliq::transfer::download
