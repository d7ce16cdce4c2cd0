#include "foundation/scramblers.h"

#include <algorithm>

#include "foundation/random.h"
#include "foundation/scrambler_key.h"
#include "foundation/sha1.h"

namespace taliq::scramble {
namespace {

struct KeyStep {
  uint16_t m;
  uint16_t a;
};

// One multiplier/addend pair per member; odd multipliers keep every key bit in play.
constexpr KeyStep k2 = {0x9E37, 0x7F4A};
constexpr KeyStep k3a = {0x6C8B, 0x1D25};
constexpr KeyStep k12 = {0xB5AD, 0x3C61};
constexpr KeyStep k54 = {0x8A5F, 0x4E93};
constexpr KeyStep k63 = {0xC2B3, 0x2A17};
constexpr KeyStep k64 = {0xD7E1, 0x6B39};
constexpr KeyStep k67 = {0xA3C5, 0x5D0F};

// The two fixed keys of the pushed-connection record: head, then whole record.
constexpr uint16_t kPushHeadKey = 0x5C3E;
constexpr uint16_t kPushRecordKey = 0xA7D1;

// Dcba: the byte that replaces the first one, and how many times the text is doubled.
constexpr char kDcbaFirstByte = '\x5B';
constexpr int kDcbaDoublings = 3;

// A1's coefficients for a2, b1, T1[ca], T2[ca] and ca.
constexpr uint16_t kA1Coefficients[5] = {0x2F1B, 0x5C37, 0x0B05, 0x71C9, 0x0193};

using KeyTable = std::array<uint16_t, 256>;

constexpr KeyTable MakeKeyTable(uint64_t seed) {
  FixedSequence sequence(seed);
  KeyTable table{};
  for (auto& entry : table) entry = static_cast<uint16_t>(sequence.Next() >> 48);
  return table;
}

constexpr KeyTable kT0 = MakeKeyTable(0x54414C49510A0001ull);
constexpr KeyTable kT1 = MakeKeyTable(0x54414C49510A0002ull);
constexpr KeyTable kT2 = MakeKeyTable(0x54414C49510A0003ull);

inline uint16_t NextKey(uint16_t k, uint8_t c, KeyStep step) {
  return NextScrambleKey(k, c, step.m, step.a);
}

std::string Scramble(std::string_view s, uint16_t k, KeyStep step) {
  std::string out(s.size(), '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<uint8_t>(static_cast<uint8_t>(s[i]) ^ (k >> 8));
    out[i] = static_cast<char>(c);
    k = NextKey(k, c, step);
  }
  return out;
}

std::string Unscramble(std::string_view s, uint16_t k, KeyStep step, uint16_t* out_key = nullptr) {
  std::string out(s.size(), '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<uint8_t>(s[i]);
    out[i] = static_cast<char>(c ^ (k >> 8));
    k = NextKey(k, c, step);
  }
  if (out_key != nullptr && !s.empty()) *out_key = k;
  return out;
}

constexpr size_t kPushHeadSize = 6;

std::string PushScramble(uint16_t a, uint16_t b, uint16_t port, std::string_view strin) {
  std::string tail(strin.substr(std::min(strin.size(), kPushHeadSize)));
  for (uint16_t key : {a, b, port, a, b, port}) tail = E2(tail, key);
  const std::string head = E2(strin.substr(0, kPushHeadSize), kPushHeadKey);
  return E2(head + tail, kPushRecordKey);
}

std::string PushUnscramble(uint16_t a, uint16_t b, uint16_t port, std::string_view strin) {
  const std::string whole = D2(strin, kPushRecordKey);
  const std::string_view view(whole);
  std::string tail(view.substr(std::min(view.size(), kPushHeadSize)));
  for (uint16_t key : {port, b, a, port, b, a}) tail = D2(tail, key);
  return D2(view.substr(0, kPushHeadSize), kPushHeadKey) + tail;
}

uint16_t Le16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                               (static_cast<uint8_t>(s[at + 1]) << 8));
}

}  // namespace

std::string E2(std::string_view s, uint16_t key) { return Scramble(s, key, k2); }
std::string D2(std::string_view s, uint16_t key) { return Unscramble(s, key, k2); }
std::string E3a(std::string_view s, uint16_t key) { return Scramble(s, key, k3a); }
std::string D3a(std::string_view s, uint16_t key) { return Unscramble(s, key, k3a); }
std::string E12(std::string_view s, uint16_t key) { return Scramble(s, key, k12); }
std::string D12(std::string_view s, uint16_t key) { return Unscramble(s, key, k12); }
std::string E54(std::string_view s, uint16_t key) { return Scramble(s, key, k54); }
std::string D54(std::string_view s, uint16_t key) { return Unscramble(s, key, k54); }
std::string E63(std::string_view s, uint16_t key) { return Scramble(s, key, k63); }
std::string D63(std::string_view s, uint16_t key) { return Unscramble(s, key, k63); }
std::string E64(std::string_view s, uint16_t key) { return Scramble(s, key, k64); }
std::string D64(std::string_view s, uint16_t key) { return Unscramble(s, key, k64); }
std::string E67(std::string_view s, uint16_t key) { return Scramble(s, key, k67); }
std::string D67(std::string_view s, uint16_t key) { return Unscramble(s, key, k67); }

std::string D54Var(std::string_view s, uint16_t key, uint16_t* out_key) {
  return Unscramble(s, key, k54, out_key);
}

uint16_t A1(uint16_t b1, uint8_t ca, uint16_t a2) {
  const uint32_t sum = a2 * uint32_t{kA1Coefficients[0]} + b1 * uint32_t{kA1Coefficients[1]} +
                       kT1[ca] * uint32_t{kA1Coefficients[2]} +
                       kT2[ca] * uint32_t{kA1Coefficients[3]} + ca * uint32_t{kA1Coefficients[4]};
  return static_cast<uint16_t>(sum);
}

std::string E1(uint8_t fc, uint16_t sc, std::string_view cont) {
  const auto k1 = static_cast<uint8_t>(RandomRange(1, 254));
  const auto filler = static_cast<uint8_t>(RandomRange(1, 250));
  std::string field;
  field.reserve(cont.size() + 2);
  field += static_cast<char>(k1);
  field += static_cast<char>(filler);
  field += E2(cont, A1(sc, k1, kT0[fc]));
  return field;
}

std::string D1(uint8_t fc, uint16_t sc, std::string_view field) {
  if (field.size() < 2) return {};
  return D2(field.substr(2), A1(sc, static_cast<uint8_t>(field[0]), kT0[fc]));
}

std::string E7(std::string_view ip, uint16_t port, std::string_view strin) {
  if (ip.size() != 4) return {};
  const std::string reversed{ip[3], ip[2], ip[1], ip[0]};
  return PushScramble(Le16(reversed, 0), Le16(reversed, 2), port, strin);
}

std::string D7(std::string_view ip, uint16_t port, std::string_view strin) {
  if (ip.size() != 4) return {};
  return PushUnscramble(Le16(ip, 0), Le16(ip, 2), port, strin);
}

std::string E7Spec(int32_t locip, uint16_t port, std::string_view strin) {
  return PushScramble(static_cast<uint16_t>(locip), static_cast<uint16_t>(locip / 65536), port,
                      strin);
}

std::string D7Spec(int32_t locip, uint16_t port, std::string_view strin) {
  return PushUnscramble(static_cast<uint16_t>(locip), static_cast<uint16_t>(locip / 65536), port,
                        strin);
}

std::string Dcba(std::string_view fe) {
  if (fe.empty()) return {};
  std::string text(fe);
  text[0] = kDcbaFirstByte;
  for (int i = 0; i < kDcbaDoublings; ++i) text += text;
  return Sha1Str(text);
}

std::string ShB(const TBD& dig) {
  return std::string(reinterpret_cast<const char*>(dig.data()), dig.size());
}

TBD IDBD(const TID& id) {
  TBD out{};
  for (size_t i = 0; i < id.size(); ++i) {
    for (size_t j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(id[i] >> (24 - 8 * j));
  }
  return out;
}

}  // namespace taliq::scramble
