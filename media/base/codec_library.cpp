/*
 * Loads a codec's shared library and fills a table with the addresses of its entry points. A bind
 * settles the file name (the caller's, else the override, else the default), opens it and looks up
 * the names in order. Further binds of the same table only count, and unbinds count down until the
 * module is closed. The overrides are shared by the whole process, so a mutex guards them.
 */
#include "media/base/codec_library.h"

#include <dlfcn.h>

#include <array>
#include <mutex>
#include <utility>

#include "media/base/text.h"

namespace taliq::media {
namespace {

std::mutex g_overrideMutex;
// One slot per unaCodecLibrary value, in enum order. An unset slot means the default name; a set
// but empty one still counts as an override.
std::array<std::optional<std::string>, 4> g_overrides;  // guarded by g_overrideMutex

size_t slot(unaCodecLibrary library) { return static_cast<size_t>(library); }

}  // namespace

std::string codecLibraryDefaultFile(unaCodecLibrary library) {
  switch (library) {
    case unaCodecLibrary::lame:
      return "libmp3lame.so.0";
    case unaCodecLibrary::speex:
      return "libspeex.so.1";
    case unaCodecLibrary::mpg123:
      return "libmpg123.so.0";
    case unaCodecLibrary::celt:
      return "libcelt0.so.2";
  }
  return {};
}

std::string codecLibraryFile(unaCodecLibrary library) {
  {
    std::lock_guard lock(g_overrideMutex);
    if (g_overrides[slot(library)]) return *g_overrides[slot(library)];
  }
  return codecLibraryDefaultFile(library);
}

void setCodecLibraryOverride(unaCodecLibrary library, std::optional<std::string> file) {
  std::lock_guard lock(g_overrideMutex);
  g_overrides[slot(library)] = std::move(file);
}

unaCodecLibraryOverride::unaCodecLibraryOverride(unaCodecLibrary library, std::string file)
    : f_library(library) {
  std::lock_guard lock(g_overrideMutex);
  // Swapped under one lock, so no other setter can come between the read and the write. Nested
  // scopes must end in reverse order to restore the right value.
  f_previous = std::exchange(g_overrides[slot(library)], std::move(file));
}

unaCodecLibraryOverride::~unaCodecLibraryOverride() {
  setCodecLibraryOverride(f_library, std::move(f_previous));
}

unaCodecBindResult bindCodecEntries(unaCodecEntryTable& table, unaCodecLibrary library,
                                    const std::string& file,
                                    std::span<const unaCodecEntryName> names,
                                    std::string* loaderError) {
  // A table already bound ignores file and names and keeps its first module.
  if (table.r_moduleRefCount > 0) {
    if (table.r_module == nullptr) return unaCodecBindResult::countNoModule;
    ++table.r_moduleRefCount;
    return unaCodecBindResult::referenced;
  }
  std::string name = trimS(file);
  if (name.empty()) name = codecLibraryFile(library);
  // An empty name here is an override that says the library is not installed; dlopen would
  // hand back the program itself for it.
  void* module = name.empty() ? nullptr : ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    if (loaderError != nullptr) {
      // dlerror is asked only after a failed dlopen; otherwise it could return the text of an
      // unrelated earlier failure.
      const char* text = name.empty() ? nullptr : ::dlerror();
      *loaderError = text != nullptr ? text : "no library file is configured";
    }
    return unaCodecBindResult::noModule;
  }
  // Collected apart from the table, so a missing required entry leaves the table as it was.
  std::vector<void*> entries(names.size(), nullptr);
  for (size_t i = 0; i < names.size(); ++i) {
    entries[i] = ::dlsym(module, names[i].name);
    if (entries[i] == nullptr && names[i].required) {
      ::dlclose(module);
      return unaCodecBindResult::missingEntry;
    }
  }
  table.r_module = module;
  table.r_moduleRefCount = 1;
  table.r_entries = std::move(entries);
  return unaCodecBindResult::bound;
}

int32_t codecBindCode(unaCodecBindResult result) {
  switch (result) {
    case unaCodecBindResult::bound:
    case unaCodecBindResult::referenced:
      return 0;
    case unaCodecBindResult::countNoModule:
      return -10;
    case unaCodecBindResult::noModule:
      return -1;
    case unaCodecBindResult::missingEntry:
      return 5;
  }
  return -1;
}

void unbindCodecEntries(unaCodecEntryTable& table) {
  if (table.r_moduleRefCount <= 0) return;
  if (--table.r_moduleRefCount > 0) return;
  if (table.r_module != nullptr) ::dlclose(table.r_module);
  table.r_module = nullptr;
  // From here entry() returns null instead of an address in the closed module.
  table.r_entries.clear();
}

}  // namespace taliq::media
