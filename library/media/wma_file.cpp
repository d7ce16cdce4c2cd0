/*
 * Walks the objects inside an ASF header, gathers raw numbers and UTF-16 texts in a FileData, and
 * publishes them to the members only if the numbers fall in accepted ranges. ReadObject dispatches
 * on the GUID and parses through a Cursor, so a truncated object ends early and keeps what was
 * stored before. Both description objects write to the same Tag slots, so the one later in the
 * file wins. A true result means only that the file was opened; FValid tells whether the members
 * hold data.
 */
#include "library/media/wma_file.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "library/media/media_file.h"
#include "library/media/media_text.h"
#include "library/media/monkey.h"

namespace taliq {
namespace {

// GUIDs as they lie in the file.
constexpr std::string_view kHeaderObject{
    "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16};
// The explicit length 16 is needed because the bytes include zeros, at which a plain literal would
// end.
constexpr std::string_view kFileProperties{
    "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16};
constexpr std::string_view kStreamProperties{
    "\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65", 16};
constexpr std::string_view kContentDescription{
    "\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16};
constexpr std::string_view kExtendedContentDescription{
    "\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50", 16};

// A GUID of 16 bytes and a size of 8.
constexpr int64_t kMinObject = 24;
// Header objects are read whole up to this size; fields beyond it are not read.
constexpr size_t kMaxObjectRead = 16 * 1024 * 1024;
// The index of a name is its slot in FileData::Tag, and kSlot in ReadObject uses the same
// numbering.
constexpr std::array<std::string_view, 7> kExtendedNames = {
    "WM/TITLE", "WM/AUTHOR", "WM/ALBUMTITLE", "WM/TRACK", "WM/YEAR", "WM/GENRE", "WM/DESCRIPTION"};

struct FileData {
  uint32_t MaxBitRate = 0;
  uint16_t Channels = 0;
  uint32_t SampleRate = 0;
  uint32_t ByteRate = 0;
  std::array<std::u16string, 7> Tag;
};

// A cursor over one object's bytes; reads past its end fail.
class Cursor {
 public:
  explicit Cursor(std::string_view data) : data_(data) {}
  bool Skip(size_t n) {
    // at_ never passes the end, so the subtraction cannot wrap, whereas at_ + n could.
    if (n > data_.size() - at_) return false;
    at_ += n;
    return true;
  }
  bool U16(uint16_t& v) { return Take(2, [&](std::string_view b) { v = media::Le16(b, 0); }); }
  bool U32(uint32_t& v) { return Take(4, [&](std::string_view b) { v = media::Le32(b, 0); }); }
  // ReadFieldString: size / 2 UTF-16 units, at most 250 when the size exceeds 501, then the
  // rest of the size skipped.
  bool Text(uint16_t size, std::u16string& out) {
    if (size > data_.size() - at_) return false;
    size_t units = size / 2;
    // A size of 1,000 bytes gives 250 units, yet all 1,000 bytes are passed over, so the next
    // field starts in the right place.
    if (size > 501) units = std::min<size_t>(units, 250);
    out.clear();
    for (size_t i = 0; i < units; ++i) out.push_back(static_cast<char16_t>(media::Le16(data_, at_ + 2 * i)));
    at_ += size;
    return true;
  }

 private:
  template <typename F>
  bool Take(size_t n, F f) {
    if (n > data_.size() - at_) return false;
    f(data_.substr(at_, n));
    at_ += n;
    return true;
  }

  std::string_view data_;
  size_t at_ = 0;
};

// Zero units count as blanks here, so terminators stored with the texts go too.
std::u16string TrimUnits(const std::u16string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return s.substr(b, e - b);
}

std::string ToUtf8(const std::u16string& s) {
  std::string bytes;
  for (char16_t u : s) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return media::Utf16LeToUtf8(bytes);
}

// `payload` is the object from the byte after its 4 low size bytes on.
void ReadObject(std::string_view guid, std::string_view payload, FileData& data) {
  Cursor c(payload);
  if (guid == kFileProperties) {
    // Payload offsets are 20 below object offsets, so 80 is byte 100 of the object, the maximum
    // bit rate.
    if (c.Skip(80)) c.U32(data.MaxBitRate);
  } else if (guid == kStreamProperties) {
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t bytes = 0;
    // The three values are stored together or not at all. With several stream objects the last
    // complete one counts.
    if (c.Skip(60) && c.U16(channels) && c.U32(rate) && c.U32(bytes)) {
      data.Channels = channels;
      data.SampleRate = rate;
      data.ByteRate = bytes;
    }
  } else if (guid == kContentDescription) {
    uint16_t sizes[5] = {};
    if (!c.Skip(4)) return;
    for (uint16_t& s : sizes) {
      if (!c.U16(s)) return;
    }
    // Title, author, copyright, description, rating; copyright and rating are dropped.
    static constexpr int kSlot[5] = {0, 1, -1, 6, -1};
    for (int i = 0; i < 5; ++i) {
      if (sizes[i] == 0) continue;
      std::u16string text;
      // Dropped texts are read too, since that moves the cursor to the next one.
      if (!c.Text(sizes[i], text)) return;
      if (kSlot[i] >= 0) data.Tag[kSlot[i]] = text;
    }
  } else if (guid == kExtendedContentDescription) {
    uint16_t count = 0;
    if (!c.Skip(4) || !c.U16(count)) return;
    for (uint16_t i = 0; i < count; ++i) {
      uint16_t name_size = 0;
      std::u16string name;
      uint16_t type = 0;
      uint16_t value_size = 0;
      if (!c.U16(name_size) || !c.Text(name_size, name) || !c.U16(type) || !c.U16(value_size)) {
        return;
      }
      std::u16string value;
      // Type 0 is text. Other types are stepped over, so a track number stored as a number is not
      // picked up.
      if (type == 0) {
        if (!c.Text(value_size, value)) return;
      } else if (!c.Skip(value_size)) {
        return;
      }
      if (type != 0) continue;
      const std::string key = media::AsciiUpper(ToUtf8(TrimUnits(name)));
      for (size_t k = 0; k < kExtendedNames.size(); ++k) {
        if (key == kExtendedNames[k]) data.Tag[k] = value;
      }
    }
  }
}

}  // namespace

void TWMAfile::ResetData() {
  FValid = false;
  FFileSize = 0;
  FChannelModeID = 0;
  FSampleRate = 0;
  FDuration = 0;
  FBitRate = 0;
  FTitle.clear();
  FArtist.clear();
  FAlbum.clear();
  FTrack = 0;
  FYear.clear();
  FGenre.clear();
  FComment.clear();
}

bool TWMAfile::ReadFromFile(const std::string& path) {
  ResetData();
  MediaFile file(path);
  if (!file.IsOpen()) return false;
  FileData data;
  const int64_t file_size = file.Size();
  const std::string head = file.ReadPadded(30);
  if (std::string_view(head).substr(0, 16) == kHeaderObject) {
    const uint32_t objects = media::Le32(head, 24);
    int64_t start = 30;
    for (uint32_t i = 0; i < objects; ++i) {
      file.Seek(start);
      char ob[24];
      if (!file.ReadExact(ob, sizeof ob)) break;
      const std::string_view object(ob, sizeof ob);
      const int64_t size = media::Le32(object, 16);
      // A smaller size could make size - 20 negative and, at 0, keep the loop on the same object.
      if (size < kMinObject || start + size > file_size) break;
      // Starts at the high half of the 64-bit size, which ReadObject skips as the first 4 bytes.
      file.Seek(start + 20);
      std::string payload(std::min<size_t>(size - 20, kMaxObjectRead), '\0');
      payload.resize(file.Read(payload.data(), payload.size()));
      ReadObject(object.substr(0, 16), payload, data);
      start += size;
    }
  }

  const bool valid = data.MaxBitRate >= 1 && data.MaxBitRate <= 319999 &&
                     (data.Channels == 1 || data.Channels == 2) && data.SampleRate >= 8000 &&
                     data.SampleRate <= 96000 && data.ByteRate >= 1 && data.ByteRate <= 39999;
  if (valid) {
    FValid = true;
    FFileSize = file_size;
    FChannelModeID = static_cast<uint8_t>(data.Channels);
    FSampleRate = data.SampleRate;
    // The whole file is taken as played at the maximum rate: 4,800,000 bytes at 128,000 bit/s give
    // 300 seconds.
    FDuration = double(file_size) * 8 / data.MaxBitRate;
    // Bytes per second to kbit/s, rounded down: 16,000 gives 128.
    FBitRate = data.ByteRate * 8 / 1000;
    FTitle = ToUtf8(TrimUnits(data.Tag[0]));
    FArtist = ToUtf8(TrimUnits(data.Tag[1]));
    FAlbum = ToUtf8(TrimUnits(data.Tag[2]));
    FTrack = media::StrToIntDef(ToUtf8(TrimUnits(data.Tag[3])), 0);
    FYear = ToUtf8(TrimUnits(data.Tag[4]));
    FGenre = ToUtf8(TrimUnits(data.Tag[5]));
    FComment = ToUtf8(TrimUnits(data.Tag[6]));
  }
  return true;
}

std::string TWMAfile::FGetChannelMode() const { return ChannelModeName(FChannelModeID); }

}  // namespace taliq
