/*
 * Lets FFmpeg read and write application streams by wrapping a registered ByteStream in an
 * AVIOContext. OpenInput and OpenOutput send "stream:" names through StreamIo::Open and attach the
 * resulting context to the format context; other inputs go straight to FFmpeg. From then on FFmpeg
 * calls the three static callbacks, with the StreamIo as their opaque pointer. The StreamIo
 * therefore has to stay alive until the format context is closed.
 */
#include "media/engine/stream_protocol.h"

#include <limits>

#include "media/engine/avlib.h"
#include "media/engine/handle_registry.h"

namespace taliq::media::engine {
namespace {

constexpr int kBufferSize = 32768;

}  // namespace

bool IsStreamUrl(std::string_view name) { return name.starts_with(kStreamPrefix); }

// The prefix is removed wherever it first occurs and may be absent: "stream:-5.mjpeg" becomes
// "-5.mjpeg", then "-5", and a bare "12.mp3" yields handle 12 too.
ByteStream* GetStreamFromUrl(std::string_view name) {
  std::string text(name);
  if (const size_t at = text.find(kStreamPrefix); at != std::string::npos) {
    text.erase(at, kStreamPrefix.size());
  }
  if (const size_t dot = text.rfind('.'); dot != std::string::npos) text.erase(dot);
  const std::optional<int32_t> handle = ParseHandle(text);
  if (!handle) return nullptr;
  return HandleRegistry::Find<ByteStream>(HandleKind::kStream, *handle);
}

std::unique_ptr<StreamIo> StreamIo::Open(std::string_view name, bool write, int* error) {
  ByteStream* stream = GetStreamFromUrl(name);
  if (stream == nullptr) {
    *error = AVERROR(ENOENT);
    return nullptr;
  }
  std::unique_ptr<StreamIo> io(new StreamIo(stream));
  auto* buffer = static_cast<unsigned char*>(av.av_malloc(kBufferSize));
  if (buffer != nullptr) {
    io->context_ = av.avio_alloc_context(buffer, kBufferSize, write ? 1 : 0, io.get(), &Stream_Read,
                                         &Stream_Write, &Stream_Seek);
  }
  if (io->context_ == nullptr) {
    // Without a context nothing else owns the buffer; av_free accepts null, which covers a failed
    // av_malloc.
    av.av_free(buffer);
    *error = AVERROR(ENOMEM);
    return nullptr;
  }
  // Opening reads from the start and truncates nothing.
  stream->Seek(0, 0);
  *error = 0;
  return io;
}

StreamIo::~StreamIo() {
  if (context_ == nullptr) return;
  // Flushing sends buffered output through Stream_Write, so the ByteStream must still exist here.
  av.avio_flush(context_);
  // Freed through the context because libavformat may have replaced the buffer allocated in Open.
  av.av_freep(&context_->buffer);
  av.avio_context_free(&context_);
}

int StreamIo::Stream_Read(void* opaque, uint8_t* buffer, int size) {
  const int64_t n = static_cast<StreamIo*>(opaque)->stream_->Read(buffer, size);
  // Zero and negative results both end the input, so a failed read looks like the end of the
  // stream.
  if (n <= 0) return AVERROR_EOF;
  return static_cast<int>(n);
}

int StreamIo::Stream_Write(void* opaque, uint8_t* buffer, int size) {
  return static_cast<int>(static_cast<StreamIo*>(opaque)->stream_->Write(buffer, size));
}

int64_t StreamIo::Stream_Seek(void* opaque, int64_t position, int origin) {
  ByteStream* stream = static_cast<StreamIo*>(opaque)->stream_;
  // AVSEEK_FORCE is a flag added to the origin; left in, it would spoil the comparison below and
  // reach Seek.
  origin &= ~AVSEEK_FORCE;
  if (origin == AVSEEK_SIZE) return stream->Size();
  const int64_t at = stream->Seek(position, origin);
  return at < 0 ? AVERROR(EINVAL) : at;
}

int OpenInput(AVFormatContext** context, const char* name, const AVInputFormat* format,
              AVDictionary** options, std::unique_ptr<StreamIo>* io) {
  if (!IsStreamUrl(name)) return av.avformat_open_input(context, name, format, options);
  int error = 0;
  std::unique_ptr<StreamIo> opened = StreamIo::Open(name, false, &error);
  if (!opened) return error;
  AVFormatContext* ctx = *context != nullptr ? *context : av.avformat_alloc_context();
  if (ctx == nullptr) return AVERROR(ENOMEM);
  ctx->pb = opened->context();
  // Tells libavformat that the I/O context is the caller's, so closing the input does not close
  // it.
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  // On failure avformat_open_input frees the context and leaves the I/O
  // context to us, which `opened` frees.
  const int result = av.avformat_open_input(&ctx, name, format, options);
  *context = ctx;
  if (result >= 0) *io = std::move(opened);
  return result;
}

int OpenOutput(AVFormatContext** context, const char* name, const char* format_name,
               std::unique_ptr<StreamIo>* io) {
  AVFormatContext* ctx = nullptr;
  int result = av.avformat_alloc_output_context2(&ctx, nullptr, format_name, name);
  if (result < 0) return result;
  if (IsStreamUrl(name)) {
    std::unique_ptr<StreamIo> opened = StreamIo::Open(name, true, &result);
    if (!opened) {
      // The caller's *context has not been set yet, so the new context must be freed here.
      av.avformat_free_context(ctx);
      return result;
    }
    ctx->pb = opened->context();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    *io = std::move(opened);
  }
  *context = ctx;
  return 0;
}

}  // namespace taliq::media::engine
