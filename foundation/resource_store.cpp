/*
 * Reads a packed store by name. Open loads the folder and file tables into memory; look-ups then
 * search them by hash, and file data is read from the open descriptor on demand. The store holds
 * no names, only their CRC-32 values, so a query hashes its name in the same way as the packer.
 * After Close or a failed Open the tables are empty, and look-ups report 0 files or no data
 * instead of throwing.
 */
#include "foundation/resource_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/checksums.h"

namespace taliq {
namespace {

// Going through unsigned char keeps bytes of 0x80 and above from being sign-extended into the
// higher bits.
uint16_t LoadU16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t LoadU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace

TResourceStoreError::TResourceStoreError()
    : std::runtime_error(std::string(kResourceStoreErrorText)) {}

// Chains the CRC over folder, separator and file, which spares building the joined string. The
// separator keeps "ab" + "c" apart from "a" + "bc".
uint32_t ResourceFileHash(std::string_view folder_name, std::string_view file_name) {
  uint32_t crc = Crc32Update(0, folder_name.data(), folder_name.size());
  crc = Crc32Update(crc, "\\", 1);
  return Crc32Update(crc, file_name.data(), file_name.size());
}

TResources::TResources() = default;

TResources::~TResources() { Close(); }

void TResources::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting the descriptor lets Close run again, as Open and the destructor do, without closing
  // a number the system has since reused.
  fd_ = -1;
  file_size_ = 0;
  fFolders.clear();
  fFiles.clear();
}

void TResources::Unavailable() { throw TResourceStoreError(); }

void TResources::Open(const std::string& name, bool /*read_only*/) {
  Close();
  fName = name;
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Unavailable();
  fd_ = fd;
  if (!LoadHeader()) {
    Close();
    Unavailable();
  }
}

bool TResources::ReadAt(uint64_t offset, uint64_t size, std::string& out) const {
  out.clear();
  // Subtracting instead of adding avoids a wrapped sum, and the test of offset before it keeps the
  // difference from going negative. In a 100-byte file, offset 90 with size 20 fails because only
  // 10 bytes remain.
  if (fd_ < 0 || offset > file_size_ || size > file_size_ - offset) return false;
  out.resize(size);
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 means the file has shrunk since Open; the part already read is dropped, so
    // callers get all of the range or nothing.
    if (n <= 0) {
      out.clear();
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  return true;
}

bool TResources::LoadHeader() {
  fFolders.clear();
  fFiles.clear();
  if (fd_ < 0) return false;
  struct stat st;
  if (::fstat(fd_, &st) != 0 || st.st_size < 0) return false;
  // Must be set before the first ReadAt, which checks its range against it.
  file_size_ = static_cast<uint64_t>(st.st_size);

  // Both counts sit in the 9-byte prologue, so a file of 5 to 8 bytes cannot
  // hold them either.
  std::string prologue;
  if (!ReadAt(0, kResourceStorePrologueSize, prologue)) return false;
  if (std::string_view(prologue).substr(0, 3) != kResourceStoreMagic) return false;
  const uint16_t folder_count = LoadU16(prologue.data() + 3);
  const uint32_t file_count = LoadU32(prologue.data() + 5);
  if (folder_count == 0 || file_count == 0) return false;

  // 64-bit so that a huge file count cannot wrap the length below the file size.
  const uint64_t header_size = kResourceStorePrologueSize +
                               kResourceFolderEntrySize * folder_count +
                               kResourceFileEntrySize * uint64_t{file_count};
  std::string header;
  // ReadAt compares the length with the file size before it allocates, so an absurd file count is
  // refused here and never reaches the reserve calls.
  if (!ReadAt(0, header_size, header)) return false;

  fFolders.reserve(folder_count);
  const char* p = header.data() + kResourceStorePrologueSize;
  for (uint32_t i = 0; i < folder_count; ++i, p += kResourceFolderEntrySize) {
    fFolders.push_back({LoadU32(p), LoadU16(p + 4)});
  }
  fFiles.reserve(file_count);
  for (uint32_t i = 0; i < file_count; ++i, p += kResourceFileEntrySize) {
    // Offset and size are taken as stored; ReadAt checks them when the file is extracted.
    fFiles.push_back({LoadU32(p), LoadU32(p + 4), LoadU32(p + 8)});
  }
  return true;
}

int32_t TResources::FilesInFolder(std::string_view folder_name) const {
  const uint32_t hash = Crc32(folder_name);
  for (const TResourceFolder& folder : fFolders) {
    if (folder.Hash == hash) return static_cast<int32_t>(folder.Count);
  }
  return 0;
}

void TResources::ExtractStream(std::string& ms, std::string_view folder_name,
                               std::string_view file_name) const {
  ms.clear();
  const uint32_t hash = ResourceFileHash(folder_name, file_name);
  for (const TResourceFile& file : fFiles) {
    if (file.Hash == hash) {
      // A failed read leaves ms empty, so the caller sees the same result as for an unknown name
      // or an empty file.
      ReadAt(file.Offset, file.Size, ms);
      return;
    }
  }
}

}  // namespace taliq
