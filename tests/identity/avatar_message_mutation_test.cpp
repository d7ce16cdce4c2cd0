// Avatar files come from other users through the supernodes: damaged, cut or
// forged messages must read as undecryptable, never as a picture other than
// the one encrypted, and never crash the reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity/profile_at_rest.h"
#include "tests/support/mutation.h"

namespace taliq::identity {
namespace {

// Each round derives the key; under ThreadSanitizer that is slow, and the
// reader has no threads to check there.
#if defined(__SANITIZE_THREAD__)
constexpr uint64_t kRounds = 60;
#else
constexpr uint64_t kRounds = 400;
#endif

TEST(AvatarMessageMutation, DamagedMessagesNeverDecryptToOtherBytes) {
  const std::string key = "Cobol-Moth-1947";
  // A picture's bytes: a PNG signature and a body that does not compress away.
  std::string picture = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 3000; ++i) picture.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  const ProfileCodecResult armoured = EncryptProfile(picture, key, "avatar.pgp", "", 1700000000);
  ASSERT_TRUE(armoured.ok());
  const ProfileCodecResult back = DecryptMessage(armoured.bytes, key);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back.bytes, picture);
  EXPECT_FALSE(DecryptMessage(armoured.bytes, key + "!").ok());
  EXPECT_EQ(DecryptMessage("", key).status, ProfileCodecStatus::kMissing);

  test::RunMutations(
      {armoured.bytes},
      [&](const std::string& message) {
        const ProfileCodecResult read = DecryptMessage(message, key);
        if (read.ok()) {
          EXPECT_EQ(read.bytes, picture);
        } else {
          EXPECT_TRUE(read.bytes.empty());
        }
      },
      kRounds);
}

}  // namespace
}  // namespace taliq::identity
