// Frame buffers and the pixel copies between them and bitmaps.
//
// `Bitmap` is what the engine needs of an application bitmap: 32-bit pixels
// (four bytes a pixel) whose rows may be padded, mapped for access and sized
// by its owner, with a lock that the owner takes while it resizes or writes
// it and that readers take while they copy. `PixelBitmap` is the plain
// in-memory one. `TAVBitmap` wraps a frame buffer somebody else owns.
//
// Threads: a Bitmap is used under its Lock() by whoever shares it; the free
// functions are pure.
#ifndef TALIQ_MEDIA_ENGINE_AV_BITMAP_H_
#define TALIQ_MEDIA_ENGINE_AV_BITMAP_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// FFmpeg defines av_clip as a macro; seeing it here keeps the name the same
// in every file that declares, defines or calls ours.
#include "media/engine/ffmpeg.h"

namespace taliq::media::engine {

class Bitmap {
 public:
  virtual ~Bitmap() = default;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  // Sets the size; the pixels' contents afterwards are unspecified.
  virtual void SetSize(int32_t width, int32_t height) = 0;
  // The first row's pixels and the distance between rows in bytes (at least
  // Width() × 4); null when the pixels cannot be mapped. Valid until Unmap.
  virtual uint8_t* Map(int32_t* pitch) = 0;
  virtual void Unmap() = 0;
  // Taken by the owner while it resizes or writes, by readers while they copy.
  std::mutex& Lock() { return lock_; }

 private:
  std::mutex lock_;
};

// A bitmap in memory whose rows are `padding` bytes longer than the pixels.
class PixelBitmap : public Bitmap {
 public:
  PixelBitmap(int32_t width, int32_t height, int32_t padding = 0);
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  void SetSize(int32_t width, int32_t height) override;
  uint8_t* Map(int32_t* pitch) override;
  void Unmap() override {}
  int32_t Pitch() const { return width_ * 4 + padding_; }
  // The pixel at (x, y), or null outside the bitmap.
  uint8_t* Pixel(int32_t x, int32_t y);

 private:
  int32_t width_;
  int32_t height_;
  int32_t padding_;
  std::vector<uint8_t> pixels_;
};

// A frame buffer of width × height 4-byte pixels without row padding; the
// buffer is not owned.
class TAVBitmap {
 public:
  TAVBitmap(void* buffer, int32_t width, int32_t height)
      : FBuffer(buffer), FVideoWidth(width), FVideoHeight(height) {}
  // Shows the buffer in `bitmap`, resizing it to the video size first.
  void CopyDataToBitmap(Bitmap& bitmap) const;
  // Takes the pixels of a bitmap of the video size into the buffer; throws
  // std::runtime_error "Bitmap Width incorrect" (checked first) or "Bitmap
  // Height incorrect" and leaves the buffer unchanged otherwise.
  void CopyDataFromBitmap(Bitmap& bitmap) const;

  void* FBuffer;
  int32_t FVideoWidth;
  int32_t FVideoHeight;
};

// Copies a packed width × height image from `source` into `bitmap` (one block
// when its rows are not padded). Does nothing when the bitmap cannot be
// mapped or is smaller than the image.
void CopyDataToBmp(const void* source, Bitmap& bitmap, int32_t width, int32_t height);

// Copies the bitmap's pixels, rows re-packed without padding, into the first
// `count` bytes of `destination`; bytes past the bitmap's pixels are zeroed.
void CopyBmpToData(void* destination, Bitmap& bitmap, size_t count);

// Copies the bitmap into a packed frame of width × height pixels: rows and
// columns beyond the bitmap's current size are zeroed, the bitmap's beyond
// the frame's are cut. Never reads past the bitmap's current size.
void CopyBmpToFrame(void* destination, int32_t width, int32_t height, Bitmap& bitmap);

// Copies `rows` rows of width × 4 bytes, stepping each pointer by its own
// stride; a negative stride walks that image from its last row upwards.
void CopyRGB32_to_RGB32(const void* source, void* destination, int32_t width, int32_t rows,
                        int32_t source_stride, int32_t destination_stride);

// Sets the fourth byte of each of the first `width` pixels of `rows` rows to
// 255; a negative stride is walked as in CopyRGB32_to_RGB32.
void FixAlpha(void* pixels, int32_t width, int32_t rows, int32_t stride);

// min when a < min, max when a > max, else a.
int32_t av_clip(int32_t a, int32_t min, int32_t max);

// a + b × 2^8 + c × 2^16 + d × 2^24.
constexpr uint32_t MAKEFOURCC(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t{a} | uint32_t{b} << 8 | uint32_t{c} << 16 | uint32_t{d} << 24;
}

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_AV_BITMAP_H_
