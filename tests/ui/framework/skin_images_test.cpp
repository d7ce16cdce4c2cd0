#include "ui/framework/skin_images.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QStringList>

#include "foundation/process.h"
#include "tests/ui/framework/qt_app.h"

namespace taliq::ui {
namespace {

class SkinImagesTest : public testing::QtTest {};

// The skin as the program carries it, decoded here without the cache.
QImage DecodedHere(const QString& name) {
  QFile file(":/skins/" + name + ".png");
  if (!file.open(QIODevice::ReadOnly)) return QImage();
  return ReadPng(file).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Prefetched skins are the pictures a plain decoding gives, whether LoadSkin comes while their
// thread still decodes them or after; a name the program does not carry, and one named twice,
// leave LoadSkin as it was.
TEST_F(SkinImagesTest, PrefetchedSkinsAreThePicturesAndUnknownNamesStillRaise) {
  const QStringList names = {"glass_white_tl", "btn_gray_light", "no_such_skin_at_all",
                             "app_checkbox_checked_white", "btn_gray_light", "ib_header_middle",
                             "white_navigation_right_over"};
  SkinPrefetch prefetch;
  prefetch.Start(names, 3);
  // Straight after the start, so that some are still being decoded.
  for (const QString& name : names) {
    if (name == "no_such_skin_at_all") continue;
    const QImage expected = DecodedHere(name);
    ASSERT_FALSE(expected.isNull()) << name.toStdString();
    EXPECT_EQ(LoadSkin(name), expected) << name.toStdString();
  }
  EXPECT_THROW(LoadSkin("no_such_skin_at_all"), EResNotFound);
  // A second prefetch of decoded names starts nothing and changes nothing.
  prefetch.Start(names, 2);
  EXPECT_EQ(LoadSkin("glass_white_tl"), DecodedHere("glass_white_tl"));
  EXPECT_THROW(LoadSkin("no_such_skin_at_all"), EResNotFound);
}

// A prefetch stopped straight after its start (as a program that fails to
// start ends it) has ended its threads: the skins they had not reached are
// left to LoadSkin, which decodes them without waiting for a thread that
// will never come, and a later prefetch starts them again.
TEST_F(SkinImagesTest, AStoppedPrefetchLeavesItsSkinsToLoadSkin) {
  const QStringList names = {"slider_white_top_left", "slider_white_top_right",
                             "slider_white_bottom_left", "slider_white_bottom_right",
                             "slider_black_top_left", "slider_black_top_right",
                             "slider_black_bottom_left", "slider_black_bottom_right"};
  {
    SkinPrefetch prefetch;
    prefetch.Start(names, 2);
    prefetch.Stop();
    prefetch.Stop();
  }
  for (const QString& name : names) EXPECT_EQ(LoadSkin(name), DecodedHere(name)) << name.toStdString();

  // Moved and destroyed while decoding: the end of the one that holds the threads stops them.
  const QStringList more = {"glass_black_tl", "glass_black_t", "glass_black_tr", "glass_black_l",
                            "glass_black_r", "glass_black_bl", "glass_black_b", "glass_black_br"};
  {
    SkinPrefetch first;
    first.Start(more, 3);
    SkinPrefetch second = std::move(first);
    first = SkinPrefetch();
  }
  for (const QString& name : more) EXPECT_EQ(LoadSkin(name), DecodedHere(name)) << name.toStdString();
}

}  // namespace
}  // namespace taliq::ui
