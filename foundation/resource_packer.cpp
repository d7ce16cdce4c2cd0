/*
 * Turns named byte strings into one packed store: prologue, folder table, file table, then the
 * data. PackResourceStore first rejects whatever the fixed-width fields cannot hold or a look-up
 * by hash could not tell apart, and only then writes, so the writing half needs no checks. One
 * sorted list drives both the file table and the data, which keeps offsets and bytes in step.
 * CollectResourceTree builds such a list from disk in whatever order the directories yield, and
 * the sort makes that order irrelevant.
 */
#include "foundation/resource_packer.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "foundation/checksums.h"
#include "foundation/resource_store.h"

namespace taliq {
namespace {

// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void AppendU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void AppendU32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The same text that ResourceFileHash hashes, so two entries with equal full names are certain to
// meet in the duplicate check.
std::string FullName(const TResourceEntry& e) { return e.folder + "\\" + e.file; }

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::filesystem::filesystem_error("cannot open", path,
                                            std::make_error_code(std::errc::io_error));
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    throw std::filesystem::filesystem_error("cannot read", path,
                                            std::make_error_code(std::errc::io_error));
  }
  return data;
}

}  // namespace

std::string PackResourceStore(std::vector<TResourceEntry> entries) {
  if (entries.empty()) throw std::invalid_argument("resource store: no files");
  for (const TResourceEntry& e : entries) {
    if (e.folder.empty() || e.file.empty()) {
      throw std::invalid_argument("resource store: empty folder or file name");
    }
  }
  std::sort(entries.begin(), entries.end(), [](const TResourceEntry& a, const TResourceEntry& b) {
    return FullName(a) < FullName(b);
  });

  // Folder name -> file count, sorted by name.
  std::map<std::string, uint64_t> folders;
  // The counts are 64-bit so that a folder with 65536 files shows up as such in the check below
  // instead of wrapping to 0.
  for (const TResourceEntry& e : entries) ++folders[e.folder];
  if (folders.size() > std::numeric_limits<uint16_t>::max()) {
    throw std::invalid_argument("resource store: more than 65535 folders");
  }
  std::unordered_map<uint32_t, std::string> folder_hashes;
  for (const auto& [name, count] : folders) {
    if (count > std::numeric_limits<uint16_t>::max()) {
      throw std::invalid_argument("resource store: more than 65535 files in " + name);
    }
    // emplace keeps the earlier entry on a clash, so it->second names the other folder in the
    // message.
    auto [it, added] = folder_hashes.emplace(Crc32(name), name);
    if (!added) {
      throw std::invalid_argument("resource store: folders " + it->second + " and " + name +
                                  " share a CRC-32");
    }
  }
  std::unordered_map<uint32_t, std::string> file_hashes;
  for (const TResourceEntry& e : entries) {
    auto [it, added] = file_hashes.emplace(ResourceFileHash(e.folder, e.file), FullName(e));
    if (!added) {
      throw std::invalid_argument("resource store: " + it->second + " and " + FullName(e) +
                                  " share a CRC-32");
    }
  }

  // The header's length is also the offset of the first data byte: one folder with two files gives
  // 9 + 6 + 2 * 12 = 39.
  const uint64_t header_size = kResourceStorePrologueSize +
                               kResourceFolderEntrySize * folders.size() +
                               kResourceFileEntrySize * entries.size();
  uint64_t total = header_size;
  for (const TResourceEntry& e : entries) total += e.data.size();
  // Each offset, each size and the file count are bounded by this total, so the casts to 32 bits
  // below lose nothing.
  if (total > std::numeric_limits<uint32_t>::max()) {
    throw std::invalid_argument("resource store: data exceeds 32-bit offsets");
  }

  std::string out;
  out.reserve(total);
  out.append(kResourceStoreMagic);
  AppendU16(out, static_cast<uint16_t>(folders.size()));
  AppendU32(out, static_cast<uint32_t>(entries.size()));
  for (const auto& [name, count] : folders) {
    AppendU32(out, Crc32(name));
    AppendU16(out, static_cast<uint16_t>(count));
  }
  // Offsets count from the start of the store, not of the data: after a 39-byte header, a first
  // file of 10 bytes gets 39 and the second 49.
  uint64_t offset = header_size;
  for (const TResourceEntry& e : entries) {
    AppendU32(out, ResourceFileHash(e.folder, e.file));
    AppendU32(out, static_cast<uint32_t>(offset));
    AppendU32(out, static_cast<uint32_t>(e.data.size()));
    offset += e.data.size();
  }
  for (const TResourceEntry& e : entries) out.append(e.data);
  return out;
}

std::vector<TResourceEntry> CollectResourceTree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<TResourceEntry> entries;
  for (const fs::directory_entry& folder : fs::directory_iterator(root)) {
    // The type tests follow symbolic links, so a link to a folder or file counts as its target. A
    // sub-folder without regular files adds no entry and so never appears in the store.
    if (!folder.is_directory()) continue;
    for (const fs::directory_entry& file : fs::directory_iterator(folder.path())) {
      if (!file.is_regular_file()) continue;
      entries.push_back({folder.path().filename().string(), file.path().filename().string(),
                         ReadWholeFile(file.path())});
    }
  }
  return entries;
}

}  // namespace taliq
