// ThreadSanitizer's options for the widget suites. Qt is not built with the
// sanitizer: its own threads (the pools that convert and scale large
// images while windows paint) hand memory over through Qt's futex-based
// locks, which the sanitizer cannot see, so every such hand-over would read
// as a race inside Qt. Races between accesses that Qt makes on both sides
// are ignored; our own code stays checked.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
