/*
 * Builds the wizard's strings from the update type, the target application and the progress of a
 * step. The results carry HTML bold tags, so they are meant for controls that render mark-up.
 */
#include "setup/wizard_texts.h"

#include "foundation/application_table.h"
#include "setup/engine/update_engine.h"

namespace taliq::setup {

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
  // Reached only by a value outside the four cases, which gives an empty string.
  return std::string();
}

TypeCaptions CaptionsFor(TTaliqUpdateType type, std::string_view name) {
  // The name is added after the closing tag, so its own mark-up decides how it looks: "<b>Update
  // </b>" followed by the name as given.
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
  // The target id is loaded anew on each call, so the text follows a change of target.
  const TZEMApplication* row = FindApplication(TargetApplicationID.load());
  return row ? std::string(row->display_name) : std::string();
}

std::string TargetKey() {
  const TZEMApplication* row = FindApplication(TargetApplicationID.load());
  return row ? std::string(row->key) : std::string();
}

std::string StepStatus(int step, int steps, std::string_view verb, std::string_view item,
                       int64_t done, int64_t total) {
  std::string text = "Step " + std::to_string(step) + " of " + std::to_string(steps) + ": " +
                     std::string(verb) + " " + std::string(item);
  // A total of 0 or less means the size is unknown or there is nothing to measure, so no
  // percentage is given. Step 2 of 5 with 50 done of 200 ends in "(25%)".
  if (total > 0) text += " (" + std::to_string(TTaliqUpdate::Percent(done, total)) + "%)";
  return text;
}

}  // namespace taliq::setup
