// The account pages of the settings window: the profile page
// (`ProfileEditFrame`: the own avatar decrypted from its file, the nickname
// "alias" and the status text "text") and the credentials page
// (`ProfilePasswordFrame`: the user name and the note).
//
// The profile page saves the nickname and status with its "Apply" button
// and takes a new avatar from a picture file: the picture is decoded under
// an allocation limit, stored as PNG in an OpenPGP message under a new
// random "avatar_key", written to the sync folder as a new file renamed
// into place, and "avatar_available" becomes true. Changing the user name
// or the password is not offered (it would give the account a new PIN);
// the credentials page shows them only.
//
// Ownership: pages of the settings window. Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_SETTINGS_PROFILE_PAGES_H_
#define TALIQ_APP_WINDOWS_SETTINGS_PROFILE_PAGES_H_

#include <QString>
#include <string>

#include "app/windows/settings_page.h"

namespace taliq::ui {
class T2DNotification;
class TZEMButton;
class TZEMTransformer;
}  // namespace taliq::ui

namespace taliq::windows {

// The largest picture file taken for a new avatar, and the largest side
// kept (larger pictures are scaled down).
inline constexpr int64_t kMaxAvatarFileBytes = int64_t{16} << 20;
inline constexpr int kStoredAvatarSide = 512;

class TProfileEditFrame : public TSettingsPage {
  Q_OBJECT

 public:
  explicit TProfileEditFrame(TZEMSettingsForm* window);
  void Prepare() override;

  // Saves the nickname and the status text; disables the button again.
  void ApplyProfile();
  // Makes the picture in `path` the new avatar; false (with the reason in
  // `error`) when the file is no picture or cannot be stored.
  bool SetAvatarFromFile(const QString& path, QString& error);

  ui::T2DNotification* ProfileAvatar = nullptr;
  ui::TZEMTransformer* NicknameEdit = nullptr;
  ui::TZEMTransformer* StatusEdit = nullptr;
  ui::TZEMButton* CameraSourceButton = nullptr;
  ui::TZEMButton* FileSourceButton = nullptr;
  ui::TZEMButton* ProfileApplyButton = nullptr;

 private:
  bool loading_ = false;
};

class TProfilePasswordFrame : public TSettingsPage {
  Q_OBJECT

 public:
  explicit TProfilePasswordFrame(TZEMSettingsForm* window);
  void Prepare() override;

  ui::TImage2D* UACImage = nullptr;
  ui::TZEMTransformer* NewUsernameEdit = nullptr;
  ui::TZEMTransformer* CurrentPasswordEdit = nullptr;
  ui::TZEMTransformer* NewPasswordEdit = nullptr;
  ui::TZEMTransformer* RepeatPasswordEdit = nullptr;
};

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SETTINGS_PROFILE_PAGES_H_
