// The upload side of UDP transfers: the socket on the listening port plus one, the pings that
// open a path through both sides' NAT, the file check and the piece and piece-hash answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/checksums.h"
#include "foundation/sha1.h"
#include "foundation/transfer_request.h"
#include "overlay/address_policy.h"
#include "platform/error_codes.h"
#include "transfer/index.h"
#include "transfer/peer/replies.h"
#include "transfer/piece_size.h"
#include "transfer/upload/tput.h"
#include "transfer/upload/unserved_files.h"

namespace taliq::transfer::upload {
namespace {

// recvfrom cuts a longer datagram to this size, and the rest of it is lost.
constexpr size_t kDatagramSize = 10000;
constexpr uint8_t kOpPush = 6;
constexpr uint8_t kOpPing = 13;
constexpr uint8_t kOpCheck = 10;
constexpr uint8_t kOpAvailable = 11;
constexpr uint8_t kOpNotAvailable = 12;
constexpr uint8_t kOpIndexRequest = 20;
constexpr uint8_t kOpIndexNotShared = 25;
constexpr uint8_t kOpPieceRequest = 30;
constexpr uint8_t kOpPieceData = 21;
constexpr uint8_t kOpBusy = 32;
constexpr uint8_t kOpError = 33;
constexpr uint8_t kOpMetadata = 34;
constexpr uint8_t kTypeDataHash = 36;
constexpr uint8_t kTypeData = 35;
constexpr size_t kRequestHead = 33;   // opcode, SHA-1, handle, 64-bit offset
constexpr size_t kPieceRequest = 35;  // ... and the 16-bit length
constexpr size_t kHandleEnd = 25;     // opcode, SHA-1, handle
constexpr int64_t kMaxPiece = 8192;
constexpr int kMaxPings = 7;
// An entry whose pings are done stays while its download's requests come at least this often
// (the life of a UDP upload without requests).
constexpr uint32_t kPingedRequestLife = 60000;

// These values go over the wire as the single byte after the request head in a kOpError answer, so
// their numbers must not change.
enum UdpError : uint8_t {
  kNotShared = 0,
  kBanned = 1,
  kNoUpload = 2,
  kCannotOpen = 3,
  kNothingToSend = 4,
  kPastEnd = 5,
};

// Reads a number whose low byte comes first: the bytes 0x34 0x12 give 0x1234. The caller must have
// checked that `at + bytes` lies within the text, and `bytes` may be 8 at most.
uint64_t Le(std::string_view s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    v |= uint64_t{static_cast<uint8_t>(s[at + static_cast<size_t>(i)])} << (8 * i);
  }
  return v;
}

// The rest of the request is echoed, so the requester can match the answer by its SHA-1 and
// handle. The datagram must not be empty.
std::string WithOpcode(std::string_view datagram, uint8_t opcode) {
  std::string out(datagram);
  out[0] = static_cast<char>(opcode);
  return out;
}

}  // namespace

void tput::OpenUdp() {
  // Port 65535 has no port after it: adding one would wrap to 0, which asks the system for an
  // arbitrary port.
  if (udp_socket_ >= 0 || listen_port_ == 0 || listen_port_ == 0xFFFF) return;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(listen_port_ + 1));
  if (::inet_pton(AF_INET, options_.bind_address.c_str(), &address.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    host_->ListenFailed(static_cast<uint16_t>(listen_port_ + 1), platform::kErrorBase + errno);
    return;
  }
  // Set only after the bind succeeded, so a value of 0 or more means a bound socket.
  udp_socket_ = fd;
  // Lets the loop try one read at once; the socket does not block, so finding nothing there is
  // harmless.
  udp_ready_ = true;
  udp_port_ = static_cast<uint16_t>(listen_port_ + 1);
  udp_port_public_ = udp_port_;
}

// The address is already in network order, with its first octet first in memory, so only the port
// is swapped. The result of the send is not reported: a datagram that could not leave looks to the
// peer like one lost on the way.
void tput::SendDatagram(uint32_t ip, uint16_t port, std::string_view bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip;
  to.sin_port = htons(port);
  ::sendto(udp_socket_, bytes.data(), bytes.size(), MSG_DONTWAIT,
           reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// Matches on the address alone, since a NAT may send the request from another port than the one
// pinged. All entries for the address are renewed, which keeps them alive in ServePings.
bool tput::TakePingedRequest(uint32_t ip) {
  bool found = false;
  for (UdpPing& entry : udppings_) {
    if (entry.ip != ip) continue;
    // 0 is "no request yet": a request at tick 0 counts as one at tick 1.
    entry.last_request = tempo_ != 0 ? tempo_ : 1;
    found = true;
  }
  return found;
}

// Doubles the wait each time. If the gap after the first ping is g, the following ones are 2g, 4g
// and so on, and the six gaps between seven pings add up to 63g.
void tput::Ping(UdpPing& entry) {
  ++entry.count;
  entry.last = tempo_;
  entry.interval *= 2;
  SendDatagram(entry.ip, entry.port, std::string(1, static_cast<char>(kOpPing)));
}

void tput::ServePings() {
  for (UdpPing& entry : udppings_) {
    if (entry.count < kMaxPings && tempo_ - entry.last >= entry.interval) Ping(entry);
  }
  // Seven pings (about 31 s) open the path; a download that runs longer keeps its entry, or
  // its later requests would go unanswered.
  std::erase_if(udppings_, [this](const UdpPing& p) {
    // An entry without a request leaves in the same step as its seventh ping; one with requests
    // leaves when the last is over 60 seconds old.
    return p.count >= kMaxPings &&
           (p.last_request == 0 || tempo_ - p.last_request > kPingedRequestLife);
  });
}

std::string tput::UdpHeaderFields(const std::string& sha1, uint16_t crc, uint32_t requester_ip) {
  const peer::ReplyIdentity me = host_->Identity(listen_port_);
  std::string fields = TransferField(kFieldAgent, kTransferAgent);
  fields += TransferField(kFieldNickname, me.nickname);
  fields += TransferField(kFieldConnectionDetails, me.connection_details);
  std::string alt;
  // Each source takes 12 bytes: server address, server port, user address and user port, all low
  // byte first. A port of 0x1A0B is written as 0x0B 0x1A. With no sources the field is still sent,
  // empty.
  for (const peer::AltSource& s : alternate_.ForReply(sha1, crc, requester_ip)) {
    for (int i = 0; i < 4; ++i) alt.push_back(static_cast<char>((s.ip_server >> (8 * i)) & 0xFF));
    alt.push_back(static_cast<char>(s.port_server & 0xFF));
    alt.push_back(static_cast<char>(s.port_server >> 8));
    for (int i = 0; i < 4; ++i) alt.push_back(static_cast<char>((s.ip_user >> (8 * i)) & 0xFF));
    alt.push_back(static_cast<char>(s.port_user & 0xFF));
    alt.push_back(static_cast<char>(s.port_user >> 8));
  }
  fields += TransferField(kFieldAltSources, alt);
  return fields;
}

void tput::TakeDatagram() {
  std::string buffer(kDatagramSize, '\0');
  sockaddr_in from{};
  socklen_t size = sizeof(from);
  const ssize_t got = ::recvfrom(udp_socket_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &size);
  // Covers an empty socket, an error and a datagram of no bytes, so reading d[0] below is valid.
  if (got <= 0) return;
  buffer.resize(static_cast<size_t>(got));
  const uint32_t ip = from.sin_addr.s_addr;
  const uint16_t port = ntohs(from.sin_port);
  if (overlay::isAntiP2PIP(ip) || overlay::ip_firewalled(ip)) return;
  const std::string_view d = buffer;
  const auto opcode = static_cast<uint8_t>(d[0]);
  // Needs at least 21 bytes, which each case checks before calling it. The 16-bit check is
  // computed from the SHA-1 itself and not taken from the datagram.
  auto look_up = [&](bool& rehashing) {
    const std::string sha1(d.substr(1, 20));
    return host_->LookUp(sha1, CrcString(sha1), rehashing);
  };
  bool rehashing = false;
  switch (opcode) {
    case kOpPush:
      // Seven bytes are the opcode, four of address and two of port. Only a linked supernode may
      // name an address to ping.
      if (d.size() >= 7 && host_->IsSupernodeIP(ip)) {
        UdpPing entry;
        entry.ip = static_cast<uint32_t>(Le(d, 1, 4));
        entry.port = static_cast<uint16_t>(Le(d, 5, 2));
        // The address in the text is not the sender's, so it needs the same tests again.
        if (entry.port == 0 || overlay::isAntiP2PIP(entry.ip) || overlay::ip_firewalled(entry.ip)) {
          return;
        }
        // Pinged before it is stored, so the stored copy already has the count, time and doubled
        // interval of the first ping.
        Ping(entry);
        udppings_.push_back(entry);
      }
      return;
    case kOpCheck: {
      // The answer is as long as the request, so the upper bound limits it too.
      if (d.size() < 21 || d.size() > 100 || !TakePingedRequest(ip)) return;
      const std::optional<SharedFile> file = look_up(rehashing);
      const bool available = file && !IsUnservedFile(file->path);
      SendDatagram(ip, port, WithOpcode(d, available ? kOpAvailable : kOpNotAvailable));
      return;
    }
    case kOpIndexRequest: {
      if (d.size() < 29) return;
      TakePingedRequest(ip);
      const std::optional<SharedFile> file = look_up(rehashing);
      if (!file) {
        SendDatagram(ip, port, WithOpcode(d, kOpIndexNotShared));
        return;
      }
      TheIndex().ICH_send_Phash(udp_socket_, d.substr(1, 20),
                                reinterpret_cast<const uint8_t*>(d.data()),
                                static_cast<int>(d.size()), from, file->phash_index);
      return;
    }
    case kOpPieceRequest: {
      // A sender we never pinged cannot have been pushed to us: its request would only make
      // us send a large answer to an address it may have forged.
      if (d.size() < kPieceRequest || !TakePingedRequest(ip)) return;
      // An error answer is the first 33 bytes of the request with a new opcode, followed by one
      // UdpError byte.
      std::string error = std::string(d.substr(0, kRequestHead));
      error[0] = static_cast<char>(kOpError);
      const std::optional<SharedFile> file = look_up(rehashing);
      if (!file) {
        SendDatagram(ip, port, error + static_cast<char>(kNotShared));
        return;
      }
      if (host_->IsBanned(ip)) {
        SendDatagram(ip, port, error + static_cast<char>(kBanned));
        return;
      }
      AnswerPiece(d, ip, port, *file);
      return;
    }
    default:
      return;
  }
}

void tput::AnswerPiece(std::string_view request, uint32_t ip, uint16_t port,
                       const SharedFile& file) {
  std::string error = std::string(request.substr(0, kRequestHead));
  error[0] = static_cast<char>(kOpError);
  // The offset arrives unsigned. Capping it at INT64_MAX keeps a huge value from turning negative
  // and passing the test below; an empty file fails that test even at offset 0.
  const int64_t offset = static_cast<int64_t>(std::min<uint64_t>(Le(request, 25, 8), INT64_MAX));
  if (offset >= file.size) {
    SendDatagram(ip, port, error + static_cast<char>(kPastEnd));
    return;
  }
  const std::string sha1(request.substr(1, 20));
  const uint16_t crc = CrcString(sha1);
  const auto handle = static_cast<uint32_t>(Le(request, 21, 4));
  int64_t length = static_cast<int64_t>(Le(request, 33, 2));
  // A length of 0 or above 8192 becomes 8192, so a request for 20000 bytes gets at most 8192.
  if (length == 0 || length > kMaxPiece) length = kMaxPiece;
  // Bytes after the 35-byte request are header fields. They are needed to start an upload, while
  // later requests may leave them out.
  const bool with_fields = request.size() > kPieceRequest;
  peer::PeerRequest fields;
  std::string nickname;
  if (with_fields) {
    fields = peer::ReadRequestFields(request.substr(kPieceRequest));
    if (fields.ip_user != 0 && fields.port_user != 0) {
      host_->SetBootstrapCandidate(fields.ip_user, fields.port_user);
    }
    nickname = fields.nickname.empty() ? overlay::ipint_to_anonick(ip) : fields.nickname;
    nickname += "@" + (fields.agent_name.empty() ? std::string("????") : fields.agent_name);
    if (fields.wants_metadata) {
      // The metadata is built as reply text, and the part from "X-Title: " on is sent without its
      // last two characters. The marker is nine characters long, so the subtraction cannot go
      // below zero.
      const std::string meta = peer::MetadataReply({}, file.meta, file.size);
      const size_t from = meta.find("X-Title: ");
      std::string datagram = WithOpcode(request.substr(0, kHandleEnd), kOpMetadata);
      if (from != std::string::npos) datagram += meta.substr(from, meta.size() - from - 2);
      SendDatagram(ip, port, datagram);
      return;
    }
    // Twelve bytes are one complete alternative source, as UdpHeaderFields writes it.
    if (fields.alt_sources.size() >= 12) alternate_.Add(sha1, crc, fields.alt_sources, localip_);
  }
  fields.ip_user = ip;
  tupload* up = nullptr;
  // An upload is recognised by address, handle and path together, so one peer can have several
  // downloads at once. A change of port does not start a new one.
  for (auto& owned : lista_upload_) {
    if (owned->isUDP && owned->should_display && owned->ip_user == ip &&
        owned->UDPSourceHandle == handle && owned->filename == file.path) {
      up = owned.get();
    }
  }
  // Without fields there is no nickname, agent or statistics to make an upload from, so a bare
  // request has to belong to a running one.
  if (up == nullptr && !with_fields) {
    SendDatagram(ip, port, error + static_cast<char>(kNoUpload));
    return;
  }
  if (up == nullptr) {
    // A file up to and including max_size_no_queue gets in even when all slots are taken.
    const bool let_in =
        DisplayedUploads() < static_cast<uint32_t>(std::max(settings_.limite_upload, 0)) ||
        file.size <= static_cast<int64_t>(settings_.max_size_no_queue);
    if (!let_in) {
      // The refusal still carries the header fields, so the peer learns of alternative sources.
      SendDatagram(ip, port,
                   WithOpcode(request.substr(0, kRequestHead), kOpBusy) +
                       UdpHeaderFields(sha1, crc, ip));
      return;
    }
    std::unique_ptr<TFile> stream = TFile::Open(file.path, TFile::Mode::kRead);
    if (!stream) {
      SendDatagram(ip, port, error + static_cast<char>(kCannotOpen));
      return;
    }
    auto made = std::make_unique<tupload>(tempo_);
    made->isUDP = true;
    made->should_display = true;
    made->UDPSourceHandle = handle;
    made->filename = file.path;
    made->crcfilename = StringCrc(file.path, true);
    made->stream = std::move(stream);
    made->nickname = nickname;
    made->crcnick = StringCrc(nickname, true);
    const peer::PeerStats stats = peer::ReadStatsBlock(fields.stats);
    made->his_progress = stats.progress;
    made->num_available = stats.sources;
    made->his_speedDL = stats.speed;
    made->his_shared = stats.shared_files;
    made->his_upcount = stats.uploads;
    made->his_downcount = stats.downloads == 0 ? 1 : stats.downloads;
    made->his_agent = fields.agent;
    made->his_buildn = fields.build;
    made->ip_user = ip;
    made->port_user = fields.port_user;
    made->ip_alt = fields.ip_lan;
    made->ip_server = fields.ip_server;
    made->port_server = fields.port_server;
    const int64_t piece = ICH_calc_chunk_size(file.size);
    // The upload covers one piece from the requested offset, with the endpoint inclusive: offset 0
    // and a piece of 262144 bytes end at 262143. Setting bytesprima to the offset as well gives
    // Speeds a starting value.
    made->actual = made->startpoint = made->bytesprima = offset;
    made->endpoint = offset + piece - 1;
    made->size = piece;
    made->filesize_reale = file.size;
    // Taken before the move; the object itself stays where it is, so the pointer remains valid in
    // the list.
    up = made.get();
    lista_upload_.push_back(std::move(made));
    PublishQueueCounters();
  }
  // SendPass ends the upload when no request has renewed this stamp for more than 60 seconds.
  up->lastUDPData = tempo_;
  // Each request names its own offset, so the position may move backwards when a lost piece is
  // asked for again.
  up->actual = offset;
  // The last piece is shorter: a file of 10000 bytes asked at offset 8192 gives 1808.
  length = std::min(length, file.size - offset);
  std::string data(static_cast<size_t>(std::max<int64_t>(length, 0)), '\0');
  const size_t got = length > 0 ? up->stream->ReadAt(offset, data.data(), data.size()) : 0;
  if (got == 0) {
    SendDatagram(ip, port, error + static_cast<char>(kNothingToSend));
    return;
  }
  // A short read is cut to size before hashing, so the hash covers exactly the bytes that are
  // sent.
  data.resize(got);
  // The head echoes the offset, which tells the peer where the data belongs even if answers arrive
  // out of order.
  std::string datagram = WithOpcode(request.substr(0, kRequestHead), kOpPieceData);
  if (with_fields) datagram += UdpHeaderFields(sha1, crc, ip);
  datagram += TransferField(kTypeDataHash, Sha1Str(data));
  datagram += TransferField(kTypeData, data);
  SendDatagram(ip, port, datagram);
  // Repeated pieces count again in bsent and the totals, which measure traffic and not progress
  // through the file. The two totals are shared with the TCP sends in SendBlocks.
  up->actual += static_cast<int64_t>(got);
  up->bsent += static_cast<int64_t>(got);
  bsentp_ += static_cast<int64_t>(got);
  bsentpmega_ += static_cast<int64_t>(got);
}

}  // namespace taliq::transfer::upload
