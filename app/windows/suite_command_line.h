// The command line of the suite's two applications. They take no parameters
// of their own: "--help" (or "-h") prints the usage and ends the program
// before it connects to a display, and anything else left once Qt has taken
// its own options (-platform, -display, ...) is a usage error.
//
// Threads: the program's main thread, before the application runs.
#ifndef TALIQ_APP_WINDOWS_SUITE_COMMAND_LINE_H_
#define TALIQ_APP_WINDOWS_SUITE_COMMAND_LINE_H_

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taliq::windows {

// With "--help" or "-h" among `arguments` (without the program path),
// writes the usage of `program` ("taliq-files" or "taliq-contacts") to `out`
// and returns 0, the exit code; otherwise returns nothing.
std::optional<int> AnswerUsage(std::string_view program, const std::vector<std::string>& arguments,
                               std::FILE* out);

// With any argument left (Qt's own options already removed), writes one
// line naming the first to `err` and returns 2, the exit code of a usage
// error; otherwise returns nothing.
std::optional<int> RefuseArguments(std::string_view program,
                                   const std::vector<std::string>& arguments, std::FILE* err);

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SUITE_COMMAND_LINE_H_
