// The registry of the suite's process-wide windows: nullable entries that
// never own their windows, the application's main window, centring, and the
// calls up that lower libraries make.
#include "ui/framework/window_registry.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/application_table.h"
#include "identity/network_session.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/info_box_form.h"

namespace taliq::ui {
namespace {

class WindowRegistryTest : public testing::QtTest {
 protected:
  ~WindowRegistryTest() override {
    Windows().Clear();
    CurrentApplicationID = 0;
  }
};

TEST_F(WindowRegistryTest, EntriesStartEmptyAndTurnNullWhenTheirWindowIsFreed) {
  TWindowRegistry& w = Windows();
  for (WindowSlot* slot : {&w.FilesProcessor, &w.UIDForm, &w.FilesForm, &w.PopupForm,
                           &w.ConnectForm, &w.CallForm, &w.ZEMSettingsForm}) {
    EXPECT_FALSE(*slot);
    EXPECT_EQ(slot->get(), nullptr);
  }
  EXPECT_FALSE(w.SharedContent);
  EXPECT_FALSE(w.StartProcess);
  EXPECT_FALSE(w.StartProcessSession);
  EXPECT_FALSE(w.ShowCall);

  auto form = std::make_unique<TInfoBoxForm>();
  w.CallForm.Set(form.get());
  EXPECT_EQ(w.CallForm.get(), form.get());
  EXPECT_EQ(w.CallForm.As<TInfoBoxForm>(), form.get());
  // A library that expects another class reads null, never a wrong cast.
  auto plain = std::make_unique<TTaliq2DForm>();
  w.UIDForm.Set(plain.get());
  EXPECT_EQ(w.UIDForm.As<TInfoBoxForm>(), nullptr);
  form.reset();
  EXPECT_FALSE(w.CallForm);  // the program freed the window; the entry is null

  QObject shared;
  w.SharedContent.Set(&shared);
  EXPECT_EQ(w.SharedContent.get(), &shared);
  w.Clear();
  EXPECT_FALSE(w.UIDForm);
  EXPECT_FALSE(w.SharedContent);
}

TEST_F(WindowRegistryTest, TheMainWindowFollowsTheCurrentApplication) {
  TTaliq2DForm files;
  TTaliq2DForm contacts;
  EXPECT_EQ(ApplicationMainForm(), nullptr);
  Windows().FilesForm.Set(&files);
  Windows().ConnectForm.Set(&contacts);
  for (uint8_t id : {0, 1, 5}) {
    CurrentApplicationID = id;
    EXPECT_EQ(ApplicationMainForm(), &files) << int(id);
  }
  CurrentApplicationID = 2;
  EXPECT_EQ(ApplicationMainForm(), &contacts);
  Windows().ConnectForm.Clear();
  EXPECT_EQ(ApplicationMainForm(), nullptr);  // no contacts window here: nobody to centre on
}

TEST_F(WindowRegistryTest, CentringRoundsHalvesTowardZero) {
  QWidget parent;
  parent.setGeometry(101, 51, 801, 601);
  QWidget child;
  child.resize(291, 141);
  CentreOn(&child, &parent);
  EXPECT_EQ(child.pos(), QPoint(101 + 400 - 145, 51 + 300 - 70));
  CentreOn(&child, nullptr);
  CentreOn(nullptr, &parent);
  EXPECT_EQ(child.pos(), QPoint(356, 281));
}

TEST_F(WindowRegistryTest, CallsUpReachTheirFillerAndAreAbsentWhenEmpty) {
  std::vector<TAdapterFileInfo> seen;
  std::string destination;
  Windows().StartProcess = [&](TZEMProcessType type, std::vector<TAdapterFileInfo> files,
                               std::string to, int64_t known) {
    EXPECT_EQ(type, TZEMProcessType::ptShare);
    EXPECT_EQ(known, 0);
    seen = std::move(files);
    destination = std::move(to);
  };
  // What a widget does with a drop: one item per file, then the call.
  std::vector<TAdapterFileInfo> items = {FileOperationItem("/home/ada/a.txt", nullptr)};
  if (Windows().StartProcess)
    Windows().StartProcess(TZEMProcessType::ptShare, items, "1g2r3a4c", 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Source, "/home/ada/");
  EXPECT_EQ(destination, "1g2r3a4c");

  uint8_t shown_kind = 255;
  Windows().ShowCall = [&](std::shared_ptr<TZEMNetworkSession> session, uint8_t kind) {
    EXPECT_NE(session, nullptr);
    shown_kind = kind;
  };
  Windows().ShowCall(std::make_shared<TZEMNetworkSession>(), 2);
  EXPECT_EQ(shown_kind, 2);
  Windows().Clear();
  EXPECT_FALSE(Windows().StartProcess);
  EXPECT_FALSE(Windows().ShowCall);
}

}  // namespace
}  // namespace taliq::ui
