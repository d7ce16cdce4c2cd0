// The direct copy, move and delete with their questions, the sign-in gate
// and the selection panel of the file window's right panel, on the real file
// window, explorer, Actions window and local adapter.
#include <gtest/gtest.h>

#include <QLabel>
#include <cmath>

#include "app/fileops/core/waiting_lists.h"
#include "app/fileops/visual_process.h"
#include "tests/app/fileops/file_actions_fixture.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/transformer.h"

namespace taliq::fileops {
namespace {

using testing::BoxAnswer;
using testing::FileActionsTest;
using testing::Write;
namespace fsys = std::filesystem;

// Drives the shared content's commands on real files and checks the boxes shown, the settings
// stored and the result on disk or in the waiting lists. A test puts its replies into answers_
// before the command; the fixture's timer presses the buttons and records each box in shown_,
// pressing "No" when no reply is left. Direct commands start a process that WaitForActions waits
// out, while the selection bar's handlers only fill the lists. The panel tests select entries,
// call ConfigureRightMenu and read the widgets' positions and texts.
class DirectCommandsTest : public FileActionsTest {
 protected:
  // Browse waits until all three files are listed, because Select can mark only entries the
  // explorer already shows.
  DirectCommandsTest() {
    src_ = profile_.home() / "src";
    MakeFiles(src_, 3);
    Browse(src_, 3);
  }
  fsys::path src_;
};

TEST_F(DirectCommandsTest, ASettingSetToTrueAsksNothing) {
  profile_.uid().SetConfigValue("direct_files_delete", Value(true));
  Select({"f0.txt", "f2.txt"});
  shared_.FileStartDeleteProcess(files_form_.get());
  ASSERT_TRUE(WaitForActions());
  // A box would have been answered "No" by default, so the deletions below also depend on none
  // being shown.
  EXPECT_TRUE(shown_.empty());
  EXPECT_FALSE(fsys::exists(src_ / "f0.txt"));
  EXPECT_TRUE(fsys::exists(src_ / "f1.txt"));
  EXPECT_FALSE(fsys::exists(src_ / "f2.txt"));
}

TEST_F(DirectCommandsTest, YesStoresTheSettingOnlyWithTheBoxTicked) {
  // Storing needs both "Yes" and a ticked box. The copy row leaves the box as it opened, ticked,
  // so the setting is stored; the move row unticks it and still runs; the delete row ticks it but
  // answers "No", so it neither stores nor runs.
  struct Case {
    const char* key;
    void (TZEMSharedContent::*command)(ui::TTaliq2DForm*, std::vector<TAdapterFileInfo>);
    BoxAnswer answer;
    const char* question;
    bool stored;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"direct_files_copy", &TZEMSharedContent::FileStartCopyProcess, {0, std::nullopt},
       "Are you sure you wish to copy selected items?", true, true},
      {"direct_files_move", &TZEMSharedContent::FileStartMoveProcess, {0, false},
       "Are you sure you wish to move selected items?", false, true},
      {"direct_files_delete", &TZEMSharedContent::FileStartDeleteProcess, {1, true},
       "Are you about to delete selected items! Are you sure?", false, false},
  };
  Select({"f1.txt"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    shown_.clear();
    answers_ = {c.answer};
    size_t started = 0;
    // This hook takes the place of the real start, so "f1.txt" stays on disk through the move row
    // and one selection serves all three rows. It is set again in each round because it captures
    // that round's counter.
    ui::Windows().StartProcess = [&](TZEMProcessType, std::vector<TAdapterFileInfo> files,
                                     std::string destination, int64_t) {
      ++started;
      EXPECT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0].FileName, (src_ / "f1.txt").string());
      // With no files passed in, the items come from the selection and the destination is the
      // adapter's current path.
      EXPECT_EQ(destination, files_.GetPath());
    };
    (shared_.*c.command)(files_form_.get(), {});
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].text, c.question);
    EXPECT_TRUE(shown_[0].ticked_at_open);
    EXPECT_EQ(profile_.uid().GetConfigValue(c.key).AsBool(), c.stored);
    EXPECT_EQ(started, c.runs ? 1u : 0u);
  }
}

TEST_F(DirectCommandsTest, ADropOfThreeFilesCopiesThoseThree) {
  const fsys::path outside = profile_.home() / "outside";
  std::vector<TAdapterFileInfo> dropped;
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    Write(outside / name, name);
    dropped.push_back(FileOperationItem((outside / name).string(), files_.LocalAdapter()));
  }
  // Lies beside the dropped files, to show that the listed items are copied and not their whole
  // folder.
  Write(outside / "left.bin", "not dropped");
  // A selection in the window does not mix in.
  Select({"f0.txt"});
  answers_ = {{0, false}};
  shared_.FileStartCopyProcess(files_form_.get(), dropped);
  ASSERT_TRUE(WaitForActions());
  ASSERT_EQ(shown_.size(), 1u);
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) EXPECT_TRUE(fsys::exists(src_ / name));
  EXPECT_FALSE(fsys::exists(src_ / "left.bin"));
  // "content 0" is 9 bytes long, so the selected file is still as MakeFiles wrote it.
  EXPECT_EQ(fsys::file_size(src_ / "f0.txt"), 9u);
}

TEST_F(DirectCommandsTest, NothingSelectedAsksNothing) {
  shared_.FileStartCopyProcess(files_form_.get());
  EXPECT_TRUE(shown_.empty());
  EXPECT_TRUE(actions_->Processes().empty());
}

TEST_F(FileActionsTest, SignedOutTheFileApplicationAsksFirst) {
  profile_.uid().set_fauth(false);
  const std::string text =
      "To use this feature you need to login into Omnira. Would you like to login into your "
      "account now?";
  // A ticked box together with "No" must store nothing and open no sign-in page.
  answers_ = {{1, true}};
  EXPECT_FALSE(shared_.LoginCheck(files_form_.get()));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, text);
  // Unlike the direct copy, move and delete questions, this box opens unticked, so remembering the
  // choice takes a deliberate tick.
  EXPECT_FALSE(shown_[0].ticked_at_open);
  EXPECT_EQ(logins_, 0);
  EXPECT_FALSE(profile_.uid().GetConfigValue("direct_uid_login").AsBool());

  answers_ = {{0, true}};
  // The answer is false even after "Yes": the page has only been opened and the account is still
  // signed out, so the caller must not go on.
  EXPECT_FALSE(shared_.LoginCheck(files_form_.get()));
  EXPECT_EQ(logins_, 1);
  EXPECT_TRUE(profile_.uid().GetConfigValue("direct_uid_login").AsBool());
  // From now on the sign-in page opens at once.
  EXPECT_FALSE(shared_.LoginCheck(files_form_.get()));
  // The third call adds a login but no box, since the stored setting now stands in for the
  // question.
  EXPECT_EQ(shown_.size(), 2u);
  EXPECT_EQ(logins_, 2);

  profile_.uid().set_fauth(true);
  EXPECT_TRUE(shared_.LoginCheck(files_form_.get()));
  EXPECT_EQ(logins_, 2);
}

TEST_F(FileActionsTest, EncryptingSignedOutAddsNothingAndAsksToSignIn) {
  MakeFiles(profile_.home() / "docs", 2);
  Browse(profile_.home() / "docs", 2);
  Select({"f0.txt", "f1.txt"});
  profile_.uid().set_fauth(false);
  // One "No" for the encrypt click and one for the decrypt call, each of which asks separately.
  answers_ = {{1, {}}, {1, {}}};
  Click(shared_.SelectionBar[0]);
  shared_.SelectedFilesDecrypt();
  EXPECT_EQ(shown_.size(), 2u);
  // A refused sign-in must not even bring the queue into being.
  EXPECT_FALSE(shared_.QueueAvailable());
  // Signed in, the same click fills the encrypt list.
  profile_.uid().set_fauth(true);
  Click(shared_.SelectionBar[0]);
  EXPECT_EQ(shared_.Queue().List(TZEMProcessType::ptEncrypt).size(), 2u);
  EXPECT_EQ(shown_.size(), 2u);
}

class ContactsApplicationTest : public FileActionsTest {
 protected:
  // Passes application 2 instead of the fixture's default 5; the sign-in check depends on that
  // number.
  ContactsApplicationTest() : FileActionsTest(2) {}
};

TEST_F(ContactsApplicationTest, LoginCheckOpensTheSignInPageWithoutAsking) {
  profile_.uid().set_fauth(false);
  // The page opens at once although "direct_uid_login" was not set here, and the check still
  // answers false.
  EXPECT_FALSE(shared_.LoginCheck(files_form_.get()));
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(logins_, 1);
}

TEST_F(FileActionsTest, SelectionBarQueuesWithSourcesByKind) {
  const fsys::path docs = profile_.home() / "docs";
  MakeFiles(docs, 4);
  Browse(docs, 4);
  struct Case {
    void (TZEMSharedContent::*handler)();
    TZEMProcessType type;
    const char* name;
    std::string source;
  };
  const std::string folder = docs.string() + "/";
  // Each row uses a file of its own because a path waits in one list only: "f0.txt", once queued
  // for copy, would be refused by the move list. The source is the folder with its closing slash,
  // except for delete, where it is empty.
  const std::vector<Case> cases = {
      {&TZEMSharedContent::SelectedFilesCopy, TZEMProcessType::ptCopy, "f0.txt", folder},
      {&TZEMSharedContent::SelectedFilesMove, TZEMProcessType::ptMove, "f1.txt", folder},
      {&TZEMSharedContent::SelectedFilesDelete, TZEMProcessType::ptDelete, "f2.txt", ""},
      {&TZEMSharedContent::SelectedFilesEncrypt, TZEMProcessType::ptEncrypt, "f3.txt", folder},
  };
  for (const Case& c : cases) {
    Select({c.name});
    (shared_.*c.handler)();
    const auto& list = shared_.Queue().List(c.type);
    ASSERT_EQ(list.size(), 1u) << c.name;
    EXPECT_EQ(list[0].Filename, (docs / c.name).string());
    EXPECT_EQ(list[0].Source, c.source);
    EXPECT_EQ(list[0].Adapter, files_.LocalAdapter());
  }
  // No selection: nothing happens.
  Select({});
  shared_.SelectedFilesShare();
  EXPECT_TRUE(shared_.Queue().Empty(TZEMProcessType::ptShare));
}

// The right panel for a selection: previews, title, and the system block.
class SelectionPanelTest : public FileActionsTest {
 protected:
  SelectionPanelTest() {
    docs_ = profile_.home() / "docs";
    names_ = MakeFiles(docs_, 15);
    fsys::create_directories(docs_ / "zfolder");
    // Fifteen files and one folder make the 16 entries to wait for.
    Browse(docs_, 16);
  }

  QString Title() const { return files_form_->TitleLabel->text(); }

  fsys::path docs_;
  std::vector<std::string> names_;
};

TEST_F(SelectionPanelTest, PreviewsStackFromThePanelWidth) {
  for (size_t n : {7u, 15u}) {
    SCOPED_TRACE(n);
    Select({names_.begin(), names_.begin() + static_cast<std::ptrdiff_t>(n)});
    shared_.ConfigureRightMenu(files_form_.get());
    const auto& previews = shared_.CachedImages();
    // At most ten previews are made: 7 selected give 7, and 15 give 10.
    ASSERT_EQ(previews.size(), std::min<size_t>(n, 10));
    // The start moves left by 4 for each selected item, counted before the cap of ten. With panel
    // width W, 7 items place the previews from W/2 - 84 to W/2 - 36, and 15 items place the ten
    // from W/2 - 116 to W/2 - 44.
    const double x0 = files_form_->InfoBlock->width() / 2.0 - 64 - 4.0 * static_cast<double>(n);
    for (size_t i = 0; i < previews.size(); ++i) {
      EXPECT_EQ(previews[i]->x(), std::lround(x0 + 8.0 * static_cast<double>(i + 1)));
      EXPECT_EQ(previews[i]->y(), static_cast<int>(8 * i));
      EXPECT_EQ(previews[i]->size(), QSize(128, 128));
      EXPECT_EQ(previews[i]->parentWidget(), files_form_->InfoBlock->Vertical());
      // Either a bitmap or a skin name will do; a preview with neither would show no picture.
      EXPECT_FALSE(previews[i]->Preview()->Bitmap().isNull() &&
                   previews[i]->Preview()->SkinName().isEmpty());
    }
    EXPECT_EQ(Title(), QString::number(n) + " items selected");
    // The lowest preview starts at 8 * (count - 1) and is 128 high, so the buttons sit 8 below its
    // edge: at 184 for 7 previews and at 208 for 10.
    const int bar_y = static_cast<int>(8 * previews.size() + 128);
    for (size_t b : {1u, 2u, 3u, 4u}) EXPECT_EQ(shared_.SelectionBar[b]->y(), bar_y);
    EXPECT_EQ(shared_.SelectionBar[0]->pos(), QPoint(8, bar_y + 24));
    // The open height includes the description label's own height, so it is computed from the
    // label as laid out.
    EXPECT_EQ(files_form_->InfoBlock->MaxCollapseHeight(),
              bar_y + files_form_->DescriptionLabel->height() + 38);
  }
}

TEST_F(SelectionPanelTest, TitlesAndTheSystemBlockFollowTheSelection) {
  struct Case {
    std::vector<std::string> names;
    QString title;
    bool system;
  };
  // The system block belongs to a single entry, file or folder; a selection of several hides it
  // and its section label.
  const std::vector<Case> cases = {
      {{"zfolder"}, "Folder", true},
      {{"f3.txt"}, "File", true},
      {{"f0.txt", "f1.txt", "zfolder"}, "3 items selected", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    Select(c.names);
    shared_.ConfigureRightMenu(files_form_.get());
    EXPECT_EQ(Title(), c.title);
    // The title is aligned to the right: its right edge stays at 226 however wide the text is, so
    // a width of 60 puts x at 166.
    EXPECT_EQ(files_form_->TitleLabel->x(), 226 - files_form_->TitleLabel->width());
    EXPECT_EQ(shared_.CachedImages().size(), c.names.size());
    EXPECT_EQ(files_form_->SystemBlock->isVisibleTo(files_form_->RightPanel), c.system);
    EXPECT_EQ(files_form_->SectionLabel->isVisibleTo(files_form_->RightPanel), c.system);
    if (c.system) {
      EXPECT_FALSE(files_.GetObjectName().empty());
    }
    // The name of the first selected entry in the explorer's order.
    EXPECT_EQ(files_form_->DescriptionLabel->text(),
              files_form_->Explorer->GetSelection().front()->FullName);
  }
  // No selection: the previews go and the info block closes.
  Select({});
  shared_.ConfigureRightMenu(files_form_.get());
  // The last case left three previews behind, so this shows that an empty selection clears them.
  EXPECT_TRUE(shared_.CachedImages().empty());
  EXPECT_FALSE(files_form_->InfoBlock->Dropped());
}

}  // namespace
}  // namespace taliq::fileops
