// Running one media reader on a file and describing what it found (used by the library and
// catalogue tables of media_reading.h).
//
// Thread safety: as MediaReaders.
#ifndef TALIQ_LIBRARY_READER_RUNS_H_
#define TALIQ_LIBRARY_READER_RUNS_H_

#include <string>

#include "library/media_reading.h"

namespace taliq {

enum class ReaderKind {
  kMPEGaudio, kAACfile, kFLACfile, kMonkey, kMPCfile, kOggVorbis, kTwinVQ, kWAVFile,
  kWMAfile, kDCImageInfo, kFlv, kMov, kAvi, kPsd, kPsp, kMP4Parser
};

// Reads `path` with the reader `kind` (of `readers`, or into `info` for the header routines)
// and fills reader, read, valid, the figures and the tags of `out`.
void RunReader(MediaReaders& readers, ReaderKind kind, const std::string& path,
               record_audioinfo& info, MediaReading& out);

// Texts by the tag rules of the library scan.
MediaTexts TextsOf(const TID3v2& tag);
MediaTexts TextsOf(const TID3v1& tag);
MediaTexts TextsOf(const TAPEtag& tag);
MediaTexts TextsOf(const TFlacVorbisTag& tag);

}  // namespace taliq

#endif  // TALIQ_LIBRARY_READER_RUNS_H_
