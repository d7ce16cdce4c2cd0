// The shared content's session hooks in a suite program: each one is
// pointed at the window, control or device that does the work (the
// contacts window's glass panels and user block, the call window, the
// avatars, the media manager through the session dispatcher's device
// answers), and the contacts window's sign-in view (its left menu, the own
// picture and the own status on the header).
//
// Ownership: the parts are the program's and must outlive the hooks:
// EmptySessionHooks runs before any of them goes. Threads: main thread.
#ifndef TALIQ_APP_WINDOWS_SUITE_APPLICATION_HOOKS_H_
#define TALIQ_APP_WINDOWS_SUITE_APPLICATION_HOOKS_H_

#include "foundation/enum_names.h"

namespace taliq {
class tuid;
}  // namespace taliq

namespace taliq::fileops {
class TZEMSharedContent;
}  // namespace taliq::fileops

namespace taliq::overlay {
class SessionDispatcher;
}  // namespace taliq::overlay

namespace taliq::ui {
class TTaliq2DForm;
}  // namespace taliq::ui

namespace taliq::windows {

class TCallForm;
class TConnectForm;

struct SuiteHookParts {
  fileops::TZEMSharedContent* shared = nullptr;
  TConnectForm* contacts = nullptr;
  TCallForm* call = nullptr;
  // The file window in the file application, the contacts window otherwise.
  ui::TTaliq2DForm* main = nullptr;
  // Either may be null: the steps that need it are skipped.
  overlay::SessionDispatcher* sessions = nullptr;
  tuid* store = nullptr;
};

// Fills every session hook of `parts.shared` and, in the contacts
// application, follows the store's sign-in with the contacts window's
// signed-in view. Call once, after the shared content's SetupUID.
void FillSessionHooks(const SuiteHookParts& parts);
// Empties what FillSessionHooks filled in the shared content, the user
// block's three controls included (the sign-in step goes with the shared
// content's DetachServices).
void EmptySessionHooks(fileops::TZEMSharedContent& shared);

// The own status the header shows: the store's, or, while the store still
// holds "offline" because the node has not announced it yet, the status the
// node will announce (the profile's "status"; online when it holds none or
// offline).
TZEMNotificationStatus OwnHeaderStatus(tuid& store);

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SUITE_APPLICATION_HOOKS_H_
