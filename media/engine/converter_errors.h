// FFmpeg's text for an error code, as the converter reports it.
#ifndef TALIQ_MEDIA_ENGINE_CONVERTER_ERRORS_H_
#define TALIQ_MEDIA_ENGINE_CONVERTER_ERRORS_H_

#include <string>

#include "media/engine/avlib.h"

namespace taliq::media::engine {

// FFmpeg's reason for `error` (a negative AVERROR code), in words.
inline std::string ErrorReason(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av.av_strerror(error, text, sizeof(text)) < 0) {
    return "Error number " + std::to_string(error) + " occurred";
  }
  return text;
}

// The reason with the number beside it: "No such file or directory (error -2)".
inline std::string ErrorText(int error) {
  return ErrorReason(error) + " (error " + std::to_string(error) + ")";
}

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_CONVERTER_ERRORS_H_
