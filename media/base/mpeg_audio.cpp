/*
 * Searches a bit stream at byte steps for audio frame headers and moves past the frames it finds.
 * nextFrame drives the work: it reads 12 sync bits, lets readHeader judge the other 20, and has
 * recordParameters store the stream's properties before audio_data needs them for the frame
 * length. A refused candidate is tried again one byte later, while an accepted ID3v2 tag is passed
 * over whole by skipId3.
 */
#include "media/base/mpeg_audio.h"

#include <algorithm>

namespace taliq::media {
namespace {

// Bit rates in kbit/s by index 1..14: MPEG-1 layers I, II, III, then MPEG-2 and 2.5 layer I
// and layers II and III.
constexpr int32_t kBitRates[5][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

// Rows follow the MPEG version (1, 2, and 3 for 2.5), columns the header's sampling code. Code 3
// has no column, so it must be refused before the table is used.
constexpr int32_t kSamplingRates[3][3] = {
    {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// Layer number 1..3 from the header's layer code (3, 2, 1); 0 for the reserved code.
int32_t LayerOf(const unaMpegHeader& h) { return h.layer == 0 ? 0 : 4 - h.layer; }

int32_t BitRate(const unaMpegHeader& h, int32_t mpegID) {
  const int32_t layer = LayerOf(h);
  if (layer == 0 || h.bitrate_index == 0 || h.bitrate_index > 14) return 0;
  // Layers II and III share a row outside MPEG-1. Version 2, layer III, index 8 reads row 4,
  // column 7: 64 kbit/s.
  const int32_t row = mpegID == 1 ? layer - 1 : (layer == 1 ? 3 : 4);
  return kBitRates[row][h.bitrate_index - 1];
}

// The search reads at most the ten bytes of an ID3v2 header before it may step back.
constexpr int32_t kLookBehind = 10;

}  // namespace

int32_t mpegFrameLength(const unaMpegHeader& h, int32_t mpegID) {
  if (mpegID < 1 || mpegID > 3 || h.sampling_frequency > 2) return 0;
  const int32_t rate = BitRate(h, mpegID);
  if (rate == 0) return 0;
  const int32_t sr = kSamplingRates[mpegID - 1][h.sampling_frequency];
  switch (LayerOf(h)) {
    case 1:
      return (12000 * rate / sr + h.padding_bit) * 4;
    case 2:
      return 144000 * rate / sr + h.padding_bit;
    default:
      // The division rounds down: MPEG-1 layer III at 128 kbit/s and 44100 Hz gives 417 bytes, 418
      // with padding.
      return (mpegID == 1 ? 144000 : 72000) * rate / sr + h.padding_bit;
  }
}

unaMpegAudio_layer123::unaMpegAudio_layer123(unaBitReader_abstract* reader) : f_reader(reader) {}

bool unaMpegAudio_layer123::readHeader(unaMpegHeader& h, uint32_t sync, int32_t& version) {
  const uint32_t bits = f_reader->nextBits(20);
  h.ID = static_cast<uint8_t>((bits >> 19) & 1);
  h.layer = static_cast<uint8_t>((bits >> 17) & 3);
  h.protection_bit = static_cast<uint8_t>((bits >> 16) & 1);
  h.bitrate_index = static_cast<uint8_t>((bits >> 12) & 15);
  h.sampling_frequency = static_cast<uint8_t>((bits >> 10) & 3);
  h.padding_bit = static_cast<uint8_t>((bits >> 9) & 1);
  h.private_bit = static_cast<uint8_t>((bits >> 8) & 1);
  h.mode = static_cast<uint8_t>((bits >> 6) & 3);
  h.mode_extension = static_cast<uint8_t>((bits >> 4) & 3);
  h.copyright = static_cast<uint8_t>((bits >> 3) & 1);
  h.originalCopy = static_cast<uint8_t>((bits >> 2) & 1);
  h.emphasis = static_cast<uint8_t>(bits & 3);
  h.crc = 0;
  // The lowest sync bit tells 2.5 (0xFFE) from the other versions; only with 0xFFF does the ID bit
  // choose between 1 and 2.
  version = sync == 0xFFE ? 3 : (h.ID == 1 ? 1 : 2);
  if (h.layer == 0 || h.bitrate_index == 15 || h.sampling_frequency == 3 || h.emphasis == 2) {
    return false;
  }
  // The 2.5 sync with ID 1 is a reserved combination.
  if (version == 3 && h.ID == 1) return false;
  // The lock is taken only after the reserved codes have been refused, so an invalid header cannot
  // set it.
  if (f_cMpegID < 0) {
    f_cMpegID = version;
    f_cLayer = h.layer;
    f_cSamplingRate = h.sampling_frequency;
  }
  return f_cMpegID == version && f_cLayer == h.layer && f_cSamplingRate == h.sampling_frequency;
}

bool unaMpegAudio_layer123::skipId3() {
  const uint32_t tagVersion = f_reader->nextBits(16);
  if ((tagVersion >> 8) == 0xFF || (tagVersion & 0xFF) == 0xFF) return false;
  if ((f_reader->nextBits(8) & 0x1F) != 0) return false;
  const uint32_t size = f_reader->nextBits(32);
  if ((size & 0x80808080U) != 0) return false;
  // Each size byte carries 7 bits, and a set top bit has been refused above. The bytes 00 00 02 01
  // give 2 * 128 + 1 = 257.
  const int32_t body = static_cast<int32_t>(((size >> 24) << 21) | (((size >> 16) & 0x7F) << 14) |
                                            (((size >> 8) & 0x7F) << 7) | (size & 0x7F));
  f_reader->setOutfill(false);
  f_reader->skipBytes(body);
  return true;
}

void unaMpegAudio_layer123::recordParameters(const unaMpegHeader& h, int32_t version) {
  f_mpgID = version;
  f_mpgLayer = LayerOf(h);
  // Relies on readHeader having accepted the header: version is 1 to 3 and the sampling code 0 to
  // 2, so the lookup stays inside the table.
  f_mpgSR = kSamplingRates[version - 1][h.sampling_frequency];
  f_mpgChannels = h.mode == 3 ? 1 : 2;
  f_mpgSPF = f_mpgLayer == 1 ? 384 : (f_mpgLayer == 3 && version != 1 ? 576 : 1152);
}

int32_t unaMpegAudio_layer123::nextFrame(unaMpegHeader& h, int64_t& foundAt, int32_t& skipOnResynch,
                                         void* outBuf, int32_t outCapacity, int32_t& frameSize,
                                         bool panicOnSmallBuf) {
  frameSize = 0;
  skipOnResynch = 0;
  if (f_reader == nullptr) return -1;
  // Margins are in bits: 16000 is 2000 bytes, 320 is 40 bytes.
  const int32_t margin = panicOnSmallBuf ? 16000 : 320;
  int64_t skippedBits = 0;
  int32_t result = -1;
  while (!f_reader->eof(margin)) {
    f_reader->skipToByte();
    // Keep the bytes a refused header or tag may step back over in the sub-buffer.
    if (f_reader->bytesLeft() < kLookBehind) f_reader->readSubBuf(-1, true);
    const int64_t start = f_reader->bitOfs();
    // Set anew for each candidate before its sync bits are read, so that the output starts with
    // the frame's own header.
    f_reader->setOutfillBuf(outBuf, outCapacity);
    const uint32_t sync = f_reader->nextBits(12);
    if (sync == 0xFFF || sync == 0xFFE) {
      int32_t version = 0;
      if (readHeader(h, sync, version)) {
        foundAt = start / 8;
        if (f_reader->eof(16)) {
          result = -2;
          break;
        }
        if (h.protection_bit == 0) h.crc = static_cast<uint16_t>(f_reader->nextBits(16));
        recordParameters(h, version);
        audio_data(h);
        ancillary_data(h);
        if (outBuf == nullptr || !f_reader->outfillOverflow()) {
          frameSize = static_cast<int32_t>((f_reader->bitOfs() - start) / 8);
          result = 0;
          break;
        }
        // Too large for the caller's buffer: passed over like garbage.
        skippedBits += f_reader->bitOfs() - start;
        // Goes round the count at the end of the loop, which would add this frame a second time.
        continue;
      }
      // Lands one byte after `start`, however much was read: with start 80 and the reader at 112,
      // the move is -24, to bit 88.
      f_reader->moveBitOfs(start + 8 - f_reader->bitOfs());
    } else if (sync == 0x494 && f_reader->nextBits(12) == 0x433) {
      if (!skipId3()) f_reader->moveBitOfs(start + 8 - f_reader->bitOfs());
    } else {
      f_reader->moveBitOfs(start + 8 - f_reader->bitOfs());
    }
    skippedBits += f_reader->bitOfs() - start;
  }
  skipOnResynch = static_cast<int32_t>(std::min<int64_t>(skippedBits / 8, INT32_MAX));
  return result;
}

void unaMpegAudio_layer123::audio_data(const unaMpegHeader& h) {
  const int32_t length = mpegFrameLength(h, f_mpgID);
  if (length == 0) return;
  // The header's 4 bytes and an optional 2-byte CRC are already read: of a 417-byte frame with
  // CRC, 411 bytes remain.
  f_reader->skipBytes(length - 4 - (h.protection_bit == 0 ? 2 : 0));
}

// Runs before nextFrame measures the frame, so whatever a descendant reads here counts towards
// frameSize.
void unaMpegAudio_layer123::ancillary_data(const unaMpegHeader&) {}

}  // namespace taliq::media
