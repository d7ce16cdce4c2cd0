/*
 * Runs one STUN or SNTP query per call and turns its outcome into text. Each function holds a
 * SocketLayerUse for the whole call, so the socket layer is up before an address is parsed and,
 * once started, is stopped on every return path. A result of 0 fills `report` and leaves `error`
 * alone; 1 does the reverse.
 */
#include "media/streaming/stream_probe.h"

#include "foundation/socket_interface.h"
#include "media/base/net_settings.h"
#include "media/base/object.h"
#include "media/base/socket_layer.h"
#include "media/base/stun_client.h"
#include "media/streaming/sntp.h"

namespace taliq::media {
namespace {

// Starts the socket layer for one probe and stops it again.
class SocketLayerUse {
 public:
  SocketLayerUse() : ok_(net::InitSocketInterface()) {
    if (ok_) startup(257);
  }
  ~SocketLayerUse() {
    if (ok_) shutdown();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace

int32_t streamStun(const std::string& server, bool tcp, std::string& report, std::string& error) {
  SocketLayerUse layer;
  if (!layer.ok()) {
    error = "cannot load the socket interface";
    return 1;
  }
  unaURICrack crack;
  if (!crackURI("stun://" + server, crack) || crack.r_hostName.empty()) {
    error = "cannot read the STUN server " + server;
    return 1;
  }
  const std::string port = crack.r_port > 0 ? std::to_string(crack.r_port) : "3478";
  uint32_t ip = 0;
  uint16_t mapped = 0;
  uint16_t bound = 0;
  // A server named by its address is asked directly; SRV records are for names.
  const bool byName = str2ipH(crack.r_hostName) == 0;
  // Gives stunCodeText a code even if the request fails without storing one.
  int32_t code = kStunNoAnswer;
  if (!getMappedIPPort4(crack.r_hostName, ip, mapped, bound, port, tcp ? 2 : 1, 6000, byName,
                        nullptr, "0.0.0.0", "0", &code)) {
    error = "STUN server " + crack.r_hostName + ":" + port + ": " + stunCodeText(code);
    return 1;
  }
  // The mapped address is in host byte order and ipN2str takes network order.
  report = "mapped " + ipN2str(ipH2ipN(ip)) + ":" + std::to_string(mapped) + " local port " +
           std::to_string(bound);
  return 0;
}

int32_t streamSntp(const std::string& address, std::string& report, std::string& error) {
  SocketLayerUse layer;
  if (!layer.ok()) {
    error = "cannot load the socket interface";
    return 1;
  }
  const uint32_t ipN = str2ipN(address);
  // Converting back must give the same text, so a short form such as 10.1 is refused even if it
  // parses.
  if (ipN == 0 || ipN == 0xFFFFFFFFu || ipN2str(ipN) != address) {
    error = "not a dotted IPv4 address: " + address;
    return 1;
  }
  // A changed copy is stored back, so the other settings keep their values.
  unaNetSettings settings = netSettings();
  settings.ntpServerName = address;
  settings.sntpServerAddress = address;
  setNetSettings(settings);
  // Declared after `layer`, so it goes out of scope before the socket layer stops.
  auto sntp = unaMake<unaSNTP>();
  if (sntp->synch(address) < 1) {
    error = "cannot measure against " + address;
    return 1;
  }
  sntp->waitForTerminate(15000);
  if (sntp->stratum() == 255) {
    error = "no SNTP answer from " + address;
    return 1;
  }
  // In SNTP, stratum 0 is a refusal whose reason stands in the reference code.
  if (sntp->stratum() == 0) {
    error = "the server refused: " + sntp->getRefCodeAsString();
    return 1;
  }
  report = "offset " + std::to_string(sntp->clockOffset()) + " ms delay " +
           std::to_string(sntp->roundtripDelay()) + " ms stratum " +
           std::to_string(sntp->stratum()) + " " + sntp->getRefCodeAsString();
  return 0;
}

}  // namespace taliq::media
