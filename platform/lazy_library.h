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
// Threads: any thread; the library is loaded once.
#ifndef TALIQ_PLATFORM_LAZY_LIBRARY_H_
#define TALIQ_PLATFORM_LAZY_LIBRARY_H_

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
  void* handle_ = nullptr;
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
// `arguments` the names passed on. The address is looked up once.
#define TALIQ_LAZY_ENTRY(library, result, name, parameters, arguments)   \
  result name parameters {                                               \
    static const auto entry = (library).Function<decltype(name)>(#name); \
    return entry arguments;                                              \
  }

#endif  // TALIQ_PLATFORM_LAZY_LIBRARY_H_
