/*
 * Checks helpers for 32-bit pictures on small buffers whose results can be worked out by hand.
 * Varied source bytes reveal swapped rows or shifted columns, while constant fills reveal bytes
 * written outside a row or left unwritten. Raw frames are packed at four bytes a pixel, and bitmap
 * rows are reached through Pixel, so the tests do not depend on how a bitmap spaces its rows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "media/engine/av_bitmap.h"

namespace taliq::media::engine {
namespace {

std::vector<uint8_t> Ramp(size_t n) {
  std::vector<uint8_t> bytes(n);
  // The step of 7 is odd, so 256 bytes pass before a value repeats: 1, 8, 15 and so on. The
  // buffers here are shorter than that.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

TEST(PixelsTest, ClipAndFourcc) {
  EXPECT_EQ(av_clip(-5, 0, 10), 0);
  EXPECT_EQ(av_clip(15, 0, 10), 10);
  EXPECT_EQ(av_clip(7, 0, 10), 7);
  // The first character lands in the lowest byte: 'm' is 0x6D, at the right end.
  EXPECT_EQ(MAKEFOURCC('m', 'c', 'p', 'l'), 0x6C70636Du);
}

// Strides of opposite sign turn the picture upside down; equal signs keep it.
TEST(PixelsTest, CopyWithNegativeStrides) {
  const int w = 3, rows = 4, stride = w * 4;
  const std::vector<uint8_t> source = Ramp(stride * rows);
  std::vector<uint8_t> flipped(stride * rows), same(stride * rows);
  // Even with a negative stride the pointer is the buffer's start, not its last row.
  CopyRGB32_to_RGB32(source.data(), flipped.data(), w, rows, stride, -stride);
  CopyRGB32_to_RGB32(source.data(), same.data(), w, rows, -stride, -stride);
  EXPECT_EQ(same, source);
  for (int y = 0; y < rows; ++y) {
    EXPECT_EQ(0, std::memcmp(&flipped[y * stride], &source[(rows - 1 - y) * stride], stride)) << y;
  }
  // Padded destination rows keep their padding.
  std::vector<uint8_t> padded((stride + 8) * rows, 0xEE);
  CopyRGB32_to_RGB32(source.data(), padded.data(), w, rows, stride, stride + 8);
  // Rows hold 12 bytes but lie 20 apart: byte 12 is the first of the padding and byte 20 starts
  // row 1.
  EXPECT_EQ(padded[stride], 0xEE);
  EXPECT_EQ(0, std::memcmp(&padded[stride + 8], &source[stride], stride));
}

TEST(PixelsTest, FixAlphaSetsFourthBytesOnly) {
  const int w = 2, rows = 3, stride = w * 4 + 4;
  std::vector<uint8_t> pixels(stride * rows, 0);
  FixAlpha(pixels.data(), w, rows, -stride);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < stride; ++x) {
      // With a stride of 12, x = 11 also gives x % 4 == 3, but it lies in the padding and must
      // stay 0.
      const bool alpha = x < w * 4 && x % 4 == 3;
      EXPECT_EQ(pixels[y * stride + x], alpha ? 255 : 0) << y << "," << x;
    }
  }
}

TEST(PixelsTest, BitmapRoundTripRepacksPaddedRows) {
  const int w = 5, h = 3;
  std::vector<uint8_t> frame = Ramp(w * h * 4);
  TAVBitmap buffer(frame.data(), w, h);
  PixelBitmap bitmap(2, 2, 12);
  buffer.CopyDataToBitmap(bitmap);
  // The bitmap began as 2x2, so the copy has to resize it.
  ASSERT_EQ(bitmap.Width(), w);
  ASSERT_EQ(bitmap.Height(), h);
  EXPECT_EQ(0, std::memcmp(bitmap.Pixel(0, 2), &frame[2 * w * 4], w * 4));

  std::vector<uint8_t> back(frame.size(), 0);
  TAVBitmap(back.data(), w, h).CopyDataFromBitmap(bitmap);
  EXPECT_EQ(back, frame);
}

TEST(PixelsTest, CopyFromBitmapOfAnotherSizeRaises) {
  std::vector<uint8_t> frame(4 * 4 * 4, 9);
  TAVBitmap buffer(frame.data(), 4, 4);
  const struct {
    int w, h;
    // 5x5 is wrong both ways and must report the width, which fixes the order of the checks.
    const char* text;
  } cases[] = {{5, 5, "Bitmap Width incorrect"}, {4, 3, "Bitmap Height incorrect"}};
  for (const auto& c : cases) {
    PixelBitmap bitmap(c.w, c.h);
    try {
      buffer.CopyDataFromBitmap(bitmap);
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // A refused copy must leave the frame untouched.
  EXPECT_EQ(frame, std::vector<uint8_t>(4 * 4 * 4, 9));
}

// A frame keeps the size it was given: a smaller bitmap is padded with
// zeros, a larger one cut.
TEST(PixelsTest, CopyBmpToFramePadsAndCuts) {
  PixelBitmap bitmap(2, 2, 4);
  std::memset(bitmap.Pixel(0, 0), 0xAB, 8);
  std::memset(bitmap.Pixel(0, 1), 0xCD, 8);
  std::vector<uint8_t> frame(3 * 3 * 4, 0x55);
  CopyBmpToFrame(frame.data(), 3, 3, bitmap);
  const std::vector<uint8_t> row0 = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(row0.begin(), row0.end(), frame.begin()));
  EXPECT_EQ(frame[12], 0xCD);
  // Byte 20 is the third pixel of row 1 and byte 24 starts row 2, neither of which the bitmap has.
  // Zero there, not 0x55, shows that the padding was written.
  EXPECT_EQ(frame[20], 0);
  EXPECT_EQ(frame[24], 0);
  std::vector<uint8_t> small(1 * 1 * 4, 0);
  CopyBmpToFrame(small.data(), 1, 1, bitmap);
  EXPECT_EQ(small, std::vector<uint8_t>(4, 0xAB));
}

}  // namespace
}  // namespace taliq::media::engine
