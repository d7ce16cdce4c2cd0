// The file window and the file popup with the shared content built into
// them, over the signed-in profile's temporary HOME and two fake volumes:
// the controls Init makes, the image sets by target application, the
// geometry settings, the path changes (open, decrypt, download, list), the
// thumbnail-size clamp, the empty texts, the drive links, the popup's
// folder choice behind the Actions window's "Accept", and contact texts
// through the real dispatcher to the shared content.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWindow>
#include <QtTest/QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/fileops/files_processor.h"
#include "app/fileops/shared_content.h"
#include "app/fileops/visual_process.h"
#include "app/windows/file_windows.h"
#include "app/windows/private_copies.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/folders.h"
#include "fs/tfs.h"
#include "identity/table_store.h"
#include "identity/network_session.h"
#include "identity/tuid.h"
#include "overlay/session_dispatcher.h"
#include "overlay/sessions.h"
#include "tests/app/windows/widget_tree.h"
#include "tests/identity/support/account_fixture.h"
#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/loader.h"
#include "ui/framework/panels.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::windows {
namespace {

namespace fsys = std::filesystem;
using ui::testing::SpinUntil;

void Write(const fsys::path& path, const std::string& text) {
  fsys::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A second, read-only connection to the settings file: its data version
// moves whenever the store writes to the file.
class SettingsFileWatch {
 public:
  explicit SettingsFileWatch(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~SettingsFileWatch() { sqlite3_close(db_); }
  SettingsFileWatch(const SettingsFileWatch&) = delete;
  SettingsFileWatch& operator=(const SettingsFileWatch&) = delete;

  bool open() const { return db_ != nullptr; }
  int64_t Version() const {
    sqlite3_stmt* statement = nullptr;
    int64_t version = -1;
    if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      version = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return version;
  }

 private:
  sqlite3* db_ = nullptr;
};

mode_t Mode(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

class FileWindowsTest : public ui::testing::QtTest {
 protected:
  // `current` is the running application; with `later` the file windows
  // wait for their first use, as the contacts application makes them.
  explicit FileWindowsTest(uint8_t target = 5, uint8_t current = 5, bool later = false) {
    ui::Windows().Clear();
    CurrentApplicationID = current;
    TargetApplicationID = target;
    volumes_ = profile_.home() / "volumes";
    fsys::create_directories(volumes_ / "Backup Disk");
    fsys::create_directories(volumes_ / "Camera");
    setenv("TALIQ_VOLUMES_ROOT", volumes_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (profile_.home() / "run").c_str(), 1);
    fsys::create_directories(profile_.home() / "run");
    actions_ = std::make_unique<fileops::TFilesProcessor>(
        fileops::FileProcessServices{&files_, &profile_.uid()});
    files_form_ = std::make_unique<TFilesForm>(later);
    popup_form_ = std::make_unique<TPopupForm>(later);
    ui::Windows().FilesProcessor.Set(actions_.get());
    ui::Windows().FilesForm.Set(files_form_.get());
    ui::Windows().PopupForm.Set(popup_form_.get());
    ui::Windows().SharedContent.Set(&shared_);
    shared_.PlaySound = [](const std::string&) {};
    shared_.Trace = [this](std::string_view handler) { handled_.emplace_back(handler); };
    // As the runtime's list does, sessions read from a text turn so that
    // the outgoing side is the other end.
    sessions_.SetOwnPinSource([this] { return profile_.own_pin(); });
    overlay::DispatcherOptions options;
    options.store = &profile_.uid();
    options.sessions = &sessions_;
    options.manual_ticks = true;
    dispatcher_ = std::make_unique<overlay::SessionDispatcher>(std::move(options));
    dispatcher_->Hook();
    // Another application's main window takes the contacts panels.
    if (current != 5) other_main_ = std::make_unique<ui::TTaliq2DForm>();
    shared_.Init(current == 5 ? static_cast<ui::TTaliq2DForm*>(files_form_.get())
                              : other_main_.get(),
                 {.store = &profile_.uid(),
                  .sessions = dispatcher_.get(),
                  .files = &files_,
                  .popup_files = &popup_files_,
                  .session_list = &sessions_});
    shared_.SetupUID();
    TFileBrowserWindow::OpenHook() = [this](const std::string& path) { opened_.push_back(path); };
  }
  ~FileWindowsTest() override {
    TFileBrowserWindow::OpenHook() = nullptr;
    shared_.Done();
    dispatcher_->Unhook();
    popup_form_.reset();
    files_form_.reset();
    other_main_.reset();
    actions_.reset();
    ui::Windows().Clear();
    process().fs_popup.reset();
    process().fs.reset();
    ClearPrivateCopies();
    unsetenv("TALIQ_VOLUMES_ROOT");
    unsetenv("XDG_RUNTIME_DIR");
    CurrentApplicationID = 0;
    TargetApplicationID = 0;
  }

  static tfs& Install(std::unique_ptr<FileSystemService>& slot) {
    slot = std::make_unique<tfs>();
    return *dynamic_cast<tfs*>(slot.get());
  }

  // The names the explorer lists, once the listing of `folder` is in.
  std::vector<std::string> Listed(size_t expected) {
    SpinUntil([&] { return files_form_->Explorer->VisualItems().size() >= expected; });
    std::vector<std::string> names;
    for (const auto* item : files_form_->Explorer->VisualItems()) {
      names.push_back(item->FullName.toStdString());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ui::QtMainThread main_;
  platform::ScopedMainThread scoped_{main_};
  test::SignedInProfile profile_{test::SignedInProfile::SignIn::kDirect, 5};
  fsys::path volumes_;
  // The process's file systems, as the program has them (the explorer lays
  // out under the main one).
  tfs& files_ = Install(process().fs);
  tfs& popup_files_ = Install(process().fs_popup);
  std::unique_ptr<fileops::TFilesProcessor> actions_;
  std::unique_ptr<TFilesForm> files_form_;
  std::unique_ptr<TPopupForm> popup_form_;
  std::unique_ptr<ui::TTaliq2DForm> other_main_;
  overlay::tsessions sessions_;
  std::unique_ptr<overlay::SessionDispatcher> dispatcher_;
  fileops::TZEMSharedContent shared_;
  std::vector<std::string> opened_;
  // The shared content's handlers in the order they ran.
  std::vector<std::string> handled_;
};

TEST_F(FileWindowsTest, InitBuildsTheSharedControls) {
  ASSERT_NE(files_form_->Explorer, nullptr);
  ASSERT_NE(popup_form_->Explorer, nullptr);
  EXPECT_TRUE(files_form_->Explorer->MultiSelect);
  EXPECT_FALSE(popup_form_->Explorer->MultiSelect);
  for (fileops::TFileWindowBase* w : {static_cast<fileops::TFileWindowBase*>(files_form_.get()),
                                      static_cast<fileops::TFileWindowBase*>(popup_form_.get())}) {
    EXPECT_NE(w->TopGlass, nullptr);
    EXPECT_NE(w->LeftGlass, nullptr);
    EXPECT_NE(w->RightGlass, nullptr);
    EXPECT_NE(w->Spinner, nullptr);
    EXPECT_NE(w->ThumbSlider, nullptr);
    EXPECT_NE(w->InfoBlock, nullptr);
    EXPECT_NE(w->GroupBox, nullptr);
    EXPECT_NE(w->Background, nullptr);
  }
  EXPECT_FALSE(popup_form_->ViewButton->isEnabled());
  EXPECT_FALSE(popup_form_->HistoryButton->isEnabled());
  EXPECT_TRUE(files_form_->ViewButton->isEnabled());
  EXPECT_FALSE(files_form_->SortButton->isEnabled());

  ASSERT_EQ(shared_.SelectionBar.size(), 5u);
  const std::vector<QString> hints = {"Encrypt", "Copy", "Move", "Share", "Delete"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(shared_.SelectionBar[i]->Hint(), hints[i]);
    EXPECT_EQ(shared_.SelectionBar[i]->isEnabled(), i == 3) << "only sharing is offered at once";
  }
  ASSERT_EQ(shared_.QueueGroupBox.size(), 8u);
  const std::vector<QString> queues = {"Copy Queue",    "Move Queue",  "Delete Queue",
                                       "Encrypt Queue", "Decrypt Queue", "Share Queue",
                                       "Receive Queue", "Download Queue"};
  const std::vector<QString> styles = {"gray", "blue", "red", "blue", "blue", "blue", "green",
                                       "blue"};
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_TRUE(shared_.QueueGroupBox[k]->isHidden());
    EXPECT_EQ(shared_.QueueGroupInfo[k]->text(), queues[k]);
    EXPECT_EQ(shared_.QueueGroupProcess[k]->Text(), "Process");
    EXPECT_EQ(shared_.QueueGroupProcess[k]->Style(), styles[k]);
    EXPECT_EQ(shared_.QueueGroupClose[k]->Hint(), "Clear queue");
  }
  EXPECT_EQ(files_form_->SectionLabel->text(), "Linux Specific");
  EXPECT_EQ(files_form_->SystemLinks[0]->GetText(), "System Properties");
  EXPECT_EQ(files_form_->SystemLinks[1]->GetText(), "Context Menu");
  ASSERT_NE(shared_.AddNetworkDrive, nullptr);
  EXPECT_TRUE(shared_.AddNetworkDrive->isHidden());
  EXPECT_EQ(shared_.AddRemote->GetText(), "Add new location");
  EXPECT_EQ(shared_.AddContacts->GetText(), "Add new contact");
  EXPECT_EQ(shared_.AddGroups->GetText(), "Add new group");
  for (ui::T2DLink* link : files_form_->PlaceLinks) EXPECT_EQ(link->Explorer, files_form_->Explorer);
  EXPECT_EQ(shared_.DisplayState, fileops::TDisplayState::dsFileSystem);
}

TEST_F(FileWindowsTest, ResizeWritesTheGeometryUnlessMaximised) {
  tuid& store = profile_.uid();
  files_form_->Show();
  files_form_->SetBounds(40, 50, 820, 630);
  SpinUntil([&] { return store.GetConfigValue("width_5").AsInt() == 820; }, 2000);
  EXPECT_EQ(store.GetConfigValue("width_5").AsInt(), 820);
  EXPECT_EQ(store.GetConfigValue("height_5").AsInt(), 630);
  EXPECT_EQ(store.GetConfigValue("left_5").AsInt(), files_form_->x());
  EXPECT_EQ(store.GetConfigValue("top_5").AsInt(), files_form_->y());
  files_form_->WindowState.Include(ui::TApplicationStates::msMaximized);
  files_form_->resize(900, 700);
  QApplication::processEvents();
  EXPECT_EQ(store.GetConfigValue("width_5").AsInt(), 820) << "not while maximised";
  files_form_->Hide();
}

// What a person reaches on the file window, by clicks and keys on the
// window: the account button beside the path field, a typed location and
// Enter in the path field, eight places with eight pictures, the header
// that moves the window and the grip that sizes it.
TEST_F(FileWindowsTest, HeaderPathFieldAndGripsAnswerThePerson) {
  fsys::create_directories(profile_.home() / "docs");
  files_form_->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(files_form_.get()));
  QWidget* window = files_form_.get();
  const auto at = [window](QWidget* w, QPoint p) { return w->mapTo(window, p); };

  int logins = 0;
  shared_.AccountShowLogin = [&logins] { ++logins; };
  ui::TZEMAdvancedButton* account = files_form_->AccountButton;
  ASSERT_NE(account, nullptr);
  EXPECT_FALSE(files_form_->PathField()->geometry().intersects(account->geometry()));
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at(account, account->rect().center()));
  EXPECT_EQ(logins, 1);

  QLineEdit* path = files_form_->PathField();
  const auto type_path = [&](const std::string& text) {
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at(path, path->rect().center()));
    path->selectAll();
    for (char c : text) QTest::keyClick(window->windowHandle(), c);
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
  };
  const std::string docs = (profile_.home() / "docs").string();
  type_path(docs);
  EXPECT_EQ(files_form_->PathText().toStdString(), docs);
  type_path(docs + "/no such folder");
  EXPECT_EQ(files_form_->PathText().toStdString(), docs);
  EXPECT_EQ(path->text().toStdString(), docs);

  std::set<QString> pictures;
  for (ui::T2DLink* link : files_form_->PlaceLinks) pictures.insert(link->GetImage());
  EXPECT_EQ(pictures.size(), 8u);

  // Left of the title the header is bare: a drag there moves the window.
  const QPoint start = window->pos();
  const QPoint bare = at(files_form_->Header, QPoint(6, files_form_->Header->height() - 4));
  const QPoint to = window->mapToGlobal(bare) + QPoint(-20, -10);
  QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, bare);
  QTest::mouseMove(window->windowHandle(), window->mapFromGlobal(to));
  // The window followed: the pointer is where it was pressed on it again.
  QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, window->mapFromGlobal(to));
  EXPECT_EQ(window->pos(), start + QPoint(-20, -10));

  QWidget* grip = files_form_->Grips()[1];
  ASSERT_TRUE(grip->isVisible());
  const QSize size = window->size();
  const QPoint corner = at(grip, grip->rect().center());
  QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, corner);
  QTest::mouseMove(window->windowHandle(), corner + QPoint(-30, -20));
  QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, corner + QPoint(-30, -20));
  EXPECT_EQ(window->size(), size - QSize(30, 20));
  // Far past its minimum the window stops there.
  const QPoint inner = at(grip, grip->rect().center());
  QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, inner);
  QTest::mouseMove(window->windowHandle(), inner - QPoint(2000, 2000));
  QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, inner - QPoint(2000, 2000));
  EXPECT_EQ(window->size(), window->minimumSize());
  EXPECT_FALSE(window->minimumSize().isEmpty());
  window->resize(size);
  window->grab().save("app_windows_file_window_header.png", "PNG");
  files_form_->Hide();
}

// A right glass panel that shows (the queue) ends the explorer at its rim
// rather than covering the explorer's right column; once it has slid out,
// nothing of it stays over the explorer.
TEST_F(FileWindowsTest, TheRightPanelAndTheExplorerShareTheBody) {
  files_form_->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(files_form_.get()));
  ui::TZEMGlassMenu* glass = files_form_->RightGlass;
  ASSERT_NE(glass, nullptr);
  const int full = files_form_->Explorer->width();
  auto* layout = new QWidget(files_form_->Body);
  layout->resize(200, 300);
  glass->SetNewLayout(layout);
  glass->show();
  glass->Show();
  ASSERT_TRUE(SpinUntil([&] { return !glass->Running(); }, 5000)) << "the panel sliding in";
  files_form_->FormResize();
  const QRect explorer = files_form_->Explorer->geometry();
  EXPECT_LT(explorer.width(), full);
  EXPECT_LE(explorer.right(), glass->x() + 38);
  files_form_->grab().save("app_windows_file_window_queue_panel.png", "PNG");
  glass->Hide();
  ASSERT_TRUE(SpinUntil([&] { return !glass->Running() && glass->isHidden(); }, 5000))
      << "the panel sliding out and leaving nothing";
  EXPECT_EQ(files_form_->Explorer->width(), full);
  files_form_->Hide();
}

// The widget chain Qt finds at `p` in `window`, innermost first, for a
// failure's message.
std::string ChainAt(QWidget* window, QPoint p) {
  std::string chain;
  for (QWidget* w = window->childAt(p); w != nullptr && w != window; w = w->parentWidget()) {
    chain += std::string(" < ") + w->metaObject()->className();
  }
  return chain.empty() ? " the window itself" : chain;
}

// A file clicked in the explorer shows the selection bar on the right glass
// panel; a click where the bar's Share button is drawn puts the file on the
// share list, whose block then shows; in the window's first size and in a
// larger one.
struct ShareSituation {
  const char* name;
  QSize window;
};

// Names the situation in the test's listing, rather than its bytes.
void PrintTo(const ShareSituation& situation, std::ostream* out) { *out << situation.name; }

class FileWindowsShareTest : public FileWindowsTest,
                             public ::testing::WithParamInterface<ShareSituation> {};

TEST_P(FileWindowsShareTest, TheSelectionBarsShareTakesAClickWhereItIsDrawn) {
  const ShareSituation& s = GetParam();
  const fsys::path home = profile_.home();
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) Write(home / "docs" / name, name);
  files_form_->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(files_form_.get()));
  QWidget* window = files_form_.get();
  files_form_->resize(s.window);
  ASSERT_TRUE(SpinUntil([&] { return window->size() == s.window; }, 5000));
  files_form_->OnMainPathChanged(files_.LocalAdapter(), (home / "docs").string());
  ASSERT_EQ(Listed(3).size(), 3u);
  ui::TZEMElementsExplorer* explorer = files_form_->Explorer;
  ui::TZEMGlassMenu* glass = files_form_->RightGlass;
  const auto at = [window](QWidget* w) { return w->mapTo(window, w->rect().center()); };
  // On the picture: the item's own buttons lie under its name.
  ui::TZEMAdvancedSelectableResource* item = explorer->VisualItems()[1];
  ASSERT_TRUE(
      SpinUntil([&] { return item->Thumbnail != nullptr && item->Thumbnail->isVisible(); }, 5000));
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at(item->Thumbnail));
  ASSERT_TRUE(SpinUntil(
      [&] {
        return glass->Showing() && !glass->Running() &&
               glass->CurrentLayout() == files_form_->RightPanel &&
               files_form_->TitleLabel->text() == "File" &&
               files_form_->InfoBlock->height() == files_form_->InfoBlock->MaxCollapseHeight();
      },
      5000))
      << "the selection shown on the right panel";

  constexpr size_t kShareList = 5;
  ASSERT_TRUE(shared_.QueueGroupInfo[kShareList]->isHidden());
  ui::TZEMAdvancedButton* share = shared_.SelectionBar[3];
  ASSERT_TRUE(share->isVisible() && share->isEnabled());
  EXPECT_TRUE(share->visibleRegion().contains(share->rect().center())) << "Share is drawn";
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at(share));
  EXPECT_TRUE(shared_.ShareQueueAvailable())
      << "the file waits on the share list; Qt finds there" << ChainAt(window, at(share));
  ui::TZEMTransformer* list = shared_.QueueGroupBox[kShareList];
  EXPECT_TRUE(SpinUntil(
      [&] {
        return shared_.QueueGroupInfo[kShareList]->isVisible() && list->isVisible() &&
               list->height() == list->MaxCollapseHeight();
      },
      5000))
      << "the share list's block shows";
  window->grab().save(QStringLiteral("app_windows_file_window_share_%1.png")
                          .arg(QString::fromUtf8(s.name).replace(' ', '_')),
                      "PNG");
  files_form_->Hide();
}

INSTANTIATE_TEST_SUITE_P(Situations, FileWindowsShareTest,
                         ::testing::Values(ShareSituation{"first size", QSize(800, 600)},
                                           ShareSituation{"larger", QSize(1100, 760)}),
                         [](const ::testing::TestParamInfo<ShareSituation>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST_F(FileWindowsTest, PathChangesOpenDecryptDownloadOrList) {
  const fsys::path home = profile_.home();
  Write(home / "docs/letter.txt", "Dear Charles");
  Write(home / "docs/secret.txt", "the engine's plans");
  Write(home / "docs/sub/inner.md", "x");
  tfs_taliq_adapter* local = files_.LocalAdapter();

  // A local file opens with its default application.
  files_form_->OnMainPathChanged(local, (home / "docs/letter.txt").string());
  EXPECT_EQ(opened_, std::vector<std::string>{(home / "docs/letter.txt").string()});

  // A folder is listed.
  files_form_->OnMainPathChanged(local, (home / "docs").string());
  EXPECT_EQ(files_form_->PathText().toStdString(), (home / "docs").string());
  EXPECT_EQ(Listed(3), (std::vector<std::string>{"letter.txt", "secret.txt", "sub"}));

  // A registered encrypted item opens as its decrypted copy, in the private
  // folder (gone after the sign-out at the end).
  actions_->StartProcess(TZEMProcessType::ptEncrypt,
                         {FileOperationItem((home / "docs/secret.txt").string(), local)}, "", 0);
  ASSERT_TRUE(SpinUntil([&] { return actions_->Processes().empty(); }));
  std::string encrypted;
  for (const auto& entry : fsys::directory_iterator(home / "docs")) {
    if (entry.path().extension() == ".qj") encrypted = entry.path().string();
  }
  ASSERT_FALSE(encrypted.empty());
  opened_.clear();
  files_form_->OnMainPathChanged(local, encrypted);
  ASSERT_EQ(opened_.size(), 1u) << files_form_->LastCopyError();
  const std::string copy = opened_[0];
  EXPECT_EQ(fsys::path(copy).parent_path().string(), PrivateCopiesFolder());
  EXPECT_EQ(fsys::path(copy).filename(), "secret.txt");
  EXPECT_EQ(Mode(copy), 0600u);
  EXPECT_EQ(Mode(PrivateCopiesFolder()), 0700u);
  std::ifstream in(copy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the engine's plans");
  EXPECT_TRUE(copy.find("/tmp/") == std::string::npos || copy.starts_with(home.string()));

  // An unregistered encrypted item is not opened.
  Write(home / "docs/stray.qj", "junk");
  opened_.clear();
  files_form_->OnMainPathChanged(local, (home / "docs/stray.qj").string());
  EXPECT_TRUE(opened_.empty());

  // A file on another adapter becomes a download in the Actions window.
  std::vector<TZEMProcessType> started;
  auto start = ui::Windows().StartProcess;
  ui::Windows().StartProcess = [&](TZEMProcessType type, std::vector<TAdapterFileInfo> items,
                                   std::string destination, int64_t known) {
    started.push_back(type);
    EXPECT_EQ(items.at(0).FileName, (home / "docs/letter.txt").string());
    EXPECT_EQ(items.at(0).Source, (home / "docs").string() + "/");
    start(type, std::move(items), std::move(destination), known);
  };
  files_form_->OnMainPathChanged(popup_files_.LocalAdapter(), (home / "docs/letter.txt").string());
  EXPECT_EQ(started, std::vector<TZEMProcessType>{TZEMProcessType::ptDownload});
  ui::Windows().StartProcess = start;

  // Signing out removes the decrypted copy.
  ASSERT_TRUE(fsys::exists(copy));
  ASSERT_TRUE(profile_.uid().StartLogout());
  EXPECT_TRUE(SpinUntil([&] { return !fsys::exists(copy); }, 2000));
}

// A contact's share control opens the popup for the file to share; the file
// picked there becomes one share with that contact. Closing the popup, a PIN
// that is no contact and a file gone meanwhile start nothing, and a sender
// that names no contact opens nothing.
// A left click on `control`'s window where the control is drawn.
void ClickWhereDrawn(QWidget* control) {
  QTest::mouseClick(control->window()->windowHandle(), Qt::LeftButton, {},
                    control->mapTo(control->window(), control->rect().center()));
}

TEST_F(FileWindowsTest, ViewAndHistoryAnswerClicksAndTheOwnPinSitsAtThePanelsFoot) {
  files_form_->Show();
  ASSERT_TRUE(SpinUntil([&] { return files_form_->windowHandle() != nullptr && files_form_->isVisible(); }, 2000));
  const int32_t size = files_form_->Explorer->GetSize();
  ClickWhereDrawn(files_form_->ViewButton);
  EXPECT_NE(files_form_->Explorer->GetSize(), size) << "the view button changes the thumbnails";
  ClickWhereDrawn(files_form_->HistoryButton);
  EXPECT_EQ(shared_.DisplayState, fileops::TDisplayState::fHistoryLastMonth);

  // The own PIN row stands at the left panel's foot, clear of the places.
  QLabel* pin = shared_.Contacts.PINLabel;
  ASSERT_NE(pin, nullptr);
  ASSERT_EQ(pin->parentWidget(), files_form_->LeftPanel);
  pin->setText(QString::fromStdString("PIN: " + profile_.own_pin()));
  pin->adjustSize();
  pin->show();
  for (const QSize window : {QSize(820, 640), QSize(900, 720)}) {
    files_form_->resize(window);
    SpinUntil([&] { return files_form_->size() == window; }, 2000);
    QWidget* panel = files_form_->LeftPanel;
    EXPECT_EQ(shared_.Contacts.fPinBevel->y(), panel->height() - 78);
    EXPECT_EQ(pin->y(), shared_.Contacts.fPinBevel->y() + shared_.Contacts.fPinBevel->height() + 4);
    EXPECT_TRUE(panel->rect().contains(pin->geometry())) << "the PIN is shown whole";
    for (ui::T2DLink* link : files_form_->PlaceLinks) {
      const QRect place(link->mapTo(panel, QPoint(0, 0)), link->size());
      EXPECT_FALSE(link->isVisible() && place.intersects(pin->geometry()))
          << link->GetText().toStdString() << " lies under the PIN";
    }
  }
}

// The overlay node stands before the store's thread starts and goes after it
// ends.
struct FakeNodeSlot {
  FakeNodeSlot() {
    auto made = std::make_unique<test::FakeNode>();
    node = made.get();
    process().zelk = std::move(made);
  }
  ~FakeNodeSlot() { process().zelk.reset(); }
  test::FakeNode* node = nullptr;
};

class FileWindowsWithNodeTest : protected FakeNodeSlot, public FileWindowsTest {};

TEST_F(FileWindowsWithNodeTest, TheOwnAvatarFollowsTheNodesConnection) {
  ui::T2DNotification own(files_form_->LeftPanel, QString::fromStdString(profile_.own_pin()));
  shared_.Avatar = &own;
  for (const bool connected : {false, true, false}) {
    node->fconnected = connected;
    if (connected) {
      shared_.OnConnect();
    } else {
      shared_.OnDisconnect();
    }
    EXPECT_EQ(own.Dimming(), !connected) << (connected ? "connected" : "disconnected");
  }
  shared_.Avatar = nullptr;
}

TEST_F(FileWindowsTest, AShareControlPicksAFileInThePopupAndSharesItWithTheContact) {
  const fsys::path home = profile_.home();
  Write(home / "docs/report.txt", "the figures");
  Write(home / "docs/gone.txt", "soon gone");
  profile_.uid().contact_add("1a2b3c4d", "Bee", "", 1, true);
  struct Started {
    TZEMProcessType type;
    std::vector<TAdapterFileInfo> items;
    std::string destination;
  };
  std::vector<Started> started;
  ui::Windows().StartProcess = [&](TZEMProcessType type, std::vector<TAdapterFileInfo> items,
                                   std::string destination, int64_t) {
    started.push_back({type, std::move(items), std::move(destination)});
  };

  ui::TZEMAdvancedButton unnamed;
  shared_.OnShareRequest(&unnamed);
  shared_.OnShareRequest(nullptr);
  EXPECT_TRUE(popup_form_->isHidden());

  struct Case {
    std::string pin;
    std::string file;  // empty: the popup is closed without a choice
    bool remove_first;
    bool shares;
  };
  for (const Case& c : {Case{"1a2b3c4d", "docs/report.txt", false, true},
                       Case{"1a2b3c4d", "", false, false},
                       Case{"9z9z9z9z", "docs/report.txt", false, false},
                       Case{"1a2b3c4d", "docs/gone.txt", true, false}}) {
    SCOPED_TRACE(c.pin + " " + c.file);
    started.clear();
    ui::TZEMAdvancedButton share;
    share.TagString = QString::fromStdString(c.pin);
    shared_.OnShareRequest(&share);
    ASSERT_TRUE(popup_form_->isVisible());
    EXPECT_EQ(popup_form_->SharePin(), c.pin);
    EXPECT_FALSE(popup_form_->FolderChoice());
    if (c.file.empty()) {
      popup_form_->Hide();
    } else {
      const fsys::path picked = home / c.file;
      if (c.remove_first) {
        // The copy goes before the popup's choice reaches the share.
        popup_form_->OnFinish = [&, finish = std::move(popup_form_->OnFinish)](bool confirmed) {
          fsys::remove(picked);
          finish(confirmed);
        };
      }
      // Opening the file in the popup is the choice.
      popup_form_->OnMainPathChanged(popup_files_.LocalAdapter(), picked.string());
    }
    EXPECT_TRUE(SpinUntil([&] { return popup_form_->isHidden(); }, 2000));
    if (!c.shares) {
      EXPECT_TRUE(started.empty());
      continue;
    }
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].type, TZEMProcessType::ptShare);
    EXPECT_EQ(started[0].destination, c.pin);
    ASSERT_EQ(started[0].items.size(), 1u);
    EXPECT_EQ(started[0].items[0].FileName, (home / c.file).string());
    EXPECT_EQ(started[0].items[0].Source, (home / "docs").string() + "/");
    EXPECT_EQ(started[0].items[0].Adapter, popup_files_.LocalAdapter());
  }
  ui::Windows().StartProcess = nullptr;
}

// The third item stops the spinner; a folder with fewer items stops it when
// its listing ends, in both windows.
TEST_F(FileWindowsTest, SpinnerStopsWhenAShortListingEnds) {
  const fsys::path home = profile_.home();
  Write(home / "one/only.txt", "x");
  fsys::create_directories(home / "none");
  for (const char* folder : {"one", "none"}) {
    files_form_->OnMainPathChanged(files_.LocalAdapter(), (home / folder).string());
    EXPECT_FALSE(files_form_->Spinner->isHidden()) << folder;
    EXPECT_TRUE(SpinUntil([&] { return files_form_->Spinner->isHidden(); }, 5000)) << folder;
    popup_form_->OnMainPathChanged(popup_files_.LocalAdapter(), (home / folder).string());
    EXPECT_TRUE(SpinUntil([&] { return popup_form_->Spinner->isHidden(); }, 5000)) << folder;
  }
}

// The size is clamped to 48..256 and stored under the window's key; the
// settings file is written only when the stored size changes (999 after 256
// and 48 after 20 leave it alone). Other parts of the signed-in runtime may
// write the file at any moment, so a size that must leave it alone gets three
// tries: one that writes on every call writes in all three.
TEST_F(FileWindowsTest, ThumbnailSizeIsClampedAndWrittenOnlyOnChange) {
  tuid& store = profile_.uid();
  SettingsFileWatch watch(identity::SettingsFilePath(folders::GetApplicationCacheFolder(),
                                                     test::SignedInProfile::kDeviceId));
  ASSERT_TRUE(watch.open());
  struct Case {
    int32_t asked;
    int32_t kept;
  };
  for (TFileBrowserWindow* window : {static_cast<TFileBrowserWindow*>(files_form_.get()),
                                     static_cast<TFileBrowserWindow*>(popup_form_.get())}) {
    const char* key = window->IsPopup() ? "fthumb_size" : "thumb_size";
    for (const Case c : {Case{20, 48}, Case{48, 48}, Case{256, 256}, Case{999, 256}}) {
      SCOPED_TRACE(std::string(key) + " " + std::to_string(c.asked));
      // A synchronisation pass first, so only this change is left to write.
      store.SyncLocalTimer();
      const bool changes = store.GetConfigValue(key).AsInt() != c.kept;
      bool written = true;
      for (int attempt = 0; attempt < (changes ? 1 : 3) && written; ++attempt) {
        store.SyncLocalTimer();
        const int64_t before = watch.Version();
        int32_t size = c.asked;
        window->OnFileScaleChanged(size);
        store.SyncLocalTimer();
        EXPECT_EQ(size, c.kept);
        EXPECT_EQ(store.GetConfigValue(key).AsInt(), c.kept);
        written = watch.Version() != before;
      }
      EXPECT_EQ(written, changes);
    }
  }
}

// Contact texts received through the store, as the overlay hands them over,
// reach the shared content's handlers through the real dispatcher, which
// takes the sender as the contact; after Done the same texts reach nobody.
TEST_F(FileWindowsTest, ContactTextsReachTheSharedContentThroughTheDispatcher) {
  tuid& store = profile_.uid();
  // Texts from two strangers (no stored keys, so plain texts are taken).
  const auto from = [&](const std::string& guid, const std::string& pin) {
    TZEMNetworkSession session(guid);
    session.Incoming.PIN = pin;
    session.Outgoing.PIN = profile_.own_pin();
    return session.GetSerialized();
  };
  struct Case {
    std::string pin;
    std::string text;
    std::vector<std::string> handlers;
    // Whether the sender is a contact afterwards.
    bool becomes_contact;
  };
  const std::vector<Case> cases = {
      // A request adds the sender as a pending contact; the dispatcher then
      // tells the store's listeners that the contacts changed.
      {"5e6f7g8h", "request|" + from("G-REQUEST", "5e6f7g8h") + "|Online|k|Bee|t",
       {"OnNewContactRequest", "OnContactsChanged"}, true},
      // A stranger's presence changes nothing stored, so no contacts change
      // follows its handlers.
      {"9i8j7k6l", "status|" + from("G-STATUS", "9i8j7k6l") + "|Online|k|Bee|out",
       {"OnContactAvatarKeyChanged", "OnContactNicknameChanged", "OnContactTextChanged1",
        "OnContactStatusChanged"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    handled_.clear();
    store.contact_ReceiveMessage(c.pin, c.text);
    EXPECT_EQ(handled_, c.handlers);
    EXPECT_EQ(store.contact_exists(c.pin, false), c.becomes_contact);
    if (c.becomes_contact) {
      EXPECT_EQ(store.GetContactValue(c.pin, "auth").AsInt(), 0);
    }
    // Nothing a stranger sends is taken as the user's own: the own PIN
    // never becomes a contact and the own name and text stay.
    EXPECT_FALSE(store.contact_exists(profile_.own_pin(), false));
    EXPECT_EQ(store.GetProfileValue("alias").AsText(), test::SignedInProfile::kAlias);
    EXPECT_EQ(store.GetProfileValue("text").AsText(), "Poetical science");
  }
  // After Done the same kind of text, from a stranger not heard before,
  // finds no handler of the shared content.
  shared_.Done();
  handled_.clear();
  const std::string late = "1q2w3e4r";
  store.contact_ReceiveMessage(late, "request|" + from("G-LATE", late) + "|Online|k|a|t");
  EXPECT_FALSE(static_cast<bool>(dispatcher_->OnNewContactRequest));
  EXPECT_TRUE(handled_.empty());
}

TEST_F(FileWindowsTest, EmptyListTexts) {
  QString text;
  files_form_->SetPathText(QString::fromStdString(profile_.home().string()));
  files_form_->OnFileEmptyList(text);
  EXPECT_EQ(text, "There are no files or folders at this location");
  files_form_->SetPathText("abc");
  files_form_->OnFileEmptyList(text);
  EXPECT_EQ(text, "There are no items matching \"abc\" search criteria!");
  popup_form_->SetPathText("");
  popup_form_->OnFileEmptyList(text);
  EXPECT_EQ(text, "There are no files or folders at this location");
}

TEST_F(FileWindowsTest, DriveLinksGoToTheMountPaths) {
  files_.DriversRefresh();
  ASSERT_TRUE(SpinUntil([&] { return files_form_->DriveLinks().size() == 2; }, 3000));
  ASSERT_EQ(popup_form_->DriveLinks().size(), 2u);
  for (TFileBrowserWindow* window :
       {static_cast<TFileBrowserWindow*>(files_form_.get()),
        static_cast<TFileBrowserWindow*>(popup_form_.get())}) {
    for (ui::T2DLink* link : window->DriveLinks()) {
      window->LocalPathClicked(link);
      const fsys::path expected = volumes_ / link->TagString.toStdString();
      EXPECT_EQ(fsys::path(window->PathText().toStdString()).lexically_normal(),
                (expected / "").lexically_normal())
          << link->TagString.toStdString();
    }
  }
  // The file window keeps its links; a second refresh adds none.
  files_.DriversRefresh();
  EXPECT_EQ(files_form_->DriveLinks().size(), 2u);
}

// "Accept" on a receive request asks the popup for a folder; "Choose" there
// starts the receive into the folder shown.
TEST_F(FileWindowsTest, PopupFolderChoiceAnswersTheActionsWindowsAccept) {
  const test::ProfileContact& grace = test::SignedInProfile::Contacts()[0];
  TAdapterFileInfo item;
  item.FileName = "photo.jpg";
  auto session = std::make_shared<TZEMNetworkSession>();
  actions_->StartProcessSession(TZEMProcessType::ptReceive, {item}, grace.pin, session, 0);
  fileops::TVisualProcess* panel = actions_->PanelOf(0);
  actions_->AcceptClicked(panel->Accept);
  ASSERT_TRUE(popup_form_->FolderChoice());
  EXPECT_TRUE(popup_form_->isVisible());
  const fsys::path downloads = profile_.home() / "Downloads";
  fsys::create_directories(downloads);
  popup_form_->OnMainPathChanged(popup_files_.LocalAdapter(), downloads.string());
  ASSERT_FALSE(popup_form_->ChooseButton()->isHidden());
  popup_form_->ChooseButton()->OnClick(popup_form_->ChooseButton());
  EXPECT_FALSE(popup_form_->isVisible());
  EXPECT_FALSE(popup_form_->FolderChoice());
  ASSERT_FALSE(actions_->Processes().empty());
  EXPECT_EQ(actions_->Processes().at(0).Destination, downloads.string() + "/");
}

// The contacts application makes the file windows without their parts; the
// first use makes both, with the shared controls, exactly as a start that
// made them at once.
class ContactsFileWindows : public FileWindowsTest {
 public:
  explicit ContactsFileWindows(bool later) : FileWindowsTest(2, 2, later) {}
  void TestBody() override {}

  struct Look {
    std::string tree;
    QImage picture;
  };
  // The window shown, painted and hidden again.
  static Look Shown(TFileBrowserWindow& window) {
    window.Show();
    QApplication::processEvents();
    Look look{test::WidgetTree(&window), window.grab().toImage()};
    window.Hide();
    return look;
  }

  TFilesForm& files() { return *files_form_; }
  TPopupForm& popup() { return *popup_form_; }
  fileops::TZEMSharedContent& shared() { return shared_; }
  fileops::TFilesProcessor& actions() { return *actions_; }
  tfs& popup_files() { return popup_files_; }
  const fsys::path& home() const { return profile_.home(); }
};

TEST(ContactsFileWindowsTest, MadeOnFirstUseTheyLookAndAnswerAsMadeAtStart) {
  ui::testing::EnsureApp();
  std::vector<ContactsFileWindows::Look> at_start, later;
  {
    ContactsFileWindows stage(false);
    at_start = {ContactsFileWindows::Shown(stage.files()),
                ContactsFileWindows::Shown(stage.popup())};
  }
  {
    ContactsFileWindows stage(true);
    EXPECT_EQ(fileops::FileWindowIfMade(), nullptr);
    EXPECT_EQ(fileops::PopupWindowIfMade(), nullptr);
    EXPECT_EQ(stage.popup().Explorer, nullptr);
    EXPECT_TRUE(stage.shared().SelectionBar.empty());
    // The first use through the shared content makes both windows.
    ASSERT_EQ(fileops::PopupWindow(), &stage.popup());
    EXPECT_EQ(fileops::FileWindowIfMade(), &stage.files());
    ASSERT_NE(stage.popup().Explorer, nullptr);
    ASSERT_EQ(stage.shared().SelectionBar.size(), 5u);
    EXPECT_TRUE(static_cast<bool>(stage.shared().SelectionBar[3]->OnClick));
    later = {ContactsFileWindows::Shown(stage.files()), ContactsFileWindows::Shown(stage.popup())};
  }
  ASSERT_EQ(later.size(), at_start.size());
  for (size_t i = 0; i < later.size(); ++i) {
    EXPECT_EQ(later[i].tree, at_start[i].tree) << (i == 0 ? "file window" : "popup");
    EXPECT_TRUE(later[i].picture == at_start[i].picture) << (i == 0 ? "file window" : "popup");
  }
}

TEST(ContactsFileWindowsTest, AReceiveMakesThePopupAndItsChoiceAnswers) {
  ui::testing::EnsureApp();
  ContactsFileWindows stage(true);
  const test::ProfileContact& grace = test::SignedInProfile::Contacts()[0];
  TAdapterFileInfo item;
  item.FileName = "photo.jpg";
  auto session = std::make_shared<TZEMNetworkSession>();
  stage.actions().StartProcessSession(TZEMProcessType::ptReceive, {item}, grace.pin, session, 0);
  fileops::TVisualProcess* panel = stage.actions().PanelOf(0);
  stage.actions().AcceptClicked(panel->Accept);
  ASSERT_TRUE(stage.popup().PartsMade());
  ASSERT_TRUE(stage.popup().isVisible());
  ASSERT_NE(stage.popup().Explorer, nullptr);
  const fsys::path downloads = stage.home() / "Downloads";
  fsys::create_directories(downloads);
  stage.popup().OnMainPathChanged(stage.popup_files().LocalAdapter(), downloads.string());
  stage.popup().ChooseButton()->OnClick(stage.popup().ChooseButton());
  EXPECT_FALSE(stage.popup().isVisible());
  ASSERT_FALSE(stage.actions().Processes().empty());
  EXPECT_EQ(stage.actions().Processes().at(0).Destination, downloads.string() + "/");
}

TEST(ContactsFileWindowsTest, ShowingAWaitingWindowMakesItFirst) {
  ui::testing::EnsureApp();
  ContactsFileWindows stage(true);
  stage.files().Show();
  QApplication::processEvents();
  EXPECT_TRUE(stage.popup().PartsMade());
  ASSERT_NE(stage.files().Explorer, nullptr);
  EXPECT_TRUE(stage.files().Explorer->isVisible());
  EXPECT_TRUE(stage.files().Header->isVisible());
  stage.files().Hide();
}

TEST(ContactsFileWindowsTest, AnEndWithoutUseLeavesThemUnmade) {
  ui::testing::EnsureApp();
  ContactsFileWindows stage(true);
  stage.shared().Done();
  EXPECT_EQ(fileops::FileWindow(), nullptr);
  EXPECT_EQ(fileops::PopupWindow(), nullptr);
  EXPECT_FALSE(stage.files().PartsMade());
  EXPECT_FALSE(stage.popup().PartsMade());
}

// The image sets follow the target application: dark for 1 to 3, light for
// 4 and 5.
class FileWindowsLookTest : public FileWindowsTest, public ::testing::WithParamInterface<int> {
 protected:
  FileWindowsLookTest() : FileWindowsTest(static_cast<uint8_t>(GetParam())) {}
};

TEST_P(FileWindowsLookTest, SelectionBarAndBackgroundFollowTheTarget) {
  const bool dark = GetParam() <= 3;
  EXPECT_EQ(shared_.SelectionBar[0]->GetImage(),
            dark ? "control_icon_encrypt_black_black" : "control_icon_encrypt_gray");
  EXPECT_EQ(shared_.SelectionBar[4]->GetImage(),
            dark ? "control_icon_delete_black_black" : "control_icon_delete_white");
  files_form_->Show();
  QApplication::processEvents();
  const QImage grab = files_form_->grab().toImage();
  const QColor header = grab.pixelColor(grab.width() - 4, 4);
  EXPECT_EQ(header.lightness() < 100, dark) << header.name().toStdString();
  files_form_->Hide();
}

INSTANTIATE_TEST_SUITE_P(Targets, FileWindowsLookTest, ::testing::Values(1, 2, 3, 4, 5));

}  // namespace
}  // namespace taliq::windows
