/*
 * Fills media texts from the IPTC data in the first 8,192 bytes of an image file. parse_iptc reads
 * that window and hands it to ParseIptcBytes, which narrows it to one resource and walks the data
 * sets inside. Texts without a matching data set keep the value they came with.
 */
#include "library/iptc.h"

#include <algorithm>

#include "library/media/media_file.h"

namespace taliq {
namespace {

constexpr size_t kIptcWindow = 8192;
constexpr std::string_view kIptcMarker{"8BIM\x04\x04", 6};
// The explicit length keeps the three trailing zero bytes, at which a plain C string would end.
constexpr std::string_view kUrlMarker{"8BIM\x04\x0B\x09Image URL\0\0\0", 19};
constexpr std::string_view kDataSet{"\x1C\x02", 2};

}  // namespace

void ParseIptcBytes(std::string_view data, MediaTexts& texts) {
  const size_t iptc = data.find(kIptcMarker);
  if (iptc == std::string_view::npos) return;
  const size_t url = data.find(kUrlMarker);
  if (url != std::string_view::npos) {
    std::string_view rest = data.substr(url + kUrlMarker.size());
    // The marker's three zero bytes are the high bytes of the resource's 32-bit size, so this byte
    // is the whole length, at most 255.
    if (rest.size() >= 2) {
      const size_t length = static_cast<uint8_t>(rest[0]);
      rest = rest.substr(1, length);
    }
    texts.url = std::string(rest);
  }
  std::string_view block = data.substr(iptc + kIptcMarker.size());
  const size_t next = block.find("8BIM");
  if (next != std::string_view::npos) block = block.substr(0, next);
  // The resource's own size bounds it too, so that the image data after the last resource
  // is never read as data sets: an even-padded Pascal name, then a 32-bit big-endian size.
  if (!block.empty()) {
    // Length byte plus name, rounded up to even: an empty name takes 2 bytes, one of 9 takes 10
    // and one of 10 takes 12.
    const size_t name = (static_cast<uint8_t>(block[0]) + 2u) & ~size_t{1};
    if (name + 4 <= block.size()) {
      size_t size = 0;
      for (size_t i = 0; i < 4; ++i) size = size << 8 | static_cast<uint8_t>(block[name + i]);
      block = block.substr(0, std::min(block.size(), name + 4 + size));
    }
  }

  while (true) {
    const size_t pair = block.find(kDataSet);
    if (pair == std::string_view::npos) return;
    block.remove_prefix(pair + kDataSet.size());
    if (block.size() < 3) return;
    const auto number = static_cast<uint8_t>(block[0]);
    const size_t length = static_cast<size_t>(static_cast<uint8_t>(block[1])) << 8 |
                          static_cast<uint8_t>(block[2]);
    block.remove_prefix(3);
    const std::string value(block.substr(0, length));
    // The value is skipped whole, so a marker inside it starts no data set. The clamp is needed
    // because remove_prefix past the end is undefined.
    block.remove_prefix(std::min(length, block.size()));
    // Where two numbers share a text, or one number repeats, the last in the block wins.
    switch (number) {
      case 5:
      case 105: texts.title = value; break;
      case 15:
      case 20: texts.category = value; break;
      case 55: texts.year = value; break;
      case 110: texts.artist = value; break;
      case 115: texts.album = value; break;
      case 120: texts.comment = value; break;
      default: break;
    }
  }
}

void parse_iptc(const std::string& path, MediaTexts& texts) {
  MediaFile file(path);
  if (!file.IsOpen()) return;
  std::string data(kIptcWindow, '\0');
  // Cut to the bytes read, so the zero filling of a short file is not parsed.
  data.resize(file.Read(data.data(), data.size()));
  if (file.Failed()) return;
  ParseIptcBytes(data, texts);
}

}  // namespace taliq
