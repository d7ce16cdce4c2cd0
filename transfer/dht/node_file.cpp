/*
 * Saves contacts of the routing tree to a small binary file and feeds them back through
 * TRoutingZone::Add. Both directions use the same record layout: identifier at 0, address at 16,
 * UDP port at 20, TCP port at 22, class at 24. A change to one function therefore needs the same
 * change in the other.
 */
#include "transfer/dht/node_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "identity/account_keys.h"
#include "transfer/dht/codec.h"
#include "transfer/dht/engine.h"

namespace taliq::transfer::dht {

std::string NodeFilePath(const std::string& cache_folder, const std::string& device_id) {
  return cache_folder + identity::LocalToPGP("dhtnodes", device_id) + ".pgp";
}

int DHT_readnodeFile(const std::string& path, TRoutingZone& root) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  // Also keeps size - 4 below from wrapping. A 104-byte file allows at most (104 - 4) / 25 = 4
  // records, whatever its count says.
  if (error || size < 4) return 0;
  std::ifstream in(path, std::ios::binary);
  std::string head(4, '\0');
  if (!in.read(head.data(), 4)) return 0;
  // The count is only a hint: the records the file really holds bound it.
  const uint64_t count = std::min<uint64_t>(Get32(head, 0), (size - 4) / 25);
  int added = 0;
  std::string r(25, '\0');
  for (uint64_t i = 0; i < count && in.read(r.data(), 25); ++i) {
    const uint32_t ip = Get32(r, 16);
    if (DhtEngine::Unusable(ip) || static_cast<uint8_t>(r[24]) >= 4) continue;
    const CU_INT128 id = CU_INT128_copyFromBuffer(reinterpret_cast<const uint8_t*>(r.data()));
    // Add may refuse a contact, so only the accepted ones are counted.
    if (root.Add(id, ip, Get16(r, 20), Get16(r, 22), static_cast<uint8_t>(r[24]))) ++added;
  }
  return added;
}

bool DHT_writeNodeFile(const std::string& path, TRoutingZone& root) {
  ContactList contacts;
  DHT_getBootstrapContacts(root, contacts, 200);
  std::string out;
  Put32(out, static_cast<uint32_t>(std::min<size_t>(contacts.size(), 5000)));
  for (const TContact* c : contacts) {
    uint8_t id[16];
    CU_INT128_copytoBuffer(c->m_clientID, id);
    out.append(reinterpret_cast<const char*>(id), 16);
    Put32(out, c->m_ip);
    Put16(out, c->m_udpPort);
    Put16(out, c->m_tcpPort);
    out.push_back(static_cast<char>(c->m_type));
  }
  const std::string temp = path + ".tmp";
  {
    // The inner scope closes the stream before the rename, and the flush brings write errors out
    // while the temporary file can still be removed.
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    if (!file.write(out.data(), static_cast<std::streamsize>(out.size())) || !file.flush()) {
      std::remove(temp.c_str());
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temp, path, error);
  return !error;
}

}  // namespace taliq::transfer::dht
