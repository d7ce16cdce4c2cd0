// The RTSP side of the receiver: DESCRIBE, then SETUP with the client ports, then PLAY.
#include <algorithm>
#include <cctype>
#include <regex>

#include "media/base/socket_layer.h"
#include "media/base/stun_client.h"
#include "media/base/udp_socket.h"
#include "media/streaming/ip_receiver.h"

namespace taliq::media {
namespace {

// Folds case so that header values can be matched against lower-case patterns. The argument of
// tolower must be representable as unsigned char, so a negative char is converted first.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool isPublicIPv4(uint32_t ipH) {
  struct Block {
    uint32_t net;
    int bits;
  };
  static constexpr Block kPrivate[] = {
      {0x00000000, 8},  {0x0A000000, 8},  {0x7F000000, 8},  {0xA9FE0000, 16},
      {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16},
      {0xC6120000, 15}, {0xC6336400, 24}, {0xCB007100, 24},
  };
  if (ipH == 0) return false;
  for (const Block& b : kPrivate)
    if ((ipH >> (32 - b.bits)) == (b.net >> (32 - b.bits))) return false;
  return true;
}

RTSPRec::~RTSPRec() = default;

void RTSPRec::onResponse(const std::string& uri, const std::string& control,
                         unaHTTPparser& response, int32_t method) {
  unaRTSPClient::onResponse(uri, control, response, method);
  if (f_master != nullptr) f_master->rtspGotResponse(uri, control, response, method);
}

void RTSPRec::onReqError(const std::string& uri, const std::string& control, int32_t method,
                         int32_t error) {
  unaRTSPClient::onReqError(uri, control, method, error);
  if (f_master != nullptr) f_master->rtspGotError(uri, control, method, error);
}

void TunaIPReceiver::rtspSetup(const unaSDPMediaDescription& md) {
  // A negative lookup result becomes 0 before the cast, which would otherwise wrap it to a high
  // port. Binding to port 0 lets the system choose, which is why the real port is read back from
  // the receiver further down.
  const sockaddr_in bind = makeAddr(str2ipN(f_bind2ip), static_cast<uint16_t>(
                                                             std::max(lookupPort(f_bind2port), 0)));
  auto receiver = unaMake<rtpReceiver>(&bind, nullptr, false, nullptr, f_ttl < 0 ? 1 : f_ttl,
                                       true, false);
  receiver->setBind2ip(f_bind2ip);
  receiver->rentSockets(true);
  receiver->setNewSSRC(f_ssrc);
  receiver->setMaster(this);
  receiver->setCN_resendInterval(f_cnri.load());
  // Both sockets are bound here, so SETUP goes out with the answer to DESCRIBE; the receiving
  // thread comes up meanwhile, and what arrives before it waits in the socket.
  if (const int32_t error = receiver->bindEarly(); error != 0) {
    // Returning here destroys the local receiver, and no SETUP is sent.
    setDescriptionError("Socket error: " + std::to_string(error));
    return;
  }
  receiver->start(0);
  std::string rtpPort = receiver->portLocal();
  // Port 0 is announced for RTCP when the receiver has none.
  std::string rtcpPort = receiver->rtcp() != nullptr ? receiver->rtcp()->bind2port() : "0";
  // Behind a NAT a public server must be told the mapped ports; nobody is asked without a
  // STUN server setting.
  if (!f_STUNserver.empty() && isPublicIPv4(lookupHostH(f_URIHost))) {
    receiver->sleepThread(100);
    uint32_t ip = 0;
    uint16_t mapped = 0;
    uint16_t bound = 0;
    // The query goes out through the receiver's own socket because a NAT mapping belongs to the
    // local port that sent the packet. RTCP is asked only after RTP has succeeded, and a failed
    // query keeps the local port: local 5004 and 5005 with RTP mapped to 40112 and no answer for
    // RTCP yield client_port=40112-5005.
    if (getMappedIPPort4(f_STUNserver, ip, mapped, bound, f_STUNPort, 1, 6000, true,
                         dynamic_cast<unaUdpSocket*>(receiver->socket()))) {
      rtpPort = std::to_string(mapped);
      auto* rtcpSocket = receiver->rtcp() != nullptr
                             ? dynamic_cast<unaUdpSocket*>(receiver->rtcp()->getSocket())
                             : nullptr;
      if (rtcpSocket != nullptr && getMappedIPPort4(f_STUNserver, ip, mapped, bound, f_STUNPort,
                                                    1, 6000, true, rtcpSocket))
        rtcpPort = std::to_string(mapped);
    }
  }
  // Read before the move below, which leaves the local pointer empty.
  const uint32_t ssrc = receiver->_SSRC();
  receiver->rentSockets(false);
  // The receiver is handed over before the request goes out, so it is already in place when the
  // answer arrives. If SETUP then fails, rtspGotError removes it again.
  setReceiverRTP(std::move(receiver));
  f_receiverRTSP->sendRequest(kRtspSetup, f_URI, md.r_control,
                              "Transport: RTP/AVP;unicast;ssrc=" + std::to_string(ssrc) +
                                  ";client_port=" + rtpPort + "-" + rtcpPort);
  f_noHoles = false;
}

// Drives the session as a chain: the answer to DESCRIBE leads to SETUP through rtspSetup, the
// answer to SETUP leads to PLAY, and the answer to PLAY only updates the description. A failed
// DESCRIBE ends the chain with the error text already set.
void TunaIPReceiver::rtspGotResponse(const std::string& /*uri*/, const std::string& /*control*/,
                                     unaHTTPparser& response, int32_t method) {
  // Raised for any status code, and by rtspGotError as well, so a refused TEARDOWN also counts as
  // answered.
  if (method == kRtspTeardown) f_teardownAnswered.setState(true);
  const int32_t code = response.getRespCode();
  const bool ok = code >= 200 && code <= 299;
  if (!ok)
    setDescriptionError("RTSP: " + std::to_string(code) + " / " + response.getRespCodeString());
  switch (method) {
    case kRtspDescribe:
      if (!ok) return;
      setSDP(response.getPayload());
      // Only the first media description is set up; without one no SETUP is sent.
      if (const unaSDPMediaDescription* md = f_sdpParser.getMD(0)) rtspSetup(*md);
      return;
    case kRtspSetup: {
      const std::string transport = Lower(response.getHeaderValue("Transport", false));
      std::smatch ports;
      std::string rtp;
      std::string rtcp;
      static const std::regex kServerPort(".*server_port=([0-9]*)-([0-9]*)");
      // With "server_port=6970-6971" the groups give "6970" and "6971". A single port without the
      // dash does not match and leaves both strings empty.
      if (std::regex_search(transport, ports, kServerPort)) {
        rtp = ports[1];
        rtcp = ports[2];
      }
      // Unicast is 1 and multicast is 2; a Transport header naming neither, or a missing one,
      // counts as unicast.
      const int32_t kind = transport.find("unicast", 1) != std::string::npos     ? 1
                           : transport.find("multicast", 1) != std::string::npos ? 2
                                                                                   : 1;
      needHoles(kind, f_URIHost, rtp, rtcp);
      f_receiverRTSP_session = response.getHeaderValue("Session", true);
      // PLAY has to name the session, so without a Session header the chain stops here.
      if (!f_receiverRTSP_session.empty())
        f_receiverRTSP->sendRequest(kRtspPlay, f_URI, "",
                                    "Session: " + f_receiverRTSP_session +
                                        "\r\nRange: npt=0.000-");
      return;
    }
    case kRtspPlay:
      if (ok) setDescriptionInfo(response.getHeaderValue("RTP-Info", true));
      return;
    default:
      return;
  }
}

void TunaIPReceiver::rtspGotError(const std::string& /*uri*/, const std::string& /*control*/,
                                  int32_t method, int32_t error) {
  if (method == kRtspTeardown) f_teardownAnswered.setState(true);
  switch (method) {
    case kRtspSetup:
      setDescriptionError("Could not SETUP session");
      setReceiverRTP(nullptr);
      return;
    case kRtspSetParameter:
    case kRtspTeardown:
      if (error == kRtspNoResponse)
        setDescriptionError("Incomplete response, connection was broken");
      else if (error == kRtspNotWritable || error == kRtspNoConnection)
        setDescriptionError("Could not connect to server, please check URI");
      else
        setDescriptionError("Uknown RTSP error: " + std::to_string(error));
      return;
    default:
      return;
  }
}

}  // namespace taliq::media
