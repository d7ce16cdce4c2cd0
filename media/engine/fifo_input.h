// Reading a named pipe (FIFO) as a conversion input without ever blocking
// in the kernel: the pipe is opened non-blocking and every read waits in
// poll() in short slices, asking the caller's interrupt callback between
// them. A plain open of a FIFO blocks until a writer comes, and a plain read
// blocks while the writer is silent; neither can be ended by FFmpeg's
// interrupt callback, so a stop would never reach them.
//
// Ownership: a FifoIo owns its descriptor and its I/O context. The format
// context that reads through the I/O context must be closed before the
// FifoIo goes.
// Threads: one FifoIo is used by one thread at a time; the interrupt
// callback is called on that thread.
#ifndef TALIQ_MEDIA_ENGINE_FIFO_INPUT_H_
#define TALIQ_MEDIA_ENGINE_FIFO_INPUT_H_

#include <memory>
#include <string>

#include "media/engine/ffmpeg.h"

namespace taliq::media::engine {

// Whether `name` is a local path (optionally "file:"-prefixed) of a FIFO.
bool IsFifoPath(const std::string& name);

// The local path a name designates: "file:" removed; empty for "stream:"
// names and URLs with another protocol.
std::string LocalPath(const std::string& name);

class FifoIo {
 public:
  // Opens the FIFO at `path` for reading. `interrupt` (may be empty) is
  // asked every 100 ms while a read waits; when it answers non-zero the read
  // gives AVERROR_EXIT. Null with *error set to a negative FFmpeg code when
  // the pipe cannot be opened or memory runs out. Needs the libraries loaded.
  static std::unique_ptr<FifoIo> Open(const std::string& path, AVIOInterruptCB interrupt,
                                      int* error);
  ~FifoIo();
  FifoIo(const FifoIo&) = delete;
  FifoIo& operator=(const FifoIo&) = delete;

  AVIOContext* context() const { return context_; }

 private:
  FifoIo(int fd, AVIOInterruptCB interrupt) : fd_(fd), interrupt_(interrupt) {}
  static int Read(void* opaque, uint8_t* buffer, int size);

  int fd_;
  AVIOInterruptCB interrupt_;
  AVIOContext* context_ = nullptr;
};

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_FIFO_INPUT_H_
