// The scaled image kept by TImage2D: a repaint from the kept rendering must
// leave the same pixels as resampling the bitmap again, and the kept
// renderings must follow the bitmap, the wrap mode and the sizes painted.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <ostream>
#include <string>
#include <vector>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/scene.h"

namespace taliq::ui {
namespace {

// A small bitmap with a different colour and alpha in every pixel, so that
// a sample taken from a neighbouring pixel shows.
QImage Gradient() {
  QImage image(7, 5, QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      image.setPixel(x, y,
                     qRgba(30 * x + 10, 50 * y + 3, 255 - 20 * x - 9 * y, 90 + 20 * x + 5 * y));
    }
  }
  return image;
}

// The image painted over an opaque-ish backdrop, as a window would show it.
QImage Render(TImage2D& image) {
  QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(QColor(40, 120, 200, 230));
  image.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
  return out;
}

struct Look {
  TImage2D::TWrapMode mode;
  bool smooth;
  double opacity;
};

void PrintTo(const Look& look, std::ostream* out) {
  *out << (look.mode == TImage2D::TWrapMode::Fit ? "fit" : "stretch")
       << (look.smooth ? " smooth" : " nearest") << " at " << look.opacity;
}

class SceneImageCacheTest : public ::testing::TestWithParam<Look> {
 protected:
  void SetUp() override { testing::EnsureApp(); }
};

TEST_P(SceneImageCacheTest, RepaintFromKeptRenderingMatchesResampling) {
  const Look look = GetParam();
  TImage2D image;
  image.SetBitmap(Gradient());
  image.SetWrapMode(look.mode);
  image.SetInterpolation(look.smooth);
  image.SetOpacity(look.opacity);
  image.resize(173, 91);
  // Only a first paint at full opacity keeps its look at once.
  const int kept_first = look.opacity >= 1.0 ? 1 : 0;
  const QImage first = Render(image);
  EXPECT_EQ(image.ScaledCacheCount(), kept_first);
  const QImage second = Render(image);
  EXPECT_EQ(image.ScaledCacheCount(), 1);
  EXPECT_EQ(first, second);

  // A look after the first, kept at its second paint.
  image.resize(131, 67);
  image.SetOpacity(look.opacity / 2);
  const QImage resampled = Render(image);
  EXPECT_EQ(image.ScaledCacheCount(), 1) << "a later look keeps nothing at its first paint";
  const QImage kept = Render(image);
  EXPECT_EQ(image.ScaledCacheCount(), 2);
  const QImage copied = Render(image);
  EXPECT_EQ(resampled, kept);
  EXPECT_EQ(resampled, copied);
}

// The same pixels whether the first paint is drawn directly or from the
// rendering it keeps: an image painted once before (at another size) draws
// its first look directly, a fresh one from the kept rendering.
TEST_P(SceneImageCacheTest, FirstPaintKeptMatchesFirstPaintDrawn) {
  const Look look = GetParam();
  const auto make = [&look](TImage2D& image) {
    image.SetBitmap(Gradient());
    image.SetWrapMode(look.mode);
    image.SetInterpolation(look.smooth);
    image.SetOpacity(look.opacity);
  };
  TImage2D drawn;
  make(drawn);
  drawn.resize(40, 30);
  Render(drawn);
  drawn.resize(173, 91);
  const QImage direct = Render(drawn);
  const int kept_first = look.opacity >= 1.0 ? 1 : 0;
  EXPECT_EQ(drawn.ScaledCacheCount(), kept_first) << "only the first look";
  TImage2D fresh;
  make(fresh);
  fresh.resize(173, 91);
  EXPECT_EQ(Render(fresh), direct);
  EXPECT_EQ(fresh.ScaledCacheCount(), kept_first);
}

INSTANTIATE_TEST_SUITE_P(Looks, SceneImageCacheTest,
                         ::testing::Values(Look{TImage2D::TWrapMode::Stretch, false, 1.0},
                                           Look{TImage2D::TWrapMode::Stretch, true, 1.0},
                                           Look{TImage2D::TWrapMode::Stretch, false, 0.11},
                                           Look{TImage2D::TWrapMode::Stretch, true, 0.75},
                                           Look{TImage2D::TWrapMode::Fit, true, 1.0},
                                           Look{TImage2D::TWrapMode::Fit, false, 0.5}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                           const Look& look = info.param;
                           return std::string(look.mode == TImage2D::TWrapMode::Fit ? "Fit"
                                                                                    : "Stretch") +
                                  (look.smooth ? "Smooth" : "Nearest") + "Opacity" +
                                  std::to_string(int(look.opacity * 100));
                         });

// A one-pixel column of varied colours and alphas, `height` pixels tall.
QImage Column(int height) {
  QImage image(1, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    image.setPixel(0, y, qRgba((37 * y + 11) % 256, (91 * y + 5) % 256, (13 * y + 200) % 256,
                               y % 3 == 0 ? 255 : (53 * y + 17) % 256));
  }
  return image;
}

// A column stretched over an area: its kept rendering (the column resampled
// once and repeated across) shows as resampling every pixel does.
TEST(SceneImageCacheRules, StretchedColumnKeptMatchesResampling) {
  testing::EnsureApp();
  struct Case {
    int bitmap_height;
    QSize area;
    bool smooth;
  };
  for (const Case& c : {Case{256, {824, 527}, true}, Case{256, {824, 527}, false},
                        Case{26, {721, 40}, true}, Case{26, {721, 26}, true},
                        Case{40, {33, 17}, true},
                        Case{7, {2, 300}, true}, Case{300, {500, 299}, true},
                        Case{300, {500, 301}, false}}) {
    SCOPED_TRACE(::testing::Message() << c.bitmap_height << " to " << c.area.width() << "x"
                                    << c.area.height() << (c.smooth ? " smooth" : " nearest"));
    const auto make = [&c](TImage2D& image) {
      image.SetBitmap(Column(c.bitmap_height));
      image.SetWrapMode(TImage2D::TWrapMode::Stretch);
      image.SetInterpolation(c.smooth);
    };
    // Painted once at another size first, an image draws its next look directly.
    TImage2D drawn;
    make(drawn);
    drawn.resize(5, 5);
    Render(drawn);
    drawn.resize(c.area);
    const QImage direct = Render(drawn);
    ASSERT_EQ(drawn.ScaledCacheCount(), 1) << "only the first look";
    TImage2D kept;
    make(kept);
    kept.resize(c.area);
    EXPECT_EQ(Render(kept), direct);
    EXPECT_EQ(kept.ScaledCacheCount(), 1);
    EXPECT_EQ(Render(kept), direct) << "from the kept rendering";
  }
}

TEST(SceneImageCacheRules, FollowsBitmapModeSizesAndFades) {
  testing::EnsureApp();
  TImage2D image;
  image.SetBitmap(Gradient());
  image.SetWrapMode(TImage2D::TWrapMode::Stretch);
  image.resize(60, 40);
  Render(image);
  ASSERT_EQ(image.ScaledCacheCount(), 1) << "the first paint";

  // A new bitmap shows at once, not the kept rendering of the old one.
  QImage red(3, 3, QImage::Format_ARGB32);
  red.fill(Qt::red);
  image.SetBitmap(red);
  EXPECT_EQ(image.ScaledCacheCount(), 0);
  EXPECT_EQ(Render(image).pixelColor(30, 20), QColor(Qt::red));

  image.SetWrapMode(TImage2D::TWrapMode::Fit);
  EXPECT_EQ(image.ScaledCacheCount(), 0);
  image.SetWrapMode(TImage2D::TWrapMode::Stretch);

  // A window stepping between a few sizes keeps one rendering per size, up
  // to three.
  for (int round = 0; round < 2; ++round) {
    for (int width : {60, 80, 100, 120}) {
      image.resize(width, 40);
      Render(image);
      Render(image);
    }
  }
  EXPECT_EQ(image.ScaledCacheCount(), 3);

  // A fade paints every opacity once and keeps no rendering of them; nor
  // does a resize, nor a sprite's frames, each a new bitmap.
  image.SetBitmap(Gradient());
  for (int step = 1; step < 20; ++step) {
    image.SetOpacity(step / 20.0);
    Render(image);
  }
  EXPECT_EQ(image.ScaledCacheCount(), 0);
  image.SetOpacity(1);
  for (int width = 61; width < 80; ++width) {
    image.resize(width, 40);
    Render(image);
  }
  EXPECT_EQ(image.ScaledCacheCount(), 0);
  for (int frame = 0; frame < 5; ++frame) {
    image.SetBitmap(frame % 2 == 0 ? Gradient() : red);
    Render(image);
  }
  EXPECT_EQ(image.ScaledCacheCount(), 0);

  // A bitmap drawn at its own size is drawn directly.
  image.SetOpacity(1);
  image.resize(7, 5);
  Render(image);
  Render(image);
  EXPECT_EQ(image.ScaledCacheCount(), 0);

  // A strip longer than a screen is drawn directly, with the same pixels
  // at every paint.
  image.resize(20, 5000);
  const QImage first = Render(image);
  const QImage second = Render(image);
  EXPECT_EQ(image.ScaledCacheCount(), 0);
  EXPECT_EQ(first, second);
}

// An animation's frames come back at every cycle: an image told to keep
// them scales each once, then copies it, with the pixels of a direct draw.
TEST(SceneImageCacheRules, KeptBitmapsAreEachScaledOnce) {
  testing::EnsureApp();
  QImage red(3, 3, QImage::Format_ARGB32);
  red.fill(Qt::red);
  QImage blue(4, 2, QImage::Format_ARGB32);
  blue.fill(QColor(0, 0, 255, 128));
  const QImage frames[] = {Gradient(), red, blue};
  TImage2D image;
  image.SetWrapMode(TImage2D::TWrapMode::Stretch);
  image.resize(60, 40);
  image.KeepScaledBitmaps(3);
  std::vector<QImage> first_cycle;
  for (int cycle = 0; cycle < 4; ++cycle) {
    for (size_t i = 0; i < std::size(frames); ++i) {
      image.SetBitmap(frames[i]);
      const QImage shown = Render(image);
      if (cycle == 0) {
        first_cycle.push_back(shown);
      } else {
        EXPECT_EQ(shown, first_cycle[i]) << "cycle " << cycle << " frame " << i;
      }
    }
  }
  EXPECT_EQ(image.ScaledRenderings(), 3);
  EXPECT_EQ(image.ScaledCacheCount(), 3);

  // The same frames drawn directly: a look's first paint after the image's
  // first is not kept.
  for (size_t i = 0; i < std::size(frames); ++i) {
    TImage2D direct;
    direct.SetWrapMode(TImage2D::TWrapMode::Stretch);
    direct.SetBitmap(frames[i]);
    direct.resize(61, 40);
    Render(direct);
    direct.resize(60, 40);
    const int renderings = direct.ScaledRenderings();
    EXPECT_EQ(Render(direct), first_cycle[i]) << "frame " << i;
    EXPECT_EQ(direct.ScaledRenderings(), renderings) << "frame " << i;
  }

  // Faded, a kept bitmap's look waits for its second paint like any other.
  image.SetOpacity(0.5);
  image.SetBitmap(frames[0]);
  Render(image);
  EXPECT_EQ(image.ScaledRenderings(), 3);
  Render(image);
  EXPECT_EQ(image.ScaledRenderings(), 4);

  // Back to one bitmap: the renderings go, and a new bitmap drops the last.
  image.KeepScaledBitmaps(1);
  EXPECT_EQ(image.ScaledCacheCount(), 0);
  image.SetOpacity(1);
  Render(image);
  Render(image);
  EXPECT_EQ(image.ScaledCacheCount(), 1);
  image.SetBitmap(red);
  EXPECT_EQ(image.ScaledCacheCount(), 0);
}

}  // namespace
}  // namespace taliq::ui
