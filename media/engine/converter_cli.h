// The media-convert program's logic: reads its command line into one
// TAVConverter's options, refuses outputs that exist unless --overwrite is
// given, runs the conversion with a PlainLoop as the main thread, prints a
// progress line a second and stops cleanly on SIGINT or SIGTERM (also while
// an input is opening or waiting for data).
//
// Threads: RunMediaConvert runs on the calling thread, which becomes the
// main thread for the conversion's notifications; it installs its own
// SIGINT and SIGTERM handlers while it runs.
#ifndef TALIQ_MEDIA_ENGINE_CONVERTER_CLI_H_
#define TALIQ_MEDIA_ENGINE_CONVERTER_CLI_H_

#include <ostream>
#include <string>
#include <vector>

namespace taliq::media::engine {

// Exit codes of media-convert.
inline constexpr int kConvertCompleted = 0;
inline constexpr int kConvertFailed = 1;   // the reason in words on standard error
inline constexpr int kConvertUsage = 2;    // one line naming the problem
inline constexpr int kConvertStopped = 3;  // stopped by a signal; outputs are whole

// Runs `media-convert [options] INPUT... --output OUTPUT...`; `args` excludes
// the program name. Progress goes to `out`, errors to `err`.
int RunMediaConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_CONVERTER_CLI_H_
