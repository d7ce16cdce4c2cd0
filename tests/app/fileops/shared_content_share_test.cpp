// A share between two shared contents, each over its own Actions window,
// signed-in store and dispatcher: the shared content makes the exchange,
// offers a share once it has counted, and hands the share texts to the
// exchange. Between contacts whose keys are stored the texts travel sealed,
// and each write then carries at most 48,000 bytes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/files_processor.h"
#include "app/fileops/shared_content.h"
#include "app/fileops/visual_process.h"
#include "foundation/application_table.h"
#include "fs/tfs.h"
#include "identity/account_crypto.h"
#include "tests/app/fileops/core/process_fixture.h"
#include "tests/app/fileops/two_contacts.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/button.h"
#include "ui/framework/window_registry.h"

namespace taliq::fileops {
namespace {

namespace fsys = std::filesystem;
using taliq::test::kPinA;
using taliq::test::kPinB;

// One contact's Actions window and shared content.
struct ContentEnd {
  explicit ContentEnd(taliq::test::WorldNode& node)
      : window(FileProcessServices{&fs, node.store.get()}) {
    // The shared content finds the Actions window in the registry.
    ui::Windows().FilesProcessor.Set(&window);
    shared.Init(nullptr, {.store = node.store.get(),
                          .sessions = &node.Dispatcher(),
                          .session_list = &node.sessions,
                          .device_id = node.device_id});
  }
  ~ContentEnd() { shared.Done(); }

  tfs fs;
  TFilesProcessor window;
  TZEMSharedContent shared;
};

class SharedContentShareTest : public test::TwoContactsTest<ContentEnd> {
 protected:
  // Shares out/`name` with B, who accepts; answers how many texts B sent.
  size_t ShareOne(const std::string& name) {
    ClearRelayed();
    sharing->window.StartProcess(
        TZEMProcessType::ptShare,
        {FileOperationItem((home() / "out" / name).string(), sharing->fs.LocalAdapter())}, kPinB,
        0);
    EXPECT_TRUE(Until([&] { return receiving->window.Processes().size() == 1; }));
    if (receiving->window.Processes().size() != 1) return 0;
    QTest::mouseClick(receiving->window.PanelOf(0)->Accept, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(Until([&] {
      return sharing->window.Processes().empty() && receiving->window.Processes().empty();
    }));
    EXPECT_TRUE(Drain());
    return SentBy("B", CMD_CLIENT_SYNC).size();
  }
};

TEST_F(SharedContentShareTest, KeyedContactsGetSmallerWrites) {
  fsys::create_directories(home() / "in");
  // Two writes of 65,400 bytes, or three of 48,000.
  const std::string data = test::Pattern(100000, 7);
  taliq::test::WriteFile(home() / "out" / "plain.bin", data);
  taliq::test::WriteFile(home() / "out" / "sealed.bin", data);

  const size_t plain = ShareOne("plain.bin");
  EXPECT_TRUE(taliq::test::ReadFile(home() / "in" / "plain.bin") == data);

  a->store->SetContactKeys(kPinB, identity::DeriveAccountKeys(b->remote_uid)->Public());
  b->store->SetContactKeys(kPinA, identity::DeriveAccountKeys(a->remote_uid)->Public());
  const size_t sealed = ShareOne("sealed.bin");
  EXPECT_TRUE(taliq::test::ReadFile(home() / "in" / "sealed.bin") == data);
  // B asks once more for the same file: one read per write.
  EXPECT_EQ(sealed, plain + 1);
  // Nothing of the file crossed the supernode in the clear.
  for (const std::string& payload : SentBy("A", CMD_CLIENT_SYNC)) {
    EXPECT_EQ(payload.find("share|"), std::string::npos);
  }
}

}  // namespace
}  // namespace taliq::fileops
