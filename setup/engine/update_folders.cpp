#include "setup/engine/update_folders.h"

#include "fs/folders.h"

namespace taliq::setup {

UpdateFolders DefaultUpdateFolders() {
  return {folders::GetProductFolder(), folders::GetRuntimeFolder(),
          folders::GetTransactionsFolder(), folders::GetDesktopFolder()};
}

}  // namespace taliq::setup
