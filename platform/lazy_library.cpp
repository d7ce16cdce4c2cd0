#include "platform/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace taliq::platform {
namespace {

[[noreturn]] void Fail(const char* what, const char* name) {
  const char* reason = ::dlerror();
  std::fprintf(stderr, "taliq: %s %s: %s\n", what, name, reason != nullptr ? reason : "unknown");
  std::abort();
}

std::mutex& LoadMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void* LazyLibrary::Handle() {
  std::lock_guard lock(LoadMutex());
  if (handle_ == nullptr) {
    handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) Fail("cannot load", soname_);
  }
  return handle_;
}

void* LazyLibrary::Entry(const char* name) {
  void* address = ::dlsym(Handle(), name);
  if (address == nullptr) Fail("cannot find", name);
  return address;
}

}  // namespace taliq::platform
