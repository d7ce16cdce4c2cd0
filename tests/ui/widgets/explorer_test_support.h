// The world of the explorer and link tests: the signed-in profile fixture in
// a temporary HOME (with the plain main-thread loop, whose hand-over
// ThreadSanitizer can follow; ListInto serves it beside Qt's loop), the
// embedded image store, the real file system facade, an injected tick clock
// and a recorder of the file operations that drops start.
#ifndef TALIQ_TESTS_UI_WIDGETS_EXPLORER_TEST_SUPPORT_H_
#define TALIQ_TESTS_UI_WIDGETS_EXPLORER_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "fs/folders.h"
#include "fs/tfs.h"
#include "resources/embedded_store.h"
#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/qt_app.h"
#include "tests/ui/widgets/image_store.h"
#include "tests/ui/widgets/explorer_fixture.h"
#include "ui/framework/module.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::ui::testing {

// One StartProcess call.
struct StartedProcess {
  TZEMProcessType type;
  std::vector<std::string> files;
  std::vector<std::string> sources;
  std::vector<tfs_taliq_adapter*> adapters;
  std::string destination;
};

class ExplorerWorld : public QtTest {
 protected:
  ExplorerWorld() {
    testing::OpenEmbeddedImageStore();
    process().fs = std::make_unique<tfs>();
    Windows().Clear();
    Windows().StartProcess = [this](TZEMProcessType type, std::vector<TAdapterFileInfo> files,
                                    std::string destination, int64_t) {
      StartedProcess started{type, {}, {}, {}, destination};
      for (const TAdapterFileInfo& f : files) {
        started.files.push_back(f.FileName);
        started.sources.push_back(f.Source);
        started.adapters.push_back(f.Adapter);
      }
      started_.push_back(started);
    };
    TickSource = [this] { return now_; };
    folder_ = (profile_.home() / "Listing").string();
  }
  ~ExplorerWorld() override {
    TickSource = nullptr;
    Windows().Clear();
    process().fs.reset();
    ResourceBin.reset();
  }

  tfs& fs() { return *MainFS(); }
  tuid& uid() { return profile_.uid(); }

  // A sample folder listed into `explorer` at `size`, shown in a window
  // `width` x `height`.
  void ListSample(TZEMElementsExplorer& explorer, int size, int width = 760, int height = 560,
                  bool picture = false) {
    MakeSampleFolder(folder_, picture);
    explorer.resize(width, height);
    explorer.SetThumbSize(size);
    ASSERT_TRUE(ListInto(explorer, fs(), folder_));
  }

  static std::vector<std::string> Names(const TZEMElementsExplorer& explorer) {
    std::vector<std::string> names;
    for (const auto* item : explorer.VisualItems()) names.push_back(item->FullName.toStdString());
    return names;
  }

  static std::unique_ptr<QMimeData> FileDrop(const std::vector<std::string>& files) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const std::string& f : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f)));
    data->setUrls(urls);
    return data;
  }

  test::SignedInProfile profile_;
  uint32_t now_ = 1000000;
  std::string folder_;
  std::vector<StartedProcess> started_;
};

}  // namespace taliq::ui::testing

#endif  // TALIQ_TESTS_UI_WIDGETS_EXPLORER_TEST_SUPPORT_H_
