/*
 * Walks the nested boxes of an MP4 file and picks out picture size, duration and audio format.
 * readFile clears the previous tree and starts readAtom on the whole file; readAtom calls itself
 * for boxes with children and hands the others of interest to a read_ method. Those methods write
 * straight into the result fields, so where several boxes supply the same value, the last one in
 * file order wins. Errors are not returned but set in fcurrentState, which every level of the
 * recursion tests before it goes on.
 */
#include "library/media/mp4_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <utility>

#include "library/media/media_text.h"

namespace taliq {
namespace {

constexpr int kMaxDepth = 16;
// A file of any use holds far fewer boxes: the walk of a hostile one ends here.
constexpr int64_t kMaxBoxes = 1000000;
// Boxes kept in the tree (parents and the boxes a reader reads).
constexpr size_t kMaxKeptBoxes = 10000;
constexpr int64_t kMaxUuid = 4096;
constexpr size_t kXmpWindow = 100;

// A positive decimal number, or 0.
uint32_t PositiveNumber(std::string_view text) {
  uint32_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be digits: "25" passes, while "25 ", "-5", an empty text or a number
  // beyond 32 bits gives 0, which the callers take as absent.
  return ec == std::errc() && ptr == text.data() + text.size() ? v : 0;
}

// Up to 100 characters after the first `marker` of `text`; nothing when it does not occur.
std::string_view After(std::string_view text, std::string_view marker) {
  const size_t at = text.find(marker);
  if (at == std::string_view::npos) return {};
  return text.substr(at + marker.size(), kXmpWindow);
}

// Without a quote find gives npos, and the whole text is returned.
std::string_view BeforeQuote(std::string_view text) { return text.substr(0, text.find('"')); }

}  // namespace

// Compares all four characters, so the blank in "url " counts. An enum value without a row here is
// never returned; its boxes come out as at_unknown and readAtom steps over them.
tatomtype assignType(std::string_view header) {
  static constexpr std::array<std::pair<std::string_view, tatomtype>, 40> kTypes = {{
      {"ftyp", tatomtype::at_ftyp},
      {"uuid", tatomtype::at_uuid},
      {"moov", tatomtype::at_moov},
      {"mdat", tatomtype::at_mdat},
      {"mvhd", tatomtype::at_mvhd},
      {"iods", tatomtype::at_iods},
      {"trak", tatomtype::at_trak},
      {"tkhd", tatomtype::at_tkhd},
      {"mdia", tatomtype::at_mdia},
      {"mdhd", tatomtype::at_mdhd},
      {"hdlr", tatomtype::at_hdlr},
      {"minf", tatomtype::at_minf},
      {"vmhd", tatomtype::at_vmhd},
      {"dinf", tatomtype::at_dinf},
      {"dref", tatomtype::at_dref},
      {"stbl", tatomtype::at_stbl},
      {"url ", tatomtype::at_url},
      {"stsd", tatomtype::at_stsd},
      {"avc1", tatomtype::at_avc1},
      {"avcC", tatomtype::at_avcC},
      {"btrt", tatomtype::at_btrt},
      {"stts", tatomtype::at_stts},
      {"stss", tatomtype::at_stss},
      {"stsc", tatomtype::at_stsc},
      {"stsz", tatomtype::at_stsz},
      {"stco", tatomtype::at_stco},
      {"smhd", tatomtype::at_smhd},
      {"mp4a", tatomtype::at_mp4a},
      {"esds", tatomtype::at_esds},
      {"udta", tatomtype::at_udta},
      {"meta", tatomtype::at_meta},
      {"ilst", tatomtype::at_ilst},
      {"gsst", tatomtype::at_gsst},
      {"data", tatomtype::at_data},
      {"gstd", tatomtype::at_gstd},
      {"gssd", tatomtype::at_gssd},
      {"gspu", tatomtype::at_gspu},
      {"gspm", tatomtype::at_gspm},
      {"gshh", tatomtype::at_gshh},
      {"ctoo", tatomtype::at_ctoo},
  }};
  for (const auto& [name, type] : kTypes) {
    if (name == header) return type;
  }
  return tatomtype::at_unknown;
}

// Decides how readAtom descends: a parent's children start right after its 8-byte header, while a
// dual-state box has fields of its own before them. A type moved to either group is also kept in
// the tree, because Kept asks here first.
tatomBoxType HeadertoBoxType(tatomtype type) {
  switch (type) {
    case tatomtype::at_moov:
    case tatomtype::at_trak:
    case tatomtype::at_mdia:
    case tatomtype::at_minf:
    case tatomtype::at_stbl:
    case tatomtype::at_gsst:
    case tatomtype::at_gstd:
    case tatomtype::at_gssd:
    case tatomtype::at_gspu:
    case tatomtype::at_gspm:
    case tatomtype::at_gshh:
      return tatomBoxType::PARENT_ATOM;
    case tatomtype::at_stsd:
    case tatomtype::at_mp4a:
      return tatomBoxType::DUAL_STATE_ATOM;
    default:
      return tatomBoxType::CHILD_ATOM;
  }
}

// The returned pointer is only borrowed. It stays good while its siblings are added, since the
// vectors move the owning pointers and not the boxes, and it ends with the next freeAtoms.
tatom* tatom::create(std::string_view header, uint32_t size, tatom* parent,
                     std::vector<std::unique_ptr<tatom>>& top_level) {
  auto atom = std::make_unique<tatom>();
  atom->mparent = parent;
  atom->msize = size;
  atom->mtype = assignType(header);
  atom->mboxtype = HeadertoBoxType(atom->mtype);
  tatom* raw = atom.get();
  (parent ? parent->mchilds : top_level).push_back(std::move(atom));
  return raw;
}

// The message is dropped; only the state tells callers that the walk stopped.
void TMP4Parser::Error(std::string_view) { fcurrentState = tparserState::PARSER_ERROR; }

void TMP4Parser::freeAtoms() {
  // Destroys the whole tree, so pointers taken from atoms() before a new read dangle after it.
  atoms_.clear();
  walked_ = 0;
  kept_ = 0;
}

namespace {

// Parents, sample entries and the boxes with a reader (or, for "mdat", a mark) are kept; every
// other box is only stepped over.
bool Kept(tatomtype type) {
  switch (HeadertoBoxType(type)) {
    case tatomBoxType::PARENT_ATOM:
    case tatomBoxType::DUAL_STATE_ATOM:
      return true;
    default:
      break;
  }
  switch (type) {
    case tatomtype::at_mvhd:
    case tatomtype::at_tkhd:
    case tatomtype::at_uuid:
    case tatomtype::at_avc1:
    case tatomtype::at_mdat:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TMP4Parser::readFile(const std::string& path) {
  freeAtoms();
  hasMDAT = false;
  fwidth = 0;
  fheight = 0;
  fduration = 0;
  faudioFound = false;
  fcurrentState = tparserState::PARSER_PROCESSING;
  MediaFile file(path);
  if (file.IsOpen()) {
    file.Seek(0);
    readAtom(file, nullptr, file.Size(), 0);
  } else {
    Error("cannot open the file");
  }
  // Size and duration count only when a "mdat" box was reached, even if the walk found them
  // earlier. The audio fields are not touched here.
  if (!hasMDAT) {
    fwidth = 0;
    fheight = 0;
    fduration = 0;
  }
}

// `size` counts 8 bytes more than the children occupy, because callers pass a box size that
// includes the header while the file already stands behind it. The top level passes the file size.
void TMP4Parser::readAtom(MediaFile& file, tatom* parent, int64_t size, int depth) {
  if (fcurrentState == tparserState::PARSER_ERROR) return;
  if (depth > kMaxDepth) {
    Error("boxes nested too deep");
    return;
  }
  const int64_t origin = file.Position();
  int64_t consumed = 0;
  // The 8 added here takes the counted header off again: a parent of 108 bytes has 100 bytes of
  // children, and the loop ends once `consumed` reaches 100.
  while (consumed + 8 < size && fcurrentState != tparserState::PARSER_ERROR) {
    if (origin + consumed + 8 > file.Size()) {
      Error("box header past the end of the file");
      return;
    }
    // Counts over all depths of one read, not per parent.
    if (++walked_ > kMaxBoxes) {
      Error("too many boxes");
      return;
    }
    // Seeks from `origin` each time, because the readers and the recursion leave the file position
    // wherever they stopped.
    file.Seek(origin + consumed);
    char hb[8];
    if (!file.ReadExact(hb, 8)) {
      Error("box header cut short");
      return;
    }
    const std::string_view header(hb, 8);
    const std::string_view type = header.substr(4, 4);
    int64_t box = media::Be32(header, 0);
    // A size of 1 announces a 64-bit size after the type. It is followed for "mdat" only; with any
    // other type the 1 stays and fails the 8-byte minimum.
    if (box == 1 && type == "mdat") {
      char lb[8];
      if (!file.ReadExact(lb, 8)) {
        Error("box header cut short");
        return;
      }
      const uint64_t large = media::Be64(std::string_view(lb, 8), 0);
      // Clamped so that a huge value cannot turn negative and slip past the next check; it then
      // ends as a truncated box.
      box = large > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(large);
    }
    if (box > size - consumed) {
      Error("box truncated");
      return;
    }
    const tatomtype kind = assignType(type);
    // The minimum size is tested before stepping, since a box of 0 would leave `consumed`
    // unchanged and repeat the same header until the box limit.
    if (!Kept(kind)) {
      if (box < 8) {
        Error("box smaller than its header");
        return;
      }
      consumed += box;
      continue;
    }
    if (++kept_ > kMaxKeptBoxes) {
      Error("too many boxes to keep");
      return;
    }
    // The tree stores 32 bits, so a larger "mdat" is recorded as UINT32_MAX; the walk itself goes
    // on with the full `box`.
    tatom* atom = tatom::create(type, static_cast<uint32_t>(std::min<int64_t>(box, UINT32_MAX)),
                                parent, atoms_);
    const int64_t body = origin + consumed + 8;
    switch (atom->mboxtype) {
      case tatomBoxType::PARENT_ATOM:
        readAtom(file, atom, box, depth + 1);
        break;
      case tatomBoxType::DUAL_STATE_ATOM:
        if (atom->mtype == tatomtype::at_mp4a) {
          faudioFound = true;
          // The sample entry has 28 bytes of fields before its child boxes. Offsets 17 and 19 are
          // the low bytes of the 16-bit channel count and sample size, so 16 bits give 2 bytes per
          // sample. The rate is 16.16 fixed point and only its whole part is read: AC 44 at offset
          // 24 is 44100.
          const std::string entry = file.ReadPadded(28);
          fAudioChannels = media::ByteAt(entry, 17);
          fsample_bytes_per_sample = media::ByteAt(entry, 19) / 8u;
          faudiosamplingRate = media::Be16(entry, 24);
          file.Seek(body + 28);
          readAtom(file, atom, box - 28, depth + 1);
        } else {
          // Skips the version, flags and entry count that precede the sample entries of "stsd".
          // Taking the same 8 off the size keeps the end of the children where it was.
          file.Seek(body + 8);
          readAtom(file, atom, box - 8, depth + 1);
        }
        break;
      default:
        switch (atom->mtype) {
          case tatomtype::at_mvhd: read_mvhd(file, box - 8); break;
          case tatomtype::at_tkhd: read_tkhd(file, box - 8); break;
          case tatomtype::at_uuid: read_uuid(file, box - 8); break;
          case tatomtype::at_avc1: read_avc1(file, box - 8); break;
          case tatomtype::at_mdat: hasMDAT = true; break;
          default: break;
        }
        break;
    }
    if (file.Failed()) {
      Error("stream error");
      return;
    }
    // Tested only after the box was handled, so an "mdat" with a size of 0 still sets hasMDAT and
    // the values found before it survive, although the walk ends in PARSER_ERROR.
    if (box < 8) {
      Error("box smaller than its header");
      return;
    }
    consumed += box;
  }
}

void TMP4Parser::read_mvhd(MediaFile& file, int64_t length) {
  if (length < 20) return;
  const std::string head = file.ReadPadded(1);
  uint64_t scale = 0;
  uint64_t duration = 0;
  if (media::ByteAt(head, 0) == 1) {
    // Version 1: 64-bit creation and modification times and duration.
    if (length < 32) return;
    // The version byte is already consumed, so each offset in `d` is one less than in the box
    // body: the time scale at 20 is read at 19.
    const std::string d = file.ReadPadded(31);
    scale = media::Be32(d, 19);
    duration = media::Be64(d, 23);
  } else {
    const std::string d = file.ReadPadded(19);
    scale = media::Be32(d, 11);
    duration = media::Be32(d, 15);
  }
  if (scale == 0) {
    Error("movie time scale of 0");
    return;
  }
  // Fractions of a second are cut: a duration of 36300 at a scale of 600 gives 60.
  fduration = static_cast<uint32_t>(std::min<uint64_t>(duration / scale, UINT32_MAX));
}

void TMP4Parser::read_tkhd(MediaFile& file, int64_t length) {
  if (length <= 81) return;
  const std::string d = file.ReadPadded(82);
  // Each read starts two bytes ahead of a 16.16 field of the version 0 layout, which puts the
  // whole part in the low half: 00 00 07 80 reads as 1920. This is also why 82 bytes are enough.
  const uint32_t width = media::Be32(d, 74);
  const uint32_t height = media::Be32(d, 78);
  // Tracks without a picture, such as audio, carry 0 by 0 and must not wipe the size of a video
  // track read before.
  if (width != 0 && height != 0) {
    fwidth = width;
    fheight = height;
  }
}

void TMP4Parser::read_avc1(MediaFile& file, int64_t length) {
  if (length <= 27) return;
  const std::string d = file.ReadPadded(28);
  const uint16_t width = media::Be16(d, 24);
  const uint16_t height = media::Be16(d, 26);
  if (width != 0 && height != 0) {
    fwidth = width;
    fheight = height;
  }
}

// Never looks at the box's identifier; it searches the first 4,096 bytes for XMP attributes, so a
// box without them changes nothing. The markers contain a line break and four blanks, and text
// laid out differently does not match.
void TMP4Parser::read_uuid(MediaFile& file, int64_t length) {
  length = std::min(length, kMaxUuid);
  if (length < 200) return;
  const std::string text = file.ReadPadded(static_cast<size_t>(length));
  const std::string_view t(text);
  const std::string_view d = After(t, "<xmpDM:duration\n    xmpDM:value=\"");
  if (!d.empty()) {
    const uint32_t value = PositiveNumber(BeforeQuote(d));
    // Searched only within the 100 characters that follow the value's opening quote. A value of
    // "2500" with a scale of "1/25" gives 2500 / 25 = 100 seconds.
    const std::string_view scale_at = After(d, "\"1/");
    const uint32_t scale = PositiveNumber(BeforeQuote(scale_at));
    if (value > 0 && scale > 0) fduration = value / scale;
  }
  const std::string_view f = After(t, "<xmpDM:videoFrameSize\n    stDim:w=\"");
  if (!f.empty()) {
    const uint32_t w = PositiveNumber(BeforeQuote(f));
    const uint32_t h = PositiveNumber(BeforeQuote(After(f, "stDim:h=\"")));
    if (w > 0 && h > 0) {
      fwidth = w;
      fheight = h;
    }
  }
}

}  // namespace taliq
