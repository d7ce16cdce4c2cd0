/*
 * Drives a source from idle to awaiting its reply: ActivateSources starts a connection,
 * CheckSources polls it, picks a range and sends the request, and what the socket does not take at
 * once goes out on later passes. Setbacks end in SourceDoIdle, which keeps the source for another
 * try, in push_add, which waits for a push instead, or in SourceDestroy, which frees it. Part of a
 * source's state sits in lists.extras under the source's address, so the two must be dropped
 * together. Destroying a source also changes its download's list, which is why loops that may
 * destroy work on a copy of the pointers.
 */
#include "transfer/download/sources.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include <unistd.h>

namespace taliq::transfer::download {

using overlay::TDownloadState;

namespace {

// Reaching this count holds a source back: with 2 at its address and port it may still connect,
// with 3 it stays idle.
constexpr int kMaxSameAddress = 3;

std::string Dotted(uint32_t ip) {
  return std::to_string(ip & 0xFF) + "." + std::to_string(ip >> 8 & 0xFF) + "." +
         std::to_string(ip >> 16 & 0xFF) + "." + std::to_string(ip >> 24);
}

// A download whose file failed has ended too: no source is taken for it.
bool Ended(const overlay::tdownload& d) {
  return d.state == TDownloadState::dlRebuilding || d.state == TDownloadState::dlCompleted ||
         d.state == TDownloadState::dlCancelled || d.state == TDownloadState::dlFileError;
}

// A null `download` stays null through the cast, which StopPhashThrough tests for.
tdownload* DownloadOf(trisorsa_download& source) {
  // Every download the engine lists is its own kind; sources point at those.
  return static_cast<tdownload*>(source.download);
}

// Dropping the pointer makes a second call do nothing, so a source already released by push_add
// cannot later clear the mark of a piece that another source has taken since.
void ReleasePiece(trisorsa_download& source) {
  if (source.piece != nullptr) source.piece->FInUse = false;
  source.piece = nullptr;
}

// Only the source that carries the fetch may clear the download's flag; without the test on its
// own flag, idling any other source would cancel a fetch still running. Using find avoids creating
// an entry for a source that has none.
void StopPhashThrough(EngineLists& lists, trisorsa_download& source) {
  auto it = lists.extras.find(&source);
  if (it == lists.extras.end() || !it->second.getting_phash) return;
  it->second.getting_phash = false;
  if (tdownload* d = DownloadOf(source)) {
    d->is_getting_phash = false;
    d->phash_Stream.reset();
  }
}

// Bytes taken by one send without waiting; 0 when it would block, -1 on failure.
ssize_t SendSome(trisorsa_download& source) {
  if (source.socket_ == nullptr || source.socket_->Socket() < 0) return -1;
  // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
  // which by default ends the process. MSG_DONTWAIT keeps one slow peer from holding up the
  // thread.
  const ssize_t sent = ::send(source.socket_->Socket(), source.out_buf.data(),
                              source.out_buf.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return sent;
}

// Counts towards kMaxFailures, at which ActivateSources drops the source, and takes one point off
// its success factor, which is not lowered below zero here.
void FailSend(EngineLists& lists, trisorsa_download& source, uint32_t tick) {
  ++source.num_fail;
  int32_t& factor = lists.extras[&source].succesfull_factor;
  if (factor > 0) --factor;
  SourceDoIdle(lists, source, true, tick);
}

// Sends what is left of the request; once all is gone the source awaits its reply.
void Flush(EngineLists& lists, trisorsa_download& source, uint32_t tick) {
  const ssize_t sent = SendSome(source);
  if (sent < 0) {
    FailSend(lists, source, tick);
    return;
  }
  // A 300-byte request of which 200 bytes were taken keeps its last 100 for the next pass; a send
  // that would block returns 0 and erases nothing.
  source.out_buf.erase(0, static_cast<size_t>(sent));
  if (!source.out_buf.empty()) return;
  source.socket_->buffstr.clear();
  // From here the tick marks when the last of the request was handed to the socket, no longer when
  // the connection opened.
  source.tick_attivazione = tick;
  source.state = tSourceState::srs_ReceivingReply;
}

}  // namespace

bool ChooseRange(EngineLists& lists, tdownload& d, trisorsa_download& s,
                 const SourceSteps& steps) {
  // The piece-hash list is fetched only when the table is empty, both sizes are known and no other
  // source is fetching it; otherwise an ordinary range is assigned.
  if (!d.FPieces.empty() || d.FPieceSize == 0 || d.size == 0 || d.is_getting_phash) {
    return steps.assign_range(d, s);
  }
  s.start_byte = 0;
  // The end is inclusive, so 0 to 2 is the 3 bytes of global_size.
  s.end_byte = 2;
  s.global_size = 3;
  s.piece = nullptr;
  // Both flags are set together and StopPhashThrough clears both: the source's says who carries
  // the fetch, the download's keeps a second source from starting one.
  lists.extras[&s].getting_phash = true;
  d.is_getting_phash = true;
  return true;
}

namespace {

void BuildAndSend(EngineLists& lists, tdownload& d, trisorsa_download& s,
                  const SourceSteps& steps, uint32_t tick) {
  s.actual_decrypt_key = steps.draw_key();
  s.encryption_branch = 1;
  s.out_buf = steps.build_request(d, s);
  // State and tick are set before Flush, which may itself move the source on to srs_ReceivingReply
  // or idle it. The fresh tick gives the send its own 15 s, apart from the time spent connecting.
  s.state = tSourceState::srs_connected;
  s.tick_attivazione = tick;
  Flush(lists, s, tick);
}

void CheckConnection(EngineLists& lists, tdownload& d, trisorsa_download& s,
                     const SourceSteps& steps, uint32_t tick) {
  // Tells which address was tried, as a source may have an internal one besides its external one;
  // with no socket the attempt counts as external.
  const bool to_external = s.socket_ == nullptr || s.socket_->ip == Dotted(s.ip);
  // The unsigned difference stays right when the tick counter wraps: 5 minus 0xFFFFFFF0 is 21.
  if (tick - s.tick_attivazione < kConnectMs) {
    const int32_t code = steps.poll_connection(s);
    if (code == 11) return;
    // A connection refused within the time limit goes straight to a push and does not raise
    // num_fail, unlike a timeout.
    if (code != 0) {
      s.out_buf.clear();
      push_add(lists, s, steps);
      return;
    }
    // Settles on the address that answered: both fields become the external one if the socket went
    // there, otherwise the internal one. They are equal afterwards.
    if (s.ip_interno != s.ip) {
      if (s.socket_ != nullptr && s.socket_->ip != Dotted(s.ip_interno)) {
        s.ip_interno = s.ip;
      } else {
        s.ip = s.ip_interno;
      }
    }
    // Only a connection opened from this side proves the source reachable; one found in
    // srs_readytorequest keeps its mark.
    if (s.state == tSourceState::srs_connecting) s.isFirewalled = false;
    if (!ChooseRange(lists, d, s, steps)) {
      SourceDoIdle(lists, s, true, tick);
      return;
    }
    BuildAndSend(lists, d, s, steps, tick);
    return;
  }
  ++s.num_fail;
  s.out_buf.clear();
  // No other address is left to try. A firewalled source with servers is pushed; one without them
  // is destroyed once num_fail, already raised above, passes 3, so at its fourth failure. The rest
  // are idled for a later try.
  if (to_external || s.ip == s.ip_interno) {
    if (!s.his_servers.empty()) {
      if (s.isFirewalled) {
        push_add(lists, s, steps);
      } else {
        SourceDoIdle(lists, s, true, tick);
      }
    } else if (s.isFirewalled && s.num_fail > 3) {
      SourceDestroy(lists, d, s, false);
    } else {
      SourceDoIdle(lists, s, true, tick);
    }
    return;
  }
  // The internal address timed out but the external one is still untested, so the internal one is
  // given up and the source idled rather than pushed or destroyed.
  s.failed_ipint = true;
  s.ip_interno = s.ip;
  SourceDoIdle(lists, s, true, tick);
}

// Compares addresses without reading through `s`, so it can be asked about a source that has
// already been freed.
bool Owns(const tdownload& d, const trisorsa_download* s) {
  return std::any_of(d.lista_risorse.begin(), d.lista_risorse.end(),
                     [&](const auto& p) { return p.get() == s; });
}

}  // namespace

void FlushRequest(EngineLists& lists, trisorsa_download& s, uint32_t tick) {
  if (tick - s.tick_attivazione >= kConnectMs) {
    FailSend(lists, s, tick);
    return;
  }
  Flush(lists, s, tick);
}

void SourceDoIdle(EngineLists& lists, trisorsa_download& source, bool close, uint32_t tick) {
  try {
    // Off duty first: a failed write found as the cache closes voids the bytes of its piece.
    TakeOffDuty(lists, source);
    ReleasePiece(source);
    DropAhead(lists, source);
    StopPhashThrough(lists, source);
    // The retry wait of ActivateSources counts from this tick, so an idled source rests for
    // kRetryMs unless it is queued.
    source.tick_attivazione = tick;
    source.out_buf.clear();
    if (source.UDP_Socket >= 0) ::close(source.UDP_Socket);
    source.UDP_Socket = -1;
    if (close) source.socket_.reset();
    if (auto extra = lists.extras.find(&source); extra != lists.extras.end()) {
      extra->second.push_server_ip = 0;
      extra->second.push_server_port = 0;
    }
    // queued_position is left alone, so a queued source is taken up again at its next_poll and not
    // after the ordinary retry wait.
    source.state = tSourceState::srs_idle;
    source.speed = 0;
    source.start_byte = 0;
    source.end_byte = 0;
    source.global_size = 0;
    source.progress = 0;
  } catch (const std::exception&) {
  }
}

void SourceDestroy(EngineLists& lists, tdownload& download, trisorsa_download& source, bool ban) {
  TakeOffDuty(lists, source);
  ReleasePiece(source);
  DropAhead(lists, source);
  StopPhashThrough(lists, source);
  if (ban) download.AddToBanList(source.ip);
  if (source.UDP_Socket >= 0) ::close(source.UDP_Socket);
  // The entry goes before the source is freed: its key is an address, and a later source allocated
  // there would inherit the old state.
  lists.extras.erase(&source);
  auto& list = download.lista_risorse;
  // This frees the source, so neither the function nor its caller may use the reference
  // afterwards.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto& p) { return p.get() == &source; }),
             list.end());
}

bool drop_one_trying_source(EngineLists& lists, tdownload& download, uint32_t tick) {
  for (const auto& s : download.lista_risorse) {
    if (s->state == tSourceState::srs_connecting) {
      SourceDoIdle(lists, *s, true, tick);
      return true;
    }
  }
  // A second pass, so that a connecting source anywhere in the list is given up before one that
  // already has a connection.
  for (const auto& s : download.lista_risorse) {
    if (s->state == tSourceState::srs_connected || s->state == tSourceState::srs_ReceivingReply) {
      SourceDoIdle(lists, *s, true, tick);
      return true;
    }
  }
  return false;
}

size_t AttachSources(EngineLists& lists, std::vector<std::unique_ptr<trisorsa_download>> fresh,
                     const std::function<bool(const trisorsa_download&)>& is_self) {
  size_t attached = 0;
  while (!fresh.empty()) {
    // The local pointer owns the source, so each `continue` below frees it.
    std::unique_ptr<trisorsa_download> s = std::move(fresh.back());
    fresh.pop_back();
    tdownload* d = nullptr;
    if (s->download != nullptr) {
      // The pointer is only compared with the listed downloads and not followed, since the
      // download it names may be gone by now.
      for (auto& candidate : lists.download_list) {
        if (candidate.get() == s->download) {
          d = candidate.get();
          break;
        }
      }
    } else if (s->handle_download != 0) {
      d = DownloadOfHandle(lists, s->handle_download);
    }
    if (d == nullptr || d->lista_risorse.size() >= kMaxSourcesPerDownload || Ended(*d) ||
        (is_self && is_self(*s)) || d->isBannedIp(s->ip)) {
      continue;
    }
    const bool duplicate =
        std::any_of(d->lista_risorse.begin(), d->lista_risorse.end(), [&](const auto& o) {
          return o->ip == s->ip || o->nickname == s->nickname;
        });
    if (duplicate) continue;
    // With no internal address given, both fields hold the external one, which CheckConnection
    // reads as having a single address to try.
    if (s->ip_interno == 0) s->ip_interno = s->ip;
    if (d->state == TDownloadState::dlPaused || d->state == TDownloadState::dlLeechPaused ||
        d->state == TDownloadState::dlLocalPaused) {
      // ActivateSources connects only idle sources, so this keeps a paused download's new source
      // from being connected.
      s->state = tSourceState::srs_paused;
    }
    s->download = d;
    d->lista_risorse.push_back(std::move(s));
    ++attached;
  }
  return attached;
}

int CountOutgoing(const EngineLists& lists) {
  int outgoing = 0;
  for (const auto& d : lists.download_list) {
    for (const auto& s : d->lista_risorse) {
      if (s->state == tSourceState::srs_connecting) ++outgoing;
    }
  }
  return outgoing;
}

int ActivateSources(EngineLists& lists, const ActivationLimits& limits, const SourceSteps& steps) {
  int outgoing = CountOutgoing(lists);
  try {
    for (auto& dp : lists.download_list) {
      tdownload& d = *dp;
      if (!IsActive(d) || d.stream == nullptr || d.ercode != 0 || d.hash_sha1.size() != 20 ||
          d.lista_risorse.empty()) {
        continue;
      }
      // Ends the whole pass, not just this download's turn, because the limit is shared by all
      // downloads.
      if (outgoing >= limits.max_connections || (limits.is_connecting && outgoing > 0)) break;
      const int receiving = static_cast<int>(
          std::count_if(d.lista_risorse.begin(), d.lista_risorse.end(), [](const auto& s) {
            return !s->ICH_failed && (s->state == tSourceState::srs_receiving ||
                                      s->state == tSourceState::srs_UDPDownloading);
          }));
      if (receiving >= limits.per_download) continue;
      std::vector<trisorsa_download*> order;
      for (const auto& s : d.lista_risorse) order.push_back(s.get());
      for (trisorsa_download* s : order) {
        // Tested before the state, so a source in any state is dropped here, not only an idle one.
        if (s->ICH_failed || s->num_fail >= kMaxFailures) {
          SourceDestroy(lists, d, *s, false);
          continue;
        }
        if (s->state != tSourceState::srs_idle) continue;
        // A source that could not give the piece-hash list is of no use until the table has come
        // from another.
        if (lists.extras[s].failed_ichdb_ret && d.FPieces.empty()) continue;
        if (s->queued_position != 0) {
          // The signed difference tells future from past across a wrap: tick 1000 with next_poll
          // 1500 gives -500, so the source still waits.
          if (static_cast<int32_t>(limits.tick - s->next_poll) < 0) continue;
        } else if (limits.tick - s->tick_attivazione < kRetryMs) {
          continue;
        }
        if (steps.active_elsewhere && steps.active_elsewhere(*s) >= kMaxSameAddress) continue;
        s->out_buf.clear();
        s->queued_position = 0;
        if (steps.connect(d, *s)) {
          s->tick_attivazione = limits.tick;
          s->attivato_ip = true;
          ++outgoing;
          // One new connection per download and pass; when connect returns false the source is
          // destroyed and the next one is tried.
          break;
        }
        SourceDestroy(lists, d, *s, false);
      }
    }
  } catch (const std::exception&) {
  }
  return outgoing;
}

void push_add(EngineLists& lists, trisorsa_download& source, const SourceSteps& steps) {
  source.randoms = steps.draw_token();
  source.socket_.reset();
  ReleasePiece(source);
  DropAhead(lists, source);
  if (!steps.firewalled()) {
    source.state = tSourceState::srs_waitingPush;
    return;
  }
  source.state = tSourceState::srs_UDPPushing;
  // The source may still hold a socket from an earlier push; overwriting the number without
  // closing it would leak the descriptor. A result of -1 means it has none.
  if (source.UDP_Socket >= 0) ::close(source.UDP_Socket);
  source.UDP_Socket = steps.open_udp ? steps.open_udp() : -1;
  SourceExtra& extra = lists.extras[&source];
  extra.udp_handle = lists.next_udp_handle++;
  extra.unAckedPackets = 0;
  extra.nextUDPOutInterval = 1000;
  extra.lastUDPOut = 0;
  extra.udp_send_now = true;
  extra.push_server_ip = 0;
  extra.push_server_port = 0;
}

void CheckSources(EngineLists& lists, const SourceSteps& steps, uint32_t tick) {
  for (auto& dp : lists.download_list) {
    tdownload& d = *dp;
    if (!IsActive(d)) continue;
    std::vector<trisorsa_download*> order;
    for (const auto& s : d.lista_risorse) order.push_back(s.get());
    for (trisorsa_download* s : order) {
      // The copied pointers may outlive their sources, so each is looked up again before it is
      // read.
      if (!Owns(d, s)) continue;
      // Caught per source, so an exception from one does not keep the others from being checked.
      try {
        switch (s->state) {
          case tSourceState::srs_connecting:
          case tSourceState::srs_readytorequest:
            CheckConnection(lists, d, *s, steps, tick);
            break;
          case tSourceState::srs_connected:
            FlushRequest(lists, *s, tick);
            break;
          default:
            break;
        }
      } catch (const std::exception&) {
      }
    }
  }
}

}  // namespace taliq::transfer::download
