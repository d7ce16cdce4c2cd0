// The one QApplication of a benchmark program that makes the suite's
// windows: on the offscreen platform, with the framework started and the
// skins' image store open, as a program's start leaves them.
//
// Thread safety: the main thread only; the first call makes the application.
#ifndef TALIQ_BENCH_OFFSCREEN_APP_H_
#define TALIQ_BENCH_OFFSCREEN_APP_H_

#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/process.h"
#include "resources/embedded_store.h"
#include "ui/framework/module.h"

namespace taliq::bench {

inline QApplication& OffscreenApp(const char* program) {
  static QApplication* app = [program] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static std::string name = program;
    static char* argv[] = {name.data(), nullptr};
    auto* made = new QApplication(argc, argv);
    ui::StartFramework();
    const std::string path =
        (std::filesystem::temp_directory_path() / (name + "-resources.bin")).string();
    const auto bytes = resources::EmbeddedStore();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ResourceBin = std::make_unique<TResources>();
    ResourceBin->Open(path);
    std::filesystem::remove(path);
    return made;
  }();
  return *app;
}

}  // namespace taliq::bench

#endif  // TALIQ_BENCH_OFFSCREEN_APP_H_
