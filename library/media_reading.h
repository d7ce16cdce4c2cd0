// What the media readers tell about one file, in the shape the library scan, the cataloguer
// and media-probe use: the reader chosen by extension, its result and figures, every field of
// the tags it read, and what a library record takes from them (three parameters, a video
// description and the metadata texts).
//
// MediaReaders holds one object of each reader; the library scan keeps one for a whole run
// (each read starts with a full reset), the cataloguer makes one per file.
//
// Thread safety: a MediaReaders object belongs to one thread at a time; the records are
// plain values.
#ifndef TALIQ_LIBRARY_MEDIA_READING_H_
#define TALIQ_LIBRARY_MEDIA_READING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "library/media/aac_file.h"
#include "library/media/flac_file.h"
#include "library/media/image_info.h"
#include "library/media/monkey.h"
#include "library/media/mp4_parser.h"
#include "library/media/mpc_file.h"
#include "library/media/mpeg_audio.h"
#include "library/media/ogg_vorbis.h"
#include "library/media/twinvq.h"
#include "library/media/video_info.h"
#include "library/media/wav_file.h"
#include "library/media/wma_file.h"

namespace taliq {

// The metadata texts of a library record (UTF-8 where a reader gives text).
struct MediaTexts {
  std::string title;
  std::string artist;
  std::string album;
  std::string category;
  std::string comment;
  std::string url;
  std::string year;

  bool operator==(const MediaTexts&) const = default;
};

// One tag object (or a reader's own text fields): its name, whether it was found, and every
// field in the object's order.
struct TagFields {
  using Value = std::variant<std::string, int64_t, bool>;
  std::string name;
  bool exists = false;
  std::vector<std::pair<std::string, Value>> fields;
};

struct MediaReading {
  // The reader chosen by the extension ("TMPEGaudio", "ricava_dati_mov", ...); empty when the
  // extension has none.
  std::string reader;
  // ReadFromFile's result; for the header routines, whether the file could be opened.
  bool read = false;
  // The reader's validity test; for readers without one, whether the values it looks for were
  // all found (non-zero).
  bool valid = false;
  // Figures as the reader gives them (bit rate in the reader's unit: kbit/s, bit/s for AAC,
  // bits per sample for WAV), 0 when the reader has none.
  int64_t bitrate = 0;
  int64_t sample_rate = 0;
  double duration = 0;
  int64_t width = 0;
  int64_t height = 0;
  int64_t depth = 0;
  std::string codec;
  std::vector<TagFields> tags;

  // What a record takes.
  bool record = true;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  uint32_t param3 = 0;
  std::string vidinfo;
  MediaTexts texts;
  // The tag that gave the texts ("ID3v2", "IPTC", ...); empty when none did.
  std::string text_source;
};

// One object of each reader.
struct MediaReaders {
  TMPEGaudio mpeg;
  TAACfile aac;
  TFLACfile flac;
  TMonkey monkey;
  TMPCfile mpc;
  TOggVorbis ogg;
  TTwinVQ twinvq;
  TWAVFile wav;
  TWMAfile wma;
  TDCImageInfo image;
  TMP4Parser mp4;
};

// The library scan's reading of a new file: the reader by the lower-case extension `ext`
// (with its dot), the record's parameters, video description and texts by the tag rules, and
// the IPTC texts of images; `record` is false where the scan makes no record. `readers` is
// reused from file to file.
MediaReading ReadForLibrary(MediaReaders& readers, const std::string& path, std::string_view ext);

// The cataloguer's reading of a finished download of media type `amime`: the parameters and
// video description only (the texts come with the download), from fresh readers; a record is
// always made.
MediaReading ReadForCatalog(const std::string& path, std::string_view ext, int32_t amime);

// The scan's last steps on the texts of a new file of media type `amime` at `path`: a title
// (and for audio and video an artist and album) from the file name when the title is empty
// or "unknown", the length limits (64 bytes; comment 255, url 100; never inside a
// character), and "&apos;" and "&amp;" turned back into characters (not in url).
MediaTexts FinishLibraryTexts(MediaTexts texts, std::string_view path, uint8_t amime);

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_READING_H_
