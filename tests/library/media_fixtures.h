// Fixtures of the media reader tests: running Debian's tools (sox, lame, flac, oggenc,
// ffmpeg, ImageMagick, exiftool, mpcenc) with an argument vector and capturing their output,
// the corpus of files they make in a temporary folder, and small byte builders for the
// files no tool writes.
//
// Thread safety: test main thread only.
#ifndef TALIQ_TESTS_LIBRARY_MEDIA_FIXTURES_H_
#define TALIQ_TESTS_LIBRARY_MEDIA_FIXTURES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run_tool.h"
#include "tests/support/temp_home.h"

namespace taliq::test {

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string, not an
// error.
inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any earlier content, which lets tests reuse one path. Writing by size keeps zero bytes,
// and the stream closes on return, so a reader called next sees the complete file.
inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ffprobe's view of a file: {"format": {...}, "streams": [...]}.
inline nlohmann::json FFprobe(const std::string& path) {
  // The JSON holds width and height as numbers but durations as text, so callers convert the two
  // differently.
  const std::string out = RunTool({"ffprobe", "-v", "error", "-show_format", "-show_streams",
                                   "-of", "json", path});
  return nlohmann::json::parse(out);
}

// exiftool's view of a file (first object of -j), texts as UTF-8.
inline nlohmann::json Exiftool(const std::string& path, const std::vector<std::string>& extra = {}) {
  // Extra switches go before the path. With -j the output is an array even for a single file,
  // hence at(0), which throws when the array is empty.
  std::vector<std::string> argv = {"exiftool", "-j"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path);
  return nlohmann::json::parse(RunTool(argv)).at(0);
}

// ImageMagick's identify: width, height, depth (bits per channel) and channel count text.
struct Identified {
  int64_t width = 0;
  int64_t height = 0;
  int64_t depth = 0;
  std::string type;
};
inline Identified Identify(const std::string& path) {
  // The [0] picks the first frame, so a file with several frames still gives one line. The order
  // in the format string must match the order of the reads below.
  std::istringstream in(RunTool({"identify", "-format", "%w %h %z %[type]\n", path + "[0]"}));
  Identified id;
  in >> id.width >> id.height >> id.depth >> id.type;
  return id;
}

// Little- and big-endian byte builders.
inline std::string Le(uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// Takes the highest byte first: Be(70000, 4) is 00 01 11 70. The limits of Le hold here too.
inline std::string Be(uint64_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// The tool-made corpus in a temporary folder, each file made on first use (a test program
// runs one process per test, so nothing is made that the test does not ask for).
class MediaCorpus {
 public:
  // The corpus is built on the first call and shared by the whole process, so a fixture made once
  // is reused by later callers.
  static MediaCorpus& Get() {
    static MediaCorpus corpus;
    return corpus;
  }
  // The path of the fixture `name`, made now when it is not there yet.
  std::string operator[](const std::string& name) {
    const std::string path = dir_ / name;
    // The name is recorded only after its maker has returned, so a maker that throws is run again
    // on the next request. A maker may call this operator for its source file; the nested insert
    // leaves the iterator valid.
    if (made_.count(name) == 0) {
      auto it = makers_.find(name);
      if (it == makers_.end()) throw std::runtime_error("no fixture " + name);
      it->second();
      made_.insert(name);
    }
    return path;
  }
  // Every fixture name.
  std::vector<std::string> names() const {
    // Lists the registered names in sorted order without making a file.
    std::vector<std::string> all;
    for (const auto& [name, maker] : makers_) all.push_back(name);
    return all;
  }

 private:
  // Only registers the makers; no tool runs until a fixture is asked for.
  MediaCorpus() {
    // The path of a fixture, making the two sources first when asked for.
    auto p = [this](const std::string& n) {
      // The two sources go through operator[], which makes them before the tool that reads them
      // starts. Every other name gives just a path: it is the output of the maker now running, and
      // operator[] would call that maker again without end.
      return n == "pcm.wav" || n == "mono.wav" ? (*this)[n] : dir_ / n;
    };
    // Four seconds of a 440 Hz tone in 16-bit stereo. This maker uses dir_ directly because p
    // would lead back to itself.
    makers_["pcm.wav"] = [this] {
      MustRun({"sox", "-n", "-r", "44100", "-b", "16", "-e", "signed", "-c", "2", dir_ / "pcm.wav",
               "synth", "4", "sine", "440"});
    };
    // The makers copy p, since it is a local of the constructor and they run long after it has
    // returned.
    makers_["cbr_v23.mp3"] = [p] {
      MustRun({"lame", "--quiet", "-b", "128", "--id3v2-only", "--id3v2-utf16", "--tt",
               "Café Ünïcode", "--ta", "Björk Ω", "--tl", "Albüm", "--ty", "2004", "--tn", "5/12",
               "--tg", "Rock", p("pcm.wav"), p("cbr_v23.mp3")});
    };
    // Variable bit rate with an ID3v1 tag only, the counterpart of the constant-rate file with
    // ID3v2 only.
    makers_["vbr_v1.mp3"] = [p] {
      MustRun({"lame", "--quiet", "-V", "2", "--id3v1-only", "--tt", "Plain Title", "--ta",
               "Some Artist", "--tl", "Some Album", "--ty", "1999", "--tg", "Jazz", p("pcm.wav"),
               p("vbr_v1.mp3")});
    };
    makers_["v24.mp3"] = [p] {
      // ID3v2.4 stores sizes with seven bits per byte, which differs from a plain number above
      // 127; 200 characters push the comment frame past that point.
      const std::string long_comment(200, 'c');
      MustRun({"ffmpeg", "-v", "error", "-y", "-i", p("mono.wav"), "-c:a", "libmp3lame", "-b:a",
               "64k", "-id3v2_version", "4", "-metadata", "comment=" + long_comment, "-metadata",
               "title=Ünïcode Four", "-metadata", "artist=Ärtist", "-metadata", "album=Ålbum",
               "-metadata", "genre=Pop", "-metadata", "date=2011", "-metadata", "track=7",
               p("v24.mp3")});
    };
    // Carries both an ID3v2.3 and an ID3v1 tag.
    makers_["v23_v1.mp3"] = [p] {
      MustRun({"ffmpeg", "-v", "error", "-y", "-i", p("mono.wav"), "-c:a", "libmp3lame", "-b:a",
               "96k", "-id3v2_version", "3", "-write_id3v1", "1", "-metadata", "title=Olé Three",
               "-metadata", "artist=Zoë", "-metadata", "album=Naïve", p("v23_v1.mp3")});
    };
    makers_["adts.aac"] = [p] {
      MustRun({"ffmpeg", "-v", "error", "-y", "-i", p("pcm.wav"), "-c:a", "aac", "-b:a", "96k",
               "-f", "adts", p("adts.aac")});
    };
    // The title is given twice, the second time with a lower-case key and another value, so a
    // reader has to choose between them.
    makers_["first.flac"] = [p] {
      MustRun({"flac", "-s", "-f", "--tag=TITLE=Flâc Title", "--tag=ARTIST=Flac Artist",
               "--tag=ALBUM=Flac Album", "--tag=GENRE=Ambient", "--tag=DATE=2020",
               "--tag=DESCRIPTION=Flac comment", "--tag=title=lower ignored", p("pcm.wav"), "-o",
               p("first.flac")});
      MustRun({"metaflac", "--remove", "--block-type=SEEKTABLE", p("first.flac")});
    };
    makers_["last.flac"] = [p] {
      // Two steps on one file: flac writes it, then metaflac removes the seek table and the
      // padding. Without --dont-use-padding the removed blocks would be turned into padding again,
      // and the comment block would not be the last one.
      MustRun({"flac", "-s", "-f", "--tag=TITLE=Last Block", "--tag=ARTIST=Flac Artist",
               p("pcm.wav"), "-o", p("last.flac")});
      MustRun({"metaflac", "--remove", "--block-type=SEEKTABLE,PADDING", "--dont-use-padding",
               p("last.flac")});
    };
    makers_["vorbis.ogg"] = [p] {
      MustRun({"oggenc", "-Q", "-t", "Ögg Title", "-a", "Ögg Artist", "-l", "Ögg Album", "-N",
               "3/12", "-G", "Classical", "-d", "2001", "-c", "COMMENT=Ögg comment", p("pcm.wav"),
               "-o", p("vorbis.ogg")});
    };
    makers_["audio.wma"] = [p] {
      MustRun({"ffmpeg", "-v", "error", "-y", "-i", p("pcm.wav"), "-c:a", "wmav2", "-b:a", "64k",
               "-metadata", "title=Wmä Title", "-metadata", "artist=Wma Artist", "-metadata",
               "album=Wma Album", "-metadata", "genre=Blues", "-metadata", "date=1977",
               "-metadata", "comment=Wma comment", p("audio.wma")});
    };
    makers_["front.mp4"] = [p] {
      // Both generated sources are endless, so -t 5 sets the length; +faststart moves moov to the
      // front.
      MustRun({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-t",
               "5", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags",
               "+faststart", p("front.mp4")});
    };
    makers_["back.mp4"] = [p] {
      // Neither sound nor +faststart: moov stays behind the media data.
      MustRun({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               "testsrc=size=176x144:rate=25", "-t", "6", "-c:v", "libx264", "-pix_fmt",
               "yuv420p", p("back.mp4")});
    };
    makers_["front.mov"] = [p] {
      // +faststart matters here, because the QuickTime reader finds no duration when the movie
      // header lies far into the file.
      MustRun({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               "testsrc=size=320x240:rate=25", "-t", "5", "-c:v", "mjpeg", "-movflags",
               "+faststart", p("front.mov")});
    };
    makers_["video.flv"] = [p] {
      MustRun({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine", "-t", "4", "-c:v",
               "flv1", "-c:a", "libmp3lame", "-ar", "44100", p("video.flv")});
    };
    makers_["video.avi"] = [p] {
      MustRun({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               "testsrc=size=352x288:rate=25", "-t", "4", "-c:v", "mpeg4", p("video.avi")});
    };
    makers_["image.png"] = [p] {
      // Each picture from here on has its own size, 70x30 up to 77x37, so a mixed-up file or
      // swapped width and height shows in the tests.
      MustRun({"convert", "-size", "70x30", "gradient:red-blue", p("image.png")});
    };
    makers_["image.gif"] = [p] {
      MustRun({"convert", "-size", "71x31", "gradient:red-blue", p("image.gif")});
    };
    makers_["image.bmp"] = [p] {
      // TrueColor keeps the file from being written with a palette, which would change the bit
      // depth.
      MustRun({"convert", "-size", "72x32", "gradient:red-blue", "-type", "TrueColor",
               p("image.bmp")});
    };
    makers_["image.pcx"] = [p] {
      MustRun({"convert", "-size", "73x33", "gradient:red-blue", p("image.pcx")});
    };
    makers_["grey.tiff"] = [p] {
      MustRun({"convert", "-size", "74x34", "gradient:", "-colorspace", "Gray", "-depth", "8",
               p("grey.tiff")});
    };
    makers_["grey_be.tiff"] = [p] {
      // Differs from grey.tiff in byte order and in depth, 16 bits against 8.
      MustRun({"convert", "-size", "75x35", "gradient:", "-colorspace", "Gray", "-depth", "16",
               "-endian", "MSB", p("grey_be.tiff")});
    };
    makers_["photo.jpg"] = [p] {
      MustRun({"convert", "-size", "76x36", "gradient:red-blue", p("photo.jpg")});
      // Adds the IPTC texts to the picture just made, so it must run second; -overwrite_original
      // avoids a backup copy beside it.
      MustRun({"exiftool", "-q", "-overwrite_original", "-IPTC:ObjectName=Iptc Title",
               "-IPTC:By-line=Iptc Byline", "-IPTC:Credit=Iptc Credit", "-IPTC:Source=Iptc Source",
               "-IPTC:Caption-Abstract=Iptc caption", "-IPTC:DateCreated=2019:05:06",
               "-IPTC:Category=CAT", p("photo.jpg")});
    };
    makers_["image.psd"] = [p] {
      MustRun({"convert", "-size", "77x37", "gradient:red-blue", p("image.psd")});
    };
    makers_["sv8.mpc"] = [p] {
      MustRun({"mpcenc", "--silent", "--overwrite", "--artist", "Mpc Artist", "--title",
               "Mpc Title", "--album", "Mpc Album", p("pcm.wav"), p("sv8.mpc")});
    };
    // Registered last although others read it; this works because makers look it up only when they
    // run.
    makers_["mono.wav"] = [this] {
      MustRun({"sox", "-n", "-r", "22050", "-b", "16", "-e", "signed", "-c", "1", dir_ / "mono.wav",
               "synth", "3", "sine", "300"});
    };
  }

  TempDir dir_;
  std::map<std::string, std::function<void()>> makers_;
  // Names whose maker has finished; operator[] relies on this set and does not look at the disk.
  std::set<std::string> made_;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_LIBRARY_MEDIA_FIXTURES_H_
