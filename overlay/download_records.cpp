#include "overlay/download_records.h"

#include <algorithm>

namespace taliq::overlay {

void tdownload::AddToBanList(uint32_t ip) {
  if (!isBannedIp(ip)) notworking_ips.push_back(ip);
}

bool tdownload::isBannedIp(uint32_t ip) const {
  return std::find(notworking_ips.begin(), notworking_ips.end(), ip) != notworking_ips.end();
}

int ordina_risorse_peggiore_prima(const trisorsa_download& a, const trisorsa_download& b) {
  return int{b.num_fail} - int{a.num_fail};
}

}  // namespace taliq::overlay
