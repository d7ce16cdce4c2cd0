/*
 * Computes CRC-32 values and 16-bit hashes of byte strings, and renders numbers as hex. Eight
 * lookup tables built at compile time serve both the eight-byte loop and the single-byte step.
 * Crc32Update takes and returns finished CRCs, while the paths it picks from, and RecountCrc, work
 * on the complemented register, so passing a value between the two forms needs a complement.
 */
#include "foundation/checksums.h"

#include <array>
#include <bit>
#include <cstring>

namespace taliq {
namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// Slicing-by-8 tables: kTables[0] is the classic byte table, kTables[k] advances a byte that
// sits k positions further back, so eight bytes cost eight independent lookups.
constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (size_t k = 1; k < t.size(); ++k) {
    // Each entry is the one from the table before, pushed through one more zero byte, so table k -
    // 1 must be complete before table k.
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr CrcTables kTables = MakeCrcTables();

constexpr char kHexDigits[] = "0123456789ABCDEF";

uint16_t QrpFinish(uint32_t x) { return static_cast<uint16_t>((x * 0x4F1BBCDCu) >> 16); }

}  // namespace

namespace internal {

uint32_t Crc32Tables(uint32_t reg, const unsigned char* p, size_t size) {
  while (size >= 8) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    // The register is 32 bits wide, so only the first four bytes meet it. Byte 0 has seven bytes
    // after it and uses kTables[7]; byte 7 has none and uses kTables[0].
    lo ^= reg;
    reg = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
          kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
          kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    size -= 8;
  }
  while (size-- > 0) reg = kTables[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
  return reg;
}

}  // namespace internal

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  using Path = uint32_t (*)(uint32_t, const unsigned char*, size_t);
  // Initialised once, even when first calls race. The wider path is tested first, as a CPU that
  // has it passes the other test too.
  static const Path path = internal::CpuHasVpclmul() ? &internal::Crc32Vpclmul
                           : internal::CpuHasClmul() ? &internal::Crc32Clmul
                                                     : &internal::Crc32Tables;
  return ~path(~crc, static_cast<const unsigned char*>(data), size);
}

uint32_t RecountCrc(uint8_t byte, uint32_t crc) {
  return kTables[0][(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

std::string Crc32Text(std::u16string_view text) {
  uint32_t reg = 0xFFFFFFFFu;
  for (char16_t unit : text) reg = RecountCrc(static_cast<uint8_t>(unit & 0xFF), reg);
  return HexL(~reg);
}

uint32_t Crc32ReHash(uint32_t a) {
  a = ~a + (a >> 23);
  a ^= a << 22;
  a ^= a >> 7;
  a ^= a << 2;
  a ^= a >> 20;
  return a;
}

std::string HexW(uint16_t value) {
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kHexDigits[value & 0xF];
    value = static_cast<uint16_t>(value >> 4);
  }
  return out;
}

std::string HexL(uint32_t value) {
  return HexW(static_cast<uint16_t>(value >> 16)) + HexW(static_cast<uint16_t>(value));
}

uint16_t CrcString(std::string_view data) {
  if (data.size() < 8) return 0;
  uint32_t sum = 0;
  // Eight bytes add up to at most 8 * 255 = 2040, so the narrowing below loses nothing.
  for (size_t i = 0; i < 8; ++i) sum += static_cast<unsigned char>(data[i]);
  return static_cast<uint16_t>(sum);
}

uint16_t StringCrc(std::string_view text, bool lower) {
  if (text.empty()) return 0;
  auto last = static_cast<unsigned char>(text.back());
  if (lower && last >= 'A' && last <= 'Z') last = static_cast<unsigned char>(last + ('a' - 'A'));
  // With lower set, "AB" gives 0x0262. A length of 256 counts as 0, so texts whose lengths differ
  // by 256 can share an id.
  return static_cast<uint16_t>(((text.size() & 0xFF) << 8) | last);
}

uint16_t QrpHash(std::string_view bytes) {
  uint32_t x = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Bytes four apart share a position and cancel when equal: "abcdabcd" leaves x at 0, as an
    // empty input does.
    x ^= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i % 4));
  }
  return QrpFinish(x);
}

uint16_t QrpHashLower(std::string_view text) {
  uint32_t x = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    x ^= c << (8 * (i % 4));
  }
  return QrpFinish(x);
}

}  // namespace taliq
