/*
 * Reads a FLAC file in passes over one open stream: the Vorbis comments, the ID3 tags, then the
 * first 26 bytes for the stream information. Duration, bit rate and ratio are computed from these
 * fields on each call and give 0 unless FIsValid holds, which also keeps their divisors above
 * zero.
 */
#include "library/media/flac_file.h"

#include "library/media/media_file.h"
#include "library/media/media_text.h"

namespace taliq {

void TFLACfile::ResetData() {
  FChannels = 0;
  FSampleRate = 0;
  FBitsPerSample = 0;
  FFileLength = 0;
  FSamples = 0;
  FID3v1.ResetData();
  FID3v2.ResetData();
  FFlacVorbisTag.ResetData();
}

bool TFLACfile::ReadFromFile(const std::string& path) {
  ResetData();
  MediaFile file(path);
  if (!file.IsOpen()) return false;
  file.Seek(0);
  // The result is ignored because a file without comments can still be valid.
  FFlacVorbisTag.ReadFromFile(file);
  file.Seek(0);
  if (!FID3v2.ReadFromFile(file)) return false;
  if (!FID3v1.ReadFromFile(file)) return false;
  file.Seek(0);
  const std::string h = file.ReadPadded(26);
  FFileLength = file.Size();
  if (file.Failed()) return false;
  const auto b = [&](size_t i) { return media::ByteAt(h, i); };
  // 342 is the byte sum of "fLaC": 102 + 76 + 97 + 67.
  if (b(0) + b(1) + b(2) + b(3) == 342) {
    FChannels = static_cast<uint8_t>(((b(20) >> 1) & 7) + 1);
    // A 20-bit number: bytes 10 and 196 and a high nibble of 4 give 40960 + 3136 + 4 = 44,100.
    FSampleRate = uint32_t{b(18)} * 4096 + uint32_t{b(19)} * 16 + (b(20) >> 4);
    FBitsPerSample = static_cast<uint8_t>(((b(20) & 1) * 16 + (b(21) >> 4)) + 1);
    FSamples = media::Be32(h, 22);
  }
  return true;
}

bool TFLACfile::FIsValid() const {
  return FChannels > 0 && FSampleRate > 0 && FBitsPerSample > 0 && FSamples > 0;
}

double TFLACfile::FGetDuration() const {
  return FIsValid() ? double(FSamples) / FSampleRate : 0;
}

uint32_t TFLACfile::FGetBitrate() const {
  if (!FIsValid()) return 0;
  return media::TruncToUint32(double(FFileLength) / FSamples * (FSampleRate / 1000.0) * 8);
}

double TFLACfile::FGetRatio() const {
  if (!FIsValid()) return 0;
  return double(FFileLength) / (double(FChannels) * FSamples * FBitsPerSample / 8) * 100;
}

}  // namespace taliq
