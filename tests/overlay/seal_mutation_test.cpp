// Seeded mutations of sealed texts (bit flips, truncations, length edits of the Base64 body,
// splices of two texts): no mutated text may open, and none may crash the reader.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "foundation/encodings.h"
#include "overlay/seal.h"

namespace taliq::overlay {
namespace {

constexpr uint32_t kSeed = 0x5EA1u;
constexpr int kRounds = 4000;

std::string Mutate(std::mt19937& random, const std::string& text, const std::string& other) {
  std::string out = text;
  switch (random() % 5) {
    case 0:  // bit flip
      out[random() % out.size()] ^= static_cast<char>(1 << (random() % 8));
      break;
    case 1:  // truncation
      out.resize(random() % out.size());
      break;
    case 2: {  // an edit of the decoded body: its length, its version or its nonce
      std::string body = DecodeBase64(std::string_view(out).substr(kSealPrefix.size()));
      const size_t at = random() % body.size();
      if (random() % 2) {
        body.erase(at, 1 + random() % 8);
      } else {
        body[at] = static_cast<char>(random());
      }
      out = std::string(kSealPrefix) + EncodeBase64(body);
      break;
    }
    case 3: {  // splice: the head of one text, the tail of another
      const size_t cut = random() % std::min(out.size(), other.size());
      out = out.substr(0, cut) + other.substr(cut);
      break;
    }
    default:  // inserted byte
      out.insert(random() % out.size(), 1, static_cast<char>(random()));
      break;
  }
  return out;
}

TEST(SealMutationTest, NoMutatedTextOpens) {
  const SealKey key = DeriveSealKey("UID");
  std::mt19937 random(kSeed);
  for (int round = 0; round < kRounds; ++round) {
    const uint32_t seed = kSeed + static_cast<uint32_t>(round);
    std::mt19937 local(seed);
    const std::string text(local() % 300, static_cast<char>('a' + local() % 26));
    const std::string sealed = *SealText(key, "DEV", 7, text);
    const std::string other = *SealText(key, "DEV", 7, text);
    const std::string mutated = Mutate(local, sealed, other);
    if (mutated == sealed || mutated == other) continue;
    SealedContent content;
    EXPECT_NE(OpenSealedText(key, mutated, &content), SealError::kOk) << "seed " << seed;
  }
  (void)random;
}

}  // namespace
}  // namespace taliq::overlay
