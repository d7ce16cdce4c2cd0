/*
 * Runs the exchanges between transfers and their current trackers over HTTP or UDP. checkTracker
 * opens an exchange when its poll time comes, TrackerDeal moves it on by one step per call, and
 * CloseExchange ends it; between calls the state lives in the tracker's Status, tick and
 * Next_Poll. The started and completed flags are set only when an answer confirms the event, so an
 * unconfirmed event is sent again. AnnounceStopped works differently: it opens sockets of its own
 * and waits for the answers, with one deadline shared by all trackers.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "bittorrent/engine.h"
#include "bittorrent/tracker_reply.h"
#include "bittorrent/wire_helpers.h"
#include "foundation/socket_tcp_calls.h"
#include "platform/error_codes.h"
#include "platform/error_text.h"

namespace taliq::bittorrent {
namespace {

// Milliseconds. Bounds the HTTP connect and the wait for each of the two UDP answers.
constexpr uint32_t kTrackerTimeout = 15000;
// Measured from the last bytes received, since TrackerHttpStep renews `tick` with each successful
// read.
constexpr uint32_t kReplyTimeout = 30000;
constexpr uint32_t kFailurePause = 120000;
// Serves as the size of one read, so a step of TrackerHttpStep takes at most 1024 bytes.
constexpr int32_t kHttpReadPerSecond = 1024;

TBitTorrentTracker* Current(tBittorrentTransfer& transfer) {
  if (transfer.trackers.empty()) return nullptr;
  // An index outside the list falls back to the first tracker, and the new value is stored in the
  // transfer.
  if (transfer.trackerIndex < 0 || transfer.trackerIndex >= static_cast<int32_t>(transfer.trackers.size())) {
    transfer.trackerIndex = 0;
  }
  return transfer.trackers[static_cast<size_t>(transfer.trackerIndex)].get();
}

// Ends whatever exchange is open and may be called when none is. A mark that the exchange carried
// the completion is handed to the transfer once, however the exchange ended, so a caller that
// gives up must come through here too.
void CloseExchange(TBitTorrentTracker& tracker) {
  if (tracker.socketUDP >= 0) {
    ::close(tracker.socketUDP);
    tracker.socketUDP = -1;
  }
  tracker.socket.reset();
  if (tracker.carriesCompletion) {
    tracker.carriesCompletion = false;
    tracker.download->completionAnnounceEnded = true;
  }
}

// The IPv4 address of `host`: a literal as it stands, a name through getaddrinfo.
bool ResolveTracker(const std::string& host, in_addr& out) {
  // A dotted address needs no lookup, so getaddrinfo, which can block on DNS, runs only for names.
  if (::inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

std::string OkText(const TBitTorrentTracker& tracker) {
  std::string text = "Ok";
  if (!tracker.WarningMessage.empty()) text.append(" ").append(tracker.WarningMessage, 0, 100);
  return text;
}

// What is left of a stop's time budget that ends at `deadline` on `context`'s clock.
int32_t Left(const TransferContext& context, uint32_t deadline) {
  // The unsigned difference read as signed holds across a clock wrap: a deadline of 5 at time
  // 4294967290 leaves 11. A passed deadline gives 0 instead of a negative wait.
  return std::max<int32_t>(0, static_cast<int32_t>(deadline - context.Now()));
}

// Polls the tracker again at once when the transfer completed after the exchange that just
// ended had begun: that exchange's answer must not put the completion off by an interval.
void AnnounceCompletionSoon(const tBittorrentTransfer& transfer, TBitTorrentTracker& tracker) {
  // Call this after Next_Poll has been set from the interval, or that would overwrite the 0. Zero
  // is due at once, as checkTracker skips a tracker only while the tick is below Next_Poll.
  if (transfer.isCompleted() && !tracker.alreadyCompleted) tracker.Next_Poll = 0;
}

std::string RequestTail(const TBitTorrentTracker& tracker) {
  std::string host = tracker.host;
  if (tracker.port != 80) host.append(":").append(std::to_string(tracker.port));
  // "Connection: close" asks the tracker to end the connection after its reply, which is how
  // TrackerHttpStep recognises the end of a reply without a length.
  return std::string(" HTTP/1.1\r\nUser-Agent: ") + std::string(kClientAgent) +
         "\r\nConnection: close\r\nHost: " + host + "\r\nAccept: text/html, */*\r\n\r\n";
}

}  // namespace

// Chooses the event and remembers it in CurrTrackerEvent, from which TrackerHttpStep later learns
// which flag the answer confirms. Until a flag is set the same event goes out again; a finished
// transfer sends "completed" even if "started" was never confirmed.
std::string TorrentEngine::AnnounceRequest(const tBittorrentTransfer& transfer,
                                           TBitTorrentTracker& tracker) {
  std::string event;
  if (transfer.isCompleted() && !tracker.alreadyCompleted) {
    event = "&event=completed";
  } else if (!tracker.alreadyStarted && !tracker.alreadyCompleted) {
    event = "&event=started";
  }
  tracker.CurrTrackerEvent = event;
  return AnnounceQuery(transfer, tracker, event);
}

// Builds the query without touching the tracker, so SayStoppedOverHttp can use it with its own
// event. The hash and the tracker id may hold bytes that do not fit in a URL, hence the encoding.
std::string TorrentEngine::AnnounceQuery(const tBittorrentTransfer& transfer,
                                         const TBitTorrentTracker& tracker,
                                         const std::string& event) const {
  std::string out = "GET " + GetPathFromUrl(tracker.URL) + "?info_hash=" +
                    fullUrlEncode(transfer.fhashvalue) + "&peer_id=" + peer_id_;
  if (!tracker.TrackerID.empty()) out += "&trackerid=" + fullUrlEncode(tracker.TrackerID);
  out += "&port=" + std::to_string(announce_port()) + "&uploaded=" + std::to_string(transfer.fuploaded) +
         "&downloaded=" + std::to_string(transfer.fdownloaded) +
         "&left=" + std::to_string(transfer.fsize - transfer.fdownloaded) + event +
         "&numwant=" + (transfer.fsources.size() >= kMaxPeers ? "0" : "100") +
         "&compact=1&key=" + tracker_key_;
  return out + RequestTail(tracker);
}

// The fields sit at fixed offsets, so their order must stay: downloaded, left, uploaded, unlike
// the HTTP query. With a 20-byte hash and a 20-byte peer id the request is 98 bytes long.
std::string TorrentEngine::UdpAnnounceRequest(const tBittorrentTransfer& transfer,
                                              const TBitTorrentTracker& tracker) const {
  std::string out(reinterpret_cast<const char*>(&tracker.UDPconnectionID), 8);
  out += int_2_dword_stringRev(1);
  out.append(reinterpret_cast<const char*>(&tracker.UDPtranscationID), 4);
  out += transfer.fhashvalue;
  out += peer_id_;
  out += int_2_qword_stringRev(static_cast<uint64_t>(transfer.fdownloaded));
  out += int_2_qword_stringRev(static_cast<uint64_t>(transfer.fsize - transfer.fdownloaded));
  out += int_2_qword_stringRev(static_cast<uint64_t>(transfer.fuploaded));
  out += int_2_dword_stringRev(tracker.UDPevent);
  out += int_2_dword_stringRev(0);
  out += int_2_dword_stringRev(tracker.UDPKey);
  out += int_2_dword_stringRev(0xFFFFFFFFu);
  out += int_2_word_stringRev(announce_port());
  return out;
}

void TorrentEngine::checkTracker() {
  for (auto& owned : transfers_) {
    tBittorrentTransfer& transfer = *owned;
    if (transfer.fstate == TDownloadState::dlPaused) continue;
    TBitTorrentTracker* tracker = Current(transfer);
    if (!tracker || tick_ < tracker->Next_Poll) continue;
    // An exchange still open at its next poll time is cut off first. This stands before the error
    // check, so a transfer that failed loses its old exchange without getting a new one.
    CloseExchange(*tracker);
    if (transfer.ferrorCode != 0 || transfer.fstate == TDownloadState::dlAllocating) continue;
    tracker->FError.clear();
    // Provisional, in case no answer comes: an interval of 1800 seconds puts the next poll 1830000
    // ms ahead. A good answer sets it anew.
    tracker->Next_Poll = tick_ + tracker->Interval * 1000 + 30000;
    tracker->tick = tick_;
    // Set after CloseExchange, which would clear it. A scrape only asks for counts, so it cannot
    // carry the completion.
    tracker->carriesCompletion =
        transfer.isCompleted() && !tracker->alreadyCompleted && !tracker->isScraping;
    if (tracker->isudp) {
      tracker->Status = tbittorrenttrackerStatus::bttrackerUDPConnecting;
      tracker->UDPconnectionID = 0;
      // Random transaction ids and key: trackers only echo them.
      tracker->UDPtranscationID = context_->Random(0x10000) << 16 | context_->Random(0x10000);
      // Drawn once and then kept, so later announces and the stop show the same key.
      if (tracker->UDPKey == 0) tracker->UDPKey = context_->Random(0x10000) << 16 | context_->Random(0x10000);
      in_addr address{};
      if (!ResolveTracker(tracker->host, address)) {
        tracker->visualStr = "UDP Error (Timeout ACK1)";
        // No socket is open yet, but this still reports the end of an exchange that was to carry
        // the completion.
        CloseExchange(*tracker);
        transfer.useNextTracker();
        continue;
      }
      tracker->ipC = address.s_addr;
      tracker->portW = htons(tracker->port);
      tracker->socketUDP = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      BindOutgoing(tracker->socketUDP);
      if (tracker->socketUDP >= 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = tracker->ipC;
        to.sin_port = tracker->portW;
        const std::string request = UdpConnectRequest(tracker->UDPtranscationID);
        ::sendto(tracker->socketUDP, request.data(), request.size(), 0,
                 reinterpret_cast<sockaddr*>(&to), sizeof(to));
      }
    } else {
      tracker->socket = std::make_unique<net::TTCPBlockSocket>();
      if (host_.assign_proxy) host_.assign_proxy(*tracker->socket);
      BindOutgoing(*tracker->socket);
      tracker->socket->Connect(tracker->host, std::to_string(tracker->port));
      tracker->Status = tbittorrenttrackerStatus::bttrackerConnecting;
    }
    tracker->visualStr = tracker->isScraping ? "Scraping [" + GetFullScrapeURL(tracker->URL) + "]"
                                             : "Connecting [" + tracker->URL + "]";
  }
}

void TorrentEngine::TrackerDeal() {
  for (auto& owned : transfers_) {
    tBittorrentTransfer& transfer = *owned;
    TBitTorrentTracker* tracker = Current(transfer);
    if (!tracker) continue;
    try {
      if (tracker->isudp && tracker->socketUDP >= 0) {
        TrackerUdpStep(transfer, *tracker);
      } else if (!tracker->isudp && tracker->socket) {
        TrackerHttpStep(transfer, *tracker);
      }
    } catch (const std::exception&) {
      // The exchange ends by its time-outs or at the next poll.
    }
  }
}

// Handles at most one datagram per call, in two stages told apart by Status: the connect answer
// brings the connection id and triggers the announce or scrape, whose answer ends the exchange.
void TorrentEngine::TrackerUdpStep(tBittorrentTransfer& transfer, TBitTorrentTracker& tracker) {
  // Leaves Next_Poll alone, so the value from checkTracker stands unless the branch sets its own.
  auto fail = [&](const std::string& text) {
    tracker.visualStr = text;
    CloseExchange(tracker);
    transfer.useNextTracker();
  };
  const bool connecting = tracker.Status == tbittorrenttrackerStatus::bttrackerUDPConnecting;
  std::string datagram(16385, '\0');
  sockaddr_in from{};
  socklen_t size = sizeof(from);
  const ssize_t got = ::recvfrom(tracker.socketUDP, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &size);
  // Nothing to read yet and a socket error look the same here; both wait for the time-out.
  if (got < 0) {
    if (tick_ - tracker.tick > kTrackerTimeout) {
      fail(connecting ? "UDP Error (Timeout ACK1)" : "UDP Error (Timeout ACK2)");
    }
    return;
  }
  datagram.resize(static_cast<size_t>(got));
  const std::string_view reply = datagram;
  const uint32_t action = reply.size() >= 4 ? chars_2_dwordRev(reply) : 0xFFFFFFFFu;
  const bool same_id = reply.size() >= 8 && std::memcmp(reply.data() + 4, &tracker.UDPtranscationID, 4) == 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = tracker.ipC;
  to.sin_port = tracker.portW;
  if (connecting) {
    // A connect answer is action, transaction id and connection id: 4 + 4 + 8 bytes.
    if (reply.size() < 16) return fail("UDP Error (Size Error1)");
    if (action != 0) {
      tracker.Next_Poll = tick_ + kFailurePause;
      return fail("UDP Error (Action Mismatch1)");
    }
    if (!same_id) return fail("UDP Error (ID Mismatch1)");
    std::memcpy(&tracker.UDPconnectionID, reply.data() + 8, 8);
    // Gives the second answer its own 15 seconds; the new id below keeps a late connect answer
    // from passing for it.
    tracker.tick = tick_;
    tracker.Status = tbittorrenttrackerStatus::bttrackerUDPReceiving;
    tracker.UDPtranscationID = context_->Random(0x10000) << 16 | context_->Random(0x10000);
    // 2 is started, 1 completed, 0 no event. An unfinished transfer sends 2 until an answer
    // confirms the start, then 0; a finished one sends 1 until that is confirmed.
    if (!transfer.isCompleted() || tracker.alreadyCompleted) {
      tracker.UDPevent = tracker.alreadyStarted ? 0 : 2;
    } else {
      tracker.UDPevent = 1;
    }
    std::string request;
    // With 200 or more sources and no event to tell, only the counts are wanted, so a scrape
    // replaces the announce.
    if (transfer.fsources.size() < 200 || tracker.UDPevent != 0) {
      tracker.isScraping = false;
      // Set on sending, not on the answer; AnnounceStopped goes by it.
      tracker.announced = true;
      request = UdpAnnounceRequest(transfer, tracker);
    } else {
      tracker.isScraping = true;
      request = UdpScrapeRequest(tracker.UDPconnectionID, tracker.UDPtranscationID, transfer.fhashvalue);
    }
    ::sendto(tracker.socketUDP, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof(to));
    return;
  }
  if (reply.size() <= 7) return fail("UDP Error (Size Error2)");
  if (!same_id) return fail("UDP Error (ID Mismatch2)");
  // The tracker's own error, with its text from byte 8 on. No flag is set, so the event goes out
  // again next time.
  if (action == 3) {
    tracker.FError = std::string(reply.substr(8));
    tracker.visualStr = tracker.FError;
    CloseExchange(tracker);
    tracker.Next_Poll = tick_ + kFailurePause;
    transfer.useNextTracker();
    return;
  }
  if (action != 1 && action != 2) return fail("UDP Error (Action Mismatch2)");
  if (action == 1 && reply.size() < 20) return fail("UDP Error (Size Error2)");
  // Confirmed only now that the answer has passed its checks. A scrape is sent only with event 0,
  // so it confirms neither.
  if (tracker.UDPevent == 1 && transfer.isCompleted()) {
    tracker.alreadyCompleted = true;
  } else if (tracker.UDPevent == 2) {
    tracker.alreadyStarted = true;
  }
  if (action == 1) {
    // An announce answer has the interval at 8, leechers at 12, seeders at 16 and peers of 6 bytes
    // from 20 on, so 32 bytes hold two peers.
    tracker.Interval = chars_2_dwordRev(reply.substr(8));
    tracker.Leechers = chars_2_dwordRev(reply.substr(12));
    tracker.Seeders = chars_2_dwordRev(reply.substr(16));
    for (size_t at = 20; at + 6 <= reply.size(); at += 6) {
      uint32_t ip = 0;
      std::memcpy(&ip, reply.data() + at, 4);
      transfer.addSource(ip, chars_2_wordRev(reply.substr(at + 4)), true, "UDP", {});
    }
  } else if (reply.size() >= 20) {
    // A scrape answer has the counts the other way round, seeders at 8 and leechers at 16.
    tracker.Seeders = chars_2_dwordRev(reply.substr(8));
    tracker.Leechers = chars_2_dwordRev(reply.substr(16));
  }
  CloseExchange(tracker);
  tracker.Next_Poll = tick_ + tracker.Interval * 1000;
  AnnounceCompletionSoon(transfer, tracker);
  tracker.visualStr = "Ok";
}

void TorrentEngine::TrackerHttpStep(tBittorrentTransfer& transfer, TBitTorrentTracker& tracker) {
  auto fail = [&](const std::string& text) {
    tracker.visualStr = text;
    CloseExchange(tracker);
    transfer.useNextTracker();
    tracker.Next_Poll = tick_ + kFailurePause;
  };
  if (tracker.Status == tbittorrenttrackerStatus::bttrackerConnecting) {
    if (tick_ - tracker.tick > kTrackerTimeout) return fail("Socket Error (Timeout)");
    const int32_t code = net::TCPSocket_ISConnected(*tracker.socket);
    if (code == platform::kErrorWouldBlock) return;
    if (code != 0) return fail("Socket Error: " + platform::ErrorText(code));
    const std::string request =
        tracker.isScraping
            ? "GET " + GetScrapePathFromUrl(tracker.URL) + "?info_hash=" +
                  fullUrlEncode(transfer.fhashvalue) + RequestTail(tracker)
            : AnnounceRequest(transfer, tracker);
    int32_t send_code = 0;
    const int32_t sent = net::TCPSocket_SendBuffer(tracker.socket->Socket(), request.data(),
                                                   static_cast<int32_t>(request.size()), send_code);
    // Status stays at connecting, so the next call builds the request again and retries until the
    // time-out.
    if (send_code == platform::kErrorWouldBlock) return;
    // A request cut short may still have reached the tracker.
    if (!tracker.isScraping && sent > 0) tracker.announced = true;
    if (send_code != 0) return fail("Socket Error: " + platform::ErrorText(send_code));
    if (sent != static_cast<int32_t>(request.size())) return fail("Socket Error (Request cut short)");
    tracker.BufferReceive.clear();
    tracker.tick = tick_;
    tracker.Status = tbittorrenttrackerStatus::bttrackerreceiving;
    return;
  }
  if (tick_ - tracker.tick > kReplyTimeout) return fail("Socket Error (Timeout)");
  char buffer[kHttpReadPerSecond];
  int32_t code = 0;
  const int32_t got = net::TCPSocket_RecvBuffer(tracker.socket->Socket(), buffer, sizeof(buffer), code);
  if (code == platform::kErrorWouldBlock) return;
  // A closed connection after a head and body is the usual end of a reply without a length.
  const bool closed = code == platform::kErrorNotConnected && !tracker.BufferReceive.empty();
  if (!closed) {
    if (code != 0) return fail("Socket Error: " + platform::ErrorText(code));
    if (got <= 0) return fail("Socket Error");
    tracker.tick = tick_;
    tracker.BufferReceive.append(buffer, static_cast<size_t>(got));
    if (tracker.BufferReceive.size() > kMaxTrackerReply) return fail("Socket Error (Reply too large)");
  }
  // A copy, because TakeHttpBody cuts the head off and BufferReceive must stay whole while more is
  // awaited.
  std::string body = tracker.BufferReceive;
  if (TakeHttpBody(body) == HttpFraming::kWait && !closed) return;
  if (body.empty()) return;
  MemoryStream stream(body);
  const bool scraping = tracker.isScraping;
  if (scraping) {
    ParseScrape(tracker, transfer.fhashvalue, stream);
  } else {
    LoadAnnounceReply(tracker, transfer, stream);
  }
  tracker.BufferReceive.clear();
  CloseExchange(tracker);
  if (scraping) {
    tracker.visualStr = OkText(tracker);
    // The next poll announces again. ParseScrape reads no interval, so the one already in the
    // tracker counts.
    tracker.isScraping = false;
    tracker.Next_Poll = tick_ + tracker.Interval * 1000;
    if (!tracker.FError.empty()) tracker.visualStr = tracker.FError;
    AnnounceCompletionSoon(transfer, tracker);
    return;
  }
  if (transfer.fsources.size() > kMaxPeers) DropOlderIdleSources(transfer);
  tracker.visualStr = OkText(tracker);
  tracker.Next_Poll = tick_ + tracker.Interval * 1000;
  // A refused announce leaves the flags as they are, so its event is sent again.
  if (tracker.FError.empty()) {
    if (tracker.CurrTrackerEvent == "&event=started") tracker.alreadyStarted = true;
    if (tracker.CurrTrackerEvent == "&event=completed") tracker.alreadyCompleted = true;
    // Zero counts, whether absent or real, turn the next poll into a scrape that is due at once. A
    // completion still untold follows when the scrape ends.
    if (tracker.Seeders == 0 && tracker.Leechers == 0 && SupportScrape(tracker.URL)) {
      tracker.isScraping = true;
      tracker.Next_Poll = 0;
    }
    AnnounceCompletionSoon(transfer, tracker);
  } else {
    tracker.visualStr = tracker.FError;
    transfer.useNextTracker();
  }
}

// Runs one whole exchange on a socket of its own and waits for it within the deadline. True means
// the tracker sent something back; the content is not interpreted.
bool TorrentEngine::SayStoppedOverHttp(const tBittorrentTransfer& transfer,
                                       TBitTorrentTracker& tracker, uint32_t deadline) {
  net::TTCPBlockSocket socket;
  if (host_.assign_proxy) host_.assign_proxy(socket);
  BindOutgoing(socket);
  socket.Connect(tracker.host, std::to_string(tracker.port));
  int32_t code = 0;
  // Each wait either sees the socket ready or ends the exchange, so a clock that stands
  // still cannot hold the stop.
  for (;;) {
    code = net::TCPSocket_ISConnected(socket);
    if (code == 0) break;
    if (code != platform::kErrorWouldBlock ||
        !net::TCPSocket_CanWrite(socket.Socket(), Left(*context_, deadline), code)) {
      return false;
    }
  }
  // Not AnnounceRequest, which would choose an event itself and overwrite CurrTrackerEvent.
  const std::string request = AnnounceQuery(transfer, tracker, "&event=stopped");
  if (net::TCPSocket_SendBuffer(socket.Socket(), request.data(),
                                static_cast<int32_t>(request.size()), code) !=
      static_cast<int32_t>(request.size())) {
    return false;
  }
  std::string reply;
  while (net::TCPSocket_CanRead(socket.Socket(), Left(*context_, deadline), code)) {
    char buffer[1024];
    const int32_t got = net::TCPSocket_RecvBuffer(socket.Socket(), buffer, sizeof(buffer), code);
    if (got <= 0) return !reply.empty();
    reply.append(buffer, static_cast<size_t>(got));
    std::string body = reply;
    if (TakeHttpBody(body) == HttpFraming::kBody || reply.size() > kMaxTrackerReply) return true;
  }
  return false;
}

bool TorrentEngine::SayStoppedOverUdp(const tBittorrentTransfer& transfer,
                                      TBitTorrentTracker& tracker, uint32_t deadline) {
  in_addr address{};
  if (!ResolveTracker(tracker.host, address)) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  BindOutgoing(fd);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address.s_addr;
  to.sin_port = htons(tracker.port);
  // One request and its answer; false when none comes in time.
  auto exchange = [&](const std::string& request, uint32_t transaction, std::string& reply) {
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    int32_t code = 0;
    // Datagrams that are too short or bear another transaction id are dropped, and the wait goes
    // on with the time left.
    while (net::PollHandle(fd, POLLIN, Left(*context_, deadline), code)) {
      reply.assign(16385, '\0');
      const ssize_t got = ::recv(fd, reply.data(), reply.size(), MSG_DONTWAIT);
      if (got < 0) continue;
      reply.resize(static_cast<size_t>(got));
      if (reply.size() >= 8 && std::memcmp(reply.data() + 4, &transaction, 4) == 0) return true;
    }
    return false;
  };
  // A scratch tracker holds the ids of this exchange, so those of the real one stay untouched.
  TBitTorrentTracker stop(tracker.download);
  stop.UDPtranscationID = context_->Random(0x10000) << 16 | context_->Random(0x10000);
  std::string reply;
  // The later tests run only after an answer: 16 bytes and action 0 mean a connection id is there
  // to copy.
  bool said = exchange(UdpConnectRequest(stop.UDPtranscationID), stop.UDPtranscationID, reply) &&
              reply.size() >= 16 && chars_2_dwordRev(reply) == 0;
  if (said) {
    std::memcpy(&stop.UDPconnectionID, reply.data() + 8, 8);
    stop.UDPtranscationID = context_->Random(0x10000) << 16 | context_->Random(0x10000);
    stop.UDPKey = tracker.UDPKey;
    // 3 is the stopped event. An answer with the matching id counts as said, whatever its action.
    stop.UDPevent = 3;
    said = exchange(UdpAnnounceRequest(transfer, stop), stop.UDPtranscationID, reply);
  }
  ::close(fd);
  return said;
}

// Gets a finished transfer's completion announced, by marking a running exchange that will tell it
// or has told it, or else by making a new poll due.
void TorrentEngine::AnnounceCompletion(tBittorrentTransfer& transfer) {
  TBitTorrentTracker* tracker = Current(transfer);
  if (!tracker) return;
  // The request goes out when the connection is made (HTTP) or the connection id comes
  // (UDP), and then carries the completion.
  const bool unsent = tracker->isudp
                          ? tracker->socketUDP >= 0 &&
                                tracker->Status == tbittorrenttrackerStatus::bttrackerUDPConnecting
                          : tracker->socket && !tracker->isScraping &&
                                tracker->Status == tbittorrenttrackerStatus::bttrackerConnecting;
  const bool told = tracker->isudp
                        ? tracker->socketUDP >= 0 && !tracker->isScraping && tracker->UDPevent == 1
                        : tracker->socket && !tracker->isScraping &&
                              tracker->CurrTrackerEvent == "&event=completed";
  // Over HTTP a scrape is already fixed while connecting, so it is excluded; UDP chooses between
  // scrape and announce when the connection id arrives and sees the completion then.
  if (unsent || told) {
    tracker->carriesCompletion = true;
  } else {
    // checkTracker then cuts off an exchange still running and opens a new one.
    tracker->Next_Poll = 0;
  }
}

void TorrentEngine::AnnounceStopped(uint32_t budget_ms) {
  // One budget for all trackers together: time spent on a slow one is missing for the rest, which
  // are skipped once nothing is left.
  const uint32_t deadline = context_->Now() + budget_ms;
  for (auto& owned : transfers_) {
    tBittorrentTransfer& transfer = *owned;
    if (transfer.fhashvalue.size() != 20) continue;
    for (auto& owned_tracker : transfer.trackers) {
      TBitTorrentTracker& tracker = *owned_tracker;
      // Only a tracker that may list us has anything to forget: one that answered an
      // announce, and one whose announce is still unanswered or was cut off, since a tracker
      // lists the peer when the request arrives. A tracker left for the next one after an
      // announce may list us too.
      if ((!tracker.announced && !tracker.alreadyStarted && !tracker.alreadyCompleted) ||
          Left(*context_, deadline) == 0) {
        continue;
      }
      // Drops an announce still under way, so that it does not go on beside the stop.
      CloseExchange(tracker);
      try {
        if (tracker.isudp) {
          SayStoppedOverUdp(transfer, tracker, deadline);
        } else {
          SayStoppedOverHttp(transfer, tracker, deadline);
        }
      } catch (const std::exception&) {
        // A tracker we could not tell forgets us by its own time-out.
      }
    }
  }
}

}  // namespace taliq::bittorrent
