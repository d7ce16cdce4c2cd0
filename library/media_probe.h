// media-probe: what the media readers make of files, as JSON.
//
// For each file one JSON object on a line of its own: the reader chosen by the extension, its
// result and figures, every tag field, the three parameters, the video description and
// whether a record is made as the library scan would make it, or with --catalog as the
// cataloguer of finished downloads would, the record's texts and their keywords. The keys are
// described in library/README.md. Texts are UTF-8; a byte that is not UTF-8 (tags keep the
// bytes of the file) is shown as U+FFFD.
//
// Thread safety: pure functions over the files; callable from any thread.
#ifndef TALIQ_LIBRARY_MEDIA_PROBE_H_
#define TALIQ_LIBRARY_MEDIA_PROBE_H_

#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace taliq {

// The JSON object of one file; "error" is set when the file cannot be opened.
nlohmann::json ProbeMediaFile(const std::string& path, bool catalog);

// Runs the program with `args` (without the program name): "[--catalog] FILE...". Writes the
// objects to `out` and usage errors to `err` (one line). Returns 0 when every file could be
// opened and for "--help" (the usage, written to `out`), 1 when one could not, 2 for a usage
// error.
int RunMediaProbe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_PROBE_H_
