#include "fs/icns.h"

#include <array>
#include <unordered_set>
#include <utility>

namespace taliq {
namespace {

struct IconSize {
  std::string_view code;
  uint16_t size;
};

constexpr std::array<IconSize, 33> kIconSizes{{
    {"icnV", 8},   {"TOC ", 8},   {"ics#", 16},   {"is32", 16},  {"s8mk", 16},  {"ics4", 16},
    {"ics8", 16},  {"icp4", 16},  {"icm#", 16},   {"icm4", 16},  {"icm8", 16},  {"icn#", 32},
    {"ICN#", 32},  {"ic11", 32},  {"il32", 32},   {"l8mk", 32},  {"icl4", 32},  {"icl8", 32},
    {"icp5", 32},  {"h8mk", 48},  {"ich#", 48},   {"ih32", 48},  {"ich4", 48},  {"ich8", 48},
    {"ic12", 64},  {"it32", 128}, {"t8mk", 128},  {"ic07", 128}, {"ic08", 256}, {"ic13", 256},
    {"ic09", 512}, {"ic14", 512}, {"ic10", 1024},
}};

uint32_t BigEndian32(std::string_view data, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(data[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(data[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(data[at + 3]));
}

IcnsReadResult Invalid(IcnsReadResult result, std::string error) {
  result.valid = false;
  result.error = std::move(error);
  result.icon.clear();
  result.icon_size = 0;
  return result;
}

}  // namespace

uint16_t IconTypeToSize(std::string_view type_code) {
  if (type_code.size() != 4) return 0;
  for (const IconSize& entry : kIconSizes) {
    if (entry.code == type_code) return entry.size;
  }
  return 0;
}

IcnsReadResult ReadIconFamily(std::string_view data) {
  IcnsReadResult result;
  if (data.size() < 8 || data.substr(0, 4) != "icns") {
    return Invalid(std::move(result), "Invalid Icon Format");
  }
  // The stored total length is not trusted: the elements run to the end of
  // the data actually read.
  std::unordered_set<std::string_view> seen;
  size_t pos = 8;
  while (pos < data.size()) {
    if (data.size() - pos < 8) return Invalid(std::move(result), "Truncated icon element");
    std::string_view type = data.substr(pos, 4);
    uint32_t length = BigEndian32(data, pos + 4);
    // A length below the header would make the reader stand still or go
    // back; one past the end would read outside the file.
    if (length < 8) return Invalid(std::move(result), "Damaged icon element length");
    if (length > data.size() - pos) return Invalid(std::move(result), "Truncated icon element");
    uint16_t size = IconTypeToSize(type);
    if (size == 0) {
      // A set beside the list keeps a file of many distinct types linear.
      if (seen.insert(type).second) result.unsupported_types.emplace_back(type);
    } else if (size > result.icon_size) {
      result.icon.assign(data.substr(pos + 8, length - 8));
      result.icon_size = size;
    }
    pos += length;
  }
  result.valid = true;
  return result;
}

std::string UnsupportedIconTypeMessage(std::string_view type_code) {
  return "Unsupported \".HCNS\" format - " + std::string(type_code);
}

bool LooksLikePng(std::string_view data) {
  return data.size() >= 16 && data.substr(0, 16).find("IHDR") != std::string_view::npos;
}

}  // namespace taliq
