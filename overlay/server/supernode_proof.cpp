/*
 * Turns a challenge into the proof returned for it: the challenge is grown with chained SHA-1
 * digests, its first block is scrambled, and a last digest of that block goes through E64. Both
 * public functions run the same Derive and differ in the ProofScheme they pass. No state is kept
 * between calls, so two supernodes with the same scheme get the same key from the same challenge
 * and can compare them.
 */
#include "overlay/server/supernode_proof.h"

#include <array>
#include <cstdint>
#include <span>

#include "foundation/block_scramblers.h"
#include "foundation/scramblers.h"
#include "foundation/sha1.h"

namespace taliq::overlay::server {
namespace {

constexpr int kGrowRounds = 20;
constexpr size_t kBlockSize = scramble::kScrambleBlockSize;

// Every supernode must use the same values here, or no two of them can link.
struct ProofScheme {
  uint8_t grow_before;
  uint8_t grow_after;
  uint8_t final_before;
  uint8_t final_after;
  void (*scramble_block)(scramble::ScrambleBlock);
  uint16_t final_key;
};

constexpr ProofScheme kUdpKeyScheme = {0x5A, 0xC3, 0x17, 0xE8,
                                       scramble::ScrambleUdpKeyBlock, 0x3B71};
constexpr ProofScheme kCacheKeyScheme = {0x6D, 0x94, 0x2E, 0xB5,
                                         scramble::ScrambleCacheKeyBlock, 0x8C4F};

std::string Digest(uint8_t before, std::string_view middle, uint8_t after) {
  Sha1 sha;
  sha.Transform(&before, 1);
  sha.Transform(middle);
  sha.Transform(&after, 1);
  sha.Complete();
  return sha.HashValue();
}

std::string Derive(const ProofScheme& scheme, std::string_view challenge) {
  std::string grown(challenge);
  for (int round = 0; round < kGrowRounds; ++round) {
    // Each digest covers all that has grown so far, so the rounds cannot be reordered.
    grown += Digest(scheme.grow_before, grown, scheme.grow_after);
  }
  // A challenge too short to fill a block gives an empty key, which the size tests on
  // sup_encrypted_login_key_ turn away.
  if (grown.size() < kBlockSize) return {};
  std::array<uint8_t, kBlockSize> block;
  for (size_t i = 0; i < kBlockSize; ++i) block[i] = static_cast<uint8_t>(grown[i]);
  scheme.scramble_block(scramble::ScrambleBlock(block));
  const std::string_view scrambled(reinterpret_cast<const char*>(block.data()), block.size());
  return scramble::E64(Digest(scheme.final_before, scrambled, scheme.final_after),
                       scheme.final_key);
}

}  // namespace

std::string get_crypt_udp_key(std::string_view challenge) {
  return Derive(kUdpKeyScheme, challenge);
}

std::string get_crypt_cache_key(std::string_view challenge) {
  return Derive(kCacheKeyScheme, challenge);
}

}  // namespace taliq::overlay::server
