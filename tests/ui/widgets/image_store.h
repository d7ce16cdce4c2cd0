// The program's embedded image store, written into the transactions folder
// of the test's HOME and opened as ResourceBin, for the widgets that play
// its sprites.
#ifndef TALIQ_TESTS_UI_WIDGETS_IMAGE_STORE_H_
#define TALIQ_TESTS_UI_WIDGETS_IMAGE_STORE_H_

#include <fstream>
#include <memory>
#include <string>

#include "foundation/process.h"
#include "fs/folders.h"
#include "resources/embedded_store.h"

namespace taliq::ui::testing {

inline void OpenEmbeddedImageStore() {
  const std::string path = folders::GetTransactionsFolder() + std::string(kResourcesBinFile);
  const auto bytes = resources::EmbeddedStore();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  ResourceBin = std::make_unique<TResources>();
  ResourceBin->Open(path);
}

}  // namespace taliq::ui::testing

#endif  // TALIQ_TESTS_UI_WIDGETS_IMAGE_STORE_H_
