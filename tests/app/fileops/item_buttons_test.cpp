// The element buttons of the file window's explorer, its drop event and the
// favourites, on a real listing of the signed-in profile's HOME: the
// buttons' waiting lists, the delete question answered in the real box, the
// encryption run by the real Actions window, the favourite toggle with its
// thumbnail cache, and the favourites views of both applications.
#include <sys/stat.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>

#include "app/fileops/core/waiting_lists.h"
#include "fs/file_operation_item.h"
#include "fs/folders.h"
#include "tests/app/fileops/file_window_fixture.h"
#include "ui/framework/advanced_button.h"

namespace taliq::fileops::testing {
namespace {

std::string PngBytes(QColor colour) {
  QImage picture(96, 64, QImage::Format_RGB32);
  picture.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return bytes.toStdString();
}

mode_t Mode(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

class ItemButtonsTest : public FileWindowFixture {
 protected:
  ItemButtonsTest() {
    folder_ = profile_.home() / "work";
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) Write(folder_ / name, name);
    Write(folder_ / "portrait.png", PngBytes(QColor(0x2F, 0x7F, 0xE0)));
    Write(folder_ / "secret.png", PngBytes(QColor(0xC0, 0x46, 0x3D)));
  }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  std::string Folder() const { return folder_.string() + "/"; }

  const std::vector<TZEMFilesQuenue>& Waiting(TZEMProcessType kind) const {
    return shared_.Queue().List(kind);
  }

  // Encrypts `name` through the Actions window and lists the folder again;
  // the position of the encrypted element.
  int32_t Encrypted(const std::string& name) {
    ui::Windows().StartProcess(TZEMProcessType::ptEncrypt,
                               {FileOperationItem(Path(name), files_.LocalAdapter())},
                               std::string(), 0);
    EXPECT_TRUE(WaitActionsIdle());
    files_form_->Explorer->Clear();
    List(folder_, 6);
    const auto& items = files_form_->Explorer->VisualItems();
    const auto found = std::find_if(items.begin(), items.end(),
                                    [](const auto* item) { return item->isEncrypted; });
    return found == items.end() ? -1 : static_cast<int32_t>(found - items.begin());
  }

  fsys::path folder_;
};

TEST_F(ItemButtonsTest, ElementButtonsPutTheElementIntoOneWaitingList) {
  List(folder_, 6);
  struct Case {
    const char* name;
    void (TZEMSharedContent::*button)(QObject*);
    TZEMProcessType kind;
  };
  const Case cases[] = {
      {"a.txt", &TZEMSharedContent::CopyPinnedFile, TZEMProcessType::ptCopy},
      {"b.txt", &TZEMSharedContent::MovePinnedFile, TZEMProcessType::ptMove},
      {"c.txt", &TZEMSharedContent::SharePinnedFile, TZEMProcessType::ptShare},
      {"d.txt", &TZEMSharedContent::EncryptPinnedFile, TZEMProcessType::ptEncrypt},
  };
  for (const Case& c : cases) {
    (shared_.*c.button)(Button(IndexOf(c.name)));
    ASSERT_EQ(Waiting(c.kind).size(), 1u) << c.name;
    EXPECT_EQ(Waiting(c.kind)[0].Filename, Path(c.name));
    EXPECT_EQ(Waiting(c.kind)[0].Source, Folder());
    EXPECT_EQ(Waiting(c.kind)[0].Adapter, files_.LocalAdapter());
  }
  EXPECT_TRUE(boxes_.empty());

  // A path waits in one list only: every other button warns, naming its list.
  shared_.CopyPinnedFile(Button(IndexOf("d.txt")));
  shared_.DeletePinnedFile(Button(IndexOf("a.txt")));
  EXPECT_EQ(Waiting(TZEMProcessType::ptCopy).size(), 1u);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].first, ui::TMessageDialogType::mtWarning);
  EXPECT_EQ(boxes_[0].second, "Item <b>" + Path("d.txt") + "</b> already exists in encrypt queue");
  EXPECT_EQ(boxes_[1].second, "Item <b>" + Path("a.txt") + "</b> already exists in copy queue");
  EXPECT_TRUE(fsys::exists(Path("a.txt"))) << "no delete for a waiting item";

  // A button that names no element does nothing.
  shared_.CopyPinnedFile(Button(99));
  EXPECT_EQ(Waiting(TZEMProcessType::ptCopy).size(), 1u);
}

TEST_F(ItemButtonsTest, EncryptOnAnEncryptedElementWaitsToDecrypt) {
  List(folder_, 6);
  const int32_t index = Encrypted("secret.png");
  ASSERT_GE(index, 0);
  shared_.EncryptPinnedFile(Button(index));
  ASSERT_EQ(Waiting(TZEMProcessType::ptDecrypt).size(), 1u);
  EXPECT_TRUE(Waiting(TZEMProcessType::ptEncrypt).empty());
  EXPECT_TRUE(Waiting(TZEMProcessType::ptDecrypt)[0].Filename.ends_with(".qj"));
}

TEST_F(ItemButtonsTest, SignedOutEncryptAndShareAddNothing) {
  List(folder_, 6);
  // The sign-in page opens without a question, and nobody signs in.
  profile_.uid().SetConfigValue("direct_uid_login", Value(true));
  profile_.uid().set_fauth(false);
  shared_.EncryptPinnedFile(Button(IndexOf("a.txt")));
  shared_.SharePinnedFile(Button(IndexOf("b.txt")));
  profile_.uid().set_fauth(true);
  EXPECT_FALSE(shared_.Queue().Any());
}

TEST_F(ItemButtonsTest, DeleteAsksAboutTheNameAndDeletesAtOnce) {
  Write(folder_ / "<b>draft.txt", "x");
  List(folder_, 7);
  AnswerNextBox(1);
  shared_.DeletePinnedFile(Button(IndexOf("a.txt")));
  EXPECT_EQ(question_, "Are you sure you wish to delete <b>a.txt</b>?");
  EXPECT_TRUE(WaitActionsIdle());
  EXPECT_TRUE(fsys::exists(Path("a.txt"))) << "\"No\" keeps it";

  AnswerNextBox(0);
  shared_.DeletePinnedFile(Button(IndexOf("a.txt")));
  EXPECT_TRUE(WaitActionsIdle());
  EXPECT_FALSE(fsys::exists(Path("a.txt")));
  EXPECT_FALSE(shared_.Queue().Any()) << "no waiting list";
  // The shown folder no longer shows it, without being listed by hand.
  EXPECT_TRUE(SpinUntil([&] { return IndexOf("a.txt") < 0 && IndexOf("b.txt") >= 0; }))
      << "the deleted element stays in the explorer";

  // A name is shown as text, never as markup.
  AnswerNextBox(1);
  shared_.DeletePinnedFile(Button(IndexOf("<b>draft.txt")));
  EXPECT_EQ(question_, "Are you sure you wish to delete <b>&lt;b&gt;draft.txt</b>?");
}

TEST_F(ItemButtonsTest, DroppedFilesAreCopiedIntoTheShownFolder) {
  profile_.uid().SetConfigValue("direct_files_copy", Value(true));
  const fsys::path inbox = profile_.home() / "inbox";
  fsys::create_directories(inbox);
  List(folder_, 6);
  files_form_->OnMainPathChanged(files_.LocalAdapter(), inbox.string());
  std::vector<TAdapterFileInfo> dropped;
  for (const char* name : {"a.txt", "b.txt", "portrait.png"}) {
    dropped.push_back(FileOperationItem(Path(name), files_.LocalAdapter()));
  }
  files_form_->Explorer->OnDropInFilesAvailable(dropped);
  ASSERT_TRUE(WaitActionsIdle());
  for (const char* name : {"a.txt", "b.txt", "portrait.png"}) {
    EXPECT_TRUE(fsys::exists(inbox / name)) << name;
  }
  EXPECT_FALSE(fsys::exists(inbox / "c.txt")) << "only what was dropped";
  // The shown folder shows the copies once the copy has ended.
  EXPECT_TRUE(SpinUntil([&] {
    return IndexOf("a.txt") >= 0 && IndexOf("b.txt") >= 0 && IndexOf("portrait.png") >= 0;
  })) << "the copies are not shown until the folder is listed again";
}

TEST_F(ItemButtonsTest, FavouriteToggleCachesPlainThumbnailsOnly) {
  tuid& store = profile_.uid();
  files_form_->Show();
  List(folder_, 6);
  files_form_->Explorer->Update();
  QApplication::processEvents();
  ui::TZEMAdvancedSelectableResource* picture =
      files_form_->Explorer->VisualItems()[static_cast<size_t>(IndexOf("portrait.png"))];
  ASSERT_NE(picture->Favorite, nullptr) << "the element is in view";
  ui::TZEMAdvancedButton* badge = picture->Favorite;
  const std::string cache = shared_.FavoriteCacheFile(Path("portrait.png"));

  badge->OnClick(badge);
  EXPECT_TRUE(store.favorite_exists(Path("portrait.png")));
  EXPECT_TRUE(picture->isFavored);
  EXPECT_EQ(badge->GetImage(), "contacts_favorite_color");
  EXPECT_EQ(badge->GetHover(), "contacts_favorite_black");
  EXPECT_EQ(badge->Hint(), "Remove from favorites");
  EXPECT_EQ(badge->TagString, "Unfavorite");
  EXPECT_TRUE(badge->isVisible());
  ASSERT_TRUE(fsys::exists(cache));
  EXPECT_EQ(Mode(cache), 0600u);
  EXPECT_EQ(Mode(folders::GetApplicationCacheFolder()), 0700u);
  EXPECT_FALSE(QImage(QString::fromStdString(cache), "PNG").isNull());

  badge->OnClick(badge);
  EXPECT_FALSE(store.favorite_exists(Path("portrait.png")));
  EXPECT_FALSE(picture->isFavored);
  EXPECT_EQ(badge->GetImage(), "contacts_favorite_black");
  EXPECT_EQ(badge->GetHover(), "contacts_favorite_color");
  EXPECT_EQ(badge->Hint(), "Add to favorites");
  EXPECT_EQ(badge->TagString, "Favorite");
  EXPECT_TRUE(badge->isVisible());
  EXPECT_TRUE(fsys::exists(cache)) << "the cache file stays";

  // An encrypted element's picture is its plain content: none is cached.
  const int32_t secret = Encrypted("secret.png");
  ASSERT_GE(secret, 0);
  const std::string encrypted =
      files_form_->Explorer->VisualItems()[static_cast<size_t>(secret)]->FullPath.toStdString();
  shared_.OnFavoriteClick(Button(secret));
  EXPECT_TRUE(store.favorite_exists(encrypted));
  EXPECT_FALSE(fsys::exists(shared_.FavoriteCacheFile(encrypted)));
  files_form_->Hide();
}

TEST_F(ItemButtonsTest, FavouritesViewShowsCachedFilesAndEncryptedOnes) {
  List(folder_, 6);
  shared_.OnFavoriteClick(Button(IndexOf("portrait.png")));
  const int32_t secret = Encrypted("secret.png");
  ASSERT_GE(secret, 0);
  shared_.OnFavoriteClick(Button(secret));

  shared_.OnFavoriteDisplay(nullptr);
  std::vector<std::string> shown;
  for (const auto* item : files_form_->Explorer->VisualItems()) {
    shown.push_back(item->FullName.toStdString());
    EXPECT_TRUE(item->isFavored);
    EXPECT_EQ(item->PictureBitmap.isNull(), item->isEncrypted) << item->FullName.toStdString();
  }
  std::sort(shown.begin(), shown.end());
  // The fixture's favourites have no cached thumbnail and stay out.
  EXPECT_EQ(shown, (std::vector<std::string>{"portrait.png", "secret.png"}));
}

TEST_F(ItemButtonsTest, ContactsFavouritesListOnlyKnownContacts) {
  tuid& store = profile_.uid();
  store.favorite_add("9z8y7x6w", "Unknown", 0, 1);
  store.favorite_add("not-a-pin", "Junk", 0, 1);
  store.favorite_add(test::SignedInProfile::Contacts()[4].pin, "Knuth", 0, 1);
  ui::TZEMElementsExplorer contacts(nullptr, ui::TZEMExplorerType::etContactsList);
  shared_.ContactsExplorer = [&] { return &contacts; };
  CurrentApplicationID = 2;
  shared_.OnFavoriteDisplay(nullptr);
  std::vector<std::string> shown;
  for (const auto* item : contacts.VisualItems()) {
    shown.push_back(item->FullName.toStdString());
    EXPECT_EQ(item->FullPath, item->PIN);
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"Donald Knuth", "Grace Hopper"}));
  CurrentApplicationID = 5;
  shared_.ContactsExplorer = nullptr;
}

}  // namespace
}  // namespace taliq::fileops::testing
