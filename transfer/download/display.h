// DownloadDisplay: what the download thread tells a user interface about its downloads. The
// interface keeps its own display records, named by the download's handle (DownloadHandle,
// never reused while the thread lives; every handle ends with the thread), and fills this
// seam when it makes the thread; the thread needs nothing back.
//
// Threads: every call runs on the main thread while the download thread waits, so the
// download and its sources may be read during the call and must not be kept past it.
// Ownership: the thread holds the display (shared) for its life.
#ifndef TALIQ_TRANSFER_DOWNLOAD_DISPLAY_H_
#define TALIQ_TRANSFER_DOWNLOAD_DISPLAY_H_

#include <cstdint>

#include "transfer/records.h"

namespace taliq::transfer::download {

class DownloadDisplay {
 public:
  virtual ~DownloadDisplay() = default;
  // A download joined the thread's list: found in the sync folder or handed over by the node.
  virtual void AddVisualReference(uint32_t handle, const tdownload& download) = 0;
  // New sources were attached to the download.
  virtual void SourcesAttached(uint32_t handle, const tdownload& download) = 0;
  // The size and tags of a download whose size was unknown have arrived.
  virtual void SizeAndTags(uint32_t handle, const tdownload& download) = 0;
  // A piece passed its check: the download's bit field changed.
  virtual void BitField(uint32_t handle, const tdownload& download) = 0;
  // The last byte arrived (progress equals size); the cataloguer takes the file over.
  virtual void Completed(uint32_t handle, const tdownload& download) = 0;
  // The download's file could not be written: its state is dlFileError, its `ercode` says why.
  // The download has ended: its sources are idle, the pieces verified so far are saved and its
  // file is closed. An interface without a use for it need not implement it.
  virtual void FileError(uint32_t /*handle*/, const tdownload& /*download*/) {}
};

}  // namespace taliq::transfer::download

#endif  // TALIQ_TRANSFER_DOWNLOAD_DISPLAY_H_
