/*
 * Works on identifiers as four 32-bit words, most significant first, so shifts, carries and
 * comparisons follow the word index. Byte order matters only in the two buffer conversions, which
 * the hexadecimal text and the random identifier go through. CU_Int128_fill instead builds its
 * result bit by bit with the bit accessors.
 */
#include "transfer/dht/uint128.h"

#include <cstring>

#include "foundation/encodings.h"

namespace taliq::transfer::dht {

CU_INT128 CU_INT128_copyFromBuffer(const uint8_t* buffer) {
  CU_INT128 id;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* p = buffer + 4 * i;
    // Each byte is widened before its shift, so a top byte of 0x80 or more cannot overflow a
    // signed int. Bytes 01 02 03 04 give 0x04030201.
    id.w[i] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
  return id;
}

void CU_INT128_copytoBuffer(const CU_INT128& id, uint8_t* buffer) {
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 4; ++b) buffer[4 * i + b] = static_cast<uint8_t>(id.w[i] >> (8 * b));
  }
}

CU_INT128 CU_INT128_fillNXor(const CU_INT128& a, const CU_INT128& b) {
  CU_INT128 out;
  for (int i = 0; i < 4; ++i) out.w[i] = a.w[i] ^ b.w[i];
  return out;
}

CU_INT128 CU_Int128_setValue(uint32_t value) {
  CU_INT128 out;
  out.w[3] = value;
  return out;
}

void CU_Int128_shiftLeft(CU_INT128& id, uint32_t bits) {
  if (bits == 0) return;
  if (bits >= 128) {
    id = CU_INT128{};
    return;
  }
  const uint32_t words = bits / 32;
  const uint32_t rest = bits % 32;
  CU_INT128 out;
  // Higher bits live at lower indices, so words move down: for 40 bits, words is 1 and rest is 8,
  // and out.w[0] becomes w[1] << 8 | w[2] >> 24.
  for (uint32_t i = 0; i + words < 4; ++i) {
    uint64_t v = uint64_t{id.w[i + words]} << rest;
    // With rest 0 the right shift would be by 32, which is undefined for a 32-bit word.
    if (rest != 0 && i + words + 1 < 4) v |= id.w[i + words + 1] >> (32 - rest);
    out.w[i] = static_cast<uint32_t>(v);
  }
  id = out;
}

void CU_Int128_add(CU_INT128& id, const CU_INT128& other) {
  uint64_t carry = 0;
  // Starts at the least significant word; the carry out of word 0 is dropped.
  for (int i = 3; i >= 0; --i) {
    const uint64_t sum = uint64_t{id.w[i]} + other.w[i] + carry;
    id.w[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
}

void CU_Int128_add(CU_INT128& id, uint32_t value) { CU_Int128_add(id, CU_Int128_setValue(value)); }

uint32_t CU_INT128_getBitNumber(const CU_INT128& id, uint32_t n) {
  if (n > 127) return 0;
  return (id.w[n / 32] >> (31 - n % 32)) & 1u;
}

void CU_Int128_setBitNumber(CU_INT128& id, uint32_t n, uint32_t value) {
  if (n > 127) return;
  const uint32_t mask = 1u << (31 - n % 32);
  if (value != 0) {
    id.w[n / 32] |= mask;
  } else {
    id.w[n / 32] &= ~mask;
  }
}

int CU_INT128_compareTo(const CU_INT128& id, uint32_t value) {
  if (id.w[0] != 0 || id.w[1] != 0 || id.w[2] != 0) return 1;
  if (id.w[3] < value) return -1;
  return id.w[3] > value ? 1 : 0;
}

bool CU_INT128_Less(const CU_INT128& a, const CU_INT128& b) {
  for (int i = 0; i < 4; ++i) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
  }
  return false;
}

CU_INT128 CU_Int128_fill(const CU_INT128& id, uint32_t bits, std::mt19937& random) {
  CU_INT128 out;
  for (uint32_t n = 0; n < 128; ++n) {
    // The generator is called only for bits past the prefix: `bits` 100 draws 28 times, 128 or
    // more not at all.
    CU_Int128_setBitNumber(out, n, n < bits ? CU_INT128_getBitNumber(id, n) : random() & 1u);
  }
  return out;
}

std::string CU_INT128_tohexstr(const CU_INT128& id, bool swap) {
  uint8_t bytes[16];
  CU_INT128_copytoBuffer(id, bytes);
  // The word 0x01020304 is stored as 04 03 02 01; swapping prints it as 01020304.
  if (swap) {
    for (int i = 0; i < 4; ++i) {
      std::swap(bytes[4 * i], bytes[4 * i + 3]);
      std::swap(bytes[4 * i + 1], bytes[4 * i + 2]);
    }
  }
  return BytesToHex(std::string_view(reinterpret_cast<const char*>(bytes), 16));
}

CU_INT128 fill_random_id(std::mt19937& random) {
  uint8_t bytes[16];
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] + random() % 256);
  return CU_INT128_copyFromBuffer(bytes);
}

}  // namespace taliq::transfer::dht
