/*
 * Turns what the media readers return into one compact JSON line per file and runs that from a
 * command line. RunMediaProbe first collects the options and file names, then hands each file to
 * ProbeMediaFile, which checks that it opens, reads it by the library or the catalog rules and
 * copies the reading into JSON. A file that cannot be opened yields an object with an error and
 * does not stop the run.
 */
#include "library/media_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "foundation/enum_names.h"
#include "foundation/paths.h"
#include "foundation/text_clean.h"
#include "library/keywords.h"
#include "library/media/media_file.h"
#include "library/media_reading.h"

namespace taliq {
namespace {

// As many keywords as the index publishes per file.
constexpr int kMaxKeywords = 40;

nlohmann::json TextsJson(const MediaTexts& t) {
  return {{"title", t.title},       {"artist", t.artist},   {"album", t.album},
          {"category", t.category}, {"comment", t.comment}, {"url", t.url},
          {"year", t.year}};
}

nlohmann::json TagsJson(const std::vector<TagFields>& tags) {
  nlohmann::json out = nlohmann::json::object();
  for (const TagFields& tag : tags) {
    nlohmann::json fields = nlohmann::json::object();
    fields["exists"] = tag.exists;
    for (const auto& [name, value] : tag.fields) {
      // The visit stores each value with its own JSON type, so a number or a flag does not become
      // a string. The init capture n gives the lambda an ordinary reference to the structured
      // binding.
      std::visit([&, &n = name](const auto& v) { fields[n] = v; }, value);
    }
    out[tag.name] = std::move(fields);
  }
  return out;
}

}  // namespace

nlohmann::json ProbeMediaFile(const std::string& path, bool catalog) {
  nlohmann::json j;
  j["file"] = path;
  j["mode"] = catalog ? "catalog" : "library";
  if (!MediaFile(path).IsOpen()) {
    // The reason, when the system gives one.
    std::string error = "cannot open the file";
    // Opened a second time only to get errno; if this attempt succeeds, the message stays without
    // a reason.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error += std::string(": ") + std::strerror(errno);
    } else {
      ::close(fd);
    }
    j["error"] = error;
    return j;
  }
  const std::string ext = AsciiLower(ExtractFileExt(path));
  const uint8_t amime = ExtStrToMediaType(ext);
  MediaReaders readers;
  MediaReading reading = catalog ? ReadForCatalog(path, ext, amime)
                                 : ReadForLibrary(readers, path, ext);
  MediaTexts texts = catalog ? MediaTexts() : FinishLibraryTexts(reading.texts, path, amime);

  j["extension"] = ext;
  j["media_type"] = amime;
  // A default json value is null, which marks an extension that has no reader.
  j["reader"] = reading.reader.empty() ? nlohmann::json() : nlohmann::json(reading.reader);
  j["read"] = reading.read;
  j["valid"] = reading.valid;
  j["bitrate"] = reading.bitrate;
  j["sample_rate"] = reading.sample_rate;
  j["duration"] = reading.duration;
  j["width"] = reading.width;
  j["height"] = reading.height;
  j["depth"] = reading.depth;
  j["codec"] = reading.codec;
  j["vidinfo"] = reading.vidinfo;
  j["tags"] = TagsJson(reading.tags);
  j["record"] = reading.record;
  j["params"] = reading.record ? nlohmann::json{reading.param1, reading.param2, reading.param3}
                               : nlohmann::json::array();
  j["text_source"] = reading.text_source;
  nlohmann::json keywords = nlohmann::json::array();
  if (reading.record) {
    j["texts"] = TextsJson(texts);
    TNapCmdList list;
    extract_keywords(texts.title, texts.artist, texts.album, amime, list, kMaxKeywords);
    for (int i = 0; i < list.Count(); ++i) keywords.push_back(list.Str(i));
  } else {
    j["texts"] = nullptr;
  }
  j["keywords"] = std::move(keywords);
  return j;
}

int RunMediaProbe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  constexpr char kUsage[] = "usage: media-probe [--catalog] FILE...\n";
  bool catalog = false;
  std::vector<std::string> files;
  bool options = true;
  for (const std::string& arg : args) {
    // After "--" every argument is a file name, even one that begins with a dash. A lone "-" is a
    // file name too, because the option test asks for more than one character.
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--help") {
      out << kUsage;
      return 0;
    } else if (options && arg == "--catalog") {
      // Applies to files named before it as well, since reading starts after this loop.
      catalog = true;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      err << "media-probe: unknown option " << arg << " (see media-probe --help)\n";
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    err << "media-probe: no FILE given (see media-probe --help)\n";
    return 2;
  }
  int status = 0;
  for (const std::string& file : files) {
    const nlohmann::json j = ProbeMediaFile(file, catalog);
    if (j.contains("error")) status = 1;
    // An indent of -1 keeps the object on one line. The replace handler is needed because the
    // default one throws on bytes that are not UTF-8.
    out << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  out.flush();
  return status;
}

}  // namespace taliq
