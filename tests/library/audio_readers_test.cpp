// The audio readers on files made by Debian's tools, checked against ffprobe and exiftool on
// the same files, and on hand-made files of the formats no tool writes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "library/media/aac_file.h"
#include "library/media/flac_file.h"
#include "library/media/monkey.h"
#include "library/media/mpc_file.h"
#include "library/media/mpeg_audio.h"
#include "library/media/ogg_vorbis.h"
#include "library/media/twinvq.h"
#include "library/media/wav_file.h"
#include "library/media/wma_file.h"
#include "tests/library/media_fixtures.h"

namespace taliq {
namespace {

using test::Be;
using test::Le;
using test::MediaCorpus;

// ffprobe prints some numbers as JSON strings, such as the sample rate, and others as plain
// numbers, such as the channel count; both forms are accepted.
int64_t StreamInt(const nlohmann::json& probe, const char* key, int stream = 0) {
  const auto& v = probe["streams"][stream][key];
  return v.is_number() ? v.get<int64_t>() : std::stoll(v.get<std::string>());
}
double FormatDuration(const nlohmann::json& probe) {
  return std::stod(probe["format"]["duration"].get<std::string>());
}
std::string Tag(const nlohmann::json& exif, const char* key) {
  // A missing tag becomes an empty string, which is also what a reader's field holds when the file
  // has no such tag.
  if (!exif.contains(key)) return "";
  const auto& v = exif[key];
  // exiftool writes values that look like numbers, such as a year, without quotes, and dump turns
  // them back into text. Used on a string, dump would add quotes, hence the two branches.
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// One MPEG frame (1152 samples) at 44.1 kHz.
constexpr double kFrame = 1152.0 / 44100;

TEST(AudioReaders, MpegAgainstFfprobeAndExiftool) {
  MediaCorpus& c = MediaCorpus::Get();
  // One reader object serves all the files, so a field left over from the file before would show
  // up as a wrong value.
  TMPEGaudio mpeg;
  for (const char* name : {"cbr_v23.mp3", "vbr_v1.mp3", "v24.mp3", "v23_v1.mp3"}) {
    SCOPED_TRACE(name);
    const std::string path = c[name];
    ASSERT_TRUE(mpeg.ReadFromFile(path));
    EXPECT_TRUE(mpeg.FGetValid());
    const nlohmann::json probe = test::FFprobe(path);
    EXPECT_EQ(mpeg.FGetSampleRate(), StreamInt(probe, "sample_rate"));
    // Two frames are 2 * 1152 / 44100, about 0.05 s, which allows for encoder padding and for a
    // length estimated from the bit rate.
    EXPECT_NEAR(mpeg.FGetDuration(), FormatDuration(probe), 2 * kFrame);
    // ffprobe reports bits per second and the reader kilobits, so the probe's figure is divided by
    // 1000.
    EXPECT_NEAR(mpeg.FGetBitRate(), StreamInt(probe, "bit_rate") / 1000.0, 2.0);
    // An ID3v1 tag does not say how its text is encoded, so exiftool has to be told.
    const nlohmann::json exif = test::Exiftool(path, {"-charset", "id3=utf8"});
    // The ID3v2 tag is preferred where there is one. vbr_v1.mp3 carries only the older tag, so its
    // fields are compared instead.
    const bool v2 = mpeg.FID3v2.FExists;
    const std::string title = v2 ? mpeg.FID3v2.FTitle : mpeg.FID3v1.FTitle;
    const std::string artist = v2 ? mpeg.FID3v2.FArtist : mpeg.FID3v1.FArtist;
    const std::string album = v2 ? mpeg.FID3v2.FAlbum : mpeg.FID3v1.FAlbum;
    EXPECT_EQ(title, Tag(exif, "Title"));
    EXPECT_EQ(artist, Tag(exif, "Artist"));
    EXPECT_EQ(album, Tag(exif, "Album"));
  }
  ASSERT_TRUE(mpeg.ReadFromFile(c["cbr_v23.mp3"]));
  EXPECT_EQ(mpeg.FID3v2.FVersionID, 3);
  EXPECT_EQ(mpeg.FID3v2.FTitle, "Café Ünïcode");
  EXPECT_EQ(mpeg.FID3v2.FTrack, 5);
  EXPECT_EQ(mpeg.FID3v2.FGenre, "Rock");
  EXPECT_EQ(mpeg.FID3v2.FYear, "2004");
  EXPECT_EQ(mpeg.FGetBitRate(), 128);
  EXPECT_EQ(mpeg.FGetVersion(), "MPEG 1");
  EXPECT_EQ(mpeg.FGetLayer(), "Layer III");
  EXPECT_EQ(mpeg.FGetEncoderID(), 3) << mpeg.FGetEncoder();

  ASSERT_TRUE(mpeg.ReadFromFile(c["vbr_v1.mp3"]));
  EXPECT_TRUE(mpeg.FVBR.Found);
  EXPECT_EQ(mpeg.FVBR.ID, "Xing");
  EXPECT_TRUE(mpeg.FGetEncoder().starts_with("LAME")) << mpeg.FGetEncoder();
  EXPECT_FALSE(mpeg.FID3v2.FExists);
  EXPECT_TRUE(mpeg.FID3v1.FExists);
  EXPECT_EQ(mpeg.FID3v1.FGetGenre(), "Jazz");
  EXPECT_EQ(mpeg.FID3v1.FYear, "1999");

  ASSERT_TRUE(mpeg.ReadFromFile(c["v24.mp3"]));
  EXPECT_EQ(mpeg.FID3v2.FVersionID, 4);
  // ID3v2.4 frame sizes use seven bits per byte, so 200 is stored as 01 48. Read as a plain number
  // that is 328, and a reader doing so would jump past the frames that follow.
  EXPECT_EQ(mpeg.FID3v2.FTitle, "Ünïcode Four") << "frames after a 200-byte comment";
  EXPECT_EQ(mpeg.FID3v2.FTrack, 7);
  EXPECT_EQ(mpeg.FID3v2.FYear, "2011");
  EXPECT_EQ(mpeg.FID3v2.FGenre, "Pop");

  ASSERT_TRUE(mpeg.ReadFromFile(c["v23_v1.mp3"]));
  EXPECT_EQ(mpeg.FID3v2.FTitle, "Olé Three");
  // This file carries both tags, and finding the ID3v2 one must not stop the reader from looking
  // for the other at the end.
  EXPECT_TRUE(mpeg.FID3v1.FExists);
}

// Hand-made MPEG frames: 128 kbit/s, MPEG 1 layer III, 44.1 kHz, 417 or 418 bytes.
std::string MpegFrames(int count, bool padding = false) {
  // The third byte holds the bit rate, the sample rate and the padding bit; 0x92 differs from 0x90
  // only in that bit, which makes the frame one byte longer.
  std::string frame = std::string("\xFF\xFB") + (padding ? "\x92" : "\x90") + "\x64";
  // 144 * 128000 / 44100 is 417.96, cut to 417. The filler 0x55 contains no 0xFF and so cannot be
  // mistaken for the start of a frame.
  frame.resize(padding ? 418 : 417, '\x55');
  std::string out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

TEST(AudioReaders, MpegEdges) {
  test::TempDir dir;
  TMPEGaudio mpeg;
  const std::string path = dir / "x.mp3";

  test::WriteFileBytes(path, MpegFrames(100));
  ASSERT_TRUE(mpeg.ReadFromFile(path));
  EXPECT_TRUE(mpeg.FGetValid());
  EXPECT_EQ(mpeg.FFrame.Size, 417);
  // Without a Xing header the length follows from size and bit rate: 333600 bits / 128000 =
  // 2.60625 s. Counting samples would give 2.612 s, which this comparison would reject.
  EXPECT_DOUBLE_EQ(mpeg.FGetDuration(), 417.0 * 100 * 8 / 128000);

  test::WriteFileBytes(path, MpegFrames(10, true));
  ASSERT_TRUE(mpeg.ReadFromFile(path));
  EXPECT_EQ(mpeg.FFrame.Size, 418);

  // A Xing header of 1000 frames at 44.1 kHz lasts 26.12 s.
  std::string xing = MpegFrames(3);
  // In a stereo MPEG 1 frame the Xing block stands after the 4-byte header and 32 bytes of side
  // information. The flags value 3 announces the two fields that follow, the frame count and the
  // byte count.
  xing.replace(4 + 32, 16, "Xing" + Be(3, 4) + Be(1000, 4) + Be(417000, 4));
  test::WriteFileBytes(path, xing);
  ASSERT_TRUE(mpeg.ReadFromFile(path));
  EXPECT_TRUE(mpeg.FVBR.Found);
  // 1000 * 1152 / 44100 = 26.12, far more than the three frames really in the file, so the length
  // must come from the header. With 417000 bytes the rate is about 127.7 kbit/s, reported as 128.
  EXPECT_NEAR(mpeg.FGetDuration(), 26.12, 0.005);
  EXPECT_EQ(mpeg.FGetBitRate(), 128);

  // A lone sync pattern without a second header is skipped; free format never counts.
  test::WriteFileBytes(path, std::string("\xFF\xFB\x90\x64", 4) + std::string(3000, '\0'));
  // The result only says that the file could be read; whether it holds audio is told by
  // FFrame.Found and FGetValid.
  ASSERT_TRUE(mpeg.ReadFromFile(path));
  EXPECT_FALSE(mpeg.FFrame.Found);
  std::string free_format = MpegFrames(20);
  // Steps from frame to frame and clears the third byte, whose upper four bits are the bit rate
  // index; index 0 means free format.
  for (size_t i = 0; i < free_format.size(); i += 417) free_format[i + 2] = '\x00';
  test::WriteFileBytes(path, free_format);
  ASSERT_TRUE(mpeg.ReadFromFile(path));
  EXPECT_FALSE(mpeg.FGetValid());

  // A file too short to last 0.1 s is invalid although a frame was found.
  test::WriteFileBytes(path, MpegFrames(2));
  ASSERT_TRUE(mpeg.ReadFromFile(path));
  EXPECT_TRUE(mpeg.FFrame.Found);
  // Two frames are 834 bytes, which at 128 kbit/s last about 0.052 s.
  EXPECT_FALSE(mpeg.FGetValid());

  // Without any frame the tags read before are reset too.
  test::WriteFileBytes(path, std::string(4000, 'z') + "TAG" + std::string(30, 'T') +
                                 std::string(95, '\0'));
  // The file ends with 3 + 30 + 95 = 128 bytes, exactly an ID3v1 tag, so the tag is there to be
  // found and is still reported as absent.
  ASSERT_TRUE(mpeg.ReadFromFile(path));
  EXPECT_FALSE(mpeg.FID3v1.FExists);

  // Not audio after the tag, audio in the middle: read from the middle block.
  test::WriteFileBytes(path, std::string(8000, 'q') + MpegFrames(40));
  // The file has 8000 + 40 * 417 = 24680 bytes, so its middle, at 12340, lies well inside the
  // frames.
  ASSERT_TRUE(mpeg.ReadFromFile(path));
  EXPECT_TRUE(mpeg.FFrame.Found);
  EXPECT_FALSE(mpeg.ReadFromFile(dir / "missing.mp3"));
}

TEST(AudioReaders, AacAgainstFfprobe) {
  MediaCorpus& c = MediaCorpus::Get();
  TAACfile aac;
  ASSERT_TRUE(aac.ReadFromFile(c["adts.aac"]));
  EXPECT_TRUE(aac.FIsValid());
  const nlohmann::json probe = test::FFprobe(c["adts.aac"]);
  EXPECT_EQ(aac.FHeaderTypeID, 2);
  EXPECT_EQ(aac.FSampleRate, StreamInt(probe, "sample_rate"));
  EXPECT_EQ(aac.FChannels, StreamInt(probe, "channels"));
  EXPECT_EQ(aac.FGetProfile(), "AAC LC");
  // An ADTS stream states no total length, so the two programs may differ; a tenth of the duration
  // is allowed.
  EXPECT_NEAR(aac.FGetDuration(), FormatDuration(probe), 0.1 * FormatDuration(probe));
}

TEST(AudioReaders, AacHandMade) {
  test::TempDir dir;
  const std::string path = dir / "x.aac";
  TAACfile aac;
  // ADIF: no copyright id, CBR 128000 bit/s, LC, 44.1 kHz, one front element of 2 channels.
  std::string bits = "0" "0" "0" "0" + std::string() + [] {
    std::string b;
    // The bit rate is a 23-bit field written from the highest bit down, which is why the bits are
    // collected as text before they are packed into bytes.
    for (int i = 22; i >= 0; --i) b += ((128000 >> i) & 1) ? '1' : '0';
    return b;
  }();
  // In order: four bits for the number of config elements less one, 20 bits of buffer fullness, a
  // four-bit tag, 01 for the LC profile and 0100, index 4, for 44100 Hz. The channel element
  // counts follow.
  bits += "0000" + std::string(20, '0') + "0000" + "01" + "0100" + "0010" + "0000" + "0000" + "00";
  // Rounds up to whole bytes: the 75 bits collected here become 80, so the loop below always finds
  // eight.
  bits.resize((bits.size() + 7) / 8 * 8, '0');
  std::string adif = "ADIF";
  for (size_t i = 0; i < bits.size(); i += 8) adif += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
  test::WriteFileBytes(path, adif + std::string(2000, '\0'));
  ASSERT_TRUE(aac.ReadFromFile(path));
  EXPECT_EQ(aac.FGetHeaderType(), "ADIF");
  EXPECT_EQ(aac.FBitRate, 128000);
  EXPECT_EQ(aac.FGetBitRateType(), "CBR");
  EXPECT_EQ(aac.FGetProfile(), "AAC LC");
  EXPECT_EQ(aac.FSampleRate, 44100);
  EXPECT_EQ(aac.FChannels, 2);
  EXPECT_TRUE(aac.FIsValid());

  // 0xFF followed by a byte below 0xF0: unknown framing, invalid.
  test::WriteFileBytes(path, std::string("\xFF\xE1", 2) + std::string(100, '\0'));
  // Unknown framing is no read error: the call succeeds and the header type 0 carries the bad
  // news.
  ASSERT_TRUE(aac.ReadFromFile(path));
  EXPECT_EQ(aac.FHeaderTypeID, 0);
  EXPECT_FALSE(aac.FIsValid());
}

TEST(AudioReaders, FlacAgainstFfprobeAndExiftool) {
  MediaCorpus& c = MediaCorpus::Get();
  TFLACfile flac;
  for (const char* name : {"first.flac", "last.flac"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(flac.ReadFromFile(c[name]));
    EXPECT_TRUE(flac.FIsValid());
    const nlohmann::json probe = test::FFprobe(c[name]);
    EXPECT_EQ(flac.FSampleRate, StreamInt(probe, "sample_rate"));
    EXPECT_EQ(flac.FChannels, StreamInt(probe, "channels"));
    // FLAC states its exact number of samples, so the durations may differ only by ffprobe's
    // rounding.
    EXPECT_NEAR(flac.FGetDuration(), FormatDuration(probe), 1e-6);
    EXPECT_TRUE(flac.FFlacVorbisTag.FExists);
    EXPECT_EQ(flac.FFlacVorbisTag.FArtist, Tag(test::Exiftool(c[name]), "Artist"));
  }
  ASSERT_TRUE(flac.ReadFromFile(c["first.flac"]));
  EXPECT_EQ(flac.FFlacVorbisTag.FTitle, "Flâc Title") << "a lower-case title= is ignored";
  EXPECT_EQ(flac.FFlacVorbisTag.FComment, "Flac comment");
  EXPECT_EQ(flac.FFlacVorbisTag.FGenre, "Ambient");
  // Reads the second file with the reader still holding the first one's tags. This file has no
  // comment, so the field must have been emptied.
  ASSERT_TRUE(flac.ReadFromFile(c["last.flac"]));
  EXPECT_EQ(flac.FFlacVorbisTag.FTitle, "Last Block");
  EXPECT_EQ(flac.FFlacVorbisTag.FComment, "") << "nothing of the earlier file";

  // A FLAC file behind an ID3v2 tag reads its tags but is invalid.
  test::TempDir dir;
  const std::string tagged = dir / "tagged.flac";
  // The frame size 4 covers the encoding byte and the three letters of "Tag"; the two zero bytes
  // before them are the frame's flags. The explicit lengths keep the zero bytes in the strings.
  test::WriteFileBytes(tagged, std::string("ID3\x03\0\0\0\0\0\x15", 10) + "TIT2" + Be(4, 4) +
                                   std::string("\0\0\0Tag", 6) + std::string(11, '\0') +
                                   test::ReadFileBytes(c["first.flac"]));
  ASSERT_TRUE(flac.ReadFromFile(tagged));
  EXPECT_FALSE(flac.FIsValid());
  EXPECT_EQ(flac.FID3v2.FTitle, "Tag");
}

TEST(AudioReaders, OggAgainstFfprobeAndExiftool) {
  MediaCorpus& c = MediaCorpus::Get();
  TOggVorbis ogg;
  ASSERT_TRUE(ogg.ReadFromFile(c["vorbis.ogg"]));
  EXPECT_TRUE(ogg.FIsValid());
  const nlohmann::json probe = test::FFprobe(c["vorbis.ogg"]);
  EXPECT_EQ(ogg.FSampleRate, StreamInt(probe, "sample_rate"));
  EXPECT_EQ(ogg.FChannelModeID, StreamInt(probe, "channels"));
  EXPECT_NEAR(ogg.FGetDuration(), FormatDuration(probe), 1e-3);
  // ffprobe's bits per second are rounded to whole kilobits, the unit the reader uses.
  EXPECT_EQ(ogg.FBitRateNominal, std::lround(StreamInt(probe, "bit_rate") / 1000.0));
  const nlohmann::json exif = test::Exiftool(c["vorbis.ogg"]);
  EXPECT_EQ(ogg.FTitle, Tag(exif, "Title"));
  EXPECT_EQ(ogg.FArtist, Tag(exif, "Artist"));
  EXPECT_EQ(ogg.FAlbum, Tag(exif, "Album"));
  EXPECT_EQ(ogg.FGenre, Tag(exif, "Genre"));
  EXPECT_EQ(ogg.FComment, "Ögg comment");
  EXPECT_EQ(ogg.FTrack, 3);
  EXPECT_EQ(ogg.FDate, "2001");
  EXPECT_FALSE(ogg.FVendor.empty());

  // Without a readable last page the duration comes from the nominal bit rate.
  test::TempDir dir;
  // Cutting the file at 6000 bytes removes its real end, where the last page would give the total
  // number of samples.
  std::string cut = test::ReadFileBytes(c["vorbis.ogg"]).substr(0, 6000);
  // Spoils the mark of later pages so that none can pass for the last one. The search starts at 1
  // and spares the first 200 bytes, because the stream's header pages begin there and are still
  // needed.
  for (size_t at = cut.find("OggS", 1); at != std::string::npos; at = cut.find("OggS", at + 1)) {
    if (at > 200) cut[at] = 'X';
  }
  test::WriteFileBytes(dir / "cut.ogg", cut);
  ASSERT_TRUE(ogg.ReadFromFile(dir / "cut.ogg"));
  // Zero samples show that no last page was found, so the positive duration below must come from
  // the bit rate.
  EXPECT_EQ(ogg.FSamples, 0u);
  EXPECT_GT(ogg.FGetDuration(), 0);
  // A file without the Ogg mark is refused outright, whereas the MPEG reader returns true and
  // reports it as invalid.
  EXPECT_FALSE(ogg.ReadFromFile(c["pcm.wav"]));
}

TEST(AudioReaders, WavAgainstFfprobeAndEdges) {
  MediaCorpus& c = MediaCorpus::Get();
  TWAVFile wav;
  ASSERT_TRUE(wav.ReadFromFile(c["pcm.wav"]));
  EXPECT_TRUE(wav.FValid);
  const nlohmann::json probe = test::FFprobe(c["pcm.wav"]);
  EXPECT_EQ(wav.FSampleRate, StreamInt(probe, "sample_rate"));
  EXPECT_EQ(wav.FChannelModeID, StreamInt(probe, "channels"));
  EXPECT_EQ(wav.FBitsPerSample, StreamInt(probe, "bits_per_sample"));
  EXPECT_NEAR(wav.FGetDuration(), FormatDuration(probe), 1e-6);

  // Builds only the 44 header bytes and no sound data. The data size is the RIFF size less the 36
  // header bytes counted in it, so 288036 stands for 288000 bytes of sound.
  auto header = [](uint32_t fmt_size, uint16_t channels, uint32_t rate, uint16_t bits,
                   const std::string& data_id, uint32_t riff) {
    return "RIFF" + Le(riff, 4) + "WAVE" + "fmt " + Le(fmt_size, 4) + Le(1, 2) + Le(channels, 2) +
           Le(rate, 4) + Le(rate * channels * bits / 8, 4) + Le(channels * bits / 8, 2) +
           Le(bits, 2) + data_id + Le(riff - 36, 4);
  };
  test::TempDir dir;
  const std::string path = dir / "x.wav";
  // The first case gives 288000 / (48000 * 3) = 2 s and the second 384000 / (96000 * 4) = 1 s. The
  // other three differ in a single respect: the format chunk's size, the id of the chunk after it,
  // or the channel count.
  struct Case {
    std::string bytes;
    bool valid;
    double duration;
    uint32_t rate;
  } cases[] = {
      {header(16, 1, 48000, 24, "data", 288036), true, 2.0, 48000},
      {header(16, 2, 96000, 16, "data", 384036), true, 1.0, 96000},
      {header(18, 1, 48000, 16, "data", 1000), false, 0, 0},
      {header(16, 1, 48000, 16, "LIST", 1000), false, 0, 0},
      {header(16, 3, 48000, 16, "data", 1000), false, 0, 0},
  };
  for (const Case& k : cases) {
    test::WriteFileBytes(path, k.bytes);
    ASSERT_TRUE(wav.ReadFromFile(path));
    EXPECT_EQ(wav.FValid, k.valid);
    // An invalid header leaves duration and rate at zero, although the bytes contain a usable
    // rate.
    EXPECT_DOUBLE_EQ(wav.FGetDuration(), k.duration);
    EXPECT_EQ(wav.FSampleRate, k.rate) << "sample rates keep 32 bits";
  }
  // Four bytes are too few for a header, so here the read itself fails; a complete but unsuitable
  // header only clears FValid.
  test::WriteFileBytes(path, "RIFF");
  EXPECT_FALSE(wav.ReadFromFile(path));
}

TEST(AudioReaders, WmaAgainstFfprobeAndExiftool) {
  MediaCorpus& c = MediaCorpus::Get();
  TWMAfile wma;
  ASSERT_TRUE(wma.ReadFromFile(c["audio.wma"]));
  ASSERT_TRUE(wma.FValid);
  const nlohmann::json probe = test::FFprobe(c["audio.wma"]);
  EXPECT_EQ(wma.FSampleRate, StreamInt(probe, "sample_rate"));
  EXPECT_EQ(wma.FChannelModeID, StreamInt(probe, "channels"));
  // Integer division brings ffprobe's figure to the whole kilobits that the reader stores.
  EXPECT_EQ(wma.FBitRate, StreamInt(probe, "bit_rate") / 1000);
  EXPECT_NEAR(wma.FDuration, FormatDuration(probe), 0.15 * FormatDuration(probe));
  const nlohmann::json exif = test::Exiftool(c["audio.wma"]);
  EXPECT_EQ(wma.FTitle, Tag(exif, "Title"));
  EXPECT_EQ(wma.FArtist, Tag(exif, "Author"));
  EXPECT_EQ(wma.FAlbum, Tag(exif, "AlbumTitle"));
  EXPECT_EQ(wma.FGenre, Tag(exif, "Genre"));
  EXPECT_EQ(wma.FYear, Tag(exif, "Year"));
  // Agreeing with exiftool would also hold if both came back empty, so the title is compared with
  // its known text too.
  EXPECT_EQ(wma.FTitle, "Wmä Title");
}

// An ASF header with a file properties object, a stream properties object of the given audio
// format and an extended content description with a number descriptor before a string.
std::string Asf(uint32_t rate, uint32_t byte_rate, uint32_t max_bitrate) {
  // Object ids are 16 raw bytes. Some contain zero bytes, so the length is given; otherwise the
  // string would end at the first zero.
  const std::string header{"\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16};
  const std::string file_props{"\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16};
  const std::string stream_props{"\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65", 16};
  const std::string ext{"\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50", 16};
  auto object = [](const std::string& guid, const std::string& body) {
    // The size field counts the object's own header as well, 16 bytes of id and 8 of size, hence
    // the 24.
    return guid + Le(24 + body.size(), 8) + body;
  };
  auto wide = [](const std::string& s) {
    std::string w;
    // ASF text is UTF-16 with the low byte first; for plain ASCII that is the letter followed by a
    // zero byte. Two more zero bytes end the text.
    for (char ch : s) w += std::string(1, ch) + '\0';
    return w + std::string(2, '\0');
  };
  // The maximum bit rate is the last field of this object, so zeros fill the 76 bytes before it.
  const std::string fp = object(file_props, std::string(76, '\0') + Le(max_bitrate, 4));
  // The 56 zero bytes stand for the fixed stream fields and the format tag; channels, sample rate
  // and bytes per second follow them in the audio format.
  const std::string sp = object(stream_props, std::string(56, '\0') + Le(2, 2) + Le(rate, 4) +
                                                  Le(byte_rate, 4) + std::string(8, '\0'));
  std::string descriptors = Le(2, 2);
  // A descriptor is the name's length, the name, a type, the value's length and the value. Type 3
  // is a 4-byte number, type 0 in the next one is text.
  descriptors += Le(wide("WM/Track").size(), 2) + wide("WM/Track") + Le(3, 2) + Le(4, 2) + Le(9, 4);
  descriptors += Le(wide("WM/AlbumTitle").size(), 2) + wide("WM/AlbumTitle") + Le(0, 2) +
                 Le(wide("Album").size(), 2) + wide("Album");
  const std::string ed = object(ext, descriptors);
  const std::string objects = fp + sp + ed;
  // The header object's size includes its own 30 bytes: id 16, size 8, object count 4 and 2
  // reserved.
  return header + Le(30 + objects.size(), 8) + Le(3, 4) + std::string(2, '\0') + objects +
         std::string(100, '\0');
}

TEST(AudioReaders, WmaEdges) {
  test::TempDir dir;
  const std::string path = dir / "x.wma";
  TWMAfile wma;
  struct Case {
    // The first case is accepted, with 96000 Hz as the highest rate tried. The other three each
    // carry one number that is too large: the sample rate, the bytes per second or the maximum bit
    // rate.
    uint32_t rate, byte_rate, max_bitrate;
    bool valid;
  } cases[] = {{96000, 16000, 128000, true},
               {96001, 16000, 128000, false},
               {44100, 40000, 128000, false},
               {44100, 16000, 320000, false}};
  for (const Case& k : cases) {
    test::WriteFileBytes(path, Asf(k.rate, k.byte_rate, k.max_bitrate));
    ASSERT_TRUE(wma.ReadFromFile(path));
    EXPECT_EQ(wma.FValid, k.valid) << k.rate << " " << k.byte_rate;
  }
  test::WriteFileBytes(path, Asf(44100, 16000, 128000));
  ASSERT_TRUE(wma.ReadFromFile(path));
  EXPECT_EQ(wma.FAlbum, "Album") << "a number descriptor is skipped, the next still read";
  // The track is stored as a number, and the reader takes only text descriptors, so the 9 is
  // passed over.
  EXPECT_EQ(wma.FTrack, 0);
  EXPECT_EQ(wma.FBitRate, 128u);
  // An object under 24 bytes stops the walk.
  std::string bad = Asf(44100, 16000, 128000);
  // Offset 30 is the first object and 16 more bytes lead past its id to the size field. With the
  // walk stopped there the stream properties are never reached, so the file has no valid audio
  // format.
  bad.replace(30 + 16, 8, Le(10, 8));
  test::WriteFileBytes(path, bad);
  ASSERT_TRUE(wma.ReadFromFile(path));
  EXPECT_FALSE(wma.FValid);
}

TEST(AudioReaders, MusepackSv8AgainstFfprobe) {
  MediaCorpus& c = MediaCorpus::Get();
  TMPCfile mpc;
  ASSERT_TRUE(mpc.ReadFromFile(c["sv8.mpc"]));
  EXPECT_FALSE(mpc.Fvalid) << "stream version 8 is read for its tags only";
  // ffprobe serves as the second opinion on the tags; value returns an empty string for one that
  // is missing.
  const nlohmann::json tags = test::FFprobe(c["sv8.mpc"])["format"]["tags"];
  EXPECT_TRUE(mpc.FAPEtag.FExists);
  EXPECT_EQ(mpc.FAPEtag.FTitle, tags.value("Title", ""));
  EXPECT_EQ(mpc.FAPEtag.FArtist, tags.value("Artist", ""));
  EXPECT_EQ(mpc.FAPEtag.FTitle, "Mpc Title");
}

TEST(AudioReaders, MusepackSv7HandMade) {
  test::TempDir dir;
  const std::string path = dir / "x.mpc";
  TMPCfile mpc;
  // 100 frames, sample-rate index 2 (37800 Hz).
  test::WriteFileBytes(path, "MP+\x17" + Le(100, 4) + Le(2u << 16, 4) + std::string(20000, 'm'));
  ASSERT_TRUE(mpc.ReadFromFile(path));
  EXPECT_TRUE(mpc.Fvalid);
  EXPECT_EQ(mpc.FSampleRate, 37800u);
  // Whole-number division: 115200 / 37800 is 3.05 and becomes 3 seconds.
  EXPECT_EQ(mpc.FDuration, 100u * 1152 / 37800);
  // The file has 12 header bytes and 20000 more. 20012 / 115200 * 37.8 * 8 is about 52.5 kbit/s,
  // cut to 52.
  EXPECT_EQ(mpc.FBitrate, static_cast<uint32_t>(20012.0 / 115200 * 37.8 * 8));
  // The signature is right, so the read succeeds, but zero frames leave nothing to play. A file
  // without the signature is refused below.
  test::WriteFileBytes(path, "MP+\x17" + Le(0, 4) + Le(0, 4) + std::string(200, 'm'));
  ASSERT_TRUE(mpc.ReadFromFile(path));
  EXPECT_FALSE(mpc.Fvalid);
  test::WriteFileBytes(path, std::string(100, 'x'));
  EXPECT_FALSE(mpc.ReadFromFile(path));
}

std::string MonkeyHeader(uint16_t version, uint16_t compression, uint16_t flags,
                         uint32_t frames = 3, uint32_t final_samples = 1000) {
  // The peak level is written whatever the flags say, so a test can tell whether the reader
  // respects flag 0x04.
  return "MAC " + Le(version, 2) + Le(compression, 2) + Le(flags, 2) + Le(2, 2) + Le(44100, 4) +
         Le(0, 4) + Le(0, 4) + Le(frames, 4) + Le(final_samples, 4) + Le(16384, 4) + Le(0, 4);
}

TEST(AudioReaders, MonkeyHandMade) {
  test::TempDir dir;
  const std::string path = dir / "x.ape";
  TMonkey ape;
  // Behind an ID3v2 tag; version 3.99 has 294912 samples per frame.
  const std::string id3 = std::string("ID3\x03\0\0\0\0\0\x0A", 10) + std::string(10, '\0');
  test::WriteFileBytes(path, id3 + MonkeyHeader(3990, 2000, 0x04) + std::string(5000, 'a'));
  ASSERT_TRUE(ape.ReadFromFile(path));
  EXPECT_TRUE(ape.FGetValid());
  EXPECT_EQ(ape.FGetSamplesPerFrame(), 294912);
  // Two whole frames and a last one of 1000 samples make 590824, about 13.4 s; the last frame must
  // not be counted as whole.
  EXPECT_EQ(ape.FGetSamples(), 294912 * 2 + 1000);
  EXPECT_DOUBLE_EQ(ape.FGetDuration(), (294912.0 * 2 + 1000) / 44100);
  EXPECT_EQ(ape.FGetVersion(), "3.99");
  EXPECT_EQ(ape.FGetCompression(), "Normal");
  EXPECT_EQ(ape.FGetBits(), 16);
  // The peak is a share of the 16-bit full scale: 16384 of 32768 is 50 percent.
  EXPECT_DOUBLE_EQ(ape.FGetPeak(), 16384.0 / 32768 * 100);

  // Flag 0x08 means 24 bits, compression 5000 has no name in the reader, and version 3.80 at this
  // level uses the short frame of 9216 samples.
  test::WriteFileBytes(path, MonkeyHeader(3800, 5000, 0x08) + std::string(5000, 'a'));
  ASSERT_TRUE(ape.ReadFromFile(path));
  EXPECT_EQ(ape.FGetCompression(), "Unknown");
  EXPECT_EQ(ape.FGetBits(), 24);
  EXPECT_EQ(ape.FGetSamplesPerFrame(), 9216);
  EXPECT_EQ(ape.FHeader.PeakLevel, 0) << "without flag 0x04";

  test::WriteFileBytes(path, "MAC ");
  EXPECT_FALSE(ape.ReadFromFile(path));
  // The reader held a valid header before, so the failed read must have cleared it.
  EXPECT_FALSE(ape.FGetValid());

  // No frame, no audio: refused, never a negative duration.
  test::WriteFileBytes(path, MonkeyHeader(3990, 2000, 0, 0) + std::string(5000, 'a'));
  ASSERT_TRUE(ape.ReadFromFile(path));
  EXPECT_FALSE(ape.FGetValid());
  EXPECT_GE(ape.FGetDuration(), 0.0);
  EXPECT_EQ(ape.FGetBitrate(), 0u);

  // A last frame with a negative, empty or more than whole sample count is refused the same way.
  struct Case {
    uint16_t version;
    uint32_t frames;
    uint32_t final_samples;
    bool valid;
  };
  // The cases sit on the limits. 0x80000000 is negative as a signed 32-bit number, 294913 and 9217
  // are one more than a whole frame, and 294912 and 1 are the largest and smallest counts allowed.
  for (const Case& c :
       {Case{3990, 1, 0x80000000u, false}, Case{3990, 1, 0xFFFFFFFFu, false},
        Case{3990, 1, 0, false}, Case{3990, 1, 294913, false}, Case{3800, 2, 9217, false},
        Case{3990, 1, 294912, true}, Case{3800, 2, 1, true}}) {
    SCOPED_TRACE(::testing::Message() << "frames " << c.frames << ", last " << c.final_samples);
    test::WriteFileBytes(
        path, MonkeyHeader(c.version, 2000, 0, c.frames, c.final_samples) + std::string(5000, 'a'));
    ASSERT_TRUE(ape.ReadFromFile(path));
    EXPECT_EQ(ape.FGetValid(), c.valid);
    EXPECT_GE(ape.FGetSamples(), 0);
    EXPECT_GE(ape.FGetDuration(), 0.0);
    if (c.valid) {
      // With two frames of version 3.80 and one last sample this is 9216 + 1 = 9217.
      EXPECT_EQ(ape.FGetSamples(), ape.FGetSamplesPerFrame() * (c.frames - 1) + c.final_samples);
    } else {
      EXPECT_EQ(ape.FGetBitrate(), 0u);
    }
  }
}

std::string TwinHeader(uint32_t mode, uint32_t bitrate, uint32_t rate) {
  // COMM holds four big-endian numbers of 4 bytes each, 16 in all, and the whole block is 40 bytes
  // long.
  return "TWIN" + std::string("97012000") + Be(40 - 16, 4) + "COMM" + Be(16, 4) + Be(mode, 4) +
         Be(bitrate, 4) + Be(rate, 4) + Be(0, 4);
}

TEST(AudioReaders, TwinVqHandMade) {
  test::TempDir dir;
  const std::string path = dir / "x.vqf";
  TTwinVQ vqf;
  // The text chunks are an id, a length and the bytes without a terminator. The byte 0x81 counts
  // as one in the length 5, although it becomes two bytes once converted to UTF-8.
  const std::string chunks = "NAME" + Be(5, 4) + "Title" + "AUTH" + Be(5, 4) + "\x81thor" +
                             "ALBM" + Be(2, 4) + "Al" + "DATA" + Be(0, 4);
  test::WriteFileBytes(path, TwinHeader(1, 48, 44) + chunks + std::string(6000, 'd'));
  ASSERT_TRUE(vqf.ReadFromFile(path));
  EXPECT_TRUE(vqf.FValid);
  EXPECT_EQ(vqf.FGetChannelMode(), "Stereo");
  // The header states the rate in whole kilohertz, so 44 has to be turned into 44100 and not
  // 44000, while 96 below is exactly 96000.
  EXPECT_EQ(vqf.FSampleRate, 44100u);
  EXPECT_EQ(vqf.FBitRate, 48);
  EXPECT_EQ(vqf.FTitle, "Title");
  EXPECT_EQ(vqf.FAuthor, "üthor") << "code page 437";
  EXPECT_EQ(vqf.FAlbum, "Al");
  EXPECT_FALSE(vqf.FIsCorrupted());

  test::WriteFileBytes(path, TwinHeader(0, 32, 96) + "DATA" + Be(0, 4));
  ASSERT_TRUE(vqf.ReadFromFile(path));
  EXPECT_EQ(vqf.FSampleRate, 96000u) << "sample rates keep 32 bits";
  // Nothing follows the DATA chunk here, so the file counts as corrupted although its header was
  // read in full.
  EXPECT_TRUE(vqf.FIsCorrupted());
  test::WriteFileBytes(path, "TWIN1234");
  EXPECT_FALSE(vqf.ReadFromFile(path));
}

TEST(AudioReaders, OneReaderShowsNothingOfAnEarlierFile) {
  MediaCorpus& c = MediaCorpus::Get();
  TMPEGaudio mpeg;
  ASSERT_TRUE(mpeg.ReadFromFile(c["cbr_v23.mp3"]));
  ASSERT_TRUE(mpeg.ReadFromFile(c["vbr_v1.mp3"]));
  // The first file has an ID3v2 tag and the second only an ID3v1 tag, so anything found here would
  // be left over.
  EXPECT_FALSE(mpeg.FID3v2.FExists);
  EXPECT_EQ(mpeg.FID3v2.FTitle, "");
  // A WAV file has no MPEG frame, so the read succeeds but must clear both the audio data and the
  // ID3v1 tag of the file before.
  ASSERT_TRUE(mpeg.ReadFromFile(c["pcm.wav"]));
  EXPECT_FALSE(mpeg.FGetValid());
  EXPECT_FALSE(mpeg.FID3v1.FExists);

  TOggVorbis ogg;
  ASSERT_TRUE(ogg.ReadFromFile(c["vorbis.ogg"]));
  EXPECT_FALSE(ogg.ReadFromFile(c["first.flac"]));
  // Even a refused file resets the reader; otherwise the caller could show the earlier title under
  // the new file's name.
  EXPECT_EQ(ogg.FTitle, "");
  EXPECT_EQ(ogg.FSampleRate, 0u);

  TWMAfile wma;
  ASSERT_TRUE(wma.ReadFromFile(c["audio.wma"]));
  ASSERT_TRUE(wma.ReadFromFile(c["pcm.wav"]));
  EXPECT_FALSE(wma.FValid);
  EXPECT_EQ(wma.FTitle, "");
}

}  // namespace
}  // namespace taliq
