#include "setup/command_line.h"

#include "foundation/application_table.h"

namespace taliq::setup {
namespace {

bool Has(std::string_view parameter, std::string_view needle) {
  return parameter.find(needle) != std::string_view::npos;
}

std::string ValueOf(std::string_view parameter) {
  size_t colon = parameter.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(parameter.substr(colon + 1));
}

bool IsTableId(uint8_t id) { return FindApplication(id) != nullptr; }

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
      if (!id || !IsApplicationId(*id)) continue;
      RemovePage(line.pages, kLicenseFrame);
      line.update_type = TTaliqUpdateType::upRepair;
      line.target = *id;
    } else if (Has(parameter, "-welcome")) {
      line.skip_welcome = true;
    } else if (Has(parameter, "+uninstall")) {
      std::optional<uint8_t> id = SwitchValueAsId(parameter);
      if (!id || !IsApplicationId(*id)) continue;
      line.update_type = TTaliqUpdateType::upUninstall;
      for (std::string_view page : {kUpdateFrame, kLicenseFrame, kNetworkErrorFrame,
                                    kUpToDateFrame}) {
        RemovePage(line.pages, page);
      }
      line.target = *id;
    } else if ((Has(parameter, "+setup") || Has(parameter, "+update")) &&
               line.update_type != TTaliqUpdateType::upUninstall) {
      if (line.silent || Has(parameter, "+update:")) RemovePage(line.pages, kWelcomeFrame);
      RemovePage(line.pages, kLicenseFrame);
      if (Has(parameter, "+update")) {
        line.update_type = TTaliqUpdateType::upUpdate;
      } else {
        line.update_type = TTaliqUpdateType::upInstall;
        RemovePage(line.pages, kUpdateFrame);
      }
      line.local_catalogue = ValueOf(parameter);
      line.named_catalogues.push_back(line.local_catalogue);
    } else if (Has(parameter, "+app")) {
      std::optional<uint8_t> id = SwitchValueAsId(parameter);
      if (id && IsTableId(*id)) line.target = *id;
    } else if (parameter == "+silent") {
      line.silent = true;
    }
  }
  if (line.skip_welcome) RemovePage(line.pages, kWelcomeFrame);
  return line;
}

bool CatalogueMissing(const CommandLine& line,
                      const std::function<bool(const std::string&)>& file_exists) {
  for (const std::string& path : line.named_catalogues) {
    if (path.empty() || !file_exists(path)) return true;
  }
  return false;
}

std::vector<std::string> SilentUpdateArguments(uint8_t target,
                                               const std::string& transactions_folder) {
  return {"+popup", "+silent", "+app:" + std::to_string(target),
          "+update:" + transactions_folder + "update.xml"};
}

}  // namespace taliq::setup
