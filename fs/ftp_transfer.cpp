/*
 * Carries one whole-file transfer between an adapter and a local file. A TransferScope marks the
 * adapter as busy; the sink or source made under it opens the file, gives it to the adapter's
 * Stream and keeps only a plain pointer, so the scope must outlive their use. Each chunk passes
 * through Write or Read, which also report progress. These can only answer "stop", so they store
 * the text of a local failure, and Finish raises it once the transfer is over.
 */
#include "fs/ftp_transfer.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "fs/ftp_endpoint.h"

namespace taliq {
namespace {

constexpr size_t kReadChunk = 256 * 1024;

// Opens `path` as the adapter's Stream.
tfs_local_file_stream* OpenStream(tfs_taliq_adapter& adapter, const std::string& path, int flags,
                                  TSBFileShareMode share_mode, const char* what) {
  std::unique_ptr<tfs_local_file_stream> file;
  try {
    file = tfs_local_file_stream::Open(path, flags, share_mode);
  } catch (const std::system_error& error) {
    throw RemoteStorageError(std::string(what) + " " + path + ": " + error.code().message());
  }
  // The pointer is taken first because the move leaves `file` empty.
  tfs_local_file_stream* opened = file.get();
  adapter.Stream = std::move(file);
  return opened;
}

}  // namespace

TransferScope::TransferScope(tfs_taliq_adapter& adapter, int32_t file_index,
                             FileOperationId operation)
    : adapter_(adapter) {
  adapter_._ProcessIndex = operation;
  adapter_._FileIndex = file_index;
  adapter_.Transaction = true;
}

TransferScope::~TransferScope() {
  // The file goes before the flag, so a cleared Transaction means no Stream is left from this
  // transfer.
  adapter_.Stream.reset();
  adapter_.Transaction = false;
}

DownloadSink::DownloadSink(tfs_taliq_adapter& adapter, const std::string& path,
                           FileOperationId operation)
    : path_(path),
      file_(OpenStream(adapter, path, O_WRONLY | O_CREAT | O_TRUNC, TSBFileShareMode::ssmNone,
                       "Cannot create")),
      reporter_(operation) {}

void DownloadSink::Start(int64_t size) {
  size_ = size;
  reporter_.Start(size);
}

bool DownloadSink::Write(std::string_view chunk) {
  try {
    if (file_->Write(chunk.data(), chunk.size()) != chunk.size()) {
      error_ = "Cannot write " + path_ + ": the disk is full";
      return false;
    }
  } catch (const std::system_error& error) {
    error_ = "Cannot write " + path_ + ": " + error.code().message();
    return false;
  }
  position_ += static_cast<int64_t>(chunk.size());
  // The total grows with the position when the announced size was too small: with 100 announced
  // and 150 written, 150 of 150 is reported.
  return reporter_.Chunk(position_, std::max(size_, position_));
}

void DownloadSink::Finish() const {
  if (!error_.empty()) throw RemoteStorageError(error_);
}

UploadSource::UploadSource(tfs_taliq_adapter& adapter, const std::string& path,
                           FileOperationId operation)
    : path_(path),
      file_(OpenStream(adapter, path, O_RDONLY, TSBFileShareMode::ssmDenyWrite, "Cannot open")),
      reporter_(operation) {
  size_ = file_->Size();
  reporter_.Start(size_);
}

int64_t UploadSource::Read(char* buffer, size_t capacity) {
  // A cancel leaves error_ empty, so Finish raises only real read failures.
  if (reporter_.Cancelled()) return -1;
  size_t got = 0;
  try {
    // A larger buffer is still filled at most 256 KiB at a time, which keeps progress and the
    // cancel check frequent.
    got = file_->Read(buffer, std::min(capacity, kReadChunk));
  } catch (const std::system_error& error) {
    error_ = "Cannot read " + path_ + ": " + error.code().message();
    return -1;
  }
  if (got == 0) return 0;
  position_ += static_cast<int64_t>(got);
  if (!reporter_.Chunk(position_, std::max(size_, position_))) return -1;
  return static_cast<int64_t>(got);
}

void UploadSource::Finish() const {
  if (!error_.empty()) throw RemoteStorageError(error_);
}

}  // namespace taliq
