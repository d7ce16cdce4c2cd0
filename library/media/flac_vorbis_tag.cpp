/*
 * Walks the metadata blocks of a FLAC stream up to the Vorbis comment block and picks seven named
 * comments from it. ReadFromFile steps from header to header in the file; parse_tags then works on
 * a copy of the block in memory, where each read moves one shared offset forward.
 */
#include "library/media/flac_vorbis_tag.h"

#include <array>
#include <utility>

#include "library/media/media_text.h"

namespace taliq {
namespace {

constexpr uint32_t kMaxCommentBlock = 2048;
constexpr int kMaxSkippedBlocks = 11;

}  // namespace

uint32_t chars_2_dword(std::string_view text) {
  if (text.size() == 3) return media::Be24(text, 0);
  if (text.size() == 4) return media::Le32(text, 0);
  return 0;
}

void TFlacVorbisTag::ResetData() {
  FTitle.clear();
  FArtist.clear();
  FAlbum.clear();
  FGenre.clear();
  FYear.clear();
  FComment.clear();
  FURL.clear();
  FExists = false;
}

bool TFlacVorbisTag::ReadFromFile(MediaFile& stream) {
  char marker[4];
  if (!stream.ReadExact(marker, 4) || std::string_view(marker, 4) != "fLaC") return false;
  int skipped = 0;
  while (stream.Position() < stream.Size()) {
    char hb[4];
    if (!stream.ReadExact(hb, 4)) return false;
    const std::string_view header(hb, 4);
    const uint32_t length = chars_2_dword(header.substr(1, 3));
    // The top bit only flags the last block, so it is masked off before the type is compared.
    if ((static_cast<uint8_t>(header[0]) & 0x7F) == 4) {
      if (length > kMaxCommentBlock) return false;
      std::string block(length, '\0');
      // Cuts the block to the bytes the file really had, so the filler zeros are not parsed.
      block.resize(stream.Read(block.data(), length));
      parse_tags(block);
      return true;
    }
    stream.Seek(stream.Position() + length);
    if (++skipped >= kMaxSkippedBlocks) return false;
  }
  return false;
}

void TFlacVorbisTag::parse_tags(std::string_view block) {
  static const std::array<std::pair<std::string_view, std::string TFlacVorbisTag::*>, 7> kNames = {{
      {"TITLE=", &TFlacVorbisTag::FTitle},
      {"ALBUM=", &TFlacVorbisTag::FAlbum},
      {"ARTIST=", &TFlacVorbisTag::FArtist},
      {"DESCRIPTION=", &TFlacVorbisTag::FComment},
      {"GENRE=", &TFlacVorbisTag::FGenre},
      {"DATE=", &TFlacVorbisTag::FYear},
      {"CONTACT=", &TFlacVorbisTag::FURL},
  }};
  size_t at = 0;
  // Each length is bounded by what is left of the block.
  auto take = [&](uint32_t length) {
    const size_t n = std::min<size_t>(length, block.size() - at);
    const std::string_view text = block.substr(at, n);
    at += n;
    return text;
  };
  auto read32 = [&]() {
    // With fewer than 4 bytes left the number is 0 and the offset goes to the end, which stops the
    // loop below.
    const uint32_t v = at + 4 <= block.size() ? media::Le32(block, at) : 0;
    at = std::min(at + 4, block.size());
    return v;
  };
  // The vendor text comes before the comments and is skipped.
  take(read32());
  const uint32_t count = read32();
  // The offset check ends the loop when the count claims more comments than the block holds.
  for (uint32_t i = 0; i < count && at < block.size(); ++i) {
    const std::string_view comment = take(read32());
    for (const auto& [prefix, field] : kNames) {
      // Names match in capitals only; of two comments with the same name the later one stays.
      if (comment.starts_with(prefix)) this->*field = std::string(comment.substr(prefix.size()));
    }
  }
  FExists = true;
}

}  // namespace taliq
