#include "transfer/download/receive.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>

#include "foundation/scramblers.h"
#include "overlay/turl.h"
#include "transfer/download/udp_client.h"
#include "transfer/peer/reply_reader.h"
#include "transfer/piece_size.h"

namespace taliq::transfer::download {

using overlay::TDownloadState;

namespace {

constexpr size_t kReadSize = 1024;
constexpr size_t kMinReplyBytes = 23;
// Without a bandwidth allowance a pass takes what the socket holds, up to this much a source.
// Larger passes mean fewer wake-ups per byte on both sides of the connection, which is where
// the time of a loopback or LAN transfer goes; the sources still take turns each pass.
constexpr size_t kUnlimitedPassBytes = 262144;
// A TCP source asks for its next range once this much of its current range is still to come.
// The peer then finds the request waiting as it sends the range's last bytes and its reply
// follows them on the connection; a peer answers the requests of a connection in turn, so the
// bytes on the connection are those of one request after another. The peer's enciphering,
// which its rate rests on, would otherwise wait for the last bytes to cross both ends and the
// request to come back.
constexpr int64_t kAskAheadBytes = 1 << 20;
constexpr uint32_t kShareIntervalMs = 500;
constexpr uint32_t kSlowStartMs = 5000;
constexpr uint8_t kBrokenFailures = 250;
constexpr int32_t kBusyPosition = 102;

// kClosed: the peer ended the connection (an orderly close or a reset); kFailed: any other
// failure.
enum class ReadResult { kData, kNothing, kClosed, kFailed };

// One read without waiting of at most `limit` bytes.
ReadResult ReadSome(trisorsa_download& s, char* buffer, size_t limit, size_t& got) {
  got = 0;
  if (s.socket_ == nullptr || s.socket_->Socket() < 0) return ReadResult::kFailed;
  const ssize_t n = ::recv(s.socket_->Socket(), buffer, limit, MSG_DONTWAIT);
  if (n > 0) {
    got = static_cast<size_t>(n);
    return ReadResult::kData;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult::kNothing;
  if (n == 0 || errno == ECONNRESET) return ReadResult::kClosed;
  return ReadResult::kFailed;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void Broken(EngineLists& lists, trisorsa_download& s, uint32_t tick) {
  s.num_fail = kBrokenFailures;
  s.attivato_ip = false;
  s.ICH_failed = true;
  SourceDoIdle(lists, s, true, tick);
}

std::string Hex2(uint32_t v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {kHex[v >> 4 & 15], kHex[v & 15]};
}

// "nick@Agent" from "x-my-nick" and "server".
std::string NicknameOf(const peer::HeaderPairs& fields, const ReceiveHooks& hooks,
                       std::string& version) {
  std::string nick = peer::FindHeader(fields, "x-my-nick").value_or("");
  const std::string lowered = Lower(nick);
  if (lowered.find("www.") != std::string::npos || lowered.find(".com") != std::string::npos) {
    nick.clear();
  }
  if (nick.empty()) {
    auto draw = [&] { return hooks.draw ? hooks.draw(255) : 0u; };
    nick = "taliq_" + Hex2(draw()) + Hex2(draw());
  }
  const std::string agent = peer::FindHeader(fields, "server").value_or("@????");
  const size_t blank = agent.find(' ');
  if (blank != std::string::npos) {
    version = agent.substr(blank + 1);
  } else {
    const size_t digit = agent.find_first_of("0123456789");
    version = digit == std::string::npos ? "" : agent.substr(digit);
  }
  std::string name;
  for (char c : agent) {
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    name.push_back(c);
  }
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return nick + "@" + name;
}

bool SameNickname(const tdownload& d, const trisorsa_download& s, const std::string& nick) {
  const std::string lowered = Lower(nick);
  return std::any_of(d.lista_risorse.begin(), d.lista_risorse.end(), [&](const auto& o) {
    return o.get() != &s && Lower(o->nickname) == lowered;
  });
}

// 0 accepted (2xx), 2 refused (3xx, 4xx, unreadable), 1 busy (anything else).
int Classify(const peer::ReplyHead& head) {
  if (head.status_line.find("HTTP") == std::string::npos || head.code == 0) return 2;
  if (head.code >= 200 && head.code < 300) return 0;
  if (head.code >= 300 && head.code < 500) return 2;
  return 1;
}

void ApplySize(EngineLists& lists, tdownload& d, trisorsa_download& s,
               const peer::HeaderPairs& fields, const ReceiveHooks& hooks, uint32_t tick) {
  d.size = peer::ParseXSize(peer::FindHeader(fields, "x-size").value_or(""));
  if (d.size <= 0) {
    d.size = 0;
    SourceDoIdle(lists, s, true, tick);
  } else {
    d.FPieceSize = ICH_calc_chunk_size(d.size);
    s.state = tSourceState::srs_readytorequest;
    s.tick_attivazione = tick;
  }
  const std::pair<const char*, std::string tdownload::*> tags[] = {
      {"x-title", &tdownload::title},       {"x-artist", &tdownload::artist},
      {"x-album", &tdownload::album},       {"x-type", &tdownload::category},
      {"x-language", &tdownload::language}, {"x-date", &tdownload::date},
      {"x-comments", &tdownload::comments}};
  for (const auto& [name, field] : tags) {
    if (auto value = peer::FindHeader(fields, name)) d.*field = overlay::turl::URLdecode(*value);
  }
  if (hooks.size_known) hooks.size_known(d);
}

// Where the peer is reached: its supernodes, port and LAN address.
void ApplyHostInfo(trisorsa_download& s, const peer::HeaderPairs& fields) {
  const auto info = peer::ReadHostInfo(fields);
  if (!info) return;
  if (info->scrambled) {
    if (info->port) s.InsertServer(info->server_ip, info->server_port, true);
  } else if (info->port) {
    s.his_servers.clear();
    for (size_t at = 0; at + 6 <= info->servers.size(); at += 6) {
      if (s.his_servers.size() >= trisorsa_download::kMaxServers) break;
      const std::string_view e(info->servers.data() + at, 6);
      const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(e[i])); };
      s.InsertServer(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24,
                     static_cast<uint16_t>(byte(4) | byte(5) << 8), false);
    }
  }
  if (info->port) s.porta = *info->port;
  if (info->lan_ip) s.ip_interno = *info->lan_ip;
}

void FailPhash(EngineLists& lists, trisorsa_download& s, uint32_t tick) {
  lists.extras[&s].failed_ichdb_ret = true;
  SourceDoIdle(lists, s, true, tick);
}

void FinishPhash(EngineLists& lists, tdownload& d, trisorsa_download& s,
                 const ReceiveHooks& hooks, uint32_t tick) {
  d.phash_Stream.reset();
  d.is_getting_phash = false;
  lists.extras[&s].getting_phash = false;
  if (hooks.load_pieces) hooks.load_pieces(d);
  if (d.FPieces.empty()) {
    FailPhash(lists, s, tick);
    return;
  }
  s.state = tSourceState::srs_readytorequest;
  s.tick_attivazione = tick;
}

std::string UpperHex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += Hex2(c);
  return out;
}

// The answer to a piece-hash request; a source that cannot give the list is not asked again
// while the download has no piece table.
// Returns whether the reply carried a piece-hash list answer ("phashidx").
bool PieceHashHeaders(EngineLists& lists, tdownload& d, trisorsa_download& s,
                      const peer::ReplyHead& head, const ReceiveHooks& hooks, uint32_t tick) {
  const auto index = peer::FindHeader(head.fields, "phashidx");
  if (!index) {
    FailPhash(lists, s, tick);
    return false;
  }
  if (*index != UpperHex(d.hash_sha1)) {
    d.is_getting_phash = false;
    d.phash_Stream.reset();
    FailPhash(lists, s, tick);
    return true;
  }
  if (const auto size = peer::FindHeader(head.fields, "phsize")) {
    const auto piece = peer::ParseDecimal64(*size);
    if (piece && *piece > 0 && *piece != d.FPieceSize) {
      FailPhash(lists, s, tick);
      return true;
    }
  }
  s.state = tSourceState::srs_receivingICH;
  s.last_in = tick;
  bool completed = false;
  if (!hooks.start_phash || !hooks.start_phash(d, s, head.body, completed)) {
    FailPhash(lists, s, tick);
    return true;
  }
  if (completed) FinishPhash(lists, d, s, hooks, tick);
  return true;
}

// A source sending the piece-hash list: reads, deciphers and appends what came.
void ReceivePhash(EngineLists& lists, tdownload& d, trisorsa_download& s,
                  const ReceiveHooks& hooks, uint32_t tick) {
  if (tick - s.last_in > kSilenceMs) {
    FailPhash(lists, s, tick);
    return;
  }
  char buffer[kReadSize];
  size_t got = 0;
  const ReadResult r = ReadSome(s, buffer, sizeof buffer, got);
  if (r == ReadResult::kNothing) return;
  if (r != ReadResult::kData) {
    FailPhash(lists, s, tick);
    return;
  }
  const std::string clear =
      scramble::D54Var(std::string_view(buffer, got), s.actual_decrypt_key, &s.actual_decrypt_key);
  s.last_in = tick;
  hooks.append_phash(d, clear);
  bool completed = false;
  if (hooks.corrupt_phash(d, s, completed)) {
    FailPhash(lists, s, tick);
    return;
  }
  if (completed) FinishPhash(lists, d, s, hooks, tick);
}

void ParseResponse(EngineLists& lists, tdownload& d, trisorsa_download& s,
                   const peer::ReplyHead& head, const ReceiveHooks& hooks, uint32_t tick) {
  s.socket_->buffstr.clear();
  std::string version;
  const std::string nick = NicknameOf(head.fields, hooks, version);
  if (const auto agent = peer::FindHeader(head.fields, "server");
      agent && !s.isFirewalled && peer::IsBootstrapAgent(*agent) && hooks.bootstrap_hint &&
      s.ip != 0 && s.porta != 0) {
    hooks.bootstrap_hint(s.ip, s.porta);
  }
  if (SameNickname(d, s, nick)) {
    SourceDestroy(lists, d, s, false);
    return;
  }
  s.nickname = nick;
  s.version = version;
  ApplyHostInfo(s, head.fields);
  if (d.FPieces.empty() && d.FPieceSize > 0 && PieceHashHeaders(lists, d, s, head, hooks, tick)) {
    return;
  }
  if (hooks.alt_source) {
    for (const std::string& alt : peer::FindHeaders(head.fields, "x-alt")) hooks.alt_source(d, alt);
  }
  if (peer::FindHeader(head.fields, "x-size")) {
    ApplySize(lists, d, s, head.fields, hooks, tick);
    return;
  }
  if (auto queued = peer::FindHeader(head.fields, "x-queued")) {
    ++lists.extras[&s].succesfull_factor;
    s.next_poll = tick + kBusyPollMs;
    if (auto position = peer::ParseQueuePosition(*queued)) {
      s.queued_position = static_cast<int32_t>(*position);
    }
    SourceDoIdle(lists, s, true, tick);
    return;
  }
  if (d.FPieceSize > 0 && (d.FPieces.empty() || s.piece == nullptr)) {
    SourceDoIdle(lists, s, true, tick);
    return;
  }
  s.out_buf.clear();
  s.num_fail = 0;
  switch (Classify(head)) {
    case 1:
      ++lists.extras[&s].succesfull_factor;
      s.queued_position = kBusyPosition;
      s.next_poll = tick + kBusyPollMs;
      SourceDoIdle(lists, s, true, tick);
      return;
    case 2:
      SourceDestroy(lists, d, s, true);
      return;
    default:
      break;
  }
  const auto range = peer::ParseContentRange(peer::FindHeader(head.fields, "content-range")
                                                 .value_or(""));
  if (!range || range->start != s.start_byte || range->end != s.end_byte ||
      range->size != d.size) {
    s.num_fail = kBrokenFailures;
    s.attivato_ip = false;
    SourceDoIdle(lists, s, true, tick);
    return;
  }
  ReceiveCounters local;
  ReceiveCounters& counters = hooks.counters != nullptr ? *hooks.counters : local;
  if (BeginDownload(lists, d, s, head.body, hooks, counters, tick)) {
    lists.extras[&s].succesfull_factor += 10;
    if (hooks.offer_supernodes) hooks.offer_supernodes(s);
    if (hooks.receiving_began) hooks.receiving_began();
  }
}

// A download whose file could not be written begins nothing more: every source stops, none is
// blamed, and no piece is checked.
void EndFileError(EngineLists& lists, tdownload& d, uint32_t tick) {
  std::vector<trisorsa_download*> all;
  for (const auto& s : d.lista_risorse) all.push_back(s.get());
  for (trisorsa_download* s : all) SourceDoIdle(lists, *s, true, tick);
}

// Writes `n` deciphered bytes of the source's range and counts them; the cache hashes them when
// they make up its piece. False when a write to the file has failed: the download then has
// its file error and its sources are idle.
bool WriteRange(EngineLists& lists, SourceExtra& x, tdownload& d, trisorsa_download& s,
                const char* data, size_t n, const ReceiveHooks& hooks, ReceiveCounters& counters,
                uint32_t tick) {
  hooks.write(d, s, *x.cache, data, n);
  const auto got = static_cast<int64_t>(n);
  if (x.piece_hashed >= 0) x.piece_hashed += got;
  s.progress_su_disco += got;
  counters.brecv += got;
  counters.brecvmega += got;
  s.progress += got;
  d.progress += got;
  s.size_to_receive -= got;
  if (x.cache->ok()) return true;
  TakeOffDuty(lists, s);  // closing the cache marks the file error
  EndFileError(lists, d, tick);
  return false;
}

// Deciphers (in place) and writes `n` received bytes of the source's range; false when they
// were not written (no cache, or the write failed: WriteRange).
bool TakeBytes(EngineLists& lists, tdownload& d, trisorsa_download& s, char* data, size_t n,
               const ReceiveHooks& hooks, ReceiveCounters& counters, uint32_t tick) {
  auto* bytes = reinterpret_cast<uint8_t*>(data);
  s.actual_decrypt_key = scramble::D54Into(bytes, bytes, n, s.actual_decrypt_key);
  SourceExtra& x = lists.extras[&s];
  if (x.cache == nullptr) return false;
  if (!WriteRange(lists, x, d, s, data, n, hooks, counters, tick)) return false;
  s.last_in = tick;
  return true;
}

// Clears what the source kept of its finished range, ready for the next one.
void ClearFinishedRange(trisorsa_download& s, uint32_t tick) {
  if (s.socket_ != nullptr) s.socket_->buffstr.clear();
  s.out_buf.clear();
  s.progress = 0;
  s.global_size = 0;
  s.queued_position = 0;
  s.progress_su_disco = 0;
  s.tick_attivazione = tick;
}

// The request for the source's assigned range, under a fresh key; the source is connected.
void PrepareRequest(const SourceSteps& steps, tdownload& d, trisorsa_download& s, uint32_t tick) {
  s.actual_decrypt_key = steps.draw_key();
  s.encryption_branch = 1;
  s.out_buf = steps.build_request(d, s);
  s.state = tSourceState::srs_connected;
  s.tick_attivazione = tick;
  s.speed = 0;
}

// Sends what it can of `out` on the source's connection without waiting; the rest stays in
// `out`. A failed send leaves it all there, for the request's own send to find the failure.
void SendAhead(trisorsa_download& s, std::string& out) {
  const ssize_t sent =
      ::send(s.socket_->Socket(), out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent > 0) out.erase(0, static_cast<size_t>(sent));
}

// Once the rest of a TCP source's range is within kAskAheadBytes, takes the source's next range
// and sends its request under a fresh key, keeping the current range in the source's record;
// the range is looked for once per range.
void AskAhead(EngineLists& lists, tdownload& d, trisorsa_download& s, const SourceSteps& steps) {
  if (s.size_to_receive <= 0 || s.size_to_receive > kAskAheadBytes) return;
  SourceExtra& x = lists.extras[&s];
  if (x.ahead_tried || s.piece == nullptr || s.socket_ == nullptr || s.socket_->Socket() < 0 ||
      d.FPieceSize <= 0 || d.state == TDownloadState::dlFileError) {
    return;
  }
  x.ahead_tried = true;
  // The next range's request is built from the source's record, which keeps the current range.
  TDownloadPiece* const piece = s.piece;
  const int64_t start = s.start_byte;
  const int64_t end = s.end_byte;
  const int64_t global_size = s.global_size;
  const uint16_t key = s.actual_decrypt_key;
  const uint8_t branch = s.encryption_branch;
  s.piece = nullptr;
  if (steps.assign_range(d, s) && s.piece != nullptr) {
    x.ahead.piece = s.piece;
    x.ahead.start_byte = s.start_byte;
    x.ahead.end_byte = s.end_byte;
    s.actual_decrypt_key = steps.draw_key();
    s.encryption_branch = 1;
    x.ahead.key = s.actual_decrypt_key;
    x.ahead.unsent = steps.build_request(d, s);
    SendAhead(s, x.ahead.unsent);
  }
  s.piece = piece;
  s.start_byte = start;
  s.end_byte = end;
  s.global_size = global_size;
  s.actual_decrypt_key = key;
  s.encryption_branch = branch;
}

// The source's range asked for ahead becomes its range; its request, sent or not yet, is the
// source's request (FlushRequest sends the rest and awaits the reply).
void TakeAhead(SourceExtra& x, trisorsa_download& s, uint32_t tick) {
  s.piece = x.ahead.piece;
  s.start_byte = x.ahead.start_byte;
  s.end_byte = x.ahead.end_byte;
  s.global_size = s.end_byte - s.start_byte + 1;
  s.actual_decrypt_key = x.ahead.key;
  s.encryption_branch = 1;
  s.out_buf = std::move(x.ahead.unsent);
  s.state = tSourceState::srs_connected;
  s.tick_attivazione = tick;
  s.speed = 0;
  x.ahead = AheadRange{};
}

// Checks `piece`, the piece of the source's finished range that began at `start`, against its
// hash (the bytes' digest when the range hashed the whole piece as it wrote it). A failed piece
// destroys the source (banned) when the range held the whole piece, else idles it; false then.
bool CheckFinishedPiece(EngineLists& lists, tdownload& d, trisorsa_download& s,
                        TDownloadPiece* piece, int64_t start, const ReceiveHooks& hooks,
                        uint32_t tick) {
  SourceExtra& x = lists.extras[&s];
  // The bytes hashed as they came spare reading the piece back, unless a write failed (the
  // file may then not hold them) or the range held only part of the piece.
  std::string digest;
  if (d.FPieceSize > 0 &&
      x.piece_hashed == PieceLength(d.size, d.FPieceSize, piece->FOffset / d.FPieceSize)) {
    digest = x.piece_digest;
  }
  x.piece_hashed = -1;
  // The check reads the source's piece; a source that already asks for its next range has
  // that range's piece there.
  TDownloadPiece* const next = s.piece;
  s.piece = piece;
  const bool passed =
      hooks.verify_piece ? hooks.verify_piece(d, s, digest.empty() ? nullptr : &digest) : true;
  s.piece = next;
  if (!passed) s.ICH_failed = true;
  if (passed && hooks.save_progress) hooks.save_progress(d, true);
  piece->FInUse = false;
  if (s.ICH_failed) {
    if (start == piece->FOffset) {
      SourceDestroy(lists, d, s, true);
    } else {
      SourceDoIdle(lists, s, true, tick);
    }
    return false;
  }
  s.ICH_passed = true;
  if (hooks.piece_passed) hooks.piece_passed(d);
  return true;
}

// A TCP source whose range came whole asks for its next range before the range's bytes are
// written out and its piece is checked and saved: that work would otherwise lie between the
// range's last byte and the next request, with the peer idle all the while. The request is the
// one the source would send after the check; a piece that then fails still bans (or idles) the
// source, its new request going with the connection, and a write that failed still gives the
// download its file error. False when the range is not such a range or no range is free: the
// source then keeps its piece and its cache, and the usual end follows.
bool AskBeforeChecking(EngineLists& lists, trisorsa_download& s, const SourceSteps& steps,
                       const ReceiveHooks& hooks, uint32_t tick) {
  tdownload& d = *static_cast<tdownload*>(s.download);
  TDownloadPiece* const piece = s.piece;
  if (s.size_to_receive > 0 || piece == nullptr || s.socket_ == nullptr || d.FPieceSize <= 0 ||
      d.state == TDownloadState::dlFileError || d.progress >= d.size) {
    return false;
  }
  SourceExtra& x = lists.extras[&s];
  std::unique_ptr<TWriteCache> cache = std::move(x.cache);
  TakeOffDuty(lists, s);  // the cache is held here, so nothing waits for its writes yet
  const int64_t start = s.start_byte;
  const int32_t speed = s.speed;
  ClearFinishedRange(s, tick);
  s.piece = nullptr;
  if (x.ahead.piece != nullptr) {
    TakeAhead(x, s, tick);
  } else if (steps.assign_range(d, s)) {
    PrepareRequest(steps, d, s, tick);
  } else {
    s.piece = piece;
    x.cache = std::move(cache);
    return false;
  }
  x.succesfull_factor += speed > 20000 ? 12 : (speed > 10000 ? 8 : 4);
  FlushRequest(lists, s, tick);
  CloseRangeCache(lists, std::move(cache), x, &d, piece);
  if (d.state == TDownloadState::dlFileError) {
    // The file may not hold the range's bytes: they are neither checked nor blamed on the peer.
    piece->FInUse = false;
    EndFileError(lists, d, tick);
    return true;
  }
  CheckFinishedPiece(lists, d, s, piece, start, hooks, tick);
  return true;
}

void EndRange(EngineLists& lists, trisorsa_download& s, const SourceSteps& steps,
              const ReceiveHooks& hooks, uint32_t tick) {
  if (AskBeforeChecking(lists, s, steps, hooks, tick)) return;
  TakeOffDuty(lists, s);
  SourceTerminatedOnDuty(lists, s, steps, hooks, tick);
}

// Reads the source for at most `reads` times `block` bytes. Many blocks are taken per read: the
// pass gets what the socket holds up to that sum, as reads of `block` bytes that stop at the
// first empty one would, without a system call per block. The bytes are deciphered and written
// in parts of at most `block` bytes. Returns false when the source's range ended.
bool ReadSource(EngineLists& lists, trisorsa_download& s, int reads, size_t block,
                const SourceSteps& steps, const ReceiveHooks& hooks, ReceiveCounters& counters,
                uint32_t tick) {
  tdownload& d = *static_cast<tdownload*>(s.download);
  std::vector<char>& buffer = lists.receive_buffer;
  int64_t budget = int64_t{reads} * static_cast<int64_t>(block);
  buffer.resize(static_cast<size_t>(std::min<int64_t>(budget, kUnlimitedPassBytes)));
  while (true) {
    const auto want = static_cast<size_t>(std::max<int64_t>(
        0, std::min({budget, static_cast<int64_t>(buffer.size()), s.size_to_receive})));
    size_t got = 0;
    const ReadResult r = want == 0 ? ReadResult::kNothing : ReadSome(s, buffer.data(), want, got);
    if (r == ReadResult::kNothing && want != 0) return true;
    if (r == ReadResult::kClosed || r == ReadResult::kFailed) {
      EndRange(lists, s, steps, hooks, tick);
      return false;
    }
    for (size_t at = 0; at < got; at += block) {
      if (!TakeBytes(lists, d, s, buffer.data() + at, std::min(block, got - at), hooks, counters,
                     tick)) {
        return d.state != TDownloadState::dlFileError;
      }
    }
    AskAhead(lists, d, s, steps);
    if (s.size_to_receive <= 0) {
      EndRange(lists, s, steps, hooks, tick);
      return false;
    }
    budget -= static_cast<int64_t>(got);
    if (budget <= 0) return true;
  }
}

}  // namespace

void ReceiveReply(EngineLists& lists, tdownload& d, trisorsa_download& s, const SourceSteps&,
                  const ReceiveHooks& hooks, uint32_t tick) {
  if (tick - s.tick_attivazione > kReplyMs) {
    ++s.num_fail;
    int32_t& factor = lists.extras[&s].succesfull_factor;
    if (factor > 0) --factor;
    SourceDoIdle(lists, s, true, tick);
    return;
  }
  char buffer[kReadSize];
  size_t got = 0;
  const ReadResult r = ReadSome(s, buffer, sizeof buffer, got);
  if (r == ReadResult::kNothing) return;
  // A peer that answered a size query keeps the connection unread for its flush time and
  // then closes it, often while the next request waits there: that source is fine and is
  // tried again after the retry pause, like one that stayed silent. Banning it would end a
  // download whose only source it is.
  if (r == ReadResult::kClosed && s.socket_->buffstr.empty()) {
    ++s.num_fail;
    int32_t& factor = lists.extras[&s].succesfull_factor;
    if (factor > 0) --factor;
    SourceDoIdle(lists, s, true, tick);
    return;
  }
  if (r != ReadResult::kData) {
    SourceDestroy(lists, d, s, true);
    return;
  }
  std::string& received = s.socket_->buffstr;
  received.append(buffer, got);
  if (received.size() <= kMinReplyBytes) return;
  const peer::ReplyHead head = peer::ReadReplyHead(received, s.actual_decrypt_key);
  if (head.status == peer::ReplyReadStatus::kBroken) {
    Broken(lists, s, tick);
    return;
  }
  if (head.status == peer::ReplyReadStatus::kWait) return;
  if (head.plain) {
    if (!peer::FindHeader(head.fields, "x-size")) {
      Broken(lists, s, tick);
      return;
    }
    if (d.size > 0) {
      SourceDoIdle(lists, s, true, tick);
      return;
    }
  } else {
    s.actual_decrypt_key = head.key;
  }
  ParseResponse(lists, d, s, head, hooks, tick);
}

void CheckReplies(EngineLists& lists, const SourceSteps& steps, const ReceiveHooks& hooks,
                  uint32_t tick) {
  for (auto& dp : lists.download_list) {
    tdownload& d = *dp;
    if (!IsActive(d)) continue;
    std::vector<trisorsa_download*> order;
    for (const auto& s : d.lista_risorse) order.push_back(s.get());
    for (trisorsa_download* s : order) {
      const bool still = std::any_of(d.lista_risorse.begin(), d.lista_risorse.end(),
                                     [&](const auto& p) { return p.get() == s; });
      if (!still) continue;
      try {
        if (s->state == tSourceState::srs_ReceivingReply) {
          ReceiveReply(lists, d, *s, steps, hooks, tick);
        } else if (s->state == tSourceState::srs_receivingICH) {
          ReceivePhash(lists, d, *s, hooks, tick);
        }
      } catch (const std::exception&) {
      }
    }
  }
}

bool BeginDownload(EngineLists& lists, tdownload& d, trisorsa_download& s, std::string_view body,
                   const ReceiveHooks& hooks, ReceiveCounters& counters, uint32_t tick) {
  if (d.state == TDownloadState::dlFileError || d.stream == nullptr) return false;
  s.size_to_receive = s.end_byte - s.start_byte + 1;
  s.speed = 0;
  s.progress = 0;
  s.progress_su_disco = 0;
  s.queued_position = 0;
  s.tick_attivazione = tick;
  s.last_in = tick;
  s.state = tSourceState::srs_receiving;
  d.state = TDownloadState::dlDownloading;
  ++d.num_in_down;
  lists.duty_list.push_back({&s, 0, tick});
  SourceExtra& x = lists.extras[&s];
  x.ahead_tried = false;
  x.piece_hashed = s.piece != nullptr && s.start_byte == s.piece->FOffset ? 0 : -1;
  x.piece_digest.clear();
  // The file writes, and the hash of a range that makes up its piece, leave this thread.
  x.cache = WriteCacheFor(lists, d.stream.get(), s.start_byte, /*hash=*/x.piece_hashed == 0);
  std::string rest(body.substr(0, static_cast<size_t>(
                                      std::min<int64_t>(static_cast<int64_t>(body.size()),
                                                        s.size_to_receive))));
  for (size_t at = 0; at < rest.size(); at += kReadSize) {
    const size_t n = std::min(kReadSize, rest.size() - at);
    // The body came deciphered with the head; write it as it is.
    if (!WriteRange(lists, x, d, s, rest.data() + at, n, hooks, counters, tick)) return false;
  }
  return true;
}

void ReceiveStep(EngineLists& lists, const SourceSteps& steps, const ReceiveHooks& hooks,
                 ReceiveCounters& counters, int32_t allow_kib, uint32_t& last_receive_tick,
                 uint32_t tick) {
  if (lists.duty_list.empty()) return;
  int reads = 1;
  size_t share = kUnlimitedPassBytes;
  if (allow_kib > 0) {
    if (tick - last_receive_tick < kShareIntervalMs) return;
    last_receive_tick = tick;
    int64_t b = static_cast<int64_t>(allow_kib) * 512 /
                static_cast<int64_t>(lists.duty_list.size());
    reads = 1;
    if (b > static_cast<int64_t>(kReadSize)) {
      reads = static_cast<int>(b / static_cast<int64_t>(kReadSize) + 1);
      b /= reads;
    }
    share = std::min(static_cast<size_t>(std::max<int64_t>(b, 1)), kReadSize);
  }
  std::vector<trisorsa_download*> order;
  for (const DutyEntry& e : lists.duty_list) order.push_back(e.source);
  for (trisorsa_download* s : order) {
    const bool still = std::any_of(lists.duty_list.begin(), lists.duty_list.end(),
                                   [&](const DutyEntry& e) { return e.source == s; });
    if (!still) continue;
    try {
      if (tick - s->last_in > kSilenceMs) {
        EndRange(lists, *s, steps, hooks, tick);
        if (allow_kib == 0) return;
        continue;
      }
      ReadSource(lists, *s, reads, share, steps, hooks, counters, tick);
    } catch (const std::exception&) {
    }
  }
}

void SourceTerminatedOnDuty(EngineLists& lists, trisorsa_download& s, const SourceSteps& steps,
                            const ReceiveHooks& hooks, uint32_t tick) {
  tdownload& d = *static_cast<tdownload*>(s.download);
  CloseWriteCache(lists, s);
  // A range asked for ahead is asked again, if still wanted, by the steps below.
  DropAhead(lists, s);
  if (d.state == TDownloadState::dlFileError) {
    // The file may not hold the range's bytes: they are neither checked nor blamed on the peer.
    EndFileError(lists, d, tick);
    return;
  }
  if (s.size_to_receive > 0) {
    SourceExtra& x = lists.extras[&s];
    x.piece_hashed = -1;
    if (hooks.save_progress) hooks.save_progress(d, s.piece != nullptr);
    SourceDoIdle(lists, s, true, tick);
    return;
  }
  s.state = tSourceState::srs_idle;
  if (s.piece != nullptr && !CheckFinishedPiece(lists, d, s, s.piece, s.start_byte, hooks, tick)) {
    return;
  }
  int32_t& factor = lists.extras[&s].succesfull_factor;
  factor += s.speed > 20000 ? 12 : (s.speed > 10000 ? 8 : 4);
  ClearFinishedRange(s, tick);
  if (d.progress >= d.size) {
    DownloadDoComplete(lists, d, hooks);
    return;
  }
  s.piece = nullptr;
  bool assigned = steps.assign_range(d, s);
  if (!assigned && DoIdleSlowestSource(lists, d, s, hooks, tick)) {
    if (d.state == TDownloadState::dlFileError) {
      EndFileError(lists, d, tick);
      return;
    }
    assigned = steps.assign_range(d, s);
  }
  if (!assigned) {
    SourceDoIdle(lists, s, true, tick);
    return;
  }
  if (s.socket_ == nullptr && s.UDP_Socket >= 0) {
    SourceExtra& x = lists.extras[&s];
    x.unAckedPackets = 0;
    x.nextUDPOutInterval = 1000;
    x.lastUDPOut = 0;
    x.udp_send_now = true;
    s.state = tSourceState::srs_waitingForUserUDPPieceAck;
    s.size_to_receive = s.end_byte - s.start_byte + 1;
    SendUdpPieceRequest(lists, d, s, steps, tick);
    return;
  }
  PrepareRequest(steps, d, s, tick);
}

bool DoIdleSlowestSource(EngineLists& lists, tdownload& d, trisorsa_download& s,
                         const ReceiveHooks& hooks, uint32_t tick) {
  for (const auto& o : d.lista_risorse) {
    if (o.get() != &s && o->piece != nullptr && o->state == tSourceState::srs_connecting) {
      SourceDoIdle(lists, *o, true, tick);
      return true;
    }
  }
  std::vector<trisorsa_download*> order;
  for (const auto& o : d.lista_risorse) order.push_back(o.get());
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->speed < b->speed; });
  for (trisorsa_download* o : order) {
    if (o == &s || o->state != tSourceState::srs_receiving) continue;
    if (tick - o->tick_attivazione < kSlowStartMs) continue;
    if (s.speed / 2 < o->speed || o->size_to_receive < 5 * o->speed) continue;
    TakeOffDuty(lists, *o);
    if (hooks.save_progress && d.state != TDownloadState::dlFileError) {
      hooks.save_progress(d, false);
    }
    SourceDoIdle(lists, *o, true, tick);
    return true;
  }
  return false;
}

void DownloadDoComplete(EngineLists& lists, tdownload& d, const ReceiveHooks& hooks) {
  if (d.state == TDownloadState::dlRebuilding) return;
  d.state = TDownloadState::dlRebuilding;
  std::vector<trisorsa_download*> all;
  for (const auto& s : d.lista_risorse) all.push_back(s.get());
  for (trisorsa_download* s : all) SourceDestroy(lists, d, *s, false);
  if (hooks.complete) hooks.complete(d);
}

}  // namespace taliq::transfer::download
