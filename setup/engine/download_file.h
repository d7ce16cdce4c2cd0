// The file a download is written to, made durable while it arrives.
//
// A single fsync at the end of a large download waits for every byte to
// reach the disk at once. Instead, each time another kFlushStep bytes have
// been appended the kernel is told to start writing them back
// (sync_file_range), and the step before is waited for, so that dirty pages
// never pile up and the final fdatasync in Finish has little left to do.
// After Finish returns true the data is on disk, as after an fsync.
//
// Thread safety: one thread at a time.
#ifndef TALIQ_SETUP_ENGINE_DOWNLOAD_FILE_H_
#define TALIQ_SETUP_ENGINE_DOWNLOAD_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace taliq::setup {

class DownloadFile {
 public:
  static constexpr uint64_t kFlushStep = uint64_t{8} << 20;

  // Creates or empties `path` (never through a link), mode 0600.
  explicit DownloadFile(const std::string& path);

  bool is_open() const { return fd_.get() >= 0; }
  // Appends `bytes`; false when the file cannot take them.
  bool Append(std::string_view bytes);
  // Writes back what is left, waits until everything appended is on disk,
  // and closes the file; whether all of that succeeded. A download given up
  // is closed by the destructor without waiting for the disk.
  bool Finish();

 private:
  platform::UniqueFd fd_;
  uint64_t size_ = 0;     // bytes appended
  uint64_t started_ = 0;  // bytes whose writeback has been started
};

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_ENGINE_DOWNLOAD_FILE_H_
