/*
 * Maps an application id to the name of its sprite folder, built from the application table's key
 * and a pixel size, with an empty name for ids that have no icon.
 */
#include "app/windows/program_icons.h"

#include "foundation/application_table.h"
#include "ui/widgets/asset_names.h"

namespace taliq::windows {
namespace {

bool HasProgramIcons(uint8_t id) { return id == 1 || id == 2 || id == 5; }

// Dereferences the table row directly, so both callers ask HasProgramIcons first.
QString Key(uint8_t id) {
  const std::string_view key = FindApplication(id)->key;
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace

QString BackgroundPageIconFolder(uint8_t id) {
  return HasProgramIcons(id) ? ui::SpriteFolderName(Key(id), "128") : QString();
}

QString UpdateRowIconFolder(uint8_t id) {
  if (id == kSetupApplicationID) return ui::SpriteFolderName("update26");
  if (id == kLibrariesApplicationID) return ui::SpriteFolderName("taliq26");
  return HasProgramIcons(id) ? ui::SpriteFolderName(Key(id), "26") : QString();
}

}  // namespace taliq::windows
