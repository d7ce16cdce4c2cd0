#include "foundation/base64.h"

#include <array>
#include <cstring>

#include "foundation/base64_internal.h"

namespace taliq::base64 {
namespace {

using base64_internal::kDecodeBlockBytes;
using base64_internal::kDecodeBlockChars;
using base64_internal::kEncodeBlockBytes;
using base64_internal::kEncodeBlockChars;
using base64_internal::kEncodeBlockReads;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value: one lookup per half of a 3-byte group.
constexpr std::array<std::array<char, 2>, 4096> BuildPairs() {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (size_t v = 0; v < pairs.size(); ++v) pairs[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
  return pairs;
}
constexpr auto kPairs = BuildPairs();

// Marks a character outside the alphabet in the decoding tables: above the 24 value bits.
constexpr uint32_t kInvalid = 0x01000000;

// For each position in a quantum, every character's 6 bits already placed where they land in
// the 3 output bytes read as a little-endian word, so a quantum is four lookups ORed together.
using DecodeTable = std::array<uint32_t, 256>;
constexpr DecodeTable BuildDecode(int position) {
  DecodeTable table{};
  for (auto& entry : table) entry = kInvalid;
  for (uint32_t v = 0; v < 64; ++v) {
    uint32_t placed = 0;
    switch (position) {
      case 0: placed = v << 2; break;
      case 1: placed = (v >> 4) | ((v & 0xF) << 12); break;
      case 2: placed = ((v >> 2) << 8) | ((v & 0x3) << 22); break;
      default: placed = v << 16; break;
    }
    table[static_cast<uint8_t>(kAlphabet[v])] = placed;
  }
  return table;
}
constexpr DecodeTable kDecode0 = BuildDecode(0);
constexpr DecodeTable kDecode1 = BuildDecode(1);
constexpr DecodeTable kDecode2 = BuildDecode(2);
constexpr DecodeTable kDecode3 = BuildDecode(3);

bool UseAvx2(Backend backend) { return backend != Backend::kScalar && Avx2Supported(); }

// Encodes whole 3-byte groups; returns the characters written.
size_t EncodeGroups(const uint8_t* in, size_t groups, char* out) {
  for (size_t g = 0; g < groups; ++g, in += 3, out += 4) {
    const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
  }
  return groups * 4;
}

// The placed bits of one quantum, with kInvalid or above set when a character is not in the
// alphabet.
inline uint32_t Quantum(const uint8_t* c) {
  return kDecode0[c[0]] | kDecode1[c[1]] | kDecode2[c[2]] | kDecode3[c[3]];
}

}  // namespace

bool Avx2Supported() {
  static const bool supported = [] {
    // The feature bits may still be unset when this runs from a static constructor.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return supported;
}

void Encode(std::string_view data, char* out, Backend backend) {
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  size_t size = data.size();
  if (UseAvx2(backend) && size >= kEncodeBlockReads) {
    // Each block reads 4 bytes past its own 24.
    const size_t blocks = (size - (kEncodeBlockReads - kEncodeBlockBytes)) / kEncodeBlockBytes;
    base64_internal::EncodeBlocksAvx2(in, blocks, out);
    in += blocks * kEncodeBlockBytes;
    out += blocks * kEncodeBlockChars;
    size -= blocks * kEncodeBlockBytes;
  }
  out += EncodeGroups(in, size / 3, out);
  in += size / 3 * 3;
  switch (size % 3) {
    case 1:
      out[0] = kAlphabet[in[0] >> 2];
      out[1] = kAlphabet[(in[0] & 0x3) << 4];
      out[2] = '=';
      out[3] = '=';
      break;
    case 2:
      out[0] = kAlphabet[in[0] >> 2];
      out[1] = kAlphabet[((in[0] & 0x3) << 4) | (in[1] >> 4)];
      out[2] = kAlphabet[(in[1] & 0xF) << 2];
      out[3] = '=';
      break;
    default:
      break;
  }
}

std::string Encode(std::string_view data, Backend backend) {
  std::string out(EncodedSize(data.size()), '\0');
  Encode(data, out.data(), backend);
  return out;
}

std::optional<size_t> DecodeStrict(std::string_view text, char* out_chars, Backend backend) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return size_t{0};
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  auto* out = reinterpret_cast<uint8_t*>(out_chars);
  // Everything before the last quantum, which alone may hold "=".
  size_t chars = text.size() - 4;
  // A block writes 8 scratch bytes past its 24. Leaving 12 or more characters besides the last
  // quantum to the tables makes them decode to at least 10 more bytes, which overwrite those.
  constexpr size_t kTableChars = 12;
  if (UseAvx2(backend) && chars >= kDecodeBlockChars + kTableChars) {
    const size_t blocks = (chars - kTableChars) / kDecodeBlockChars;
    if (!base64_internal::DecodeBlocksAvx2(text.data(), blocks, out)) return std::nullopt;
    in += blocks * kDecodeBlockChars;
    out += blocks * kDecodeBlockBytes;
    chars -= blocks * kDecodeBlockChars;
  }
  uint32_t seen = 0;
  for (; chars > 0; chars -= 4, in += 4, out += 3) {
    const uint32_t v = Quantum(in);
    seen |= v;
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
  }
  // The last quantum: "=" stand for the missing bytes, and the bits that would have filled the
  // first missing byte must be zero, or two spellings would give the same bytes.
  size_t tail = 3;
  uint32_t v = 0;
  if (in[3] != '=') {
    v = Quantum(in);
  } else if (in[2] != '=') {
    v = kDecode0[in[0]] | kDecode1[in[1]] | kDecode2[in[2]];
    tail = 2;
  } else {
    v = kDecode0[in[0]] | kDecode1[in[1]];
    tail = 1;
  }
  seen |= v;
  if (seen >= kInvalid || (tail < 3 && (v >> (8 * tail)) != 0)) return std::nullopt;
  for (size_t i = 0; i < tail; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return text.size() / 4 * 3 - (3 - tail);
}

std::optional<std::string> DecodeStrict(std::string_view text, Backend backend) {
  std::string out(MaxDecodedSize(text.size()), '\0');
  const auto size = DecodeStrict(text, out.data(), backend);
  if (!size) return std::nullopt;
  out.resize(*size);
  return out;
}

}  // namespace taliq::base64
