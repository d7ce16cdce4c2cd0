// The waiting lists in the file window's right panel: the one-list rule and
// its warning, the delete buttons' tags, the blocks' layout, "Clear queue"
// and "Remove from queue" freeing their controls, "Process" on disk, the move
// into its own folder, and the share list with ticked contacts, on the real
// file window, explorer, Actions window and local adapter.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include "app/fileops/core/waiting_lists.h"
#include "tests/app/fileops/file_actions_fixture.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/transformer.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::fileops {
namespace {

using testing::FileActionsTest;
namespace fsys = std::filesystem;
using T = TZEMProcessType;

class FilesQueueTest : public FileActionsTest {
 protected:
  FilesQueueTest() {
    docs_ = profile_.home() / "docs";
    names_ = MakeFiles(docs_, 6);
    Browse(docs_, 6);
  }

  std::string Path(int i) const { return (docs_ / names_[static_cast<size_t>(i)]).string(); }

  void Queue(T type, std::vector<int> indexes) {
    std::vector<TAdapterFileInfo> items;
    for (int i : indexes) items.push_back(FileOperationItem(Path(i), files_.LocalAdapter()));
    shared_.AddToQuenue(type, items, docs_.string() + "/");
  }

  // The entry links and delete buttons that live in a block, once deferred
  // deletes ran.
  size_t LiveLinks(T type) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return static_cast<size_t>(
        shared_.QueueGroupBox[ZEMProcessTypeToInt(type)]->findChildren<ui::T2DLink*>().size());
  }
  size_t LiveDeleteButtons(T type) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    size_t count = 0;
    for (auto* button :
         shared_.QueueGroupBox[ZEMProcessTypeToInt(type)]->findChildren<ui::TZEMAdvancedButton*>()) {
      if (button->Hint() == "Remove from queue") ++count;
    }
    return count;
  }

  fsys::path docs_;
  std::vector<std::string> names_;
};

TEST_F(FilesQueueTest, AddSequences) {
  struct Step {
    T type;
    int file;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> warnings;
    std::vector<std::pair<T, size_t>> sizes;
  };
  const std::vector<Case> cases = {
      {"copy then encrypt",
       {{T::ptCopy, 0}, {T::ptEncrypt, 0}},
       {"Item <b>" + Path(0) + "</b> already exists in copy queue"},
       {{T::ptCopy, 1}, {T::ptEncrypt, 0}}},
      {"twice into one list, silently",
       {{T::ptDelete, 1}, {T::ptDelete, 1}},
       {},
       {{T::ptDelete, 1}}},
      {"share then download names the share list",
       {{T::ptShare, 2}, {T::ptDownload, 2}, {T::ptMove, 3}},
       {"Item <b>" + Path(2) + "</b> already exists in share queue"},
       {{T::ptShare, 1}, {T::ptDownload, 0}, {T::ptMove, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    warnings_.clear();
    for (const Step& step : c.steps) Queue(step.type, {step.file});
    EXPECT_EQ(warnings_, c.warnings);
    for (const auto& [type, size] : c.sizes) EXPECT_EQ(shared_.Queue().List(type).size(), size);
    for (T type : kProcessTypes) Click(shared_.QueueGroupClose[ZEMProcessTypeToInt(type)]);
    EXPECT_FALSE(shared_.QueueAvailable());
  }
}

TEST_F(FilesQueueTest, BlocksShowTheirEntriesWithTaggedDeleteButtons) {
  EXPECT_FALSE(shared_.UpdateQuenue());
  for (size_t k = 0; k < kWaitingListKinds; ++k) {
    EXPECT_FALSE(shared_.QueueGroupBox[k]->isVisibleTo(files_form_->RightPanel));
  }
  EXPECT_FALSE(files_form_->RightGlass->Showing());
  EXPECT_FALSE(files_form_->RightGlass->isVisibleTo(files_form_.get()));
  Queue(T::ptShare, {0, 1, 2, 3});
  EXPECT_TRUE(shared_.UpdateQuenue());
  EXPECT_TRUE(files_form_->RightGlass->Showing());
  EXPECT_TRUE(files_form_->RightGlass->isVisibleTo(files_form_.get()));
  const size_t share = ZEMProcessTypeToInt(T::ptShare);
  EXPECT_TRUE(shared_.QueueGroupBox[share]->isVisibleTo(files_form_->RightPanel));
  EXPECT_FALSE(shared_.QueueGroupBox[0]->isVisibleTo(files_form_->RightPanel));
  const auto& controls = shared_.QueueControls(T::ptShare);
  ASSERT_EQ(controls.size(), 4u);
  EXPECT_EQ(controls[2].Delete->TagInteger, 5002);
  EXPECT_EQ(controls[3].Delete->TagInteger, 5003);
  EXPECT_EQ(controls[0].Link->y(), 2);
  EXPECT_EQ(controls[1].Link->y(), 2 + controls[0].Link->height() + 4);
  const ui::T2DLink* last = controls[3].Link;
  ui::TZEMTransformer* box = shared_.QueueGroupBox[share];
  EXPECT_EQ(box->MaxCollapseHeight(), last->y() + last->height() + 52);
  const ui::TZEMButton* process = shared_.QueueGroupProcess[share];
  EXPECT_EQ(process->y() + process->height(), box->MaxCollapseHeight() - 10);
  EXPECT_EQ(last->Hint().toStdString(), Path(3));
}

TEST_F(FilesQueueTest, ClearAndRemoveFreeTheirControls) {
  Queue(T::ptCopy, {0, 1, 2});
  ASSERT_EQ(LiveLinks(T::ptCopy), 3u);
  ASSERT_EQ(LiveDeleteButtons(T::ptCopy), 3u);
  // Removing the middle entry keeps the order, frees its link and button,
  // and the entries behind it take the freed tags.
  Click(shared_.QueueControls(T::ptCopy)[1].Delete);
  EXPECT_EQ(LiveLinks(T::ptCopy), 2u);
  const auto& list = shared_.Queue().List(T::ptCopy);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Filename, Path(2));
  EXPECT_EQ(shared_.QueueControls(T::ptCopy)[1].Delete->TagInteger, 1);
  // Each link still names its own entry.
  EXPECT_EQ(shared_.QueueControls(T::ptCopy)[0].Link->Hint().toStdString(), Path(0));
  EXPECT_EQ(shared_.QueueControls(T::ptCopy)[1].Link->Hint().toStdString(), Path(2));
  Queue(T::ptCopy, {3});
  Click(shared_.QueueControls(T::ptCopy)[2].Delete);
  ASSERT_EQ(shared_.Queue().List(T::ptCopy).size(), 2u);
  EXPECT_EQ(shared_.Queue().List(T::ptCopy)[1].Filename, Path(2));
  EXPECT_EQ(LiveDeleteButtons(T::ptCopy), 2u);

  Click(shared_.QueueGroupClose[0]);
  EXPECT_EQ(LiveLinks(T::ptCopy), 0u);
  EXPECT_EQ(LiveDeleteButtons(T::ptCopy), 0u);
  EXPECT_FALSE(shared_.QueueAvailable());
  EXPECT_FALSE(shared_.QueueGroupBox[0]->isVisibleTo(files_form_->RightPanel));
}

// A list longer than the panel is tall: only the rows in view get controls
// (the panel does not scroll), the block still reserves every row, rows that
// come into view as the window grows or entries leave get theirs, and each
// link keeps naming its own entry.
TEST_F(FilesQueueTest, ALongListMakesControlsForTheRowsInView) {
  files_form_->show();
  constexpr size_t kEntries = 300;
  std::vector<TAdapterFileInfo> items;
  for (size_t i = 0; i < kEntries; ++i) {
    items.push_back(FileOperationItem((docs_ / ("many-" + std::to_string(i) + ".txt")).string(),
                                      files_.LocalAdapter()));
  }
  shared_.AddToQuenue(T::ptCopy, items, docs_.string() + "/");
  QWidget* panel = files_form_->RightPanel;
  ui::TZEMTransformer* box = shared_.QueueGroupBox[0];
  const auto& controls = shared_.QueueControls(T::ptCopy);
  const int pitch = controls[0].Link->height() + 4;
  // The rows with controls: a run from the first, each link in its row and
  // naming its entry, every row whose top is inside the panel among them.
  const auto rows_made = [&] {
    size_t made = 0;
    while (made < controls.size() && controls[made].Link != nullptr) ++made;
    for (size_t i = made; i < controls.size(); ++i) {
      EXPECT_EQ(controls[i].Link, nullptr) << i;
      EXPECT_EQ(controls[i].Delete, nullptr) << i;
    }
    const auto& list = shared_.Queue().List(T::ptCopy);
    for (size_t i = 0; i < made; ++i) {
      EXPECT_EQ(controls[i].Link->y(), 2 + static_cast<int>(i) * pitch) << i;
      EXPECT_EQ(controls[i].Delete->TagInteger, static_cast<int32_t>(i)) << i;
      EXPECT_EQ(controls[i].Link->Hint().toStdString(), list[i].Filename) << i;
    }
    const auto top_in_panel = [&](size_t row) {
      return controls[0].Link->mapTo(panel, QPoint(0, static_cast<int>(row) * pitch)).y();
    };
    EXPECT_LE(top_in_panel(made - 1), panel->height());
    if (made < controls.size()) {
      EXPECT_GE(top_in_panel(made), panel->height());
    }
    EXPECT_EQ(LiveLinks(T::ptCopy), made);
    EXPECT_EQ(LiveDeleteButtons(T::ptCopy), made);
    return made;
  };
  const size_t made = rows_made();
  EXPECT_GT(made, 3u);
  EXPECT_LT(made, 60u);
  EXPECT_EQ(box->MaxCollapseHeight(),
            2 + static_cast<int>(kEntries - 1) * pitch + controls[0].Link->height() + 52);
  const ui::TZEMButton* process = shared_.QueueGroupProcess[0];
  EXPECT_EQ(process->y() + process->height(), box->MaxCollapseHeight() - 10);
  EXPECT_EQ(process->TagInteger, static_cast<int32_t>(kEntries - 1));

  const int panel_height = panel->height();
  files_form_->resize(files_form_->width(), files_form_->height() + 10 * pitch);
  QCoreApplication::processEvents();
  ASSERT_GT(panel->height(), panel_height + pitch);
  const size_t grown = rows_made();
  EXPECT_GE(grown, made + static_cast<size_t>((panel->height() - panel_height) / pitch));

  Click(controls[0].Delete);
  ASSERT_EQ(shared_.Queue().List(T::ptCopy).size(), kEntries - 1);
  EXPECT_EQ(rows_made(), grown);
  EXPECT_EQ(controls[0].Link->Hint().toStdString(), items[1].FileName);

  Click(shared_.QueueGroupClose[0]);
  EXPECT_EQ(LiveLinks(T::ptCopy), 0u);
  EXPECT_EQ(LiveDeleteButtons(T::ptCopy), 0u);
}

TEST_F(FilesQueueTest, ProcessCopiesTheListThroughTheSelectionBar) {
  Select({names_[0], names_[1], names_[2], names_[3], names_[4]});
  Click(shared_.SelectionBar[1]);
  ASSERT_EQ(shared_.Queue().List(T::ptCopy).size(), 5u);
  const fsys::path out = profile_.home() / "out";
  fsys::create_directories(out);
  Browse(out, 0);
  Click(shared_.QueueGroupProcess[0]);
  EXPECT_TRUE(shared_.Queue().Empty(T::ptCopy));
  EXPECT_EQ(LiveLinks(T::ptCopy), 0u);
  ASSERT_TRUE(WaitForActions());
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(fsys::exists(out / names_[static_cast<size_t>(i)])) << i;
    EXPECT_TRUE(fsys::exists(Path(i)));
  }
  EXPECT_FALSE(fsys::exists(out / names_[5]));
}

TEST_F(FilesQueueTest, AMoveIntoItsOwnFolderIsRefused) {
  Queue(T::ptMove, {0, 1});
  Click(shared_.QueueGroupProcess[ZEMProcessTypeToInt(T::ptMove)]);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "Item \"" + Path(0) + "\" already in source folder");
  EXPECT_EQ(shared_.Queue().List(T::ptMove).size(), 2u);
  EXPECT_TRUE(actions_->Processes().empty());
  // From another folder the move runs.
  const fsys::path out = profile_.home() / "out";
  fsys::create_directories(out);
  Browse(out, 0);
  Click(shared_.QueueGroupProcess[ZEMProcessTypeToInt(T::ptMove)]);
  ASSERT_TRUE(WaitForActions());
  EXPECT_TRUE(fsys::exists(out / names_[0]));
  EXPECT_FALSE(fsys::exists(Path(0)));
}

TEST_F(FilesQueueTest, ShareStartsOnePerTickedContact) {
  // The sidebar's contact links, as its reload makes them for the accepted
  // contacts.
  ui::TZEMTransformer* section = files_form_->Sections[2];
  std::vector<ui::T2DContactLink*> links;
  for (const auto& contact : test::SignedInProfile::Contacts()) {
    if (contact.auth != 1 || links.size() == 3) continue;
    links.push_back(new ui::T2DContactLink(section->Vertical(), QString::fromStdString(contact.pin)));
  }
  ASSERT_EQ(links.size(), 3u);
  ui::TZEMButton* process = shared_.QueueGroupProcess[ZEMProcessTypeToInt(T::ptShare)];

  Select({names_[0], names_[1]});
  Click(shared_.SelectionBar[3]);
  ASSERT_EQ(shared_.Queue().List(T::ptShare).size(), 2u);
  for (auto* link : links) EXPECT_TRUE(link->isCheckable());
  EXPECT_TRUE(section->Dropped());
  EXPECT_FALSE(process->isEnabled());

  // Ticked as a person ticks: the check box's change event.
  for (auto* link : {links[0], links[2]}) {
    link->Check()->SetChecked(true);
    link->Check()->OnChange(link->Check());
  }
  EXPECT_TRUE(process->isEnabled());
  links[2]->Check()->SetChecked(false);
  links[2]->Check()->OnChange(links[2]->Check());
  links[1]->Check()->SetChecked(true);
  links[1]->Check()->OnChange(links[1]->Check());

  const size_t before = actions_->Processes().size();
  Click(process);
  ASSERT_EQ(actions_->Processes().size(), before + 2);
  std::vector<std::string> pins;
  for (size_t i = before; i < actions_->Processes().size(); ++i) {
    TFileProcess& share = actions_->Processes().at(i);
    EXPECT_EQ(share.ProcessType, T::ptShare);
    EXPECT_EQ(share.Files.size(), 2u);
    pins.push_back(share.PIN);
  }
  EXPECT_EQ(pins, (std::vector<std::string>{links[0]->PIN().toStdString(),
                                            links[1]->PIN().toStdString()}));
  EXPECT_TRUE(shared_.Queue().Empty(T::ptShare));
  for (auto* link : links) EXPECT_FALSE(link->isCheckable());
  for (size_t i = actions_->Processes().size(); i > 0; --i) actions_->Processes().StopProcess(i - 1);
  WaitForActions();
}

}  // namespace
}  // namespace taliq::fileops
