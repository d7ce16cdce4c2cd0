// Qt paints and scales large images on threads of its own pool, in library
// code that ThreadSanitizer does not instrument: only its calls into the
// allocator and memmove are seen, without the futex hand-offs that order
// them, and read as races. Those calls from Qt's own libraries are left out.
// For the same reason the call QtMainThread posts through Qt's event queue
// (its wake-up of the main thread) looks unordered with the thread that
// posted it. Every other access of our code (the workers, the window's
// handlers, the synchronous hand-over on std::mutex) is still checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "race:QtMainThread\n";
}
