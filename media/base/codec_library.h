// Loading of the optional codec libraries (LAME, Speex, libmpg123, CELT) by the dynamic loader,
// and the entry tables their bindings fill.
//
// Each library has a default file name, its Debian soname. A process-wide override per library
// replaces that default; an override of empty text means the library is not installed, so every
// binding that asks for the default finds nothing (tests use it for the absent path). A name
// given by a caller is used as it stands.
//
// Ownership: an unaCodecEntryTable owns its module handle through its reference count; the
// binding that filled it releases it with unbindCodecEntries. Threads: the overrides are
// guarded and may be set from any thread; a table belongs to one binding object.
#ifndef TALIQ_MEDIA_BASE_CODEC_LIBRARY_H_
#define TALIQ_MEDIA_BASE_CODEC_LIBRARY_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace taliq::media {

enum class unaCodecLibrary { lame, speex, mpg123, celt };

// The file name that a binding loads when it is given an empty name: the override when one is
// set (empty text: none), else the Debian soname ("libmp3lame.so.0", "libspeex.so.1",
// "libmpg123.so.0", "libcelt0.so.2").
std::string codecLibraryFile(unaCodecLibrary library);
std::string codecLibraryDefaultFile(unaCodecLibrary library);

// Sets (or, with nullopt, clears) the process-wide override of a library's default file name.
void setCodecLibraryOverride(unaCodecLibrary library, std::optional<std::string> file);

// Sets an override for a scope and puts the previous one back.
class unaCodecLibraryOverride {
 public:
  unaCodecLibraryOverride(unaCodecLibrary library, std::string file);
  ~unaCodecLibraryOverride();
  unaCodecLibraryOverride(const unaCodecLibraryOverride&) = delete;
  unaCodecLibraryOverride& operator=(const unaCodecLibraryOverride&) = delete;

 private:
  unaCodecLibrary f_library;
  std::optional<std::string> f_previous;
};

// One entry point of a table: its name, and whether the binding needs it (a missing optional
// entry stays null and the library still counts as bound).
struct unaCodecEntryName {
  const char* name;
  bool required = true;
};

// The module handle, its reference count and one address per entry point, in table order.
struct unaCodecEntryTable {
  void* r_module = nullptr;
  int32_t r_moduleRefCount = 0;
  std::vector<void*> r_entries;

  bool bound() const { return r_module != nullptr && r_moduleRefCount > 0; }
  template <typename F>
  F* entry(size_t index) const {
    return index < r_entries.size() ? reinterpret_cast<F*>(r_entries[index]) : nullptr;
  }
};

enum class unaCodecBindResult {
  bound,          // loaded, every required entry found; reference count 1
  referenced,     // already bound; one more reference
  countNoModule,  // a reference count above 0 without a module
  noModule,       // the file could not be loaded
  missingEntry,   // a required entry point is missing; the module was released
};

// Binds `table` to `file` (trimmed; empty: codecLibraryFile(library)) by the names given.
// `loaderError` receives the dynamic loader's text when the file could not be loaded.
unaCodecBindResult bindCodecEntries(unaCodecEntryTable& table, unaCodecLibrary library,
                                    const std::string& file,
                                    std::span<const unaCodecEntryName> names,
                                    std::string* loaderError = nullptr);

// The codes of the libmpg123, Speex and LAME loaders: 0 bound or referenced, -10 a count without
// a module, -1 no module, 5 an entry point missing.
int32_t codecBindCode(unaCodecBindResult result);

// Drops a reference; the last releases the module and clears the table.
void unbindCodecEntries(unaCodecEntryTable& table);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_CODEC_LIBRARY_H_
