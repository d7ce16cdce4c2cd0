/*
 * Reads an ID3v2 tag into text fields in two stages. ReadFromFile checks the header and sizes the
 * tag, then ReadFrames walks the frames and SetTagItem files the known ones in numbered slots,
 * decoded or as raw bytes. Afterwards the slots are turned into the F fields, with fallbacks for
 * title, artist, album and year. The slot numbers tie the name tables, the two raw slots and
 * ReadFromFile together, so they must change together. The tag size is compared with the stream's
 * absolute position, so the tag has to start at offset 0.
 */
#include "library/media/id3v2.h"

#include <algorithm>

#include "foundation/text_utf8.h"
#include "library/media/media_text.h"

namespace taliq {
namespace {

using media::Trim;

// Bytes kept of one frame, its encoding byte included; the rest of a longer frame is skipped.
constexpr size_t kFrameBuffer = 500;

// Frame identifiers of versions 2.3/2.4 and 2.2, in slot order.
constexpr std::array<std::string_view, TID3v2::kFrameCount> kNew = {
    "TIT2", "TPE1", "TALB", "TRCK", "TYER", "TCON", "COMM", "TCOM",
    "TENC", "TCOP", "TLAN", "WXXX", "TDRC", "TOPE", "TIT1", "TOAL"};
// A frame stands at the same index here as its counterpart in kNew, because the slots are read by
// number whatever the version: TYE and TYER both land in slot 4.
constexpr std::array<std::string_view, TID3v2::kFrameCount> kOld = {
    "TT2", "TP1", "TAL", "TRK", "TYE", "TCO", "COM", "TCM",
    "TEN", "TCR", "TLA", "WXX", "TOR", "TOA", "TT1", "TOT"};

// 0-based slots of the comment and link frames, stored whole.
constexpr int kCommentSlot = 6;
constexpr int kLinkSlot = 11;

// Text of an 8-bit slot: trimmed; 1 to 100 bytes are converted from Windows-1252, anything
// else gives nothing. A decoded slot is only trimmed.
std::string GetANSI(const TID3v2::Slot& slot) {
  if (slot.decoded) return Trim(slot.text);
  std::string s = Trim(slot.text);
  if (s.empty() || s.size() > 100) return {};
  return media::Windows1252ToUtf8(s);
}

// Text of a title, artist or album slot: decoded text as it is, 8-bit text from Windows-1252,
// neither trimmed nor limited.
std::string FinalText(const TID3v2::Slot& slot) {
  return slot.decoded ? slot.text : media::Windows1252ToUtf8(slot.text);
}

// Text of an encoded string whose encoding byte is `encoding`.
TID3v2::Slot DecodeText(uint8_t encoding, std::string_view bytes) {
  switch (encoding) {
    case 0:
      // Stays as raw bytes with decoded false, so that GetANSI or FinalText does the Windows-1252
      // step later.
      return {std::string(media::UpToZero(bytes)), false};
    case 1:
      return {media::Utf16BomToUtf8(bytes, false), true};
    case 2:
      return {media::Utf16BomToUtf8(bytes, true), true};
    case 3:
      // Stopping at the first malformed sequence also drops a character split by the end of the
      // frame buffer.
      return {std::string(media::WellFormedUtf8Prefix(media::UpToZero(bytes))), true};
    default:
      // An encoding the standard does not define: the bytes as 8-bit text.
      return {std::string(media::UpToZero(bytes)), false};
  }
}

// The text of a comment or link frame after its description (and language, `with_language`).
std::string ExtractText(std::string_view s, bool with_language) {
  if (s.empty()) return {};
  const auto e = static_cast<uint8_t>(s[0]);
  const bool wide = e == 1 || e == 2;
  // Skips the encoding byte and, for a comment, the three bytes of language code after it.
  s.remove_prefix(std::min(s.size(), size_t{with_language ? 4u : 1u}));
  size_t cut = 0;
  if (wide) {
    // Steps by whole 16-bit units, so that zero bytes of two neighbouring units, as in 41 00 00
    // 01, are not taken for the terminator.
    size_t i = 0;
    while (i + 1 < s.size() && !(s[i] == '\0' && s[i + 1] == '\0')) i += 2;
    cut = i + 1 < s.size() ? i + 2 : 1;
  } else {
    // With the description "abc" the zero is at index 3 and 4 bytes are cut; without a zero the
    // whole string is the text.
    const size_t zero = s.find('\0');
    cut = zero == std::string_view::npos ? 0 : zero + 1;
  }
  s.remove_prefix(std::min(cut, s.size()));
  return GetANSI(DecodeText(e, s));
}

// Joins the low 7 bits of four bytes and ignores their high bits: 00 00 02 01 gives 2 * 128 + 1 =
// 257.
uint32_t Synchsafe(std::string_view b) {
  return (media::ByteAt(b, 0) & 0x7Fu) << 21 | (media::ByteAt(b, 1) & 0x7Fu) << 14 |
         (media::ByteAt(b, 2) & 0x7Fu) << 7 | (media::ByteAt(b, 3) & 0x7Fu);
}

}  // namespace

int32_t ID3v2TagSize(std::string_view header, int64_t file_size) {
  if (header.size() < 10 || header.substr(0, 3) != "ID3") return 0;
  // The size bytes are taken unmasked, as the tag writers of old files expect.
  int64_t size = int64_t{media::ByteAt(header, 6)} * (1 << 21) +
                 int64_t{media::ByteAt(header, 7)} * (1 << 14) +
                 int64_t{media::ByteAt(header, 8)} * (1 << 7) + media::ByteAt(header, 9) + 10;
  // Flag 0x10 announces a 10-byte footer: size bytes 00 00 02 01 give 267 without it and 277 with
  // it.
  if (media::ByteAt(header, 5) & 0x10) size += 10;
  // Even four size bytes of 255 stay below 2^30, so the cast cannot overflow.
  return size > file_size ? 0 : static_cast<int32_t>(size);
}

// Empties the slots as well as the fields, so that a reused object cannot carry frames of the
// previous file into the next one.
void TID3v2::ResetData() {
  FExists = false;
  FVersionID = 0;
  FSize = 0;
  FTitle.clear();
  FArtist.clear();
  FAlbum.clear();
  FTrack = 0;
  FTrackString.clear();
  FYear.clear();
  FGenre.clear();
  FComment.clear();
  FComposer.clear();
  FEncoder.clear();
  FCopyright.clear();
  FLanguage.clear();
  FLink.clear();
  frames_ = {};
}

bool TID3v2::ReadFromFile(MediaFile& stream) {
  ResetData();
  char header[10];
  if (!stream.ReadExact(header, sizeof header)) return false;
  const std::string_view h(header, sizeof header);
  if (h.substr(0, 3) != "ID3") return true;
  FExists = true;
  FVersionID = static_cast<uint8_t>(h[3]);
  FSize = ID3v2TagSize(h, stream.Size());
  // An unsupported version or a size of 0 still counts as success: FExists and FVersionID are set
  // and the texts stay empty.
  if (FVersionID < 2 || FVersionID > 4 || FSize <= 0) return true;
  ReadFrames(stream, FVersionID, stream.Size());

  // Slots 14, 13 and 15 stand in when the main title, artist or album frame is missing or empty.
  FTitle = FinalText(frames_[0].text.empty() ? frames_[14] : frames_[0]);
  FArtist = FinalText(frames_[1].text.empty() ? frames_[13] : frames_[1]);
  FAlbum = FinalText(frames_[2].text.empty() ? frames_[15] : frames_[2]);
  FTrackString = GetANSI(frames_[3]);
  FTrack = static_cast<uint16_t>(media::TrackNumber(FTrackString));
  FYear = GetANSI(frames_[4]);
  if (FYear.empty()) FYear = std::string(FirstCodePoints(GetANSI(frames_[12]), 4));
  FGenre = GetANSI(frames_[5]);
  // Drops a leading numeric reference up to the last parenthesis: "(17)Rock" becomes "Rock".
  const size_t paren = FGenre.rfind(')');
  if (paren != std::string::npos) FGenre.erase(0, paren + 1);
  FComment = ExtractText(frames_[kCommentSlot].text, true);
  FComposer = GetANSI(frames_[7]);
  FEncoder = GetANSI(frames_[8]);
  FCopyright = GetANSI(frames_[9]);
  FLanguage = GetANSI(frames_[10]);
  FLink = ExtractText(frames_[kLinkSlot].text, false);
  return true;
}

void TID3v2::ReadFrames(MediaFile& stream, uint8_t version, int64_t file_size) {
  const bool old = version <= 2;
  const size_t header_size = old ? 6 : 10;
  while (stream.Position() < FSize && stream.Position() + 1 < file_size) {
    char hb[10] = {};
    if (!stream.ReadExact(hb, header_size)) return;
    const std::string_view h(hb, header_size);
    // Frame names begin with a capital letter, so the zero padding after the last frame ends the
    // walk here.
    if (h[0] < 'A' || h[0] > 'Z') return;
    const std::string_view id = h.substr(0, old ? 3 : 4);
    uint32_t size = 0;
    if (old) {
      size = media::Be24(h, 3);
    } else if (version == 4) {
      size = Synchsafe(h.substr(4, 4));
    } else {
      size = media::Be32(h, 4);
      if (size >= 0x80000000u) return;
    }
    const int64_t data_start = stream.Position();
    // A fresh zero-filled buffer per frame: SetTagItem gets all 500 bytes whatever the frame's
    // size, and the zeros end a shorter text.
    std::string buffer(kFrameBuffer, '\0');
    stream.Read(buffer.data(), std::min<size_t>(size, kFrameBuffer));
    if (stream.Failed()) return;
    const bool compressed = !old && (static_cast<uint8_t>(h[9]) & 0x80);
    if (!compressed) SetTagItem(id, buffer, version);
    // Seeks from the start of the data, since a frame over 500 bytes was read only in part; the
    // next header follows its full declared size.
    stream.Seek(data_start + size);
  }
}

// Files one frame in the slot whose name matches. Unknown names are ignored, and a repeated frame
// replaces the earlier one.
void TID3v2::SetTagItem(std::string_view id, std::string_view data, uint8_t version) {
  const auto& names = version <= 2 ? kOld : kNew;
  for (int i = 0; i < kFrameCount; ++i) {
    if (names[i] != id) continue;
    if (i == kCommentSlot || i == kLinkSlot) {
      // Kept with the encoding byte and description in front, which ExtractText needs to find
      // where the text begins.
      frames_[i] = {std::string(data), false};
      return;
    }
    const uint8_t encoding = media::ByteAt(data, 0);
    const std::string_view text = data.substr(std::min<size_t>(1, data.size()));
    if (encoding == 1) {
      // Without a byte-order mark the text is not taken.
      const uint8_t b1 = media::ByteAt(data, 1);
      const uint8_t b2 = media::ByteAt(data, 2);
      const bool mark = data.size() > 2 && (b1 == 0xFF || b1 == 0xFE || b2 == 0xFE || b2 == 0xFF);
      // The empty slot lets the fallback frames take over for title, artist and album.
      frames_[i] = mark ? DecodeText(1, text) : Slot{{}, true};
    } else {
      frames_[i] = DecodeText(encoding, text);
    }
    return;
  }
}

// The setters change only the object in memory, and the next ReadFromFile clears their values
// again. Trim also removes control characters at both ends, not just spaces.
void TID3v2::FSetTitle(std::string_view v) { FTitle = Trim(v); }
void TID3v2::FSetArtist(std::string_view v) { FArtist = Trim(v); }
void TID3v2::FSetAlbum(std::string_view v) { FAlbum = Trim(v); }
void TID3v2::FSetYear(std::string_view v) { FYear = Trim(v); }
void TID3v2::FSetGenre(std::string_view v) { FGenre = Trim(v); }
void TID3v2::FSetComment(std::string_view v) { FComment = Trim(v); }
void TID3v2::FSetComposer(std::string_view v) { FComposer = Trim(v); }
void TID3v2::FSetEncoder(std::string_view v) { FEncoder = Trim(v); }
void TID3v2::FSetCopyright(std::string_view v) { FCopyright = Trim(v); }
void TID3v2::FSetLanguage(std::string_view v) { FLanguage = Trim(v); }
void TID3v2::FSetLink(std::string_view v) { FLink = Trim(v); }

}  // namespace taliq
