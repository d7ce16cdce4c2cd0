// The settings pages other than the storage page, brought up through the
// window as the user does: the profile and credentials pages (avatar,
// nickname, a new avatar that gpg opens), the display pages (program icons,
// background thumbnails, a background choice the file window shows), the
// update pages over a real "version.ini", the remote-service pages (kinds,
// stored ports, the remote-error button, a stored service reopened), the
// product pages, and a grab of every page in both glass styles.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/windows/settings_display_pages.h"
#include "app/windows/settings_product_pages.h"
#include "app/windows/settings_profile_pages.h"
#include "app/windows/settings_remote_pages.h"
#include "app/windows/settings_update_pages.h"
#include "foundation/agent.h"
#include "fs/adapter.h"
#include "fs/adapter_list.h"
#include "fs/folders.h"
#include "identity/profile_at_rest.h"
#include "tests/app/windows/settings_fixture.h"
#include "tests/support/run_tool.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/html_text.h"
#include "ui/framework/label.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/transformer.h"
#include "ui/framework/transformer_html_panel.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::windows {
namespace {

namespace fsys = std::filesystem;
using testing::SettingsTest;

// Drives the settings window's pages and checks the widgets against the store, the updater and the
// file system behind them. A test sets up its state first (store rows, "version.ini", a global
// application id, queued answers), since a page reads that state while it is being shown. Open
// then shows the page and hands back its object. The window keeps that object, so a pointer from
// the first Open stays good and a second Open refills the same page. Many tests rely on this: they
// change a field, open the page again and look at what came back.
class SettingsPagesTest : public SettingsTest {
 protected:
  // A click as the mouse gives it.
  static void Click(ui::TZEMCheckBox* check) {
    // The handler is called directly, with no event queued, so a test can read the store on the
    // very next line.
    check->InternalOnMouseDown(check, Qt::LeftButton, {}, 1, 1);
  }
  // `name` picks the page and T is the class it is seen as, so the two have to belong together.
  template <class T>
  T* Open(const char* name) {
    settings_->ShowSetting(name, ui::TZEMGlassStyle::dsWhite);
    return settings_->PageAs<T>(name);
  }
};

// --- Profile pages -------------------------------------------------------

TEST_F(SettingsPagesTest, ProfileWithoutItsAvatarFileStillFills) {
  // The file has to be gone before the page opens, so that the page fills from a profile whose
  // avatar is missing. The next test leaves the file in place and reads "avatar_available" as
  // true.
  fsys::remove(ui::AvatarFileOf(profile_.own_pin()));
  auto* page = Open<TProfileEditFrame>("ProfileEditFrame");
  EXPECT_FALSE(store().GetProfileValue("avatar_available").AsBool());
  EXPECT_EQ(page->NicknameEdit->GetText(), "Ada Lovelace");
  EXPECT_EQ(page->StatusEdit->GetText(), "Poetical science");
  EXPECT_FALSE(page->CameraSourceButton->isEnabled());
  EXPECT_FALSE(page->ProfileApplyButton->isEnabled());
  // The page asks for the camera while it is being shown, so the changed flag reaches the button
  // only through a second Open.
  camera_ = true;
  Open<TProfileEditFrame>("ProfileEditFrame");
  EXPECT_TRUE(page->CameraSourceButton->isEnabled());
}

// The Apply button follows unsaved edits: it is off after filling, on once a text differs, and off
// again after ApplyProfile. The store keeps the nickname under "alias" and the status under
// "text".
TEST_F(SettingsPagesTest, ProfileSavesNicknameAndStatus) {
  auto* page = Open<TProfileEditFrame>("ProfileEditFrame");
  EXPECT_TRUE(store().GetProfileValue("avatar_available").AsBool());
  page->NicknameEdit->SetText("Countess of Lovelace");
  page->StatusEdit->SetText("Note G");
  EXPECT_TRUE(page->ProfileApplyButton->isEnabled());
  page->ApplyProfile();
  EXPECT_EQ(store().GetProfileValue("alias").AsText(), "Countess of Lovelace");
  EXPECT_EQ(store().GetProfileValue("text").AsText(), "Note G");
  EXPECT_FALSE(page->ProfileApplyButton->isEnabled());
}

// Follows a new avatar from picture file to encrypted file: the page makes a fresh key, stores it
// as "avatar_key" and writes the message. gpg, an independent reader, must then get the picture
// back with nothing but that key.
TEST_F(SettingsPagesTest, NewAvatarIsAMessageThatGpgOpens) {
  auto* page = Open<TProfileEditFrame>("ProfileEditFrame");
  // Read before the change, because a new picture must not reuse the key of the old one.
  const std::string old_key = store().GetProfileValue("avatar_key").AsText();
  const fsys::path picture = profile_.home() / "portrait.png";
  QImage image(300, 200, QImage::Format_ARGB32);
  image.fill(QColor(0x30, 0x90, 0xD0));
  ASSERT_TRUE(image.save(QString::fromStdString(picture.string()), "PNG"));
  QString error;
  ASSERT_TRUE(page->SetAvatarFromFile(QString::fromStdString(picture.string()), error))
      << error.toStdString();
  const std::string key = store().GetProfileValue("avatar_key").AsText();
  EXPECT_NE(key, old_key);
  EXPECT_GE(key.size(), 32u);
  EXPECT_TRUE(store().GetProfileValue("avatar_available").AsBool());
  const std::string file = ui::AvatarFileOf(profile_.own_pin());
  // parent_path() drops the trailing slash that GetSyncFolder() carries, so it is put back for the
  // comparison.
  EXPECT_EQ(fsys::path(file).parent_path().string() + "/", folders::GetSyncFolder());
  // A home directory of its own keeps gpg away from the keyring and settings of whoever runs the
  // tests. Only the owner may enter it, as gpg warns about a home directory that others can open.
  const fsys::path gnupg = profile_.home() / "gnupg";
  fsys::create_directories(gnupg);
  fsys::permissions(gnupg, fsys::perms::owner_all);
  int status = 0;
  // The stored key is passed as a passphrase, so the message is encrypted symmetrically and needs
  // no key pair. Loopback mode lets gpg take the passphrase from the command line instead of
  // starting a pinentry dialog, which would hang an unattended run.
  const std::string plain =
      test::RunTool({"gpg", "--batch", "--homedir", gnupg.string(), "--pinentry-mode", "loopback",
                     "--passphrase", key, "--decrypt", file},
                    &status);
  ASSERT_EQ(status, 0);
  QImage opened;
  ASSERT_TRUE(opened.loadFromData(reinterpret_cast<const uchar*>(plain.data()), int(plain.size()),
                                  "PNG"));
  // The picture is wider than high, so scaling or cropping to a square would show here. PNG loses
  // nothing, so the colour can be compared exactly.
  EXPECT_EQ(opened.size(), QSize(300, 200));
  EXPECT_EQ(opened.pixelColor(10, 10).rgb(), QColor(0x30, 0x90, 0xD0).rgb());

  // Not a picture: refused, the stored avatar stays.
  const fsys::path text = profile_.home() / "notes.png";
  // The name ends in ".png" but the content is text, so the refusal has to come from reading the
  // file. The temporary stream closes at the end of the statement, which puts the text on disk
  // before the page opens the file.
  std::ofstream(text) << "no picture here";
  EXPECT_FALSE(page->SetAvatarFromFile(QString::fromStdString(text.string()), error));
  EXPECT_EQ(store().GetProfileValue("avatar_key").AsText(), key);
}

TEST_F(SettingsPagesTest, CredentialsPageShowsTheUserName) {
  auto* page = Open<TProfilePasswordFrame>("ProfilePasswordFrame");
  const QString name = QString::fromStdString(store().username());
  EXPECT_EQ(page->NewUsernameEdit->GetText(), name);
  // Typed but never saved: showing the page again must drop this text and bring back the stored
  // user name.
  page->NewUsernameEdit->SetText("someone.else");
  Open<TProfilePasswordFrame>("ProfilePasswordFrame");
  EXPECT_EQ(page->NewUsernameEdit->GetText(), name);
  EXPECT_TRUE(page->NewPasswordEdit->isPassword());
  EXPECT_TRUE(page->NewPasswordEdit->GetEyeButtonEnabled());
}

// --- Display pages -------------------------------------------------------

TEST_F(SettingsPagesTest, BackgroundPageIconsByTargetAndThumbnails) {
  const std::pair<uint8_t, const char*> cases[] = {
      {1, "messenger128"}, {2, "contacts128"}, {5, "files128"}, {3, ""}, {4, ""}};
  for (const auto& [target, folder] : cases) {
    SCOPED_TRACE(int(target));
    // Set before Open, because the page chooses its program icon for this target while it is being
    // shown. The thumbnails must load whatever the target is.
    TargetApplicationID = target;
    auto* page = Open<TBackgroundSettingsFrame>("BackgroundSettingsFrame");
    EXPECT_EQ(page->BackgroundProgramImage->Bitmap().isNull(), *folder == '\0');
    for (ui::TImage2D* sprite : page->Sprites) EXPECT_FALSE(sprite->Bitmap().isNull());
  }
}

TEST_F(SettingsPagesTest, BackgroundChoiceReachesTheFileWindow) {
  auto* page = Open<TBackgroundSettingsFrame>("BackgroundSettingsFrame");
  // The window has to be up and grabbed before the click, since the test compares its look before
  // and after. The choice must reach the open window at once, without it being shown again.
  files_form_->show();
  const QImage before = files_form_->grab().toImage();
  // The window starts on its stored or built-in picture; another tile changes it.
  page->BackgroundMouseClick(3);
  // Tile 3 is stored by file name, under a key that ends in the target's id, 5 for the file
  // window.
  EXPECT_EQ(store().GetConfigValue("background_5").AsText(), "sprite3.png");
  ASSERT_NE(files_form_->Background, nullptr);
  EXPECT_TRUE(files_form_->Background->isVisible());
  const QImage after = files_form_->grab().toImage();
  EXPECT_NE(before, after);
  files_form_->hide();
}

// --- Update pages --------------------------------------------------------

TEST_F(SettingsPagesTest, UpdateChecksShowDefaultsAndWriteBack) {
  auto* page = Open<TUpdateConfigureFrame>("UpdateConfigureFrame");
  // Never written: the schema default.
  EXPECT_TRUE(page->BetaTesterCheck->isChecked());
  EXPECT_TRUE(page->AppUpdateCheck->isChecked());
  // The box starts checked, so one click turns it off. The new value has to arrive in two places,
  // the store and the running updater.
  Click(page->BetaTesterCheck);
  EXPECT_FALSE(store().GetConfigValue("beta_tester").AsBool());
  EXPECT_FALSE(updater_->BetaTester());
  Click(page->SystemUpdateCheck);
  EXPECT_FALSE(store().GetConfigValue("system_update").AsBool());
  // Filling from the store again must keep the box that was clicked off and leave the untouched
  // one at its default.
  Open<TUpdateConfigureFrame>("UpdateConfigureFrame");
  EXPECT_FALSE(page->BetaTesterCheck->isChecked());
  EXPECT_TRUE(page->AppUpdateCheck->isChecked());
}

// The file names four components, but only the applications with ids 5 and 1 become rows; the
// libraries (100) and the updater (0) are left out. The rows do not follow the file's order:
// messenger comes first although files is written first.
TEST_F(SettingsPagesTest, UninstallListsTheInstalledApplications) {
  test::WriteFile(setup::DefaultUpdateFolders().VersionIni(),
                  "[files]\nid=5\nversion=1.1.0\n[messenger]\nid=1\nversion=1.0.2\n[libraries]\n"
                  "id=100\nversion=1.0.0\n[update]\nid=0\nversion=1.0.0\n");
  auto* page = Open<TUpdateUninstallFrame>("UpdateUninstallFrame");
  ASSERT_EQ(page->Rows().size(), 2u);
  // Rows are 32 pixels high and start at 1, so row 0 sits at 1 and row 1 at 1 + 32 = 33.
  EXPECT_EQ(page->Rows()[0].UpdateFrame->y(), 1);
  EXPECT_EQ(page->Rows()[1].UpdateFrame->y(), 33);
  EXPECT_EQ(page->Rows()[0].UpdateNameLabel->GetText(), "<b>Taliq</b> messenger");
  EXPECT_FALSE(page->UninstallButton->isEnabled());
  EXPECT_EQ(page->UninstallApp->GetText(), "...");
  // The argument is a row index, not an application id: row 1 is the files application, whose id
  // is 5. The row label keeps its bold markup, while the detail panel shows the plain name.
  page->UpdateElementClicked(1);
  EXPECT_EQ(page->UninstallApp->GetText(), "Taliq files");
  EXPECT_EQ(page->UninstallVersion->GetText(), "1.3.0");
  EXPECT_FALSE(page->UninstallSize->GetText().isEmpty());
  EXPECT_EQ(settings_->fSelectedUninstall, 1);
  EXPECT_TRUE(page->UninstallButton->isEnabled());
  page->StartSetup(false);
  page->StartSetup(true);
  // Both commands land in one flat list, program then argument. The argument carries the
  // application id 5, not the selected row 1; false asks for removal and true for repair.
  EXPECT_EQ(spawned_, (std::vector<std::string>{"/opt/taliq/Setup", "+uninstall:5",
                                                "/opt/taliq/Setup", "+repair:5"}));
  // A second bring-up frees the first rows.
  Open<TUpdateUninstallFrame>("UpdateUninstallFrame");
  // Only direct children are counted, so rectangles nested inside a row cannot add to the number.
  // Rows left over from the first showing would make it 4.
  EXPECT_EQ(page->UpdateStepAvailableNew->findChildren<ui::TRectangle2D*>(
                                           QString(), Qt::FindDirectChildrenOnly)
                .size(),
            2);
  // The selection is an index into the rows, so it must fall back to -1 when they are rebuilt, or
  // it would point at a row the user never picked.
  EXPECT_EQ(settings_->fSelectedUninstall, -1);
  EXPECT_EQ(page->UninstallApp->GetText(), "...");
}

// --- Remote-service pages ------------------------------------------------

struct KindCase {
  // One kind of service: the two texts typed before the service is added, then what the new
  // adapter and the page must show for it.
  TZEMLocationType type;
  const char* address_text;
  const char* key_text;
  const char* address;
  const char* key_label;
  const char* secret_label;
  bool address_row;
  bool credential_rows;
  int key_height;
};

TEST_F(SettingsPagesTest, NewServiceOfEachKind) {
  const KindCase cases[] = {
      {ltFTP, "ftp://files.example.invalid:2121/pub/x", "", "ftp://files.example.invalid:2121",
       "Username", "Password", true, true, 22},
      {ltSFTP, "sftp://127.0.0.1:2222/home", "", "sftp://127.0.0.1:2222", "Username", "Password",
       true, true, 22},
      {ltWebDav, "https://dav.example.invalid/team/", "", "dav://dav.example.invalid",
       "Username", "Password", true, true, 22},
      {ltAmazon, "", "AKIAEXAMPLEKEY", "s3://AKIAEXAMPLEKEY", "Key", "Access Key", false, true,
       64},
      {ltAzure, "account.blob.example.invalid", "", "azure://account.blob.example.invalid",
       "Account Name", "Account Key", false, true, 64},
      {ltICloud, "", "ada@example.invalid", "icloud://ada@example.invalid", "Username",
       "Password", false, true, 22},
      {ltMac, "", "", "/", "", "", false, false, 22},
  };
  auto* list = settings_->PageAs<TRemoteServicesFrame>("RemoteServicesFrame");
  auto* page = settings_->PageAs<TRemoteServicesConfigurationFrame>(
      "RemoteServicesConfigurationFrame");
  for (const KindCase& c : cases) {
    SCOPED_TRACE(LocationToStr(c.type));
    Open<TRemoteServicesFrame>("RemoteServicesFrame");
    // These texts must be in place before AddService, which forms the new adapter's address from
    // them. Afterwards the page is refilled: the address field shows the adapter's form and the
    // key field is empty.
    page->AddressEdit->SetText(c.address_text);
    page->KeyEdit->SetText(c.key_text);
    list->AddService(c.type);
    ASSERT_EQ(settings_->CurrentName(), "RemoteServicesConfigurationFrame");
    ASSERT_NE(list->fServiceAdapter, nullptr);
    tfs_taliq_adapter& adapter = *list->fServiceAdapter;
    EXPECT_EQ(adapter.Address(), c.address);
    EXPECT_EQ(adapter.ID(), list->fServiceLocationID);
    // A new id is ten upper-case hexadecimal digits, the same form as the ids of stored services.
    EXPECT_EQ(adapter.ID().size(), 10u);
    EXPECT_EQ(adapter.ID().find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(adapter.KeyLabel(), c.key_label);
    EXPECT_EQ(adapter.SecretLabel(), c.secret_label);
    EXPECT_EQ(page->AliasEdit->GetText(), "");
    EXPECT_EQ(page->AddressEdit->GetText(), c.address);
    EXPECT_EQ(page->PortEdit->GetText(), "");
    EXPECT_EQ(page->KeyEdit->GetText(), "");
    EXPECT_TRUE(page->AliasEdit->isVisibleTo(page));
    // isVisibleTo asks whether the field would show if the page did, so the answer does not depend
    // on the window being on screen.
    EXPECT_EQ(page->AddressEdit->isVisibleTo(page), c.address_row);
    EXPECT_EQ(page->PortEdit->isVisibleTo(page), c.address_row);
    EXPECT_EQ(page->AddressCaption->isVisibleTo(page), c.address_row);
    if (c.credential_rows) {
      EXPECT_TRUE(page->KeyEdit->isVisibleTo(page));
      EXPECT_TRUE(page->SecretEdit->isVisibleTo(page));
      EXPECT_EQ(page->KeyCaption->GetText(), c.key_label);
      EXPECT_EQ(page->SecretCaption->GetText(), c.secret_label);
      EXPECT_EQ(page->KeyEdit->height(), c.key_height);
      // The key field changes its type along with its height: 64 for the multi-line memo that
      // Amazon and Azure use, 22 for a one-line edit box. One page serves all kinds in turn, so
      // each kind has to set both again.
      EXPECT_EQ(page->KeyEdit->Type(), c.key_height == 64 ? ui::TZEMTransformerType::ttMemo
                                                          : ui::TZEMTransformerType::ttEditBox);
      // Every secret is masked, with the eye to show it.
      EXPECT_TRUE(page->SecretEdit->isPassword());
      EXPECT_TRUE(page->SecretEdit->GetEyeButtonEnabled());
      // The secret field must start below the key field's end, also when that field has grown to
      // 64.
      EXPECT_GT(page->SecretEdit->y(), page->KeyEdit->y() + page->KeyEdit->height());
    }
    EXPECT_EQ(page->ConnectButton->Text(), "Connect");
    EXPECT_EQ(page->ConnectButton->Style(), "green");
  }
}

// Reopens a stored service with a good port, a port that is no number and one above 65535. A bad
// port shows as an empty field and leaves the adapter on its earlier port 21, so 70000 is never
// cut down to 16 bits.
TEST_F(SettingsPagesTest, StoredServiceReopensWithItsFields) {
  struct PortCase {
    const char* stored;
    const char* shown;
    uint16_t adapter_port;
  };
  for (const PortCase& c : {PortCase{"2121", "2121", 2121}, PortCase{"x", "", 21},
                            PortCase{"70000", "", 21}}) {
    SCOPED_TRACE(c.stored);
    store().SetLocationValue("C0FFEE0001", "location_type", "FTP");
    store().SetLocationValue("C0FFEE0001", "alias", "Archive");
    store().SetLocationValue("C0FFEE0001", "uri", "ftp://127.0.0.1:21");
    store().SetLocationValue("C0FFEE0001", "port", "21");
    store().SetLocationValue("C0FFEE0001", "key", "ada");
    store().SetLocationValue("C0FFEE0001", "secret", "s3cret");
    // The file system builds its adapter here while the row still says 21. The port under test is
    // stored only afterwards, so a 2121 seen in the adapter later must have been carried over by
    // EditService.
    files_.DoUpdateRemoteServices();
    store().SetLocationValue("C0FFEE0001", "port", c.stored);
    auto* list = Open<TRemoteServicesFrame>("RemoteServicesFrame");
    ASSERT_FALSE(list->Services().empty());
    list->EditService("C0FFEE0001");
    auto* page = settings_->PageAs<TRemoteServicesConfigurationFrame>(
        "RemoteServicesConfigurationFrame");
    ASSERT_NE(list->fServiceAdapter, nullptr);
    tfs_taliq_adapter* adapter = list->fServiceAdapter.get();
    EXPECT_EQ(page->AliasEdit->GetText(), "Archive");
    EXPECT_EQ(page->AddressEdit->GetText(), "ftp://127.0.0.1:21");
    EXPECT_EQ(page->PortEdit->GetText(), c.shown);
    EXPECT_EQ(page->KeyEdit->GetText(), "ada");
    EXPECT_EQ(page->SecretEdit->GetText(), "s3cret");
    EXPECT_EQ(adapter->Port(), c.adapter_port);
    // Again: the same adapter, the fields refilled.
    page->AliasEdit->SetText("changed");
    // Goes back to the list without saving, so the second EditService has to replace the typed
    // alias with the stored one.
    settings_->OnNavigationLeftClick(nullptr);
    list->EditService("C0FFEE0001");
    EXPECT_EQ(list->fServiceAdapter.get(), adapter);
    EXPECT_EQ(page->AliasEdit->GetText(), "Archive");

    // A failure report follows the adapter's flag while the page shows.
    ui::TZEMButton* button = page->ConnectButton;
    // The hook takes a service id, a button text and a style, and reaches the page only if the id
    // is that of the service shown. The report for the other id below must therefore leave the
    // button red.
    InstalledConnectButtonHook()("C0FFEE0001", "Disconnect", "red");
    EXPECT_EQ(button->Text(), "Disconnect");
    EXPECT_EQ(button->Style(), "red");
    InstalledConnectButtonHook()("OTHER00000", "Connect", "green");
    EXPECT_EQ(button->Text(), "Disconnect");
    InstalledConnectButtonHook()("C0FFEE0001", "Connect", "green");
    EXPECT_EQ(button->Text(), "Connect");
    // The row and its adapter go before the next case, which then starts with a new adapter on
    // port 21 and not with one that still holds the last case's port.
    store().location_delete("C0FFEE0001");
    files_.DoUpdateRemoteServices();
  }
}

TEST_F(SettingsPagesTest, SavingAServiceStoresItAndDeletingRemovesIt) {
  auto* list = Open<TRemoteServicesFrame>("RemoteServicesFrame");
  EXPECT_EQ(list->Services().size(), 1u);  // the fixture's WebDAV service
  auto* page = settings_->PageAs<TRemoteServicesConfigurationFrame>(
      "RemoteServicesConfigurationFrame");
  // AddService reads this field for the new address, so it is emptied first.
  page->AddressEdit->SetText("");
  list->AddService(ltFTP);
  const std::string id = list->fServiceLocationID;
  page->AliasEdit->SetText("Backups");
  page->AddressEdit->SetText("ftp://127.0.0.1");
  // 99999 is above the largest port, 65535. The save is refused as a whole: no row is written, and
  // the page stays usable for the corrected port.
  page->PortEdit->SetText("99999");
  EXPECT_FALSE(page->SaveService());
  EXPECT_FALSE(store().location_exists(id));
  page->PortEdit->SetText("2121");
  page->KeyEdit->SetText("ada");
  page->SecretEdit->SetText("pw");
  ASSERT_TRUE(page->SaveService());
  EXPECT_TRUE(store().location_exists(id));
  EXPECT_EQ(store().GetLocationValue(id, "location_type").AsText(), "FTP");
  EXPECT_EQ(store().GetLocationValue(id, "port").AsText(), "2121");
  EXPECT_EQ(store().GetLocationValue(id, "secret").AsText(), "pw");
  ASSERT_NE(list->fServiceAdapter, nullptr);
  // The file system's adapter of the stored row, no longer the page's own.
  ASSERT_FALSE(files_.AvailAdapters().empty());
  EXPECT_NE(std::find(files_.AvailAdapters().begin(), files_.AvailAdapters().end(),
                      list->fServiceAdapter),
            files_.AvailAdapters().end());
  EXPECT_EQ(list->fServiceAdapter->Port(), 2121);
  // Returning to the list rebuilds its rows, which now hold the fixture's service and the saved
  // one.
  settings_->OnNavigationLeftClick(nullptr);
  ASSERT_EQ(list->Services().size(), 2u);
  // DeleteService asks first. The answer is the index of the chosen button and has to be queued
  // before the call; 0 is the one that agrees.
  answers_ = {0};
  list->DeleteService(id);
  EXPECT_FALSE(store().location_exists(id));
  EXPECT_EQ(list->Services().size(), 1u);
}

// --- Product pages -------------------------------------------------------

TEST_F(SettingsPagesTest, ProductPageTexts) {
  for (uint8_t id : {uint8_t{5}, uint8_t{0}}) {
    CurrentApplicationID = id;
    auto* page = Open<TTaliqFrame>("TaliqFrame");
    const TZEMApplication* row = FindApplication(id);
    ASSERT_NE(row, nullptr);
    // The expected text is put together from the application's own table row, so a new version
    // number needs no change here. The row's name may hold markup, which the label shows stripped.
    EXPECT_EQ(page->ProductVersionLabel->GetText().toStdString(),
              StripHtmlTags(row->display_name) + " v" + std::string(row->version));
    EXPECT_EQ(page->TaliqVersionLabel->GetText().toStdString(), "ZEM v" + VovadoVersion());
  }
  // The id is a global that outlives this test, so it is put back to 5.
  CurrentApplicationID = 5;
}

TEST_F(SettingsPagesTest, AboutAndPrivacyShowFromTheTop) {
  for (const char* name : {"TaliqAboutFrame", "TaliqPrivacyPolicyFrame"}) {
    SCOPED_TRACE(name);
    auto* page = Open<THtmlTextPage>(name);
    ASSERT_NE(page, nullptr);
    // The text has to be taller than the visible part; otherwise ScrollBy could not move it and
    // the check for a return to the top would prove nothing.
    EXPECT_GT(page->Panel->DocumentHeight(), page->Box->Vertical()->height());
    page->ScrollBy(120);
    EXPECT_GT(page->Panel->OffsetY(), 0);
    // The panel's offset and the scroll bar's are two separate values, and a new showing must
    // reset both.
    Open<THtmlTextPage>(name);
    EXPECT_EQ(page->Panel->OffsetY(), 0);
    EXPECT_EQ(page->Box->ScrollBar()->Offset(), 0);
  }
}

TEST_F(SettingsPagesTest, ContactFormIsResetAtEachShowing) {
  auto* page = Open<TTaliqContactFrame>("TaliqContactFrame");
  page->ContactNameEdit->SetText("Ada");
  page->ContactSecondEdit->SetText("Hello");
  // Departs from the default on both sides, one box on and the first one off, so the reset has to
  // clear the one and set the other again.
  page->ContactDepartments[2]->SetChecked(true);
  page->ContactDepartments[0]->SetChecked(false);
  Open<TTaliqContactFrame>("TaliqContactFrame");
  EXPECT_EQ(page->ContactNameEdit->GetText(), "");
  EXPECT_EQ(page->ContactSecondEdit->GetText(), "");
  EXPECT_EQ(page->ContactNameEdit->GetPrompt(), "Enter your name here");
  EXPECT_TRUE(page->ContactDepartments[0]->isChecked());
  for (size_t i = 1; i < 4; ++i) EXPECT_FALSE(page->ContactDepartments[i]->isChecked());
  EXPECT_FALSE(page->SendButton->isEnabled());
}

// --- Pictures ------------------------------------------------------------

TEST_F(SettingsPagesTest, GrabsOfEveryPage) {
  // Gives the uninstall page rows to list, so that its row 0 can be selected for the picture.
  test::WriteFile(setup::DefaultUpdateFolders().VersionIni(),
                  "[files]\nid=5\nversion=1.1.0\n[messenger]\nid=1\nversion=1.0.2\n");
  for (ui::TZEMGlassStyle style : {ui::TZEMGlassStyle::dsWhite, ui::TZEMGlassStyle::dsBlack}) {
    const QString suffix = style == ui::TZEMGlassStyle::dsWhite ? "_white" : "_black";
    for (TSettingsPage* page : settings_->Pages()) {
      const QString name = page->objectName();
      // This page shows one service and is reached by way of the list, so a service is added there
      // instead of showing the page by name.
      if (name == "RemoteServicesConfigurationFrame") {
        settings_->ShowSetting("RemoteServicesFrame", style);
        settings_->PageAs<TRemoteServicesFrame>("RemoteServicesFrame")->AddService(ltFTP);
      } else {
        settings_->ShowSetting(name, style);
      }
      if (name == "UpdateUninstallFrame") {
        settings_->PageAs<TUpdateUninstallFrame>(name)->UpdateElementClicked(0);
      }
      // The style is part of the file name, as in "TaliqFrame_black", so the second round does not
      // overwrite the pictures of the first.
      SaveGrab(name + suffix);
      const QImage grab = settings_->grab().toImage();
      // Something of the page is painted inside the glass.
      EXPECT_FALSE(grab.isNull()) << name.toStdString();
    }
  }
}

}  // namespace
}  // namespace taliq::windows
