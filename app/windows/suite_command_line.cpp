/*
 * Handles the arguments in two steps that share one convention: a value is the exit code to end
 * with, and no value means carry on. AnswerUsage has to run first, because RefuseArguments makes
 * no exception for "--help" and would reject it as unknown.
 */
#include "app/windows/suite_command_line.h"

#include <string>

namespace taliq::windows {

std::optional<int> AnswerUsage(std::string_view program, const std::vector<std::string>& arguments,
                               std::FILE* out) {
  bool wanted = false;
  for (const std::string& argument : arguments) {
    // The flag counts at any position, so {"x", "-h"} still prints the usage and "x" goes
    // unreported.
    wanted = wanted || argument == "--help" || argument == "-h";
  }
  if (!wanted) return std::nullopt;
  // A string_view need not end in a null character, which %s relies on, hence the copy.
  const std::string name(program);
  // Any other name gets the contacts wording.
  const bool files = program == "taliq-files";
  // The last %s is a whole line or nothing, so the contacts text shows no gap there.
  std::fprintf(out,
               "Usage: %s [Qt options]\n"
               "The Taliq %s application. It opens %s with the account window over it while\n"
               "no one is signed in; creating an account needs a reachable supernode.\n"
               "\n"
               "Options:\n"
               "  --help  show this text and exit\n"
               "Qt's own options are accepted, for example -platform offscreen.\n"
               "\n"
               "Environment:\n"
               "  TALIQ_OVERLAY_BOOTSTRAP     the supernode to link to first (a.b.c.d:port)\n"
               "  TALIQ_OVERLAY_BIND_ADDRESS  the address the node binds and announces (a.b.c.d)\n"
               "  TALIQ_ACCOUNT_GRAB          a PNG file for the account window's picture\n"
               "%s"
               "Both addresses are kept in the settings for later starts.\n"
               "\n"
               "Exit status: 0 when the window was closed; 1 when the runtime could not start.\n",
               name.c_str(), files ? "file" : "contacts",
               files ? "the file window on the home folder" : "the contacts window",
               files ? "  TALIQ_FILES_GRAB            a PNG file for the first listing's picture\n"
                     : "");
  return 0;
}

std::optional<int> RefuseArguments(std::string_view program,
                                   const std::vector<std::string>& arguments, std::FILE* err) {
  if (arguments.empty()) return std::nullopt;
  const std::string name(program);
  // With {"a", "b"} only "a" is named.
  std::fprintf(err, "%s: unknown argument \"%s\" (see %s --help)\n", name.c_str(),
               arguments.front().c_str(), name.c_str());
  return 2;
}

}  // namespace taliq::windows
