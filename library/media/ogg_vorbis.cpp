/*
 * Reads the first two Vorbis packets from the front of an Ogg stream and the sample count from its
 * last page, then derives duration and bit rate on demand. The identification packet decides
 * success; a missing comment packet only leaves the texts empty. Items collect in a local
 * VorbisTag and reach the members after the last check that can fail, so a failed read leaves the
 * reset state. FIsValid builds on FGetBitRate, which builds on FGetDuration.
 */
#include "library/media/ogg_vorbis.h"

#include <array>
#include <cmath>
#include <string_view>

#include "library/media/id3v2.h"
#include "library/media/media_file.h"
#include "library/media/media_text.h"
#include "library/media/monkey.h"

namespace taliq {
namespace {

// An Ogg page header is 27 fixed bytes plus a table of at most 255 segment lengths: 27 + 255 =
// 282.
constexpr size_t kPageHeader = 282;
constexpr size_t kIdentification = 30;
constexpr size_t kItemBuffer = 250;
constexpr int kLastPageWindows = 50;

constexpr std::array<std::string_view, 9> kNames = {"TITLE",   "ARTIST",    "ALBUM",
                                                    "TRACKNUMBER", "DATE", "GENRE",
                                                    "COMMENT", "PERFORMER", "DESCRIPTION"};

// The comments read, by kNames order, and the vendor text.
struct VorbisTag {
  std::array<std::string, kNames.size()> fields;
  std::string vendor;
  bool vendor_set = false;
};

// The first item without '=' becomes the vendor text and later ones are dropped. When a known name
// occurs twice, the later value replaces the earlier.
void SetTagItem(std::string_view item, VorbisTag& tag) {
  const size_t eq = item.find('=');
  if (eq == std::string_view::npos) {
    if (!tag.vendor_set) {
      tag.vendor = std::string(media::WellFormedUtf8Prefix(item));
      tag.vendor_set = true;
    }
    return;
  }
  const std::string name = media::AsciiUpper(item.substr(0, eq));
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (name == kNames[i]) {
      tag.fields[i] = std::string(media::WellFormedUtf8Prefix(media::Trim(item.substr(eq + 1))));
    }
  }
}

// Reads the vendor text and the comments from the stream's position until the count is
// reached or the stream ends.
void ReadTag(MediaFile& file, VorbisTag& tag) {
  uint32_t count = 0;
  // Pass 0 reads the vendor text and then the count, so the bound grows while the loop runs: with
  // a count of 3, passes 1 to 3 read the comments.
  for (uint32_t index = 0; index <= count; ++index) {
    if (file.Position() >= file.Size()) return;
    char lb[4];
    if (!file.ReadExact(lb, 4)) return;
    const uint32_t length = media::Le32(std::string_view(lb, 4), 0);
    const int64_t start = file.Position();
    std::string buffer(kItemBuffer, '\0');
    file.Read(buffer.data(), std::min<size_t>(length, kItemBuffer));
    SetTagItem(media::Trim(buffer), tag);
    // Going by the declared length rather than by the bytes read keeps the next item aligned when
    // this one is longer than the buffer.
    file.Seek(start + length);
    if (index == 0) {
      char cb[4];
      if (!file.ReadExact(cb, 4)) return;
      count = media::Le32(std::string_view(cb, 4), 0);
    }
  }
}

uint32_t GetSamples(MediaFile& file) {
  for (int i = 1; i <= kLastPageWindows; ++i) {
    // Windows of 251 bytes step back by 241, so neighbours share 10 bytes and a marker lying
    // across a border is still found whole. Fifty steps reach 12,060 bytes from the end.
    const int64_t at = file.Size() - (241 * int64_t{i} + 10);
    if (at < 0) continue;
    file.Seek(at);
    const std::string window = file.ReadPadded(251);
    for (int pos = 241; pos >= 0; --pos) {
      if (std::string_view(window).substr(pos, 4) != "OggS") continue;
      file.Seek(at + pos);
      const std::string page = file.ReadPadded(kPageHeader);
      // Offset 6 holds the 64-bit granule position, which in Vorbis counts samples; the low 32
      // bits are kept.
      return static_cast<uint32_t>(media::Le64(page, 6));
    }
  }
  return 0;
}

}  // namespace

void TOggVorbis::ResetData() {
  FFileSize = 0;
  FChannelModeID = 0;
  FSampleRate = 0;
  FBitRateNominal = 0;
  FSamples = 0;
  FID3v2Size = 0;
  FTitle.clear();
  FArtist.clear();
  FAlbum.clear();
  FTrack = 0;
  FDate.clear();
  FGenre.clear();
  FComment.clear();
  FVendor.clear();
}

bool TOggVorbis::ReadFromFile(const std::string& path) {
  ResetData();
  MediaFile file(path);
  if (!file.IsOpen()) return false;
  const int64_t file_size = file.Size();
  const int32_t id3_size = ID3v2TagSize(file.ReadPadded(10), file_size);

  file.Seek(id3_size);
  const std::string first = file.ReadPadded(kPageHeader);
  if (first.substr(0, 4) != "OggS") return false;
  // Byte 26 gives the number of segment lengths after the fixed 27 bytes; with one segment the
  // packet starts 28 bytes into the page.
  file.Seek(id3_size + 27 + media::ByteAt(first, 26));
  char ib[kIdentification];
  if (!file.ReadExact(ib, sizeof ib)) return false;
  const std::string_view ident(ib, sizeof ib);
  if (ident.substr(0, 7) != "\x01vorbis") return false;

  VorbisTag tag;
  const int64_t second_at = file.Position();
  const std::string second = file.ReadPadded(kPageHeader);
  file.Seek(second_at + 27 + media::ByteAt(second, 26));
  if (file.ReadPadded(7) == "\x03vorbis") ReadTag(file, tag);
  const uint32_t samples = GetSamples(file);

  FFileSize = file_size;
  FChannelModeID = media::ByteAt(ident, 11);
  FSampleRate = media::Le32(ident, 12);
  const auto nominal = static_cast<int32_t>(media::Le32(ident, 20));
  FBitRateNominal = static_cast<uint16_t>(media::TruncToInt32(std::nearbyint(nominal / 1000.0)));
  FSamples = samples;
  FID3v2Size = id3_size;
  FTitle = tag.fields[0];
  FArtist = tag.fields[1].empty() ? tag.fields[7] : tag.fields[1];
  FAlbum = tag.fields[2];
  FTrack = static_cast<uint8_t>(media::TrackNumber(tag.fields[3]));
  FDate = tag.fields[4];
  FGenre = tag.fields[5];
  FComment = tag.fields[6].empty() ? tag.fields[8] : tag.fields[6];
  FVendor = tag.vendor;
  return true;
}

double TOggVorbis::FGetDuration() const {
  if (FSamples > 0) return FSampleRate == 0 ? 0 : double(FSamples) / FSampleRate;
  if (FBitRateNominal != 0 && FChannelModeID != 0) {
    // For 1,600,000 bytes at 128 kbit/s and two channels: 1,600,000 / 128 / 2 / 125 * 2 = 100
    // seconds.
    return double(FFileSize - FID3v2Size) / FBitRateNominal / FChannelModeID / 125 * 2;
  }
  return 0;
}

uint32_t TOggVorbis::FGetBitRate() const {
  const double duration = FGetDuration();
  if (duration <= 0) return 0;
  return static_cast<uint32_t>(
      media::TruncToInt32(std::nearbyint(double(FFileSize - FID3v2Size) / duration / 125)));
}

bool TOggVorbis::FIsValid() const {
  return (FChannelModeID == 1 || FChannelModeID == 2) && FSampleRate != 0 &&
         FGetDuration() > 0.1 && (FGetBitRate() & 0xFFFF) != 0;
}

std::string TOggVorbis::FGetChannelMode() const { return ChannelModeName(FChannelModeID); }

}  // namespace taliq
