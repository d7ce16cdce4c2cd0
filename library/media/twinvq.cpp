/*
 * Decodes the fixed header into stream properties, then walks the chunks from offset 16 and keeps
 * the six texts named in kChunks. A file without the "TWIN" mark still returns true with FValid
 * false, so callers need both results. FIsCorrupted judges the stored values later, and only for a
 * file that carried the mark.
 */
#include "library/media/twinvq.h"

#include <array>
#include <cmath>
#include <string_view>

#include "library/media/media_file.h"
#include "library/media/media_text.h"
#include "library/media/monkey.h"

namespace taliq {
namespace {

constexpr size_t kChunkBuffer = 250;
constexpr std::array<std::string_view, 6> kChunks = {"NAME", "COMT", "AUTH",
                                                     "(c) ", "FILE", "ALBM"};

uint16_t V16(std::string_view header, size_t offset) {
  return static_cast<uint16_t>(media::Be32(header, offset) & 0xFFFF);
}

// A text over 100 bytes is dropped whole rather than cut.
std::string converti_oemtoutf8(std::string_view data) {
  const std::string text = media::Trim(data);
  if (text.empty() || text.size() > 100) return {};
  return media::Cp437ToUtf8(text);
}

}  // namespace

void TTwinVQ::ResetData() {
  FValid = false;
  FChannelModeID = 0;
  FBitRate = 0;
  FSampleRate = 0;
  FFileSize = 0;
  FDuration = 0;
  FTitle.clear();
  FComment.clear();
  FAuthor.clear();
  FCopyright.clear();
  FOriginalFile.clear();
  FAlbum.clear();
}

bool TTwinVQ::ReadFromFile(const std::string& path) {
  ResetData();
  MediaFile file(path);
  if (!file.IsOpen()) return false;
  char hb[40];
  if (!file.ReadExact(hb, sizeof hb)) return false;
  const std::string_view h(hb, sizeof hb);
  if (h.substr(0, 4) != "TWIN") return true;

  FValid = true;
  const uint16_t mode = V16(h, 24);
  FChannelModeID = mode == 0 ? 1 : mode == 1 ? 2 : 0;
  FBitRate = static_cast<uint8_t>(media::Be32(h, 28) & 0xFF);
  const uint16_t rate = V16(h, 32);
  // The header holds rounded kilohertz for three rates; other values are multiplied, so 8 becomes
  // 8000.
  FSampleRate = rate == 11 ? 11025 : rate == 22 ? 22050 : rate == 44 ? 44100 : rate * 1000u;
  FFileSize = static_cast<uint32_t>(file.Size());
  const uint16_t bit_rate = V16(h, 28);
  // A file of 1,000,120 bytes with 100 in the field at 12 and 80 kbit/s: 1,000,000 / 125 / 80 =
  // 100 seconds.
  FDuration = bit_rate == 0 ? 0
                            : std::fabs(double(file.Size()) - V16(h, 12) - 20) / 125 / bit_rate;

  std::array<std::string, kChunks.size()> tags;
  file.Seek(16);
  while (file.Position() < file.Size()) {
    char cb[8];
    if (!file.ReadExact(cb, sizeof cb)) break;
    const std::string_view chunk(cb, sizeof cb);
    const std::string_view id = chunk.substr(0, 4);
    bool stop = id == "DATA";
    // Without the cast, a byte from 0x80 up would be negative where char is signed and would end
    // the walk.
    for (char c : id) stop = stop || static_cast<uint8_t>(c) < 0x20;
    if (stop) break;
    std::string buffer(kChunkBuffer, '\0');
    // The remainder is at most 249, so the read fits the buffer.
    file.Read(buffer.data(), V16(chunk, 4) % kChunkBuffer);
    for (size_t i = 0; i < kChunks.size(); ++i) {
      if (id == kChunks[i]) tags[i] = converti_oemtoutf8(buffer);
    }
  }
  FTitle = media::Trim(tags[0]);
  FComment = media::Trim(tags[1]);
  FAuthor = media::Trim(tags[2]);
  FCopyright = media::Trim(tags[3]);
  FOriginalFile = media::Trim(tags[4]);
  FAlbum = media::Trim(tags[5]);
  return true;
}

bool TTwinVQ::FIsCorrupted() const {
  if (!FValid) return false;
  return !(FChannelModeID != 0 && FBitRate >= 8 && FBitRate <= 192 && FSampleRate >= 8000 &&
           FSampleRate <= 44100 && FDuration >= 0.1 && FDuration <= 10000);
}

std::string TTwinVQ::FGetChannelMode() const { return ChannelModeName(FChannelModeID); }

}  // namespace taliq
