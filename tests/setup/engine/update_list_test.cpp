// The engine's list rules, driven without its thread: ProcessXMLInput,
// CheckUpdatesAvailable, BuildList and the installed readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "setup/engine/update_engine.h"
#include "tests/support/temp_home.h"

namespace taliq::setup {
namespace {

using test::ReadFile;
using test::WriteFile;
using T = TTaliqUpdateType;

// One application element with fixed sizes of 10 and 20. The values go in unescaped, so name and
// version must hold no quotes or markup characters; the full name carries raw bold tags on purpose
// of the input's shape.
std::string App(int id, const std::string& name, const std::string& version) {
  return "<application id=\"" + std::to_string(id) + "\" name=\"" + name +
         "\" fullname=\"<b>Taliq</b> " + name + "\" version=\"" + version + "\" filename_mac=\"" +
         name +
         ".zip\" size_mac=\"10\" macsize=\"20\">"
         "<description>notes</description></application>";
}

// The order matters to the tests: 0, 100, 1, 2, 5 is also the order in which they expect
// selections. Contacts stands at 1.2.0 while the others are at 1.3.0, so an installed contacts
// 1.2.0 is current.
const std::string kCatalogue = "<software>" + App(0, "update", "1.3.0") +
                               App(100, "libraries", "1.3.0") + App(1, "messenger", "1.3.0") +
                               App(2, "contacts", "1.2.0") + App(5, "files", "1.3.0") +
                               "</software>";

// Gives each test an installed record, an engine whose thread has ended, and a log of the events
// it raises. A test writes the record, makes the engine, feeds it a catalogue and then reads the
// events or the selection. The engine's handlers write to the fixture's own log, so an engine must
// not raise events after the fixture is gone.
class UpdateListTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    // The target is a global that outlives the test, so it is saved here and put back in TearDown.
    // Application 5, files, is the one an installation aims at unless a test sets another.
    saved_target_ = TargetApplicationID;
    TargetApplicationID = 5;
  }
  void TearDown() override { TargetApplicationID = saved_target_; }

  static UpdateFolders Folders() { return DefaultUpdateFolders(); }

  static void Installed(const std::string& ini) { WriteFile(Folders().VersionIni(), ini); }

  // A fresh engine that records its events.
  std::unique_ptr<TTaliqUpdate> Engine(T type, bool strict, bool beta = true) {
    auto engine = std::make_unique<TTaliqUpdate>();
    engine->SetUpdateType(type);
    engine->SetStrictUpdate(strict);
    // These tests drive the engine alone: its thread ends at once.
    engine->Terminate();
    engine->SetBetaTester(beta);
    // Once this returns, only the test's thread drives the engine, so the handlers can be set
    // below and the event log filled without a lock. Anything raised earlier is not recorded.
    engine->WaitFor();
    // Makes a handler that logs a fixed name. The name is kept as a pointer, which is fine for the
    // string literals passed below.
    const auto record = [this](const char* name) {
      return [this, name](TTaliqUpdate&) { events_.push_back(name); };
    };
    engine->OnNewInstall = record("new-install");
    engine->OnNoInstall = record("no-install");
    engine->OnNewUpdate = record("new-update");
    engine->OnNoUpdate = record("no-update");
    engine->OnUpdatesAvailable = record("available");
    engine->OnUpdatesUnavailable = record("unavailable");
    return engine;
  }

  // The ids of the selection in its order. It also checks on every call that the index just past
  // the end and a negative one give null.
  static std::vector<int> Selection(TTaliqUpdate& engine) {
    std::vector<int> ids;
    for (int i = 0; i < engine.GetUpdatesCount(); ++i)
      ids.push_back(engine.GetUpdateByIndex(i)->id);
    EXPECT_EQ(engine.GetUpdateByIndex(engine.GetUpdatesCount()), nullptr);
    EXPECT_EQ(engine.GetUpdateByIndex(-1), nullptr);
    return ids;
  }

  std::vector<std::string> events_;
  uint8_t saved_target_ = 0;
};

TEST_F(UpdateListTest, InstalledListAtCreationComesFromVersionIni) {
  Installed(
      "[libraries]\nid=100\nversion=1.0.0\n[files]\nid=5\nversion=1.1.0\n[setup]\nid=0\n"
      "[media]\nid=3\n");
  TTaliqUpdate engine;
  // Four sections, two entries: libraries and setup are not listed. Media comes before files
  // although the record has them the other way round.
  ASSERT_EQ(engine.RemoteApplications().size(), 2u);
  const TRemoteApplicationInfo& media = *engine.RemoteApplications()[0];
  EXPECT_EQ(media.id, 3);
  EXPECT_EQ(media.Name, "media");
  EXPECT_EQ(media.FullName, "Taliq Media");
  // A section without a version still counts as installed and has an empty version. The full name
  // and file name below are not in the record, so they come from elsewhere.
  EXPECT_EQ(media.Version, "");
  EXPECT_EQ(media.Filename, "Media.app");
  EXPECT_EQ(engine.RemoteApplications()[1]->Version, "1.1.0");
  EXPECT_EQ(engine.GetInstalledCount(), 2);
  EXPECT_TRUE(std::filesystem::is_directory(Folders().runtime));
  EXPECT_EQ(engine.Status(), TTaliqUpdateStatus::usReady);
  EXPECT_FALSE(engine.CheckedForUpdates());
  // No catalogue has been read at this point, so there is nothing to offer.
  EXPECT_FALSE(engine.CheckUpdatesAvailable());
}

TEST_F(UpdateListTest, InstalledReadersFollowTheFile) {
  auto engine = Engine(T::upInstall, true);
  ASSERT_TRUE(engine->ProcessXMLInput(kCatalogue));
  // The catalogue is loaded but no record exists: listed applications do not count as installed.
  EXPECT_EQ(engine->GetInstalledCount(), 0);
  EXPECT_EQ(engine->GetInstalledByIndex(0), nullptr);

  // The only installed application stands fifth in the catalogue.
  Installed("[files]\nid=5\nversion=1.0.0\n[libraries]\nid=100\nversion=1.0.0\n");
  // The same engine sees a record written after it was made. Libraries is in the record too but is
  // not counted.
  EXPECT_EQ(engine->GetInstalledCount(), 1);
  ASSERT_NE(engine->GetInstalledByIndex(0), nullptr);
  // The index runs over installed applications, not over the catalogue: files is fifth there and
  // yet has index 0.
  EXPECT_EQ(engine->GetInstalledByIndex(0)->Name, "files");
  EXPECT_EQ(engine->GetInstalledByIndex(1), nullptr);
  EXPECT_EQ(engine->GetInstalledByIndex(-1), nullptr);
  EXPECT_EQ(engine->GetInstalledByIndex(5), nullptr);

  TRemoteApplicationInfo* files = engine->GetInstalledApplicationByID(5);
  ASSERT_NE(files, nullptr);
  // 1.0.0 is installed and the catalogue offers 1.3.0.
  EXPECT_TRUE(files->doUpdate);
  EXPECT_EQ(engine->GetInstalledApplicationByID(1), nullptr);

  Installed("[files]\nid=5\nversion=1.3.0\n[messenger]\nid=1\nversion=1.0.0\n");
  EXPECT_EQ(engine->GetInstalledCount(), 2);
  // Messenger comes first because it stands before files in the catalogue; the order of the record
  // does not count.
  EXPECT_EQ(engine->GetInstalledByIndex(0)->Name, "messenger");
  // The flag follows the new record: the installed 1.3.0 now equals the catalogue's version.
  EXPECT_FALSE(engine->GetInstalledApplicationByID(5)->doUpdate);
}

// One row: the engine's type and strictness, the whole text of the record, and the events
// expected, in order.
struct CheckCase {
  const char* label;
  T type;
  bool strict;
  const char* installed;
  std::vector<std::string> events;
};

TEST_F(UpdateListTest, CatalogueEventsByTypeAndInstalledState) {
  // The general event comes first, then the one for the type. An installation looks only at the
  // target, files: 1.2.9 is below 1.3.0 and is offered, while 1.3.0 and 2.0.0 are not. An update
  // needs something installed that is older. A repair offers contacts even though its 1.2.0 is
  // current. The sections carry no id and are still recognised.
  const CheckCase cases[] = {
      {"install, target missing", T::upInstall, true, "", {"available", "new-install"}},
      {"install, target older",
       T::upInstall,
       true,
       "[files]\nversion=1.2.9\n",
       {"available", "new-install"}},
      {"install, target current",
       T::upInstall,
       true,
       "[files]\nversion=1.3.0\n",
       {"unavailable", "no-install"}},
      {"install, target newer",
       T::upInstall,
       true,
       "[files]\nversion=2.0.0\n",
       {"unavailable", "no-install"}},
      {"update, one older",
       T::upUpdate,
       false,
       "[files]\nversion=1.3.0\n[messenger]\nversion=1.2.0\n",
       {"available", "new-update"}},
      {"update, all current",
       T::upUpdate,
       false,
       "[files]\nversion=1.3.0\n[contacts]\nversion=1.2.0\n",
       {"unavailable", "no-update"}},
      {"update, nothing installed", T::upUpdate, false, "", {"unavailable", "no-update"}},
      {"repair", T::upRepair, false, "[contacts]\nversion=1.2.0\n", {"available", "new-update"}},
      {"uninstall raises nothing", T::upUninstall, false, "[files]\nversion=1.0.0\n", {}},
  };
  for (const CheckCase& c : cases) {
    // Written before the engine is made, because the engine already reads the record at creation.
    Installed(c.installed);
    events_.clear();
    auto engine = Engine(c.type, c.strict);
    ASSERT_TRUE(engine->ProcessXMLInput(kCatalogue)) << c.label;
    EXPECT_EQ(events_, c.events) << c.label;
    // Holds for every row, including the uninstall that raises no event: having read the catalogue
    // is what counts, not having found something.
    EXPECT_EQ(engine->Status(), TTaliqUpdateStatus::usDone) << c.label;
    EXPECT_TRUE(engine->CheckedForUpdates()) << c.label;
  }
}

TEST_F(UpdateListTest, ProcessXMLInputSavesReusesAndRefuses) {
  auto engine = Engine(T::upInstall, true);
  const std::string saved = Folders().transactions + "update.xml";
  // Empty input asks for the catalogue saved earlier. With none saved the call fails, raises no
  // event and leaves the engine unchecked.
  EXPECT_FALSE(engine->ProcessXMLInput(""));  // nothing to reuse yet
  EXPECT_FALSE(engine->CheckedForUpdates());
  EXPECT_TRUE(events_.empty());

  ASSERT_TRUE(engine->ProcessXMLInput(kCatalogue));
  EXPECT_EQ(ReadFile(saved), kCatalogue);
  EXPECT_EQ(engine->RemoteApplications().size(), 5u);

  // Refused input must change neither the list in memory nor the saved file, so the last good
  // catalogue can still be used below.
  EXPECT_FALSE(engine->ProcessXMLInput("<software><application"));
  EXPECT_EQ(engine->RemoteApplications().size(), 5u);
  EXPECT_EQ(ReadFile(saved), kCatalogue);

  events_.clear();
  // Now the saved copy is read, and the events are raised again as for fresh input.
  ASSERT_TRUE(engine->ProcessXMLInput(""));
  EXPECT_EQ(engine->RemoteApplications().size(), 5u);
  EXPECT_EQ(events_, (std::vector<std::string>{"available", "new-install"}));

  ASSERT_TRUE(engine->ProcessXMLInput("<software>" + App(5, "files", "9.0.0") + "</software>"));
  // A new catalogue replaces the list and is not merged into it: five entries become one.
  ASSERT_EQ(engine->RemoteApplications().size(), 1u);
  EXPECT_EQ(engine->RemoteApplications()[0]->Version, "9.0.0");
}

// Like the rows above, with the target set per row and the expected ids in the order of the
// selection.
struct BuildCase {
  const char* label;
  T type;
  bool strict;
  uint8_t target;
  const char* installed;
  std::vector<int> ids;
};

TEST_F(UpdateListTest, BuildListTable) {
  // Setup and messenger are behind the catalogue, libraries and contacts are current, and files is
  // not installed. The setup section gives the version of application 0, which the catalogue calls
  // update.
  const char* some =
      "[setup]\nversion=1.2.0\n[libraries]\nversion=1.3.0\n"
      "[messenger]\nversion=1.2.0\n[contacts]\nversion=1.2.0\n";
  // On a bare system an installation takes 0 and 100 along with its target. With the record above,
  // 100 is current and drops out, and messenger stays out though older, as it is not the target. A
  // current target is still selected. An update takes only what is installed and older, here 0 and
  // 1. A repair takes all that is installed, whatever its version, but not files.
  const BuildCase cases[] = {
      {"fresh installation", T::upInstall, true, 5, "", {0, 100, 5}},
      {"installation next to others", T::upInstall, true, 5, some, {0, 5}},
      {"installation of a current application", T::upInstall, true, 2, some, {0, 2}},
      {"update", T::upUpdate, false, 5, some, {0, 1}},
      {"update with everything current",
       T::upUpdate,
       false,
       5,
       "[setup]\nversion=1.3.0\n[libraries]\nversion=1.3.0\n[files]\nversion=1.3.0\n",
       {}},
      {"update with newer local copies",
       T::upUpdate,
       false,
       5,
       "[setup]\nversion=2.0.0\n[libraries]\nversion=2.0.0\n[messenger]\nversion=2.0.0\n",
       {}},
      {"repair", T::upRepair, false, 5, some, {0, 100, 1, 2}},
  };
  for (const BuildCase& c : cases) {
    Installed(c.installed);
    // Set before the engine is made; TearDown restores the value from before the test.
    TargetApplicationID = c.target;
    auto engine = Engine(c.type, c.strict);
    ASSERT_TRUE(engine->ProcessXMLInput(kCatalogue)) << c.label;
    // Needs the catalogue read first, since the selection is made from its entries.
    engine->BuildList();
    EXPECT_EQ(Selection(*engine), c.ids) << c.label;
  }
}

TEST_F(UpdateListTest, DeselectedApplicationsLeaveTheRunButTheMandatoryOnesStay) {
  Installed(
      "[setup]\nversion=1.2.0\n[libraries]\nversion=1.3.0\n"
      "[messenger]\nversion=1.2.0\n[contacts]\nversion=1.2.0\n");
  auto engine = Engine(T::upRepair, false);
  ASSERT_TRUE(engine->ProcessXMLInput(kCatalogue));
  engine->SetDeselected(1, true);
  // Asking to leave out 0 and 100 has no effect: both are still in the selection below.
  engine->SetDeselected(0, true);
  engine->SetDeselected(100, true);
  engine->BuildList();
  EXPECT_EQ(Selection(*engine), (std::vector<int>{0, 100, 2}));
  // The argument is a position, not an id; the third entry happens to be contacts, id 2.
  EXPECT_TRUE(engine->GetUpdateByIndex(2)->doUpdate);
  engine->SetDeselected(2, true);
  engine->SetDeselected(1, false);
  // Choices last from one build to the next until changed, so 1 returns and 2 goes. Each build
  // starts the selection anew.
  engine->BuildList();
  EXPECT_EQ(Selection(*engine), (std::vector<int>{0, 100, 1}));
  engine->ClearDeselected();
  engine->BuildList();
  EXPECT_EQ(Selection(*engine), (std::vector<int>{0, 100, 1, 2}));
}

TEST_F(UpdateListTest, BetaFlagDecidesBuildNumbers) {
  Installed(
      "[files]\nversion=1.3.0\n[messenger]\nversion=1.3.0\n[setup]\nversion=1.3.0\n"
      "[libraries]\nversion=1.3.0\n");
  // Differs from the installed 1.3.0 only in the third number, which counts for beta testers
  // alone.
  const std::string catalogue = "<software>" + App(1, "messenger", "1.3.1") + "</software>";
  for (const bool beta : {false, true}) {
    auto engine = Engine(T::upUpdate, false, beta);
    events_.clear();
    ASSERT_TRUE(engine->ProcessXMLInput(catalogue));
    engine->BuildList();
    EXPECT_EQ(Selection(*engine), beta ? std::vector<int>{1} : std::vector<int>{}) << beta;
    // The last event is the one for the update type, as the general one comes before it.
    EXPECT_EQ(events_.back(), beta ? "new-update" : "no-update");
  }
}

}  // namespace
}  // namespace taliq::setup
