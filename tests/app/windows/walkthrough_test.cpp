// Two local accounts sharing a file through a taliq-supernode on loopback,
// the way a person does it by hand: each application runs in a process of
// its own with its own HOME, pointed at the supernode and given its own
// address through the environment before its first start. Bob registers and
// signs in to the contacts application; Alice does the same in hers, asks
// for Bob's PIN as a contact, and Bob accepts the request from its bubble.
// Alice signs out, ends the contacts application and signs in to the file
// application, puts a file on the share list, ticks Bob and presses
// "Process"; Bob accepts the receive request and chooses his home folder.
// The file arrives whole and both sign out.
//
// The applications are this test program started again with a role
// (TALIQ_WALK_ROLE), each running the suite's application in process and
// driven by a timer on its own loop through the windows' controls. They meet
// through small files in a folder (TALIQ_WALK_FOLDER): the PIN Bob reads off
// his contacts window and the word that the file arrived. Each saves PNG
// pictures of what it showed in the working folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/core/waiting_lists.h"
#include "app/fileops/files_processor.h"
#include "app/fileops/shared_content.h"
#include "app/fileops/visual_process.h"
#include "app/windows/account_window.h"
#include "app/windows/contacts_window.h"
#include "app/windows/file_windows.h"
#include "app/windows/suite_application.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "identity/tuid.h"
#include "tests/app/windows/two_people.h"
#include "tests/servers/supernode_server.h"
#include "tests/support/temp_home.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/module.h"
#include "ui/framework/text_editor.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::windows {
namespace {

using namespace walk;

constexpr char kRoleFilter[] = "WalkthroughRole.Play";
constexpr char kSharedName[] = "holiday-plan.bin";
// Addresses of their own, so other suites' servers on loopback never meet
// these.
constexpr char kSupernodeAddress[] = "127.0.0.76";
constexpr char kAliceAddress[] = "127.0.0.77";
constexpr char kBobAddress[] = "127.0.0.78";
constexpr size_t kSharedSize = 300000;

constexpr Account kAlice{"alice", "alice-walk-1"};
constexpr Account kBob{"bob", "bob-walk-1"};

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 0x2545F491u;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

fileops::TFilesProcessor& Actions() {
  return *static_cast<fileops::TFilesProcessor*>(ui::Windows().FilesProcessor.get());
}

TPopupForm& Popup() { return *static_cast<TPopupForm*>(ui::Windows().PopupForm.get()); }

void BobInContacts(Walk& walk, const fsys::path& folder) {
  BobAcceptsAlice(walk, kBob, folder);
  walk.Then("the receive request", [] {
    fileops::TFilesProcessor& actions = Actions();
    if (actions.Processes().size() != 1) return false;
    fileops::TVisualProcess* panel = actions.PanelOf(0);
    return panel->Accept != nullptr && panel->Accept->isVisibleTo(&actions) &&
           actions.isVisible();
  });
  walk.Pause(1000ms);
  walk.Do("\"Accept\" on the receive request", [] {
    Grab(&Actions(), "bob_receive_request");
    Press(Actions().PanelOf(0)->Accept);
  });
  walk.Then("the folder choice at his home folder", [] {
    return Popup().isVisible() && Popup().ChooseButton()->isVisible() &&
           Popup().PathText().toStdString() == Env("HOME") &&
           !Popup().Explorer->VisualItems().empty();
  });
  walk.Pause(1000ms);
  walk.Do("\"Choose\"", [] {
    Grab(&Popup(), "bob_choose_folder");
    Press(Popup().ChooseButton());
  });
  walk.Then("the file received", [folder] {
    const fsys::path received = fsys::path(Env("HOME")) / kSharedName;
    std::error_code error;
    if (!Actions().Processes().empty() || fsys::file_size(received, error) != kSharedSize) {
      return false;
    }
    WriteAll(folder / "received", "yes");
    return true;
  });
  SignOut(walk, "bob");
}

void AliceInContacts(Walk& walk, const fsys::path& folder) {
  AliceAsksForBob(walk, kAlice, folder);
  walk.Pause(1500ms);
  walk.Do("her contacts", [] { Grab(ui::ApplicationMainForm(), "alice_contacts"); });
  SignOut(walk, "alice_contacts");
}

void AliceInFiles(Walk& walk, const fsys::path& folder) {
  SignIn(walk, kAlice);
  const std::string bob = ReadAll(folder / "bob.pin");
  const auto window = [] { return static_cast<TFilesForm*>(ui::Windows().FilesForm.get()); };
  const auto bob_link = [window, bob]() -> ui::T2DContactLink* {
    for (ui::T2DContactLink* link : window()->ContactLinks) {
      if (link->PIN().toStdString() == bob && link->isVisibleTo(window())) return link;
    }
    return nullptr;
  };
  walk.Then("Bob in the sidebar", [bob_link] { return bob_link() != nullptr; });
  walk.Then("the file in her home folder, put on the share list", [window] {
    TFilesForm* files = window();
    if (files->Explorer == nullptr) return false;
    bool found = false;
    for (auto* item : files->Explorer->VisualItems()) {
      item->Selected = item->FullName.toStdString() == kSharedName;
      found = found || item->Selected;
    }
    if (!found) return false;
    PressDirectly(Shared().SelectionBar[3]);
    return true;
  });
  walk.Then("Bob ticked in the sidebar", [bob_link] {
    ui::T2DContactLink* link = bob_link();
    if (link == nullptr || !link->isCheckable()) return false;
    link->Check()->SetChecked(true);
    link->Check()->OnChange(link->Check());
    return true;
  });
  walk.Pause(1000ms);
  walk.Do("\"Process\"", [window] {
    Grab(window(), "alice_share_list");
    Press(Shared().QueueGroupProcess[fileops::ZEMProcessTypeToInt(TZEMProcessType::ptShare)]);
  });
  walk.Then("the share running", [] { return !Actions().Processes().empty(); });
  walk.Then("the share ended and Bob has the file", [folder] {
    return Actions().Processes().empty() && fsys::exists(folder / "received");
  });
  SignOut(walk, "alice_files");
}

// One application of the walk, when this program was started with a role.
TEST(WalkthroughRole, Play) {
  const std::string role = Env(kRoleVariable);
  if (role.empty()) GTEST_SKIP() << "started by TwoAccountsWalkthrough only";
  const fsys::path folder = Env(kFolderVariable);
  ui::testing::EnsureApp();
  GrabPrefix() = "app_windows_walkthrough";
  Walk walk(role);
  uint8_t id = 2;
  if (role == "bob") {
    BobInContacts(walk, folder);
  } else if (role == "alice-contacts") {
    AliceInContacts(walk, folder);
  } else if (role == "alice-files") {
    id = 5;
    AliceInFiles(walk, folder);
  } else {
    FAIL() << "no role " << role;
  }
  SuiteOptions options;
  options.on_account = [&walk](TUIDForm&) { walk.Start(); };
  EXPECT_EQ(RunSuiteApplication(id, options), kSuiteExitOrderly);
  ui::StartFramework();
  CurrentApplicationID = 0;
  TargetApplicationID = 0;
}

TEST(TwoAccountsWalkthrough, ShareAFileThroughALocalSupernodeAndSignOut) {
  ui::testing::EnsureApp();
  test::TempDir root;
  test::SupernodeServer supernode;
  ASSERT_EQ(supernode.Start(kSupernodeAddress), "");
  const fsys::path folder = root.path() / "meeting";
  fsys::create_directories(folder);
  const fsys::path alice_home = root.path() / "alice";
  const fsys::path bob_home = root.path() / "bob";
  fsys::create_directories(alice_home);
  const std::string bytes = Pattern(kSharedSize);
  WriteAll(alice_home / kSharedName, bytes);

  const std::string at = std::string(kSupernodeAddress) + ":" + std::to_string(supernode.port());
  Application bob("bob", bob_home, kBobAddress, folder, at, kRoleFilter);
  ASSERT_TRUE(AwaitFile(folder / "bob.pin", bob, 300s)) << bob.Log();
  {
    Application alice("alice-contacts", alice_home, kAliceAddress, folder, at, kRoleFilter);
    ASSERT_TRUE(alice.Finished(400s)) << alice.Log() << "\n--- bob\n" << bob.Log();
  }
  Application alice("alice-files", alice_home, kAliceAddress, folder, at, kRoleFilter);
  EXPECT_TRUE(alice.Finished(400s)) << alice.Log() << "\n--- bob\n" << bob.Log();
  EXPECT_TRUE(bob.Finished(200s)) << bob.Log();
  EXPECT_TRUE(ReadAll(bob_home / kSharedName) == bytes) << "the file Bob received differs";
  EXPECT_EQ(supernode.Stop(), 0);
}

}  // namespace
}  // namespace taliq::windows

