/*
 * Runs FcInit once on a thread of its own and keeps its shared future in a function-local static
 * that both public functions read.
 */
#include "ui/framework/font_config_load.h"

#include <fontconfig/fontconfig.h>

namespace taliq::ui {
namespace {

std::shared_future<void>& Load() {
  static std::shared_future<void> load;
  return load;
}

}  // namespace

void StartFontConfigLoad() {
  std::shared_future<void>& load = Load();
  if (load.valid()) return;
  load = std::async(std::launch::async, [] { FcInit(); }).share();
}

std::shared_future<void> FontConfigLoad() { return Load(); }

}  // namespace taliq::ui
