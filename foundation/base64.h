// Standard Base64 (RFC 4648 section 4: the "+/" alphabet, "=" padding, no line breaks): an
// encoder and a strict decoder for texts that must have exactly one spelling.
//
// Both run on AVX2 registers where the processor has them (chosen at run time) and on lookup
// tables, whole 4-character quanta at a time, elsewhere and for the last few bytes of a text.
// The two paths give the same results; the Backend argument pins one, so tests compare them.
//
// Threads: pure functions over constant tables; any thread. Nothing is allocated except where a
// function returns a std::string.
#ifndef TALIQ_FOUNDATION_BASE64_H_
#define TALIQ_FOUNDATION_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace taliq::base64 {

// Which implementation runs. kAuto takes AVX2 where the processor has it; kAvx2 on a processor
// without it runs kScalar.
enum class Backend : uint8_t { kAuto, kScalar, kAvx2 };

// True when the processor (and the system, which must save the 256-bit registers) runs AVX2.
bool Avx2Supported();

// Characters of the encoding of `bytes` bytes.
constexpr size_t EncodedSize(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Most bytes a text of `chars` characters decodes to (the exact count is smaller by the number
// of "=" at its end).
constexpr size_t MaxDecodedSize(size_t chars) { return chars / 4 * 3; }

// Writes the encoding of `data` to out[0, EncodedSize(data.size())), with no NUL after it.
// `out` must not overlap `data`.
void Encode(std::string_view data, char* out, Backend backend = Backend::kAuto);

// The encoding of `data`.
std::string Encode(std::string_view data, Backend backend = Backend::kAuto);

// Strict reading: `text` must be the one encoding of some byte string, that is its length is a
// multiple of 4, it holds only the 64 alphabet characters except for one or two "=" that end
// it, and the bits of the last character that the "=" leave unused are zero. Then writes the
// bytes to `out`, which has room for MaxDecodedSize(text.size()), and returns their count.
// Otherwise returns nothing, and what `out` holds is unspecified. `out` must not overlap `text`.
std::optional<size_t> DecodeStrict(std::string_view text, char* out,
                                   Backend backend = Backend::kAuto);

// DecodeStrict into a string of its own.
std::optional<std::string> DecodeStrict(std::string_view text, Backend backend = Backend::kAuto);

}  // namespace taliq::base64

#endif  // TALIQ_FOUNDATION_BASE64_H_
