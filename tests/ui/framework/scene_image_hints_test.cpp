// The interpolation hint under which TImage2D draws its bitmap: asked for
// where the draw resamples, left off where each bitmap pixel lands on one
// device pixel (the raster engine then copies rows instead of blending them
// on Qt's thread pool at every repaint, which an animation over a large
// image pays at each frame), with the same pixels either way.
#include <gtest/gtest.h>

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <ostream>
#include <string>
#include <vector>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/scene.h"

namespace taliq::ui {
namespace {

// Records whether each image drawn on it was drawn under the smooth hint.
class HintEngine : public QPaintEngine {
 public:
  HintEngine() : QPaintEngine(AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { Record(); }
  void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
    Record();
  }
  Type type() const override { return User; }

  std::vector<bool> smooth;

 private:
  void Record() {
    smooth.push_back(painter()->renderHints().testFlag(QPainter::SmoothPixmapTransform));
  }
};

class HintDevice : public QPaintDevice {
 public:
  explicit HintDevice(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  HintEngine& engine() { return engine_; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return size_.width();
      case PdmHeight:
        return size_.height();
      case PdmDepth:
        return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
      default:
        return 1;
    }
  }

 private:
  QSize size_;
  mutable HintEngine engine_;
};

QImage Gradient() {
  QImage image(7, 5, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      image.setPixel(x, y, qPremultiply(qRgba(30 * x + 10, 50 * y + 3, 200 - 9 * y, 90 + 20 * x)));
    }
  }
  return image;
}

struct Draw {
  const char* name;
  TImage2D::TWrapMode mode;
  QSize size;
  double opacity;  // below 1 a resampled look is drawn, not copied from a kept one
  double rotation;
  bool smooth;  // what the hint should be
};

void PrintTo(const Draw& draw, std::ostream* out) { *out << draw.name; }

class SceneImageHintTest : public ::testing::TestWithParam<Draw> {
 protected:
  void SetUp() override { testing::EnsureApp(); }
};

TEST_P(SceneImageHintTest, SmoothOnlyWhereTheDrawResamples) {
  const Draw& draw = GetParam();
  TImage2D image;
  image.SetBitmap(Gradient());
  image.SetWrapMode(draw.mode);
  image.SetOpacity(draw.opacity);
  image.SetRotationAngle(draw.rotation);
  image.resize(draw.size);
  HintDevice device(draw.size);
  {
    QPainter painter(&device);
    image.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  ASSERT_EQ(device.engine().smooth.size(), 1u);
  EXPECT_EQ(device.engine().smooth[0], draw.smooth);

  // Interpolation turned off never asks for the hint.
  image.SetInterpolation(false);
  HintDevice plain(draw.size);
  {
    QPainter painter(&plain);
    image.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  ASSERT_EQ(plain.engine().smooth.size(), 1u);
  EXPECT_FALSE(plain.engine().smooth[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Draws, SceneImageHintTest,
    ::testing::Values(Draw{"OriginalOwnSize", TImage2D::TWrapMode::Original, {7, 5}, 1.0, 0, false},
                      Draw{"OriginalInLargerObject", TImage2D::TWrapMode::Original, {40, 30}, 0.5,
                           0, false},
                      Draw{"StretchOwnSize", TImage2D::TWrapMode::Stretch, {7, 5}, 0.5, 0, false},
                      Draw{"FitOwnSize", TImage2D::TWrapMode::Fit, {7, 5}, 1.0, 0, false},
                      Draw{"StretchLarger", TImage2D::TWrapMode::Stretch, {40, 30}, 0.5, 0, true},
                      Draw{"FitLarger", TImage2D::TWrapMode::Fit, {40, 30}, 0.5, 0, true},
                      Draw{"OriginalRotated", TImage2D::TWrapMode::Original, {7, 5}, 1.0, 30,
                           true}),
    [](const ::testing::TestParamInfo<Draw>& info) { return std::string(info.param.name); });

// Left off, the hint changes no pixel of a draw that does not resample: the
// image looks as the bitmap drawn under the hint, over a backdrop, in a
// larger object and through a partial opacity.
TEST(SceneImageHintRules, PixelForPixelLooksAsDrawnUnderTheHint) {
  testing::EnsureApp();
  const QColor backdrop(40, 120, 200, 230);
  for (const double opacity : {1.0, 0.6}) {
    for (const QSize size : {QSize(7, 5), QSize(12, 9)}) {
      TImage2D image;
      image.SetBitmap(Gradient());
      image.SetOpacity(opacity);
      image.resize(size);
      QImage ours(size, QImage::Format_ARGB32_Premultiplied);
      ours.fill(backdrop);
      image.render(&ours, QPoint(), QRegion(), QWidget::DrawChildren);
      QImage hinted(size, QImage::Format_ARGB32_Premultiplied);
      hinted.fill(backdrop);
      {
        QPainter painter(&hinted);
        painter.setOpacity(opacity);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QPointF(0, 0), Gradient());
      }
      EXPECT_EQ(ours, hinted) << "opacity " << opacity << ", object " << size.width() << "x"
                              << size.height();
    }
  }
}

}  // namespace
}  // namespace taliq::ui
