// Reader of the packed image store "resources.bin": the user interface's
// animation frames and sounds, grouped in folders, each folder and file found
// by the CRC-32 of its name.
//
// File layout (integers little-endian):
//   "QjR" | folder count F (u16) | file count N (u32)
//   | F folder entries (hash u32, file count u16)
//   | N file entries (hash u32 of folder + "\" + file, offset u32, size u32)
//   | file data
//
// A TResources owns its open file and its tables. It is not safe for
// concurrent use; the process opens one store and reads it on the main thread.
#ifndef TALIQ_FOUNDATION_RESOURCE_STORE_H_
#define TALIQ_FOUNDATION_RESOURCE_STORE_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace taliq {

// Raised when the store cannot be opened or its header is invalid. The
// message is always kResourceStoreErrorText.
class TResourceStoreError : public std::runtime_error {
 public:
  TResourceStoreError();
};

inline constexpr std::string_view kResourceStoreErrorText =
    "Critical Error: Unable to load QjD resource! Please reinstall Taliq software.";

inline constexpr std::string_view kResourceStoreMagic = "QjR";
inline constexpr uint64_t kResourceStorePrologueSize = 9;
inline constexpr uint64_t kResourceFolderEntrySize = 6;
inline constexpr uint64_t kResourceFileEntrySize = 12;

struct TResourceFolder {
  uint32_t Hash = 0;
  uint32_t Count = 0;
};

struct TResourceFile {
  uint32_t Hash = 0;
  uint32_t Offset = 0;
  uint32_t Size = 0;
};

class TResources {
 public:
  // An empty reader: no file, no tables.
  TResources();
  ~TResources();
  TResources(const TResources&) = delete;
  TResources& operator=(const TResources&) = delete;

  // Opens the store at `name` (8-bit path) and loads its header, closing any
  // store opened before. `read_only` is accepted for callers that pass it and
  // has no effect: the store is always read-only.
  // Throws TResourceStoreError when the file is missing or unreadable or its
  // header does not load; the reader then holds no file and no tables.
  void Open(const std::string& name, bool read_only = true);

  // Reads and checks the header of the open file and rebuilds both tables.
  // False (tables left empty) when there is no open file, the file is shorter
  // than the fixed prologue, the magic differs, either count is 0, or the
  // file is shorter than its header.
  bool LoadHeader();

  // The file count of the first folder whose hash is the CRC-32 of
  // `folder_name`; 0 when there is none.
  int32_t FilesInFolder(std::string_view folder_name) const;

  // Replaces the content of `ms` with the bytes of the first file whose hash
  // is the CRC-32 of folder_name + "\" + file_name. `ms` stays empty when the
  // name is unknown, when no store is open, or when the entry reaches past
  // the end of the file.
  void ExtractStream(std::string& ms, std::string_view folder_name,
                     std::string_view file_name) const;

  // Raises the store error.
  [[noreturn]] static void Unavailable();

  // Path given to the last Open.
  const std::string& name() const { return fName; }
  bool is_open() const { return fd_ >= 0; }
  const std::vector<TResourceFolder>& folders() const { return fFolders; }
  const std::vector<TResourceFile>& files() const { return fFiles; }

 private:
  void Close();
  // Reads exactly `size` bytes at `offset`; false on a short read or error.
  bool ReadAt(uint64_t offset, uint64_t size, std::string& out) const;

  std::string fName;
  int fd_ = -1;
  uint64_t file_size_ = 0;
  std::vector<TResourceFolder> fFolders;
  std::vector<TResourceFile> fFiles;
};

// CRC-32 key of a file in the store: the CRC-32 of folder + "\" + file.
uint32_t ResourceFileHash(std::string_view folder_name, std::string_view file_name);

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_RESOURCE_STORE_H_
