// The explorer's answers to the user, with real mouse and keyboard events
// through QTest on the offscreen window: clicks either side of the
// double-click window, a slow second click that renames, the lasso, Shift
// ranges, right clicks, Ctrl+wheel, renames through the real local adapter
// with the message boxes' four texts and refused names, and drops.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "tests/ui/widgets/explorer_test_support.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/html_text.h"
#include "ui/framework/info_box.h"
#include "ui/framework/info_box_form.h"
#include "ui/framework/text_editor.h"
#include "ui/framework/transformer.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/explorer_drop.h"

namespace taliq::ui {
namespace {

namespace fsys = std::filesystem;

class ExplorerInputTest : public testing::ExplorerWorld {
 protected:
  ExplorerInputTest() : explorer_(nullptr, TZEMExplorerType::etFileStructure) {
    explorer_.ClickTimers.start = [this](std::chrono::milliseconds after,
                                         std::function<void()> tick) {
      timers_[++last_timer_] = {now_ + static_cast<uint32_t>(after.count()), std::move(tick)};
      return last_timer_;
    };
    explorer_.ClickTimers.stop = [this](platform::TimerId id) { timers_.erase(id); };
    explorer_.OnSelectionChanged = [this](QObject* sender) { selections_.push_back(sender); };
    explorer_.OnRightMouseItemClick = [this](QObject* sender) { right_clicks_.push_back(sender); };
    explorer_.OnMainPathChanged = [this](tfs_taliq_adapter*, const std::string& path) {
      opened_.push_back(path);
    };
  }
  ~ExplorerInputTest() override { CurrentApplicationID = 0; }

  void Show(int size, bool picture = false) {
    ListSample(explorer_, size, 760, 560, picture);
    explorer_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&explorer_));
  }

  TZEMAdvancedSelectableResource& Item(size_t index) { return *explorer_.VisualItems()[index]; }
  // The middle of the item's picture (labels, pictures and the selector
  // let the pointer through to the cell; the rename field would not).
  QPoint CentreOf(size_t index) {
    const TZEMAdvancedSelectableResource& item = Item(index);
    const QWidget* picture = item.Thumbnail != nullptr ? static_cast<QWidget*>(item.Thumbnail)
                                                       : item.Notification;
    return item.Layout->pos() + picture->geometry().center();
  }
  void Hover(size_t index) { QTest::mouseMove(explorer_.windowHandle(), CentreOf(index)); }
  // Moves the tick clock to `to`, firing the click timers that come due on
  // the way, the earliest first, each at its own time.
  void MoveClockTo(uint32_t to) {
    ASSERT_GE(to, now_) << "the clock never runs back";
    for (;;) {
      auto due = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
        return a.second.due < b.second.due;
      });
      if (due == timers_.end() || due->second.due > to) break;
      now_ = std::max(now_, due->second.due);
      const std::function<void()> tick = std::move(due->second.tick);
      timers_.erase(due);
      tick();
    }
    now_ = to;
  }
  // A click on item `index`, `after` ms of the tick clock after the last.
  void ClickItem(size_t index, uint32_t after, Qt::MouseButton button = Qt::LeftButton,
                 Qt::KeyboardModifiers modifiers = {}) {
    last_click_ += after;
    MoveClockTo(last_click_);
    QTest::mouseClick(explorer_.windowHandle(), button, modifiers, CentreOf(index));
  }
  // Lets the running click timers end: the clock moves on to the last.
  void Settle() {
    uint32_t last = now_;
    for (const auto& [id, timer] : timers_) last = std::max(last, timer.due);
    MoveClockTo(last);
  }
  std::vector<size_t> Selected() {
    std::vector<size_t> selected;
    for (size_t i = 0; i < explorer_.VisualItems().size(); ++i) {
      if (Item(i).Selected) selected.push_back(i);
    }
    return selected;
  }
  std::string PathOf(size_t index) { return Item(index).FullPath.toStdString(); }

  // The click timers by id, with the tick time each is due at. Declared
  // before the explorer, which stops its timers as it goes.
  struct FakeTimer {
    uint32_t due = 0;
    std::function<void()> tick;
  };
  std::map<platform::TimerId, FakeTimer> timers_;
  platform::TimerId last_timer_ = 0;
  uint32_t last_click_ = now_;
  TZEMElementsExplorer explorer_;
  std::vector<QObject*> selections_;
  std::vector<QObject*> right_clicks_;
  std::vector<std::string> opened_;
};

TEST_F(ExplorerInputTest, TwoClicksEitherSideOfTheDoubleClickWindow) {
  Show(128);
  // The single click reports the selection 250 ms after the first release
  // and the double click opens 10 ms after the second; whichever comes
  // first stops the other. A second click inside the 300 ms window but so
  // late that the report comes first opens nothing; one after the report
  // opens too.
  struct Case {
    uint32_t spacing;
    bool opens;
    size_t selections;
  };
  for (const Case c :
       {Case{0, true, 0}, Case{150, true, 0}, Case{239, true, 0}, Case{245, false, 1},
        Case{260, true, 1}, Case{299, true, 1}, Case{300, false, 2}, Case{450, false, 2}}) {
    SCOPED_TRACE(c.spacing);
    selections_.clear();
    opened_.clear();
    ClickItem(2, 5000);
    ClickItem(2, c.spacing);
    Settle();
    EXPECT_EQ(opened_, c.opens ? std::vector<std::string>{PathOf(2)} : std::vector<std::string>{});
    ASSERT_EQ(selections_.size(), c.selections);
    for (QObject* sender : selections_) EXPECT_EQ(sender, Item(2).Layout);
  }
  // A on the first release, B within the window: B opens.
  opened_.clear();
  ClickItem(2, 5000);
  ClickItem(3, 120);
  Settle();
  EXPECT_EQ(opened_, std::vector<std::string>{PathOf(3)});
}

TEST_F(ExplorerInputTest, ASlowSecondClickOpensTheRenameFieldAndAThirdClosesIt) {
  Show(72);
  Hover(3);
  // The element controls follow the pointer into the cell and stay while
  // it moves there.
  QTest::mouseMove(explorer_.windowHandle(), CentreOf(3) + QPoint(3, 3));
  ASSERT_EQ(explorer_.Holder()->parentWidget(), Item(3).Layout);
  EXPECT_TRUE(explorer_.Holder()->isVisible());
  EXPECT_TRUE(explorer_.Control(1)->isVisible());
  ClickItem(3, 0);
  Settle();
  ASSERT_TRUE(explorer_.Holder()->isVisible());
  ClickItem(3, 400);
  EXPECT_FALSE(explorer_.RenameField()->isVisible());
  ClickItem(3, 600);
  TZEMTransformer* field = explorer_.RenameField();
  ASSERT_TRUE(field->isVisible());
  EXPECT_EQ(field->parentWidget(), Item(3).Layout);
  EXPECT_EQ(field->GetText(), "a.txt");
  EXPECT_TRUE(Item(3).WhiteName->isHidden());
  ClickItem(3, 600);
  EXPECT_FALSE(field->isVisible());
  EXPECT_FALSE(Item(3).WhiteName->isHidden());
  // Over the background they go.
  QTest::mouseMove(explorer_.windowHandle(), QPoint(3, 3));
  EXPECT_FALSE(explorer_.Holder()->isVisible());
}

TEST_F(ExplorerInputTest, LassoShiftAndRightClicks) {
  Show(128);
  ASSERT_EQ(explorer_.Columns(), 3);
  // A lasso from the top-left margin to the middle of the second row's
  // second cell takes the four cells it touches.
  QTest::mousePress(explorer_.windowHandle(), Qt::LeftButton, {}, QPoint(4, 4));
  QTest::mouseMove(explorer_.windowHandle(), CentreOf(4));
  EXPECT_TRUE(explorer_.LassoFrame()->isVisible());
  EXPECT_EQ(Selected(), (std::vector<size_t>{0, 1, 3, 4}));
  QTest::mouseRelease(explorer_.windowHandle(), Qt::LeftButton, {}, CentreOf(4));
  EXPECT_FALSE(explorer_.LassoFrame()->isVisible());
  ASSERT_EQ(selections_.size(), 1u);
  EXPECT_EQ(selections_[0], &explorer_);
  Settle();

  // A plain click keeps one item; Shift adds; without MultiSelect it does not.
  ClickItem(0, 5000);
  ClickItem(2, 1000, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(Selected(), (std::vector<size_t>{0, 2}));
  ClickItem(5, 1000);
  EXPECT_EQ(Selected(), std::vector<size_t>{5});
  explorer_.MultiSelect = false;
  ClickItem(1, 1000, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(Selected(), std::vector<size_t>{1});
  Settle();

  // A right click selects at once, keeps the others and raises its event
  // without waiting for a timer.
  selections_.clear();
  ClickItem(4, 1000, Qt::RightButton);
  ASSERT_EQ(right_clicks_.size(), 1u);
  EXPECT_EQ(right_clicks_[0], Item(4).Layout);
  EXPECT_EQ(Selected(), (std::vector<size_t>{1, 4}));
  Settle();
  EXPECT_TRUE(selections_.empty());
}

TEST_F(ExplorerInputTest, CtrlWheelStepsTheSizeAcrossTheListGridThreshold) {
  Show(100);
  auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
    const QPointF at(5, 5);
    QWheelEvent event(at, explorer_.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&explorer_, &event);
  };
  wheel(120, Qt::ControlModifier);
  EXPECT_EQ(explorer_.GetSize(), 108);
  EXPECT_EQ(explorer_.CellWidth(), 108 + 20 + 40);
  EXPECT_EQ(Item(0).Thumbnail->height(), explorer_.CellWidth() - 10 - 50);
  wheel(-120, Qt::ControlModifier);
  EXPECT_EQ(explorer_.GetSize(), 100);
  EXPECT_EQ(explorer_.CellWidth(), 100 + 20 + 128);
  // The owner holds the size in bounds.
  explorer_.OnScaleChanged = [](int32_t& value) { value = std::min(value, 100); };
  wheel(120, Qt::ControlModifier);
  EXPECT_EQ(explorer_.GetSize(), 100);
  // Without Ctrl the wheel scrolls; with the wheel off it only scrolls.
  explorer_.OnScaleChanged = nullptr;
  explorer_.EnableMouseWheel = false;
  wheel(120, Qt::ControlModifier);
  EXPECT_EQ(explorer_.GetSize(), 100);
}

// Renames through the real local adapter: the four texts of the message
// boxes, refused names in the field's prompt, and a rename that lands.
class ExplorerRenameTest : public ExplorerInputTest {
 protected:
  ExplorerRenameTest() {
    box_ = std::make_unique<TInfoBoxForm>();
    InfoBoxForm = box_.get();
    window_.SetBounds(100, 80, 800, 600);
    Windows().FilesForm.Set(&window_);
    CurrentApplicationID = 5;
    InfoBoxSettingReader = [](const std::string&) { return false; };
  }
  ~ExplorerRenameTest() override {
    InfoBoxSettingReader = nullptr;
    Windows().FilesForm.Clear();
    InfoBoxForm = nullptr;
  }

  void OpenRenameOn(size_t index) {
    Hover(index);
    ClickItem(index, 5000);
    Settle();
    ClickItem(index, 600);
    ASSERT_TRUE(explorer_.RenameField()->isVisible());
  }

  // Types `name` into the open field and presses Enter; the text of the
  // message box that answers, empty when none shows.
  QString Enter(const QString& name) {
    QLineEdit* edit = explorer_.RenameField()->Edit();
    edit->selectAll();
    QTest::keyClicks(edit, name);
    QString shown;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!InfoBoxManager().Showing() || !box_->isVisible()) return;
      poll.stop();
      shown = box_->Description()->GetStrippedHTMLText();
      TZEMButton* ok = InfoBoxManager().Buttons().at(0);
      ok->OnClick(ok);
    });
    poll.start();
    QTest::keyClick(edit, Qt::Key_Return);
    return shown;
  }

  TTaliq2DForm window_;
  std::unique_ptr<TInfoBoxForm> box_;
};

TEST_F(ExplorerRenameTest, TheFourTextsAndANameThatLands) {
  Show(72);
  struct Case {
    size_t index;
    QString name;
    std::function<void()> before;
    QString text;
  };
  const std::string dir = folder_ + "/";
  const Case cases[] = {
      {3, "B.txt", nullptr, "File \"B.txt\" already exists!"},
      {1, "Zeta", nullptr, "Directory \"Zeta\" already exists!"},
      {3, "gone.txt", [&] { fsys::rename(dir + "a.txt", dir + "moved.txt"); },
       "Unable to create file \"gone.txt\"!"},
      {0, "Zed", [&] { fsys::remove(dir + "Zeta"); }, "Unable to create directory \"Zed\"!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const std::string before = PathOf(c.index);
    OpenRenameOn(c.index);
    if (c.before) c.before();
    EXPECT_EQ(Enter(c.name), c.text);
    // The field stays open with the typed name; the item keeps its own.
    EXPECT_TRUE(explorer_.RenameField()->isVisible());
    EXPECT_EQ(explorer_.RenameField()->GetText(), c.name);
    EXPECT_EQ(PathOf(c.index), before);
    QTest::keyClick(explorer_.RenameField()->Edit(), Qt::Key_Escape);
    EXPECT_FALSE(explorer_.RenameField()->isVisible());
    EXPECT_TRUE(Selected().empty());
    Settle();
  }
  fsys::rename(dir + "moved.txt", dir + "a.txt");
  OpenRenameOn(2);
  EXPECT_EQ(Enter("Bee & co.txt"), "");
  EXPECT_FALSE(explorer_.RenameField()->isVisible());
  EXPECT_TRUE(fsys::exists(dir + "Bee & co.txt"));
  EXPECT_FALSE(fsys::exists(dir + "B.txt"));
  EXPECT_EQ(Item(2).FullName, "Bee & co.txt");
  EXPECT_EQ(PathOf(2), dir + "Bee & co.txt");
  EXPECT_EQ(Item(2).WhiteName->ShownText(), "Bee & co.txt");
  EXPECT_FALSE(Item(2).WhiteName->isHidden());
}

TEST_F(ExplorerRenameTest, RefusedNamesStayInTheField) {
  Show(72);
  const std::string dir = folder_ + "/";
  for (const QString& name : {QString("x/y"), QString("x\\y"), QString(".."), QString(".")}) {
    SCOPED_TRACE(name.toStdString());
    OpenRenameOn(3);
    EXPECT_EQ(Enter(name), "");
    EXPECT_TRUE(explorer_.RenameField()->isVisible());
    EXPECT_FALSE(explorer_.RenameField()->GetPrompt().isEmpty());
    EXPECT_EQ(PathOf(3), dir + "a.txt");
    EXPECT_TRUE(fsys::exists(dir + "a.txt"));
    QTest::keyClick(explorer_.RenameField()->Edit(), Qt::Key_Escape);
    Settle();
  }
  // An empty field is refused too, and Enter on the unchanged name closes.
  OpenRenameOn(3);
  explorer_.RenameField()->Edit()->clear();
  QTest::keyClick(explorer_.RenameField()->Edit(), Qt::Key_Return);
  EXPECT_TRUE(explorer_.RenameField()->isVisible());
  EXPECT_EQ(explorer_.RenameField()->GetPrompt(), "Type a name");
  QTest::keyClick(explorer_.RenameField()->Edit(), Qt::Key_Escape);
  Settle();
  OpenRenameOn(3);
  QTest::keyClick(explorer_.RenameField()->Edit(), Qt::Key_Return);
  EXPECT_FALSE(explorer_.RenameField()->isVisible());
  EXPECT_EQ(PathOf(3), dir + "a.txt");
}

// Drops onto explorer cells: files from outside (file URLs, local files
// only), the selection dragged inside the program, and the refusals.
TEST_F(ExplorerInputTest, DropsStartCopiesAndShares) {
  Show(128);
  auto drop = [&](TZEMElementsExplorer& target, const QMimeData* data, QPoint at) {
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(&target, &enter);
    QDropEvent event(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(&target, &event);
    return enter.isAccepted();
  };
  const std::string outside = (profile_.home() / "outside").string();
  fsys::create_directories(outside);
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) std::ofstream(outside + "/" + name);
  auto files = FileDrop({outside + "/one.txt", outside + "/two.txt", outside + "/three.txt"});
  files->setUrls(files->urls() << QUrl("https://example.invalid/remote.txt"));

  // Off by default.
  EXPECT_FALSE(drop(explorer_, files.get(), CentreOf(1)));
  EXPECT_TRUE(started_.empty());
  explorer_.DragDropPanelSupport = true;

  // Onto the folder "alpha": a copy of the three local files there.
  EXPECT_TRUE(drop(explorer_, files.get(), CentreOf(1)));
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].type, TZEMProcessType::ptCopy);
  EXPECT_EQ(started_[0].files, (std::vector<std::string>{outside + "/one.txt",
                                                          outside + "/two.txt",
                                                          outside + "/three.txt"}));
  EXPECT_EQ(started_[0].sources[0], outside + "/");
  EXPECT_EQ(started_[0].adapters[0], fs().LocalAdapter());
  EXPECT_EQ(started_[0].destination, PathOf(1));
  // Onto a file's cell or the background: into the folder shown.
  drop(explorer_, files.get(), CentreOf(3));
  drop(explorer_, files.get(), QPoint(3, 3));
  ASSERT_EQ(started_.size(), 3u);
  EXPECT_EQ(started_[1].destination, folder_);
  EXPECT_EQ(started_[2].destination, folder_);

  // The selection dragged inside the program onto the folder "Zeta".
  ClickItem(2, 5000);
  ClickItem(3, 1000, Qt::LeftButton, Qt::ShiftModifier);
  Settle();
  auto selection = SelectionMimeData(explorer_.SelectedPaths());
  EXPECT_TRUE(drop(explorer_, selection.get(), CentreOf(0)));
  ASSERT_EQ(started_.size(), 4u);
  EXPECT_EQ(started_[3].type, TZEMProcessType::ptCopy);
  EXPECT_EQ(started_[3].files, (std::vector<std::string>{PathOf(2), PathOf(3)}));
  EXPECT_EQ(started_[3].destination, PathOf(0));
  // A selection text that another program put together is refused.
  QMimeData forged;
  forged.setData(kExplorerSelectionMime, "not-our-token\n/etc/passwd\n");
  EXPECT_FALSE(drop(explorer_, &forged, CentreOf(0)));
  EXPECT_EQ(started_.size(), 4u);

  // Onto a contact of a contacts explorer: a share with that contact.
  TZEMElementsExplorer contacts(nullptr, TZEMExplorerType::etContactsList);
  contacts.resize(760, 560);
  contacts.DragDropPanelSupport = true;
  const std::string pin = test::SignedInProfile::Contacts()[0].pin;
  TExplorerEntry entry;
  entry.Path = QString::fromStdString(pin);
  entry.PIN = entry.Path;
  entry.Name = "Grace Hopper";
  contacts.InternalResourceAvailable(nullptr, entry);
  contacts.SetThumbSize(128);
  contacts.show();
  drop(contacts, files.get(), contacts.VisualItems()[0]->Layout->geometry().center());
  ASSERT_EQ(started_.size(), 5u);
  EXPECT_EQ(started_[4].type, TZEMProcessType::ptShare);
  EXPECT_EQ(started_[4].files.size(), 3u);
  EXPECT_EQ(started_[4].destination, pin);
}

}  // namespace
}  // namespace taliq::ui
