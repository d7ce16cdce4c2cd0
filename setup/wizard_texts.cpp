#include "setup/wizard_texts.h"

#include "foundation/application_table.h"

namespace taliq::setup {
namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

std::string FullBoldName(TTaliqUpdateType type) {
  switch (type) {
    case TTaliqUpdateType::upInstall:
      return "<b>Taliq Installer</b>";
    case TTaliqUpdateType::upUninstall:
      return "<b>Uninstall Taliq</b>";
    case TTaliqUpdateType::upUpdate:
      return "<b>Taliq Update</b>";
    case TTaliqUpdateType::upRepair:
      return "<b>Taliq Repair</b>";
  }
  return std::string();
}

TypeCaptions CaptionsFor(TTaliqUpdateType type, std::string_view name) {
  const std::string n(name);
  switch (type) {
    case TTaliqUpdateType::upInstall:
      return {"<b>Welcome to </b>" + n, "<b>Installing </b>" + n, "<b>Installation</b> Complete"};
    case TTaliqUpdateType::upUninstall:
      return {"<b>Uninstall </b>" + n, "<b>Uninstalling </b>" + n,
              "<b>Uninstallation</b> Complete"};
    case TTaliqUpdateType::upUpdate:
      return {"<b>Update </b>" + n, "<b>Updating </b>" + n, "<b>Update</b> Complete"};
    case TTaliqUpdateType::upRepair:
      return {"<b>Repair </b>" + n, "<b>Repairing </b>" + n, "<b>Repair</b> Complete"};
  }
  return {};
}

std::string TargetDisplayName() {
  const TZEMApplication* row = FindApplication(TargetApplicationID.load());
  return row ? std::string(row->display_name) : std::string();
}

std::string TargetKey() {
  const TZEMApplication* row = FindApplication(TargetApplicationID.load());
  return row ? std::string(row->key) : std::string();
}

std::string FixupHTML(std::string_view text) {
  std::string result(text);
  ReplaceAll(result, "&lt;", "<");
  ReplaceAll(result, "&gt;", ">");
  return result;
}

std::string StepStatus(int step, int steps, std::string_view verb, std::string_view item,
                       int64_t done, int64_t total) {
  std::string text = "Step " + std::to_string(step) + " of " + std::to_string(steps) + ": " +
                     std::string(verb) + " " + std::string(item);
  if (total > 0) text += " (" + std::to_string(done * 100 / total) + "%)";
  return text;
}

}  // namespace taliq::setup
