// SuiteTextWarmUp: lays out a few lines in the fonts of a suite
// application's first windows on a thread of its own, so that the font
// database's first look-ups (the font configuration, the families and their
// fallbacks) happen while the main thread starts the runtime instead of
// while it builds the account window. Those look-ups fill caches that Qt
// shares between threads under its own lock; the font engines the thread
// makes stay with it. The caption rewriter's patterns are compiled here too.
//
// Ownership: the owner's scope holds the thread; Join() or the destructor
// waits for it. Threads: made, joined and destroyed on the main thread,
// after the application object exists and before it is destroyed.
#ifndef TALIQ_APP_WINDOWS_SUITE_TEXT_WARM_UP_H_
#define TALIQ_APP_WINDOWS_SUITE_TEXT_WARM_UP_H_

#include <thread>

namespace taliq::windows {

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
