#include "ui/framework/decoded_skins.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <random>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

class DecodedSkinsTest : public testing::QtTest {
 protected:
  void SetUp() override {
    RegisterSkinResources();
    ASSERT_TRUE(folder_.isValid());
  }

  // The PNG bytes the program carries for the skin `name`, and their decoding.
  static QByteArray Png(const QString& name) {
    QFile file(":/skins/" + name + ".png");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  static QImage Decoded(const QByteArray& png) {
    return ReadPng(reinterpret_cast<const uchar*>(png.constData()), png.size())
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  QString File(const QString& name) const { return folder_.path() + "/" + name + ".skin"; }
  // Keeps `decoded`, changes its file in seeded ways and reads it after each.
  void ChangeKeptFile(const QByteArray& png, const QImage& decoded);

  QTemporaryDir folder_;
};

// A kept skin comes back as the same pixels, from a folder made on the
// write, any number of times; a change to the image it gives copies it first,
// so neither the file nor the next read sees the change.
TEST_F(DecodedSkinsTest, AKeptSkinComesBackAsTheSamePixels) {
  const QString folder = folder_.path() + "/new/skins";
  const QByteArray png = Png("ib_header_left");
  const QImage decoded = Decoded(png);
  ASSERT_FALSE(decoded.isNull());
  EXPECT_TRUE(ReadDecodedSkin(folder, "ib_header_left", png).isNull());
  ASSERT_TRUE(WriteDecodedSkin(folder, "ib_header_left", png, decoded));
  QImage read = ReadDecodedSkin(folder, "ib_header_left", png);
  ASSERT_FALSE(read.isNull());
  EXPECT_EQ(read.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(read, decoded);
  read.setPixel(0, 0, qRgba(1, 2, 3, 255));
  EXPECT_NE(read, decoded);
  EXPECT_EQ(ReadDecodedSkin(folder, "ib_header_left", png), decoded);
  // Only the kept file is left: the temporary one went with the rename.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"ib_header_left.skin"});
}

// A file kept for other PNG bytes (the skin changed since) is a miss, and
// the write of the new decoding replaces it.
TEST_F(DecodedSkinsTest, AFileForOtherPngBytesIsAMissAndIsReplaced) {
  const QByteArray old_png = Png("btn_gray_light");
  const QByteArray new_png = Png("btn_blue_light");
  ASSERT_NE(old_png, new_png);
  ASSERT_TRUE(WriteDecodedSkin(folder_.path(), "btn_light", old_png, Decoded(old_png)));
  EXPECT_TRUE(ReadDecodedSkin(folder_.path(), "btn_light", new_png).isNull());
  ASSERT_TRUE(WriteDecodedSkin(folder_.path(), "btn_light", new_png, Decoded(new_png)));
  EXPECT_EQ(ReadDecodedSkin(folder_.path(), "btn_light", new_png), Decoded(new_png));
  EXPECT_TRUE(ReadDecodedSkin(folder_.path(), "btn_light", old_png).isNull());
}

// A file cut short, grown, emptied, or with a header that is not ours is a
// miss, never a picture.
TEST_F(DecodedSkinsTest, ADamagedFileIsAMiss) {
  const QByteArray png = Png("glass_white_tl");
  const QImage decoded = Decoded(png);
  ASSERT_GT(decoded.sizeInBytes(), 8);
  const struct {
    const char* what;
    std::function<QByteArray(QByteArray)> damage;
  } kDamages[] = {
      {"cut by a pixel", [](QByteArray b) { return b.left(b.size() - 4); }},
      {"cut to its header", [](QByteArray b) { return b.left(64); }},
      {"cut inside its header", [](QByteArray b) { return b.left(30); }},
      {"emptied", [](QByteArray) { return QByteArray(); }},
      {"grown by a byte", [](QByteArray b) { return b + 'x'; }},
      {"another magic", [](QByteArray b) { return b.replace(0, 1, "X"); }},
      {"a width one larger",
       [](QByteArray b) {
         b[8] = char(b[8] + 1);
         return b;
       }},
      {"another format",
       [](QByteArray b) {
         b[20] = char(b[20] + 1);
         return b;
       }},
      {"another key",
       [](QByteArray b) {
         b[32] = char(b[32] ^ 1);
         return b;
       }},
      {"a pixel byte flipped",
       [](QByteArray b) {
         b[b.size() - 3] = char(b[b.size() - 3] ^ 0x10);
         return b;
       }},
      {"another checksum",
       [](QByteArray b) {
         b[52] = char(b[52] ^ 1);
         return b;
       }},
  };
  for (const auto& [what, damage] : kDamages) {
    ASSERT_TRUE(WriteDecodedSkin(folder_.path(), "glass_white_tl", png, decoded));
    QFile file(File("glass_white_tl"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray damaged = damage(file.readAll());
    ASSERT_TRUE(file.resize(0));
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(damaged), damaged.size());
    file.close();
    EXPECT_TRUE(ReadDecodedSkin(folder_.path(), "glass_white_tl", png).isNull()) << what;
  }
}

// Seeded changes to a kept file (bytes changed anywhere, the file cut or
// grown, header fields set to any value) give either a miss or the very
// pixels that were kept, in their format; never a wrong picture or a read
// past the file. Both a skin's file and one of a picture of the image store
// in Qt's unpremultiplied format, whose format field may turn into another
// kept one.
class DecodedSkinsMutationTest : public DecodedSkinsTest {};

TEST_F(DecodedSkinsMutationTest, AChangedFileIsAMissOrTheKeptPixels) {
  const QByteArray png = Png("btn_shadow_left");
  const QImage skin = Decoded(png);
  const QImage stored = ReadPng(reinterpret_cast<const uchar*>(png.constData()), png.size())
                            .convertToFormat(QImage::Format_ARGB32);
  for (const QImage& decoded : {skin, stored}) {
    ChangeKeptFile(png, decoded);
  }
}

void DecodedSkinsTest::ChangeKeptFile(const QByteArray& png, const QImage& decoded) {
  ASSERT_TRUE(WriteDecodedSkin(folder_.path(), "btn_shadow_left", png, decoded));
  QFile kept(File("btn_shadow_left"));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  const QByteArray whole = kept.readAll();
  kept.close();
  std::mt19937 random(20261217);
  const auto below = [&random](qsizetype n) {
    return qsizetype(std::uniform_int_distribution<qint64>(0, n - 1)(random));
  };
  for (int round = 0; round < 400; ++round) {
    QByteArray bytes = whole;
    switch (round % 4) {
      case 0:  // a few bytes anywhere
        for (int i = 0, n = 1 + int(below(4)); i < n; ++i) {
          bytes[below(bytes.size())] = char(below(256));
        }
        break;
      case 1:  // cut
        bytes.truncate(below(bytes.size()));
        break;
      case 2:  // grown
        bytes.append(QByteArray(1 + below(64), char(below(256))));
        break;
      default: {  // a header field of four bytes set to any value
        const quint32 value = quint32(random());
        bytes.replace(4 * below(16), 4, reinterpret_cast<const char*>(&value), 4);
        break;
      }
    }
    QFile file(File("btn_shadow_left"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    const QImage read = ReadDecodedSkin(folder_.path(), "btn_shadow_left", png);
    if (!read.isNull()) {
      EXPECT_EQ(read.format(), decoded.format()) << "round " << round;
      EXPECT_EQ(read, decoded) << "round " << round;
    }
  }
}

// A folder that cannot be made (its parent is a plain file) or no folder
// keeps nothing; the skin is simply not kept.
TEST_F(DecodedSkinsTest, AFolderThatCannotBeWrittenKeepsNothing) {
  QFile blocker(folder_.path() + "/plain");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QByteArray png = Png("ib_top_left");
  const QImage decoded = Decoded(png);
  for (const QString& folder : {folder_.path() + "/plain/skins", QString()}) {
    EXPECT_FALSE(WriteDecodedSkin(folder, "ib_top_left", png, decoded)) << folder.toStdString();
    EXPECT_TRUE(ReadDecodedSkin(folder, "ib_top_left", png).isNull()) << folder.toStdString();
  }
  // An image of other than four bytes a pixel is not kept either.
  EXPECT_FALSE(WriteDecodedSkin(folder_.path(), "ib_top_left", png,
                                decoded.convertToFormat(QImage::Format_RGB888)));
  EXPECT_FALSE(QFile::exists(File("ib_top_left")));
}

// The skins a program loads and prefetches with a folder given are kept
// there, and each kept file gives the pixels a plain decoding gives.
TEST_F(DecodedSkinsTest, LoadedAndPrefetchedSkinsAreKeptInTheFolder) {
  KeepDecodedSkinsIn(folder_.path());
  const QStringList prefetched = {"protocol_box_on", "protocol_dav_on", "protocol_edi_on"};
  {
    SkinPrefetch prefetch;
    prefetch.Start(prefetched, 2);
    // Each waits for the thread decoding it, if it is still at work.
    for (const QString& name : prefetched) (void)LoadSkin(name);
  }
  (void)LoadSkin("app_notification_offline_24");
  KeepDecodedSkinsIn(QString());
  QStringList names = prefetched;
  names.append("app_notification_offline_24");
  for (const QString& name : names) {
    const QByteArray png = Png(name);
    EXPECT_EQ(ReadDecodedSkin(folder_.path(), name, png), Decoded(png)) << name.toStdString();
    EXPECT_EQ(LoadSkin(name), Decoded(png)) << name.toStdString();
  }
}

}  // namespace
}  // namespace taliq::ui
