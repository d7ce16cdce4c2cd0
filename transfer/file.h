// TFile: one open file addressed by offsets (pread/pwrite), the stream of the transfer code's
// partial-download files, piece-hash files and databases.
//
// Reads and writes loop over short transfers and EINTR; a failure is a value (a short count or
// false), never an exception. Files are made with mode 0600.
//
// Thread safety: distinct TFile objects share nothing; one object belongs to one thread at a
// time (the download record's stream to the download thread, an extract to the upload thread).
#ifndef TALIQ_TRANSFER_FILE_H_
#define TALIQ_TRANSFER_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace taliq::transfer {

class TFile {
 public:
  enum class Mode { kRead, kReadWrite, kCreate, kOpenOrCreate };

  // Opens `path`: kRead and kReadWrite need an existing file, kCreate makes it anew (empty),
  // kOpenOrCreate keeps what is there. Null when the system refuses; errno tells why.
  static std::unique_ptr<TFile> Open(const std::string& path, Mode mode);

  explicit TFile(platform::UniqueFd fd) : fd_(std::move(fd)) {}

  // Reads up to `size` bytes at `offset`; returns the count read (short at the end or on error).
  size_t ReadAt(int64_t offset, void* data, size_t size) const;
  // Reads exactly `size` bytes at `offset` into `out`; false when fewer were there.
  bool ReadExact(int64_t offset, std::string& out, size_t size) const;
  // Writes all of `data` at `offset`; false on any failure.
  bool WriteAt(int64_t offset, const void* data, size_t size);
  bool WriteAt(int64_t offset, std::string_view data) {
    return WriteAt(offset, data.data(), data.size());
  }
  // The file's length, or -1 on error.
  int64_t Size() const;
  // Sets the length (growing with zeros, or cutting).
  bool SetSize(int64_t size);
  // Forces the data to the disk.
  bool Sync();
  int fd() const { return fd_.get(); }

 private:
  platform::UniqueFd fd_;
};

// Whether `path` names an existing entry.
bool FileExists(const std::string& path);
// Deletes `path` when it exists; true when it is gone afterwards.
bool DeleteFile(const std::string& path);
// The 64-bit and 32-bit little-endian encodings used by every file format here.
void PutLe(std::string& out, uint64_t value, int bytes);
uint64_t GetLe(std::string_view in, size_t offset, int bytes);

}  // namespace taliq::transfer

#endif  // TALIQ_TRANSFER_FILE_H_
