/*
 * Feeds an FFmpeg I/O context from a named pipe. FFmpeg calls Read through the context, and Read
 * alternates between the interrupt callback and a short poll until bytes, the end or an error
 * comes. The context keeps the FifoIo's raw address, so the object lives on the heap and is
 * neither copied nor moved.
 */
#include "media/engine/fifo_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "media/engine/avlib.h"
#include "media/engine/stream_protocol.h"

namespace taliq::media::engine {
namespace {

constexpr int kBufferSize = 32768;
constexpr int kPollSliceMs = 100;

}  // namespace

std::string LocalPath(const std::string& name) {
  if (IsStreamUrl(name)) return {};
  if (name.starts_with("file:")) return name.substr(5);
  // Without any slash the second find gives npos, which is greater than every position, so
  // "pipe:0" is refused; "/tmp/a:b" has its slash first and passes.
  const size_t colon = name.find(':');
  // "proto:..." names another protocol; a colon after a slash is part of a path.
  if (colon != std::string::npos && name.find('/') > colon) return {};
  return name;
}

bool IsFifoPath(const std::string& name) {
  const std::string path = LocalPath(name);
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

std::unique_ptr<FifoIo> FifoIo::Open(const std::string& path, AVIOInterruptCB interrupt,
                                     int* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = AVERROR(errno);
    return nullptr;
  }
  std::unique_ptr<FifoIo> io(new FifoIo(fd, interrupt));
  auto* buffer = static_cast<unsigned char*>(av.av_malloc(kBufferSize));
  if (buffer != nullptr) {
    io->context_ = av.avio_alloc_context(buffer, kBufferSize, 0, io.get(), &Read, nullptr, nullptr);
  }
  // Without a context the destructor has no way to reach the buffer, so it is freed here; the
  // descriptor is closed when `io` goes.
  if (io->context_ == nullptr) {
    av.av_free(buffer);
    *error = AVERROR(ENOMEM);
    return nullptr;
  }
  io->context_->seekable = 0;
  *error = 0;
  return io;
}

FifoIo::~FifoIo() {
  if (context_ != nullptr) {
    // FFmpeg may have replaced the buffer since Open, so the context's current one is freed;
    // avio_context_free does not free it.
    av.av_freep(&context_->buffer);
    av.avio_context_free(&context_);
  }
  ::close(fd_);
}

int FifoIo::Read(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<FifoIo*>(opaque);
  while (true) {
    if (self->interrupt_.callback != nullptr &&
        self->interrupt_.callback(self->interrupt_.opaque)) {
      return AVERROR_EXIT;
    }
    pollfd p{self->fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, kPollSliceMs);
    if (ready < 0 && errno != EINTR) return AVERROR(errno);
    // Before any writer came the pipe reports nothing; after the last writer
    // left it reports a hang-up, and the read below gives the end.
    if (ready <= 0) continue;
    const ssize_t n = ::read(self->fd_, buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EAGAIN && errno != EINTR) return AVERROR(errno);
  }
}

}  // namespace taliq::media::engine
