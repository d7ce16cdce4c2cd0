// The image and video readers on files made by ImageMagick, exiftool and ffmpeg, checked
// against identify, exiftool and ffprobe on the same files, and on hand-made headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "library/media/image_info.h"
#include "library/media/mp4_parser.h"
#include "library/media/video_info.h"
#include "library/media_reading.h"
#include "tests/library/bounded_run.h"
#include "tests/library/media_fixtures.h"

namespace taliq {
namespace {

using test::Be;
using test::Le;
using test::MediaCorpus;

// A missing key counts as 0. Text values go through stoll, which reads the leading number and
// ignores the rest, so "8 8 8" gives 8; text with no leading number throws.
int64_t Num(const nlohmann::json& exif, const char* key) {
  if (!exif.contains(key)) return 0;
  const auto& v = exif[key];
  return v.is_number() ? v.get<int64_t>() : std::stoll(v.get<std::string>());
}

// Bits per pixel as exiftool's numbers give them for each format.
int64_t ExpectedDepth(const std::string& name, const nlohmann::json& e) {
  if (name.ends_with(".png")) {
    const int64_t per = Num(e, "BitDepth");
    // The factor is the number of channels: grey 1, RGB 3, grey with alpha 2, RGB with alpha 4. An
    // RGBA file with 8 bits per channel thus expects 32. Palette images expect 8 whatever their
    // BitDepth says.
    switch (Num(e, "ColorType")) {
      case 0: return per;
      case 2: return 3 * per;
      case 3: return 8;
      case 4: return 2 * per;
      case 6: return 4 * per;
    }
    return 0;
  }
  if (name.ends_with(".gif")) return Num(e, "BitsPerPixel");
  if (name.ends_with(".bmp")) return Num(e, "BitDepth");
  // PCX stores its bits per plane, so 8 bits in 3 planes make 24 bits per pixel.
  if (name.ends_with(".pcx")) return Num(e, "BitsPerPixel") * Num(e, "ColorPlanes");
  // This equals the bits per pixel only for one channel, which holds for the two grey TIFF
  // fixtures.
  if (name.ends_with(".tiff")) return Num(e, "BitsPerSample");
  if (name.ends_with(".jpg")) return Num(e, "BitsPerSample") * Num(e, "ColorComponents");
  return 0;
}

TEST(ImageReaders, AgainstIdentifyAndExiftool) {
  MediaCorpus& c = MediaCorpus::Get();
  struct Case {
    const char* name;
    TImageType type;
  } cases[] = {{"image.png", TImageType::itPNG},  {"image.gif", TImageType::itGIF},
               {"image.bmp", TImageType::itBMP},  {"image.pcx", TImageType::itPCX},
               {"grey.tiff", TImageType::itTIFF}, {"grey_be.tiff", TImageType::itTIFF},
               {"photo.jpg", TImageType::itJPEG}};
  // One reader object serves all the files, so a value left over from the file before would show
  // up as a mismatch.
  TDCImageInfo info;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = c[k.name];
    info.ReadFile(path);
    const test::Identified id = test::Identify(path);
    EXPECT_EQ(info.FImageType, k.type);
    EXPECT_EQ(info.FWidth, id.width);
    EXPECT_EQ(info.FHeight, id.height);
    // The -n switch makes exiftool print raw numbers; ExpectedDepth needs them, since ColorType
    // would otherwise come as descriptive text.
    EXPECT_EQ(info.FDepth, ExpectedDepth(k.name, test::Exiftool(path, {"-n"})));
  }
}

TEST(ImageReaders, PhotoshopAgainstExiftool) {
  MediaCorpus& c = MediaCorpus::Get();
  // The audio record doubles as the result for pictures: bitrate holds the width, frequency the
  // height and duration the bit depth.
  record_audioinfo info;
  ricava_dati_psd(c["image.psd"], info);
  const nlohmann::json e = test::Exiftool(c["image.psd"], {"-n"});
  EXPECT_EQ(info.bitrate, Num(e, "ImageWidth"));
  EXPECT_EQ(info.frequency, Num(e, "ImageHeight"));
  EXPECT_EQ(info.duration, Num(e, "BitDepth"));
  EXPECT_EQ(info.codec, "");
}

TEST(ImageReaders, HandMadeHeaders) {
  test::TempDir dir;
  const std::string path = dir / "x.img";
  TDCImageInfo info;
  // The PNG width of 70000 does not fit 16 bits, so all four bytes must count. The BMP height is
  // stored as -100 and comes back as 100. The low three bits of the GIF byte F7 are 7, which means
  // 7 + 1 = 8 bits. The JPEG frame header gives height 99 before width 77. In the TIFF, the
  // directory ends at 8 + 2 + 3 * 12 = 46, and 14 more bytes put the three samples at offset 60,
  // where their entry points.
  struct Case {
    const char* name;
    std::string bytes;
    TImageType type;
    int32_t width, height, depth;
  } cases[] = {
      {"PNG 70000 wide", "\x89PNG\r\n\x1A\n" + Be(13, 4) + "IHDR" + Be(70000, 4) + Be(20, 4) + "\x08\x06",
       TImageType::itPNG, 70000, 20, 32},
      {"PNG unknown colour type", "\x89PNG\r\n\x1A\n" + Be(13, 4) + "IHDR" + Be(7, 4) + Be(20, 4) + "\x08\x05",
       TImageType::itUnknown, 0, 0, 0},
      {"BMP top-down", "BM" + std::string(16, '\0') + Le(30, 4) + Le(static_cast<uint32_t>(-100), 4) + Le(1, 2) + Le(24, 2) + std::string(20, '\0'),
       TImageType::itBMP, 30, 100, 24},
      {"GIF colour table field 7", "GIF89a" + Le(5, 2) + Le(6, 2) + "\xF7" + std::string(20, '\0'),
       TImageType::itGIF, 5, 6, 8},
      {"JPEG marker late", std::string(5000, '\x11') + std::string("\xFF\xD8\xFF\xE0", 4) + Be(4, 2) + "ab" +
           std::string("\xFF\xC0", 2) + Be(11, 2) + "\x08" + Be(99, 2) + Be(77, 2) + "\x01" + std::string(20, '\0'),
       TImageType::itJPEG, 77, 99, 8},
      {"no JPEG marker", std::string(300000, 'z'), TImageType::itUnknown, 0, 0, 0},
      {"TIFF bits per sample elsewhere", std::string("II*\0", 4) + Le(8, 4) + Le(3, 2) +
           Le(256, 2) + Le(3, 2) + Le(1, 4) + Le(9, 4) +
           Le(257, 2) + Le(4, 2) + Le(1, 4) + Le(8, 4) +
           Le(258, 2) + Le(3, 2) + Le(3, 4) + Le(60, 4) + std::string(14, '\0') + Le(5, 2) + Le(5, 2) + Le(5, 2),
       TImageType::itTIFF, 9, 8, 5},
      {"too short", "GIF89a", TImageType::itUnknown, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::WriteFileBytes(path, k.bytes);
    // The reader must find each type from the content, because the path ends in .img for every
    // case.
    info.ReadFile(path);
    EXPECT_EQ(info.FImageType, k.type);
    EXPECT_EQ(info.FWidth, k.width);
    EXPECT_EQ(info.FHeight, k.height);
    EXPECT_EQ(info.FDepth, k.depth);
  }
  info.ReadFile(dir / "missing.png");
  EXPECT_EQ(info.FImageType, TImageType::itUnknown);
}

TEST(VideoReaders, Mp4AgainstFfprobe) {
  MediaCorpus& c = MediaCorpus::Get();
  TMP4Parser mp4;
  // front.mp4 is made with +faststart, which puts moov ahead of mdat, while back.mp4 has moov at
  // the end, so both orders are walked by the same parser object.
  for (const char* name : {"front.mp4", "back.mp4"}) {
    SCOPED_TRACE(name);
    mp4.readFile(c[name]);
    const nlohmann::json probe = test::FFprobe(c[name]);
    EXPECT_TRUE(mp4.hasMDAT);
    EXPECT_NE(mp4.getCurrentState(), tparserState::PARSER_ERROR);
    EXPECT_EQ(mp4.fwidth, probe["streams"][0]["width"].get<uint32_t>());
    EXPECT_EQ(mp4.fheight, probe["streams"][0]["height"].get<uint32_t>());
    // ffprobe gives the duration as decimal text in seconds; the cast drops the fraction, as the
    // parser's field holds whole seconds.
    EXPECT_EQ(mp4.fduration,
              static_cast<uint32_t>(std::stod(probe["format"]["duration"].get<std::string>())));
  }
  // The loop ended on back.mp4, which has no audio stream, so front.mp4 is read again before the
  // audio fields are checked.
  mp4.readFile(c["front.mp4"]);
  EXPECT_TRUE(mp4.faudioFound);
  EXPECT_EQ(mp4.faudiosamplingRate, 44100u);
  // The tree keeps the boxes the walk reads, "ftyp" and the like are only stepped over.
  ASSERT_FALSE(mp4.atoms().empty());
  std::vector<tatomtype> top;
  for (const auto& atom : mp4.atoms()) top.push_back(atom->mtype);
  EXPECT_NE(std::find(top.begin(), top.end(), tatomtype::at_moov), top.end());
  EXPECT_NE(std::find(top.begin(), top.end(), tatomtype::at_mdat), top.end());
  EXPECT_EQ(std::find(top.begin(), top.end(), tatomtype::at_ftyp), top.end());
}

// The size field counts its own 8 header bytes: a body of 300 bytes gives a box of 308.
std::string Box(const std::string& type, const std::string& body) {
  return Be(8 + body.size(), 4) + type + body;
}
// Version 0 layout: 12 bytes of version, flags and two times, then the time scale and the duration
// in its units. Scale 1000 with duration 42000 means 42 seconds. The 80 bytes after them complete
// the fixed body of 100.
std::string Mvhd(uint32_t scale, uint32_t duration) {
  return Box("mvhd", std::string(12, '\0') + Be(scale, 4) + Be(duration, 4) + std::string(80, '\0'));
}
// Width and height are 16.16 fixed-point numbers at offsets 76 and 80 of the body; the whole part
// goes in the first two bytes and the fraction stays 0.
std::string Tkhd(uint16_t width, uint16_t height) {
  return Box("tkhd", std::string(76, '\0') + Be(width, 2) + Be(0, 2) + Be(height, 2) + Be(0, 2));
}

TEST(VideoReaders, Mp4HandMade) {
  test::TempDir dir;
  const std::string path = dir / "x.mp4";
  TMP4Parser mp4;
  // The second track has size 0 by 0, as an audio track does, and must not replace the 640 by 360
  // of the first.
  const std::string moov = Box("moov", Mvhd(1000, 42000) + Box("trak", Tkhd(640, 360)) +
                                           Box("trak", Tkhd(0, 0)));
  const std::string ftyp = Box("ftyp", "isom" + Be(0, 4));
  // A size field of 1 means that the real length follows the type in 8 bytes; it counts the 16
  // header bytes, hence 16 + 500. In the unfinished download mdat claims 308 bytes but only 100
  // exist, which is an error and leaves the figures at 0 although moov came first. Without mdat
  // the figures are 0 too, but with no error. The version 1 header has 64-bit times and lasts 6000
  // / 600 = 10 seconds.
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t width, height, duration;
    bool error;
  } cases[] = {
      {"moov after a 64-bit mdat", ftyp + Be(1, 4) + "mdat" + Be(16 + 500, 8) + std::string(500, 'm') + moov,
       640, 360, 42, false},
      {"moov after a plain mdat", ftyp + Box("mdat", std::string(300, 'm')) + moov, 640, 360, 42, false},
      {"download in progress", ftyp + moov + Box("mdat", std::string(300, 'm')).substr(0, 100), 0, 0, 0, true},
      {"no mdat", ftyp + moov, 0, 0, 0, false},
      {"box of size 0", ftyp + Box("mdat", "x") + Be(0, 4) + "free" + moov, 0, 0, 0, true},
      {"time scale 0", ftyp + Box("mdat", "x") + Box("moov", Mvhd(0, 5)), 0, 0, 0, true},
      {"version 1 mvhd", ftyp + Box("mdat", "x") +
           Box("moov", Box("mvhd", std::string("\x01\0\0\0", 4) + std::string(16, '\0') + Be(600, 4) +
                                       Be(6000, 8) + std::string(80, '\0')) + Box("trak", Tkhd(8, 6))),
       8, 6, 10, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::WriteFileBytes(path, k.bytes);
    mp4.readFile(path);
    EXPECT_EQ(mp4.fwidth, k.width);
    EXPECT_EQ(mp4.fheight, k.height);
    EXPECT_EQ(mp4.fduration, k.duration);
    EXPECT_EQ(mp4.getCurrentState() == tparserState::PARSER_ERROR, k.error);
  }
  // Parents nested deeper than 16 stop the walk.
  std::string deep = Box("moov", "");
  // Twenty wrappers around the inner moov give 21 levels, well past the limit of 16.
  for (int i = 0; i < 20; ++i) deep = Box("trak", deep);
  test::WriteFileBytes(path, ftyp + Box("mdat", "x") + deep);
  mp4.readFile(path);
  EXPECT_EQ(mp4.getCurrentState(), tparserState::PARSER_ERROR);
}

// The walk takes half a second in a normal build; the bound tells a walk that never ends (or
// one gone quadratic) from a slow one, and the sanitized builds run it many times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::chrono::seconds kTinyBoxesBound{300};
#else
constexpr std::chrono::seconds kTinyBoxesBound{60};
#endif

// 100 MB of 8-byte boxes, as any shared folder may hold: the walk keeps none of them and ends
// in bounded time, within the readers' memory budget.
TEST(VideoReaders, Mp4OfTinyBoxesIsReadInBoundedMemoryAndTime) {
  test::TempDir dir;
  const std::string path = dir / "tiny_boxes.mp4";
  {
    // One block holds 8192 boxes of 8 bytes, 65536 bytes; 1600 writes of it make the 100 MB, about
    // 13 million boxes, without building the whole file in memory.
    std::string block;
    for (int i = 0; i < 8192; ++i) block += Be(8, 4) + "free";
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < (100 << 20) / static_cast<int>(block.size()); ++i) out << block;
  }
  // Both the direct parse and the library's own entry point run under one limit of 256 MB and
  // kTinyBoxesBound; an empty verdict means that neither limit was hit.
  const std::string verdict = test::RunBounded(
      [&] {
        TMP4Parser mp4;
        mp4.readFile(path);
        EXPECT_FALSE(mp4.hasMDAT);
        EXPECT_EQ(mp4.fduration, 0u);
        EXPECT_TRUE(mp4.atoms().empty());
        MediaReaders readers;
        ReadForLibrary(readers, path, ".mp4");
      },
      256ull << 20, kTinyBoxesBound);
  EXPECT_EQ(verdict, "");
}

TEST(VideoReaders, QuickTimeFlvAviAgainstFfprobe) {
  MediaCorpus& c = MediaCorpus::Get();
  // As for pictures, bitrate and frequency carry the width and height here, while duration is in
  // seconds.
  record_audioinfo info;
  ricava_dati_mov(c["front.mov"], info);
  nlohmann::json probe = test::FFprobe(c["front.mov"]);
  EXPECT_EQ(info.bitrate, probe["streams"][0]["width"].get<uint32_t>());
  EXPECT_EQ(info.frequency, probe["streams"][0]["height"].get<uint32_t>());
  EXPECT_EQ(info.duration, static_cast<int32_t>(std::stod(probe["format"]["duration"].get<std::string>())));

  get_flv_infos(c["video.flv"], info);
  probe = test::FFprobe(c["video.flv"]);
  // The FLV file has a sound and a picture stream, and their order in ffprobe's list is not relied
  // on: if the first is not video, the second is taken.
  const auto& video = probe["streams"][0]["codec_type"] == "video" ? probe["streams"][0] : probe["streams"][1];
  EXPECT_EQ(info.bitrate, video["width"].get<uint32_t>());
  EXPECT_EQ(info.frequency, video["height"].get<uint32_t>());
  EXPECT_EQ(info.codec, "H.263");
  EXPECT_EQ(info.duration, static_cast<int32_t>(std::stod(probe["format"]["duration"].get<std::string>())));

  ricava_dati_avi(c["video.avi"], info);
  probe = test::FFprobe(c["video.avi"]);
  EXPECT_EQ(info.bitrate, probe["streams"][0]["width"].get<uint32_t>());
  EXPECT_EQ(info.frequency, probe["streams"][0]["height"].get<uint32_t>());
  EXPECT_EQ(info.duration, static_cast<int32_t>(std::stod(probe["format"]["duration"].get<std::string>())));
  // For AVI the codec is the four-character tag from the file, not a readable name as for FLV.
  EXPECT_EQ(info.codec, probe["streams"][0]["codec_tag_string"].get<std::string>());
}

// Each tag is preceded by the 4-byte size of the tag before it, left at 0 here. The time stamp in
// milliseconds is split: its low 24 bits come first and its top 8 bits follow in a byte of their
// own. The last 3 bytes before the body are the stream id. Types used below are 8 for audio, 9 for
// video and 18 for metadata.
std::string FlvTag(uint8_t type, uint32_t stamp, const std::string& body) {
  return Be(0, 4) + std::string(1, static_cast<char>(type)) + Be(body.size(), 3) + Be(stamp & 0xFFFFFF, 3) +
         std::string(1, static_cast<char>(stamp >> 24)) + Be(0, 3) + body;
}
// Builds an AMF0 script body: a string marker with the name onMetaData, then an array of one entry
// whose key is duration and whose value is a number.
std::string FlvMeta(double duration) {
  uint64_t bits;
  // Copies the bit pattern of the double so that Be can write it in big-endian order; a cast would
  // convert the value instead.
  std::memcpy(&bits, &duration, 8);
  return std::string("\x02", 1) + Be(10, 2) + "onMetaData" + "\x08" + Be(1, 4) + Be(8, 2) +
         "duration" + std::string(1, '\0') + Be(bits, 8);
}

TEST(VideoReaders, FlvAviPspHandMade) {
  test::TempDir dir;
  const std::string path = dir / "x.bin";
  record_audioinfo info;
  const std::string flv_header = std::string("FLV\x01\x05\0\0\0\x09", 9);
  // Metadata of 5000 s in a small file is distrusted; the last video stamp decides.
  std::string vp6;
  vp6 += "\x14";  // key frame, VP6
  vp6 += '\0';  // adjustments
  vp6 += std::string("\x00\x00", 2);  // key frame mode, then 15 skipped bits
  // A macroblock is 16 pixels wide and high, and the rows come first: 15 * 16 = 240 high and 20 *
  // 16 = 320 wide.
  vp6 += "\x0F\x14";  // 15 and 20 macroblocks
  test::WriteFileBytes(path, flv_header + FlvTag(18, 0, FlvMeta(5000)) + FlvTag(9, 0, vp6) +
                                 FlvTag(9, 7500, "\x24") + Be(0, 4));
  get_flv_infos(path, info);
  // The last video stamp, 7500 ms, is cut to 7 whole seconds.
  EXPECT_EQ(info.duration, 7);
  EXPECT_EQ(info.codec, "On2 VP6");
  EXPECT_EQ(info.bitrate, 320u);
  EXPECT_EQ(info.frequency, 240u);
  test::WriteFileBytes(path, flv_header + FlvTag(18, 0, FlvMeta(5000)) + FlvTag(9, 900, "\x24") + Be(0, 4));
  get_flv_infos(path, info);
  // A last stamp of 900 ms gives 0 seconds, and this 0 stands: the reader does not go back to the
  // 5000 of the metadata.
  EXPECT_EQ(info.duration, 0);
  // Audio only: no codec, the metadata values.
  test::WriteFileBytes(path, flv_header + FlvTag(18, 0, FlvMeta(12.7)) + FlvTag(8, 0, "\x2F") + Be(0, 4));
  get_flv_infos(path, info);
  // With no video stamp to compare, the 12.7 seconds of the metadata are used, with the fraction
  // dropped.
  EXPECT_EQ(info.duration, 12);
  EXPECT_EQ(info.codec, "");

  // AVI: 40000 microseconds per frame and 2500 frames last 100 s.
  std::string avi(116, '\0');
  // Fixed offsets: frame time at 32, frame count at 48, width at 64, height at 68 and codec tag at
  // 112. The tag ends at byte 116, the full length of this file.
  avi.replace(32, 4, Le(40000, 4));
  avi.replace(48, 4, Le(2500, 4));
  avi.replace(64, 4, Le(640, 4));
  avi.replace(68, 4, Le(480, 4));
  avi.replace(112, 4, "xvid");
  test::WriteFileBytes(path, avi);
  ricava_dati_avi(path, info);
  EXPECT_EQ(info.duration, 100);
  EXPECT_EQ(info.bitrate, 640u);
  EXPECT_EQ(info.codec, "xvid");
  test::WriteFileBytes(path, avi.substr(0, 115));
  ricava_dati_avi(path, info);
  // One byte short of 116 the file is refused. The record still held 640 from the read before, so
  // 0 also shows that the reader clears it.
  EXPECT_EQ(info.bitrate, 0u);

  // Paint Shop Pro: width, height and bit depth from the image attributes.
  std::string psp = "Paint Shop Pro Image File\n\x1A" + std::string(71, '\0');
  // The fields are written at absolute offsets in the file: width at 50, height at 54 and the
  // 16-bit depth at 69.
  psp.replace(50, 4, Le(123, 4));
  psp.replace(54, 4, Le(45, 4));
  psp.replace(69, 2, Le(24, 2));
  test::WriteFileBytes(path, psp);
  ricava_dati_psp(path, info);
  EXPECT_EQ(info.bitrate, 123u);
  EXPECT_EQ(info.frequency, 45u);
  EXPECT_EQ(info.duration, 24);

  // QuickTime whose movie header lies beyond the first 1,024 bytes.
  test::WriteFileBytes(path, Box("mdat", std::string(2000, 'm')) + Box("moov", Mvhd(600, 6000)));
  ricava_dati_mov(path, info);
  // The mdat box takes 2008 bytes, so the header that would give 6000 / 600 = 10 seconds is not
  // reached and the duration stays 0.
  EXPECT_EQ(info.duration, 0);
}

}  // namespace
}  // namespace taliq
