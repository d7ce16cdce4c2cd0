// TextWarmUp: lays out a few lines in the wizard's fonts on a thread of its
// own, so that the font database's first look-ups (the font files, the
// families and their fallbacks) happen while the main thread starts the
// runtime instead of while it builds the wizard. The look-ups fill caches
// that Qt shares between threads under its own lock; only the results stay.
// It also compiles the caption rewriter's patterns, which the main thread
// uses only after Join().
//
// A TextWarmUp waits for the font configuration's load (ui::FontConfigLoad)
// before its own look-ups, when the program started one, so the two never
// read the configuration twice.
//
// Ownership: the owner's scope holds the thread; Join() or the destructor
// waits for it. Threads: made, joined and destroyed on the main thread,
// after the application object exists and before it is destroyed.
#ifndef TALIQ_SETUP_TEXT_WARM_UP_H_
#define TALIQ_SETUP_TEXT_WARM_UP_H_

#include <thread>

namespace taliq::setup {

class TextWarmUp {
 public:
  // Starts the thread.
  TextWarmUp();
  // Waits for the thread unless Join() did.
  ~TextWarmUp();
  TextWarmUp(const TextWarmUp&) = delete;
  TextWarmUp& operator=(const TextWarmUp&) = delete;

  // Waits for the thread; the main thread calls it before it lays out text
  // itself, so that the two never contend for the font database's lock.
  void Join();

  // Lays the same lines out on the calling thread, which fills that thread's own caches of the
  // fonts' engines and glyphs. Main thread, after Join().
  static void LayOutHere();

 private:
  std::thread thread_;
};

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_TEXT_WARM_UP_H_
