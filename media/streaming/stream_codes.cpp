/*
 * Ciphers payload bytes in place and turns host and port text into a socket address, as two
 * independent helpers.
 */
#include "media/streaming/stream_codes.h"

#include <span>

#include "foundation/aes128.h"
#include "media/base/socket_layer.h"

namespace taliq::media {

void payloadCipherBlocks(const std::string& key, uint8_t* data, uint32_t len, bool encrypt) {
  static taliq::TBTAES128 cipher;
  if (key.empty() || len < 16) return;
  // A 40-byte payload gives 32 bytes of blocks.
  const std::span<uint8_t> blocks(data, len - len % 16);
  if (encrypt)
    cipher.encrypt(key, blocks, blocks, taliq::TBTAES128::Progress::kSilent);
  else
    cipher.decrypt(key, blocks, blocks, taliq::TBTAES128::Progress::kSilent);
}

sockaddr_in streamAddr(const std::string& host, const std::string& port) {
  // A negative lookup result becomes port 0; casting -1 would give 65535.
  const int32_t p = lookupPort(port);
  return makeAddr(lookupHostN(host), static_cast<uint16_t>(p < 0 ? 0 : p));
}

}  // namespace taliq::media
