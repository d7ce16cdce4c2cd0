#include "setup/engine/zip_data_offsets.h"

#include <cstring>
#include <string_view>

namespace taliq::setup {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr uint16_t kZip64ExtraId = 0x0001;
// How far the walk goes past local headers before they may be let go.
constexpr uint64_t kReleaseStep = uint64_t{512} << 10;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// Whether `size` bytes fit in `archive` from `at`, without overflow.
bool Fits(std::span<const uint8_t> archive, uint64_t at, uint64_t size) {
  return at <= archive.size() && size <= archive.size() - at;
}

// The offset of the end record: the last one whose comment reaches exactly to
// the end of the archive, as a writer leaves it.
uint64_t FindEnd(std::span<const uint8_t> archive) {
  if (archive.size() < kEndSize) return kNoDataOffset;
  const uint64_t last = archive.size() - kEndSize;
  const uint64_t first = last > UINT16_MAX ? last - UINT16_MAX : 0;
  for (uint64_t at = last + 1; at-- > first;) {
    const uint8_t* p = archive.data() + at;
    if (Le32(p) == kEndSignature && at + kEndSize + Le16(p + 20) == archive.size()) return at;
  }
  return kNoDataOffset;
}

// The local header offset of one central record: its 32-bit field, or the
// zip64 extra field's value when the 32-bit field is saturated.
uint64_t LocalOffset(const uint8_t* record, std::span<const uint8_t> extra) {
  uint64_t local = Le32(record + 42);
  if (local != UINT32_MAX) return local;
  // The zip64 extra holds only the saturated fields, in this order.
  const bool has_uncompressed = Le32(record + 24) == UINT32_MAX;
  const bool has_compressed = Le32(record + 20) == UINT32_MAX;
  while (extra.size() >= 4) {
    const uint16_t id = Le16(extra.data());
    const uint16_t length = Le16(extra.data() + 2);
    if (length > extra.size() - 4) break;
    if (id == kZip64ExtraId) {
      const size_t at = 8 * (size_t{has_uncompressed} + size_t{has_compressed});
      return at + 8 <= length ? Le64(extra.data() + 4 + at) : kNoDataOffset;
    }
    extra = extra.subspan(4 + size_t{length});
  }
  return kNoDataOffset;
}

// The data offset of the entry whose local header is at `local` and must
// carry `name`.
uint64_t DataOffset(std::span<const uint8_t> archive, uint64_t local, std::string_view name) {
  if (!Fits(archive, local, kLocalSize)) return kNoDataOffset;
  const uint8_t* header = archive.data() + local;
  if (Le32(header) != kLocalSignature || Le16(header + 26) != name.size()) return kNoDataOffset;
  const uint64_t data = local + kLocalSize + name.size() + Le16(header + 28);
  if (!Fits(archive, local + kLocalSize, name.size()) || data > archive.size() ||
      std::memcmp(header + kLocalSize, name.data(), name.size()) != 0) {
    return kNoDataOffset;
  }
  return data;
}

}  // namespace

std::vector<uint64_t> FindEntryDataOffsets(
    std::span<const uint8_t> archive, const std::vector<std::string>& names,
    const std::function<void(uint64_t from, uint64_t to)>& release) {
  const std::vector<std::string_view> views(names.begin(), names.end());
  return FindEntryDataOffsets(archive, std::span<const std::string_view>(views), release);
}

std::vector<uint64_t> FindEntryDataOffsets(
    std::span<const uint8_t> archive, std::span<const std::string_view> names,
    const std::function<void(uint64_t from, uint64_t to)>& release) {
  std::vector<uint64_t> offsets(names.size(), kNoDataOffset);
  const uint64_t end = FindEnd(archive);
  if (end == kNoDataOffset) return offsets;
  const uint8_t* end_record = archive.data() + end;
  uint64_t count = Le16(end_record + 10);
  uint64_t directory = Le32(end_record + 16);
  // Saturated counts mean a zip64 end record, when its locator is there.
  if ((count == UINT16_MAX || directory == UINT32_MAX) && end >= kEnd64LocatorSize &&
      Le32(end_record - kEnd64LocatorSize) == kEnd64LocatorSignature) {
    const uint64_t end64 = Le64(end_record - kEnd64LocatorSize + 8);
    if (!Fits(archive, end64, kEnd64Size) || Le32(archive.data() + end64) != kEnd64Signature) {
      return offsets;
    }
    count = Le64(archive.data() + end64 + 32);
    directory = Le64(archive.data() + end64 + 48);
  }
  if (count != names.size()) return offsets;
  uint64_t at = directory;
  uint64_t released = 0;
  uint64_t directory_released = directory;
  for (size_t i = 0; i < names.size(); ++i) {
    // The records already read are let go as the local headers are.
    if (release && at >= directory_released + kReleaseStep && at <= archive.size()) {
      release(directory_released, at);
      directory_released = at;
    }
    if (!Fits(archive, at, kCentralSize)) return offsets;
    const uint8_t* record = archive.data() + at;
    if (Le32(record) != kCentralSignature) return offsets;
    const uint16_t name_size = Le16(record + 28);
    const uint16_t extra_size = Le16(record + 30);
    const uint64_t record_size = kCentralSize + name_size + extra_size + Le16(record + 32);
    if (!Fits(archive, at, record_size)) return offsets;
    const std::string_view name(reinterpret_cast<const char*>(record + kCentralSize), name_size);
    at += record_size;
    if (name != names[i]) continue;
    const uint64_t local =
        LocalOffset(record, std::span(record + kCentralSize + name_size, extra_size));
    if (local == kNoDataOffset) continue;
    offsets[i] = DataOffset(archive, local, name);
    if (release && local >= released + kReleaseStep && local <= archive.size()) {
      release(released, local);
      released = local;
    }
  }
  return offsets;
}

}  // namespace taliq::setup
