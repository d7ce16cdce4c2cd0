// "stream:" names: in-memory streams of the application read, written and
// seeked by the media libraries through an I/O context of ours.
//
// A name is "stream:", the stream's handle (handle_registry.h, kind
// kStream) as signed decimal, and an extension that tells the libraries the
// container format: "stream:12.mp3", "stream:-5.mjpeg".
//
// Ownership: a StreamIo owns its I/O context; the stream stays the
// registrant's and must outlive the StreamIo. The format context that uses
// the I/O context must be closed before the StreamIo goes.
// Threads: one StreamIo is used by one thread at a time (the one that
// drives the format context); the protocol takes no lock.
#ifndef TALIQ_MEDIA_ENGINE_STREAM_PROTOCOL_H_
#define TALIQ_MEDIA_ENGINE_STREAM_PROTOCOL_H_

#include <memory>
#include <string>
#include <string_view>

#include "media/engine/byte_stream.h"
#include "media/engine/ffmpeg.h"

namespace taliq::media::engine {

inline constexpr std::string_view kStreamPrefix = "stream:";

// The stream a name designates: the first "stream:" removed, the extension
// (from the last ".") removed, the rest read as a signed decimal handle.
// Null when the rest is not such a number or names no registered stream.
ByteStream* GetStreamFromUrl(std::string_view name);

// Whether `name` is a "stream:" name (by its prefix).
bool IsStreamUrl(std::string_view name);

class StreamIo {
 public:
  // Resolves `name` and rewinds the stream to 0, for reading or (`write`)
  // writing; null with *error set to a negative FFmpeg code when the name
  // designates no live stream or memory runs out. Needs the libraries loaded.
  static std::unique_ptr<StreamIo> Open(std::string_view name, bool write, int* error);
  ~StreamIo();
  StreamIo(const StreamIo&) = delete;
  StreamIo& operator=(const StreamIo&) = delete;

  AVIOContext* context() const { return context_; }
  ByteStream* stream() const { return stream_; }

  // The I/O context's callbacks: bytes read (AVERROR_EOF at the end), bytes
  // written, and the new position or the size (origin AVSEEK_SIZE).
  static int Stream_Read(void* opaque, uint8_t* buffer, int size);
  static int Stream_Write(void* opaque, uint8_t* buffer, int size);
  static int64_t Stream_Seek(void* opaque, int64_t position, int origin);

 private:
  explicit StreamIo(ByteStream* stream) : stream_(stream) {}
  ByteStream* stream_;
  AVIOContext* context_ = nullptr;
};

// Opens the input `name` ("stream:" or any other name FFmpeg opens) into
// *context, as avformat_open_input does; a "stream:" name reads through
// *io, which the caller keeps until it has closed *context.
int OpenInput(AVFormatContext** context, const char* name, const AVInputFormat* format,
              AVDictionary** options, std::unique_ptr<StreamIo>* io);

// Makes the output context for `name` (format guessed from its extension
// unless `format_name` is given); a "stream:" name writes through *io.
int OpenOutput(AVFormatContext** context, const char* name, const char* format_name,
               std::unique_ptr<StreamIo>* io);

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_STREAM_PROTOCOL_H_
