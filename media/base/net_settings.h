// The media runtime's settings whose values are the deployment's: name servers, the STUN
// server's host, the NTP server name, the SNTP server address and the stream payload key.
// All are empty by default, so nothing is contacted until the program (or a test) names a server; the program fills
// them from the settings store at start-up.
//
// Thread safety: any thread may read or write; readers get a copy.
#ifndef TALIQ_MEDIA_BASE_NET_SETTINGS_H_
#define TALIQ_MEDIA_BASE_NET_SETTINGS_H_

#include <string>

namespace taliq::media {

struct unaNetSettings {
  std::string dnsServers;     // one server per line (dotted addresses or host names)
  std::string stunHost;       // the STUN server's host name
  std::string ntpServerName;  // the NTP server whose addresses a synchronisation measures
  std::string sntpServerAddress;  // the dotted address the SNTP requests go to
  // Hexadecimal AES-128 key of L8/L16 stream payloads; empty: they go unciphered.
  std::string payloadKey;
};

unaNetSettings netSettings();
void setNetSettings(const unaNetSettings& settings);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_NET_SETTINGS_H_
