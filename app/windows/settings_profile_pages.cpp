/*
 * Builds the two account pages and moves their data between the widgets and the identity store. On
 * the profile page, Prepare loads the nickname, status and avatar, ApplyProfile writes the two
 * texts back, and SetAvatarFromFile takes a picture through reading, checking, scaling and
 * encrypting before it reaches the store. The avatar file and the stored "avatar_key" belong
 * together: Prepare can show the picture only if the key in the store is the one the file was
 * written with. The credentials page only displays the user name.
 */
#include "app/windows/settings_profile_pages.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <ctime>
#include <filesystem>

#include "app/windows/settings_window.h"
#include "foundation/random.h"
#include "identity/profile_at_rest.h"
#include "identity/tuid.h"
#include "ui/framework/button.h"
#include "ui/framework/label.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/transformer.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::windows {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

ui::TZEMButton* Button(QWidget* parent, const QString& text, int x, int y, int w) {
  auto* button = new ui::TZEMButton(parent);
  button->SetStyle("gray");
  button->SetText(text);
  button->SetBounds(x, y, w, 24);
  return button;
}

// A new passphrase for the avatar file: 24 random bytes as hex.
std::string NewAvatarKey() {
  // An empty result means that no random bytes could be had. It is passed on as an empty key,
  // which SetAvatarFromFile refuses, so no avatar is written under a missing passphrase.
  const std::string bytes = SecureRandomBytes(24);
  if (bytes.empty()) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char c : bytes) {
    // The high half of the byte goes first: 0xAF gives "af". 24 bytes make a key of 48 characters.
    key += kHex[c >> 4];
    key += kHex[c & 15];
  }
  return key;
}

std::string OwnPin(tuid* store) { return store != nullptr ? store->fPersonalPIN : std::string(); }

}  // namespace

TProfileEditFrame::TProfileEditFrame(TZEMSettingsForm* window)
    : TSettingsPage(window, "ProfileEditFrame", 420, 380, "Edit Profile") {
  Label("Nickname", 14, 168);
  Label("Your status", 14, 220);
  Label("Please select the source for your avatar", 165, 8);
  ProfileAvatar = new ui::T2DNotification(this, QString());
  ProfileAvatar->SetPosition(14, 8);
  CameraSourceButton = Button(this, "Camera", 165, 40, 110);
  FileSourceButton = Button(this, "Picture file", 285, 40, 110);
  FileSourceButton->OnClick = [this](ui::TScene2D*) {
    const QString path = QFileDialog::getOpenFileName(
        this, "Choose a picture", QString(), "Pictures (*.png *.jpg *.jpeg *.bmp *.gif)");
    // A cancelled dialog returns an empty path, which is no error and shows no message.
    if (path.isEmpty()) return;
    QString error;
    if (!SetAvatarFromFile(path, error)) Window()->ShowError(error);
  };
  NicknameEdit = EditField(this, 14, 188, 392);
  NicknameEdit->SetPrompt("Nickname");
  StatusEdit = EditField(this, 14, 240, 392);
  StatusEdit->SetPrompt("What are you doing?");
  ProfileApplyButton = Button(this, "Apply", 326, 340, 80);
  ProfileApplyButton->OnClick = [this](ui::TScene2D*) { ApplyProfile(); };
  for (ui::TZEMTransformer* field : {NicknameEdit, StatusEdit}) {
    field->OnChanging = [this](QObject*) {
      // Prepare also changes these fields; `loading_` keeps its changes from counting as edits by
      // the user.
      if (!loading_) ProfileApplyButton->setEnabled(true);
    };
  }
}

void TProfileEditFrame::Prepare() {
  const SettingsServices& services = Window()->Services();
  CameraSourceButton->setEnabled(services.WebcamAvailable && services.WebcamAvailable());
  tuid* store = services.store;
  loading_ = true;
  if (store != nullptr) {
    const std::string pin = OwnPin(store);
    // The PIN is set only when it differs, so reopening the page for the same account does not set
    // it again.
    if (ProfileAvatar->PIN() != Q(pin)) ProfileAvatar->SetPIN(Q(pin));
    if (store->GetProfileValue("avatar_available").AsBool()) {
      const std::string file = ui::AvatarFileOf(pin);
      std::error_code ignored;
      // This overload reports trouble through the error code instead of throwing, and then returns
      // false; a path that cannot be examined is handled like a missing file.
      if (std::filesystem::exists(file, ignored)) {
        QFile source(Q(file));
        QByteArray message;
        // The size is checked before reading, so a file above the limit is not loaded into memory.
        // In that case, or when the file cannot be opened, `message` stays empty.
        if (source.open(QIODevice::ReadOnly) && source.size() <= int64_t(ui::kMaxAvatarBytes)) {
          message = source.readAll();
        }
        const identity::ProfileCodecResult plain = identity::DecryptMessage(
            std::string_view(message.constData(), size_t(message.size())),
            store->GetProfileValue("avatar_key").AsText(), ui::kMaxAvatarBytes);
        // A damaged or undecryptable file leaves the avatar as it was.
        if (plain.ok()) {
          const QImage picture = ui::DecodeAvatarPicture(plain.bytes);
          if (!picture.isNull()) {
            ProfileAvatar->SetAvatar(picture);
            ProfileAvatar->Update();
          }
        }
      } else {
        // The flag says there is an avatar but its file is gone. Clearing it keeps later calls
        // from looking for the file again.
        store->SetProfileValue("avatar_available", false);
      }
    }
    NicknameEdit->SetText(Q(store->GetProfileValue("alias").AsText()));
    StatusEdit->SetText(Q(store->GetProfileValue("text").AsText()));
  }
  loading_ = false;
  // The fields now match the store, so there is nothing to apply until the user edits one of them.
  ProfileApplyButton->setEnabled(false);
}

void TProfileEditFrame::ApplyProfile() {
  tuid* store = Window()->Services().store;
  // Without an authenticated store nothing is saved, and the button stays enabled because the
  // edits are still pending.
  if (store == nullptr || !store->fauth()) return;
  store->SetProfileValue("alias", NicknameEdit->GetText().trimmed().toStdString());
  store->SetProfileValue("text", StatusEdit->GetText().trimmed().toStdString());
  ProfileApplyButton->setEnabled(false);
}

// Each check returns before anything is stored, so a failure up to the writing of the file leaves
// the profile values and the shown avatar as they were.
bool TProfileEditFrame::SetAvatarFromFile(const QString& path, QString& error) {
  tuid* store = Window()->Services().store;
  if (store == nullptr || !store->fauth()) {
    error = "Please login to change your avatar.";
    return false;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxAvatarFileBytes) {
    error = "The picture cannot be read.";
    return false;
  }
  const QByteArray bytes = file.readAll();
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The limit is in megabytes and makes the reader refuse an image whose decoded pixels need more,
  // however small the compressed file is.
  reader.setAllocationLimit(64);
  // The size is asked for before the pixels are decoded, so an oversized picture is turned down
  // early. A format that cannot tell its size gives an invalid one and is rejected too.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > ui::kMaxAvatarSide || size.height() > ui::kMaxAvatarSide) {
    error = "The file is not a picture that can be used as an avatar.";
    return false;
  }
  QImage picture = reader.read();
  if (picture.isNull()) {
    error = "The file is not a picture that can be used as an avatar.";
    return false;
  }
  if (picture.width() > kStoredAvatarSide || picture.height() > kStoredAvatarSide) {
    // The longer side becomes 512 and the other follows: 2000 x 1000 is stored as 512 x 256.
    // Smaller pictures are not enlarged.
    picture = picture.scaled(kStoredAvatarSide, kStoredAvatarSide, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
  }
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  picture.save(&out, "PNG");
  const std::string key = NewAvatarKey();
  if (key.empty()) {
    error = "No random key could be made for the avatar.";
    return false;
  }
  const std::string target = ui::AvatarFileOf(OwnPin(store));
  const identity::ProfileCodecResult written = identity::WriteProfileAtRest(
      target, std::string_view(png.constData(), size_t(png.size())), key, "avatar.png", "",
      uint32_t(std::time(nullptr)));
  if (!written.ok()) {
    error = "The avatar could not be stored.";
    return false;
  }
  // The key is recorded only after the file was written. Recorded earlier, a failed write would
  // leave the old file with a key that does not open it.
  store->SetProfileValue("avatar_key", key);
  store->SetProfileValue("avatar_available", true);
  ProfileAvatar->SetAvatar(picture);
  ProfileAvatar->Update();
  return true;
}

TProfilePasswordFrame::TProfilePasswordFrame(TZEMSettingsForm* window)
    : TSettingsPage(window, "ProfilePasswordFrame", 536, 276, "Change Credentials") {
  UACImage = Picture(0, 0, 256, 256);
  ui::TZEMLabel* note = Label(
      "Note: changing your username or password will change your PIN and temporary might not be "
      "visible to your contacts.",
      256, 8);
  note->SetAutoSize(false);
  note->SetWordWrap(true);
  note->SetSize(282, 73);
  Label("New username:", 254, 96);
  Label("Current password:", 254, 144);
  Label("New password:", 254, 176);
  Label("Confirm password:", 254, 208);
  NewUsernameEdit = EditField(this, 370, 92, 160);
  CurrentPasswordEdit = SecretField(this, 370, 140, 160);
  NewPasswordEdit = SecretField(this, 370, 172, 160);
  RepeatPasswordEdit = SecretField(this, 370, 204, 160);
  // Changing the credentials would give the account a new PIN, which the
  // identity store does not offer: the fields show the account only.
  for (ui::TZEMTransformer* field :
       {NewUsernameEdit, CurrentPasswordEdit, NewPasswordEdit, RepeatPasswordEdit}) {
    field->setEnabled(false);
  }
}

void TProfilePasswordFrame::Prepare() {
  tuid* store = Window()->Services().store;
  // Despite its caption, the field shows the current user name. Without a store it is emptied, so
  // a name shown before does not remain.
  NewUsernameEdit->SetText(store != nullptr ? Q(store->username()) : QString());
  Animator()->SetDualAnimation(UACImage, "uac256_37", "uac256_148");
}

}  // namespace taliq::windows
