// The engine's own inputs: objects of ours that fill a format context's
// streams and hand out packets, opened by the names the converter and the
// player use. FFmpeg 5.1 cannot take new
// input formats, so a reader drives these objects in place of
// avformat_open_input and av_read_frame.
//
// Ownership: OwnInputReader owns its format context (made with
// avformat_alloc_context, so av.avformat_free_context frees it) and its input
// object. Threads: one reader is used by one thread at a time.
#ifndef TALIQ_MEDIA_ENGINE_OWN_INPUT_H_
#define TALIQ_MEDIA_ENGINE_OWN_INPUT_H_

#include <memory>
#include <string>
#include <string_view>

#include "media/engine/ffmpeg.h"

namespace taliq::media::engine {

class OwnInput {
 public:
  virtual ~OwnInput() = default;
  // Makes the input's streams on `context` for the input name `name`; 0, or
  // a negative code when the name or the source does not fit.
  virtual int ReadHeader(AVFormatContext* context, std::string_view name) = 0;
  // The next packet into `packet` (empty on entry); its size, or a negative
  // code at the end or on failure.
  virtual int ReadPacket(AVFormatContext* context, AVPacket* packet) = 0;
  virtual void ReadClose(AVFormatContext* context) = 0;
};

// The input object for `format` ("air", "bmpcap", "gdi", "qtcap",
// "qtaudiocap"), or null for a name that is none of the engine's own.
std::unique_ptr<OwnInput> MakeOwnInput(std::string_view format);

class OwnInputReader {
 public:
  OwnInputReader() = default;
  ~OwnInputReader();
  OwnInputReader(const OwnInputReader&) = delete;
  OwnInputReader& operator=(const OwnInputReader&) = delete;

  // Opens the input `format` on `name`: 0, AVERROR_PROTOCOL_NOT_FOUND for a
  // format that is not ours, or the input's own negative code.
  int Open(std::string_view format, std::string_view name);
  // The next packet (unreferenced first); its size or a negative code.
  int Read(AVPacket* packet);
  AVFormatContext* context() const { return context_; }

 private:
  void Close();
  std::unique_ptr<OwnInput> input_;
  AVFormatContext* context_ = nullptr;
};

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_OWN_INPUT_H_
