/*
 * Cuts the first frame of the welcome animation out of the embedded image store and hands its
 * bytes to the sprite prefetcher. The current page and the target application come from shared
 * setup state, so both must be set before PrefetchFirstPageSprite runs. A failed look-up in
 * StoredFile gives an empty string, which is passed on as it is.
 */
#include "setup/first_sprite.h"

#include <QString>

#include "foundation/application_table.h"
#include "foundation/resource_store.h"
#include "resources/embedded_store.h"
#include "setup/pages.h"
#include "setup/setup_state.h"
#include "setup/wizard_texts.h"
#include "ui/framework/sprite_prefetch.h"

namespace taliq::setup {
namespace {

// Joins single bytes, lowest first, so the entry needs no alignment and the machine's byte order
// does not matter.
uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

std::string StoredFile(std::span<const uint8_t> store, std::string_view folder,
                       std::string_view file) {
  if (store.size() < kResourceStorePrologueSize ||
      std::string_view(reinterpret_cast<const char*>(store.data()), 3) != kResourceStoreMagic) {
    return std::string();
  }
  const uint64_t folder_count = uint64_t{store[3]} | uint64_t{store[4]} << 8;
  const uint64_t file_count = LoadU32(store.data() + 5);
  // The file table starts after the folder table, which is stepped over unread because the hash
  // covers folder and file together.
  const uint64_t files_at = kResourceStorePrologueSize + kResourceFolderEntrySize * folder_count;
  if (folder_count == 0 || file_count == 0 ||
      files_at + kResourceFileEntrySize * file_count > store.size()) {
    return std::string();
  }
  const uint32_t hash = ResourceFileHash(folder, file);
  for (uint64_t i = 0; i < file_count; ++i) {
    const uint8_t* entry = store.data() + files_at + kResourceFileEntrySize * i;
    if (LoadU32(entry) != hash) continue;
    const uint64_t offset = LoadU32(entry + 4);
    const uint64_t size = LoadU32(entry + 8);
    // Both are 32-bit values held in 64 bits, so the sum cannot wrap past the test.
    if (offset + size > store.size()) return std::string();
    return std::string(reinterpret_cast<const char*>(store.data() + offset), size);
  }
  return std::string();
}

std::string WelcomeSpriteFolder() {
  const uint8_t target = TargetApplicationID.load();
  if (target != 1 && target != 2 && target != 5) return std::string();
  return TargetKey() + "256";
}

void PrefetchFirstPageSprite() {
  // The range is tested first: cast to size_t, a negative page would become a huge index.
  if (CurrentPage < 0 || CurrentPage >= int32_t(SetupPages.size()) ||
      SetupPages[size_t(CurrentPage)] != kWelcomeFrame) {
    return;
  }
  const std::string folder = WelcomeSpriteFolder();
  if (folder.empty()) return;
  ui::PrefetchSpriteFrameBytes(QString::fromStdString(folder), 1,
                               StoredFile(resources::EmbeddedStore(), folder, "sprite1.png"));
}

}  // namespace taliq::setup
