// The share exchange between two real Actions windows, each on its own
// signed-in store and dispatcher over the session suites' relay: the request
// waits with "Accept", the click and the folder choice start the transfer,
// the file arrives identical, and the open-after-receive box opens a plain
// file but only shows the folder of a script.
#include "app/fileops/files_processor_share_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/files_processor.h"
#include "app/fileops/visual_process.h"
#include "foundation/application_table.h"
#include "fs/tfs.h"
#include "tests/app/fileops/core/process_fixture.h"
#include "tests/app/fileops/two_contacts.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/window_registry.h"

namespace taliq::fileops {
namespace {

namespace fsys = std::filesystem;
using taliq::test::kPinA;
using taliq::test::kPinB;

// Records what would be opened instead of starting a program.
class RecordingHost : public FilesProcessorShareHost {
 public:
  using FilesProcessorShareHost::FilesProcessorShareHost;
  void OpenFile(const std::string& path) override { opened.push_back(path); }
  std::vector<std::string> opened;
};

// One contact's Actions window with the exchange wired to its dispatcher.
struct WindowEnd {
  explicit WindowEnd(taliq::test::WorldNode& node)
      : node(node),
        window(FileProcessServices{&fs, node.store.get()}),
        host(window),
        exchange(host, ShareExchangeOptions{.send = [&node](const std::string& pin,
                                                            const std::string& text) {
          node.store->send_messages(pin, text);
        },
                                            .chunk = {}}) {
    host.on_fail = [this](const std::string& reason) { failures.push_back(reason); };
    window.OnStepEnded = [this](size_t index) { exchange.OfferCounted(index); };
    WireShareEvents(node.Dispatcher(), exchange);
  }
  ~WindowEnd() { UnwireShareEvents(node.Dispatcher()); }

  taliq::test::WorldNode& node;
  tfs fs;
  TFilesProcessor window;
  RecordingHost host;
  ShareExchange exchange;
  std::vector<std::string> failures;
};

class ShareWindowsTest : public test::TwoContactsTest<WindowEnd> {
 protected:
  // Shares `name` from "out", ticks the open box when asked, clicks Accept.
  void ShareOne(const std::string& name, bool open_after) {
    sharing->window.StartProcess(
        TZEMProcessType::ptShare,
        {FileOperationItem((home() / "out" / name).string(), sharing->fs.LocalAdapter())}, kPinB, 0);
    ASSERT_TRUE(Until([&] { return receiving->window.Processes().size() == 1; }));
    TVisualProcess* panel = receiving->window.PanelOf(0);
    ASSERT_TRUE(panel->Accept->isVisible());
    ASSERT_TRUE(panel->CheckBox->isVisible());
    EXPECT_FALSE(panel->CheckBox->isChecked()) << "the open box starts ticked";
    EXPECT_FALSE(fsys::exists(home() / "in" / name)) << "written before Accept";
    if (open_after) QTest::mouseClick(panel->CheckBox, Qt::LeftButton, {}, QPoint(6, 6));
    QTest::mouseClick(panel->Accept, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(Until([&] {
      return sharing->window.Processes().empty() && receiving->window.Processes().empty();
    }));
    ASSERT_TRUE(Drain());
  }
};

TEST_F(ShareWindowsTest, AcceptedShareArrivesAndOpensOnlyWhatIsSafe) {
  fsys::create_directories(home() / "in");
  const std::string photo = test::Pattern(200000, 4);
  taliq::test::WriteFile(home() / "out" / "photo.jpg", photo);
  taliq::test::WriteFile(home() / "out" / "run.sh", "#!/bin/sh\necho hello\n");

  ShareOne("photo.jpg", false);
  EXPECT_TRUE(taliq::test::ReadFile(home() / "in" / "photo.jpg") == photo);
  EXPECT_TRUE(receiving->host.opened.empty());

  ShareOne("run.sh", true);
  EXPECT_EQ(taliq::test::ReadFile(home() / "in" / "run.sh"), "#!/bin/sh\necho hello\n");
  ASSERT_EQ(receiving->host.opened.size(), 1u);
  EXPECT_EQ(receiving->host.opened[0], (home() / "in").string() + "/");
  EXPECT_TRUE(sharing->failures.empty());
  EXPECT_TRUE(receiving->failures.empty());
}

}  // namespace
}  // namespace taliq::fileops
