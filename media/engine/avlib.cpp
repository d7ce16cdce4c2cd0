/*
 * Loads the FFmpeg libraries with dlopen and fills the slots of `av` from their exported symbols.
 * LoadLibs works through the libraries in order, binds each one, runs the set-up once all are
 * bound and then counts a user; UnloadLibs undoes this when the last user leaves. Both work on one
 * State under its lock, while calls through `av` take no lock and so rely on the caller being a
 * counted user.
 */
#include "media/engine/avlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "fs/folders.h"
#include "media/engine/av_log_bridge.h"
#include "platform/message_box.h"

namespace taliq::media::engine {

AvEntries av;

namespace {

struct Binding {
  const char* name;
  void* slot;  // address of the member of `av` that receives the entry
};

#define TALIQ_AV_BIND(name) Binding{#name, &av.name},

const std::vector<Binding>& Bindings(int library) {
  // Built on first use. The slot addresses stay valid because `av` is a global that never moves.
  // The row order must match AvLibrary and kAvLibraryNames, since one index serves all three.
  static const std::vector<Binding> kBindings[kAvLibraryCount] = {
      {TALIQ_AVUTIL_ENTRIES(TALIQ_AV_BIND) TALIQ_AVUTIL_REPLACEMENTS(TALIQ_AV_BIND)},
      {TALIQ_SWRESAMPLE_ENTRIES(TALIQ_AV_BIND)},
      {TALIQ_SWSCALE_ENTRIES(TALIQ_AV_BIND) TALIQ_SWSCALE_ADDITIONS(TALIQ_AV_BIND)},
      {TALIQ_AVCODEC_ENTRIES(TALIQ_AV_BIND) TALIQ_AVCODEC_REPLACEMENTS(TALIQ_AV_BIND)},
      {TALIQ_AVFORMAT_ENTRIES(TALIQ_AV_BIND) TALIQ_AVFORMAT_REPLACEMENTS(TALIQ_AV_BIND)
           TALIQ_AVFORMAT_ADDITIONS(TALIQ_AV_BIND)},
      {TALIQ_AVFILTER_ENTRIES(TALIQ_AV_BIND) TALIQ_AVFILTER_REPLACEMENTS(TALIQ_AV_BIND)},
      {TALIQ_AVDEVICE_ENTRIES(TALIQ_AV_BIND)},
  };
  return kBindings[library];
}

#undef TALIQ_AV_BIND

struct State {
  std::mutex lock;
  // A handle is stored only after all entries of its library are bound, so non-null means loaded
  // and usable.
  void* handles[kAvLibraryCount] = {};
  int users = 0;
  bool set_up = false;
};

State& state() {
  static State s;
  return s;
}

void ClearSlots(int library) {
  for (const Binding& b : Bindings(library)) {
    void* none = nullptr;
    // The slots have many different function pointer types, so the value is copied as bytes
    // instead of being assigned.
    std::memcpy(b.slot, &none, sizeof none);
  }
}

// Binds every entry of `library`; on a missing entry clears what was bound
// and passes the error on, so the library does not count as loaded.
void BindLibrary(int library, void* handle) {
  try {
    for (const Binding& b : Bindings(library)) {
      void* address = SafeGetProcAddress(handle, b.name);
      std::memcpy(b.slot, &address, sizeof address);
    }
  } catch (...) {
    ClearSlots(library);
    throw;
  }
}

void SetUpOnce() {
  av.av_log_set_flags(AV_LOG_SKIP_REPEATED);
  av.avformat_network_init();
  av.avdevice_register_all();
  av.av_log_set_callback(&LogCallback);
}

void Release(State& s, AvLibrary library) {
  const int i = static_cast<int>(library);
  if (s.handles[i] == nullptr) return;
  // Balances the avformat_network_init of SetUpOnce and has to run before ClearSlots nulls its
  // slot.
  if (library == AvLibrary::kAvFormat) av.avformat_network_deinit();
  ::dlclose(s.handles[i]);
  ClearSlots(i);
  s.handles[i] = nullptr;
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::string ExecutableFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  return exe.parent_path().string() + "/";
}

// Released libraries stay mapped (RTLD_NODELETE): FFmpeg's own dependencies
// (sound servers, X11, codec libraries) keep exit handlers and global state
// that must not outlive their code. Releasing still drops the handle and
// clears every slot, so nothing of ours calls into a released library.
void* MySafeLoadLibrary(const std::string& name) {
  void* handle = nullptr;
  const std::string beside = ExecutableFolder() + name;
  if (IsFile(beside)) handle = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // Also reached when the copy beside the executable exists but does not load. A name without a
  // slash makes dlopen use the loader's search path.
  if (handle == nullptr) handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle != nullptr) return handle;
  const std::string fallback = folders::MediaLibrariesFolder() + name;
  handle = ::dlopen(fallback.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle != nullptr) return handle;
  // dlerror describes the latest failure, so the text matches the fallback path named in the
  // message.
  const char* why = ::dlerror();
  const std::string text = "Can not load " + fallback + " error:" + (why != nullptr ? why : "");
  platform::ShowMessageBox(text);
  throw LibraryError(text);
}

void* SafeGetProcAddress(void* handle, const std::string& name) {
  void* address = ::dlsym(handle, name.c_str());
  if (address == nullptr) throw LibraryError("Load " + name + " failed!");
  return address;
}

void LoadLibs() {
  State& s = state();
  std::lock_guard lock(s.lock);
  for (int i = 0; i < kAvLibraryCount; ++i) {
    // Kept from an earlier attempt that failed at a later library, or still held by another user.
    if (s.handles[i] != nullptr) continue;
    void* handle = MySafeLoadLibrary(kAvLibraryNames[i]);
    try {
      BindLibrary(i, handle);
    } catch (...) {
      ::dlclose(handle);
      throw;
    }
    s.handles[i] = handle;
  }
  if (!s.set_up) {
    SetUpOnce();
    s.set_up = true;
  }
  // Counted last, so a call that throws leaves the count unchanged and needs no UnloadLibs.
  ++s.users;
}

void UnloadLibs() {
  State& s = state();
  std::lock_guard lock(s.lock);
  // The zero test comes first and keeps the count from going negative. With two users the first
  // call leaves 1 and returns; the second reaches 0 and releases.
  if (s.users == 0 || --s.users > 0) return;
  // avutil goes last because the other libraries depend on it.
  for (AvLibrary library : {AvLibrary::kAvCodec, AvLibrary::kAvDevice, AvLibrary::kAvFormat,
                            AvLibrary::kSwScale, AvLibrary::kAvFilter, AvLibrary::kSwResample,
                            AvLibrary::kAvUtil}) {
    Release(s, library);
  }
  // The next LoadLibs has to repeat the set-up, as Release has ended the network start.
  s.set_up = false;
}

bool LibsLoaded() {
  State& s = state();
  std::lock_guard lock(s.lock);
  return s.users > 0;
}

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // A null slot or a code that av_strerror does not know falls back to the number: -5 without the
  // libraries gives "error -5".
  if (av.av_strerror == nullptr || av.av_strerror(code, text, sizeof text) < 0) {
    return "error " + std::to_string(code);
  }
  return text;
}

}  // namespace taliq::media::engine
