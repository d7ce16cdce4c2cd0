#include "foundation/scramblers.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "foundation/random.h"
#include "foundation/scrambler_steps.h"
#include "foundation/scramblers_blocks.h"
#include "foundation/scramblers_lanes.h"
#include "foundation/sha1.h"

namespace taliq::scramble {
namespace {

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

// The key chain is serial: each byte's key needs the byte before it. The key rides in the top
// 16 bits of a 32-bit word, where products and sums wrap exactly as the key does modulo 2^16,
// so the key's high byte is one shift away with no mask, and the step runs as k * m + a (off
// the chain) plus c * m: on the chain only an xor, a shift, one multiply and an add, about a
// third quicker than extracting the byte from a key kept in the low bits.
// Returns the running key reached after the last byte.
uint16_t ScrambleInto(const uint8_t* in, uint8_t* out, size_t n, uint32_t k, KeyStep step) {
  const uint32_t m = step.m;
  const uint32_t m_high = m << 16;
  const uint32_t a_high = uint32_t{step.a} << 16;
  uint32_t key = k << 16;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = (key ^ (uint32_t{in[i]} << 24)) >> 24;
    out[i] = static_cast<uint8_t>(c);
    uint32_t cm = c * m_high;
    // Left alone the compiler folds the two products into (k + c) * m, which puts the add in
    // front of the multiply on the chain; kept apart, k * m + a runs beside c's multiply.
    asm("" : "+r"(cm));
    uint32_t next = key * m + a_high;
    asm("" : "+r"(next));
    key = next + cm;
  }
  return static_cast<uint16_t>(key >> 16);
}

// Unscrambling knows every scrambled byte in advance, so the key follows the linear recurrence
// k' = m * k + b[c] with b[c] = m * c + a, and eight steps run side by side in the 16-bit lanes
// of one SSE2 register: the lanes' b values go through a prefix scan (each lane adds m^d times
// the lane d below it, for d = 1, 2, 4), which gives every lane the sum of the steps before it,
// and adding m^i times the block's first key gives each byte's own key. The only chain left from
// block to block is k8 = m^8 * k + (the scan's last lane), one multiply per eight bytes.
struct UnscrambleConstants {
  std::array<uint16_t, 8> powers{};  // m^0 .. m^7
  uint16_t m8 = 0;
};

constexpr UnscrambleConstants MakeUnscrambleConstants(KeyStep step) {
  UnscrambleConstants t;
  uint32_t p = 1;
  for (auto& power : t.powers) {
    power = static_cast<uint16_t>(p);
    p = (p * step.m) & 0xFFFF;
  }
  t.m8 = static_cast<uint16_t>(p);
  return t;
}

template <KeyStep kStep>
uint16_t UnscrambleInto(const uint8_t* in, uint8_t* out, size_t n, uint32_t k) {
  static constexpr UnscrambleConstants t = MakeUnscrambleConstants(kStep);
  const __m128i zero = _mm_setzero_si128();
  const __m128i m1 = _mm_set1_epi16(static_cast<int16_t>(kStep.m));
  const __m128i m2 = _mm_set1_epi16(static_cast<int16_t>(t.powers[2]));
  const __m128i m4 = _mm_set1_epi16(static_cast<int16_t>(t.powers[4]));
  const __m128i a = _mm_set1_epi16(static_cast<int16_t>(kStep.a));
  const __m128i powers = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.powers.data()));
  k &= 0xFFFF;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i)),
                                        zero);
    __m128i scan = _mm_add_epi16(_mm_mullo_epi16(c, m1), a);
    scan = _mm_add_epi16(scan, _mm_mullo_epi16(_mm_slli_si128(scan, 2), m1));
    scan = _mm_add_epi16(scan, _mm_mullo_epi16(_mm_slli_si128(scan, 4), m2));
    scan = _mm_add_epi16(scan, _mm_mullo_epi16(_mm_slli_si128(scan, 8), m4));
    const __m128i keys = _mm_add_epi16(
        _mm_mullo_epi16(powers, _mm_set1_epi16(static_cast<int16_t>(k))), _mm_slli_si128(scan, 2));
    const __m128i plain = _mm_xor_si128(c, _mm_srli_epi16(keys, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(plain, zero));
    k = (k * t.m8 + static_cast<uint32_t>(_mm_extract_epi16(scan, 7))) & 0xFFFF;
  }
  for (; i < n; ++i) {
    const uint8_t c = in[i];
    out[i] = static_cast<uint8_t>(c ^ (k >> 8));
    k = (k * kStep.m + kStep.m * uint32_t{c} + kStep.a) & 0xFFFF;
  }
  return static_cast<uint16_t>(k);
}

const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

std::string Scramble(std::string_view s, uint16_t k, KeyStep step) {
  std::string out(s.size(), '\0');
  ScrambleInto(Bytes(s), Bytes(out), s.size(), k, step);
  return out;
}

template <KeyStep kStep>
std::string Unscramble(std::string_view s, uint16_t k, uint16_t* out_key = nullptr) {
  std::string out(s.size(), '\0');
  const uint16_t last = UnscrambleInto<kStep>(Bytes(s), Bytes(out), s.size(), k);
  if (out_key != nullptr && !s.empty()) *out_key = last;
  return out;
}

// Several independent strings scrambled side by side: one string's chain leaves the multiplier
// idle most of the time, and four chains in flight fill it. A lane that ends takes the next
// job; the last few jobs finish alone.
void ScrambleSideBySide(std::span<const E2Job> jobs, KeyStep step) {
  constexpr size_t kLanes = 4;
  struct Lane {
    const uint8_t* in;
    uint8_t* out;
    size_t left;
    uint32_t k;
  };
  std::array<Lane, kLanes> lanes{};
  size_t active = 0;
  size_t next = 0;
  for (;;) {
    while (active < kLanes && next < jobs.size()) {
      const E2Job& job = jobs[next++];
      if (job.size > 0) lanes[active++] = {job.in, job.out, job.size, job.key};
    }
    if (active < kLanes) break;
    size_t run = lanes[0].left;
    for (const Lane& lane : lanes) run = std::min(run, lane.left);
    uint32_t k0 = lanes[0].k, k1 = lanes[1].k, k2 = lanes[2].k, k3 = lanes[3].k;
    const uint8_t *in0 = lanes[0].in, *in1 = lanes[1].in, *in2 = lanes[2].in, *in3 = lanes[3].in;
    uint8_t *out0 = lanes[0].out, *out1 = lanes[1].out, *out2 = lanes[2].out, *out3 = lanes[3].out;
    const uint32_t m = step.m;
    const uint32_t a = step.a;
    for (size_t i = 0; i < run; ++i) {
      const uint32_t c0 = in0[i] ^ ((k0 >> 8) & 0xFF);
      const uint32_t c1 = in1[i] ^ ((k1 >> 8) & 0xFF);
      const uint32_t c2 = in2[i] ^ ((k2 >> 8) & 0xFF);
      const uint32_t c3 = in3[i] ^ ((k3 >> 8) & 0xFF);
      out0[i] = static_cast<uint8_t>(c0);
      out1[i] = static_cast<uint8_t>(c1);
      out2[i] = static_cast<uint8_t>(c2);
      out3[i] = static_cast<uint8_t>(c3);
      k0 = ((k0 + c0) * m + a) & 0xFFFF;
      k1 = ((k1 + c1) * m + a) & 0xFFFF;
      k2 = ((k2 + c2) * m + a) & 0xFFFF;
      k3 = ((k3 + c3) * m + a) & 0xFFFF;
    }
    const uint32_t keys[kLanes] = {k0, k1, k2, k3};
    size_t kept = 0;
    for (size_t l = 0; l < kLanes; ++l) {
      Lane lane = lanes[l];
      lane.in += run;
      lane.out += run;
      lane.left -= run;
      lane.k = keys[l];
      if (lane.left > 0) lanes[kept++] = lane;
    }
    active = kept;
  }
  for (size_t l = 0; l < active; ++l) {
    ScrambleInto(lanes[l].in, lanes[l].out, lanes[l].left, lanes[l].k, step);
  }
}

using BlockKernel = void (*)(blocks::BlockRun&, size_t, KeyStep);

// Strings side by side in vector lanes, `lanes` of them: each lane works through its string a
// block of 16 bytes at a time and takes the next job when its string ends. The last bytes of a
// string that fill no block go through a scratch block of the lane's own, and idle lanes churn
// a sink. Once the jobs run out and fewer lanes are busy than general-purpose registers take
// side by side, those finish there.
void ScrambleInLanes(std::span<const E2Job> jobs, KeyStep step, size_t lanes, BlockKernel kernel) {
  using blocks::kBlockBytes;
  constexpr size_t kScalarLanes = 4;
  constexpr size_t kSinkBlocks = 16;
  struct Lane {
    const uint8_t* in = nullptr;
    const uint8_t* end = nullptr;
    uint8_t* out = nullptr;
  };
  alignas(64) uint8_t sink[kSinkBlocks * kBlockBytes] = {};
  alignas(64) uint8_t scratch[blocks::kMaxLanes][kBlockBytes] = {};
  blocks::BlockRun run{};
  std::array<Lane, blocks::kMaxLanes> lane{};
  size_t next = 0;
  const auto take = [&](size_t l) {
    while (next < jobs.size()) {
      const E2Job& job = jobs[next++];
      if (job.size == 0) continue;
      lane[l] = {job.in, job.in + job.size, job.out};
      run.keys[l] = job.key;
      return true;
    }
    lane[l] = {};
    return false;
  };
  size_t active = 0;
  for (size_t l = 0; l < lanes; ++l) active += take(l) ? 1 : 0;
  while (next < jobs.size() || active >= kScalarLanes) {
    size_t run_blocks = kSinkBlocks;
    for (size_t l = 0; l < lanes; ++l) {
      const Lane& at = lane[l];
      const auto rest = static_cast<size_t>(at.end - at.in);
      if (at.in == nullptr) {
        run.src[l] = sink;
        run.dst[l] = sink;
      } else if (rest >= kBlockBytes) {
        run.src[l] = at.in;
        run.dst[l] = at.out;
        run_blocks = std::min(run_blocks, rest / kBlockBytes);
      } else {
        std::memcpy(scratch[l], at.in, rest);
        run.src[l] = scratch[l];
        run.dst[l] = scratch[l];
        run_blocks = 1;
      }
    }
    kernel(run, run_blocks, step);
    for (size_t l = 0; l < lanes; ++l) {
      Lane& at = lane[l];
      if (at.in == nullptr) continue;
      const auto rest = static_cast<size_t>(at.end - at.in);
      if (rest >= kBlockBytes) {
        at.in += run_blocks * kBlockBytes;
        at.out += run_blocks * kBlockBytes;
      } else {
        std::memcpy(at.out, scratch[l], rest);
        at.in = at.end;
      }
      if (at.in == at.end && !take(l)) --active;
    }
  }
  std::array<E2Job, blocks::kMaxLanes> left{};
  size_t count = 0;
  for (size_t l = 0; l < lanes; ++l) {
    if (lane[l].in == nullptr) continue;
    left[count++] = {lane[l].in, lane[l].out, static_cast<size_t>(lane[l].end - lane[l].in),
                     run.keys[l]};
  }
  ScrambleSideBySide(std::span(left.data(), count), step);
}

Lanes WidestLanes() {
  static const Lanes widest = LanesAvailable(Lanes::kAvx2) ? Lanes::kAvx2 : Lanes::kSse2;
  return widest;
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
std::string D2(std::string_view s, uint16_t key) { return Unscramble<k2>(s, key); }
std::string E3a(std::string_view s, uint16_t key) { return Scramble(s, key, k3a); }
std::string D3a(std::string_view s, uint16_t key) { return Unscramble<k3a>(s, key); }
std::string E12(std::string_view s, uint16_t key) { return Scramble(s, key, k12); }
std::string D12(std::string_view s, uint16_t key) { return Unscramble<k12>(s, key); }
std::string E54(std::string_view s, uint16_t key) { return Scramble(s, key, k54); }
std::string D54(std::string_view s, uint16_t key) { return Unscramble<k54>(s, key); }
std::string E63(std::string_view s, uint16_t key) { return Scramble(s, key, k63); }
std::string D63(std::string_view s, uint16_t key) { return Unscramble<k63>(s, key); }
std::string E64(std::string_view s, uint16_t key) { return Scramble(s, key, k64); }
std::string D64(std::string_view s, uint16_t key) { return Unscramble<k64>(s, key); }
std::string E67(std::string_view s, uint16_t key) { return Scramble(s, key, k67); }
std::string D67(std::string_view s, uint16_t key) { return Unscramble<k67>(s, key); }

std::string D54Var(std::string_view s, uint16_t key, uint16_t* out_key) {
  return Unscramble<k54>(s, key, out_key);
}

uint16_t E54Into(const uint8_t* in, uint8_t* out, size_t n, uint16_t key) {
  return ScrambleInto(in, out, n, key, k54);
}

uint16_t D54Into(const uint8_t* in, uint8_t* out, size_t n, uint16_t key) {
  return UnscrambleInto<k54>(in, out, n, key);
}

uint16_t A1(uint16_t b1, uint8_t ca, uint16_t a2) {
  const uint32_t sum = a2 * uint32_t{kA1Coefficients[0]} + b1 * uint32_t{kA1Coefficients[1]} +
                       kT1[ca] * uint32_t{kA1Coefficients[2]} +
                       kT2[ca] * uint32_t{kA1Coefficients[3]} + ca * uint32_t{kA1Coefficients[4]};
  return static_cast<uint16_t>(sum);
}

bool LanesAvailable(Lanes lanes) {
  switch (lanes) {
    case Lanes::kScalar:
    case Lanes::kSse2:
      return true;
    case Lanes::kAvx2:
      return __builtin_cpu_supports("avx2") != 0;
  }
  return false;
}

void E2BatchOn(Lanes lanes, std::span<const E2Job> jobs) {
  switch (lanes) {
    case Lanes::kScalar:
      ScrambleSideBySide(jobs, k2);
      return;
    case Lanes::kSse2:
      ScrambleInLanes(jobs, k2, 16, blocks::ScrambleBlocksSse2);
      return;
    case Lanes::kAvx2:
      ScrambleInLanes(jobs, k2, 32, blocks::ScrambleBlocksAvx2);
      return;
  }
}

void E2Batch(std::span<const E2Job> jobs) { E2BatchOn(WidestLanes(), jobs); }

void D2Into(std::string_view s, uint16_t key, uint8_t* out) {
  UnscrambleInto<k2>(Bytes(s), out, s.size(), key);
}

// E1's head bytes: a key byte 1..254 and a filler byte 1..250, as one number below kHeads.
constexpr int64_t kFillers = 250;
constexpr int64_t kHeads = 254 * kFillers;

void SplitHead(int64_t draw, uint8_t head[2]) {
  head[0] = static_cast<uint8_t>(1 + draw / kFillers);
  head[1] = static_cast<uint8_t>(1 + draw % kFillers);
}

uint16_t E1Head(uint8_t fc, uint16_t sc, uint8_t head[2]) {
  // One draw for both bytes: one lock of the shared generator per field instead of two.
  SplitHead(RandomRange(0, kHeads - 1), head);
  return A1(sc, head[0], kT0[fc]);
}

void E1Heads(uint8_t* heads, size_t count) {
  constexpr size_t kPerDraw = 3;
  static_assert(kHeads * kHeads * kHeads < (int64_t{1} << 62));
  for (size_t i = 0; i < count; i += kPerDraw) {
    int64_t draw = RandomRange(0, kHeads * kHeads * kHeads - 1);
    for (size_t j = i; j < std::min(count, i + kPerDraw); ++j) {
      SplitHead(draw % kHeads, heads + 2 * j);
      draw /= kHeads;
    }
  }
}

uint16_t D1Key(uint8_t fc, uint16_t sc, uint8_t first) { return A1(sc, first, kT0[fc]); }

std::string E1(uint8_t fc, uint16_t sc, std::string_view cont) {
  std::string field(cont.size() + 2, '\0');
  const uint16_t key = E1Head(fc, sc, Bytes(field));
  ScrambleInto(Bytes(cont), Bytes(field) + 2, cont.size(), key, k2);
  return field;
}

std::string D1(uint8_t fc, uint16_t sc, std::string_view field) {
  if (field.size() < 2) return {};
  std::string cont(field.size() - 2, '\0');
  D2Into(field.substr(2), D1Key(fc, sc, static_cast<uint8_t>(field[0])), Bytes(cont));
  return cont;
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
