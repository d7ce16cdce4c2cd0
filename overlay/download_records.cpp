/*
 * Keeps the addresses that failed for a download, keeps a small rolling set of supernodes for a
 * source, and ranks sources by failures. Insertions search the list first, so these methods add no
 * address twice.
 */
#include "overlay/download_records.h"

#include <algorithm>

#include "overlay/address_policy.h"
#include "overlay/handshake.h"

namespace taliq::overlay {

void tdownload::AddToBanList(uint32_t ip) {
  if (!isBannedIp(ip)) notworking_ips.push_back(ip);
}

bool tdownload::isBannedIp(uint32_t ip) const {
  return std::find(notworking_ips.begin(), notworking_ips.end(), ip) != notworking_ips.end();
}

void trisorsa_download::InsertServer(uint32_t server_ip, uint16_t server_port, bool clear) {
  if (clear) his_servers.clear();
  if (ip_firewalled(server_ip) || isAntiP2PIP(server_ip)) return;
  const std::string entry = AddressEntry({server_ip, server_port});
  // An entry starts with its four address bytes, so a listed supernode that comes back with
  // another port keeps its old entry.
  const auto same_ip = [&](const std::string& e) { return e.compare(0, 4, entry, 0, 4) == 0; };
  if (std::any_of(his_servers.begin(), his_servers.end(), same_ip)) return;
  // With A to E listed, adding F leaves B to F, and B becomes the entry GetFirstBinaryServerStr
  // returns.
  if (his_servers.size() >= kMaxServers) his_servers.erase(his_servers.begin());
  his_servers.push_back(entry);
}

std::string trisorsa_download::GetFirstBinaryServerStr() const {
  return his_servers.empty() ? std::string(kAddressEntrySize, '\0') : his_servers.front();
}

int ordina_risorse_peggiore_prima(const trisorsa_download& a, const trisorsa_download& b) {
  return a.num_fail > b.num_fail ? -1 : (a.num_fail < b.num_fail ? 1 : 0);
}

}  // namespace taliq::overlay
