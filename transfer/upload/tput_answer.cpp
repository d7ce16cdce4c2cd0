// Answering a request: reading it, the library lookup, and the file, busy, metadata,
// piece-hash and error replies.
#include <sys/socket.h>

#include <algorithm>

#include "foundation/checksums.h"
#include "overlay/address_policy.h"
#include "transfer/index.h"
#include "transfer/peer/envelope.h"
#include "transfer/peer/replies.h"
#include "transfer/upload/tput.h"
#include "transfer/upload/unserved_files.h"

namespace taliq::transfer::upload {
namespace {

constexpr uint32_t kCandidateInterval = 60000;
constexpr int64_t kSmallestPhashFile = 1024;

bool HasWebsite(const std::string& text) {
  return text.find("www.") != std::string::npos || text.find(".com") != std::string::npos;
}

}  // namespace

uint32_t tput::DisplayedUploads() const {
  return static_cast<uint32_t>(std::count_if(lista_upload_.begin(), lista_upload_.end(),
                                             [](const auto& up) { return up->should_display; }));
}

// Address, port and LAN address must all match, so requesters that differ only in the LAN address
// they report are counted separately.
uint32_t tput::DisplayedUploadsOf(const Requester& who) const {
  return static_cast<uint32_t>(
      std::count_if(lista_upload_.begin(), lista_upload_.end(), [&](const auto& up) {
        return up->should_display && up->ip_user == who.ip_user &&
               up->port_user == who.port_user && up->ip_alt == who.ip_lan;
      }));
}

// Takes over the connection and queues it; nothing is sent here. buffstr changes from received
// bytes to bytes still to send, and tag starts the time limit that FlushShortReplies applies.
void tput::ShortReply(Socket socket, std::string bytes) {
  socket->buffstr = std::move(bytes);
  socket->tag = tempo_;
  socketstoFlush_.push_back(std::move(socket));
}

// Takes at most one candidate, the first that passes the checks. The time is stored only when one
// is taken, so a list with no usable entry does not start the interval for this requester.
void tput::AddCandidates(uint32_t requester_ip,
                         const std::vector<peer::SupernodeCandidate>& list) {
  auto last = candidate_ticks_.find(requester_ip);
  if (last != candidate_ticks_.end() && tempo_ - last->second < kCandidateInterval) return;
  for (const peer::SupernodeCandidate& c : list) {
    if (c.port == 0 || overlay::ip_firewalled(c.ip) || overlay::isAntiP2PIP(c.ip) ||
        host_->IsBanned(c.ip)) {
      continue;
    }
    host_->AddSupernodeCandidate(c.ip, c.port);
    candidate_ticks_[requester_ip] = tempo_;
    return;
  }
}

// The order of the checks decides who needs an upload slot: bans, unknown files, metadata and
// piece hashes are settled before the limits are looked at, so they are answered even when all
// slots are taken. granted skips the slot count but not the limit per requester.
void tput::Answer(Socket socket, const std::string& inner, bool granted) {
  const uint32_t requester_ip = overlay::dotstring_to_ipint(socket->ip);
  // Stays 0 until the request has been read, so the replies to a banned address, to a request
  // marked not_implemented and to a failure while reading are enciphered with key 0.
  uint16_t key = 0;
  try {
    if (host_->IsBanned(requester_ip)) {
      ShortReply(std::move(socket),
                 peer::EncipheredReply(peer::ErrorReplyHeader(peer::kStatusForbidden), key));
      return;
    }
    const peer::PeerRequest request = peer::ReadRequestFields(std::string_view(inner).substr(1));
    if (request.not_implemented) {
      ShortReply(std::move(socket),
                 peer::EncipheredReply(peer::ErrorReplyHeader(peer::kStatusNotImplemented), key));
      return;
    }
    key = request.encryption_key;
    AddCandidates(requester_ip, request.candidates);
    if (request.bootstrap) host_->SetBootstrapCandidate(request.bootstrap->first,
                                                        request.bootstrap->second);
    // A nickname that looks like a web address is treated as missing, and a missing one is
    // replaced by a name made from the connection's address.
    std::string nickname = HasWebsite(request.nickname) ? std::string() : request.nickname;
    if (nickname.empty()) nickname = overlay::ipint_to_anonick(requester_ip);
    nickname += "@" + (request.agent_name.empty() ? std::string("????") : request.agent_name);

    bool rehashing = false;
    std::optional<SharedFile> file;
    if (request.hash_sha1.size() == 20) file = host_->LookUp(request.hash_sha1, request.crcsha1,
                                                            rehashing);
    if (!file) {
      ShortReply(std::move(socket),
                 peer::EncipheredReply(peer::ErrorReplyHeader(rehashing ? peer::kStatusRehashing
                                                                        : peer::kStatusNotFound),
                                       key));
      return;
    }
    if (IsUnservedFile(file->path)) {
      ShortReply(std::move(socket),
                 peer::EncipheredReply(peer::ErrorReplyHeader(peer::kStatusNotFound), key));
      return;
    }
    if (request.wants_metadata) {
      ShortReply(std::move(socket), peer::MetadataReply(host_->Identity(listen_port_), file->meta, file->size));
      return;
    }
    if (request.wants_phash && file->size > kSmallestPhashFile) {
      // The connection joins the upload only once it exists, so a failure can still answer.
      std::unique_ptr<tupload> up = TheIndex().ICH_send_Phash(
          tempo_, request.hash_sha1, nullptr, file->phash_index, key, file->size);
      if (!up) {
        ShortReply(std::move(socket),
                   peer::EncipheredReply(peer::ErrorReplyHeader(peer::kStatusServerError), key));
        return;
      }
      socket->tag = tempo_;
      up->socket = std::move(socket);
      up->nickname = nickname;
      up->ip_user = request.ip_user;
      up->port_user = request.port_user;
      lista_upload_.push_back(std::move(up));
      return;
    }
    if (request.alt_sources.size() >= 12) {
      alternate_.Add(request.hash_sha1, request.crcsha1, request.alt_sources, localip_);
    }
    const Requester who{request.ip_user, request.port_user, request.ip_lan};
    // Files below max_size_no_queue are served at once and pass by both the slot count and the
    // limit per requester.
    bool serve = file->size < static_cast<int64_t>(settings_.max_size_no_queue);
    if (!serve) {
      // An idle connection holds its slot: with limite_upload 4, three displayed uploads and one
      // idle connection give 4 >= 4, so a new requester gets the busy reply. A negative limit is
      // raised to 0 first, as the cast to size_t would turn it into a huge number.
      const bool slots_full =
          !granted && DisplayedUploads() + IdleUploads_.size() >=
                          static_cast<size_t>(std::max(settings_.limite_upload, 0));
      // Zero or less means no limit per requester. With a limit of 2, a requester with two
      // displayed uploads is refused a third, even on a granted connection.
      serve = !slots_full &&
              (settings_.max_ul_per_ip <= 0 ||
               DisplayedUploadsOf(who) < static_cast<uint32_t>(settings_.max_ul_per_ip));
    }
    if (!serve) {
      BusyReply(std::move(socket), request, *file, requester_ip);
      return;
    }
    // socket goes in by reference: if FileReply throws before handing it over, the handler below
    // still owns it and can send the error.
    if (!FileReply(socket, request, *file, nickname, requester_ip)) return;
  } catch (const std::exception&) {
    if (socket) {
      ShortReply(std::move(socket),
                 peer::EncipheredReply(peer::ErrorReplyHeader(peer::kStatusServerError), key));
    }
  }
}

// On false an error reply has already been queued, so the caller must not answer again. On true
// the connection belongs to a new entry in lista_upload_.
bool tput::FileReply(Socket& socket, const peer::PeerRequest& request, const SharedFile& file,
                     const std::string& nickname, uint32_t requester_ip) {
  uint16_t key = request.encryption_key;
  const peer::ServedRange range = peer::ServeRange(request.start, request.end, file.size);
  if (!range.satisfiable) {
    ShortReply(std::move(socket),
               peer::EncipheredReply(peer::ErrorReplyHeader(peer::kStatusBadRange), key));
    return false;
  }
  std::unique_ptr<TFile> stream = TFile::Open(file.path, TFile::Mode::kRead);
  if (!stream) {
    ShortReply(std::move(socket),
               peer::EncipheredReply(peer::ErrorReplyHeader(peer::kStatusServerError), key));
    return false;
  }
  const std::string header = FileReplyHeaderFor(request, file, range, requester_ip);
  std::string reply;
  std::unique_ptr<RangeReader> reader =
      TakeExpected(socket.get(), file.path, header, request.encryption_key, range, reply, key);
  // reply and key belong together: a reader that was taken brings both, since its bytes are
  // enciphered with the key that runs on from that very reply. Only without one is the header
  // enciphered here, which moves key on for the body.
  if (!reader) reply = peer::EncipheredReply(header, key);
  auto up = std::make_unique<tupload>(tempo_);
  up->out_reply_header = std::move(reply);
  up->encryption_key = key;
  up->is_encrypted = true;
  up->stream = std::move(stream);
  socket->tag = up->start_time;
  up->socket = std::move(socket);
  up->filename = file.path;
  up->crcfilename = StringCrc(file.path, true);
  up->nickname = nickname;
  up->crcnick = StringCrc(nickname, true);
  // All three positions start at the first byte of the range. Both ends are inclusive, hence the +
  // 1 below: 1000 to 1999 gives a size of 1000.
  up->actual = up->startpoint = up->bytesprima = range.start;
  up->endpoint = range.end;
  up->size = range.end - range.start + 1;
  up->filesize_reale = file.size;
  up->should_display = true;
  const peer::PeerStats stats = peer::ReadStatsBlock(request.stats);
  up->his_progress = stats.progress;
  up->num_available = stats.sources;
  up->his_speedDL = stats.speed;
  up->his_shared = stats.shared_files;
  up->his_upcount = stats.uploads;
  up->his_downcount = stats.downloads == 0 ? 1 : stats.downloads;
  up->his_agent = request.agent;
  up->his_buildn = request.build;
  up->ip_user = request.ip_user;
  up->port_user = request.port_user;
  up->ip_alt = request.ip_lan;
  up->ip_server = request.ip_server;
  up->port_server = request.port_server;
  // Must come before the push_back: the map is keyed by the upload's address, and up is empty once
  // moved. The address itself stays the same, as only the owning pointer moves.
  if (reader) readers_[up.get()] = std::move(reader);
  lista_upload_.push_back(std::move(up));
  PublishQueueCounters();
  return true;
}

void tput::BusyReply(Socket socket, const peer::PeerRequest& request, const SharedFile& file,
                     uint32_t requester_ip) {
  uint16_t key = request.encryption_key;
  const Requester who{request.ip_user, request.port_user, request.ip_lan};
  bool added = false;
  const peer::QueueLine line = lista_queued_.Poll(
      who, file.path, StringCrc(file.path, true), tempo_, DisplayedUploadsOf(who),
      static_cast<uint32_t>(std::max(settings_.max_ul_per_ip, 0)),
      static_cast<uint32_t>(std::max(settings_.limite_upload, 0)), added);
  if (added) PublishQueueCounters();
  const std::vector<peer::AltSource> alt =
      alternate_.ForReply(request.hash_sha1, request.crcsha1, requester_ip);
  ShortReply(std::move(socket),
             peer::EncipheredReply(peer::BusyReplyHeader(host_->Identity(listen_port_), alt, line), key));
}

// Shared by FileReply and ExpectNext, so that a header worked out ahead and the one for the real
// reply are built the same way and can be compared as whole strings.
std::string tput::FileReplyHeaderFor(const peer::PeerRequest& request, const SharedFile& file,
                                     const peer::ServedRange& range, uint32_t requester_ip) {
  const std::vector<peer::AltSource> alt =
      alternate_.ForReply(request.hash_sha1, request.crcsha1, requester_ip);
  return peer::FileReplyHeader(host_->Identity(listen_port_), alt, request.has_range, range,
                               file.size);
}

// Looks ahead at a request the peer has already sent behind the running range and gives reader the
// next range to prepare. It sends nothing and decides nothing about slots; giving up at any step
// only loses the head start, since Answer reads the request afresh.
void tput::ExpectNext(tupload& up, RangeReader& reader) {
  if (!up.socket || up.isUDP || up.is_phash || !up.is_encrypted) return;
  const net::TTCPBlockSocket* const socket = up.socket.get();
  if (next_ranges_.count(socket) != 0) return;
  // The bytes stay in the connection for the reply's own reading, after the range; the ones a
  // follow-up is read from are all there, as nothing else is read while an upload runs.
  char bytes[peer::kMaxIdentificationBytes + 1];
  const ssize_t got = ::recv(socket->Socket(), bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
  // No bytes yet, a closed connection and an error all end here. A filled buffstr means part of
  // the request was already taken out of the connection, so the peeked bytes would not start at
  // its beginning.
  if (got <= 0 || !socket->buffstr.empty()) return;
  const peer::Identified what =
      peer::IdentifyFollowUp(std::string_view(bytes, static_cast<size_t>(got)));
  if (what.kind != peer::FirstBytes::kRequest) return;
  try {
    const peer::PeerRequest request =
        peer::ReadRequestFields(std::string_view(what.inner).substr(1));
    // Only a file reply's range is worked out, and not when its list of other sources is one
    // shuffled anew for each reply (the reply would not be the one worked out).
    if (request.not_implemented || request.wants_metadata || request.wants_phash ||
        request.hash_sha1.size() != 20 ||
        alternate_.SourceCount(request.hash_sha1, request.crcsha1) > peer::kMaxAltLines) {
      return;
    }
    bool rehashing = false;
    const std::optional<SharedFile> file =
        host_->LookUp(request.hash_sha1, request.crcsha1, rehashing);
    if (!file || IsUnservedFile(file->path)) return;
    const peer::ServedRange range = peer::ServeRange(request.start, request.end, file->size);
    if (!range.satisfiable) return;
    std::unique_ptr<TFile> stream = TFile::Open(file->path, TFile::Mode::kRead);
    if (!stream) return;
    ExpectedRange next;
    next.path = file->path;
    next.header = FileReplyHeaderFor(request, *file, range,
                                     overlay::dotstring_to_ipint(socket->ip));
    next.request_key = request.encryption_key;
    next.first = range.start;
    next.last = range.end;
    // The reply's random lead is drawn now, as the key the range starts from runs on from it.
    next.body_key = request.encryption_key;
    next.reply = peer::EncipheredReply(next.header, next.body_key);
    reader.Next(std::move(stream), range.start, range.end, true, next.body_key);
    // The entry goes in without a reader, and TakeExpected treats it as no match until one is set.
    next_ranges_.emplace(socket, std::move(next));
  } catch (const std::exception&) {
    // The request is read again when it is answered.
  }
}

// The entry is used up whatever the outcome, so it can serve one reply at most. Without a match
// reply and body_key are left untouched, and the caller enciphers its own.
std::unique_ptr<RangeReader> tput::TakeExpected(const net::TTCPBlockSocket* socket,
                                                const std::string& path,
                                                const std::string& header, uint16_t request_key,
                                                const peer::ServedRange& range,
                                                std::string& reply, uint16_t& body_key) {
  auto found = next_ranges_.find(socket);
  if (found == next_ranges_.end()) return nullptr;
  ExpectedRange next = std::move(found->second);
  next_ranges_.erase(found);
  if (!next.reader) return nullptr;
  // BeginNext stands last so that it is called only when everything else agrees. Comparing the
  // header also catches changes in the source list or the node's identity since the range was
  // worked out.
  if (next.path == path && next.header == header && next.request_key == request_key &&
      next.first == range.start && next.last == range.end && next.reader->BeginNext()) {
    reply = std::move(next.reply);
    body_key = next.body_key;
    return std::move(next.reader);
  }
  next.reader->Stop();
  KeepIdle(std::move(next.reader));
  return nullptr;
}

// socket serves only as a map key and is never dereferenced, so ServeFollowUps may pass the
// address of a connection that Answer has already given away or freed.
void tput::DropExpected(const net::TTCPBlockSocket* socket) {
  auto found = next_ranges_.find(socket);
  if (found == next_ranges_.end()) return;
  std::unique_ptr<RangeReader> reader = std::move(found->second.reader);
  next_ranges_.erase(found);
  if (!reader) return;
  reader->Stop();
  KeepIdle(std::move(reader));
}

}  // namespace taliq::transfer::upload
