// Writer of the packed image store format that TResources reads
// (foundation/resource_store.h). The build's packer tool and the tests use it.
//
// Stores are deterministic: the file table is sorted by the byte text
// folder + "\" + file, the file data follows the header without gaps in the
// order of the file table, and the folder table is sorted by folder name.
//
// Thread safety: pure functions; callable from any thread.
#ifndef TALIQ_FOUNDATION_RESOURCE_PACKER_H_
#define TALIQ_FOUNDATION_RESOURCE_PACKER_H_

#include <filesystem>
#include <string>
#include <vector>

namespace taliq {

// One file of a store: 8-bit folder and file names and the file's bytes.
struct TResourceEntry {
  std::string folder;
  std::string file;
  std::string data;
};

// Builds the bytes of a store holding `entries`.
// Throws std::invalid_argument when there is no entry, a name is empty, two
// folder names or two full names share a CRC-32 (the reader could reach only
// one of them), a folder holds more than 65535 files, there are more than
// 65535 folders, or the data does not fit 32-bit offsets.
std::string PackResourceStore(std::vector<TResourceEntry> entries);

// Collects the entries of a folder tree: every regular file directly inside
// a sub-folder of `root` becomes an entry of the folder of that sub-folder's
// name. Files directly in `root` and deeper levels are ignored.
// Throws std::filesystem::filesystem_error when the tree cannot be read.
std::vector<TResourceEntry> CollectResourceTree(const std::filesystem::path& root);

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_RESOURCE_PACKER_H_
