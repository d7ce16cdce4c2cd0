// Avatar files come from contacts: damaged pictures and damaged messages go
// through the avatar's decoder path and must end as "no picture" (the file
// deleted, the key cleared) or as a picture within the limits, never as a
// crash. Run in the address stage.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <string>

#include "identity/profile_at_rest.h"
#include "tests/support/mutation.h"
#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::ui {
namespace {

// Each message round derives the key once; under ThreadSanitizer that is slow.
#if defined(__SANITIZE_THREAD__)
constexpr uint64_t kMessageRounds = 20;
#else
constexpr uint64_t kMessageRounds = 150;
#endif

std::string Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

class AvatarMutation : public testing::QtTest {};

TEST_F(AvatarMutation, DamagedPicturesDecodeWithinTheLimitsOrNotAtAll) {
  QImage picture(48, 40, QImage::Format_ARGB32);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgba(x * 5, y * 6, 90, 200));
  }
  const std::vector<std::string> valid = {Encoded(picture, "PNG"), Encoded(picture, "JPG"),
                                          Encoded(picture, "BMP"), Encoded(picture, "GIF")};
  for (const std::string& bytes : valid) {
    if (!bytes.empty()) {
      ASSERT_FALSE(DecodeAvatarPicture(bytes).isNull());
    }
  }
  test::RunMutations(valid, [](const std::string& bytes) {
    const QImage image = DecodeAvatarPicture(bytes);
    if (!image.isNull()) {
      EXPECT_LE(image.width(), kMaxAvatarSide);
      EXPECT_LE(image.height(), kMaxAvatarSide);
    }
  });
}

TEST_F(AvatarMutation, DamagedMessagesShowNoOtherPicture) {
  test::SignedInProfile profile;
  const test::ProfileContact& grace = test::SignedInProfile::Contacts()[0];
  const std::string file = AvatarFileOf(grace.pin);
  std::string valid;
  {
    std::ifstream in(file, std::ios::binary);
    valid.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(valid.empty());
  test::RunMutations(
      {valid},
      [&](const std::string& message) {
        profile.uid().SetContactValue(grace.pin, "avatar_key", Value(grace.avatar_key));
        std::ofstream(file, std::ios::binary | std::ios::trunc) << message;
        T2DNotification avatar(nullptr, QString::fromStdString(grace.pin));
        if (avatar.AvatarAvailable()) {
          EXPECT_TRUE(std::filesystem::exists(file));
        } else {
          EXPECT_FALSE(std::filesystem::exists(file));
          EXPECT_EQ(profile.uid().GetContactValue(grace.pin, "avatar_key").AsText(), "");
        }
      },
      kMessageRounds);
}

}  // namespace
}  // namespace taliq::ui
