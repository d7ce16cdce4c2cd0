// The setup program's command line: the switches that choose the wizard's
// pages, the update type, the target application and the modes.
//
// parseCommandLine is pure: it reads only its arguments. Whether a named
// catalogue exists is the caller's question (CatalogueMissing).
//
// Switches, tested per parameter in this order; the first that matches
// decides. All but "+silent" are substring tests; a value is the text after
// the parameter's first ":".
//   "+popup", "+proceed", "+startup", "+repair:<id>", "-welcome",
//   "+uninstall:<id>", "+setup:<path>" / "+update:<path>", "+app:<id>",
//   "+silent" (the whole parameter).
// A value that is not a decimal id of the application table is ignored; for
// "+repair" and "+uninstall" only the applications 1 to 5 count, and with
// another value the whole switch is ignored, so a mistyped id never repairs
// or removes the default target.
//
// Thread safety: pure functions.
#ifndef TALIQ_SETUP_COMMAND_LINE_H_
#define TALIQ_SETUP_COMMAND_LINE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/engine/update_types.h"
#include "setup/pages.h"

namespace taliq::setup {

// The id the wizard works on unless the command line names another.
inline constexpr uint8_t kDefaultTargetID = 5;

struct CommandLine {
  PageList pages;  // the wizard's page sequence
  TTaliqUpdateType update_type = TTaliqUpdateType::upInstall;
  uint8_t target = kDefaultTargetID;
  bool popup = false;
  bool proceed = false;
  bool startup = false;
  bool skip_welcome = false;
  bool silent = false;
  // The last local catalogue named; empty: fetch from the server.
  std::string local_catalogue;
  // Every path named by "+setup:" or "+update:", in order; the program ends
  // at start when one of them names no file.
  std::vector<std::string> named_catalogues;

  bool operator==(const CommandLine&) const = default;
};

// The value of `parameter` (the text after its first ":") read as a decimal
// number of at most three digits' worth; nothing for an empty, signed,
// non-decimal or out-of-range (above 255) text.
std::optional<uint8_t> SwitchValueAsId(std::string_view parameter);

// Applies the switches to `parameters` (without the program path) over the
// start-up page list ("UACFrame" and "UpdateFrame" already removed), then
// drops "WelcomeFrame" with "-welcome".
CommandLine parseCommandLine(const std::vector<std::string>& parameters);

// The first parameter that no switch above matches, if any: the program
// refuses it as a usage error rather than ignore what a user mistyped.
std::optional<std::string> FirstUnknownParameter(const std::vector<std::string>& parameters);

// Whether the parameters ask for the usage text ("--help" or "-h").
bool WantsHelp(const std::vector<std::string>& parameters);

// The usage text printed for "--help".
const char* Usage();

// Whether one of the named catalogues names no existing file, by
// `file_exists`.
bool CatalogueMissing(const CommandLine& line,
                      const std::function<bool(const std::string&)>& file_exists);

// The arguments of the silent update launch: "+popup", "+silent",
// "+app:<target>", "+update:<transactions folder>update.xml".
std::vector<std::string> SilentUpdateArguments(uint8_t target,
                                               const std::string& transactions_folder);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_COMMAND_LINE_H_
