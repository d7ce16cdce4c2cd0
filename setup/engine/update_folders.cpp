/*
 * Builds bundle paths by plain concatenation and gathers the facade's folders in the field order
 * of UpdateFolders.
 */
#include "setup/engine/update_folders.h"

#include "foundation/paths.h"
#include "foundation/text_clean.h"
#include "fs/folders.h"

namespace taliq::setup {

std::string DesktopBundlePath(const std::string& desktop, std::string_view display_name) {
  // Tags go first, while the "/" of a closing tag is still there to mark it.
  return desktop + StripIllegalFileChars(StripHtmlTags(display_name)) + ".app";
}

UpdateFolders DefaultUpdateFolders() {
  return {folders::GetProductFolder(), folders::GetRuntimeFolder(),
          folders::GetTransactionsFolder(), folders::GetDesktopFolder()};
}

}  // namespace taliq::setup
