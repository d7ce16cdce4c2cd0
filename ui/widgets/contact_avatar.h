// `T2DNotification`: the round contact picture of every window. One control
// shows one PIN (a contact, the signed-in user, "self", or a group id that
// begins with "@"): the contact's picture inside a status ring, decrypted
// from its OpenPGP avatar file in the sync folder (once per file for every
// control, avatar_pictures.h); otherwise a status or group picture; an
// unread counter badge; and a dimming layer with a connecting animation
// while the overlay is not connected. A missing avatar
// file of a contact with a published key is asked for once (overlay command
// 185). Files dropped on the control are shared with the contact.
//
// Avatar files come from contacts and are untrusted: a file or a decrypted
// picture past kMaxAvatarBytes is refused, images decode under
// QImageReader's allocation limit and a side limit, and any failure clears
// the key and deletes the file.
//
// Process-wide lists: NotificationControls() (every live control) and
// AvatarRequests() (the PINs asked for, at most kMaxAvatarRequests).
//
// Ownership: a QWidget child of its owner; owns its images and animators.
// Threads: main thread only.
#ifndef TALIQ_UI_WIDGETS_CONTACT_AVATAR_H_
#define TALIQ_UI_WIDGETS_CONTACT_AVATAR_H_

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/enum_names.h"
#include "ui/framework/control.h"
#include "ui/widgets/avatar_pictures.h"

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;

namespace taliq {
class tfs_taliq_adapter;
}

namespace taliq::ui {

class TImage2D;
class TZEM3DIcons;

enum class TZEMNotificationSize { nss24, nss36, nss48, nss64, nss128 };

// 24, 36, 48, 64 or 128.
int NotificationPixels(TZEMNotificationSize size);

// The overlay command that asks the supernodes for a file of the profile
// store (CMD_PROFILE_LOOKUP).
inline constexpr uint8_t CMD_PROFILE_LOOKUP = 185;
// AvatarRequests never holds more PINs than this.
inline constexpr int kMaxAvatarRequests = 128;
// The largest avatar file, and the largest decrypted picture, accepted.
inline constexpr uint64_t kMaxAvatarBytes = uint64_t{8} << 20;
// The largest side of a decoded avatar picture.
inline constexpr int kMaxAvatarSide = 4096;

// What a drop needs of the explorer whose selection it shares (the element
// explorer implements it).
class AvatarExplorer {
 public:
  virtual ~AvatarExplorer() = default;
  // The adapter that holds the explorer's items.
  virtual tfs_taliq_adapter* Adapter() const = 0;
  // The full paths of the selected items, in order.
  virtual std::vector<std::string> SelectedPaths() const = 0;
};

// The modification time of `file_name` in seconds; -1 when it does not
// exist.
int64_t GetFileModDate(const std::string& file_name);

// The picture in the decrypted bytes of an avatar file; a null image for
// anything that is not an image of at most kMaxAvatarSide on each side.
QImage DecodeAvatarPicture(const std::string& plain);

// The picture of the avatar file `file` opened with `key`: the one kept
// for that file and key (avatar_pictures.h), else the file decrypted (file
// and plain bytes at most kMaxAvatarBytes), decoded and kept. A null image
// when the file is missing or too large, the key is empty or does not open
// it, or the bytes are not a picture; the caller drops such a file.
QImage OpenAvatarPicture(const std::string& file, const std::string& key);

// The avatar file of `pin` in the sync folder.
std::string AvatarFileOf(const std::string& pin);

class T2DNotification;

// Every live avatar control, in creation order.
std::vector<T2DNotification*>& NotificationControls();
// The PINs whose avatar file was asked for, oldest first.
QStringList& AvatarRequests();
// How many avatar files have been decrypted so far in this process (the
// render's early exits and the shared pictures are checked by it).
int64_t AvatarDecryptions();

class T2DNotification : public TTaliq2DControl {
  Q_OBJECT

 public:
  T2DNotification(QWidget* owner, const QString& pin);
  // Starts at `size` rather than 24 pixels, rendered once at that size.
  T2DNotification(QWidget* owner, const QString& pin, TZEMNotificationSize size);
  ~T2DNotification() override;

  // Renders anew (the early exits skip work while nothing changed).
  void Update();
  // Applies a size; nothing when it is the size already applied.
  void UpdateSize(TZEMNotificationSize value);
  TZEMNotificationSize Size() const { return size_; }

  // A picture set from outside; it replaces the decrypted one.
  void SetAvatar(const QImage& value);
  // The centred square of `source`, scaled to the control, as SetAvatar.
  void ImportBitmap(const QImage& source);
  // The picture set through SetAvatar or ImportBitmap as PNG bytes into
  // `output` (replaced); false without one.
  bool SaveAvatarToStream(QByteArray& output) const;

  // The unread counter; a non-zero value plays the "notification" sound.
  void SetNotifyCount(uint8_t value);
  uint8_t NotifyNumber() const { return notify_count_; }

  bool Dimming() const;
  void SetDimming(bool value);
  bool DimmingEnabled = true;
  // Stops the connecting and badge animators.
  void Stop();

  const QString& PIN() const { return pin_; }
  // Shows another PIN's picture (renders anew).
  void SetPIN(const QString& value);
  bool AvatarAvailable() const { return avatar_available_; }
  int AvatarTag() const;
  void SetAvatarTag(int value);
  // The explorer whose selection a drop shares; null: a drop shares the
  // dropped local files.
  AvatarExplorer* Explorer = nullptr;

  // The avatar's own mouse events, with the control (enter, leave) or its
  // inner image (down, up) as sender.
  TNotifyHandler OnAvatarMouseEnter;
  TNotifyHandler OnAvatarMouseLeave;
  TMouseHandler OnAvatarMouseDown;
  TMouseHandler OnAvatarMouseUp;

  void InternalMouseEnter(TScene2D* sender) override;
  void InternalMouseLeave(TScene2D* sender) override;
  void InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                           float x, float y) override;
  void InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                         float x, float y) override;

  // Shares what `data` carries with the control's TagString; false when it
  // starts nothing.
  bool DropData(const QMimeData* data);

  TImage2D* AvatarImage() const { return avatar_; }
  TImage2D* Ring() const { return ring_; }
  TImage2D* InnerShadow() const { return inner_shadow_; }
  TImage2D* OuterShadow() const { return outer_shadow_.data(); }
  TImage2D* DimmingLayer() const { return diming_; }
  TImage2D* Badge() const { return blimp_.data(); }
  TZEM3DIcons* NumberAnimation() const { return number_animation_; }
  TZEM3DIcons* ConnectingAnimation() const { return connecting_animation_; }
  TZEMNotificationStatus LastStatus() const { return last_status_; }
  int OldNumID() const { return old_num_id_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void PlaceOuterShadow();
  void PlaceBadge();
  bool DropAllowed() const;
  // Decrypts the avatar file; on any failure clears the key and deletes the
  // file.
  void Decrypt(const std::string& file, bool own);
  // Whether `file` exists and is the version last decrypted.
  bool SameFileAsDecrypted(const std::string& file) const;
  void RequestAvatar(const std::string& pin, bool own);
  void ShowBadge();
  void ShowStatusPicture(TZEMNotificationStatus state, bool signed_in);
  void ShowPicture(TZEMNotificationStatus state);
  void ApplyDimmingRule();

  uint8_t notify_count_ = 0;
  int old_num_id_ = 0;
  TZEMNotificationSize size_ = TZEMNotificationSize::nss24;
  bool size_updated_ = false;
  bool avatar_available_ = false;
  QImage avatar_bitmap_;
  QImage decrypted_;
  TImage2D* avatar_;
  TImage2D* ring_;
  TImage2D* inner_shadow_;
  // A sibling under the control when it has an owner (see the constructor).
  QPointer<TImage2D> outer_shadow_;
  QPointer<TImage2D> blimp_;
  bool badge_shown_ = false;
  TImage2D* diming_;
  TZEM3DIcons* number_animation_;
  TZEM3DIcons* connecting_animation_;
  QString pin_;
  // The version of the avatar file last decrypted; none forces a reload.
  std::optional<AvatarFileStamp> last_file_stamp_;
  TZEMNotificationStatus last_status_ = nsOffline;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_WIDGETS_CONTACT_AVATAR_H_
