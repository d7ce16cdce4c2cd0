/*
 * Turns the magnet cache file into a list of library records and back. getMagnetFiles reads the
 * bytes and ParseMagnetCache walks them record by record, building each survivor with
 * MakeMagnetFile and merging it with AddMagnetFile; SerializeMagnetCache lays out the same format
 * for WriteMagnetCache. Reader and writer share keys, offsets and tag numbers, so a layout change
 * must be made on both sides. The caller must honour the load's writable flag, since
 * WriteMagnetCache takes no notice of it.
 */
#include "transfer/dht/magnet_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "foundation/checksums.h"
#include "foundation/enum_names.h"
#include "foundation/scramblers.h"
#include "foundation/sha1.h"
#include "foundation/text_utf8.h"
#include "transfer/dht/codec.h"

namespace taliq::transfer::dht {
namespace {

constexpr std::string_view kMagic = "__KORVDB1.02H_";
// 4 (last seen) + 1 (media type) + 8 (size) + 4 (param2) + 20 (hash) + 2 (data length).
constexpr size_t kHeaderSize = 39;
constexpr uint16_t kHeaderKey = 0x6B1D;
constexpr uint16_t kDataKey = 0x39E4;
constexpr uint32_t kMaxAgeSeconds = 120u * 86400u;
constexpr uint8_t kMaxMediaType = 7;
constexpr char kMagnetPath[] = "c:\\dadiruvo.magnet";
// Three tags of 3 bytes and the 20-byte hash share the 16-bit data length with the texts.
constexpr size_t kTextRoom = (0xFFFF - 9 - 20) / 2;

// Steps over whole sequences and stops before the one that would pass the limit: "abc" plus a
// 3-byte character with limit 4 gives next = 6, so the cut falls at 3.
std::string_view CutUtf8(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = 0;
  while (end < text.size()) {
    const size_t next = end + Utf8SequenceLength(text, end);
    if (next > limit) break;
    end = next;
  }
  return text.substr(0, end);
}

void PutTag(std::string& data, uint8_t tag, std::string_view bytes) {
  data.push_back(static_cast<char>(tag));
  Put16(data, static_cast<uint16_t>(bytes.size()));
  data.append(bytes);
}

}  // namespace

std::unique_ptr<overlay::record_file_library> MakeMagnetFile(std::string_view info_hash,
                                                            std::string title,
                                                            std::string comment, uint64_t size,
                                                            uint32_t param2, uint8_t amime,
                                                            uint32_t last_seen) {
  auto file = std::make_unique<overlay::record_file_library>();
  file->path = kMagnetPath;
  file->ext = ".magnet";
  file->hash_sha1 = std::string(info_hash);
  file->crcsha1 = CrcString(info_hash);
  file->title = std::move(title);
  file->comment = std::move(comment);
  file->fsize = size;
  file->param2 = param2;
  file->amime = amime;
  file->filedate = last_seen;
  file->mediatype = MediaTypeToStr(amime);
  file->url = Sha1Str(std::string(info_hash) + "hshlk" + std::to_string(size) + "mgnt" +
                      kMagnetPath);
  return file;
}

bool AddMagnetFile(MagnetFiles& files, std::unique_ptr<overlay::record_file_library> file) {
  for (auto& held : files) {
    if (held->crcsha1 == file->crcsha1 && held->hash_sha1 == file->hash_sha1) {
      // The newcomer takes over the old slot, so the list order holds; the old record is destroyed
      // and pointers to it go stale.
      held = std::move(file);
      return true;
    }
  }
  files.push_back(std::move(file));
  return false;
}

MagnetCacheLoad ParseMagnetCache(std::string_view bytes, uint32_t now) {
  MagnetCacheLoad load;
  if (bytes.size() < kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic) {
    load.writable = false;
    return load;
  }
  size_t at = kMagic.size();
  // The position never passes the end, so the subtraction cannot wrap. A remainder shorter than a
  // header ends the loop.
  while (bytes.size() - at >= kHeaderSize) {
    const std::string header = scramble::D67(bytes.substr(at, kHeaderSize), kHeaderKey);
    at += kHeaderSize;
    const uint32_t last_seen = Get32(header, 0);
    const auto amime = static_cast<uint8_t>(header[4]);
    const uint64_t size = Get64(header, 5);
    const uint32_t param2 = Get32(header, 13);
    const std::string_view hash = std::string_view(header).substr(17, 20);
    const uint16_t length = Get16(header, 37);
    if (bytes.size() - at < length) break;
    const std::string_view scrambled = bytes.substr(at, length);
    // Moved on before the checks below, so that a continue lands on the next record.
    at += length;
    // The first test stops a date ahead of now from wrapping into a huge age. An age of exactly
    // 10,368,000 seconds is kept; one more drops the record.
    if (now > last_seen && now - last_seen > kMaxAgeSeconds) {
      load.rewrite = true;
      continue;
    }
    const std::string data = scramble::D67(scrambled, kDataKey);
    std::string title;
    std::string comment;
    bool hash_seen = false;
    for (size_t p = 0; data.size() - p >= 3;) {
      const auto tag = static_cast<uint8_t>(data[p]);
      const uint16_t entry = Get16(data, p + 1);
      p += 3;
      if (entry > data.size() - p) break;
      const std::string_view value = std::string_view(data).substr(p, entry);
      p += entry;
      if (entry == 0) continue;
      if (tag == 1) title = std::string(value);
      if (tag == 2) comment = std::string(value);
      // Ties the data to its header: without an equal hash under tag 3 the record is dropped
      // below.
      if (tag == 3 && value == hash) hash_seen = true;
    }
    if (!hash_seen) {
      load.rewrite = true;
      continue;
    }
    if (amime > kMaxMediaType) continue;
    if (AddMagnetFile(load.files, MakeMagnetFile(hash, std::move(title), std::move(comment), size,
                                                 param2, amime, last_seen))) {
      load.rewrite = true;
    }
  }
  return load;
}

MagnetCacheLoad getMagnetFiles(const std::string& path, uint32_t now) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseMagnetCache(bytes, now);
}

std::string SerializeMagnetCache(const MagnetFiles& files) {
  std::string out(kMagic);
  for (const auto& file : files) {
    std::string data;
    // Each text gets at most 32753 bytes: 2 * 32753 + 29 = 65535, the most the 16-bit length can
    // hold.
    PutTag(data, 1, CutUtf8(file->title, kTextRoom));
    PutTag(data, 2, CutUtf8(file->comment, kTextRoom));
    PutTag(data, 3, file->hash_sha1.substr(0, 20));
    std::string header;
    Put32(header, file->filedate);
    header.push_back(static_cast<char>(file->amime));
    Put64(header, file->fsize);
    Put32(header, file->param2);
    header += file->hash_sha1.substr(0, 20);
    // Pads a short hash with zeros, so that the data length still starts at offset 37.
    header.resize(37, '\0');
    Put16(header, static_cast<uint16_t>(data.size()));
    // Scrambled apart from the data, since the reader must decode these 39 bytes before it knows
    // the data's length.
    out += scramble::E67(header, kHeaderKey);
    out += scramble::E67(data, kDataKey);
  }
  return out;
}

bool WriteMagnetCache(const std::string& path, const MagnetFiles& files) {
  const std::string bytes = SerializeMagnetCache(files);
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write may take only part of the bytes or be interrupted by a signal; the loop resumes from
    // done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  // The rename is reached only when all bytes were written and close reported no error, since a
  // delayed write failure can surface there.
  if (done != bytes.size() || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace taliq::transfer::dht
