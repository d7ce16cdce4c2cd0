/*
 * Finds an APE tag by its footer and collects eight known items. ReadFromFile steps back over an
 * ID3v1 tag, checks the footer and walks the items from the front, while SetTagItem stores each
 * value in fields_. When the walk ends, even early, the slots are copied to the public fields, so
 * items read before a break are kept. FVersion must be set before the walk, since SetTagItem
 * chooses the text conversion by it.
 */
#include "library/media/ape_tag.h"

#include <algorithm>

#include "library/media/media_text.h"

namespace taliq {
namespace {

using media::Trim;

// The position of a key is its slot in fields_, and ReadFromFile copies the slots by number (0
// title, 3 track), so both must change together.
constexpr std::array<std::string_view, 8> kKeys = {"Title", "Artist", "Album",   "Track",
                                                   "Year",  "Genre",  "Comment", "Copyright"};
constexpr size_t kValueBuffer = 250;
constexpr size_t kFooterSize = 32;

}  // namespace

void TAPEtag::ResetData() {
  FExists = false;
  FVersion = 0;
  FSize = 0;
  FTitle.clear();
  FArtist.clear();
  FAlbum.clear();
  FTrack = 0;
  FYear.clear();
  FGenre.clear();
  FComment.clear();
  FCopyright.clear();
  fields_ = {};
}

bool TAPEtag::ReadFromFile(MediaFile& stream) {
  ResetData();
  const int64_t file_size = stream.Size();
  int64_t data_shift = 0;
  if (file_size >= 128) {
    stream.Seek(file_size - 128);
    char tag[3];
    if (stream.ReadExact(tag, 3) && std::string_view(tag, 3) == "TAG") data_shift = 128;
  }
  // In a file of 1,000 bytes with an ID3v1 tag the footer starts at 1000 - 128 - 32 = 840.
  const int64_t footer_at = file_size - data_shift - static_cast<int64_t>(kFooterSize);
  if (footer_at < 0) return false;
  stream.Seek(footer_at);
  char fb[kFooterSize];
  if (!stream.ReadExact(fb, sizeof fb)) return false;
  const std::string_view footer(fb, sizeof fb);
  if (footer.substr(0, 8) != "APETAGEX") return true;

  FExists = true;
  FVersion = static_cast<int32_t>(media::Le32(footer, 8));
  const uint32_t size = media::Le32(footer, 12);
  const uint32_t fields = media::Le32(footer, 16);
  FSize = size;

  // The stored size covers the items and the footer: with 200 in the same file the first item is
  // at 672. A size larger than the file gives a negative offset and no items, but the tag still
  // counts as existing.
  const int64_t first = file_size - data_shift - int64_t{size};
  if (first >= 0) {
    stream.Seek(first);
    for (uint32_t n = 0; n < fields; ++n) {
      char head[8];
      if (!stream.ReadExact(head, sizeof head)) break;
      const uint32_t value_size = media::Le32(std::string_view(head, 8), 0);
      std::string key;
      bool terminated = false;
      while (!terminated) {
        char chunk[64];
        const int64_t at = stream.Position();
        const size_t got = stream.Read(chunk, sizeof chunk);
        if (got == 0) break;
        const std::string_view c(chunk, got);
        const size_t zero = c.find('\0');
        if (zero != std::string_view::npos) {
          key.append(c.substr(0, zero));
          // The chunk usually runs past the key into the value, so the stream goes back to the
          // byte after the zero.
          stream.Seek(at + static_cast<int64_t>(zero) + 1);
          terminated = true;
        } else {
          key.append(c);
        }
      }
      if (!terminated) break;
      const int64_t value_at = stream.Position();
      std::string buffer(kValueBuffer, '\0');
      stream.Read(buffer.data(), std::min<size_t>(value_size, kValueBuffer));
      SetTagItem(Trim(key), Trim(buffer));
      // Moves by the stored size, not by the bytes read, so a value cut at 250 bytes doesn't put
      // the next item out of step.
      stream.Seek(value_at + value_size);
    }
  }

  FTitle = fields_[0];
  FArtist = fields_[1];
  FAlbum = fields_[2];
  FTrack = static_cast<uint8_t>(media::TrackNumber(fields_[3]));
  FYear = fields_[4];
  FGenre = fields_[5];
  FComment = fields_[6];
  FCopyright = fields_[7];
  return true;
}

void TAPEtag::SetTagItem(std::string_view key, std::string_view value) {
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (!media::EqualsIgnoreCase(key, kKeys[i])) continue;
    if (FVersion <= 1000) {
      // A rejected value leaves the slot as it was.
      if (value.empty() || value.size() > 100) return;
      fields_[i] = media::Windows1252ToUtf8(value);
    } else {
      fields_[i] = std::string(value);
    }
    return;
  }
}

void TAPEtag::FSetTitle(std::string_view v) { FTitle = Trim(v); }
void TAPEtag::FSetArtist(std::string_view v) { FArtist = Trim(v); }
void TAPEtag::FSetAlbum(std::string_view v) { FAlbum = Trim(v); }
void TAPEtag::FSetYear(std::string_view v) { FYear = Trim(v); }
void TAPEtag::FSetGenre(std::string_view v) { FGenre = Trim(v); }
void TAPEtag::FSetComment(std::string_view v) { FComment = Trim(v); }
void TAPEtag::FSetCopyright(std::string_view v) { FCopyright = Trim(v); }

}  // namespace taliq
