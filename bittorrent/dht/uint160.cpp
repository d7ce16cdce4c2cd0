/*
 * Converts 160-bit identifiers between byte strings and five 32-bit words, and does bit, shift,
 * add and compare work on those words. The conversions shift single bytes, so the result doesn't
 * depend on the host's byte order. Shifting and adding change their argument in place, while the
 * fill and XOR functions return a new value.
 */
#include "bittorrent/dht/uint160.h"

#include "foundation/random.h"

namespace taliq::bittorrent::dht {

CU_INT160 CU_INT160_copyFromBufferRev(const uint8_t* buffer) {
  CU_INT160 id;
  for (int i = 0; i < 5; ++i) {
    const uint8_t* p = buffer + 4 * i;
    // Bytes 01 02 03 04 become the word 0x01020304.
    id.w[i] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
  }
  return id;
}

CU_INT160 CU_INT160_copyFromBufferRev(std::string_view bytes20) {
  // Short input gives the zero identifier; bytes past the twentieth are ignored.
  if (bytes20.size() < 20) return CU_INT160{};
  return CU_INT160_copyFromBufferRev(reinterpret_cast<const uint8_t*>(bytes20.data()));
}

std::string CU_INT160_tohexbinstr(const CU_INT160& id) {
  std::string out(20, '\0');
  for (int i = 0; i < 5; ++i) {
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<char>(id.w[i] >> (24 - 8 * b));
  }
  return out;
}

CU_INT160 CU_INT160_copyFromBuffer(const uint8_t* buffer) {
  CU_INT160 id;
  for (int i = 0; i < 5; ++i) {
    const uint8_t* p = buffer + 4 * i;
    // Here bytes 01 02 03 04 become 0x04030201, so the two forms can't be mixed.
    id.w[i] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
  return id;
}

void CU_INT160_copytoBuffer(const CU_INT160& id, uint8_t* buffer) {
  for (int i = 0; i < 5; ++i) {
    for (int b = 0; b < 4; ++b) buffer[4 * i + b] = static_cast<uint8_t>(id.w[i] >> (8 * b));
  }
}

CU_INT160 CU_INT160_fill(const CU_INT160& src, uint32_t bits) {
  CU_INT160 out;
  for (uint32_t n = 0; n < 160; ++n) {
    // With `bits` at 160 or more nothing is drawn and `src` is copied whole.
    CU_Int160_setBitNumber(out, n, n < bits ? CU_INT160_getBitNumber(src, n) : Random(2));
  }
  return out;
}

CU_INT160 CU_INT160_fillNXor(const CU_INT160& a, const CU_INT160& b) {
  CU_INT160 out;
  for (int i = 0; i < 5; ++i) out.w[i] = a.w[i] ^ b.w[i];
  return out;
}

CU_INT160 CU_Int160_setValue(uint32_t value) {
  CU_INT160 out;
  out.w[4] = value;
  return out;
}

void CU_Int160_shiftLeft(CU_INT160& id, uint32_t bits) {
  if (bits == 0 || id == CU_INT160{}) return;
  if (bits >= 160) {
    id = CU_INT160{};
    return;
  }
  const uint32_t words = bits / 32;
  const uint32_t rest = bits % 32;
  CU_INT160 out;
  for (uint32_t i = 0; i + words < 5; ++i) {
    // A shift by 40 has words 1 and rest 8, so word 0 becomes w[1] << 8 with the top 8 bits of
    // w[2] below.
    uint64_t v = uint64_t{id.w[i + words]} << rest;
    // Without the test on `rest`, a multiple of 32 would shift a 32-bit word by 32, which is
    // undefined.
    if (rest != 0 && i + words + 1 < 5) v |= id.w[i + words + 1] >> (32 - rest);
    out.w[i] = static_cast<uint32_t>(v);
  }
  id = out;
}

void CU_Int160_add(CU_INT160& id, const CU_INT160& other) {
  uint64_t carry = 0;
  for (int i = 4; i >= 0; --i) {
    // 64 bits hold the carry: 0xFFFFFFFF + 1 leaves 0 in the word and carries 1. The carry out of
    // word 0 is dropped.
    const uint64_t sum = uint64_t{id.w[i]} + other.w[i] + carry;
    id.w[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
}

void CU_Int160_add(CU_INT160& id, uint32_t value) {
  if (value != 0) CU_Int160_add(id, CU_Int160_setValue(value));
}

uint32_t CU_INT160_getBitNumber(const CU_INT160& id, uint32_t n) {
  if (n > 159) return 0;
  // Bit 33 is in word 1, shifted down by 30.
  return (id.w[n / 32] >> (31 - n % 32)) & 1u;
}

void CU_Int160_setBitNumber(CU_INT160& id, uint32_t n, uint32_t value) {
  if (n > 159) return;
  const uint32_t mask = 1u << (31 - n % 32);
  if (value != 0) {
    id.w[n / 32] |= mask;
  } else {
    id.w[n / 32] &= ~mask;
  }
}

int CU_INT160_compareTo(const CU_INT160& id, uint32_t value) {
  // A set bit in words 0 to 3 already puts the number above 32 bits.
  for (int i = 0; i < 4; ++i) {
    if (id.w[i] != 0) return 1;
  }
  if (id.w[4] < value) return -1;
  return id.w[4] > value ? 1 : 0;
}

bool CU_INT160_Less(const CU_INT160& a, const CU_INT160& b) {
  for (int i = 0; i < 5; ++i) {
    // The first differing word decides; equal identifiers fall through to false.
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
  }
  return false;
}

}  // namespace taliq::bittorrent::dht
