/*
 * Turns caller-written selections such as "0x0:v:1" into positions in the conversion's tables.
 * Both resolvers have ReadFileNumber split off the leading file number, check it against the
 * inputs, then walk that file's streams and let check_stream_specifier judge the remaining text. A
 * map line can add many entries, while a filter label yields one index or an exception.
 */
#include "media/engine/converter_specifiers.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "media/engine/cmd_utils.h"
#include "media/engine/converter.h"

namespace taliq::media::engine {
namespace {

// The file number at the start of `text` (0 when there is none) and the
// rest after it and one ":". Numbers beyond the 32-bit range are reported
// as invalid by their callers.
long long ReadFileNumber(const std::string& text, std::string* rest) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  // Base 0 lets the C prefix choose the radix, so "010:a" gives 8 and the rest "a". Without digits
  // strtoll leaves `end` at the start: "v:0" gives 0 and keeps "v:0" whole.
  long long number = std::strtoll(start, &end, 0);
  // An overflowing number becomes -1, which both callers reject with their `file < 0` test.
  if (errno == ERANGE) number = -1;
  if (*end == ':') ++end;
  *rest = end;
  return number;
}

std::string ReportedNumber(long long number) {
  if (number < INT32_MIN || number > INT32_MAX) return std::to_string(-1);
  return std::to_string(number);
}

}  // namespace

void ResolveStreamMapLine(std::string_view line, std::span<AVFormatContext* const> inputs,
                          std::vector<AVStreamMap>& maps) {
  std::string lower(line);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string rest;
  const long long file = ReadFileNumber(lower, &rest);
  // The comparison stays in 64 bits, so a negative number is rejected before the cast to size_t
  // could wrap it.
  if (file < 0 || file >= static_cast<long long>(inputs.size())) {
    throw ConvertError("Invalid input file index:" + ReportedNumber(file));
  }
  AVFormatContext* ctx = inputs[static_cast<size_t>(file)];
  for (unsigned j = 0; j < ctx->nb_streams; ++j) {
    // An error from the specifier check is negative and counts as no match, so a line that matches
    // nothing adds nothing and does not throw.
    if (rest.empty() || check_stream_specifier(ctx, ctx->streams[j], rest.c_str()) > 0) {
      const auto f = static_cast<int32_t>(file);
      const auto s = static_cast<int32_t>(j);
      maps.push_back({f, s, f, s});
    }
  }
}

size_t ResolveFilterLabel(std::string_view label, AVMediaType type,
                          std::span<const std::unique_ptr<InputFile>> files,
                          std::span<const std::unique_ptr<InputStream>> streams) {
  std::string rest;
  const long long file = ReadFileNumber(std::string(label), &rest);
  if (file < 0 || file >= static_cast<long long>(files.size())) {
    throw ConvertError("Invalid file index in filtergraph description");
  }
  const InputFile& input = *files[static_cast<size_t>(file)];
  AVFormatContext* ctx = input.ctx;
  for (unsigned j = 0; j < ctx->nb_streams; ++j) {
    AVStream* st = ctx->streams[j];
    if (st->codecpar->codec_type != type) continue;
    if (check_stream_specifier(ctx, st, rest.c_str()) == 1) {
      // A file's streams lie side by side in `streams` from ist_index on: with ist_index 2, its
      // stream 1 is entry 3.
      const size_t index = static_cast<size_t>(input.ist_index) + j;
      if (index < streams.size()) return index;
    }
  }
  throw ConvertError("Steram specifier in filtergraph description");
}

}  // namespace taliq::media::engine
