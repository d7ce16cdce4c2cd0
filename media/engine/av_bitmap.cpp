/*
 * Moves 32-bit pixels between tightly packed frame buffers and bitmaps whose rows may be padded.
 * TAVBitmap sets or checks the bitmap's size and hands over to the free copy functions, which hold
 * a Mapping while they touch the bitmap's pixels and step each side by its own row length. Nothing
 * here takes the bitmap's Lock(), so a caller that shares the bitmap must hold it around the whole
 * call.
 */
#include "media/engine/av_bitmap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace taliq::media::engine {
namespace {

// The first row to walk for an image of `rows` rows and `stride`.
template <typename Byte>
Byte* FirstRow(Byte* base, int32_t rows, int32_t stride) {
  // `base` is the lowest address of the image for either sign. With 3 rows and stride -16 the walk
  // starts at base + 32 and visits offsets 32, 16 and 0.
  if (stride < 0 && rows > 0) base += static_cast<ptrdiff_t>(-stride) * (rows - 1);
  return base;
}

// Maps a bitmap for the life of the object.
class Mapping {
 public:
  explicit Mapping(Bitmap& bitmap) : bitmap_(bitmap), pixels_(bitmap.Map(&pitch_)) {}
  ~Mapping() {
    // Map returned null, so there is no mapping to end.
    if (pixels_ != nullptr) bitmap_.Unmap();
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  uint8_t* pixels() const { return pixels_; }
  int32_t pitch() const { return pitch_; }

 private:
  Bitmap& bitmap_;
  int32_t pitch_ = 0;
  // Must stay declared after pitch_: members initialise in this order, and Map writes pitch_ while
  // pixels_ is initialised. The other way round, pitch_ = 0 would wipe out the result.
  uint8_t* pixels_;
};

}  // namespace

PixelBitmap::PixelBitmap(int32_t width, int32_t height, int32_t padding)
    : width_(0), height_(0), padding_(std::max(padding, 0)) {
  SetSize(width, height);
}

void PixelBitmap::SetSize(int32_t width, int32_t height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // Pitch() reads width_, so the size is set first. Width 3 with padding 4 gives a pitch of 16,
  // and two rows take 32 bytes. The storage may move, so pointers from an earlier Map or Pixel
  // must not be used afterwards.
  pixels_.assign(static_cast<size_t>(Pitch()) * static_cast<size_t>(height_), 0);
}

uint8_t* PixelBitmap::Map(int32_t* pitch) {
  *pitch = Pitch();
  return pixels_.data();
}

uint8_t* PixelBitmap::Pixel(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return nullptr;
  // With width 3 and padding 4, pixel (2, 1) starts at byte 1 × 16 + 2 × 4 = 24.
  return pixels_.data() + static_cast<size_t>(y) * Pitch() + static_cast<size_t>(x) * 4;
}

void TAVBitmap::CopyDataToBitmap(Bitmap& bitmap) const {
  if (bitmap.Width() != FVideoWidth || bitmap.Height() != FVideoHeight) {
    bitmap.SetSize(FVideoWidth, FVideoHeight);
  }
  CopyDataToBmp(FBuffer, bitmap, FVideoWidth, FVideoHeight);
}

void TAVBitmap::CopyDataFromBitmap(Bitmap& bitmap) const {
  if (bitmap.Width() != FVideoWidth) throw std::runtime_error("Bitmap Width incorrect");
  if (bitmap.Height() != FVideoHeight) throw std::runtime_error("Bitmap Height incorrect");
  CopyBmpToData(FBuffer, bitmap,
                static_cast<size_t>(FVideoWidth) * static_cast<size_t>(FVideoHeight) * 4);
}

void CopyDataToBmp(const void* source, Bitmap& bitmap, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || bitmap.Width() < width || bitmap.Height() < height) return;
  Mapping map(bitmap);
  if (map.pixels() == nullptr) return;
  // Equal pitches mean the rows lie end to end on both sides. A wider or padded bitmap has a
  // larger pitch and goes row by row, leaving its bytes beyond the image untouched.
  if (map.pitch() == width * 4) {
    std::memcpy(map.pixels(), source, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  } else {
    CopyRGB32_to_RGB32(source, map.pixels(), width, height, width * 4, map.pitch());
  }
}

void CopyBmpToData(void* destination, Bitmap& bitmap, size_t count) {
  auto* out = static_cast<uint8_t*>(destination);
  size_t done = 0;
  {
    Mapping map(bitmap);
    const size_t row = static_cast<size_t>(std::max(bitmap.Width(), 0)) * 4;
    if (map.pixels() != nullptr && row > 0) {
      for (int32_t y = 0; y < bitmap.Height() && done < count; ++y) {
        // The last row may be cut short: a 2 × 2 bitmap with count 12 gives 8 bytes, then 4.
        const size_t n = std::min(row, count - done);
        std::memcpy(out + done, map.pixels() + static_cast<size_t>(y) * map.pitch(), n);
        done += n;
      }
    }
  }
  // When mapping failed, `done` is still 0 and the whole destination is zeroed.
  std::memset(out + done, 0, count - done);
}

void CopyBmpToFrame(void* destination, int32_t width, int32_t height, Bitmap& bitmap) {
  auto* out = static_cast<uint8_t*>(destination);
  const size_t out_row = static_cast<size_t>(std::max(width, 0)) * 4;
  // Clearing first covers a failed mapping as well as the rows and columns that the bitmap lacks.
  std::memset(out, 0, out_row * static_cast<size_t>(std::max(height, 0)));
  Mapping map(bitmap);
  if (map.pixels() == nullptr) return;
  const int32_t rows = std::min(height, bitmap.Height());
  // A 4 × 3 frame and a 2 × 5 bitmap copy 3 rows of 8 bytes, each to the start of a 16-byte frame
  // row.
  const size_t n = static_cast<size_t>(std::max(std::min(width, bitmap.Width()), 0)) * 4;
  for (int32_t y = 0; y < rows; ++y) {
    std::memcpy(out + static_cast<size_t>(y) * out_row,
                map.pixels() + static_cast<size_t>(y) * map.pitch(), n);
  }
}

void CopyRGB32_to_RGB32(const void* source, void* destination, int32_t width, int32_t rows,
                        int32_t source_stride, int32_t destination_stride) {
  if (width <= 0 || rows <= 0) return;
  // Giving just one side a negative stride turns the image upside down. The rows are copied with
  // memcpy, so the two images must not overlap.
  const auto* from = FirstRow(static_cast<const uint8_t*>(source), rows, source_stride);
  auto* to = FirstRow(static_cast<uint8_t*>(destination), rows, destination_stride);
  const size_t n = static_cast<size_t>(width) * 4;
  for (int32_t y = 0; y < rows; ++y) {
    std::memcpy(to, from, n);
    from += source_stride;
    to += destination_stride;
  }
}

void FixAlpha(void* pixels, int32_t width, int32_t rows, int32_t stride) {
  if (width <= 0 || rows <= 0) return;
  auto* row = FirstRow(static_cast<uint8_t*>(pixels), rows, stride);
  for (int32_t y = 0; y < rows; ++y, row += stride) {
    for (int32_t x = 0; x < width; ++x) row[x * 4 + 3] = 255;
  }
}

int32_t av_clip(int32_t a, int32_t min, int32_t max) {
  // The lower bound is tested first, so with min above max a small value yields min: av_clip(5,
  // 10, 0) is 10.
  if (a < min) return min;
  if (a > max) return max;
  return a;
}

}  // namespace taliq::media::engine
