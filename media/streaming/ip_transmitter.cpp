/*
 * Sends a stream as plain datagrams, over RTP, or to clients of an RTSP server. Input enters at
 * doWrite, is encoded, split into frames or passed on as it is, and leaves through onDataEncoded,
 * which hands it to the root transmitter. For plain and RTP streams, doOpen reaches openRoot
 * through ExTransCmd, where a user handler may take a command over. Sessions are listed apart from
 * the root, so that setupSessionParams can give a new root its destinations. A root no longer
 * wanted is put aside and freed later, since its own threads may be the ones retiring it.
 */
#include "media/streaming/ip_transmitter.h"

#include <algorithm>
#include <cstring>
#include <regex>

#include "media/base/clock.h"
#include "media/base/g711.h"
#include "media/base/net_settings.h"
#include "media/base/numbers.h"
#include "media/base/socket_layer.h"
#include "media/streaming/rtcp_members.h"
#include "media/streaming/stream_codes.h"

namespace taliq::media {
namespace {

constexpr int32_t kEFail = static_cast<int32_t>(0x80004005);
constexpr int32_t kPtCustomData = 113;
constexpr int32_t kPtMPA = 14;

// The RTP address of a destination URI ("rtp://host:port/"), port 0 when it has none.
sockaddr_in DestAddr(const std::string& uri) {
  unaURICrack crack;
  if (!crackURI(uri, crack)) return sockaddr_in{};
  return makeAddr(lookupHostN(crack.r_hostName),
                  static_cast<uint16_t>(crack.r_port > 0 ? crack.r_port : 0));
}

}  // namespace

// ---- sessions ----

unaIPTransRTSPSession::unaIPTransRTSPSession(std::string session, int32_t ttl, uint32_t recSSRC,
                                             std::string destURI)
    : f_destURI(std::move(destURI)),
      f_session(std::move(session)),
      f_recSSRC(recSSRC),
      f_ttl(ttl),
      f_id(session2id(f_session)),
      f_destPort("-1") {
  unaURICrack crack;
  if (crackURI(f_destURI, crack)) {
    f_destHost = crack.r_hostName;
    if (crack.r_port >= 0) f_destPort = std::to_string(crack.r_port);
    f_destPath = crack.r_path;
  }
}

// Sessions are compared by this number and not by their text, so two texts that give the same
// number name one session, and destAdd does not add the second.
int64_t unaIPTransRTSPSession::session2id(std::string_view session) {
  return str2intInt64(session, -1, 32);
}

// ---- root transmitter ----

rtpTransmitter::rtpTransmitter(const sockaddr_in& bind2addr, int32_t payload, bool isRAW,
                               bool noRTCP, int32_t ttl, const sockaddr_in* primaryDest,
                               TunaIPTransmitter* master)
    : unaRTPTransmitter(bind2addr, payload, isRAW, noRTCP, ttl, primaryDest), f_master(master) {}

rtpTransmitter::~rtpTransmitter() = default;

void rtpTransmitter::onPayload(const sockaddr_in& addr, std::string_view packet,
                               std::string_view payload) {
  unaRTPTransmitter::onPayload(addr, packet, payload);
  if (f_master != nullptr) f_master->onPayload(addr, packet, payload);
}

void rtpTransmitter::onRTCPPacket(uint32_t ssrc, const sockaddr_in& from,
                                  std::string_view packet) {
  unaRTPTransmitter::onRTCPPacket(ssrc, from, packet);
  if (f_master != nullptr) f_master->onRTCP(ssrc, from, packet);
}

void rtpTransmitter::notifyBye(const rtp_member_info& member, bool timedOut) {
  if (f_master != nullptr) f_master->onRTCPBye(member, timedOut);
  unaRTPTransmitter::notifyBye(member, timedOut);
}

// With automatic adding switched off, only addresses learnt from hole packets are refused; others
// are accepted without asking the base.
bool rtpTransmitter::okAddDest(const sockaddr_in& addrRTP, const sockaddr_in& addrRTCP,
                               bool fromHole) {
  if (f_master == nullptr || f_master->autoAddDestFromHolePacket())
    return unaRTPTransmitter::okAddDest(addrRTP, addrRTCP, fromHole);
  return !fromHole;
}

// The sample count comes from the encoder's input frame, since len counts coded bytes and says
// nothing about duration.
void GSMencoder::onNewData(const void* data, int32_t len) {
  if (f_master == nullptr || len <= 0) return;
  f_master->onDataEncoded(frameSizeIn() / 2, data, f_master->mapping().r_dynType, false,
                          static_cast<uint32_t>(len));
}

// ---- component ----

TunaIPTransmitter::TunaIPTransmitter(unaComponent* owner) : unaIPStreamer(owner) {}

TunaIPTransmitter::~TunaIPTransmitter() = default;

// The base sets an SDP and so already calls this class's onFormatChange, before the fields below
// have their values; that method must not depend on them.
void TunaIPTransmitter::AfterConstruction() {
  unaIPStreamer::AfterConstruction();
  f_autoAddDestFromHolePacket = true;
  f_payloadKey = netSettings().payloadKey;
  f_mpegFrame.assign(4096, 0);
  f_tm = timeMarkU();
}

// close comes first, so that the threads using these members are stopped before the members are
// freed. The locks are taken one after another and never nested, so no lock order arises here.
void TunaIPTransmitter::BeforeDestruction() {
  close();
  {
    std::lock_guard<std::mutex> hold(f_idleKillLock);
    f_idleKill.clear();
  }
  {
    std::unique_lock<std::shared_mutex> hold(f_rootLock);
    f_transRTP_root.reset();
  }
  f_transRTSP.reset();
  {
    std::lock_guard<std::mutex> hold(f_encoderLock);
    f_encoderMPEG.reset();
    f_encoderADPCM.reset();
    f_encoderCELT.reset();
    f_encoderGSM.reset();
    f_encoderG7221.reset();
    f_mpegParser.reset();
  }
  {
    std::unique_lock<std::shared_mutex> hold(f_sessionsLock);
    f_sessions.clear();
  }
  unaIPStreamer::BeforeDestruction();
}

// The root of an RTSP server binds a free port, so a bind port left from an SDP is dropped here;
// the port in the URI is where the server itself listens.
void TunaIPTransmitter::setURI(const std::string& uri) {
  unaIPStreamer::setURI(uri);
  if (f_protocol == kProtoRTSP && f_socketType != kSocketUDPMulticast) f_bind2port = "0";
}

void TunaIPTransmitter::setPayloadKey(std::string key) {
  std::lock_guard<std::mutex> hold(f_keyLock);
  f_payloadKey = std::move(key);
}

std::string TunaIPTransmitter::payloadKey() const {
  std::lock_guard<std::mutex> hold(f_keyLock);
  return f_payloadKey;
}

void TunaIPTransmitter::setOnExTransCmd(unaIPTransCmdEvent handler) {
  std::lock_guard<std::mutex> hold(f_handlerLock);
  f_onExTransCmd = std::move(handler);
}

unaRTPTransmitter* TunaIPTransmitter::transRoot() {
  std::shared_lock<std::shared_mutex> hold(f_rootLock);
  return f_transRTP_root.get();
}

// Gives the RTP port, then a dash and the RTCP port when there is a stack, as in "5004-5005";
// empty without a root. openRoot returns this text in its data.
std::string TunaIPTransmitter::rootPorts() {
  std::shared_lock<std::shared_mutex> hold(f_rootLock);
  if (f_transRTP_root == nullptr) return {};
  std::string ports = f_transRTP_root->receiver()->portLocal();
  if (unaRTCPstack* stack = f_transRTP_root->rtcp()) ports += "-" + stack->bind2port();
  return ports;
}

unaRTCPstack* TunaIPTransmitter::doGetRTCP() {
  std::shared_lock<std::shared_mutex> hold(f_rootLock);
  return f_transRTP_root != nullptr ? f_transRTP_root->rtcp() : nullptr;
}

unaPtr<unaRTPTransmitter> TunaIPTransmitter::makeRoot(const sockaddr_in& bind,
                                                      const sockaddr_in* remote, bool noRTCP,
                                                      bool isRAW, int32_t payload) {
  return unaMake<rtpTransmitter>(bind, payload, isRAW, noRTCP, f_ttl, remote, this);
}

unaPtr<mpegEncoder> TunaIPTransmitter::makeMpegEncoder() {
  auto encoder = unaMake<mpegEncoder>(getExLib(c_lib_lame));
  if (!encoder->libOK()) return nullptr;
  encoder->setMaster(this);
  return encoder;
}

unaPtr<celtEncoder> TunaIPTransmitter::makeCeltEncoder(int32_t rate, int32_t channels,
                                                       int32_t frameSize) {
  auto encoder = unaMake<celtEncoder>(rate, getExLib(c_lib_celt), channels, frameSize);
  if (!encoder->libOK()) return nullptr;
  encoder->setMaster(this);
  encoder->setLowOverhead(false);
  encoder->setNumStreams(1);
  return encoder;
}

// Moves the root out under the lock but does not free it: the call can come from one of the root's
// own threads, through notifyBye, onRTCPBye and ExTransCmd, and a thread cannot wait for its own
// end. onIdle or doClose frees it later.
void TunaIPTransmitter::retireRoot() {
  unaPtr<unaRTPTransmitter> old;
  {
    std::unique_lock<std::shared_mutex> hold(f_rootLock);
    old = std::move(f_transRTP_root);
  }
  if (old == nullptr) return;
  std::lock_guard<std::mutex> hold(f_idleKillLock);
  f_idleKill.push_back(std::move(old));
}

// The list is swapped out under the lock and destroyed when gone leaves scope, so f_idleKillLock
// is not held while a root is torn down.
void TunaIPTransmitter::onIdle() {
  unaIPStreamer::onIdle();
  std::vector<unaPtr<unaRTPTransmitter>> gone;
  {
    std::lock_guard<std::mutex> hold(f_idleKillLock);
    gone.swap(f_idleKill);
  }
}

// Works in three steps: check the encoder, open the root or the RTSP server, then start the
// encoder with the current format. f_encoderLock is released in between, since ExTransCmd can run
// user code. f_active is set last, from the combined result.
bool TunaIPTransmitter::doOpen() {
  setDescriptionInfo({});
  const bool encode = f_encode;
  {
    std::lock_guard<std::mutex> hold(f_encoderLock);
    f_mpegAnalyze = false;
    f_mpegFS_SOratio = 0;
    f_mpegFS_SOcount = 0;
    if (encode) {
      bool ready = true;
      // The ADPCM, GSM, CELT and G.722.1 encoders were built in onFormatChange and are only
      // checked for here; the MPA encoder is made anew at each open.
      switch (f_enc) {
        case kEncDVI4:
        case kEncVDVI:
          ready = f_encoderADPCM != nullptr;
          break;
        case kEncGSM:
        case kEncGSM49:
          ready = f_encoderGSM != nullptr;
          break;
        case kEncCELT:
          ready = f_encoderCELT != nullptr;
          if (!ready) setDescriptionError("No CELT library.");
          break;
        case kEncG7221:
          // Sending nothing while open would pass for a working stream.
          ready = g7221Available() && f_encoderG7221 != nullptr;
          if (!ready) setDescriptionError(kG7221NotAvailable);
          break;
        case kEncMPA:
          f_encoderMPEG = makeMpegEncoder();
          if (f_encoderMPEG == nullptr) setDescriptionError("No mpeg encoding library");
          f_mpegBuf.restart();
          f_mpegParser = unaMake<unaMpegAudio_layer123>(&f_mpegBuf);
          ready = f_encoderMPEG != nullptr;
          break;
        default:
          break;
      }
      if (!ready) return false;
    }
  }
  // The base clears the error text; keep what the checks above wrote for a failure.
  if (!unaIPStreamer::doOpen()) return false;
  // openRoot keeps a root that exists, so the old one is put aside first; otherwise a new URI or
  // bind address would have no effect.
  retireRoot();
  f_transRTSP.reset();
  bool result = false;
  if (f_protocol == kProtoPlain || f_protocol == kProtoRTP) {
    // With f_peerOnly set, a hole packet does not make its sender a destination; okAddDest reads
    // this flag.
    f_autoAddDestFromHolePacket = !f_peerOnly.load();
    std::string data = kTransGoAhead;
    result = ExTransCmd(kTransCmdOpenRoot, data, static_cast<uint32_t>(f_socketType)) == 0;
  } else if (f_protocol == kProtoRTSP) {
    f_autoAddDestFromHolePacket = false;
    f_transRTSP = unaMake<RTSPSrv>(this);
    // The server listens where its URI says (any address only when the URI or the bind
    // address asks for it), not on every address of the machine.
    std::string listenOn = f_bind2ip;
    if (str2ipN(listenOn) == 0) {
      std::string uriHost;
      if (lookupHost(f_URIHost, uriHost) == 0) listenOn = uriHost;
    }
    result = f_transRTSP->open(f_socketType == kSocketTCP ? 6 : 17, f_URIPort, listenOn) == 0;
    if (!result) setDescriptionError("Could not listen on port " + f_URIPort);
  }
  if (result && encode) {
    std::lock_guard<std::mutex> hold(f_encoderLock);
    if (f_enc == kEncMPA && f_encoderMPEG != nullptr) {
      f_encoderMPEG->close();
      f_encoderMPEG->setNSamplesPerSecond(static_cast<uint32_t>(f_sps));
      f_encoderMPEG->setNNumChannels(static_cast<uint32_t>(f_nch));
      if (f_encoderMPEG->open(f_br) != 0) {
        setDescriptionError("MPEG encoder failed to initialize.");
        result = false;
      }
    } else if (f_enc == kEncCELT && f_encoderCELT != nullptr) {
      if (f_br > 0) f_encoderCELT->setBitrate(f_br);
      f_encoderCELT->open();
    }
  }
  f_active = result;
  return result;
}

void TunaIPTransmitter::doClose() {
  unaIPStreamer::doClose();
  {
    std::lock_guard<std::mutex> hold(f_linkedLock);
    f_rtspDestLinked.clear();
  }
  if (f_transRTSP != nullptr) f_transRTSP->close();
  // The root keeps its destinations for the next open. Its threads may retire it while it
  // stops, so no lock is held across close; with the idle thread stopped above, a retired
  // root stays in the idle-kill list until it is emptied below.
  unaRTPTransmitter* root = nullptr;
  {
    std::shared_lock<std::shared_mutex> hold(f_rootLock);
    root = f_transRTP_root.get();
  }
  if (root != nullptr) root->close(false);
  {
    std::lock_guard<std::mutex> hold(f_idleKillLock);
    f_idleKill.clear();
  }
  std::lock_guard<std::mutex> hold(f_encoderLock);
  if (f_encoderMPEG != nullptr) f_encoderMPEG->close();
  if (f_encoderCELT != nullptr) f_encoderCELT->close();
  f_mpegParser.reset();
  f_mpegBuf.restart();
}

// Gives a root what outlives it: user name, SSRC and the destinations of the listed sessions.
// f_rootLock is taken before f_sessionsLock, as in destEnable by URI; nesting them the other way
// round could deadlock. destAdd and destRemove let f_sessionsLock go before they take f_rootLock.
void TunaIPTransmitter::setupSessionParams() {
  unaIPStreamer::setupSessionParams();
  std::shared_lock<std::shared_mutex> hold(f_rootLock);
  if (f_transRTP_root == nullptr) return;
  if (!f_URIuserName.empty()) f_transRTP_root->receiver()->setUserName(f_URIuserName);
  f_transRTP_root->setNewSSRC(f_ssrc);
  std::shared_lock<std::shared_mutex> sessions(f_sessionsLock);
  for (const unaIPTransRTSPSession& s : f_sessions)
    f_transRTP_root->destAdd(false, s.f_destURI, true, s.f_ttl, s.f_recSSRC);
}

// ---- commands ----

int32_t TunaIPTransmitter::openRoot(uint32_t /*socketKind*/, std::string& data) {
  int32_t result = 0;
  unaPtr<unaRTPTransmitter> made;
  bool haveRoot = false;
  {
    std::shared_lock<std::shared_mutex> hold(f_rootLock);
    haveRoot = f_transRTP_root != nullptr;
  }
  if (!haveRoot) {
    const std::string bindIP = f_bind2ip;
    const std::string bindPort = f_bind2port;
    sockaddr_in bind = streamAddr(bindIP, bindPort);
    sockaddr_in remote{};
    bool local = false;
    if (f_protocol != kProtoRTSP) {
      local = !f_ignoreLocalIPs && isThisMachine(f_URIHost);
      if (local) {
        bind = streamAddr(str2ipH(bindIP) != 0 ? bindIP : f_URIHost,
                      lookupPort(bindPort) > 0 ? bindPort : f_URIPort);
      } else {
        remote = streamAddr(f_URIHost, f_URIPort);
      }
    }
    // An RTSP URI names the server, which the root must not take: it binds the bind port.
    const bool hasRemote = f_protocol != kProtoRTSP && !local;
    made = makeRoot(bind, hasRemote ? &remote : nullptr,
                    !f_enableRTCP || f_protocol == kProtoPlain, f_protocol == kProtoPlain,
                    f_mapping.r_dynType);
    made->setNewSSRC(f_ssrc);
    // The stream leaves from the address asked for, as a receiver's does: a peer that knows
    // this host by that address (a relay) takes it from there.
    made->receiver()->setBind2ip(ipN2str(bind.sin_addr.s_addr));
    if (hasRemote && f_peerOnly.load()) made->receiver()->setOnlyFrom(remote, false);
    if (f_enc == kEncMPA) made->setSamplingRate(static_cast<uint32_t>(f_sps));
    if (!made->open()) {
      result = -10;
      if (const int32_t error = made->socketError(); error != 0)
        setDescriptionError("Socket error: " + std::to_string(error));
    }
    {
      // Checked again because the lock was not held while the new root was made and opened.
      std::unique_lock<std::shared_mutex> hold(f_rootLock);
      if (f_transRTP_root == nullptr) f_transRTP_root = std::move(made);
    }
    // Another thread's root won: this one is freed outside every lock.
    made.reset();
    setupSessionParams();
  }
  data = rootPorts();
  return result;
}

// The handler is copied under its lock and called without it, so it may itself set a new handler.
// It is given kTransGoAhead as data: changing that text means that the command is handled and the
// text is the answer, while leaving it lets the built-in action run with the original data. For
// kTransCmdGetSDP, a handler can thus answer with an SDP other than f_SDP.
int32_t TunaIPTransmitter::ExTransCmd(int32_t cmd, std::string& data, uint32_t udata) {
  unaIPTransCmdEvent handler;
  {
    std::lock_guard<std::mutex> hold(f_handlerLock);
    handler = f_onExTransCmd;
  }
  if (handler) {
    const std::string before = data;
    data = kTransGoAhead;
    handler(this, udata, cmd, data);
    if (data != kTransGoAhead) return 0;
    data = before;
  }
  switch (cmd) {
    case kTransCmdOpenRoot:
      return openRoot(udata, data);
    case kTransCmdGetSDP:
      data = f_SDP;
      return 0;
    case kTransCmdAddDest: {
      // The data has three fields, each after a star, and the first is not used: "*x*12*uri" adds
      // uri for session 12, with udata as the receiver's SSRC. The groups are greedy, so the URI
      // must hold no star. The destination starts disabled until kTransCmdEnableDest turns it on.
      static const std::regex kParts("\\*(.*)\\*(.*)\\*(.*)");
      std::smatch parts;
      if (std::regex_match(data, parts, kParts))
        destAdd(false, parts[3], -1, udata, parts[2], false);
      return 0;
    }
    case kTransCmdRemoveDest:
      destRemove("", data);
      // Under RTSP the root is retired with the last session; the other protocols keep theirs,
      // since its remote comes from the URI and not from a session.
      if (getDestCount() == 0 && f_protocol == kProtoRTSP) retireRoot();
      return 0;
    case kTransCmdDisableDest:
    case kTransCmdEnableDest:
      if (transRoot() != nullptr) {
        unaIPTransRTSPSession session("", 0, 0, "");
        if (sessionBySession(data, session))
          destEnable("", data, cmd == kTransCmdEnableDest);
      }
      return 0;
    default:
      return 0;
  }
}

// ---- destinations ----

int32_t TunaIPTransmitter::sessionIndexLocked(int64_t id) const {
  // The caller must hold f_sessionsLock, shared or exclusive; the index is good only while it
  // does, as an erase moves later entries.
  for (size_t i = 0; i < f_sessions.size(); ++i)
    if (f_sessions[i].f_id == id) return static_cast<int32_t>(i);
  return -1;
}

// A URI without a port gives port 0, which matches the first destination with that address on any
// port. The caller holds f_rootLock, so the root cannot be retired during the search.
int32_t TunaIPTransmitter::rootDestIndex(unaRTPTransmitter& root, const std::string& uri) {
  const sockaddr_in want = DestAddr(uri);
  if (want.sin_addr.s_addr == 0) return -1;
  for (int32_t i = 0; i < root.destGetCount(); ++i) {
    sockaddr_in rtp{};
    sockaddr_in rtcp{};
    bool enabled = false;
    if (root.destInfo(i, rtp, rtcp, enabled) && rtp.sin_addr.s_addr == want.sin_addr.s_addr &&
        (want.sin_port == 0 || rtp.sin_port == want.sin_port))
      return i;
  }
  return -1;
}

// A known session is not added again: its index comes back and the new URI is ignored. The result
// is a place in f_sessions, while the root's own list has the separate index kept in at. Without a
// root the session waits in the list until setupSessionParams hands it over.
int32_t TunaIPTransmitter::destAdd(bool dstatic, const std::string& uri, int32_t ttl,
                                   uint32_t recSSRC, const std::string& session, bool enabled) {
  unaIPTransRTSPSession added(session, ttl, recSSRC, uri);
  int32_t index = -1;
  {
    std::unique_lock<std::shared_mutex> hold(f_sessionsLock);
    if (const int32_t known = sessionIndexLocked(added.f_id); known >= 0) return known;
    f_sessions.push_back(added);
    index = static_cast<int32_t>(f_sessions.size()) - 1;
  }
  std::shared_lock<std::shared_mutex> hold(f_rootLock);
  if (f_transRTP_root != nullptr) {
    const int32_t at = f_transRTP_root->destAdd(dstatic, uri, true, ttl, recSSRC);
    if (at >= 0 && !enabled) f_transRTP_root->destEnable(at, false);
  }
  return index;
}

bool TunaIPTransmitter::destEnable(int32_t index, bool enable) {
  std::shared_lock<std::shared_mutex> hold(f_rootLock);
  if (f_transRTP_root != nullptr) f_transRTP_root->destEnable(index, enable);
  return true;
}

// A known session decides the target, and uri serves only when no session is found. The result
// tells just whether there is a root, not whether a destination matched.
bool TunaIPTransmitter::destEnable(const std::string& uri, const std::string& session,
                                   bool enable) {
  std::shared_lock<std::shared_mutex> hold(f_rootLock);
  if (f_transRTP_root == nullptr) return false;
  std::string target = uri;
  unaIPTransRTSPSession found("", 0, 0, "");
  if (sessionBySession(session, found)) target = found.f_destURI;
  const int32_t at = rootDestIndex(*f_transRTP_root, target);
  if (at >= 0) f_transRTP_root->destEnable(at, enable);
  return true;
}

void TunaIPTransmitter::destRemove(int32_t index) {
  std::unique_lock<std::shared_mutex> hold(f_sessionsLock);
  if (index >= 0 && index < static_cast<int32_t>(f_sessions.size()))
    f_sessions.erase(f_sessions.begin() + index);
}

// Looks for the session first and falls back to the URI when the session is empty or unknown. An
// empty URI matches nothing, and of several sessions with the same URI the last in the list goes.
// The URI is copied before the erase, because the root is told afterwards, with f_sessionsLock
// released.
bool TunaIPTransmitter::destRemove(const std::string& uri, const std::string& session) {
  std::string destURI;
  {
    std::unique_lock<std::shared_mutex> hold(f_sessionsLock);
    int32_t at = sessionIndexLocked(unaIPTransRTSPSession::session2id(session));
    if (at < 0 || session.empty()) {
      at = -1;
      for (size_t i = 0; i < f_sessions.size(); ++i)
        if (!uri.empty() && f_sessions[i].f_destURI == uri) at = static_cast<int32_t>(i);
    }
    if (at < 0) return false;
    destURI = f_sessions[static_cast<size_t>(at)].f_destURI;
    f_sessions.erase(f_sessions.begin() + at);
  }
  std::shared_lock<std::shared_mutex> hold(f_rootLock);
  if (f_transRTP_root != nullptr) {
    const sockaddr_in addr = DestAddr(destURI);
    if (addr.sin_addr.s_addr != 0) f_transRTP_root->destRemove(addr);
  }
  return true;
}

// Hands out a copy, so the caller needs no lock to use it. An empty text is refused before
// session2id can turn it into a number that a listed session might share.
bool TunaIPTransmitter::sessionBySession(const std::string& session, unaIPTransRTSPSession& out) {
  if (session.empty()) return false;
  std::shared_lock<std::shared_mutex> hold(f_sessionsLock);
  const int32_t at = sessionIndexLocked(unaIPTransRTSPSession::session2id(session));
  if (at < 0) return false;
  out = f_sessions[static_cast<size_t>(at)];
  return true;
}

bool TunaIPTransmitter::sessionByDestURI(const std::string& uri, unaIPTransRTSPSession& out) {
  std::shared_lock<std::shared_mutex> hold(f_sessionsLock);
  for (const unaIPTransRTSPSession& s : f_sessions) {
    if (s.f_destURI != uri) continue;
    out = s;
    return true;
  }
  return false;
}

int32_t TunaIPTransmitter::getDestCount() {
  std::shared_lock<std::shared_mutex> hold(f_sessionsLock);
  return static_cast<int32_t>(f_sessions.size());
}

// A matching SSRC is enough, but 0 means unknown and does not match. Failing that, addresses are
// compared, with port 0 on either side standing for any port. Only the session text is taken under
// the lock: ExTransCmd leads to destRemove, which needs f_sessionsLock exclusively and would
// deadlock inside this block.
void TunaIPTransmitter::onRTCPBye(const rtp_member_info& member, bool /*timedOut*/) {
  std::string session;
  {
    std::shared_lock<std::shared_mutex> hold(f_sessionsLock);
    for (const unaIPTransRTSPSession& s : f_sessions) {
      bool match = s.f_recSSRC != 0 && s.f_recSSRC == member.r_ssrc;
      if (!match && member.r_remoteAddrRTPValid) {
        const sockaddr_in dest = streamAddr(s.f_destHost, s.f_destPort == "-1" ? "0" : s.f_destPort);
        match = dest.sin_addr.s_addr == member.r_remoteAddrRTP.sin_addr.s_addr &&
                (dest.sin_port == 0 || member.r_remoteAddrRTP.sin_port == 0 ||
                 dest.sin_port == member.r_remoteAddrRTP.sin_port);
      }
      if (match) {
        session = s.f_session;
        break;
      }
    }
  }
  if (!session.empty()) ExTransCmd(kTransCmdRemoveDest, session, 0);
}

// ---- sending ----

void TunaIPTransmitter::onPayload(const sockaddr_in& /*addr*/, std::string_view packet,
                                  std::string_view /*payload*/) {
  incInOutBytes(1, true, static_cast<int32_t>(packet.size()));
}

// Encoded and raw payloads alike leave through here. It must not take f_encoderLock, since doWrite
// calls the GSM and CELT encoders with that lock held and their output can arrive here from inside
// that call. Without a root or data, 0 bytes are counted.
void TunaIPTransmitter::onDataEncoded(int32_t samples, const void* data, int32_t payloadType,
                                      bool marker, uint32_t length) {
  unaIPTransEncodeWriteEvent after;
  {
    std::lock_guard<std::mutex> hold(f_handlerLock);
    after = f_onAfterEncodeWrite;
  }
  if (after) after(this, data, length);
  if (payloadType == kDefaultPayloadType) payloadType = f_mapping.r_dynType;
  std::string prefix;
  // MPEG audio over RTP starts each payload with a 4-byte header; zeros say that the payload
  // begins at the start of a frame. A 417-byte frame thus counts as 421 sent bytes.
  if (payloadType == kPtMPA || (f_enc == kEncMPA && payloadType == f_mapping.r_dynType)) {
    prefix.assign(4, '\0');
  } else if (f_enc == kEncCELT && payloadType == f_mapping.r_dynType && !f_celtLowOverhead) {
    prefix = celtLengthPrefix(length);
  }
  int32_t sent = 0;
  {
    // Held during transmit, so that retireRoot cannot take the root away while it sends.
    std::shared_lock<std::shared_mutex> hold(f_rootLock);
    if (f_transRTP_root != nullptr && data != nullptr) {
      f_transRTP_root->transmit(static_cast<uint32_t>(samples),
                                std::string_view(static_cast<const char*>(data), length), marker,
                                payloadType, nullptr, prefix, true);
      sent = static_cast<int32_t>(length + prefix.size());
    }
  }
  incInOutBytes(1, false, sent);
  updateBW(false, static_cast<uint32_t>(sent));
}

int32_t TunaIPTransmitter::sendText(const std::string& text) {
  if (text.empty() || transRoot() == nullptr) return kEFail;
  size_t characters = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter adds
  // 1 to the sample count but 2 to the length.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++characters;
  onDataEncoded(static_cast<int32_t>(characters), text.data(),
                customPayloadAware() ? kPtCustomData : f_mapping.r_dynType, false,
                static_cast<uint32_t>(text.size()));
  return 0;
}

int32_t TunaIPTransmitter::sendData(std::string_view data) {
  if (data.empty() || transRoot() == nullptr) return kEFail;
  onDataEncoded(static_cast<int32_t>(data.size()), data.data(),
                customPayloadAware() ? kPtCustomData : f_mapping.r_dynType, false,
                static_cast<uint32_t>(data.size()));
  return 0;
}

// Works in place, so callers pass their own copy of the data. The swap comes before the cipher, so
// a receiver has to undo them in the reverse order.
void TunaIPTransmitter::cipherAndSwap(uint8_t* data, uint32_t len) {
  if (f_enc == kEncL16 && f_encode) {
    const unaRTPTransmitter* root = transRoot();
    // Only a raw root with f_swrb off sends the samples unswapped. Of 5 bytes, the pairs 0-1 and
    // 2-3 are swapped and byte 4 stays.
    if (root != nullptr && !(root->isRAW() && !f_swrb))
      for (uint32_t i = 0; i + 1 < len; i += 2) std::swap(data[i], data[i + 1]);
  }
  payloadCipherBlocks(payloadKey(), data, len, true);
}

// Each 16-bit sample becomes one byte, so a piece is 8000 samples and 8000 bytes: 20000 input
// bytes are 10000 samples and go out as payloads of 8000 and 2000. An odd last byte is dropped.
void TunaIPTransmitter::sendG711(const uint8_t* data, uint32_t len) {
  const uint32_t piece = kWorkBufferSize;
  const uint32_t samples = len / 2;
  std::vector<uint8_t> out(piece);
  const auto* pcm = reinterpret_cast<const int16_t*>(data);
  std::vector<int16_t> aligned;
  // Reading int16_t through a misaligned pointer is undefined in C++, so such input is copied
  // first.
  if (reinterpret_cast<uintptr_t>(data) % alignof(int16_t) != 0) {
    aligned.resize(samples);
    std::memcpy(aligned.data(), data, samples * 2);
    pcm = aligned.data();
  }
  for (uint32_t at = 0; at < samples; at += piece) {
    const uint32_t n = std::min(piece, samples - at);
    (f_enc == kEncPCMA ? alaw_compress : ulaw_compress)(static_cast<int32_t>(n), pcm + at,
                                                         out.data());
    onDataEncoded(static_cast<int32_t>(n), out.data(), f_mapping.r_dynType, false, n);
  }
}

// Splits a byte stream into MPEG audio frames and sends each as one payload; one write may
// complete several frames or none. Frames are collected under f_encoderLock and sent after its
// release. Each is copied, because f_mpegFrame is overwritten by the next one.
void TunaIPTransmitter::sendMpegFrames(const void* data, uint32_t len) {
  std::unique_lock<std::mutex> hold(f_encoderLock);
  if (f_mpegParser == nullptr) f_mpegParser = unaMake<unaMpegAudio_layer123>(&f_mpegBuf);
  f_mpegBuf.write(data, static_cast<int32_t>(len));
  int64_t frameBytes = 0;
  int64_t skipped = 0;
  struct Frame {
    std::vector<uint8_t> bytes;
    int32_t samples;
    int32_t rate;
  };
  std::vector<Frame> frames;
  for (;;) {
    unaMpegHeader header{};
    int64_t foundAt = 0;
    int32_t skip = 0;
    int32_t size = 0;
    if (f_mpegParser->nextFrame(header, foundAt, skip, f_mpegFrame.data(),
                                static_cast<int32_t>(f_mpegFrame.size()), size, false) != 0)
      break;
    skipped += skip;
    if (size <= 0) continue;
    frameBytes += size;
    frames.push_back({std::vector<uint8_t>(f_mpegFrame.begin(), f_mpegFrame.begin() + size),
                      f_mpegParser->mpegSamplesPerFrame(), f_mpegParser->mpegSamplingRate()});
  }
  // A running average in which the newest write counts half: from 0, three writes at 400 give 200,
  // 300 and 350. It is looked at on every 101st write; above 200 the analysis ends, and doWrite
  // then sends the data as it comes, with f_frameSize as the sample count.
  f_mpegFS_SOratio = (f_mpegFS_SOratio + percent(frameBytes, skipped)) / 2;
  if (++f_mpegFS_SOcount > 100) {
    f_mpegFS_SOcount = 0;
    if (f_mpegFS_SOratio > 200) f_mpegAnalyze = false;
  }
  hold.unlock();
  for (const Frame& frame : frames) {
    f_frameSize = frame.samples;
    // A frame's duration on the 90 kHz clock follows the rate it was coded at.
    if (frame.rate > 0) {
      // For example, 1152 samples coded at 48000 Hz last 24 ms, which is 2160 ticks; with another
      // rate the timestamps would drift.
      std::shared_lock<std::shared_mutex> root(f_rootLock);
      if (f_transRTP_root != nullptr)
        f_transRTP_root->setSamplingRate(static_cast<uint32_t>(frame.rate));
    }
    onDataEncoded(frame.samples, frame.bytes.data(), f_mapping.r_dynType, false,
                  static_cast<uint32_t>(frame.bytes.size()));
  }
}

// Picks the path by f_enc. A case that breaks ends in raw(), which sends the input unchanged: this
// serves data that is already encoded, with f_encode off. Coded bytes do not tell their duration,
// so raw() gives f_frameSize as the sample count. The handler is called before the check for empty
// input and so sees empty writes too.
uint32_t TunaIPTransmitter::doWrite(const void* data, uint32_t len, unavclInOutPipe* /*provider*/) {
  unaIPTransEncodeWriteEvent before;
  {
    std::lock_guard<std::mutex> hold(f_handlerLock);
    before = f_onBeforeEncodeWrite;
  }
  if (before) before(this, data, len);
  if (data == nullptr || len == 0) return 0;
  const int32_t pt = f_mapping.r_dynType;
  const auto raw = [&] {
    onDataEncoded(f_frameSize, data, pt, false, len);
    return len;
  };
  const bool encode = f_encode;
  switch (f_enc) {
    case kEncDVI4:
    case kEncVDVI: {
      std::unique_lock<std::mutex> hold(f_encoderLock);
      if (!encode || f_encoderADPCM == nullptr) break;
      const uint8_t* out = nullptr;
      f_work.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
      const int32_t bytes = f_encoderADPCM->encode(reinterpret_cast<const int16_t*>(f_work.data()),
                                                   static_cast<int32_t>(len / 2), &out);
      if (bytes > 0 && out != nullptr) {
        // Copied so that the lock can be released before sending, when another write may use the
        // encoder again.
        const std::vector<uint8_t> coded(out, out + bytes);
        hold.unlock();
        onDataEncoded(static_cast<int32_t>(len / 2), coded.data(), pt, false,
                      static_cast<uint32_t>(bytes));
      }
      return len;
    }
    case kEncGSM:
    case kEncGSM49:
    case kEncCELT:
    case kEncG7221: {
      if (!encode) break;
      std::lock_guard<std::mutex> hold(f_encoderLock);
      // The coded data does not come back here: the encoder passes it on through its own callback,
      // as GSMencoder::onNewData does.
      if (f_enc == kEncG7221 && f_encoderG7221 != nullptr) {
        f_encoderG7221->write(data, static_cast<int32_t>(len));
        return len;
      }
      if ((f_enc == kEncGSM || f_enc == kEncGSM49) && f_encoderGSM != nullptr) {
        f_encoderGSM->write(data, static_cast<int32_t>(len));
        return len;
      }
      if (f_enc == kEncCELT && f_encoderCELT != nullptr) {
        f_encoderCELT->encode(data, static_cast<int32_t>(len));
        return len;
      }
      break;
    }
    case kEncL8:
    case kEncL16: {
      f_work.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
      cipherAndSwap(f_work.data(), len);
      // The lower bounds of 1 keep the division valid while bits or channels are unset. At 16 bits
      // and 2 channels, 640 bytes make 160 samples.
      const int32_t bytesPerSample = std::max(f_bits / 8, 1) * std::max(f_nch, 1);
      onDataEncoded(static_cast<int32_t>(len / static_cast<uint32_t>(bytesPerSample)),
                    f_work.data(), pt, false, len);
      return len;
    }
    case kEncMPA: {
      {
        std::lock_guard<std::mutex> hold(f_encoderLock);
        if (encode && f_encoderMPEG != nullptr) {
          f_encoderMPEG->encode(data, len);
          return len;
        }
        // A frame size of 0 means that the samples per frame are not known yet, so the input must
        // be parsed. sendMpegFrames sets f_frameSize, so an analysis that has ended does not start
        // again until a close resets the size.
        if (!f_mpegAnalyze && f_frameSize == 0) f_mpegAnalyze = true;
        if (!f_mpegAnalyze) break;
      }
      // Called outside the block above, because it takes f_encoderLock itself and a std::mutex
      // cannot be locked twice by one thread.
      sendMpegFrames(data, len);
      return len;
    }
    case kEncPCMA:
    case kEncPCMU:
      if (!encode) break;
      sendG711(static_cast<const uint8_t*>(data), len);
      return 0;
    case kEncVorbis:
      return len;
    default:
      break;
  }
  return raw();
}

// Builds the encoder for the new format, except for MPA, which is left to doOpen. The base runs
// first and without f_encoderLock, so handlers of its notifications may call methods that take
// that lock.
void TunaIPTransmitter::onFormatChange(int32_t rate, int32_t channels, int32_t bits,
                                       int32_t encoding, int32_t bitrate) {
  unaIPStreamer::onFormatChange(rate, channels, bits, encoding, bitrate);
  setDescriptionInfo({});
  std::lock_guard<std::mutex> hold(f_encoderLock);
  switch (encoding) {
    case kEncDVI4:
    case kEncVDVI:
      f_encoderADPCM = unaMake<unaADPCM_encoder>(encoding == kEncVDVI ? adpcm_VDVI : adpcm_DVI4);
      break;
    case kEncGSM:
    case kEncGSM49:
      f_encoderGSM = unaMake<GSMencoder>(encoding == kEncGSM49, this);
      break;
    case kEncCELT:
      // Fifty frames a second: 48000 Hz gives 960 samples, or 20 ms. A size that is already set is
      // kept.
      if (f_frameSize == 0) f_frameSize = rate / 50;
      f_encoderCELT = makeCeltEncoder(rate, channels, f_frameSize);
      f_celtLowOverhead = f_encoderCELT != nullptr && f_encoderCELT->lowOverhead();
      if (f_encoderCELT == nullptr) setDescriptionError("No CELT library");
      break;
    case kEncG7221:
      f_encoderG7221 = unaMake<unaG7221Encoder>(rate, bitrate * 1000);
      break;
    default:
      break;
  }
}

}  // namespace taliq::media
