#include "platform/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace taliq::platform {
namespace {

[[noreturn]] void Fail(const char* what, const char* name) {
  const char* reason = ::dlerror();
  std::fprintf(stderr, "taliq: %s %s: %s\n", what, name, reason != nullptr ? reason : "unknown");
  std::abort();
}

}  // namespace

// No lock is held across dlopen: the dynamic loader takes its own lock and
// runs the library's constructors under it, and a constructor (or another
// thread inside the loader) that reaches a forwarder of ours would then wait
// on our lock while we wait on the loader's. dlopen is thread-safe and
// counts references, so two threads that race here get the same handle; the
// loser gives its reference back.
void* LazyLibrary::Handle() {
  void* handle = handle_.load(std::memory_order_acquire);
  if (handle != nullptr) return handle;
  void* opened = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
  if (opened == nullptr) Fail("cannot load", soname_);
  if (handle_.compare_exchange_strong(handle, opened, std::memory_order_acq_rel)) return opened;
  ::dlclose(opened);
  return handle;
}

void* LazyLibrary::Entry(const char* name) {
  void* address = ::dlsym(Handle(), name);
  if (address == nullptr) Fail("cannot find", name);
  return address;
}

}  // namespace taliq::platform
