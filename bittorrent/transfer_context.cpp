/*
 * Supplies the fallbacks of a transfer's context: an unset clock or random source is replaced by
 * the process-wide one at each call, and the default context fills in the two folders alone.
 */
#include "bittorrent/transfer_context.h"

#include "foundation/random.h"
#include "foundation/thread.h"
#include "fs/folders.h"

namespace taliq::bittorrent {

uint32_t TransferContext::Now() const { return tick ? tick() : TThread::GetTickCount(); }

uint32_t TransferContext::Random(uint32_t n) const {
  return random ? random(n) : taliq::Random(n);
}

std::shared_ptr<const TransferContext> DefaultTransferContext() {
  auto context = std::make_shared<TransferContext>();
  context->sync_folder = folders::GetSyncFolder();
  // Stops at one character so that a folder of "/" survives; "/data//" becomes "/data".
  while (context->sync_folder.size() > 1 && context->sync_folder.back() == '/') {
    context->sync_folder.pop_back();
  }
  context->resume_folder = folders::GetApplicationFolder() + "Data/TempDl";
  return context;
}

}  // namespace taliq::bittorrent
