// The two readers of caller-given stream selections: stream map lines
// ("1", "0:a", "0x0:v:1") and the input labels of complex filter graphs
// ("0:v", "1:a:0").
//
// Both start with an input file number (decimal, or hexadecimal or octal by
// the C prefix), then an optional ":" and a stream specifier that FFmpeg
// matches against each stream of that file.
//
// Threads: any thread; the libraries must be loaded. The format contexts
// are only read.
#ifndef TALIQ_MEDIA_ENGINE_CONVERTER_SPECIFIERS_H_
#define TALIQ_MEDIA_ENGINE_CONVERTER_SPECIFIERS_H_

#include <span>
#include <string_view>
#include <vector>

#include "media/engine/converter_tables.h"
#include "media/engine/ffmpeg.h"

namespace taliq::media::engine {

// Appends one map entry for every stream of the named input that the
// line's specifier matches (all of them without a specifier). The line is
// read in lower case. Throws ConvertError "Invalid input file index:%d" for
// a number outside `inputs`.
void ResolveStreamMapLine(std::string_view line, std::span<AVFormatContext* const> inputs,
                          std::vector<AVStreamMap>& maps);

// The index in `streams` of the first stream of the labelled input whose
// media type is `type` and which the label's specifier matches (result 1).
// Throws ConvertError "Invalid file index in filtergraph description" for a
// number outside `files` and "Steram specifier in filtergraph description"
// when no stream matches.
size_t ResolveFilterLabel(std::string_view label, AVMediaType type,
                          std::span<const std::unique_ptr<InputFile>> files,
                          std::span<const std::unique_ptr<InputStream>> streams);

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_CONVERTER_SPECIFIERS_H_
