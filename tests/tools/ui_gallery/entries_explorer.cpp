// Gallery entries of the element explorer and the sidebar links: a real
// folder listed through the file system as grid, list and small list; the
// fixture's contacts and groups; a lasso in progress; a rename field showing
// its error; a column of place links with one highlighted; contact rows,
// checkable and not.
#include <QApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/process.h"
#include "fs/folders.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "tests/support/signed_in_profile.h"
#include "tests/tools/ui_gallery/catalogue.h"
#include "tests/ui/widgets/explorer_fixture.h"
#include "ui/framework/form.h"
#include "ui/framework/transformer.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::gallery {
namespace {

using ui::TExplorerEntry;
using ui::TZEMElementsExplorer;
using ui::TZEMExplorerType;

// The dark glass of the file and contacts windows, as a window of the
// framework (the rename field's prompt needs its focus manager).
class Backdrop : public ui::TTaliq2DForm {
 public:
  // Tells Qt that the widget paints all its pixels, so no background is erased first. The paint
  // event keeps this promise by filling the whole rectangle with opaque colours.
  Backdrop() { setAttribute(Qt::WA_OpaquePaintEvent); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0x33, 0x38, 0x41));
    g.setColorAt(1, QColor(0x1D, 0x20, 0x25));
    p.fillRect(rect(), g);
  }
};

// The process's file system facade for the entry's time; made when the
// gallery has none.
class FileSystemScope {
 public:
  // Makes the facade only where the process has none, and notes it in made_, so the destructor
  // leaves one that was there before. The entries declare the scope first, which destroys it last,
  // after the explorer that works with it.
  FileSystemScope() {
    if (process().fs == nullptr) {
      process().fs = std::make_unique<tfs>();
      made_ = true;
    }
  }
  ~FileSystemScope() {
    if (made_) process().fs.reset();
  }
  tfs& fs() { return *MainFS(); }

 private:
  bool made_ = false;
};

std::string SampleFolder() {
  const std::filesystem::path dir = std::filesystem::path(folders::GetHomeFolder()) / "Gallery";
  // Clears what an earlier variant left, so the listing is the same on each run. It deletes
  // everything in "Gallery" under the home folder, so that folder must not hold real files. A
  // missing folder is no error.
  std::filesystem::remove_all(dir);
  ui::testing::MakeSampleFolder(dir, true);
  return dir.string();
}

// Sends a press and a release straight to the widget, without a real pointer. The point is in the
// widget's own coordinates. Qt reports the buttons still held after the event, so the press
// carries the left button and the release none.
void Click(QWidget* target, QPoint at, Qt::KeyboardModifiers modifiers = {}) {
  QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, modifiers);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, modifiers);
  QApplication::sendEvent(target, &release);
}

// Lists a sample folder and then brings the explorer into the state of the variant through the
// events and handlers a user would trigger. The numbered variants stop after the listing and show
// just the size.
void ShowFolder(GalleryContext& ctx) {
  FileSystemScope scope;
  Backdrop sheet;
  const std::string& v = ctx.variant();
  sheet.resize(760, v == "grid" || v == "lasso" ? 560 : 420);
  TZEMElementsExplorer explorer(&sheet, TZEMExplorerType::etFileStructure);
  explorer.setGeometry(sheet.rect());
  const std::string folder = SampleFolder();
  // Names the file by its full path before the listing starts; the rename field is fetched once
  // the items are there.
  if (v == "rename-error") explorer.SelectDirectory = QString::fromStdString(folder + "/B.txt");
  // The variants named by a number show that thumbnail size as it stands.
  const bool numbered = !v.empty() && std::isdigit(static_cast<unsigned char>(v[0]));
  // A number is taken as it is, so "63" gives 63. Of the named variants, "list" and "rename-error"
  // get 72, "small-list" gets 32, and "grid" and "lasso" get 128.
  explorer.SetThumbSize(numbered                             ? std::stoi(v)
                        : v == "list" || v == "rename-error" ? 72
                        : v == "small-list"                  ? 32
                                                             : 128);
  // A failed listing leaves without presenting anything, as the code below takes items by index.
  if (!ui::testing::ListInto(explorer, scope.fs(), folder)) return;
  // The indexes below reach 5, so the sample folder must give at least six items.
  const auto& items = explorer.VisualItems();
  if (v == "grid" || v == "list" || v == "small-list") {
    // One item selected and the pointer over another, as a person sees it.
    Click(items[1]->Layout, QPoint(20, 20));
    // Sets the hover state directly, because no real pointer moves over the widget.
    items[4]->Layout->SetMouseOver(true);
  } else if (v == "lasso") {
    // The lasso starts inside the first item and ends inside the sixth, in the explorer's
    // coordinates. The press goes to the explorer itself, not to a cell as in Click.
    const QPoint from(items[0]->Layout->x() + 60, items[0]->Layout->y() + 40);
    const QPoint to(items[5]->Layout->x() + 120, items[5]->Layout->y() + 150);
    QMouseEvent press(QEvent::MouseButtonPress, from, explorer.mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(&explorer, &press);
    // A move names no button of its own but reports the left one as held. No release follows, so
    // the lasso is still open when the sheet is presented.
    QMouseEvent move(QEvent::MouseMove, to, explorer.mapToGlobal(to), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(&explorer, &move);
  } else if (v == "rename-error") {
    ui::TZEMTransformer* field = explorer.RenameField();
    // A slash separates folders and can't be part of a file name, which makes this text an invalid
    // new name. The key handler is then called as if Return had been let go.
    field->SetText("notes/B.txt");
    int key = Qt::Key_Return;
    QChar character;
    field->OnKeyUp(field, key, character, {});
  }
  ctx.Present(&sheet, false);
}

// Hands the explorer entries made from the fixture instead of having a folder listed. Groups take
// their id and contacts their PIN as both path and PIN.
void ShowPeople(GalleryContext& ctx) {
  FileSystemScope scope;
  Backdrop sheet;
  sheet.resize(760, 560);
  const bool groups = ctx.variant() == "groups";
  TZEMElementsExplorer explorer(&sheet,
                                groups ? TZEMExplorerType::etGroup : TZEMExplorerType::etContactsList);
  explorer.setGeometry(sheet.rect());
  tuid& uid = ctx.profile()->uid();
  if (groups) {
    for (const auto& group : test::SignedInProfile::Groups()) {
      TExplorerEntry entry;
      // The fixture knows groups by name; the id comes from the signed-in profile's store.
      entry.Path = QString::fromStdString(uid.GetGroupValue(group.name, "group_id").AsText());
      entry.PIN = entry.Path;
      entry.Name = QString::fromStdString(group.name);
      entry.Type = TZEMResourceType::rtGroup;
      explorer.InternalResourceAvailable(nullptr, entry);
    }
  } else {
    for (const auto& contact : test::SignedInProfile::Contacts()) {
      // Lists just the contacts whose auth is 1; the contact rows further down apply the same
      // test.
      if (contact.auth != 1) continue;
      TExplorerEntry entry;
      entry.Path = QString::fromStdString(contact.pin);
      entry.PIN = entry.Path;
      entry.Name = QString::fromStdString(contact.alias);
      entry.Favored = uid.favorite_exists(contact.pin);
      explorer.InternalResourceAvailable(nullptr, entry);
    }
  }
  // Set after the entries are added, unlike in ShowFolder. The next line takes the first item, so
  // the list must not be empty.
  explorer.SetThumbSize(128);
  explorer.VisualItems()[0]->Layout->SetMouseOver(true);
  ctx.Present(&sheet, false);
}

void ShowPlaceLinks(GalleryContext& ctx) {
  ui::TTaliq2DForm sheet{ui::TTaliq2DForm::CreateNewTag{}};
  sheet.SetFill(QColor(0x26, 0x2A, 0x30));
  // Seven links from y = 24 in steps of 30 put the last at 204, which leaves room for it in a
  // height of 236. A further place needs a taller sheet.
  sheet.resize(240, 236);
  // The icon is the common part of two image names: "protocol_linux" becomes "protocol_linux_off"
  // at rest and "protocol_linux_on" under the pointer.
  struct Place {
    const char* caption;
    const char* icon;
    std::string path;
  };
  const std::string home = folders::GetHomeFolder();
  const Place places[] = {
      {"Home", "protocol_linux", home},
      {"Documents", "protocol_linux", folders::GetDocumentsFolder()},
      {"Pictures", "protocol_linux", folders::GetImagesFolder()},
      {"Study desktop", "protocol_windows", "zelk://1F2E3D4C5B6A7988/"},
      {"Travel laptop", "protocol_apple", "zelk://99AABBCCDDEEFF00/"},
      {"Team files", "protocol_dav", "https://dav.example.invalid/team/"},
      {"Backups & archives", "protocol_sftp", "sftp://backup.example.invalid/"},
  };
  int y = 24;
  std::vector<ui::T2DLink*> links;
  for (const Place& place : places) {
    auto* link = new ui::T2DLink(&sheet, &sheet);
    link->SetImage(QString(place.icon) + "_off");
    link->SetHover(QString(place.icon) + "_on");
    link->TagString = QString::fromStdString(place.path);
    link->SetText(place.caption);
    link->SetPosition(32, y);
    links.push_back(link);
    y += 30;
  }
  // A click on "Documents" highlights it.
  links[1]->InternalOnMouseDown(links[1], Qt::LeftButton, {}, 4, 4);
  links[1]->InternalOnMouseUp(links[1], Qt::LeftButton, {}, 4, 4);
  ctx.Present(&sheet, false);
}

// Draws each accepted contact twice on one line, plain at x = 28 and checkable at x = 230. The row
// and y advance just for contacts that are shown, so skipped ones leave no gap.
void ShowContactRows(GalleryContext& ctx) {
  Backdrop sheet;
  sheet.resize(420, 220);
  int y = 24;
  int row = 0;
  for (const auto& contact : test::SignedInProfile::Contacts()) {
    if (contact.auth != 1) continue;
    for (bool checkable : {false, true}) {
      auto* link = new ui::T2DContactLink(&sheet, QString::fromStdString(contact.pin));
      link->TagString = QString::fromStdString(contact.pin);
      link->SetCheckable(checkable);
      // Checks every second row, starting with the first, so both states can be seen.
      if (checkable) link->SetChecked(row % 2 == 0);
      link->SetText(QString::fromStdString(contact.alias));
      link->SetPosition(checkable ? 230 : 28, y);
    }
    y += 30;
    ++row;
  }
  ctx.Present(&sheet, false);
}

// ShowFolder compares these names and reads those that begin with a digit as sizes. It doesn't use
// the profile, so any fixture will do.
const GalleryRegistration kExplorerFolder{
    {.name = "explorer",
     .summary = "The element explorer over a real folder: grid, list, small list, lasso, rename, "
                "and the sizes either side of the arrangements' thresholds",
     .variants = {"grid", "list", "small-list", "lasso", "rename-error", "63", "64", "100", "101"},
     .fixture = Fixture::kAny,
     .show = ShowFolder}};

// Needs the signed-in fixture, because ShowPeople uses the profile without testing it for null.
const GalleryRegistration kExplorerPeople{
    {.name = "explorer-people",
     .summary = "The element explorer over the fixture's contacts and groups",
     .variants = {"contacts", "groups"},
     .fixture = Fixture::kSignedIn,
     .show = ShowPeople}};

const GalleryRegistration kPlaceLinks{{.name = "place-links",
                                       .summary = "A column of place links, one highlighted",
                                       .variants = {},
                                       .fixture = Fixture::kAny,
                                       .show = ShowPlaceLinks}};

const GalleryRegistration kContactRows{{.name = "contact-rows",
                                        .summary = "Contact rows, checkable and not",
                                        .variants = {},
                                        .fixture = Fixture::kSignedIn,
                                        .show = ShowContactRows}};

}  // namespace
}  // namespace taliq::gallery
