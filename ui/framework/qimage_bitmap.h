// A QImage as the media engine's bitmap: RGBA pixels (QImage's RGBA8888,
// bytes R, G, B, A) that the player paints pictures into.
//
// Threads: the engine takes Lock() while it resizes or writes the pixels;
// whoever reads image() on another thread takes it too.
#ifndef TALIQ_UI_FRAMEWORK_QIMAGE_BITMAP_H_
#define TALIQ_UI_FRAMEWORK_QIMAGE_BITMAP_H_

#include <QImage>

#include "media/engine/av_bitmap.h"

namespace taliq::ui {

class QImageBitmap : public media::engine::Bitmap {
 public:
  QImageBitmap() = default;
  int32_t Width() const override { return image_.width(); }
  int32_t Height() const override { return image_.height(); }
  void SetSize(int32_t width, int32_t height) override {
    if (width == image_.width() && height == image_.height()) return;
    image_ = width > 0 && height > 0 ? QImage(width, height, QImage::Format_RGBA8888) : QImage();
  }
  uint8_t* Map(int32_t* pitch) override {
    if (image_.isNull()) return nullptr;
    *pitch = static_cast<int32_t>(image_.bytesPerLine());
    return image_.bits();
  }
  void Unmap() override {}

  const QImage& image() const { return image_; }

 private:
  QImage image_;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_QIMAGE_BITMAP_H_
