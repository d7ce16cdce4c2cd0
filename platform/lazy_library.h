// LazyLibrary: a shared library that the program loads on the first call
// into it rather than at its start, so that a start which does not need the
// library (or needs it only later, on another thread) does not pay for
// loading and relocating it and everything it depends on.
//
// The program defines the library's entry points itself (with the
// library's own declarations), each forwarding to the loaded library's
// function of the same name (TALIQ_LAZY_ENTRY below). A library that cannot be loaded, or lacks an
// entry point, ends the program with a message, as the dynamic loader would
// have at the start.
//
// Threads: any thread. No lock is held while the library loads, so a
// library constructor or another thread inside the dynamic loader may call
// any entry point meanwhile; the library stays loaded once loaded.
#ifndef TALIQ_PLATFORM_LAZY_LIBRARY_H_
#define TALIQ_PLATFORM_LAZY_LIBRARY_H_

#include <atomic>

namespace taliq::platform {

class LazyLibrary {
 public:
  // `soname` as the dynamic loader looks it up ("libcurl.so.4"); it must
  // outlive the object.
  explicit constexpr LazyLibrary(const char* soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of the library's `name`, loading the library first when it
  // is not loaded yet.
  void* Entry(const char* name);

  // Entry as a pointer to a function of type F.
  template <typename F>
  F* Function(const char* name) {
    return reinterpret_cast<F*>(Entry(name));
  }

 private:
  void* Handle();

  const char* const soname_;
  std::atomic<void*> handle_{nullptr};
};

}  // namespace taliq::platform

// Defines `accessor()`, in an unnamed namespace, as the one LazyLibrary of
// `soname` in this file.
#define TALIQ_LAZY_LIBRARY(accessor, soname)             \
  namespace {                                            \
  taliq::platform::LazyLibrary& accessor() {             \
    static taliq::platform::LazyLibrary library(soname); \
    return library;                                      \
  }                                                      \
  }

// Defines `name`, declared by the library's header, as a call of the
// library's own function of that name; `library` is an expression giving
// the LazyLibrary, `parameters` the parenthesised parameter list and
// `arguments` the names passed on. The address is kept after the first
// lookup; the cache is a plain atomic rather than a guarded static so that
// no thread waits on another's lookup (which may be inside the loader).
#define TALIQ_LAZY_ENTRY(library, result, name, parameters, arguments) \
  result name parameters {                                             \
    static constinit std::atomic<void*> cached{nullptr};               \
    void* address = cached.load(std::memory_order_acquire);           \
    if (address == nullptr) {                                          \
      address = (library).Entry(#name);                                \
      cached.store(address, std::memory_order_release);                \
    }                                                                  \
    return reinterpret_cast<decltype(&name)>(address) arguments;       \
  }

#endif  // TALIQ_PLATFORM_LAZY_LIBRARY_H_
