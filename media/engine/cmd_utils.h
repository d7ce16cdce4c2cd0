// Option routines that hand each coder only the options it understands.
//
// Dictionaries are FFmpeg dictionaries; the caller frees what it receives
// (av_dict_free). Every routine needs the libraries loaded (avlib.h).
//
// Threads: any thread; the routines keep no state.
#ifndef TALIQ_MEDIA_ENGINE_CMD_UTILS_H_
#define TALIQ_MEDIA_ENGINE_CMD_UTILS_H_

#include <span>
#include <vector>

#include "media/engine/ffmpeg.h"

namespace taliq::media::engine {

// FFmpeg's option search, except that an option whose own flags are 0
// counts as not found.
const AVOption* opt_find(void* object, const char* name, const char* unit, int option_flags,
                         int search_flags);

// 1 when `stream` of `context` matches `specifier`, 0 when not, negative
// when the specifier is invalid. Logs nothing.
int check_stream_specifier(AVFormatContext* context, AVStream* stream, const char* specifier);

// The entries of `options` that the encoder (or decoder) of `codec_id` takes:
// those its generic options (searched on defaults[0]) or its private options
// know, and those that, after a leading "v", "a" or "s" matching the coder's
// media type, the generic options know without that letter (passed on
// without it). A plain "b" is the video bit rate: audio coders take theirs
// from "ab" alone. Null when there is no such coder or nothing passes.
AVDictionary* filter_codec_opts(const AVDictionary* options, AVCodecID codec_id, bool encoder,
                                std::span<AVCodecContext* const> defaults);

// One dictionary per stream of `context`, each the decoder options of that
// stream's codec; empty when the context has no streams. Throws
// std::runtime_error "Could not alloc memory for stream options." when the
// array cannot be had.
std::vector<AVDictionary*> setup_find_stream_info_opts(AVFormatContext* context,
                                                       const AVDictionary* options,
                                                       std::span<AVCodecContext* const> defaults);

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_CMD_UTILS_H_
