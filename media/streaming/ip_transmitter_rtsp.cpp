// The RTSP side of the transmitter: DESCRIBE gives the SDP, SETUP adds a destination session,
// PLAY and PAUSE enable and disable it, TEARDOWN (or the connection's end) removes it.
#include <cctype>
#include <string_view>

#include "foundation/random.h"
#include "media/base/clock.h"
#include "media/base/numbers.h"
#include "media/base/socket_layer.h"
#include "media/base/socks.h"
#include "media/streaming/ip_transmitter.h"

namespace taliq::media {
namespace {

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The value after the first "=" of a parameter, trimmed.
std::string_view ParamValue(std::string_view part) {
  const size_t eq = part.find('=');
  return eq == std::string_view::npos ? std::string_view{} : Trim(part.substr(eq + 1));
}

// The leading digits of `text` (at most 10).
std::string_view Digits(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && n < 10 && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
  return text.substr(0, n);
}

// The address a client may ask its stream to be sent to: its own, written as a dotted
// address (no name is looked up).
bool IsClientsOwn(std::string_view destination, const std::string& client) {
  if (destination == client) return true;
  const uint32_t ip = str2ipN(destination);
  return ip != 0 && ip != 0xFFFFFFFFu && ipN2str(ip) == destination && ip == str2ipN(client);
}

}  // namespace

namespace {

// One transport alternative of a SETUP ("RTP/AVP;unicast;client_port=..."): 200 when this
// server can send over it, else why not.
void parseOneTransport(std::string_view transport, unaRTSPSetupTransport& out) {
  out = unaRTSPSetupTransport{};
  size_t at = 0;
  bool first = true;
  while (at <= transport.size()) {
    const size_t end = std::min(transport.find(';', at), transport.size());
    const std::string_view part = Trim(transport.substr(at, end - at));
    at = end + 1;
    if (first) {
      first = false;
      if (!StartsWithNoCase(part, "rtp/avp")) {
        out.code = 406;
        out.message = "I know only RTP/AVP transport!";
        return;
      }
      // RTP over the RTSP connection itself (interleaved) is not sent by this server.
      const std::string_view lower = part.substr(7);
      if (!lower.empty() && !StartsWithNoCase(lower, "/udp")) {
        out.code = 461;
        out.message = "Unsupported Transport";
        return;
      }
      continue;
    }
    if (part.empty()) break;
    if (StartsWithNoCase(part, "client_port")) {
      const std::string_view value = ParamValue(part);
      out.rtpPort = std::string(Digits(value));
      const size_t dash = value.find('-');
      out.rtcpPort = dash == std::string_view::npos ? "" : std::string(Digits(value.substr(dash + 1)));
    } else if (StartsWithNoCase(part, "multicast")) {
      out.multicast = true;
    } else if (StartsWithNoCase(part, "destination")) {
      out.destination = std::string(ParamValue(part));
    } else if (StartsWithNoCase(part, "ssrc")) {
      out.ssrc = static_cast<uint32_t>(str2intInt64(Digits(ParamValue(part)), 0, 10));
    } else if (StartsWithNoCase(part, "interleaved")) {
      out.code = 461;
      out.message = "Unsupported Transport";
      return;
    }
  }
  // A unicast stream needs the port the client receives on.
  if (!out.multicast && out.rtpPort.empty()) {
    out = unaRTSPSetupTransport{};
    out.code = 461;
    out.message = "Unsupported Transport";
  }
}

}  // namespace

void parseSetupTransport(std::string_view transport, unaRTSPSetupTransport& out) {
  out = unaRTSPSetupTransport{};
  transport = Trim(transport);
  if (transport.empty()) {
    out.code = 456;
    out.message = "Hey, I need Transport!";
    return;
  }
  // The client lists what it can take, best first: the first one this server can serve wins,
  // else the first one's refusal stands.
  unaRTSPSetupTransport refusal;
  refusal.code = 461;
  refusal.message = "Unsupported Transport";
  bool refused = false;
  size_t at = 0;
  while (at <= transport.size()) {
    const size_t end = std::min(transport.find(',', at), transport.size());
    const std::string_view alternative = Trim(transport.substr(at, end - at));
    at = end + 1;
    if (alternative.empty()) continue;
    parseOneTransport(alternative, out);
    if (out.code == 200) return;
    if (!refused) {
      refusal = out;
      refused = true;
    }
  }
  out = refusal;
}

RTSPSrv::~RTSPSrv() = default;

void RTSPSrv::onRequest(int32_t method, const std::string& address, unaRTSPServerParser& request,
                        std::string& headers, std::string& body, std::string& message,
                        int32_t& code) {
  if (f_master != nullptr)
    f_master->RTSPSrvReqest(method, address, request, headers, body, message, code);
}

void TunaIPTransmitter::describe(std::string& body) {
  std::string sdp;
  ExTransCmd(kTransCmdGetSDP, sdp, 0);
  std::string media;
  bool inMedia = false;
  size_t at = 0;
  while (at < sdp.size()) {
    size_t end = sdp.find_first_of("\r\n", at);
    if (end == std::string::npos) end = sdp.size();
    const std::string_view line = Trim(std::string_view(sdp).substr(at, end - at));
    at = end + 1;
    if (line.size() < 2 || line[1] != '=') continue;
    if (line[0] == 'm') inMedia = true;
    if (inMedia) media += std::string(line) + "\r\n";
  }
  static std::atomic<uint32_t> requests{0};
  body = "v=0\r\no=- " + std::to_string(timeMarkU() * 1000 + (++requests % 1000)) +
         " 1 IN IP4 0.0.0.0\r\ns=Live streaming by TunaIPTransmitter\r\ni=VC\r\nt=0 0\r\n" +
         std::string(Trim(media)) + "\r\n";
}

void TunaIPTransmitter::setup(const std::string& address, unaRTSPServerParser& request,
                              const std::string& path, std::string& headers,
                              std::string& message, int32_t& code) {
  unaRTSPSetupTransport transport;
  parseSetupTransport(request.getHeaderValue("Transport", true), transport);
  if (transport.code != 200) {
    code = transport.code;
    message = transport.message;
    return;
  }
  // Sending a stream to a third party on a client's word would make this server a
  // flooding tool; only the client's own address is served.
  if (!transport.destination.empty() && !IsClientsOwn(transport.destination, address)) {
    code = 403;
    message = "Forbidden";
    return;
  }
  const std::string destination = transport.destination.empty() ? address : transport.destination;
  std::string ports = path;
  const int32_t opened = ExTransCmd(kTransCmdOpenRoot, ports, transport.multicast ? 2 : 1);
  if (opened != 0) {
    code = 412;
    message = "RTP setup returned " + std::to_string(opened);
    return;
  }
  // From the kernel's generator: a session id must not be guessable, and a throttled source
  // would hold up every SETUP once its few values are spent.
  uint32_t secret = 0;
  const uint64_t random = SecureRandomFill(&secret, sizeof(secret))
                              ? secret
                              : static_cast<uint64_t>(Random(0x7FFFFFFF));
  const std::string session = int2str((random << 16) ^ timeElapsed64U(f_tm), 32);
  std::string add = "*" + path + "*" + session + "*rtp://" + destination + ":" +
                    transport.rtpPort + "/";
  ExTransCmd(kTransCmdAddDest, add, transport.ssrc);
  {
    std::lock_guard<std::mutex> hold(f_linkedLock);
    f_rtspDestLinked.push_back({session, static_cast<int64_t>(request.id())});
  }
  std::string source = f_bind2ip;
  if (str2ipN(source) == 0 && f_transRTSP != nullptr) {
    if (unaSocksConnection* conn =
            f_transRTSP->getConnection(f_transRTSP->threadID(), request.id(), 100, true)) {
      sockaddr_in local{};
      if (conn->threadSocket() != nullptr && conn->threadSocket()->getSockAddrBound(local) == 0)
        source = ipN2str(local.sin_addr.s_addr);
      conn->release();
    }
  }
  headers = "Transport: RTP/AVP;" + std::string(transport.multicast ? "multicast" : "unicast") +
            ";source=" + source + ";destination=" + destination + ";client_port=" +
            transport.rtpPort + "-" + transport.rtcpPort + ";server_port=" + ports +
            "\r\nSession: " + session;
}

void TunaIPTransmitter::teardownConnection(int64_t parserID) {
  std::vector<std::string> sessions;
  {
    std::lock_guard<std::mutex> hold(f_linkedLock);
    for (auto it = f_rtspDestLinked.begin(); it != f_rtspDestLinked.end();) {
      if (it->f_parserID == parserID) {
        sessions.push_back(it->f_session);
        it = f_rtspDestLinked.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (std::string& session : sessions) ExTransCmd(kTransCmdRemoveDest, session, 0);
}

void TunaIPTransmitter::RTSPSrvReqest(int32_t method, const std::string& address,
                                      unaRTSPServerParser& request, std::string& headers,
                                      std::string& body, std::string& message, int32_t& code) {
  unaURICrack crack;
  std::string path;
  if (crackURI(request.getReqURI(), crack)) path = crack.r_path;
  std::string session = request.getHeaderValue("Session", true);
  // A Session header may carry ";timeout=..." after the id.
  session = session.substr(0, session.find(';'));
  const int64_t connection = static_cast<int64_t>(request.id());
  // PLAY, PAUSE and TEARDOWN reach only the sessions set up over the asking connection.
  const auto linked = [&] {
    std::lock_guard<std::mutex> hold(f_linkedLock);
    for (const unaRTSPDestLinked& link : f_rtspDestLinked)
      if (link.f_parserID == connection && link.f_session == session) return true;
    return false;
  };
  const auto notLinked = [&] {
    code = 454;
    message = "Session Not Found";
  };
  switch (method) {
    case kRtspDescribe:
      describe(body);
      return;
    case kRtspPause:
    case kRtspPlay:
      if (session.empty()) return;
      if (!linked()) return notLinked();
      if (method == kRtspPlay) headers = "Range: npt=0.000-";
      ExTransCmd(method == kRtspPlay ? kTransCmdEnableDest : kTransCmdDisableDest, session, 0);
      return;
    case kRtspRecord:
      code = 405;
      message = "Method Not Allowed";
      return;
    case kRtspSetup:
      setup(address, request, path, headers, message, code);
      return;
    case kRtspTeardown:
      if (!session.empty() && !address.empty()) {
        if (!linked()) return notLinked();
        {
          std::lock_guard<std::mutex> hold(f_linkedLock);
          std::erase_if(f_rtspDestLinked, [&](const unaRTSPDestLinked& link) {
            return link.f_parserID == connection && link.f_session == session;
          });
        }
        ExTransCmd(kTransCmdRemoveDest, session, 0);
        return;
      }
      teardownConnection(connection);
      return;
    default:
      return;
  }
}

}  // namespace taliq::media
