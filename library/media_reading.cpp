/*
 * Chooses a reader by file extension and reduces its result to the three parameters, video
 * description and texts of a record. ReadForLibrary and ReadForCatalog both pass a MediaReading
 * through RunReader and then fill the record part from the reader object or from the local info.
 * The library path may refuse a record and takes texts from tags, while the catalog path leaves
 * the record flag set and the texts empty. FinishLibraryTexts runs after ReadForLibrary, because
 * it fills gaps that the tags left. The comparisons expect a lower-case extension with its dot.
 */
#include "library/media_reading.h"

#include <cmath>
#include <string>

#include "foundation/paths.h"
#include "foundation/process.h"
#include "foundation/text_clean.h"
#include "foundation/text_utf8.h"
#include "library/iptc.h"
#include "library/media/media_text.h"
#include "library/reader_runs.h"

namespace taliq {
namespace {

// Largest width or height kept for a video; 4000 itself passes, and 4001 on either side clears all
// three parameters.
constexpr uint32_t kMaxVideoSide = 4000;
constexpr uint8_t kVideo = 5;

bool OneOf(std::string_view ext, std::initializer_list<std::string_view> list) {
  for (std::string_view e : list) {
    if (ext == e) return true;
  }
  return false;
}

uint32_t Seconds(double duration) { return media::TruncToUint32(duration); }
// Rounds to the nearest whole second before the conversion, so 61.7 becomes 62. In the default
// rounding mode a tie goes to the even number: 2.5 becomes 2 and 3.5 becomes 4.
uint32_t RoundedSeconds(double duration) { return media::TruncToUint32(std::nearbyint(duration)); }

// Takes 64-bit values so that the readers' different integer types fit one signature. The casts
// keep the low 32 bits, so a negative figure would wrap: -1 becomes 4294967295.
void Params(MediaReading& out, int64_t p1, int64_t p2, int64_t p3) {
  out.param1 = static_cast<uint32_t>(p1);
  out.param2 = static_cast<uint32_t>(p2);
  out.param3 = static_cast<uint32_t>(p3);
}

void ZeroParams(MediaReading& out) { Params(out, 0, 0, 0); }

std::string UpperCodec(std::string_view codec) { return media::AsciiUpper(codec); }

// The texts of the first tag whose FExists is set.
template <typename... Tags>
void FirstTag(MediaReading& out, const Tags&... tags) {
  // The fold at the end visits the tags from left to right, so the order of the arguments at the
  // call is the priority. The first existing tag gives all the texts, even if some are empty;
  // fields of two tags are not mixed.
  bool done = false;
  auto one = [&](const auto& tag, const char* name) {
    if (done || !tag.FExists) return;
    out.texts = TextsOf(tag);
    out.text_source = name;
    done = true;
  };
  (one(tags.first, tags.second), ...);
}

template <typename T>
std::pair<const T&, const char*> Named(const T& tag, const char* name) {
  // The pair type is spelled out to hold a reference; std::make_pair would copy the whole tag
  // object. The tag must therefore outlive the FirstTag call.
  return {tag, name};
}

std::string LowerAscii(std::string_view text) { return AsciiLower(text); }

// The scan's image rows: no record for a path holding "albumart" or a dimension that is not
// positive; IPTC texts otherwise.
void ImageRecord(MediaReading& out, const std::string& path) {
  // The whole path is searched without regard to ASCII case, so a picture in a folder named
  // AlbumArt is left out as well.
  if (LowerAscii(path).find("albumart") != std::string::npos || out.width <= 0 ||
      out.height <= 0 || out.depth <= 0) {
    out.record = false;
    return;
  }
  Params(out, out.width, out.height, out.depth);
  parse_iptc(path, out.texts);
  // The source is named only if at least one text was found, so an image without IPTC texts keeps
  // an empty source.
  if (!(out.texts == MediaTexts())) out.text_source = "IPTC";
}

// `text` cut to at most `limit` bytes, never inside a character.
void Limit(std::string& text, size_t limit) {
  if (text.size() <= limit) return;
  size_t end = 0;
  while (end < text.size()) {
    // Advances by whole characters. With a limit of 64, 63 ASCII bytes followed by a two-byte
    // character stop at 63, since 65 would be too long. The loop counts on a sequence length of at
    // least 1.
    const size_t next = end + Utf8SequenceLength(text, end);
    if (next > limit) break;
    end = next;
  }
  text.resize(end);
}

}  // namespace

MediaReading ReadForLibrary(MediaReaders& r, const std::string& path, std::string_view ext) {
  MediaReading out;
  record_audioinfo info;
  // Shared step of the audio formats: a failed or invalid read clears the record flag, and each
  // caller then returns before it touches the parameters or texts. The caller still gets what
  // RunReader stored in the reading.
  auto audio = [&](ReaderKind kind) {
    RunReader(r, kind, path, info, out);
    if (!out.read || !out.valid) out.record = false;
  };

  if (ext == ".mp3") {
    audio(ReaderKind::kMPEGaudio);
    if (!out.record) return out;
    Params(out, r.mpeg.FGetBitRate(), r.mpeg.FGetSampleRate(), Seconds(r.mpeg.FGetDuration()));
    FirstTag(out, Named(r.mpeg.FID3v2, "ID3v2"), Named(r.mpeg.FID3v1, "ID3v1"));
    // MP3 records carry no comment, and the link only when it is not the comment again.
    if (out.text_source == "ID3v2" && r.mpeg.FID3v2.FLink == r.mpeg.FID3v2.FComment) {
      out.texts.url.clear();
    }
    out.texts.comment.clear();
  } else if (ext == ".flv") {
    // No validity test here: the record is made whatever the reader reports, with the figures left
    // in info.
    RunReader(r, ReaderKind::kFlv, path, info, out);
    Params(out, info.bitrate, info.frequency, info.duration);
    out.vidinfo = "FLV " + info.codec;
  } else if (ext == ".flac") {
    audio(ReaderKind::kFLACfile);
    if (!out.record) return out;
    Params(out, r.flac.FGetBitrate(), r.flac.FSampleRate, Seconds(r.flac.FGetDuration()));
    FirstTag(out, Named(r.flac.FFlacVorbisTag, "FLAC Vorbis"), Named(r.flac.FID3v2, "ID3v2"),
             Named(r.flac.FID3v1, "ID3v1"));
  } else if (ext == ".vqf") {
    audio(ReaderKind::kTwinVQ);
    if (!out.record) return out;
    const TTwinVQ& t = r.twinvq;
    Params(out, t.FBitRate, t.FSampleRate, Seconds(t.FDuration));
    out.texts.title = t.FTitle;
    out.texts.artist = t.FAuthor;
    out.texts.album = t.FAlbum;
    out.texts.comment = t.FComment;
    out.text_source = "TwinVQ";
  } else if (ext == ".mpc") {
    audio(ReaderKind::kMPCfile);
    if (!out.record) return out;
    Params(out, r.mpc.FBitrate, r.mpc.FSampleRate, r.mpc.FDuration);
    FirstTag(out, Named(r.mpc.FAPEtag, "APE"), Named(r.mpc.FID3v1, "ID3v1"));
  } else if (ext == ".ape") {
    audio(ReaderKind::kMonkey);
    if (!out.record) return out;
    Params(out, r.monkey.FGetBitrate(), r.monkey.FGetSampleRate(),
           Seconds(r.monkey.FGetDuration()));
    FirstTag(out, Named(r.monkey.FAPEtag, "APE"), Named(r.monkey.FID3v2, "ID3v2"),
             Named(r.monkey.FID3v1, "ID3v1"));
  } else if (ext == ".ogg") {
    audio(ReaderKind::kOggVorbis);
    if (!out.record) return out;
    const TOggVorbis& o = r.ogg;
    Params(out, o.FBitRateNominal, o.FSampleRate, Seconds(o.FGetDuration()));
    // The order follows the members of MediaTexts: title, artist, album, category, comment, url,
    // year. The genre goes to category, and the empty braces stand for url, which this format does
    // not fill.
    out.texts = {o.FTitle, o.FArtist, o.FAlbum, o.FGenre, o.FComment, {}, o.FDate};
    out.text_source = "Ogg Vorbis";
  } else if (ext == ".wma") {
    audio(ReaderKind::kWMAfile);
    if (!out.record) return out;
    const TWMAfile& w = r.wma;
    Params(out, w.FBitRate, w.FSampleRate, Seconds(w.FDuration));
    out.texts = {w.FTitle, w.FArtist, w.FAlbum, w.FGenre, w.FComment, {}, w.FYear};
    out.text_source = "WMA";
  } else if (ext == ".wav") {
    audio(ReaderKind::kWAVFile);
    if (!out.record) return out;
    // The first parameter of a WAV record is bits per sample, not a bit rate. No texts are set, so
    // FinishLibraryTexts takes the title from the file name.
    Params(out, r.wav.FBitsPerSample, r.wav.FSampleRate, RoundedSeconds(r.wav.FGetDuration()));
  } else if (OneOf(ext, {".bmp", ".jpg", ".gif", ".png", ".tiff", ".jpeg"})) {
    RunReader(r, ReaderKind::kDCImageInfo, path, info, out);
    ImageRecord(out, path);
  } else if (ext == ".psd" || ext == ".psp") {
    RunReader(r, ext == ".psd" ? ReaderKind::kPsd : ReaderKind::kPsp, path, info, out);
    // All three figures must be non-zero, otherwise the scan makes no record for the picture.
    if (info.bitrate == 0 || info.frequency == 0 || info.duration == 0) {
      out.record = false;
      return out;
    }
    Params(out, info.bitrate, info.frequency, info.duration);
    parse_iptc(path, out.texts);
    if (!(out.texts == MediaTexts())) out.text_source = "IPTC";
  } else if (ext == ".mp4") {
    RunReader(r, ReaderKind::kMP4Parser, path, info, out);
    if (!out.valid) {
      out.record = false;
      return out;
    }
    Params(out, r.mp4.fwidth, r.mp4.fheight, r.mp4.fduration);
    out.vidinfo = "MP4";
  } else if (ext == ".mov") {
    RunReader(r, ReaderKind::kMov, path, info, out);
    // Without a first figure the parameters stay zero, but the record is still made and described
    // as "QTime".
    if (info.bitrate != 0) Params(out, info.bitrate, info.frequency, info.duration);
    out.vidinfo = "QTime";
  } else if (ext == ".avi") {
    RunReader(r, ReaderKind::kAvi, path, info, out);
    if (!out.valid) {
      out.record = false;
      return out;
    }
    Params(out, info.bitrate, info.frequency, info.duration);
    // An oversized frame clears the duration too, yet keeps the record and its codec description.
    if (info.bitrate > kMaxVideoSide || info.frequency > kMaxVideoSide) ZeroParams(out);
    out.vidinfo = "AVI " + UpperCodec(info.codec);
  } else if (OneOf(ext, {".mpe", ".mpg", ".wmv", ".mpa", ".mpeg"})) {
    // The scan makes no record for these. An extension that matches no branch at all keeps its
    // record, with zero parameters and no reader.
    out.record = false;
  }
  return out;
}

MediaReading ReadForCatalog(const std::string& path, std::string_view ext, int32_t amime) {
  MediaReaders r;
  MediaReading out;
  record_audioinfo info;
  // Unlike its namesake in ReadForLibrary, this one only reports success. A failed read leaves the
  // parameters at zero and the record flag set.
  auto audio = [&](ReaderKind kind) {
    RunReader(r, kind, path, info, out);
    return out.read && out.valid;
  };

  if (ext == ".mp3") {
    if (audio(ReaderKind::kMPEGaudio)) {
      Params(out, r.mpeg.FGetBitRate(), r.mpeg.FGetSampleRate(), Seconds(r.mpeg.FGetDuration()));
    }
  } else if (ext == ".flv") {
    RunReader(r, ReaderKind::kFlv, path, info, out);
    Params(out, info.bitrate, info.frequency, info.duration);
    out.vidinfo = "FLV " + info.codec;
  } else if (ext == ".mpc") {
    if (audio(ReaderKind::kMPCfile)) Params(out, r.mpc.FBitrate, r.mpc.FSampleRate, r.mpc.FDuration);
  } else if (ext == ".aac" || ext == ".mp4") {
    // Here .mp4 goes through the AAC reader, so its parameters are bit rate, sample rate and
    // seconds, whereas the library scan stores width, height and duration.
    if (audio(ReaderKind::kAACfile)) {
      Params(out, r.aac.FBitRate, r.aac.FSampleRate, Seconds(r.aac.FGetDuration()));
    }
  } else if (ext == ".flac") {
    if (audio(ReaderKind::kFLACfile)) {
      Params(out, r.flac.FGetBitrate(), r.flac.FSampleRate, Seconds(r.flac.FGetDuration()));
    }
  } else if (ext == ".vqf") {
    if (audio(ReaderKind::kTwinVQ)) {
      Params(out, r.twinvq.FBitRate, r.twinvq.FSampleRate, Seconds(r.twinvq.FDuration));
    }
  } else if (ext == ".ape") {
    if (audio(ReaderKind::kMonkey)) {
      Params(out, r.monkey.FGetBitrate(), r.monkey.FGetSampleRate(),
             Seconds(r.monkey.FGetDuration()));
    }
  } else if (ext == ".ogg") {
    if (audio(ReaderKind::kOggVorbis)) {
      Params(out, r.ogg.FBitRateNominal, r.ogg.FSampleRate, Seconds(r.ogg.FGetDuration()));
    }
  } else if (ext == ".wma") {
    if (audio(ReaderKind::kWMAfile)) {
      Params(out, r.wma.FBitRate, r.wma.FSampleRate, Seconds(r.wma.FDuration));
    }
  } else if (ext == ".wav") {
    if (audio(ReaderKind::kWAVFile)) {
      Params(out, r.wav.FBitsPerSample, r.wav.FSampleRate, RoundedSeconds(r.wav.FGetDuration()));
    }
  } else if (OneOf(ext, {".bmp", ".jpg", ".gif", ".png", ".pcx", ".tiff", ".jpeg"})) {
    RunReader(r, ReaderKind::kDCImageInfo, path, info, out);
    // Copied without the positive-size test of ImageRecord, because this path does not refuse a
    // record.
    Params(out, r.image.FWidth, r.image.FHeight, r.image.FDepth);
  } else if (ext == ".psd" || ext == ".psp") {
    RunReader(r, ext == ".psd" ? ReaderKind::kPsd : ReaderKind::kPsp, path, info, out);
    Params(out, info.bitrate, info.frequency, info.duration);
  } else if (ext == ".mov") {
    RunReader(r, ReaderKind::kMov, path, info, out);
    if (info.bitrate != 0) Params(out, info.bitrate, info.frequency, info.duration);
    out.vidinfo = "QTime";
  } else if (ext == ".avi") {
    RunReader(r, ReaderKind::kAvi, path, info, out);
    if (out.valid) Params(out, info.bitrate, info.frequency, info.duration);
    // The codec is added only when the reader found a first figure; otherwise the description is
    // plain "AVI".
    out.vidinfo = info.bitrate == 0 ? "AVI" : "AVI " + UpperCodec(info.codec);
  } else if (OneOf(ext, {".mpe", ".mpg", ".wmv", ".mpeg"})) {
    out.vidinfo = "MPEG";
  }
  // Goes by media type instead of extension, and must come after the branches because it looks at
  // the parameters they set.
  if (amime == kVideo && (out.param1 > kMaxVideoSide || out.param2 > kMaxVideoSide)) {
    ZeroParams(out);
  }
  return out;
}

MediaTexts FinishLibraryTexts(MediaTexts texts, std::string_view path, uint8_t amime) {
  // Worked out once, before the title changes, because the fallback further down must know whether
  // the title came from the file name.
  const bool untitled = texts.title.empty() || media::EqualsIgnoreCase(texts.title, "unknown");
  if (untitled && (amime == 1 || amime == 2 || amime == 4 || amime == 5)) {
    // The title is replaced even when it was "unknown", but an artist or album that a tag supplied
    // is kept.
    const MediaNameParts parts = estrai_titolo_artista_album_da_stringa(path);
    if (texts.artist.empty()) texts.artist = media::Trim(parts.artist);
    if (texts.album.empty()) texts.album = media::Trim(parts.album);
    texts.title = media::Trim(parts.title);
  } else if (untitled) {
    std::string name = media::Trim(ExtractFileName(path));
    const size_t ext = ExtractFileExt(path).size();
    // Cuts the extension by length: "photo.jpg" has 9 bytes and its extension 4, which leaves
    // "photo". The test keeps the unsigned subtraction from wrapping.
    name.resize(name.size() > ext ? name.size() - ext : 0);
    texts.title = name;
  }
  // A name whose only dot is its first (".mp3", a hidden file) is all extension: its title is
  // the whole name, so the file keeps a title and stays shared once it is catalogued.
  if (untitled && texts.title.empty()) texts.title = media::Trim(ExtractFileName(path));
  // The limits apply to the text as written in the tag, so "&amp;" counts as five bytes here.
  // Turning it into one character afterwards can only shorten the text.
  Limit(texts.title, 64);
  Limit(texts.artist, 64);
  Limit(texts.album, 64);
  Limit(texts.category, 64);
  Limit(texts.year, 64);
  Limit(texts.comment, 255);
  Limit(texts.url, 100);
  for (std::string* t : {&texts.title, &texts.artist, &texts.album, &texts.category,
                         &texts.comment, &texts.year}) {
    *t = StripAposAmp(*t);
  }
  return texts;
}

}  // namespace taliq
