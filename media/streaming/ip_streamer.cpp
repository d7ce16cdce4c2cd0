/*
 * Keeps the settings and bookkeeping that network streamers share. A URI fixes protocol, socket
 * type, host and port; an SDP fixes the format, which goes through setNewFormat to onFormatChange
 * and so to a descendant's override. Opening the pipe starts an idle thread whose onIdle closes
 * the bandwidth window even when no traffic arrives. RTCP datagrams pass through onRTCP to
 * parseRTCP, which hands APP packets to the user's handler, while sendRTCPApp picks the targets
 * for outgoing ones. The RTCP stack is asked for at each use, because it belongs to the descendant
 * and may not exist.
 */
#include "media/streaming/ip_streamer.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media/base/clock.h"
#include "media/base/spin.h"
#include "media/base/string_list.h"
#include "media/streaming/rtcp_members.h"
#include "media/streaming/rtp_receiver.h"
#include "media/streaming/rtp_transmitter.h"

namespace taliq::media {
namespace {

constexpr uint8_t kRtcpApp = 204;
// The factor 4 in updateBW depends on this length: changing one without the other makes the
// figures wrong.
constexpr uint64_t kBandwidthWindowMs = 2000;

// Rate, channels, bits and encoding of a static RTP payload type; false for the others.
// MPA keeps rate, channels and bits (0 here).
struct StaticFormat {
  int32_t pt;
  int32_t rate;
  int32_t channels;
  int32_t bits;
  int32_t encoding;
};

constexpr StaticFormat kStaticFormats[] = {
    {0, 8000, 1, 16, 19},  {3, 8000, 1, 16, 12},   {4, 8000, 1, 16, 3},
    {5, 8000, 1, 16, 1},   {6, 16000, 1, 16, 1},   {7, 8000, 1, 16, 16},
    {8, 8000, 1, 16, 18},  {10, 44100, 2, 16, 15}, {11, 44100, 1, 16, 15},
    {12, 8000, 1, 16, 20}, {14, 0, 0, 0, 17},      {15, 8000, 1, 16, 8},
    {16, 11025, 1, 16, 1}, {17, 22050, 1, 16, 1},  {18, 8000, 1, 16, 9},
};

}  // namespace

bool staticPayloadFormat(int32_t pt, int32_t& rate, int32_t& channels, int32_t& bits,
                         int32_t& encoding) {
  for (const StaticFormat& f : kStaticFormats) {
    if (f.pt != pt) continue;
    rate = f.rate;
    channels = f.channels;
    bits = f.bits;
    encoding = f.encoding;
    return true;
  }
  return false;
}

// Works in host order, so the shift by 24 leaves the first octet. Other addresses are compared as
// dotted text with the list that a look-up of the empty name fills; if that look-up fails, the
// host counts as remote.
bool isThisMachine(const std::string& host) {
  const uint32_t ipH = str2ipH(host);
  if (ipH == 0 || (ipH >> 24) == 127) return true;
  std::string first;
  unaStringList local;
  if (lookupHost("", first, &local) != 0) return false;
  const std::string dotted = ipN2str(ipH2ipN(ipH));
  return local.indexOf(dotted) >= 0;
}

// Stops here and not only in the base destructor, because execute and f_master belong to this
// class and must outlive the running loop.
unaIdleThread::~unaIdleThread() { stop(); }

intptr_t unaIdleThread::execute(int32_t /*globalIndex*/) {
  while (!shouldStop()) {
    f_master->onIdle();
    sleepThread(100);
  }
  return 0;
}

unaIPStreamer::unaIPStreamer(unaComponent* owner) : unavclInOutPipe(owner) {}

unaIPStreamer::~unaIPStreamer() = default;

// The defaults must be in place before setSDP, which reads f_SDPignoreP and f_bind2port and leads
// to the virtual onFormatChange; from the constructor that call would not reach a descendant's
// override.
void unaIPStreamer::AfterConstruction() {
  f_idleThread = unaMake<unaIdleThread>(this);
  f_mpegTS_aware = true;
  f_buf.assign(kWorkBufferSize, '\0');
  f_SDPignoreP = false;
  f_memberTR = 6;
  f_enableRTCP = true;
  f_cpa = true;
  f_swrb = true;
  f_bind2ip = "0.0.0.0";
  f_bind2port = "0";
  f_encode = true;
  setSDP(kDefaultSDP);
  unavclInOutPipe::AfterConstruction();
}

void unaIPStreamer::BeforeDestruction() {
  close();
  f_idleThread.reset();
  unavclInOutPipe::BeforeDestruction();
}

bool unaIPStreamer::doOpen() {
  const bool result = unavclInOutPipe::doOpen();
  if (result) {
    {
      std::lock_guard<std::mutex> hold(f_descLock);
      f_descError.clear();
    }
    if (acquire32(f_bwAcq, 10)) {
      f_bwTM = timeMarkU();
      f_bwInDelta = 0;
      f_bwOutDelta = 0;
      release32(f_bwAcq);
    }
    f_idleThread->start(10000);
  }
  return result;
}

void unaIPStreamer::doClose() {
  unavclInOutPipe::doClose();
  // Stopped before the figures are zeroed, since a late onIdle could write them again.
  f_idleThread->stop();
  f_bwIn = 0;
  f_bwOut = 0;
  f_frameSize = 0;
  f_bwAcq = 0;
  f_active = false;
}

std::vector<uint8_t> unaIPStreamer::getFormatExchangeData() {
  if (f_exvcFormat.r_samplesPerSec == 0) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&f_exvcFormat);
  return std::vector<uint8_t>(bytes, bytes + sizeof(f_exvcFormat));
}

// Closes first, even when the text then proves unparsable. A port in the URI wins; without one,
// rtp takes 5004 and rtsp or rtspu 554. An unknown scheme is still stored, but as kProtoUnknown,
// with which the transmitter's doOpen fails.
void unaIPStreamer::setURI(const std::string& uri) {
  close();
  unaURICrack crack;
  // Cleared so that an old errno is not reported as the parse error; EINVAL stands in when the
  // parser sets none.
  errno = 0;
  if (!crackURI(uri, crack)) {
    const int error = errno != 0 ? errno : EINVAL;
    setDescriptionError("Invalid URI, err=" + std::to_string(error));
    return;
  }
  f_crack = crack;
  f_URI = uri;
  f_URIHost = crack.r_hostName;
  if (crack.r_port >= 0) f_URIPort = std::to_string(crack.r_port);
  const auto udpType = [&] {
    return isMulticastAddrN(str2ipN(crack.r_hostName)) ? kSocketUDPMulticast : kSocketUDP;
  };
  const std::string& scheme = crack.r_scheme;
  if (scheme == "udp") {
    f_protocol = kProtoPlain;
    f_socketType = udpType();
  } else if (scheme == "tcp") {
    f_protocol = kProtoPlain;
    f_socketType = kSocketTCP;
  } else if (scheme == "rtp") {
    f_protocol = kProtoRTP;
    f_socketType = udpType();
    if (crack.r_port < 0) f_URIPort = "5004";
  } else if (scheme == "rtsp" || scheme == "rtspu") {
    f_protocol = kProtoRTSP;
    f_socketType = scheme == "rtsp" ? kSocketTCP : kSocketUDP;
    if (crack.r_port < 0) f_URIPort = "554";
  } else {
    f_protocol = kProtoUnknown;
  }
  f_URIuserName = crack.r_userName;
  f_URIuserPass = crack.r_password;
}

void unaIPStreamer::setSDP(const std::string& sdp) {
  if (sdp == f_SDP) return;
  f_SDP = sdp;
  f_sdpParser.applyPayload(std::string_view(sdp));
  const unaSDPMediaDescription* md = f_sdpParser.getMD(0);
  if (md == nullptr) {
    setNewFormat(8000, 1, 16, 15, -1);
    return;
  }
  if (md->r_c.r_ttl >= 0) f_ttl = md->r_c.r_ttl;
  // A bind port equal to the last SDP port counts as taken from it and gives way to the new one; a
  // different value stays. With SDP ports 5004 and then 6000, a bind port of 5004 becomes 6000,
  // while 7000 is kept.
  if (f_SDPPort == f_bind2port) f_bind2port = "0";
  f_SDPPort = f_SDPignoreP ? f_URIPort : md->r_port;
  if (f_bind2port.find_first_not_of('0') == std::string::npos) f_bind2port = f_SDPPort;
  if (!md->r_rtpmap.empty()) {
    // Parsing works on a copy, so an rtpmap that cannot be parsed leaves the mapping as it was.
    unaRTPMap map = f_mapping;
    if (parseRTPMap(md->r_rtpmap, md->r_fmtp, map)) {
      f_mapping = map;
      const int32_t bits = map.r_rtpEncoding == 14   ? 8
                           : map.r_rtpEncoding == 15 ? 16
                                                     : map.r_bitsPerSample;
      setNewFormat(map.r_samplingRate, map.r_numChannels, bits, map.r_rtpEncoding,
                   map.r_fmt_bitrate);
    }
    return;
  }
  int32_t rate = 0;
  int32_t channels = 0;
  int32_t bits = 0;
  int32_t encoding = 0;
  if (staticPayloadFormat(md->r_format, rate, channels, bits, encoding))
    setNewFormat(rate, channels, bits, encoding, -1);
  const std::string name = mapRtpEncoding2mediaType(f_enc);
  if (!name.empty()) {
    f_mapping.r_dynType = md->r_format;
    // The field is zeroed and at most its size minus one is copied, so the name stays
    // null-terminated even when it is cut.
    std::memset(f_mapping.r_mediaType, 0, sizeof(f_mapping.r_mediaType));
    std::memcpy(f_mapping.r_mediaType, name.data(),
                std::min(name.size(), sizeof(f_mapping.r_mediaType) - 1));
  }
}

void unaIPStreamer::setSTUNserver(const std::string& text) {
  // A bare host name gets the scheme, so that it is not read as one; "stun:host" is the
  // usual short form.
  std::string uri = text;
  if (uri.find("://") == std::string::npos) {
    const bool shortForm = uri.size() > 5 && strncasecmp(uri.c_str(), "stun:", 5) == 0;
    uri = "stun://" + (shortForm ? uri.substr(5) : uri);
  }
  unaURICrack crack;
  if (!crackURI(uri, crack)) return;
  if (crack.r_scheme != "stun") return;
  f_STUNserver = crack.r_hostName;
  f_STUNPort = crack.r_port > 0 ? std::to_string(crack.r_port) : "3478";
}

// With 8000, 1, 16 and 15 set, a call with (0, 2, 0, 0, -1) changes the channels alone and passes
// 8000, 2, 16, 15 and the old bit rate on. Repeating the call does nothing, so descendants do not
// rebuild their encoders for an unchanged format.
void unaIPStreamer::setNewFormat(int32_t rate, int32_t channels, int32_t bits,
                                 int32_t encoding, int32_t bitrate) {
  const bool same = (rate <= 0 || rate == f_sps) && (channels <= 0 || channels == f_nch) &&
                    (bits <= 0 || bits == f_bits) && (encoding <= 0 || encoding == f_enc) &&
                    (bitrate <= 0 || bitrate == f_br);
  if (same) return;
  if (rate > 0) f_sps = rate;
  if (channels > 0) f_nch = channels;
  if (bits > 0) f_bits = bits;
  if (encoding > 0) f_enc = encoding;
  if (bitrate > 0) f_br = bitrate;
  onFormatChange(f_sps, f_nch, f_bits, f_enc, f_br);
}

void unaIPStreamer::onFormatChange(int32_t rate, int32_t channels, int32_t bits,
                                   int32_t encoding, int32_t bitrate) {
  f_mapping.r_samplingRate = rate;
  f_mapping.r_numChannels = channels;
  f_mapping.r_bitsPerSample = bits;
  f_mapping.r_rtpEncoding = encoding;
  f_mapping.r_fmt_bitrate = bitrate;
  bool allow = true;
  doBeforeAfterFC(true, nullptr, &f_mapping, 0, allow);
  doBeforeAfterFC(false, nullptr, &f_mapping, 0, allow);
}

// If the spin counter cannot be taken, the bytes go uncounted. Eight bits a byte over 2 s give the
// factor 4: 40000 bytes show as 160000 bits per second. Both directions share one window and are
// renewed together, by the first call after more than 2000 ms.
void unaIPStreamer::updateBW(bool incoming, uint32_t bytes) {
  if (!acquire32(f_bwAcq, 10)) return;
  if (f_bwTM == 0) f_bwTM = timeMarkU();
  (incoming ? f_bwInDelta : f_bwOutDelta) += bytes;
  if (timeElapsed64U(f_bwTM) > kBandwidthWindowMs) {
    f_bwIn = static_cast<uint32_t>(f_bwInDelta * 4);
    f_bwOut = static_cast<uint32_t>(f_bwOutDelta * 4);
    f_bwTM = timeMarkU();
    f_bwInDelta = 0;
    f_bwOutDelta = 0;
  }
  release32(f_bwAcq);
}

// The value is also stored for a stack that is made later; setupSessionParams copies it there.
void unaIPStreamer::setTR(int32_t reports) {
  if (unaRTCPstack* stack = doGetRTCP()) stack->setMemberTimeoutReports(reports);
  f_memberTR = reports;
}

int32_t unaIPStreamer::getTR() const {
  if (unaRTCPstack* stack = const_cast<unaIPStreamer*>(this)->doGetRTCP())
    return stack->memberTimeoutReports();
  return f_memberTR.load();
}

void unaIPStreamer::setupSessionParams() {
  if (unaRTCPstack* stack = doGetRTCP()) stack->setMemberTimeoutReports(f_memberTR.load());
}

// Zero bytes add nothing but let an elapsed window close, so the figures fall to 0 when traffic
// stops.
void unaIPStreamer::onIdle() {
  updateBW(true, 0);
  updateBW(false, 0);
}

void unaIPStreamer::onRTCP(uint32_t /*ssrc*/, const sockaddr_in& from, std::string_view packet) {
  parseRTCP(from, packet);
  incInOutBytes(1, true, static_cast<int32_t>(packet.size()));
}

// Walks a compound datagram and stops at the first packet that has a wrong version or overruns the
// rest; APP packets before it have already been raised. An 8-byte packet followed by a 16-byte APP
// packet advances by 8, then raises an event with r_len 4.
void unaIPStreamer::parseRTCP(const sockaddr_in& from, std::string_view datagram) {
  bool first = true;
  while (datagram.size() > 3) {
    const auto* p = reinterpret_cast<const uint8_t*>(datagram.data());
    // RTCP allows padding only at the end of a compound, so the bit on the first packet makes the
    // whole datagram be dropped.
    if ((p[0] >> 6) != 2 || (first && (p[0] & 0x20) != 0)) return;
    uint16_t lengthNO = 0;
    std::memcpy(&lengthNO, p + 2, 2);
    const uint32_t length = rtpLength2bytes(lengthNO);
    if (length > datagram.size()) return;
    // Twelve bytes cover the header, SSRC and name, so the copies below stay inside the packet.
    if (p[1] == kRtcpApp && length >= 12 && f_onRTCPApp) {
      uint32_t ssrcNO = 0;
      std::memcpy(&ssrcNO, p + 4, 4);
      const uint32_t ssrc = ntohl(ssrcNO);
      if (ssrc != f_ssrc) {
        unaIPStreamOnRTCPAppParams params;
        params.r_SSRC = ssrc;
        params.r_fromIP4 = ntohl(from.sin_addr.s_addr);
        params.r_fromPort = ntohs(from.sin_port);
        std::memcpy(params.r_cmd, p + 8, 4);
        params.r_subtype = p[0] & 0x1F;
        params.r_data = p + 12;
        params.r_len = length - 12;
        f_onRTCPApp(this, params);
      }
    }
    datagram.remove_prefix(length);
    first = false;
  }
}

// A given address is used alone. Otherwise a transmitter's destinations are tried one by one, and
// single failures are not reported: the result is 0.
int32_t unaIPStreamer::sendRTCPApp(uint8_t subtype, const char name[4], const sockaddr_in* addr,
                                   bool sendCNAME, std::string_view data) {
  unaRTCPstack* stack = doGetRTCP();
  if (stack == nullptr) return ENOTSOCK;
  if (unaRTPTransmitter* transmitter = lowerTransmitter()) {
    if (addr != nullptr) return stack->sendAPPto(addr, subtype, name, data, sendCNAME);
    const int32_t count = transmitter->destGetCount();
    for (int32_t i = 0; i < count; ++i) {
      sockaddr_in rtp{};
      sockaddr_in rtcpAddr{};
      bool enabled = false;
      if (transmitter->destInfo(i, rtp, rtcpAddr, enabled))
        stack->sendAPPto(&rtcpAddr, subtype, name, data, sendCNAME);
    }
    return 0;
  }
  if (lowerReceiver() == nullptr) return ENOTSOCK;
  if (addr != nullptr) return stack->sendAPPto(addr, subtype, name, data, sendCNAME);
  const sockaddr_in punched = punchedRTCPAddr();
  if (!f_ignoreLocalIPs && isThisMachine(ipN2str(punched.sin_addr.s_addr)))
    return stack->sendAPPto(nullptr, subtype, name, data, sendCNAME);
  return stack->sendAPPto(&punched, subtype, name, data, sendCNAME);
}

std::string unaIPStreamer::descriptionInfo() const {
  std::lock_guard<std::mutex> hold(f_descLock);
  return f_descInfo;
}

std::string unaIPStreamer::descriptionError() const {
  std::lock_guard<std::mutex> hold(f_descLock);
  return f_descError;
}

void unaIPStreamer::setDescriptionInfo(std::string text) {
  std::lock_guard<std::mutex> hold(f_descLock);
  f_descInfo = std::move(text);
}

void unaIPStreamer::setDescriptionError(std::string text) {
  std::lock_guard<std::mutex> hold(f_descLock);
  f_descError = std::move(text);
}

std::string unaIPStreamer::getExLib(unaKnownLibEnum index) const {
  if (index < 0 || index >= static_cast<int32_t>(f_exLib.size())) return {};
  return f_exLib[static_cast<size_t>(index)];
}

void unaIPStreamer::setExLib(unaKnownLibEnum index, std::string name) {
  if (index < 0 || index >= static_cast<int32_t>(f_exLib.size())) return;
  f_exLib[static_cast<size_t>(index)] = std::move(name);
}

}  // namespace taliq::media
