/*
 * Implements the main file window and the popup that picks a file or folder, on one shared base.
 * Places, drive links and typed paths all lead to OnMainPathChanged, which opens a local file,
 * starts a download of a remote one or makes a folder current; listing notices then fill the
 * explorer item by item. The parts can be built late, so code that needs them calls Reach first,
 * as showing the window does. Layout runs behind a flag that stops re-entry. The popup reports its
 * result when it is hidden.
 */
#include "app/windows/file_windows.h"

#include <sys/stat.h>

#include <QHideEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/fileops/look.h"
#include "app/fileops/shared_content.h"
#include "app/windows/private_copies.h"
#include "foundation/application_table.h"
#include "foundation/text_clean.h"
#include "fs/adapter.h"
#include "fs/remote_adapter.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "platform/spawn.h"
#include "platform/volumes.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/info_box.h"
#include "ui/framework/scene.h"
#include "ui/framework/loader.h"
#include "ui/framework/progress_slider.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::windows {
namespace {

constexpr int kHeaderHeight = 48;
constexpr int kSidebarWidth = 180;
constexpr int kRightPanelWidth = 230;
constexpr int kGripSize = 14;
// How far the explorer reaches under a side glass panel: its see-through
// edge and part of its rim.
constexpr int kGlassRim = 38;
constexpr int kViewBarHeight = 34;
constexpr int kPopupStripWidth = 32;

// A symbolic link to a folder counts as a folder, because stat follows links. A path that cannot
// be read gives false.
bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// True for whatever exists and is not a folder, devices and sockets included. For a missing path
// both this and IsFolder are false, so one is not the opposite of the other.
bool IsFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Slashes at the end are dropped first, so "/a/b/" and "/a/b" both give "b". The root "/" gives an
// empty name.
std::string FileNamePart(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Keeps the last slash, so that a file name can be appended directly: "/a/b.txt" gives "/a/".
// Without a slash the result is empty.
std::string FolderPart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "/Volumes/NAME/..." names a mounted volume: the mount path stands for it.
std::string ResolveVolumes(const std::string& path) {
  constexpr std::string_view kRoot = "/Volumes/";
  if (!path.starts_with(kRoot)) return path;
  // The lookup gets the part after the root, so "/Volumes/Data/x" asks for "Data/x". A volume that
  // cannot be resolved leaves the path unchanged.
  const std::optional<std::string> local = platform::ResolveVolumePath(path.substr(kRoot.size()));
  if (!local) return path;
  // A closing slash on the request is carried over to the mount path, and is not doubled if
  // already there.
  return EndsWith(path, "/") && !EndsWith(*local, "/") ? *local + "/" : *local;
}

// Whether a path field's text is a location rather than a search.
bool IsVirtualLocation(const QString& text) {
  // At least three characters are needed, so "/a" still counts as a search while "/ab" is a
  // location.
  if (text.size() >= 3 && text.startsWith('/')) return true;
  if (text.size() >= 3 && text[1] == ':' && text[2] == '\\') return true;
  const int scheme = text.indexOf("://");
  return scheme >= 0 && scheme < 15;
}

tuid* Store() {
  fileops::TZEMSharedContent* shared = fileops::SharedContent();
  return shared != nullptr ? shared->Services().store : nullptr;
}

}  // namespace

// One hook serves all windows. It is created at the first call and returned by reference, so
// assigning to the result replaces how files are opened. It may be set empty; the callers here
// test it before the call.
std::function<void(const std::string& path)>& TFileBrowserWindow::OpenHook() {
  static std::function<void(const std::string&)> hook = [](const std::string& path) {
    platform::OpenWithDefault(path);
  };
  return hook;
}

// With later set, the window has its title, size and fill but no parts, and the layout methods
// return early because Header is still null.
TFileBrowserWindow::TFileBrowserWindow(bool popup, int width, int height, bool later)
    : fileops::TFileWindowBase(popup) {
  setWindowTitle(QString::fromStdString(StripHtmlTags(CurrentApplication().display_name)));
  resize(width, height);
  // The grips size the window no smaller than its sidebar and explorer need.
  setMinimumSize(popup ? QSize(420, 260) : QSize(640, 480));
  SetFill(fileops::DarkStyle() ? QColor(0x26, 0x2B, 0x33) : QColor(0xEE, 0xF1, 0xF5));
  parts_made_ = false;
  if (!later) MakeParts();
}

void TFileBrowserWindow::MakeParts() {
  if (parts_made_) return;
  // Set before the building starts, so that a call arriving from within it returns at once instead
  // of making a second set. The frame comes first because the sidebar and the strip are placed in
  // widgets it creates.
  parts_made_ = true;
  BuildFrame();
  if (IsPopup()) {
    BuildDrivesStrip();
  } else {
    BuildSidebar();
  }
}

// Afterwards the caller can use the parts directly. The shared content gets the first chance to
// make them; if it is absent or returns false, the window makes its own.
void TFileBrowserWindow::Reach() {
  if (PartsMade()) return;
  fileops::TZEMSharedContent* shared = fileops::SharedContent();
  if (shared == nullptr || !shared->MakeFileWindowsNow()) MakeParts();
}

void TFileBrowserWindow::setVisible(bool visible) {
  // Made while the window is still hidden, the parts show with it as if
  // they had been there from the start.
  if (visible) Reach();
  fileops::TFileWindowBase::setVisible(visible);
}

void TFileBrowserWindow::BuildDrivesStrip() {
  // The popup's sidebar holds only the drives container.
  sidebar_ = new QWidget(Body);
  sidebar_->setObjectName("strip");
  sidebar_->setAttribute(Qt::WA_StyledBackground);
  sidebar_->setStyleSheet(fileops::DarkStyle() ? "#strip { background: #20252D; }"
                                               : "#strip { background: #F4F6F9; }");
  // The height of 12 is the empty state: OnFileDrivesRefresh sets it to fit the links and moves
  // the location panel below.
  drives_container_ = new QWidget(sidebar_);
  drives_container_->setGeometry(0, 0, kPopupStripWidth, 12);
  DriveList = drives_container_;
  // The location links below the drives; their captions stay within the
  // strip, the icons say what they lead to.
  LocationPanel = new QWidget(sidebar_);
  LocationPanel->setGeometry(0, drives_container_->height() + 12, kPopupStripWidth, 8);
}

TFileBrowserWindow::~TFileBrowserWindow() = default;

// The popup has a file system object of its own, so browsing in it does not move the main window's
// current path. The result can be null, and callers test for that.
tfs* TFileBrowserWindow::FileSystem() const {
  fileops::TZEMSharedContent* shared = fileops::SharedContent();
  if (shared == nullptr) return nullptr;
  return IsPopup() ? shared->Services().popup_files : shared->Services().files;
}

// The popup gets no title, account button or left panel. Those members stay null there, and
// Relayout goes by that when it places things.
void TFileBrowserWindow::BuildFrame() {
  const bool dark = fileops::DarkStyle();
  Header = new QWidget(this);
  Header->setObjectName("header");
  if (!IsPopup()) {
    auto* title = new QLabel(windowTitle(), Header);
    title->setObjectName("title");
    title->setStyleSheet(dark ? "#title { color: #E6EBF2; font-weight: bold; font-size: 14px; }"
                              : "#title { color: #3A4250; font-weight: bold; font-size: 14px; }");
    title->move(18, 14);
    title->adjustSize();
    // The account window opens from here: sign in, lock, sign out.
    AccountButton = new ui::TZEMAdvancedButton(Header);
    AccountButton->SetBounds(0, 11, 25, 25);
    AccountButton->SetImage("hd_top_icon_uid");
    AccountButton->SetHover("hd_top_icon_uid_hover");
    AccountButton->SetHint(ui::TZEMHintStyle::hsBottomRight, "Login into Omnira");
    AccountButton->OnClick = [](QObject*) {
      if (fileops::TZEMSharedContent* shared = fileops::SharedContent();
          shared != nullptr && shared->AccountShowLogin) {
        shared->AccountShowLogin();
      }
    };
  }
  Header->setAttribute(Qt::WA_StyledBackground);
  Header->setStyleSheet(dark ? "#header { background: #1C2027; border-bottom: 1px solid #0E1014; }"
                             : "#header { background: #FAFBFC; border-bottom: 1px solid #D5DAE1; }");
  path_field_ = new QLineEdit(Header);
  path_field_->setObjectName("path");
  connect(path_field_, &QLineEdit::returnPressed, this, [this] { OpenTypedPath(); });
  path_field_->setStyleSheet(dark ? "#path { color: #E6EBF2; background: #2E343E; border-radius: 6px;"
                                    " padding: 4px 10px; }"
                                  : "#path { color: #3A4250; background: #FFFFFF; border: 1px solid"
                                    " #D5DAE1; border-radius: 6px; padding: 4px 10px; }");
  Body = new QWidget(this);
  LeftPanel = IsPopup() ? nullptr : new QWidget(Body);
  RightPanel = new QWidget(this);
  RightPanel->resize(kRightPanelWidth, 400);
  RightPanel->hide();
  ViewBarPanel = new QWidget(Body);
  ViewBarPanel->resize(kRightPanelWidth, kViewBarHeight);
  ViewBarControl = new QWidget(ViewBarPanel);
  ViewBarControl->setGeometry(0, 6, 1, 1);
  // The header's empty surface and its title move the window; the grips
  // size it.
  AddDragArea(Header);
  // Index 0 is the bottom left corner and 1 the bottom right; Relayout relies on this order when
  // it places them.
  for (size_t i = 0; i < grips_.size(); ++i) {
    QWidget* grip = new QWidget(this);
    grip->setObjectName("grip");
    grip->setAttribute(Qt::WA_StyledBackground);
    grip->setStyleSheet(i == 0 ? "#grip { border-left: 2px dotted #5A6270; border-bottom: 2px"
                                 " dotted #5A6270; }"
                               : "#grip { border-right: 2px dotted #5A6270; border-bottom: 2px"
                                 " dotted #5A6270; }");
    grip->resize(kGripSize, kGripSize);
    grip->setCursor(i == 0 ? Qt::SizeBDiagCursor : Qt::SizeFDiagCursor);
    AddResizeGrip(grip, (i == 0 ? Qt::LeftEdge : Qt::RightEdge) | Qt::BottomEdge);
    grips_[i] = grip;
  }
}

// Opens what was typed if it is an existing absolute path on this machine. "~" and "~/..." stand
// for the home folder, but "~name" is not expanded and fails the test for a leading slash.
void TFileBrowserWindow::OpenTypedPath() {
  const QString typed = path_field_->text().trimmed();
  tfs* fs = FileSystem();
  std::string path = typed.toStdString();
  if (typed.startsWith("~/") || typed == "~") {
    const char* home = getenv("HOME");
    // With HOME at "/home/u", "~/Music" becomes "/home/u/Music". Without HOME a lone "~" becomes
    // empty and is refused below.
    path = std::string(home != nullptr ? home : "") + path.substr(1);
  }
  // The test for an empty path has to stand before the look at its first character.
  if (fs == nullptr || path.empty() || path[0] != '/' || (!IsFolder(path) && !IsFile(path))) {
    // Only a place that exists is opened; the field shows the current one
    // again, selected, for another try.
    path_field_->setText(path_text_);
    path_field_->selectAll();
    return;
  }
  OnMainPathChanged(fs->LocalAdapter(), path);
}

void TFileBrowserWindow::BuildSidebar() {
  const bool dark = fileops::DarkStyle();
  sidebar_ = LeftPanel;
  sidebar_->setObjectName("sidebar");
  sidebar_->setAttribute(Qt::WA_StyledBackground);
  sidebar_->setStyleSheet(dark ? "#sidebar { background: #20252D; }"
                               : "#sidebar { background: #F4F6F9; }");
  places_ = new QWidget(sidebar_);
  // The height must match the list below, eight links at 26 pixels each, because RealignLeftMenu
  // starts the sections right under this widget.
  places_->setGeometry(0, 10, kSidebarWidth, 8 * 26);
  struct Place {
    const char* caption;
    std::string path;
    const char* picture;  // "place_<picture>_off" and "_on"
  };
  const std::string home = getenv("HOME") != nullptr ? getenv("HOME") : "/";
  const std::vector<Place> places = {{"Home", home, "home"},
                                     {"Desktop", home + "/Desktop", "desktop"},
                                     {"Documents", home + "/Documents", "documents"},
                                     {"Downloads", home + "/Downloads", "downloads"},
                                     {"Pictures", home + "/Pictures", "pictures"},
                                     {"Music", home + "/Music", "music"},
                                     {"Videos", home + "/Videos", "videos"},
                                     {"Computer", "/", "computer"}};
  int y = 0;
  for (const Place& place : places) {
    auto* link = new ui::T2DLink(places_, this);
    link->setGeometry(12, y, 22, 22);
    link->SetImage(QStringLiteral("place_%1_off").arg(place.picture));
    link->SetHover(QStringLiteral("place_%1_on").arg(place.picture));
    link->SetText(place.caption);
    link->TagString = QString::fromStdString(place.path);
    // The handler keeps its own copy of the path, since the list of places ends with this method.
    // The file system is looked up at the click, as it may not exist yet while the sidebar is
    // built.
    link->OnClick = [this, path = place.path](QObject*) {
      tfs* fs = FileSystem();
      if (fs != nullptr) OnMainPathChanged(fs->LocalAdapter(), path);
    };
    PlaceLinks.push_back(link);
    y += 26;
  }
  const std::array<const char*, 4> titles = {"Drives", "Locations", "Contacts", "Groups"};
  for (size_t i = 0; i < titles.size(); ++i) {
    auto* title = new QLabel(QString::fromUtf8(titles[i]).toUpper(), sidebar_);
    title->setStyleSheet("color: #A5A5A5; font-weight: bold; font-size: 10px;");
    title->adjustSize();
    // Titles and sections are stored at the same index; RealignLeftMenu pairs them by it.
    section_titles_.push_back(title);
    auto* section = new ui::TZEMTransformer(sidebar_);
    section->SetType(ui::TZEMTransformerType::ttSplitter);
    section->SetStyle(dark ? ui::TTransformerStyle::tsBlack : ui::TTransformerStyle::tsWhite);
    section->SetMouseEnabled(false);
    // The drives section starts almost closed at 8 pixels, and OnFileDrivesRefresh raises the
    // limit as links are added.
    section->SetMaxCollapseHeight(i == 0 ? 8 : 36);
    section->resize(kSidebarWidth - 12, i == 0 ? 8 : 36);
    section->Expand();
    Sections[i] = section;
  }
}

// The text is kept apart from the field, because the user can edit the field: OpenTypedPath
// restores it after a refused entry, and OnFileEmptyList uses it to word its message.
void TFileBrowserWindow::SetPathText(const QString& text) {
  path_text_ = text;
  if (path_field_ != nullptr) path_field_->setText(text);
}

void TFileBrowserWindow::resizeEvent(QResizeEvent* event) {
  ui::TTaliq2DForm::resizeEvent(event);
  FormResize();
}

void TFileBrowserWindow::showEvent(QShowEvent* event) {
  ui::TTaliq2DForm::showEvent(event);
  FormResize();
}

void TFileBrowserWindow::hideEvent(QHideEvent* event) {
  ui::TTaliq2DForm::hideEvent(event);
  if (IsPopup() && OnFinish) {
    // Hiding the popup by whatever route ends the choice. The handler is moved out and the member
    // cleared before the call, so it runs once and may itself set a new OnFinish without losing
    // it.
    auto finish = std::move(OnFinish);
    OnFinish = nullptr;
    finish(Confirmed);
  }
}

void TFileBrowserWindow::Relayout() {
  const int s = ShadowSize();
  const int w = width();
  const int h = height();
  Header->setGeometry(s, s, w - 2 * s, kHeaderHeight);
  const int path_width = Header->width() - (IsPopup() ? 70 : 118) - 24;
  const int path_x = IsPopup() ? 16 : kSidebarWidth + 16;
  // In a main window 800 wide with a shadow of 10, the header is 780 and the field would get 780 -
  // 118 - 24 - 80 = 558. The account button stands at 737, which limits it to 737 - 12 - 196 =
  // 529.
  int path_room = path_width - (IsPopup() ? 0 : kSidebarWidth - 100);
  if (AccountButton != nullptr) {
    AccountButton->SetX(Header->width() - AccountButton->width() - 18);
    AccountButton->raise();
    // The field ends short of the account button rather than under it.
    path_room = std::min(path_room, AccountButton->x() - 12 - path_x);
  }
  path_field_->setGeometry(path_x, 10, std::max(80, path_room), 28);
  Body->setGeometry(s, s + kHeaderHeight, w - 2 * s, h - 2 * s - kHeaderHeight);
  const int left = IsPopup() ? kPopupStripWidth : kSidebarWidth;
  if (LeftPanel != nullptr) {
    LeftPanel->setGeometry(0, 0, kSidebarWidth, Body->height());
    // The pinned rows and section order belong to the main window, so they are aligned only if
    // this object is one; for other types the cast gives null.
    if (TFilesForm* files = qobject_cast<TFilesForm*>(this)) {
      files->RealignLeftMenu();
      files->AlignPIN();
    }
  } else if (sidebar_ != nullptr) {
    sidebar_->setGeometry(0, 0, kPopupStripWidth, Body->height());
  }
  ViewBarPanel->setGeometry(left, Body->height() - kViewBarHeight, Body->width() - left,
                            kViewBarHeight);
  if (ThumbSlider != nullptr) {
    ThumbSlider->move(ViewBarPanel->width() - ThumbSlider->width() - 12, ThumbSlider->y());
    ViewBarControl->move(ThumbSlider->x() - ViewBarControl->width() - 8, ViewBarControl->y());
  }
  int explorer_width = Body->width() - left;
  if (RightGlass != nullptr) {
    // A side panel that has slid out leaves no strip over the explorer; one
    // that shows (the queue) ends the explorer at its rim instead of
    // covering its right column.
    if (!RightGlass->Showing() && !RightGlass->Running()) RightGlass->hide();
    // This asks whether the panel would show if Body did, so the answer is also right while the
    // window itself is not yet on screen.
    if (RightGlass->isVisibleTo(Body)) {
      // With the sidebar at 180 and the panel at x = 550 in Body, the explorer gets 550 + 38 - 180
      // = 408, so it reaches 38 pixels under the panel.
      explorer_width = std::clamp(RightGlass->x() + kGlassRim - left, 0, explorer_width);
    }
  }
  if (Explorer != nullptr) {
    Explorer->setGeometry(left, 0, explorer_width, Body->height() - kViewBarHeight);
    if (Spinner != nullptr) {
      Spinner->move((Explorer->width() - Spinner->width()) / 2,
                    (Explorer->height() - Spinner->height()) / 2);
    }
  }
  if (Background != nullptr) {
    // The picture starts 7 pixels above the window and is 7 taller, so its lower edge still meets
    // the window's. It does not shrink below 800 by 607.
    Background->setGeometry(0, -7, std::max(800, w), std::max(607, h + 7));
    Background->lower();
  }
  // The grips are the last thing BuildFrame makes, so a layout before that has none to place.
  if (grips_[0] == nullptr) return;
  const QRect body = Body->geometry();
  // QRect::bottom() and right() give the last pixel inside the rectangle, not the edge after it,
  // hence the added 1.
  const int grip_y = body.bottom() + 1 - kGripSize - 2;
  grips_[0]->move(body.x() + 1, grip_y);
  grips_[1]->move(body.right() + 1 - kGripSize - 1, grip_y);
  for (QWidget* grip : grips_) grip->raise();
}

// Showing and moving the parts can bring further resize events, which laying_out_ turns away while
// a layout runs. A null Header means the parts are not made yet, so nothing is laid out or stored.
void TFileBrowserWindow::FormResize() {
  if (laying_out_ || Header == nullptr) return;
  laying_out_ = true;
  Header->show();
  Body->show();
  Relayout();
  // The file window keeps its place and size for the next start, except
  // while it is maximised or full screen.
  if (!IsPopup() && !WindowState.Has(ui::TApplicationStates::msMaximized) &&
      !WindowState.Has(ui::TApplicationStates::msFullScreen)) {
    if (tuid* store = Store()) {
      // The keys carry the application's number, so applications that share a store keep separate
      // places, for example "width_2" and "width_3".
      const std::string id = std::to_string(TargetApplicationID.load());
      store->SetConfigValue("left_" + id, Value(x()));
      store->SetConfigValue("top_" + id, Value(y()));
      store->SetConfigValue("width_" + id, Value(width()));
      store->SetConfigValue("height_" + id, Value(height()));
    }
  }
  RealignShadow();
  laying_out_ = false;
}

// Does the layout alone: unlike FormResize it neither stores the window's place nor realigns the
// shadow.
void TFileBrowserWindow::TopFormResize() {
  if (laying_out_ || Header == nullptr) return;
  laying_out_ = true;
  Relayout();
  laying_out_ = false;
}

// "Shown" is the spinner's own flag: a window not yet on screen still stops it.
void TFileBrowserWindow::StopSpinner() {
  if (Spinner != nullptr && !Spinner->isHidden()) {
    Spinner->Stop();
    Spinner->hide();
  }
}

void TFileBrowserWindow::RelayoutExplorer() {
  // Giving the explorer the size it already has is the way this class asks for a fresh layout.
  if (Explorer != nullptr) Explorer->SetThumbSize(Explorer->GetSize());
}

// Adds the clean-up to the store's sign-out handler without losing the one already there, which
// runs first. The remembered address keeps repeated calls for one store from wrapping the handler
// again and again.
void TFileBrowserWindow::ClearCopiesAtSignOut(tuid& store) {
  if (clearing_store_ == &store) return;
  clearing_store_ = &store;
  store.OnLogoutComplete = [earlier = std::move(store.OnLogoutComplete)] {
    if (earlier) earlier();
    ClearPrivateCopies();
  };
}

// Returns the path to open, or an empty string when nothing is to be opened. A path comes back
// unchanged unless the store is signed in and the name ends in ".qj"; such a file is decrypted
// into a private copy whose path is returned instead.
std::string TFileBrowserWindow::ChosenFile(const std::string& path) {
  tuid* store = Store();
  if (store == nullptr || !store->fauth() || !EndsWith(path, ".qj")) return path;
  const int32_t id = store->uri_Path2ID(path);
  TZEMURIRegistry row;
  if (id < 0 || !store->uri(id, row)) return std::string();
  // The registry supplies just the file name; the folder is that of the chosen path. For "/a/x.qj"
  // with a ResultURI ending in "/y.qj", the file read is "/a/y.qj".
  const std::string encrypted = FolderPart(path) + FileNamePart(row.ResultURI);
  if (!IsFile(encrypted)) return std::string();
  std::string bytes;
  try {
    store->decrypt_file(encrypted, bytes);
  } catch (const std::exception& error) {
    // A failed decryption leaves its reason in last_copy_error_ without a message box; the box
    // further down is for a copy that could not be saved.
    last_copy_error_ = error.what();
    return std::string();
  }
  last_copy_error_.clear();
  std::string copy = SavePrivateCopy(FileNamePart(row.OriginalURI), bytes, last_copy_error_);
  // The clean-up is hooked up once a copy really exists, so opening ordinary files leaves the
  // sign-out handler alone.
  if (!copy.empty()) ClearCopiesAtSignOut(*store);
  if (copy.empty()) {
    ui::InfoBoxManager().ShowError(this, QString::fromStdString(
                                             "The decrypted copy could not be saved: " +
                                             last_copy_error_));
  }
  return copy;
}

// Decides by adapter and path in a fixed order: a local file is opened or chosen, a remote file is
// downloaded, and what remains must be a folder to become current. The explorer and the stored
// path change only in that last case, so opening a file leaves the view where it was.
void TFileBrowserWindow::OnMainPathChanged(tfs_taliq_adapter* adapter,
                                           const std::string& requested) {
  if (adapter == nullptr) return;
  tuid* store = Store();
  // While the store's flocked flag is set the main window does not navigate at all; the popup is
  // not held back by it.
  if (!IsPopup() && store != nullptr && store->flocked.load()) return;
  tfs* fs = FileSystem();
  // Done before the checks below, so that they and the path shown work with the mount path rather
  // than the volume's name.
  const std::string path = ResolveVolumes(requested);
  ResetLink(QString::fromStdString(path));
  if (Spinner != nullptr) {
    Spinner->show();
    Spinner->Start();
  }
  fileops::TZEMSharedContent* shared = fileops::SharedContent();
  if (!IsPopup() && RightGlass != nullptr && (shared == nullptr || !shared->QueueAvailable())) {
    RightGlass->Hide();
  }
  tfs_taliq_adapter* local = fs != nullptr ? fs->LocalAdapter() : nullptr;
  const bool app_bundle = !IsPopup() && EndsWith(path, ".app");
  if (adapter == local && (IsFile(path) || app_bundle) && !IsFolder(path)) {
    const std::string chosen = ChosenFile(path);
    if (chosen.empty()) {
      // No listing follows for a file, so the notices that normally stop the spinner will not
      // come, and it has to be stopped here.
      StopSpinner();
      return;
    }
    if (IsPopup()) {
      // The result and Confirmed must be set before Hide, because hiding runs hideEvent, which
      // passes Confirmed to the waiting handler.
      if (shared != nullptr) shared->ExecutedObject = chosen;
      Confirmed = true;
      StopSpinner();
      Hide();
    } else {
      StopSpinner();
      if (OpenHook()) OpenHook()(chosen);
    }
    return;
  }
  // The popup takes every path on a remote adapter of this type as a folder, without asking the
  // adapter whether a file exists there.
  const bool device = dynamic_cast<tfs_remote_adapter*>(adapter) != nullptr;
  // In the main window the adapter's own address is the top of the service, so it goes on as a
  // folder without a file check.
  const bool remote_file = IsPopup() ? (!device && adapter != local && adapter->FileExists(path))
                                     : (adapter != local && path != adapter->Address() &&
                                        adapter->FileExists(path));
  if (remote_file) {
    TAdapterFileInfo item;
    item.FileName = path;
    item.Source = FolderPart(path);
    item.Adapter = adapter;
    if (ui::Windows().StartProcess) {
      ui::Windows().StartProcess(TZEMProcessType::ptDownload, {item}, std::string(), 0);
    }
    StopSpinner();
    return;
  }
  const bool folder = IsPopup() ? (device || IsFolder(path)) : (adapter != local || IsFolder(path));
  if (!folder) return;
  if (Explorer != nullptr) {
    Explorer->Clear();
    // OnOperationEnded reads this property back to tell whether the folder on show was touched.
    Explorer->setProperty("path", QString::fromStdString(path));
    Explorer->SetAdapter(adapter);
  }
  adapter->CurrentPath = path;
  if (fs != nullptr) fs->SetPath(path);
  SetPathText(QString::fromStdString(path));
  // Remembered so that a later refresh or a renamed service can be matched to what is on show.
  path_adapter_ = adapter;
  RelayoutExplorer();
}

// Serves both new and updated local items. A new item passes all three switches as true; an update
// passes them as false, so it neither stops the spinner nor lays out the explorer.
void TFileBrowserWindow::AddLocalItem(tfs_taliq_adapter* adapter, TMacShell& shell,
                                      const std::string& image, bool drive_names, bool spinner,
                                      bool relayout) {
  if (Explorer == nullptr) return;
  ui::TExplorerEntry entry = ui::LocalListingEntry(shell, image);
  const std::string name = shell.GetobjectName();
  const std::string full = shell.GetFullPath();
  // A three-character name with a colon second, such as "C:\", is a drive and gets no sub-folder
  // mark.
  if (drive_names && name.size() == 3 && name[1] == ':') {
    entry.Type = TZEMResourceType::rtSpecial;
    entry.HasSubFolders = false;
  } else {
    // The shell calls this a folder but the disk does not. The main window leaves a ".zip" as it
    // is; other such items become special entries that go by their name instead of a path.
    if (shell.IsFolder() && !IsFolder(full)) {
      const bool zip = !IsPopup() && EndsWith(full, ".zip");
      if (!zip) {
        entry.Type = TZEMResourceType::rtSpecial;
        entry.Path = QString::fromStdString(name);
      }
    }
    if (!drive_names) entry.HasSubFolders = true;
  }
  if (entry.Path.isEmpty()) return;
  entry.HasSubFiles = false;
  const double changed = shell.GetLastChangeDate();
  // The shell gives one date, the last change, so all three times take it.
  entry.CreationTime = entry.ModificationTime = entry.AccessTime = changed;
  tuid* store = Store();
  entry.Favored = store != nullptr && store->favorite_exists(entry.Path.toStdString());
  const int32_t index = Explorer->InternalResourceAvailable(adapter, entry);
  // The index counts from 0, so above 1 means the third item or later.
  if (spinner && index > 1) StopSpinner();
  if (relayout) Explorer->LayoutAfterInsert(index);
}

void TFileBrowserWindow::OnNewItemAvailable(tfs_taliq_adapter* adapter, TMacShell* shell,
                                            const std::string& image) {
  if (shell != nullptr) AddLocalItem(adapter, *shell, image, true, true, true);
}

void TFileBrowserWindow::OnItemUpdated(tfs_taliq_adapter* adapter, TMacShell* shell,
                                       const std::string& image) {
  if (!IsPopup() && shell != nullptr) AddLocalItem(adapter, *shell, image, false, false, false);
}

// The two windows store has_sub_items differently: the main window as the sub-folder flag, the
// popup as the sub-file flag, with its sub-folder flag always set.
void TFileBrowserWindow::OnNewRemoteItemAvailable(const RemoteItemNotice& notice) {
  if (Explorer == nullptr) return;
  ui::TExplorerEntry entry = ui::RemoteListingEntry(notice);
  if (IsPopup()) {
    entry.HasSubFolders = true;
    entry.HasSubFiles = notice.has_sub_items;
  } else {
    entry.HasSubFolders = notice.has_sub_items;
    entry.HasSubFiles = false;
  }
  tuid* store = Store();
  entry.Favored = store != nullptr && store->favorite_exists(notice.path);
  const int32_t index = Explorer->InternalResourceAvailable(notice.sender, entry);
  Explorer->LayoutAfterInsert(index);
  if (index > 1) StopSpinner();
}

bool TFileBrowserWindow::OnItemAvailable(const std::string& full_name) {
  if (Explorer == nullptr) return false;
  const QString name = QString::fromStdString(full_name);
  for (const ui::TZEMAdvancedSelectableResource* item : Explorer->VisualItems()) {
    if (item->FullName == name) return true;
  }
  return false;
}

void TFileBrowserWindow::OnItemRenamed(tfs_taliq_adapter*, TZEMResourceType element,
                                       const std::string& old_path, const std::string& new_path) {
  if (Explorer == nullptr) return;
  const QString old_q = QString::fromStdString(old_path);
  for (ui::TZEMAdvancedSelectableResource* item : Explorer->VisualItems()) {
    // Type and full path must both match. The first match is renamed and the method returns, so
    // the loop does not go on over the items after the relayout.
    if (item->Type == element && item->FullPath == old_q) {
      item->FullPath = QString::fromStdString(new_path);
      item->FullName = QString::fromStdString(FileNamePart(new_path));
      RelayoutExplorer();
      return;
    }
  }
}

void TFileBrowserWindow::OnItemRemoved(TMacShell*) {
  tfs* fs = FileSystem();
  if (Explorer == nullptr || fs == nullptr) return;
  // The shell argument is not used: the name comes from the file system's last modified item, so
  // this must run before another operation replaces that.
  Explorer->InternalResourceRemoved(QString::fromStdString(FileNamePart(fs->LastModifiedItem())));
  RelayoutExplorer();
}

void TFileBrowserWindow::OnItemRemovedByName(const std::string& full_name) {
  if (Explorer == nullptr) return;
  // Operations name what they removed by its full path; only an item shown
  // under that very path goes (a folder's path may end with "/").
  const QString path = QString::fromStdString(full_name);
  if (!Explorer->FullPathExists(path) && !Explorer->FullPathExists(path + "/")) return;
  Explorer->InternalResourceRemoved(QString::fromStdString(FileNamePart(full_name)));
  // A delete raises its removals together: the explorer is laid out once
  // after them, not once per item.
  if (relayout_pending_) return;
  relayout_pending_ = true;
  // A delay of 0 runs this once control is back in the event loop: ten removals in a row give one
  // layout. With the window as context, Qt drops the call if the window is destroyed first.
  QTimer::singleShot(0, this, [this] {
    relayout_pending_ = false;
    RelayoutExplorer();
  });
}

// Lists the shown folder again if the finished operation touched it. Paths are compared without
// closing slashes, so "/a/b/" matches "/a/b", while "/" stays as it is.
void TFileBrowserWindow::OnOperationEnded(const std::vector<std::string>& folders) {
  if (Explorer == nullptr || path_adapter_ == nullptr) return;
  const std::string shown = Explorer->property("path").toString().toStdString();
  if (shown.empty()) return;
  auto trimmed = [](std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  };
  const std::string here = trimmed(shown);
  for (const std::string& folder : folders) {
    if (trimmed(folder) != here) continue;
    // One refresh is enough, so the method returns even if the folder is named twice. It passes
    // its own copy of the path, because the call rewrites the explorer's property.
    OnMainPathChanged(path_adapter_, shown);
    return;
  }
}

void TFileBrowserWindow::OnDownloadCompleted(const std::string& path) {
  if (!IsPopup() && OpenHook()) OpenHook()(path);
}

void TFileBrowserWindow::OnUpdateView() { RelayoutExplorer(); }

void TFileBrowserWindow::OnItemCrypted(const std::string& full_name,
                                       const std::string& crypted_name) {
  if (Explorer == nullptr) return;
  const QString plain = QString::fromStdString(full_name);
  const QString crypted = QString::fromStdString(crypted_name);
  if (IsPopup()) {
    Explorer->InternalResourceUpdated(plain, crypted);
  } else {
    for (ui::TZEMAdvancedSelectableResource* item : Explorer->VisualItems()) {
      // The item may be listed under either path, since one notice serves both directions: a plain
      // item turns into the encrypted one and an encrypted item turns back.
      if (item->FullPath != plain && item->FullPath != crypted) continue;
      item->isEncrypted = !item->isEncrypted;
      item->FullPath = item->isEncrypted ? crypted : plain;
      Explorer->InternalResourceUpdated(QString::fromStdString(FileNamePart(full_name)),
                                        item->isEncrypted ? crypted : plain);
    }
  }
  RelayoutExplorer();
}

void TFileBrowserWindow::OnLargeIconAvailable(intptr_t tag, const std::string& picture) {
  if (Explorer == nullptr) return;
  for (ui::TZEMAdvancedSelectableResource* item : Explorer->VisualItems()) {
    // The tag is the item's address from the time of the request. It is compared with the items on
    // show and not followed as a pointer, so a late picture for an item no longer listed is
    // dropped.
    if (reinterpret_cast<intptr_t>(item) != tag) continue;
    QImage image;
    if (item->Thumbnail != nullptr &&
        image.loadFromData(reinterpret_cast<const uchar*>(picture.data()),
                           static_cast<int>(picture.size()))) {
      item->Thumbnail->SetBitmap(image);
      // Set only once the picture has loaded; data that is not a readable image leaves the item as
      // it was.
      item->ImgIdx = 2;
    }
    return;
  }
}

void TFileBrowserWindow::OnFileClear() {
  if (!IsPopup() && Explorer != nullptr) Explorer->Clear();
}

// The third item stops the spinner early; a listing of fewer items stops it
// when it ends, so an almost empty folder does not look busy for ever.
void TFileBrowserWindow::OnFileListingFinished() { StopSpinner(); }

// The size is limited to 48 to 256 in the caller's own variable, so 300 comes back as 256 and 20
// as 48.
void TFileBrowserWindow::OnFileScaleChanged(int32_t& size) {
  const float maximum = 256;
  if (size > maximum) size = static_cast<int32_t>(std::lround(maximum));
  if (size < 48) size = 48;
  if (ThumbSlider != nullptr) ThumbSlider->SetRightValue(static_cast<float>(size));
  const char* key = IsPopup() ? "fthumb_size" : "thumb_size";
  // The two windows keep their sizes under separate keys, and the store is written only when the
  // value differs.
  if (tuid* store = Store(); store != nullptr && store->GetConfigValue(key).AsInt() != size) {
    store->SetConfigValue(key, Value(size));
  }
}

void TFileBrowserWindow::OnServiceAliasChanged(tfs_taliq_adapter* adapter,
                                               const std::string& new_name) {
  // The path text changes only if the renamed service is the one on show; the list of services is
  // reloaded either way.
  if (adapter != nullptr && adapter == path_adapter_) SetPathText(QString::fromStdString(new_name));
  if (fileops::TZEMSharedContent* shared = fileops::SharedContent()) shared->ReloadRemoteServices(this);
}

void TFileBrowserWindow::OnFileEmptyList(QString& text) {
  if (Header == nullptr) return;
  // Path text that is not a location is taken as a search, so "holiday" gets the message that
  // quotes it.
  if (path_text_.isEmpty() || IsVirtualLocation(path_text_)) {
    text = QStringLiteral("There are no files or folders at this location");
  } else {
    text = QStringLiteral("There are no items matching \"") + path_text_ +
           QStringLiteral("\" search criteria!");
  }
}

// Both windows list the main file system's drives. The popup deletes its links and builds them
// anew, while the main window adds links for drives it does not have yet.
void TFileBrowserWindow::OnFileDrivesRefresh() {
  tfs* fs = FileSystem();
  tfs* main_fs = nullptr;
  if (fileops::TZEMSharedContent* shared = fileops::SharedContent()) {
    main_fs = shared->Services().files;
  }
  if (main_fs == nullptr) main_fs = fs;
  if (main_fs == nullptr) return;
  if (IsPopup()) {
    for (ui::T2DLink* link : drive_links_) delete link;
    drive_links_.clear();
  }
  ui::TZEMTransformer* section = Sections[0];
  // Links go into the section's inner container if there is one, else the section itself, else the
  // popup's strip, and finally Body.
  QWidget* parent = section != nullptr && section->Vertical() != nullptr
                        ? static_cast<QWidget*>(section->Vertical())
                        : (section != nullptr ? static_cast<QWidget*>(section)
                                              : drives_container_ != nullptr ? drives_container_
                                                                             : Body);
  int y = IsPopup() ? 12 : 8;
  for (const TDriveInformation& drive : main_fs->drives()) {
    const QString tag = QString::fromStdString(drive.ObjectName);
    // A drive is recognised by its object name, which is kept in the link's TagString.
    const bool known = std::any_of(drive_links_.begin(), drive_links_.end(),
                                   [&](ui::T2DLink* link) { return link->TagString == tag; });
    if (known) {
      y += 20;
      continue;
    }
    auto* link = new ui::T2DLink(parent, this);
    link->setGeometry(IsPopup() ? 8 : 16, y, 16, 16);
    link->Explorer = Explorer;
    link->SetImage("protocol_apple_off");
    link->SetHover("protocol_apple_on");
    if (!IsPopup()) link->SetText(QString::fromStdString(drive.ShellObjectName));
    link->TagString = tag;
    link->OnClick = [this](QObject* sender) { LocalPathClicked(sender); };
    link->show();
    drive_links_.push_back(link);
    y += link->height() + 6;
  }
  if (section != nullptr) section->SetMaxCollapseHeight(y + 8);
  if (drives_container_ != nullptr) {
    // With one drive in the popup, y ends at 12 + 16 + 6 = 34, so the location panel moves to 34 +
    // 12 = 46.
    drives_container_->resize(kPopupStripWidth, y);
    LocationPanel->move(0, drives_container_->y() + drives_container_->height() + 12);
  }
  if (fileops::TZEMSharedContent* shared = fileops::SharedContent()) shared->ReloadRemoteSettings(this);
  if (!IsPopup()) {
    // The new collapse height moves the sections below, and this layout puts them in their places
    // through RealignLeftMenu.
    FormResize();
    // The main window passes the refresh on to the popup. The popup does not pass it back, so the
    // calls end there.
    if (auto* popup = qobject_cast<TFileBrowserWindow*>(ui::Windows().PopupForm.get())) {
      popup->OnFileDrivesRefresh();
    }
  }
}

void TFileBrowserWindow::LocalPathClicked(QObject* sender) {
  auto* link = qobject_cast<ui::T2DLink*>(sender);
  tfs* fs = FileSystem();
  if (link == nullptr || fs == nullptr) return;
  // Both windows name the volume through its root; the volume table gives
  // its mount path.
  OnMainPathChanged(fs->LocalAdapter(), "/Volumes/" + link->TagString.toStdString() + "/");
}

TFilesForm::TFilesForm(bool later) : TFileBrowserWindow(false, 800, 600, later) {}

void TFilesForm::RealignLeftMenu() {
  if (places_ == nullptr) return;
  // The places end at 10 + 208, so the first title stands at 226 and its section at 242. With a
  // limit of 8 the next title comes at 242 + 8 + 16 = 266. The limit is used rather than the
  // current height, so there is room for the opened section.
  int y = places_->y() + places_->height() + 8;
  for (size_t i = 0; i < Sections.size(); ++i) {
    ui::TZEMTransformer* section = Sections[i];
    if (section == nullptr) continue;
    QLabel* title = i < section_titles_.size() ? section_titles_[i] : nullptr;
    if (title != nullptr) title->move(14, y);
    section->move(6, y + 16);
    y = section->y() + section->MaxCollapseHeight() + 16;
  }
}

void TFilesForm::AlignPIN() {
  fileops::TZEMSharedContent* shared = fileops::SharedContent();
  if (shared == nullptr || LeftPanel == nullptr) return;
  shared->AlignPinRows(LeftPanel->height());
}

// The base is told to build later, because a call to MakeParts from the base constructor would
// reach only the base version and leave out the Choose button.
TPopupForm::TPopupForm(bool later) : TFileBrowserWindow(true, 500, 300, true) {
  ui::Windows().ChooseReceiveFolder =
      [this](const std::string&, std::function<void(bool, std::string)> finished) {
        ChooseFolder(std::move(finished));
      };
  ui::Windows().ChooseShareFile =
      [this](const std::string& pin, std::function<void(bool, tfs_taliq_adapter*)> finished) {
        ChooseShareFile(pin, std::move(finished));
      };
  if (!later) MakeParts();
}

void TPopupForm::MakeParts() {
  // Tested before the base version runs, since that marks the parts as made. The base must go
  // first, as the button sits in its view bar.
  if (PartsMade()) return;
  TFileBrowserWindow::MakeParts();
  choose_button_ = new ui::TZEMButton(ViewBarPanel);
  choose_button_->SetText("Choose");
  choose_button_->SetStyle(fileops::ApplicationButtonStyle());
  choose_button_->setGeometry(100, 4, 80, choose_button_->height());
  choose_button_->hide();
  choose_button_->OnClick = [this](QObject*) {
    // The button works only during a folder choice with a folder on show; Confirmed is set before
    // Hide so that hideEvent reports it.
    if (!folder_choice_ || PathText().isEmpty()) return;
    Confirmed = true;
    if (fileops::TZEMSharedContent* shared = fileops::SharedContent()) {
      shared->ExecutedObject = PathText().toStdString();
    }
    Hide();
  };
}

TPopupForm::~TPopupForm() {
  // Both hooks hold this popup's address, so they are cleared before it goes.
  ui::Windows().ChooseReceiveFolder = nullptr;
  ui::Windows().ChooseShareFile = nullptr;
}

// Reach comes first because the Choose button does not exist before the parts do. Confirmed is
// reset, or closing the popup would repeat an earlier yes. The handler gets the adapter of the
// path on show even when the choice was given up, so it has to look at confirmed.
void TPopupForm::ChooseShareFile(
    const std::string& pin, std::function<void(bool confirmed, tfs_taliq_adapter* adapter)> finished) {
  Reach();
  folder_choice_ = false;
  share_pin_ = pin;
  Confirmed = false;
  choose_button_->hide();
  OnFinish = [this, finished = std::move(finished)](bool confirmed) {
    share_pin_.clear();
    if (finished) finished(confirmed, PathAdapter());
  };
  // The popup takes the contacts window's place and size.
  if (ui::TTaliq2DForm* contacts = ui::Windows().ConnectForm.get();
      contacts != nullptr && contacts != this) {
    setGeometry(contacts->geometry());
  }
  Show();
  raise();
  tfs* fs = FileSystem();
  const char* home = std::getenv("HOME");
  // Only a popup with no path goes to the home folder, so a later share carries on where the last
  // one was. ChooseFolder, in contrast, starts at home each time.
  if (fs != nullptr && PathText().isEmpty()) {
    OnMainPathChanged(fs->LocalAdapter(), home != nullptr ? home : "/");
  }
}

void TPopupForm::ChooseFolder(std::function<void(bool confirmed, std::string folder)> finished) {
  Reach();
  folder_choice_ = true;
  share_pin_.clear();
  Confirmed = false;
  choose_button_->show();
  OnFinish = [this, finished = std::move(finished)](bool confirmed) {
    folder_choice_ = false;
    choose_button_->hide();
    // The folder is read when the popup hides, so it is the one on show at that moment; a
    // cancelled choice gives an empty string.
    std::string folder = confirmed ? PathText().toStdString() : std::string();
    if (finished) finished(confirmed, std::move(folder));
  };
  if (ui::TTaliq2DForm* main = ui::ApplicationMainForm(); main != nullptr && main != this) {
    ui::CentreOn(this, main);
  }
  Show();
  tfs* fs = FileSystem();
  const char* home = std::getenv("HOME");
  if (fs != nullptr) OnMainPathChanged(fs->LocalAdapter(), home != nullptr ? home : "/");
}

}  // namespace taliq::windows
