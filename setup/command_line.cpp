/*
 * Turns the setup parameters into the state the wizard starts from: a page list thinned switch by
 * switch, an update type, a target id and mode flags. Parameters are applied left to right to one
 * CommandLine, so a switch can depend on what earlier ones set. The parser drops values it cannot
 * use without reporting them; unmatched words and absent catalogue files are found by separate
 * checks, the latter on the paths gathered while parsing. SilentUpdateArguments works in the other
 * direction and builds parameters that this parser reads.
 */
#include "setup/command_line.h"

#include "foundation/application_table.h"

namespace taliq::setup {
namespace {

bool Has(std::string_view parameter, std::string_view needle) {
  return parameter.find(needle) != std::string_view::npos;
}

// Splits at the first colon only, so a path may contain more of them: "+setup:/a:b.xml" gives
// "/a:b.xml". No colon gives an empty string, the same as an empty value.
std::string ValueOf(std::string_view parameter) {
  size_t colon = parameter.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(parameter.substr(colon + 1));
}

bool IsTableId(uint8_t id) { return FindApplication(id) != nullptr; }

// Narrower than IsTableId on purpose of the callers: "+repair" and "+uninstall" use this range,
// while "+app" takes whatever id the table holds.
bool IsApplicationId(uint8_t id) { return id >= 1 && id <= 5; }

}  // namespace

std::optional<uint8_t> SwitchValueAsId(std::string_view parameter) {
  size_t colon = parameter.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = parameter.substr(colon + 1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps the number small, at most 255 * 10 + 9 before the test, so
    // long input cannot overflow. "256" passes through 2 and 25 and is refused at 256; "007" gives
    // 7.
    if (value > 255) return std::nullopt;
  }
  return static_cast<uint8_t>(value);
}

CommandLine parseCommandLine(const std::vector<std::string>& parameters) {
  CommandLine line;
  line.pages = AllPages();
  RemovePage(line.pages, kUACFrame);
  RemovePage(line.pages, kUpdateFrame);

  for (const std::string& parameter : parameters) {
    if (Has(parameter, "+popup")) {
      line.popup = true;
    } else if (Has(parameter, "+proceed")) {
      RemovePage(line.pages, kUpdateFrame);
      line.proceed = true;
    } else if (Has(parameter, "+startup")) {
      RemovePage(line.pages, kLicenseFrame);
      line.startup = true;
    } else if (Has(parameter, "+repair")) {
      std::optional<uint8_t> id = SwitchValueAsId(parameter);
      // The id is checked before anything is changed, so a refused switch leaves the page list,
      // type and target as they were.
      if (!id || !IsApplicationId(*id)) continue;
      RemovePage(line.pages, kLicenseFrame);
      line.update_type = TTaliqUpdateType::upRepair;
      line.target = *id;
    } else if (Has(parameter, "-welcome")) {
      line.skip_welcome = true;
    } else if (Has(parameter, "+uninstall")) {
      std::optional<uint8_t> id = SwitchValueAsId(parameter);
      if (!id || !IsApplicationId(*id)) continue;
      // Once this type is set, a later "+setup" or "+update" no longer enters its branch, so its
      // path is not recorded either.
      line.update_type = TTaliqUpdateType::upUninstall;
      for (std::string_view page : {kUpdateFrame, kLicenseFrame, kNetworkErrorFrame,
                                    kUpToDateFrame}) {
        RemovePage(line.pages, page);
      }
      line.target = *id;
    } else if ((Has(parameter, "+setup") || Has(parameter, "+update")) &&
               line.update_type != TTaliqUpdateType::upUninstall) {
      // Only a "+silent" that came before this parameter counts here. "+update:" with a colon
      // drops the welcome page regardless of it.
      if (line.silent || Has(parameter, "+update:")) RemovePage(line.pages, kWelcomeFrame);
      RemovePage(line.pages, kLicenseFrame);
      if (Has(parameter, "+update")) {
        line.update_type = TTaliqUpdateType::upUpdate;
      } else {
        line.update_type = TTaliqUpdateType::upInstall;
        RemovePage(line.pages, kUpdateFrame);
      }
      line.local_catalogue = ValueOf(parameter);
      // A switch without a path adds an empty string, which CatalogueMissing then reports as
      // missing.
      line.named_catalogues.push_back(line.local_catalogue);
    } else if (Has(parameter, "+app")) {
      std::optional<uint8_t> id = SwitchValueAsId(parameter);
      if (id && IsTableId(*id)) line.target = *id;
    } else if (parameter == "+silent") {
      line.silent = true;
    }
  }
  // Done after the loop, so "-welcome" works at any position among the parameters.
  if (line.skip_welcome) RemovePage(line.pages, kWelcomeFrame);
  return line;
}

// The word list has to stay in step with the branches of parseCommandLine. A known switch with a
// bad value, such as "+repair:9", passes here. "--help" and "-h" match no word, so WantsHelp has
// to be asked first.
std::optional<std::string> FirstUnknownParameter(const std::vector<std::string>& parameters) {
  static constexpr std::string_view kSwitches[] = {"+popup",     "+proceed", "+startup",
                                                   "+repair",    "-welcome", "+uninstall",
                                                   "+setup",     "+update",  "+app"};
  for (const std::string& parameter : parameters) {
    if (parameter == "+silent") continue;
    bool known = false;
    for (std::string_view word : kSwitches) known = known || Has(parameter, word);
    if (!known) return parameter;
  }
  return std::nullopt;
}

bool WantsHelp(const std::vector<std::string>& parameters) {
  for (const std::string& parameter : parameters) {
    if (parameter == "--help" || parameter == "-h") return true;
  }
  return false;
}

const char* Usage() {
  return "Usage: taliq-setup [PARAMETER...]\n"
         "Installs, updates, repairs and uninstalls the Taliq applications through its wizard.\n"
         "Without parameters it offers to install the suite from the update server.\n"
         "\n"
         "Parameters (each may be given once; later ones win):\n"
         "  +setup:CATALOGUE   install from the catalogue file CATALOGUE\n"
         "  +update:CATALOGUE  update from the catalogue file CATALOGUE\n"
         "  +repair:ID         repair the application ID (1 to 5)\n"
         "  +uninstall:ID      uninstall the application ID (1 to 5)\n"
         "  +app:ID            work on the application ID (default 5, the file application)\n"
         "  +silent            show nothing unless an update is found\n"
         "  +popup             the small update window of a silent check\n"
         "  +proceed           run the installation at once\n"
         "  +startup           the check made when the session starts\n"
         "  -welcome           leave out the welcome page\n"
         "  --help             show this text and exit\n"
         "\n"
         "Applications: 1 to 5 are the suite's applications, 2 contacts and 5 files.\n"
         "The update server is TALIQ_UPDATE_HOST (host[:port]); TALIQ_UPDATE_CA names its CA file.\n"
         "\n"
         "Exit status: 0 when the run succeeded or was cancelled; 1 when the runtime could not\n"
         "start, when a named catalogue is not a file, or when a silent run failed (the reason is\n"
         "on stderr); 2 for an unknown parameter.\n";
}

bool CatalogueMissing(const CommandLine& line,
                      const std::function<bool(const std::string&)>& file_exists) {
  for (const std::string& path : line.named_catalogues) {
    // An empty path counts as missing without asking file_exists.
    if (path.empty() || !file_exists(path)) return true;
  }
  return false;
}

// The folder is joined to the file name as it stands, so it must end in "/": target 5 and "/t/"
// give "+app:5" and "+update:/t/update.xml".
std::vector<std::string> SilentUpdateArguments(uint8_t target,
                                               const std::string& transactions_folder) {
  return {"+popup", "+silent", "+app:" + std::to_string(target),
          "+update:" + transactions_folder + "update.xml"};
}

}  // namespace taliq::setup
