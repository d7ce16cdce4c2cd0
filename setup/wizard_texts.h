// The wizard's texts that depend on the run: the product's bold name, the
// page captions by update type, the target's name and the step status.
// (The clean-up of release notes, FixupHTML, is in setup/engine/catalogue.h.)
//
// Thread safety: pure functions (the name helpers read TargetApplicationID).
#ifndef TALIQ_SETUP_WIZARD_TEXTS_H_
#define TALIQ_SETUP_WIZARD_TEXTS_H_

#include <string>
#include <string_view>

#include "setup/engine/update_types.h"

namespace taliq::setup {

// "<b>Taliq Installer</b>", "<b>Uninstall Taliq</b>", "<b>Taliq Update</b>"
// or "<b>Taliq Repair</b>".
std::string FullBoldName(TTaliqUpdateType type);

struct TypeCaptions {
  std::string welcome;
  std::string install;
  std::string thank_you;
};

// The welcome, install and thank-you captions of `type` for the target's
// display name `name` (with its mark-up).
TypeCaptions CaptionsFor(TTaliqUpdateType type, std::string_view name);

// The display name of the target application (with mark-up); empty when the
// id names no row.
std::string TargetDisplayName();
// The target's key; empty when the id names no row.
std::string TargetKey();

// The install-page status while downloading or installing: "Step S of T:
// <verb> <item> (P%)", the percentage done / total by 64-bit division, or
// without the percentage when the total is 0 or less.
std::string StepStatus(int step, int steps, std::string_view verb, std::string_view item,
                       int64_t done, int64_t total);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_WIZARD_TEXTS_H_
