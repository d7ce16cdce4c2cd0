// Starting programs and opening documents and URLs.
//
// Every program the runtime starts goes through StartProgram or RunProgram:
// `posix_spawn` with an argument vector, never a shell, in a session of its
// own, with standard input, output and error on /dev/null. A program that is
// not waited for is reaped by a detached thread, so no zombie is left.
//
// Application bundles: a folder "NAME.app" that holds an executable
// "Contents/MacOS/NAME" stands for that executable, both as a program to
// start and as a document to open. Everything else is opened by the opener
// program ("xdg-open" unless SetOpener says otherwise).
//
// Threads: every function may be called from any thread.
#ifndef TALIQ_PLATFORM_SPAWN_H_
#define TALIQ_PLATFORM_SPAWN_H_

#include <string>
#include <vector>

namespace taliq::platform {

// RunProgram's answer when the program could not be started.
inline constexpr int kProgramNotStarted = -1;

// Starts `program` with `args` (argument 1 onwards; argument 0 is the path
// that is started) and returns without waiting. `program` is a path, an
// application bundle, or a bare name looked up on PATH. Returns whether the
// program was started.
bool StartProgram(const std::string& program, const std::vector<std::string>& args);

// As StartProgram, but waits for the program to end. Returns its exit status
// (0 to 255), 128 plus the signal number when a signal ended it, or
// kProgramNotStarted.
int RunProgram(const std::string& program, const std::vector<std::string>& args);

// Opens a file, folder, application bundle or URL with the user's default
// handler: a bundle starts its executable, anything else is handed to the
// opener as its single argument (a target beginning with "-" is passed as
// "./-..." so that the opener cannot take it for an option). Does not wait.
// Returns whether a program was started.
bool OpenWithDefault(const std::string& target);

// The executable a bundle path stands for: "Contents/MacOS/" followed by
// the name the bundle's "Contents/Info.plist" gives as CFBundleExecutable
// (a plain file name), else by the folder's NAME. Empty when `path` is not
// a folder "NAME.app" or that executable is missing.
std::string BundleExecutable(const std::string& path);

// The same rule without the test for execute permission: the regular file
// that BundleExecutable will name once it is executable. The installer uses
// it to make exactly that file executable.
std::string BundleExecutableFile(const std::string& path);

// Replaces the opener program (a path or a bare name looked up on PATH);
// tests point it at a program of their own.
void SetOpener(std::string program);

// The current opener program.
std::string Opener();

}  // namespace taliq::platform

#endif  // TALIQ_PLATFORM_SPAWN_H_
