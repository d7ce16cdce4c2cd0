#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <functional>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/decoded_skins.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

// A PNG of `format` pixels: a gradient, half transparent where the format
// has alpha, so that a premultiplied copy would not round-trip.
QByteArray Png(QImage::Format format, int shade = 0) {
  QImage image(37, 23, format);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      image.setPixelColor(x, y, QColor((x * 7 + shade) % 256, (y * 11) % 256, 200, 40 + x * 5));
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QImage Decoded(const QByteArray& png) {
  return ReadPng(reinterpret_cast<const uchar*>(png.constData()), png.size());
}

class StoredPicturesTest : public testing::QtTest {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

  QImage Picture(const QByteArray& png, const QString& name = "sprite2.png") const {
    return DecodeStoredPicture(folder_.path(), "backgrounds512", name, png);
  }
  QString File(const QString& name = "sprite2.png") const {
    return folder_.path() + "/store.backgrounds512." + name + ".skin";
  }
  // Overwrites the kept file with `change` applied to its bytes.
  void Change(const std::function<void(QByteArray&)>& change) const {
    QFile file(File());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    change(bytes);
    ASSERT_TRUE(file.resize(0));
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  QTemporaryDir folder_;
};

// Whatever the PNG holds, the picture is the one Qt's PNG reader gives, in
// its format, the first time (decoded) and the next (kept, where the
// format is one that is kept).
TEST_F(StoredPicturesTest, APictureIsTheDecodedOneFirstAndKept) {
  const struct {
    QImage::Format png;
    QImage::Format decoded;
    bool kept;
  } kCases[] = {
      {QImage::Format_ARGB32, QImage::Format_ARGB32, true},
      {QImage::Format_RGB32, QImage::Format_RGB32, true},
      {QImage::Format_Grayscale8, QImage::Format_Grayscale8, false},
  };
  for (const auto& c : kCases) {
    const QByteArray png = Png(c.png);
    const QImage decoded = Decoded(png);
    ASSERT_EQ(decoded.format(), c.decoded) << c.png;
    const QString name = QString("sprite%1.png").arg(int(c.png));
    EXPECT_EQ(Picture(png, name), decoded) << c.png;
    EXPECT_EQ(QFile::exists(File(name)), c.kept) << c.png;
    const QImage again = Picture(png, name);
    EXPECT_EQ(again, decoded) << c.png;
    EXPECT_EQ(again.format(), c.decoded) << c.png;
  }
  EXPECT_TRUE(Picture(QByteArray("not a png")).isNull());
  EXPECT_FALSE(QFile::exists(File()));
}

// The kept decoding is what the next start shows: a file planted for the
// same PNG bytes is taken as it is, without decoding.
TEST_F(StoredPicturesTest, TheKeptDecodingIsTakenForTheSameBytes) {
  const QByteArray png = Png(QImage::Format_ARGB32);
  QImage planted = Decoded(png);
  planted.fill(qRgba(9, 8, 7, 255));
  ASSERT_TRUE(WriteDecodedSkin(folder_.path(), "store.backgrounds512.sprite2.png", png, planted));
  EXPECT_EQ(Picture(png), planted);
}

// A file kept for other PNG bytes (the store changed since) is ignored, and
// replaced by the new decoding.
TEST_F(StoredPicturesTest, AFileForOtherBytesIsIgnoredAndReplaced) {
  const QByteArray old_png = Png(QImage::Format_ARGB32, 0);
  const QByteArray new_png = Png(QImage::Format_ARGB32, 100);
  ASSERT_NE(Decoded(old_png), Decoded(new_png));
  EXPECT_EQ(Picture(old_png), Decoded(old_png));
  EXPECT_EQ(Picture(new_png), Decoded(new_png));
  EXPECT_EQ(ReadDecodedSkin(folder_.path(), "store.backgrounds512.sprite2.png", new_png),
            Decoded(new_png));
  EXPECT_EQ(Picture(old_png), Decoded(old_png));
}

// A damaged file, its format field changed to another kept format
// included, gives the decoded picture, never the kept pixels read wrongly.
TEST_F(StoredPicturesTest, ADamagedFileGivesTheDecodedPicture) {
  const struct {
    const char* what;
    std::function<void(QByteArray&)> change;
  } kDamages[] = {
      {"format said premultiplied",
       [](QByteArray& b) { b[20] = char(QImage::Format_ARGB32_Premultiplied); }},
      {"format said RGB32", [](QByteArray& b) { b[20] = char(QImage::Format_RGB32); }},
      {"a pixel byte flipped",
       [](QByteArray& b) { b[b.size() - 3] = char(b[b.size() - 3] ^ 4); }},
      {"cut by a pixel", [](QByteArray& b) { b.chop(4); }},
      {"emptied", [](QByteArray& b) { b.clear(); }},
  };
  const QByteArray png = Png(QImage::Format_ARGB32);
  const QImage decoded = Decoded(png);
  for (const auto& [what, change] : kDamages) {
    ASSERT_EQ(Picture(png), decoded) << what;
    Change(change);
    EXPECT_TRUE(ReadDecodedSkin(folder_.path(), "store.backgrounds512.sprite2.png", png).isNull())
        << what;
    const QImage shown = Picture(png);
    EXPECT_EQ(shown, decoded) << what;
    EXPECT_EQ(shown.format(), QImage::Format_ARGB32) << what;
  }
}

// A folder that cannot be written, or none, still gives the picture.
TEST_F(StoredPicturesTest, AFolderThatCannotBeWrittenStillGivesThePicture) {
  QFile blocker(folder_.path() + "/plain");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QByteArray png = Png(QImage::Format_RGB32);
  for (const QString& kept : {folder_.path() + "/plain/skins", QString()}) {
    EXPECT_EQ(DecodeStoredPicture(kept, "uid", "sprite1.png", png), Decoded(png))
        << kept.toStdString();
  }
  EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files), QStringList{"plain"});
}

// A skin's file holding other than premultiplied pixels (right bytes,
// right checksum) is not a skin: the skin is decoded.
TEST_F(StoredPicturesTest, ASkinKeptInAnotherFormatIsDecodedAgain) {
  RegisterSkinResources();
  QFile file(":/skins/protocol_yandex_on.png");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray png = file.readAll();
  const QImage skin = Decoded(png).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_TRUE(WriteDecodedSkin(folder_.path(), "protocol_yandex_on", png,
                               skin.convertToFormat(QImage::Format_ARGB32)));
  KeepDecodedSkinsIn(folder_.path());
  const QImage loaded = LoadSkin("protocol_yandex_on");
  KeepDecodedSkinsIn(QString());
  EXPECT_EQ(loaded.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(loaded, skin);
}

}  // namespace
}  // namespace taliq::ui
