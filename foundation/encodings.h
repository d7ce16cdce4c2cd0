// Conversions between binary data and its text forms: hex digits, little-endian integer fields,
// byte-order reversal, Base64 (RFC 4648, "=" padding) and the Base32 of 160-bit magnet hashes.
//
// Texts and byte strings are std::string / std::string_view holding raw bytes. Every function is
// pure, so any thread may call any of them.
#ifndef TALIQ_FOUNDATION_ENCODINGS_H_
#define TALIQ_FOUNDATION_ENCODINGS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace taliq {

// True for '0'..'9', 'A'..'Z' and 'a'..'z' (the runtime's loose test, letters beyond F
// included; HexToInt then rejects them).
bool IsXDigit(char c);

// `text` read as a hexadecimal number of at most 32 bits. 0 for an empty text, for a text with
// a byte that is neither digit nor letter, for letters beyond 'F'/'f' and for values that do not
// fit 32 bits.
uint32_t HexToInt(std::string_view text);

// Little-endian fields: 2, 4 or 8 bytes, least significant first.
std::string IntToWordString(uint16_t value);
std::string IntToDwordString(uint32_t value);
std::string IntToQwordString(uint64_t value);

// The first 2, 4 or 8 bytes of `data` read least significant first; 0 when `data` is shorter.
uint16_t CharsToWord(std::string_view data);
uint32_t CharsToDword(std::string_view data);
uint64_t CharsToQword(std::string_view data);

// `value` with its bytes in reverse order.
constexpr uint16_t ReverseOrder(uint16_t value) { return __builtin_bswap16(value); }
constexpr uint32_t ReverseOrder(uint32_t value) { return __builtin_bswap32(value); }
constexpr uint64_t ReverseOrder(uint64_t value) { return __builtin_bswap64(value); }

// Two upper-case hex digits per byte of `data`.
std::string BytesToHex(std::string_view data);

// One byte per pair of characters from the start, each pair read by HexToInt (a pair that is not
// hex gives 0); a last unpaired character is ignored.
std::string HexToBytes(std::string_view text);

// The same bytes as an 8-bit text.
std::string BytesArrayToAnsiString(std::span<const uint8_t> bytes);

// Standard Base64 with "=" padding, no line breaks.
std::string EncodeBase64(std::string_view data);

// EncodeBase64 with every '/' replaced by a blank. One-way: it names things (file names, block
// hashes) and is never decoded, since DecodeBase64 skips blanks.
std::string SafeEncodeBase64(std::string_view data);

// Decodes Base64, skipping every byte outside the 64 alphabet characters ('=', blanks, line
// ends, bytes from 128 on). A final group of 3 characters gives 2 bytes, of 2 gives 1, of 1
// gives nothing.
std::string DecodeBase64(std::string_view text);

// The 20-byte binary hash in a Base32 text (RFC 4648 alphabet, either case, other bytes
// skipped): the first 32 alphabet characters fill the 160 bits, most significant bit first;
// later ones are ignored and missing ones leave zero bits. A text shorter than 32 characters
// gives an empty result.
std::string DecodeBase32(std::string_view text);

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_ENCODINGS_H_
