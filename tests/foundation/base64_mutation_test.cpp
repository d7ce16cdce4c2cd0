// Seeded mutation test of the strict Base64 reading on both of its paths: mutants of valid texts
// and random texts, each judged by a plain character-at-a-time reference written from RFC 4648.
// Run in the sanitizer stage; a failure names its seed (tests/support/mutation.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "tests/support/mutation.h"

namespace taliq {
namespace {

using base64::Backend;

int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// One 6-bit value per character into a bit stream; the padding stands for whole bytes that are
// missing and the bits left over must be zero.
std::optional<std::string> Reference(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i + pad < text.size(); ++i) {
    const int v = Value(text[i]);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

void CheckBoth(const std::string& text) {
  const auto want = Reference(text);
  for (const Backend backend : {Backend::kScalar, Backend::kAvx2}) {
    // In a buffer of exactly the documented room, so the sanitizers see any overrun.
    std::vector<char> room(base64::MaxDecodedSize(text.size()));
    const auto got = base64::DecodeStrict(text, room.data(), backend);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (got) {
      ASSERT_EQ(std::string(room.data(), *got), *want) << text;
      ASSERT_EQ(base64::Encode(*want, backend), text);
    }
  }
}

TEST(Base64MutationTest, MutatedValidTexts) {
  std::mt19937_64 random(41);
  std::vector<std::string> valid;
  for (size_t n : {0, 1, 2, 3, 20, 47, 48, 49, 100, 301}) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    valid.push_back(base64::Encode(bytes));
  }
  test::RunMutations(valid, CheckBoth, 6000);
}

TEST(Base64MutationTest, RandomTexts) {
  // Mostly alphabet characters and "=", so that some of them are valid and the rest fail late.
  static constexpr char kPoolChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=AQgw=\x00\xff-_ \n.";
  constexpr std::string_view kPool(kPoolChars, sizeof(kPoolChars) - 1);
  std::mt19937_64 random(43);
  for (int round = 0; round < 20000; ++round) {
    const size_t size = random() % 3 == 0 ? (random() % 40) * 4 : random() % 160;
    std::string text(size, '\0');
    for (char& c : text) {
      c = random() % 8 == 0 ? static_cast<char>(random() & 0xFF) : kPool[random() % kPool.size()];
    }
    // Random texts rarely end well; a valid ending makes the middle the part under test.
    if (size >= 4 && random() % 2 == 0) text.replace(size - 4, 4, random() % 2 ? "QQ==" : "QUI=");
    SCOPED_TRACE(round);
    CheckBoth(text);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace taliq
