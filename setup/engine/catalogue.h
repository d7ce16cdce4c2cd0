// The reader of the update catalogue "update.xml".
//
// The catalogue is a "software" element holding "application" elements, one
// per package, with the attributes "id", "name", "fullname", "version",
// "filename_mac", "size_mac" and "macsize" and a "description" child. Only
// "software" elements are entered; every other element is skipped with its
// content.
//
// Entries are checked before they are taken, because the catalogue comes
// from the network and its texts end up in file names: an entry is skipped
// when its id is not a row of the application table, when its name is not
// that row's key, when its version is not "major.minor.build", when its
// package name is not one plain file name or names one of the engine's own
// files in the transactions folder, when the package size is not above 0,
// or when a size is beyond the 32-bit signed range or the unpacked size is
// negative. The walk keeps its own stack, so nesting depth costs no call
// stack.
//
// Thread safety: pure functions.
#ifndef TALIQ_SETUP_ENGINE_CATALOGUE_H_
#define TALIQ_SETUP_ENGINE_CATALOGUE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "setup/engine/update_types.h"

namespace taliq::setup {

// The largest catalogue the engine takes, from the network or from a file.
inline constexpr uint64_t kMaxCatalogueBytes = 4 << 20;

struct CatalogueResult {
  // False when the text is not well-formed XML or a numeric attribute is
  // missing or not a decimal number.
  bool ok = false;
  std::string error;
  std::vector<TRemoteApplicationInfo> entries;  // in document order
  int skipped = 0;                              // entries refused by the checks above
};

// Reads a catalogue.
CatalogueResult ParseCatalogue(std::string_view data);

// Whether `name` is one plain file name: 1 to 255 letters, digits, ".", "_"
// and "-", not starting with ".".
bool IsPlainFileName(std::string_view name);

// The release notes as the HTML engines take them: every "&lt;" becomes
// "<", then every "&gt;" becomes ">". The result is outside text: it is
// shown only by engines that load none of the resources it names.
std::string FixupHTML(std::string_view text);

// Whether a package of this name would replace one of the engine's own
// files in the transactions folder ("update.lock", "update.xml",
// "resources.bin", a partial "*.downloading" file); compared without regard
// to ASCII case.
bool IsEngineFileName(std::string_view name);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_ENGINE_CATALOGUE_H_
