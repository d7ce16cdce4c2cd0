/*
 * Converts datagrams between their packed and plain forms. The first byte marks the form, the
 * second is carried over unchanged, and the rest is the payload, compressed with zlib when packed.
 * Opening yields the plain form in either case, so a caller has one layout to parse; a failure
 * gives nullopt.
 */
#include "transfer/dht/codec.h"

#include <zlib.h>

namespace taliq::transfer::dht {

std::optional<std::string> OpenEnvelope(std::string_view datagram) {
  if (datagram.size() < 2 || datagram.size() > kMaxDatagram) return std::nullopt;
  const uint8_t marker = static_cast<uint8_t>(datagram[0]);
  if (marker == kPlain) return std::string(datagram);
  if (marker != kPacked) return std::nullopt;
  // Inflation stops at the largest payload that fits: nothing past it is ever produced.
  constexpr size_t kRoom = kMaxDatagram - 2;
  std::string out(datagram.substr(0, 2));
  out[0] = static_cast<char>(kPlain);
  // The spare byte tells a payload that just fits from one that is too long: the latter spills
  // into it and is refused below.
  out.resize(2 + kRoom + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datagram.data() + 2));
  z.avail_in = static_cast<uInt>(datagram.size() - 2);
  z.next_out = reinterpret_cast<Bytef*>(out.data() + 2);
  z.avail_out = static_cast<uInt>(kRoom + 1);
  const int rc = inflate(&z, Z_FINISH);
  const size_t produced = z.total_out;
  inflateEnd(&z);
  // A truncated or damaged stream does not reach Z_STREAM_END, so partial output is not returned.
  if (rc != Z_STREAM_END || produced == 0 || produced > kRoom) return std::nullopt;
  out.resize(2 + produced);
  return out;
}

std::optional<std::string> SealEnvelope(std::string datagram, bool compress) {
  if (datagram.size() < 2) return std::nullopt;
  if (!compress) {
    datagram[0] = static_cast<char>(kPlain);
    return datagram;
  }
  uLongf size = compressBound(static_cast<uLong>(datagram.size() - 2));
  std::string out(2 + size, '\0');
  out[0] = static_cast<char>(kPacked);
  out[1] = datagram[1];
  // `size` goes in as the room available and comes back as the length written.
  if (compress2(reinterpret_cast<Bytef*>(out.data() + 2), &size,
                reinterpret_cast<const Bytef*>(datagram.data() + 2),
                static_cast<uLong>(datagram.size() - 2), Z_DEFAULT_COMPRESSION) != Z_OK) {
    return std::nullopt;
  }
  out.resize(2 + size);
  return out;
}

}  // namespace taliq::transfer::dht
