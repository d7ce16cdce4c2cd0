// SuiteTextWarmUp: lays out a few lines in the fonts of a suite
// application's first windows on a thread of its own, so that the font
// database's first look-ups (the font configuration, the families and their
// fallbacks) happen while the main thread starts the runtime instead of
// while it builds the account window. Those look-ups fill caches that Qt
// shares between threads under its own lock; the font engines the thread
// makes stay with it. The caption rewriter's patterns are compiled here too.
//
// StartSuiteFontConfigLoad reads the desktop's font configuration (its files
// and the font cache, which Qt's font database reads on its first look-up)
// on a thread of its own before the application object exists; a
// SuiteTextWarmUp made afterwards waits for that load before its own
// look-ups, so that the configuration is read once, and read while the
// application object is being made; the caption patterns are compiled on a
// thread of their own then too.
//
// Ownership: the owner's scope holds the thread; Join() or the destructor
// waits for it. Threads: made, joined and destroyed on the main thread,
// after the application object exists and before it is destroyed.
#ifndef TALIQ_APP_WINDOWS_SUITE_TEXT_WARM_UP_H_
#define TALIQ_APP_WINDOWS_SUITE_TEXT_WARM_UP_H_

#include <thread>

namespace taliq::windows {

// Starts the font configuration's load, and beside it the compiling of the
// caption rewriter's patterns; the first call of the process starts them,
// later calls do nothing. Main thread; may come before the
// application object exists.
void StartSuiteFontConfigLoad();

class SuiteTextWarmUp {
 public:
  // Starts the thread.
  SuiteTextWarmUp();
  // Waits for the thread unless Join() did.
  ~SuiteTextWarmUp();
  SuiteTextWarmUp(const SuiteTextWarmUp&) = delete;
  SuiteTextWarmUp& operator=(const SuiteTextWarmUp&) = delete;

  // Waits for the thread; the main thread calls it before it makes its
  // first window, so that the two never contend for the font database.
  void Join();

 private:
  std::thread thread_;
};

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SUITE_TEXT_WARM_UP_H_
