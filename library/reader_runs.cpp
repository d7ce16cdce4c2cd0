/*
 * Flattens the results of very different media readers into one MediaReading. RunReader switches
 * on the kind, lets that reader parse the file, then copies its figures, codec text and tags out
 * through the small helpers Figures, Picture and the Dump overloads. Class readers keep their
 * results in their own members inside MediaReaders, while the header routines write into the
 * caller's record_audioinfo, so the copying has to follow the parse at once. The TextsOf overloads
 * stand apart from that path and reduce one tag to the common set of texts.
 */
#include "library/reader_runs.h"

#include "library/media/image_info.h"

namespace taliq {
namespace {

using Fields = std::vector<std::pair<std::string, TagFields::Value>>;

// Each Dump builds the tag's name, its found flag and a list of named fields in a fixed order. The
// fields are listed even when the tag was not found, so a consumer must look at the flag. The
// braces in int64_t{...} let only lossless widening compile. ID3v1 stores its genre as a number,
// so both the number and its looked-up name are given.
TagFields Dump(const TID3v1& t) {
  return {"ID3v1", t.FExists,
          Fields{{"version", int64_t{t.FVersionID}}, {"title", t.FTitle}, {"artist", t.FArtist},
                 {"album", t.FAlbum}, {"year", t.FYear}, {"comment", t.FComment},
                 {"track", int64_t{t.FTrack}}, {"genre_id", int64_t{t.FGenreID}},
                 {"genre", t.FGetGenre()}}};
}

TagFields Dump(const TID3v2& t) {
  return {"ID3v2", t.FExists,
          Fields{{"version", int64_t{t.FVersionID}}, {"size", int64_t{t.FSize}},
                 {"title", t.FTitle}, {"artist", t.FArtist}, {"album", t.FAlbum},
                 {"track", int64_t{t.FTrack}}, {"track_string", t.FTrackString},
                 {"year", t.FYear}, {"genre", t.FGenre}, {"comment", t.FComment},
                 {"composer", t.FComposer}, {"encoder", t.FEncoder},
                 {"copyright", t.FCopyright}, {"language", t.FLanguage}, {"link", t.FLink}}};
}

TagFields Dump(const TAPEtag& t) {
  return {"APE", t.FExists,
          Fields{{"version", int64_t{t.FVersion}}, {"size", t.FSize}, {"title", t.FTitle},
                 {"artist", t.FArtist}, {"album", t.FAlbum}, {"track", int64_t{t.FTrack}},
                 {"year", t.FYear}, {"genre", t.FGenre}, {"comment", t.FComment},
                 {"copyright", t.FCopyright}}};
}

TagFields Dump(const TFlacVorbisTag& t) {
  return {"FLAC Vorbis", t.FExists,
          Fields{{"title", t.FTitle}, {"artist", t.FArtist}, {"album", t.FAlbum},
                 {"genre", t.FGenre}, {"year", t.FYear}, {"comment", t.FComment},
                 {"url", t.FURL}}};
}

// The order of the arguments is bitrate, sample rate, duration. The first two are whole numbers,
// so a fractional value passed by a reader is cut, not rounded.
void Figures(MediaReading& out, int64_t bitrate, int64_t sample_rate, double duration) {
  out.bitrate = bitrate;
  out.sample_rate = sample_rate;
  out.duration = duration;
}

// The header routines reuse the audio record for pictures: bitrate carries the width, frequency
// the height, and duration either the playing time or, for still images, the colour depth. A 800
// by 600 image of depth 24 arrives as bitrate 800, frequency 600, duration 24 and leaves as width,
// height and depth.
void Picture(MediaReading& out, const record_audioinfo& info, bool video) {
  out.width = info.bitrate;
  out.height = info.frequency;
  if (video) {
    out.duration = info.duration;
  } else {
    out.depth = info.duration;
  }
  out.codec = info.codec;
}

}  // namespace

// MediaTexts is filled by position: title, artist, album, genre, comment, link, year. A field
// added to or moved in that struct must be matched in all four overloads, since swapped strings
// would still compile.
MediaTexts TextsOf(const TID3v2& t) {
  return {t.FTitle, t.FArtist, t.FAlbum, t.FGenre, t.FComment, t.FLink, t.FYear};
}

// The genre goes through FGetGenre because this tag holds only a number. The empty braces keep the
// link's place, so that the year lands in the last position.
MediaTexts TextsOf(const TID3v1& t) {
  return {t.FTitle, t.FArtist, t.FAlbum, t.FGetGenre(), t.FComment, {}, t.FYear};
}

MediaTexts TextsOf(const TAPEtag& t) {
  return {t.FTitle, t.FArtist, t.FAlbum, t.FGenre, t.FComment, {}, t.FYear};
}

MediaTexts TextsOf(const TFlacVorbisTag& t) {
  return {t.FTitle, t.FArtist, t.FAlbum, t.FGenre, t.FComment, t.FURL, t.FYear};
}

// Only the members a case assigns are changed, so out should arrive fresh: the MPC case, for
// example, sets neither depth nor codec. The class readers leave info alone. In the result, read
// tells whether the file could be read and valid whether its content made sense to the reader.
void RunReader(MediaReaders& r, ReaderKind kind, const std::string& path,
               record_audioinfo& info, MediaReading& out) {
  // For routines whose outcome is taken from the fields they fill, read is answered by a separate
  // opening of the file. The MediaFile is a temporary, gone before the parser runs.
  auto opened = [&] { return MediaFile(path).IsOpen(); };
  switch (kind) {
    case ReaderKind::kMPEGaudio: {
      out.reader = "TMPEGaudio";
      out.read = r.mpeg.ReadFromFile(path);
      out.valid = r.mpeg.FGetValid();
      Figures(out, r.mpeg.FGetBitRate(), r.mpeg.FGetSampleRate(), r.mpeg.FGetDuration());
      // Version, layer, channel mode and encoder describe a found frame, so without one the codec
      // text stays empty.
      out.codec = r.mpeg.FFrame.Found ? r.mpeg.FGetVersion() + " " + r.mpeg.FGetLayer() + ", " +
                                            r.mpeg.FGetChannelMode() + ", " + r.mpeg.FGetEncoder()
                                      : "";
      // Tags go out in a fixed order, here ID3v2 before ID3v1; formats with a tag type of their
      // own put that one first.
      out.tags = {Dump(r.mpeg.FID3v2), Dump(r.mpeg.FID3v1)};
      break;
    }
    case ReaderKind::kAACfile:
      out.reader = "TAACfile";
      out.read = r.aac.ReadFromFile(path);
      out.valid = r.aac.FIsValid();
      Figures(out, r.aac.FBitRate, r.aac.FSampleRate, r.aac.FGetDuration());
      out.codec = r.aac.FGetHeaderType() + " " + r.aac.FGetMPEGVersion() + " " +
                  r.aac.FGetProfile() + " " + r.aac.FGetBitRateType();
      out.tags = {Dump(r.aac.FID3v2), Dump(r.aac.FID3v1)};
      break;
    case ReaderKind::kFLACfile:
      out.reader = "TFLACfile";
      out.read = r.flac.ReadFromFile(path);
      out.valid = r.flac.FIsValid();
      Figures(out, r.flac.FGetBitrate(), r.flac.FSampleRate, r.flac.FGetDuration());
      out.depth = r.flac.FBitsPerSample;
      out.tags = {Dump(r.flac.FFlacVorbisTag), Dump(r.flac.FID3v2), Dump(r.flac.FID3v1)};
      break;
    case ReaderKind::kMonkey:
      out.reader = "TMonkey";
      out.read = r.monkey.ReadFromFile(path);
      out.valid = r.monkey.FGetValid();
      Figures(out, r.monkey.FGetBitrate(), r.monkey.FGetSampleRate(), r.monkey.FGetDuration());
      out.depth = r.monkey.FGetBits();
      // The version and compression names are asked for only when the header is valid; otherwise
      // the codec is an empty string.
      out.codec = r.monkey.FGetValid() ? "Monkey's Audio " + r.monkey.FGetVersion() + " " +
                                             r.monkey.FGetCompression()
                                       : "";
      out.tags = {Dump(r.monkey.FAPEtag), Dump(r.monkey.FID3v2), Dump(r.monkey.FID3v1)};
      break;
    case ReaderKind::kMPCfile:
      out.reader = "TMPCfile";
      out.read = r.mpc.ReadFromFile(path);
      out.valid = r.mpc.Fvalid;
      Figures(out, r.mpc.FBitrate, r.mpc.FSampleRate, r.mpc.FDuration);
      out.tags = {Dump(r.mpc.FAPEtag), Dump(r.mpc.FID3v1)};
      break;
    case ReaderKind::kOggVorbis: {
      out.reader = "TOggVorbis";
      out.read = r.ogg.ReadFromFile(path);
      out.valid = r.ogg.FIsValid();
      Figures(out, r.ogg.FBitRateNominal, r.ogg.FSampleRate, r.ogg.FGetDuration());
      const TOggVorbis& o = r.ogg;
      // This reader has no separate found flag for its comments, so a successful read counts as
      // the tag being present, even if valid is false.
      out.tags = {{"Ogg Vorbis", out.read,
                   {{"title", o.FTitle}, {"artist", o.FArtist}, {"album", o.FAlbum},
                    {"track", int64_t{o.FTrack}}, {"date", o.FDate}, {"genre", o.FGenre},
                    {"comment", o.FComment}, {"vendor", o.FVendor}}}};
      break;
    }
    case ReaderKind::kTwinVQ: {
      out.reader = "TTwinVQ";
      out.read = r.twinvq.ReadFromFile(path);
      out.valid = r.twinvq.FValid;
      Figures(out, r.twinvq.FBitRate, r.twinvq.FSampleRate, r.twinvq.FDuration);
      const TTwinVQ& t = r.twinvq;
      // Here the presence of the tag follows the validity of the whole file, as it does for WMA
      // below.
      out.tags = {{"TwinVQ", t.FValid,
                   {{"title", t.FTitle}, {"comment", t.FComment}, {"author", t.FAuthor},
                    {"copyright", t.FCopyright}, {"original_file", t.FOriginalFile},
                    {"album", t.FAlbum}}}};
      break;
    }
    case ReaderKind::kWAVFile:
      out.reader = "TWAVFile";
      out.read = r.wav.ReadFromFile(path);
      out.valid = r.wav.FValid;
      Figures(out, r.wav.FBitsPerSample, r.wav.FSampleRate, r.wav.FGetDuration());
      out.depth = r.wav.FBitsPerSample;
      break;
    case ReaderKind::kWMAfile: {
      out.reader = "TWMAfile";
      out.read = r.wma.ReadFromFile(path);
      out.valid = r.wma.FValid;
      Figures(out, r.wma.FBitRate, r.wma.FSampleRate, r.wma.FDuration);
      const TWMAfile& w = r.wma;
      out.tags = {{"WMA", w.FValid,
                   {{"title", w.FTitle}, {"artist", w.FArtist}, {"album", w.FAlbum},
                    {"track", int64_t{w.FTrack}}, {"year", w.FYear}, {"genre", w.FGenre},
                    {"comment", w.FComment}}}};
      break;
    }
    case ReaderKind::kDCImageInfo:
      out.reader = "TDCImageInfo";
      out.read = opened();
      r.image.ReadFile(path);
      out.width = r.image.FWidth;
      out.height = r.image.FHeight;
      out.depth = r.image.FDepth;
      out.codec = ImageTypeName(r.image.FImageType);
      // All three figures must be non-zero; a picture whose size was found but whose depth was not
      // is reported as not valid.
      out.valid = r.image.FWidth != 0 && r.image.FHeight != 0 && r.image.FDepth != 0;
      break;
    case ReaderKind::kFlv:
      out.reader = "get_flv_infos";
      out.read = opened();
      get_flv_infos(path, info);
      Picture(out, info, true);
      // One sign of content is enough: an FLV with no width but a duration of 120 is still valid.
      // Remember that bitrate means the width here.
      out.valid = info.bitrate != 0 || info.duration != 0 || !info.codec.empty();
      break;
    case ReaderKind::kMov:
      out.reader = "ricava_dati_mov";
      out.read = opened();
      ricava_dati_mov(path, info);
      Picture(out, info, true);
      // A width alone decides for MOV, whereas AVI below also needs a height and a duration.
      out.valid = info.bitrate != 0;
      break;
    case ReaderKind::kAvi:
      out.reader = "ricava_dati_avi";
      out.read = opened();
      ricava_dati_avi(path, info);
      Picture(out, info, true);
      out.valid = info.bitrate != 0 && info.frequency != 0 && info.duration != 0;
      break;
    case ReaderKind::kPsd:
    case ReaderKind::kPsp:
      out.reader = kind == ReaderKind::kPsd ? "ricava_dati_psd" : "ricava_dati_psp";
      out.read = opened();
      (kind == ReaderKind::kPsd ? ricava_dati_psd : ricava_dati_psp)(path, info);
      Picture(out, info, false);
      // For these still images duration is the depth, so the test asks for width, height and
      // depth.
      out.valid = info.bitrate != 0 && info.frequency != 0 && info.duration != 0;
      break;
    case ReaderKind::kMP4Parser:
      out.reader = "TMP4Parser";
      out.read = opened();
      r.mp4.readFile(path);
      out.width = r.mp4.fwidth;
      out.height = r.mp4.fheight;
      out.duration = r.mp4.fduration;
      out.sample_rate = r.mp4.faudiosamplingRate;
      // A file without a picture track, with width and height 0, is not valid here, though its
      // duration and sampling rate have already been copied to out.
      out.valid = r.mp4.fwidth > 0 && r.mp4.fheight > 0 && r.mp4.fduration > 0;
      break;
  }
}

}  // namespace taliq
