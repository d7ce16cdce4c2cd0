#include "ui/framework/sprite_animator.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QWidget>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "foundation/resource_packer.h"
#include "foundation/resource_store.h"
#include "tests/support/temp_home.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/decoded_skins.h"
#include "ui/framework/module.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/sprite_prefetch.h"

namespace taliq::ui {
namespace {

// A 4 x 4 frame whose red channel carries its number, so the image shows
// which frame it holds.
std::string Frame(int number) {
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(QColor(number, 0, 0));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class SpriteTest : public testing::QtTest {
 protected:
  SpriteTest() {
    std::vector<TResourceEntry> entries;
    auto folder = [&](const std::string& name, int frames) {
      for (int i = 1; i <= frames; ++i) {
        entries.push_back({name, "sprite" + std::to_string(i) + ".png", Frame(i)});
      }
    };
    folder("ten", 10);
    folder("three", 3);
    folder("one", 1);
    for (int i = 1; i <= 2; ++i) {
      entries.push_back({"second", "sprite" + std::to_string(i) + ".png", Frame(100 + i)});
    }
    entries.push_back({"broken", "sprite1.png", Frame(1)});
    entries.push_back({"broken", "sprite2.png", std::string(64, 'x')});
    entries.push_back({"broken", "sprite3.png", Frame(3)});
    const std::string path = dir_.path() / "resources.bin";
    std::ofstream(path, std::ios::binary) << PackResourceStore(std::move(entries));
    ResourceBin = std::make_unique<TResources>();
    ResourceBin->Open(path);
    ShowErrorBox = [this](const std::string& text) { errors_.push_back(text); };
    // Shown, as a person sees it: a hidden image's animation pauses.
    image_.show();
  }
  ~SpriteTest() override {
    ResourceBin.reset();
    AnimationsDisabled = false;
  }

  // The frame number the image shows (0: none).
  int Shown() const {
    return image_.Bitmap().isNull() ? 0 : image_.Bitmap().pixelColor(0, 0).red();
  }

  // Runs `ticks` timer ticks and collects the frames shown after each one.
  std::vector<int> Run(int ticks) {
    std::vector<int> shown;
    for (int i = 0; i < ticks; ++i) {
      icons_.ProcessAnimation();
      shown.push_back(Shown());
    }
    return shown;
  }

  test::TempDir dir_;
  TImage2D image_;
  // A long interval: the test ticks by hand.
  TZEM3DIcons icons_{100000};
  std::vector<std::string> errors_;
};

using Frames = std::vector<int>;

TEST_F(SpriteTest, LoopingForward) {
  icons_.SetAnimation(&image_, "three");
  EXPECT_EQ(Shown(), 1);
  EXPECT_TRUE(icons_.GetAnimationRunning());
  EXPECT_EQ(Run(8), (Frames{2, 3, 3, 1, 2, 3, 3, 1}));
  EXPECT_TRUE(icons_.GetAnimationRunning());
}

// A looping animation decodes each frame once: every later cycle shows the very pictures of
// the first, and only a new folder is decoded anew.
TEST_F(SpriteTest, EachFrameIsDecodedOncePerFolder) {
  icons_.SetAnimation(&image_, "three");
  std::vector<qint64> first_cycle;
  for (int i = 0; i < 4; ++i) {
    icons_.ProcessAnimation();
    first_cycle.push_back(image_.Bitmap().cacheKey());
  }
  for (int cycle = 0; cycle < 3; ++cycle) {
    for (int i = 0; i < 4; ++i) {
      icons_.ProcessAnimation();
      EXPECT_EQ(image_.Bitmap().cacheKey(), first_cycle[size_t(i)]) << "cycle " << cycle;
    }
  }
  icons_.SetAnimation(&image_, "ten");
  icons_.ProcessAnimation();
  EXPECT_EQ(Shown(), 2);
  icons_.SetAnimation(&image_, "three");
  icons_.ProcessAnimation();
  EXPECT_EQ(Shown(), 2);
}

// Drawn at another size than its own, each frame is scaled once per folder,
// not at each cycle.
TEST_F(SpriteTest, EachFrameIsScaledOncePerFolder) {
  image_.SetWrapMode(TImage2D::TWrapMode::Fit);
  image_.resize(12, 12);
  icons_.SetAnimation(&image_, "three");
  const auto paint = [this] {
    QImage out(image_.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    image_.render(&out);
  };
  paint();
  for (int tick = 0; tick < 12; ++tick) {
    icons_.ProcessAnimation();
    paint();
  }
  EXPECT_EQ(image_.ScaledRenderings(), 3);
  EXPECT_EQ(image_.ScaledCacheCount(), 3);
}

// A hidden image's animation stops at its next tick and goes on from the
// same frame when the image shows again; a stop while hidden stays stopped.
TEST_F(SpriteTest, AHiddenImagePausesItsAnimationUntilItShows) {
  QWidget window;
  TImage2D* image = new TImage2D(&window);
  window.show();
  const auto shown = [image] { return image->Bitmap().pixelColor(0, 0).red(); };
  icons_.SetAnimation(image, "three");
  icons_.ProcessAnimation();
  EXPECT_EQ(shown(), 2);
  EXPECT_TRUE(icons_.GetAnimationRunning());

  window.hide();
  icons_.ProcessAnimation();
  EXPECT_EQ(shown(), 3);
  EXPECT_FALSE(icons_.GetAnimationRunning());
  EXPECT_TRUE(icons_.PausedWhileHidden());

  window.show();
  EXPECT_TRUE(icons_.GetAnimationRunning());
  EXPECT_FALSE(icons_.PausedWhileHidden());
  icons_.ProcessAnimation();
  EXPECT_EQ(shown(), 3);
  icons_.ProcessAnimation();
  EXPECT_EQ(shown(), 1);

  window.hide();
  icons_.ProcessAnimation();
  icons_.StopAnimation();
  window.show();
  EXPECT_FALSE(icons_.GetAnimationRunning());
}

TEST_F(SpriteTest, AutoReverse) {
  icons_.AutoReverse = true;
  icons_.SetAnimation(&image_, "three");
  EXPECT_EQ(Run(10), (Frames{2, 3, 3, 3, 3, 2, 1, 1, 2, 3}));
}

TEST_F(SpriteTest, WithoutLoopShowsTheLastFrameThreeTicksAndStops) {
  icons_.Loop = false;
  icons_.SetAnimation(&image_, "three");
  EXPECT_EQ(Run(4), (Frames{2, 3, 3, 3}));
  EXPECT_FALSE(icons_.GetAnimationRunning());
}

TEST_F(SpriteTest, DelayHoldsTheFirstFrameOfEachCycle) {
  icons_.AnimationTimer().setInterval(100);
  icons_.Delay = 200;
  icons_.SetAnimation(&image_, "three");
  EXPECT_EQ(Run(12), (Frames{1, 1, 2, 3, 3, 1, 1, 1, 2, 3, 3, 1}));
}

TEST_F(SpriteTest, PauseInMiddleThenPlaysBack) {
  icons_.PauseInMiddle = true;
  icons_.SetAnimation(&image_, "ten");
  EXPECT_EQ(Run(6), (Frames{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Run(1), (Frames{7}));
  EXPECT_FALSE(icons_.GetAnimationRunning());
  icons_.ResetAnimation();
  EXPECT_TRUE(icons_.GetAnimationRunning());
  EXPECT_FALSE(icons_.Direction());
  EXPECT_EQ(Run(7), (Frames{6, 5, 4, 3, 2, 1, 10}));
}

TEST_F(SpriteTest, OneFrameFolderKeepsItsFrame) {
  icons_.SetAnimation(&image_, "one");
  EXPECT_EQ(Run(4), (Frames{1, 1, 1, 1}));
}

TEST_F(SpriteTest, DualAnimationTurnsIntoTheSecondFolder) {
  icons_.SetDualAnimation(&image_, "three", "second");
  EXPECT_TRUE(icons_.DualAnimation());
  EXPECT_EQ(Run(4), (Frames{2, 3, 3, 101}));
  EXPECT_FALSE(icons_.DualAnimation());
  EXPECT_EQ(icons_.AnimationName(), "second");
  EXPECT_EQ(Run(3), (Frames{102, 102, 101}));
}

TEST_F(SpriteTest, DisabledAnimationsShowFrameOneAndNeverStart) {
  AnimationsDisabled = true;
  icons_.SetAnimation(&image_, "three");
  EXPECT_EQ(Shown(), 1);
  EXPECT_FALSE(icons_.GetAnimationRunning());
  EXPECT_EQ(Run(3), (Frames{1, 1, 1}));
  icons_.SetDualAnimation(&image_, "three", "second");
  EXPECT_EQ(Shown(), 101);
  EXPECT_FALSE(icons_.DualAnimation());
}

TEST_F(SpriteTest, ReplayStopAndResetTimers) {
  icons_.SetAnimation(&image_, "ten");
  Run(4);
  icons_.SetAnimation();
  EXPECT_EQ(icons_.AnimationIndex(), 0);
  EXPECT_EQ(Run(1), (Frames{2}));
  icons_.StopAnimation();
  EXPECT_FALSE(icons_.GetAnimationRunning());
  EXPECT_EQ(Shown(), 1);
  icons_.SetAnimation(&image_, "ten");
  ResetTimers();
  EXPECT_FALSE(icons_.GetAnimationRunning());
  icons_.SetAnimation(&image_, "ten");
  icons_.UnregisterAnimation();
  ResetTimers();
  EXPECT_TRUE(icons_.GetAnimationRunning());
}

// A stop shows the first frame again, of the folder now playing, over
// whatever another hand put on the image meanwhile.
TEST_F(SpriteTest, EachStopShowsTheFirstFrameOfTheFolderPlaying) {
  icons_.SetAnimation(&image_, "ten");
  Run(3);
  icons_.StopAnimation();
  EXPECT_EQ(Shown(), 1);
  icons_.StopAnimation();
  EXPECT_EQ(Shown(), 1);
  QImage foreign(4, 4, QImage::Format_ARGB32);
  foreign.fill(QColor(77, 0, 0));
  image_.SetBitmap(foreign);
  icons_.StopAnimation();
  EXPECT_EQ(Shown(), 1);
  icons_.SetAnimation(&image_, "second");
  EXPECT_EQ(Shown(), 101);
  Run(1);
  icons_.StopAnimation();
  EXPECT_EQ(Shown(), 101);
  icons_.SetAnimation(&image_, "ten");
  EXPECT_EQ(Shown(), 1);
}

TEST_F(SpriteTest, MissingFolderCountsNoFrames) {
  icons_.SetAnimation(&image_, "three");
  icons_.SetAnimation(&image_, "nowhere");
  EXPECT_EQ(icons_.SpritesCount(), 0);
  EXPECT_EQ(Shown(), 1);
  EXPECT_EQ(Run(2), (Frames{1, 1}));
}

TEST_F(SpriteTest, UndecodableFrameIsReportedOncePerStartAndPlayContinues) {
  icons_.SetAnimation(&image_, "broken");
  EXPECT_EQ(Run(6), (Frames{1, 3, 3, 1, 1, 3}));
  EXPECT_TRUE(icons_.GetAnimationRunning());
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "Missing \"sprite2.png\" from resource \"broken\"");
  icons_.SetAnimation();
  Run(2);
  EXPECT_EQ(errors_.size(), 2u);
}

TEST_F(SpriteTest, UidFolderRunsOnlyWhileTheAccountWindowIsActive) {
  std::vector<TResourceEntry> entries = {{"uid", "sprite1.png", Frame(1)},
                                         {"uid", "sprite2.png", Frame(2)}};
  const std::string path = dir_.path() / "uid.bin";
  std::ofstream(path, std::ios::binary) << PackResourceStore(std::move(entries));
  ResourceBin->Open(path);
  icons_.SetAnimation(&image_, "uid");
  Run(1);
  EXPECT_FALSE(icons_.GetAnimationRunning());
  AccountWindowActive = [] { return true; };
  icons_.SetAnimation(&image_, "uid");
  Run(1);
  EXPECT_TRUE(icons_.GetAnimationRunning());
  AccountWindowActive = nullptr;
}

}  // namespace
}  // namespace taliq::ui

namespace taliq::ui {
namespace {

// A frame decoded ahead is the frame the animator shows, taken once: the
// next showing of it reads the store again, and a frame the store lacks or
// cannot decode behaves as it does without the prefetch.
TEST_F(SpriteTest, PrefetchedFramesShowAsReadOnesAndAreTakenOnce) {
  PrefetchSpriteFrame("three", 1);
  PrefetchSpriteFrame("three", 1);
  std::optional<PrefetchedSpriteFrame> ahead = TakePrefetchedSpriteFrame("three", 1);
  ASSERT_TRUE(ahead.has_value());
  EXPECT_EQ(ahead->stored_size, Frame(1).size());
  EXPECT_EQ(ahead->image.pixelColor(0, 0).red(), 1);
  EXPECT_FALSE(TakePrefetchedSpriteFrame("three", 1).has_value());

  PrefetchSpriteFrame("three", 1);
  icons_.SetAnimation(&image_, "three");
  EXPECT_EQ(Shown(), 1);
  EXPECT_FALSE(TakePrefetchedSpriteFrame("three", 1).has_value());
  EXPECT_EQ(Run(4), (Frames{2, 3, 3, 1}));

  // The store has no such frame: the image keeps what it showed.
  PrefetchSpriteFrame("nowhere", 1);
  icons_.SetAnimation(&image_, "nowhere");
  EXPECT_EQ(Shown(), 1);
  EXPECT_FALSE(TakePrefetchedSpriteFrame("nowhere", 1).has_value());

  icons_.SetAnimation(&image_, "broken");
  PrefetchSpriteFrame("broken", 2);
  Run(1);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "Missing \"sprite2.png\" from resource \"broken\"");
}

// A frame's bytes handed over before the store opens stand for the stored frame; the first
// handed over stays.
TEST_F(SpriteTest, AFramePrefetchedFromItsBytesIsTheOneShown) {
  PrefetchSpriteFrameBytes("three", 1, Frame(2));
  PrefetchSpriteFrameBytes("three", 1, Frame(3));
  icons_.SetAnimation(&image_, "three");
  EXPECT_EQ(Shown(), 2);
  EXPECT_FALSE(TakePrefetchedSpriteFrame("three", 1).has_value());
  PrefetchSpriteFrame("three", 1);
  EXPECT_EQ(TakePrefetchedSpriteFrame("three", 1)->image.pixelColor(0, 0).red(), 1);
}

// With the decoded skins kept, a prefetched frame's decoding is kept beside
// them, and the next start's prefetch maps it: a file planted for the same
// stored bytes is what that start shows. Bytes handed over are kept alike.
TEST_F(SpriteTest, PrefetchedFramesAreKeptWithTheDecodedSkins) {
  const test::TempDir dir;
  const QString kept = QString::fromStdString(dir.path().string());
  KeepDecodedSkinsIn(kept);
  PrefetchSpriteFrame("three", 2);
  const std::string png = Frame(2);
  const QImage decoded =
      ReadPng(reinterpret_cast<const uchar*>(png.data()), static_cast<qsizetype>(png.size()));
  EXPECT_EQ(TakePrefetchedSpriteFrame("three", 2)->image, decoded);
  const QByteArrayView bytes(png.data(), qsizetype(png.size()));
  EXPECT_EQ(ReadDecodedSkin(kept, "store.three.sprite2.png", bytes), decoded);
  QImage planted = decoded;
  planted.fill(qRgba(7, 0, 0, 255));
  ASSERT_TRUE(WriteDecodedSkin(kept, "store.three.sprite2.png", bytes, planted));
  PrefetchSpriteFrame("three", 2);
  EXPECT_EQ(TakePrefetchedSpriteFrame("three", 2)->image, planted);
  PrefetchSpriteFrameBytes("three", 2, Frame(2));
  EXPECT_EQ(TakePrefetchedSpriteFrame("three", 2)->image, planted);
  KeepDecodedSkinsIn(QString());
  // Without the folder, the frame is decoded from the store again.
  PrefetchSpriteFrame("three", 2);
  EXPECT_EQ(TakePrefetchedSpriteFrame("three", 2)->image, decoded);
}

TEST_F(SpriteTest, DroppedPrefetchesAreGoneAndNoStoreMeansNoPrefetch) {
  PrefetchSpriteFrame("ten", 4);
  DropPrefetchedSpriteFrames();
  EXPECT_FALSE(TakePrefetchedSpriteFrame("ten", 4).has_value());
  ResourceBin.reset();
  PrefetchSpriteFrame("ten", 4);
  EXPECT_FALSE(TakePrefetchedSpriteFrame("ten", 4).has_value());
}

}  // namespace
}  // namespace taliq::ui
