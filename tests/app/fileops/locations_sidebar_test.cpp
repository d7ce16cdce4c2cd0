// The sidebar links of the file windows from the signed-in profile's
// locations, contacts and groups; the own name, PIN and avatar; the window
// backgrounds from the image store; and the shortening of link texts.
// Grabs of the sidebar are left in the build folder.
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPointer>

#include "app/fileops/background_pictures.h"
#include "app/fileops/look.h"
#include "tests/app/fileops/file_window_fixture.h"
#include "tests/support/temp_home.h"
#include "ui/framework/decoded_skins.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/transformer.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/explorer_parts.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::fileops::testing {
namespace {

using Profile = test::SignedInProfile;

class LocationsSidebarTest : public FileWindowFixture {
 protected:
  // The shown links of `links` as (caption, y), in list order.
  template <typename Link>
  static std::vector<std::pair<std::string, int>> Shown(const std::vector<Link*>& links) {
    std::vector<std::pair<std::string, int>> shown;
    for (const Link* link : links) {
      if (!link->isHidden()) shown.emplace_back(link->GetText().toStdString(), link->y());
    }
    return shown;
  }

  void SaveGrab(const QString& name) {
    // Tall enough for every section of the fixture's sidebar.
    files_form_->resize(800, 760);
    files_form_->Show();
    // The sections open in steps to their new heights.
    SpinUntil([&] {
      for (ui::TZEMTransformer* section : files_form_->Sections) {
        if (section->height() != section->MaxCollapseHeight()) return false;
      }
      return true;
    }, 3000);
    files_form_->grab().save(QCoreApplication::applicationDirPath() + "/../app_fileops_" + name +
                             ".png");
  }
};

TEST_F(LocationsSidebarTest, FileWindowLinksFollowTheProfile) {
  shared_.ReloadRemoteServices(files_form_.get());
  // This device and the offline device get none; the offline service one.
  using Rows = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(Shown(files_form_->LocationLinks), (Rows{{"Study desktop", 8}, {"Team files", 28}}));
  EXPECT_EQ(files_form_->Sections[1]->MaxCollapseHeight(), 8 + 2 * 20 + 24);
  EXPECT_EQ(shared_.AddRemote->y(), 48);
  const LinkPictures dav = LocationLinkPictures(ltWebDav);
  EXPECT_EQ(files_form_->LocationLinks[1]->GetImage(), dav.image);
  EXPECT_EQ(files_form_->LocationLinks[1]->GetHover(), dav.hover);
  EXPECT_EQ(files_form_->LocationLinks[0]->TagString, "zelk://1F2E3D4C5B6A7988/");
  EXPECT_EQ(files_form_->LocationLinks[0]->ID, "1F2E3D4C5B6A7988");

  // Accepted and pending contacts; declined and blocked ones get no link.
  Rows contacts;
  int y = 8;
  for (const auto& c : Profile::Contacts()) {
    if (c.auth >= 2) continue;
    contacts.emplace_back(shared_.AdjustPathName(QString::fromStdString(c.alias), 88).toStdString(), y);
    y += 20;
  }
  EXPECT_EQ(Shown(files_form_->ContactLinks), contacts);
  EXPECT_EQ(files_form_->ContactLinks.size(), contacts.size());
  EXPECT_EQ(Shown(files_form_->GroupLinks), (Rows{{"Family", 8}, {"Business", 28}, {"Travel", 48}}));
  EXPECT_EQ(files_form_->Sections[3]->MaxCollapseHeight(), 8 + 3 * 20 + 24);
  SaveGrab("sidebar");

  // A second reload without the online device: its link hides, the service
  // moves up, and every link keeps the even spacing of the first build.
  ui::T2DLink* study = files_form_->LocationLinks[0];
  profile_.uid().location_delete("1F2E3D4C5B6A7988");
  shared_.ReloadRemoteServices(files_form_.get());
  EXPECT_EQ(Shown(files_form_->LocationLinks), (Rows{{"Team files", 8}}));
  EXPECT_EQ(files_form_->LocationLinks.size(), 2u) << "kept for its return";
  EXPECT_TRUE(study->isHidden());
  EXPECT_EQ(files_form_->Sections[1]->MaxCollapseHeight(), 8 + 20 + 24);
  EXPECT_EQ(Shown(files_form_->ContactLinks), contacts);
}

TEST_F(LocationsSidebarTest, PopupLinksAreMadeAnewAndFreedAfterSignOut) {
  shared_.ReloadRemoteServices(popup_form_.get());
  ASSERT_EQ(popup_form_->LocationLinks.size(), 2u);
  QPointer<ui::T2DLink> first = popup_form_->LocationLinks[0];
  EXPECT_EQ(first->parentWidget(), popup_form_->LocationPanel);
  EXPECT_EQ(first->Explorer, popup_form_->Explorer);
  shared_.ReloadRemoteServices(popup_form_.get());
  EXPECT_TRUE(first.isNull()) << "rebuilt from scratch";
  ASSERT_EQ(popup_form_->LocationLinks.size(), 2u);

  shared_.ReloadRemoteServices(files_form_.get());
  profile_.uid().set_fauth(false);
  shared_.ReloadRemoteServices(popup_form_.get());
  shared_.ReloadRemoteServices(files_form_.get());
  EXPECT_TRUE(popup_form_->LocationLinks.empty());
  EXPECT_EQ(files_form_->LocationLinks.size(), 2u) << "the file window keeps its links";
  EXPECT_TRUE(Shown(files_form_->LocationLinks).empty());
  EXPECT_EQ(files_form_->Sections[1]->MaxCollapseHeight(), 32);
  EXPECT_EQ(shared_.AddRemote->y(), 8);
  profile_.uid().set_fauth(true);
}

TEST_F(LocationsSidebarTest, BackgroundsComeFromTheImageStore) {
  ui::TImage2D* files = files_form_->Background;
  ui::TImage2D* popup = popup_form_->Background;
  EXPECT_EQ(files->property("background").toString(), "sprite5.png");
  EXPECT_EQ(popup->property("background").toString(), "sprite1.png");
  EXPECT_TRUE(files->isVisibleTo(files_form_.get()));
  const QImage built_in = files->Bitmap();
  ASSERT_FALSE(built_in.isNull());
  EXPECT_EQ(built_in.size(), files->size());

  shared_.ManageBackgroundChange("sprite3.png");
  EXPECT_EQ(profile_.uid().GetConfigValue("background_5").AsText(), "sprite3.png");
  EXPECT_EQ(files->property("background").toString(), "sprite3.png");
  EXPECT_NE(files->Bitmap(), built_in);
  SaveGrab("sidebar_background_3");

  // The stored choice comes back with the remote settings, in each window.
  shared_.ReloadLocalSettings();
  EXPECT_EQ(files->property("background").toString(), "sprite5.png");
  shared_.ReloadRemoteSettings(files_form_.get());
  EXPECT_EQ(files->property("background").toString(), "sprite3.png");
  shared_.ReloadRemoteSettings(popup_form_.get());
  EXPECT_EQ(popup->property("background").toString(), "sprite3.png");

  // An unknown name gives an empty stream: nothing shows.
  shared_.ManageBackgroundChange("no-such-picture.png");
  EXPECT_FALSE(files->isVisibleTo(files_form_.get()));
}

TEST_F(LocationsSidebarTest, BackgroundsDecodedAheadShowAsTheOnesDecodedInPlace) {
  ui::TImage2D* files = files_form_->Background;
  ui::TImage2D* popup = popup_form_->Background;
  // The fixture's start decoded them in place.
  const QImage files_in_place = files->Bitmap();
  const QImage popup_in_place = popup->Bitmap();
  ASSERT_FALSE(files_in_place.isNull());
  ASSERT_FALSE(popup_in_place.isNull());

  PrefetchStartBackgrounds();
  shared_.ReloadLocalSettings();
  EXPECT_EQ(files->Bitmap(), files_in_place);
  EXPECT_EQ(popup->Bitmap(), popup_in_place);
  // Each decoded picture serves one showing; a later one reads the store again.
  EXPECT_FALSE(TakePrefetchedBackground("sprite5.png"));
  EXPECT_FALSE(TakePrefetchedBackground("sprite1.png"));
  shared_.ReloadLocalSettings();
  EXPECT_EQ(files->Bitmap(), files_in_place);

  // Without an image store nothing is decoded ahead, and the showing stays empty as before.
  std::unique_ptr<TResources> store = std::move(ResourceBin);
  PrefetchStartBackgrounds();
  EXPECT_FALSE(TakePrefetchedBackground("sprite1.png"));
  ResourceBin = std::move(store);
}

// With the decoded skins kept, a background's decoding is kept beside them,
// and the next start maps it: a decoding planted for the same stored bytes
// is what shows, decoded ahead or in place. Without the folder the store's
// picture is decoded again.
TEST_F(LocationsSidebarTest, BackgroundsAreKeptWithTheDecodedSkins) {
  ui::TImage2D* files = files_form_->Background;
  const QImage in_place = files->Bitmap();
  ASSERT_FALSE(in_place.isNull());
  const std::string name = files->property("background").toString().toStdString();
  const test::TempDir dir;
  const QString kept = QString::fromStdString(dir.path().string());
  ui::KeepDecodedSkinsIn(kept);
  PrefetchStartBackgrounds();
  shared_.ReloadLocalSettings();
  EXPECT_EQ(files->Bitmap(), in_place);

  std::string bytes;
  ResourceBin->ExtractStream(bytes, kBackgroundFolder, name);
  const QByteArrayView png(bytes.data(), qsizetype(bytes.size()));
  const QString kept_name = QString::fromStdString("store." + std::string(kBackgroundFolder) +
                                                   "." + name);
  QImage planted = ui::ReadDecodedSkin(kept, kept_name, png);
  ASSERT_FALSE(planted.isNull());
  planted.fill(qRgba(1, 2, 3, 255));
  ASSERT_TRUE(ui::WriteDecodedSkin(kept, kept_name, png, planted));
  PrefetchStartBackgrounds();
  shared_.ReloadLocalSettings();
  EXPECT_EQ(files->Bitmap().pixel(0, 0), qRgba(1, 2, 3, 255));
  shared_.ReloadLocalSettings();
  EXPECT_EQ(files->Bitmap().pixel(files->width() / 2, files->height() / 2), qRgba(1, 2, 3, 255));

  ui::KeepDecodedSkinsIn(QString());
  shared_.ReloadLocalSettings();
  EXPECT_EQ(files->Bitmap(), in_place);
}

TEST_F(LocationsSidebarTest, RemoteSettingsShowTheOwnNameAndAvatar) {
  tuid& store = profile_.uid();
  QLabel name(files_form_.get());
  QLabel pin(files_form_.get());
  ui::T2DNotification avatar(files_form_.get(), "self");
  shared_.UsernameLabel = &name;
  shared_.PINLabel = &pin;
  shared_.Avatar = &avatar;
  shared_.ReloadRemoteSettings(files_form_.get());
  EXPECT_EQ(name.text().toStdString(), Profile::kAlias);
  EXPECT_EQ(pin.text().toStdString(), "PIN: " + profile_.own_pin());
  EXPECT_TRUE(avatar.AvatarAvailable());
  EXPECT_TRUE(store.GetProfileValue("avatar_available").AsBool());

  // A damaged avatar file is dropped and not tried again.
  const std::string file = Profile::AvatarFile(profile_.own_pin());
  Write(file, "-----BEGIN PGP MESSAGE-----\nnot really\n");
  shared_.ReloadRemoteSettings(files_form_.get());
  EXPECT_FALSE(store.GetProfileValue("avatar_available").AsBool());
  EXPECT_FALSE(fsys::exists(file));

  // A missing file clears the flag as well.
  store.SetProfileValue("avatar_available", Value(true));
  shared_.ReloadRemoteSettings(files_form_.get());
  EXPECT_FALSE(store.GetProfileValue("avatar_available").AsBool());
  shared_.UsernameLabel = nullptr;
  shared_.PINLabel = nullptr;
  shared_.Avatar = nullptr;
}

TEST_F(LocationsSidebarTest, AdjustPathNameCutsToTheCaptionFontWidth) {
  const QFontMetricsF metrics(ui::TExplorerLabel::NameFont());
  const QString long_name = "Quarterly reports of the Analytical Engine society & friends.ods";
  struct Case {
    QString text;
    int max;
  };
  for (const Case& c : {Case{"Team files", 88}, Case{long_name, 88}, Case{long_name, 160},
                        Case{long_name, 1}, Case{"R&D", 88}}) {
    const QString shown = shared_.AdjustPathName(c.text, c.max);
    const double width = metrics.horizontalAdvance(shown);
    if (metrics.horizontalAdvance(c.text) < c.max) {
      EXPECT_EQ(shown, c.text) << "fits: unchanged";
      continue;
    }
    EXPECT_TRUE(shown.contains("...")) << shown.toStdString();
    EXPECT_TRUE(width < c.max || width <= 16) << shown.toStdString();
    // The cutting stops at the first text of 16 px or less.
    if (c.max == 1) {
      EXPECT_LE(width, 16);
      EXPECT_GT(width, 0);
    }
  }
}

}  // namespace
}  // namespace taliq::fileops::testing
