/*
 * Shows a contact, a group or the user's own account as a status picture, or as a decrypted avatar
 * inside a status ring, with a count badge, a dimming layer and a shadow. Update is the hub: it
 * reads status and keys from the identity store, compares the avatar file's stamp with that of the
 * last decryption, and then decrypts, requests the file or draws without it. SetPIN, UpdateSize
 * and SetDimming drop that stamp so that the early exits do not skip the work. The opened
 * pictures, the list of live controls and the pins already asked for are shared between avatars.
 */
#include "ui/widgets/contact_avatar.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImageReader>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "foundation/process.h"
#include "foundation/tnet.h"
#include "fs/folders.h"
#include "fs/tfs.h"
#include "identity/account_keys.h"
#include "identity/profile_at_rest.h"
#include "identity/tuid.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/taliq_audio.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/asset_names.h"
#include "ui/widgets/avatar_pictures.h"

namespace taliq::ui {
namespace {

// Counts how often OpenAvatarPicture found no kept picture and went on to the file, including the
// attempts that then failed.
int64_t decryptions = 0;

// Null without a store of this type. RequestAvatar and Decrypt use the result untested, because
// Update calls them only while signed in.
tuid* Store() { return dynamic_cast<tuid*>(process().uid.get()); }

bool IsGroupId(const QString& pin) { return pin.startsWith('@'); }

struct BadgePlace {
  int side;
  int x;
  int y;
};

// Places are relative to the control's top left corner. At size 24 the badge spans 16 to 31 across
// and starts 6 above the top, so it stands out by 7 on the right.
BadgePlace BadgeGeometry(TZEMNotificationSize size) {
  switch (size) {
    case TZEMNotificationSize::nss24:
      return {15, 16, -6};
    case TZEMNotificationSize::nss36:
      return {15, 26, -4};
    case TZEMNotificationSize::nss48:
      return {21, 32, -6};
    case TZEMNotificationSize::nss64:
      return {28, 42, -4};
    case TZEMNotificationSize::nss128:
      return {35, 120, 0};
  }
  return {15, 16, -6};
}

int PictureMargin(TZEMNotificationSize size) {
  switch (size) {
    case TZEMNotificationSize::nss24:
    case TZEMNotificationSize::nss36:
      return 2;
    case TZEMNotificationSize::nss48:
      return 3;
    case TZEMNotificationSize::nss64:
      return 5;
    case TZEMNotificationSize::nss128:
      return 8;
  }
  return 2;
}

// Zero means that the size has no outer shadow: Update then loads no picture for it and
// PlaceOuterShadow hides it.
int OuterShadowSide(TZEMNotificationSize size) {
  switch (size) {
    case TZEMNotificationSize::nss36:
      return 44;
    case TZEMNotificationSize::nss48:
      return 58;
    case TZEMNotificationSize::nss64:
      return 74;
    case TZEMNotificationSize::nss128:
      return 140;
    default:
      return 0;
  }
}

// The picture loses every pixel outside the ring: walking each column down
// from the top and up from the bottom while the ring is fully transparent.
void MaskByRing(QImage& picture, const QImage& ring) {
  // A ring of another size cannot be matched pixel by pixel, so the picture stays unmasked.
  if (picture.size() != ring.size()) return;
  const QImage mask = ring.convertToFormat(QImage::Format_ARGB32);
  // The format needs an alpha channel. In one without, a pixel set to 0 would turn black instead
  // of transparent.
  picture = picture.convertToFormat(QImage::Format_ARGB32);
  const int h = mask.height();
  for (int x = 0; x < mask.width(); ++x) {
    // Stopping at the first ring pixel from each end keeps the picture in the ring's transparent
    // middle. A column the ring does not touch is cleared from top to bottom.
    for (int y = 0; y < h && mask.pixel(x, y) == 0; ++y) picture.setPixel(x, y, 0);
    for (int y = h - 1; y >= 0 && mask.pixel(x, y) == 0; --y) picture.setPixel(x, y, 0);
  }
}

// Returns an empty string for a file that cannot be opened, is empty or exceeds the limit;
// too_large tells the last case apart. A file of exactly the limit is still read.
std::string ReadLimited(const std::string& path, uint64_t limit, bool& too_large) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  too_large = false;
  if (!in) return bytes;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // The size is tested before the read, so an oversized file is not loaded into memory first. A
  // failed tellg gives -1, which is refused without being reported as too large.
  if (size < 0 || static_cast<uint64_t>(size) > limit) {
    too_large = size > 0;
    return bytes;
  }
  in.seekg(0);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return bytes;
}

}  // namespace

// The side also goes into the names of skin pictures and sprites, so a new size needs those
// pictures as well as a case here and in the geometry switches above.
int NotificationPixels(TZEMNotificationSize size) {
  switch (size) {
    case TZEMNotificationSize::nss24:
      return 24;
    case TZEMNotificationSize::nss36:
      return 36;
    case TZEMNotificationSize::nss48:
      return 48;
    case TZEMNotificationSize::nss64:
      return 64;
    case TZEMNotificationSize::nss128:
      return 128;
  }
  return 24;
}

QImage DecodeAvatarPicture(const std::string& plain) {
  QByteArray bytes = QByteArray::fromStdString(plain);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  // QImageReader's allocation limit stands too; the side limit keeps a
  // contact's picture from costing more than any avatar needs.
  QImageReader reader(&buffer);
  // QImageReader can usually tell the size from the header, before any pixels are decoded. A
  // picture whose size it cannot tell is refused, and a null image stands for every failure here.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxAvatarSide || size.height() > kMaxAvatarSide) {
    return QImage();
  }
  return reader.read();
}

// Looks for a kept picture by file, stamp and key, and otherwise reads, decrypts and decodes the
// file. A null image means that one of those steps failed or that the key was empty.
QImage OpenAvatarPicture(const std::string& file, const std::string& key) {
  // Taken before the read: a file replaced meanwhile is stamped as older
  // than it is, which only costs a second decryption later.
  const std::optional<AvatarFileStamp> stamp = StampAvatarFile(file);
  if (stamp && !key.empty()) {
    QImage kept = FindSharedAvatarPicture(file, *stamp, key);
    if (!kept.isNull()) return kept;
  }
  ++decryptions;
  bool too_large = false;
  const std::string message = ReadLimited(file, kMaxAvatarBytes, too_large);
  QImage picture;
  if (!too_large && !message.empty() && !key.empty()) {
    const identity::ProfileCodecResult plain =
        identity::DecryptMessage(message, key, kMaxAvatarBytes);
    if (plain.ok()) picture = DecodeAvatarPicture(plain.bytes);
  }
  if (picture.isNull()) {
    // A failure also drops what was kept for this file, so an outdated picture does not outlive
    // it.
    ForgetSharedAvatarPicture(file);
  } else if (stamp) {
    // Without a stamp a later change of the file could not be noticed, so the picture is returned
    // but not kept.
    KeepSharedAvatarPicture(file, *stamp, key, picture);
  }
  return picture;
}

// Update uses -1 as the sign that the file does not exist. Whole seconds are too coarse to notice
// a replaced file; SameFileAsDecrypted compares stamps for that.
int64_t GetFileModDate(const std::string& file_name) {
  struct stat st {};
  if (::stat(file_name.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

std::string AvatarFileOf(const std::string& pin) {
  // Asking for the sync folder makes it; an avatar only reads from it, and
  // every avatar updates on every render, so it is asked for once per
  // application folder (which changes only when the user's home does).
  static std::string application;
  static std::string sync;
  std::string current = folders::GetApplicationFolder();
  if (current != application) {
    // Set before `application`, so that if asking for the folder throws, the next call asks again
    // instead of using an old path.
    sync = folders::GetSyncFolder();
    application = std::move(current);
  }
  return sync + identity::PINToAvatar(pin) + ".pgp";
}

// Holds plain pointers to the live controls: the constructor adds each one and the destructor
// takes it out again.
std::vector<T2DNotification*>& NotificationControls() {
  static std::vector<T2DNotification*> controls;
  return controls;
}

// The pins already asked for, common to all avatars, so that several pictures of one contact lead
// to one lookup.
QStringList& AvatarRequests() {
  static QStringList requests;
  return requests;
}

int64_t AvatarDecryptions() { return decryptions; }

T2DNotification::T2DNotification(QWidget* owner, const QString& pin)
    : T2DNotification(owner, pin, TZEMNotificationSize::nss24) {}

T2DNotification::T2DNotification(QWidget* owner, const QString& pin, TZEMNotificationSize size)
    : TTaliq2DControl(owner) {
  tuid* uid = Store();
  avatar_available_ = uid != nullptr && uid->SignedIn() && !pin.isEmpty() && !IsGroupId(pin) &&
                      uid->GetProfileValue("avatar_available").AsBool();
  pin_ = pin;
  SetSize(24, 24);
  avatar_ = new TImage2D(this);
  ring_ = new TImage2D(this);
  inner_shadow_ = new TImage2D(this);
  // The shadow is wider than the control, and a child cannot paint past its
  // parent: it lies under the control in the owner, following it.
  outer_shadow_ = new TImage2D(owner != nullptr ? owner : this);
  outer_shadow_->hide();
  // The badge stands out past the control's corner, so it too lies in the
  // owner, above the control.
  blimp_ = new TImage2D(owner != nullptr ? owner : this);
  diming_ = new TImage2D(this);
  for (TImage2D* image :
       {avatar_, ring_, inner_shadow_, outer_shadow_.data(), blimp_.data(), diming_}) {
    image->SetHitTest(false);
    image->SetWrapMode(TImage2D::TWrapMode::Stretch);
  }
  ring_->hide();
  inner_shadow_->hide();
  diming_->hide();
  blimp_->hide();
  RouteMouseOf(avatar_);
  number_animation_ = new TZEM3DIcons(20);
  connecting_animation_ = new TZEM3DIcons(20);
  for (TZEM3DIcons* animator : {number_animation_, connecting_animation_}) {
    animator->Loop = true;
    animator->StartAnimated = true;
    animator->UnregisterAnimation();
  }
  setCursor(Qt::PointingHandCursor);
  // Drops must reach the control; presses pass on to the owner (below).
  setAcceptDrops(true);
  // UpdateSize ends in Update, which touches the images and animators, so all of them must exist
  // by now.
  UpdateSize(size);
  NotificationControls().push_back(this);
}

T2DNotification::~T2DNotification() {
  std::vector<T2DNotification*>& controls = NotificationControls();
  controls.erase(std::remove(controls.begin(), controls.end(), this), controls.end());
  // The shadow and the badge usually lie in the owner and do not go with this control, so they are
  // deleted here. One that is already gone, or is a child of this control, is left alone.
  if (outer_shadow_ != nullptr && outer_shadow_->parentWidget() != this)
    delete outer_shadow_.data();
  if (blimp_ != nullptr && blimp_->parentWidget() != this) delete blimp_.data();
  delete number_animation_;
  delete connecting_animation_;
}

void T2DNotification::SetPIN(const QString& value) {
  pin_ = value;
  // With no stamp SameFileAsDecrypted is false, so Update passes its early exits and loads the
  // picture of the new pin.
  last_file_stamp_.reset();
  Update();
}

// The value is a dynamic property of the avatar image and reads as 0 until it has been set.
int T2DNotification::AvatarTag() const { return avatar_->property("Tag").toInt(); }
void T2DNotification::SetAvatarTag(int value) { avatar_->setProperty("Tag", value); }

void T2DNotification::UpdateSize(TZEMNotificationSize value) {
  // A repeated size does nothing unless size_updated_ was cleared, as ImportBitmap does to force a
  // redraw.
  if (value == size_ && size_updated_) return;
  size_ = value;
  size_updated_ = true;
  const int px = NotificationPixels(size_);
  SetSize(px, px);
  for (TImage2D* image : {ring_, inner_shadow_, diming_}) image->SetBounds(0, 0, px, px);
  // The dimming picture belongs to the size.
  if (Dimming()) SetDimming(true);
  last_file_stamp_.reset();
  Update();
}

void T2DNotification::SetAvatar(const QImage& value) {
  avatar_available_ = true;
  // ShowPicture prefers this bitmap to the decrypted picture for as long as it is not null.
  avatar_bitmap_ = value;
  last_file_stamp_.reset();
  UpdateSize(size_);
}

void T2DNotification::ImportBitmap(const QImage& source) {
  // Without this, the UpdateSize inside SetAvatar would see the size already in place and return
  // before drawing the new picture.
  size_updated_ = false;
  // Cuts the largest centred square, so scaling does not distort the picture: from 300 x 200 it
  // takes 200 x 200 starting at x 50.
  const int side = std::min(source.width(), source.height());
  const QImage square =
      source.copy((source.width() - side) / 2, (source.height() - side) / 2, side, side);
  SetAvatar(square.scaled(width(), height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Writes the bitmap given through SetAvatar or ImportBitmap, not a decrypted one. Without such a
// bitmap the output is left empty and the result is false.
bool T2DNotification::SaveAvatarToStream(QByteArray& output) const {
  output.clear();
  if (avatar_bitmap_.isNull()) return false;
  QBuffer buffer(&output);
  buffer.open(QIODevice::WriteOnly);
  return avatar_bitmap_.save(&buffer, "PNG");
}

void T2DNotification::SetNotifyCount(uint8_t value) {
  notify_count_ = value;
  // The sound plays at each call with a count above zero, even when the count is the same as
  // before.
  if (value != 0) PlayInterfaceSound(SoundName("notification").toStdString(), false);
  Update();
}

// Asks for the layer's own hidden flag. isVisible would also be false while a parent is hidden,
// and the dimming would then seem to be off.
bool T2DNotification::Dimming() const { return !diming_->isHidden(); }

void T2DNotification::SetDimming(bool value) {
  if (!DimmingEnabled) {
    diming_->hide();
    connecting_animation_->StopAnimation();
    return;
  }
  diming_->setVisible(value);
  if (value) {
    // The smallest size has a still dimming picture; the larger ones play the "connecting" sprites
    // on the same layer.
    if (size_ == TZEMNotificationSize::nss24) {
      UpdateImage(diming_, SkinName("app_notification_dim_", 24));
    } else {
      connecting_animation_->SetAnimation(
          diming_, SpriteFolderName("connecting", NotificationPixels(size_)));
    }
  } else {
    connecting_animation_->StopAnimation();
  }
  // Update applies the dimming rule before its early exits, so a change made there drops the stamp
  // and the same Update goes on to draw in full.
  last_file_stamp_.reset();
}

void T2DNotification::Stop() {
  connecting_animation_->StopAnimation();
  number_animation_->StopAnimation();
}

// Brings the control up to date with the store and the avatar file; it may be called as often as
// wanted. The order matters: the status decides whether the unchanged file is enough to stop, the
// picture step settles avatar_available_, and that in turn decides between the plain and the
// ringed form.
void T2DNotification::Update() {
  tuid* uid = Store();
  const bool signed_in = uid != nullptr && uid->SignedIn();
  const std::string pin = pin_.toStdString();
  const bool group = IsGroupId(pin_);
  const bool own = signed_in && pin == uid->fPersonalPIN;
  const std::string file = AvatarFileOf(own ? uid->fPersonalPIN : pin);
  // The pictures decrypted for an account are not kept past it.
  if (!signed_in) ForgetSharedAvatarPictures();

  // The dimming follows the node on every render; the early exits below
  // only spare the decryption.
  if (!ring_->isHidden()) ApplyDimmingRule();

  // 1. Nothing to draw while neither the status nor the file changed.
  if (signed_in && notify_count_ == 0 && !badge_shown_) {
    const TZEMNotificationStatus status =
        ContactsStatusToNotificationStatus(uid->GetContactValue(pin, "status").AsInt());
    if (status == last_status_ && SameFileAsDecrypted(file)) return;
  }

  // 2. The status.
  bool changed = false;
  TZEMNotificationStatus shown = nsOffline;
  if (signed_in) {
    // The own pin, an empty one and "self" take the account's status, a known contact its own. A
    // group or an unknown pin keeps last_status_ as it was.
    if (!own && !pin.empty() && pin != "self") {
      if (!group && uid->contact_exists(pin, false)) {
        const TZEMNotificationStatus status =
            ContactsStatusToNotificationStatus(uid->GetContactValue(pin, "status").AsInt());
        changed = status != last_status_;
        last_status_ = status;
      }
    } else {
      const TZEMNotificationStatus status = ContactsStatusToNotificationStatus(uid->Status());
      changed = status != last_status_;
      last_status_ = status;
    }
    shown = last_status_;
  }

  // 3. The counter badge; while it shows, every render reloads the picture.
  if (notify_count_ > 0) {
    ShowBadge();
  } else {
    badge_shown_ = false;
    blimp_->hide();
    // Stops the renders that the first exit let through, such as the one that just hid the badge,
    // when neither status nor file changed.
    if (SameFileAsDecrypted(file) && !changed) return;
  }

  // 4. The picture.
  if (signed_in && !pin.empty() && !group) {
    const bool exists = GetFileModDate(file) != -1;
    if (own && exists && uid->GetProfileValue("avatar_available").AsBool()) {
      Decrypt(file, true);
    } else if (exists && !uid->GetContactValue(pin, "avatar_key").AsText().empty()) {
      Decrypt(file, own);
    } else if (pin == "self") {
      avatar_available_ = false;
    } else {
      RequestAvatar(pin, own);
    }
  } else {
    avatar_available_ = false;
  }

  // 6. A picture turns the status into its ringed form.
  if (shown < Invisible && avatar_available_) {
    // Relies on the ringed statuses standing in the same order as the plain ones, after Invisible.
    // The busy status, for example, moves by the distance between the two offline values and
    // becomes nsAvatarBusy.
    shown = static_cast<TZEMNotificationStatus>(shown + (nsAvatarOffline - nsOffline));
  }

  // 7. The outer shadow.
  const int px = NotificationPixels(size_);
  if (OuterShadowSide(size_) != 0) {
    UpdateImage(outer_shadow_, SkinName("app_notification_outer_shadow_", px));
  }
  PlaceOuterShadow();

  // Invisible itself takes the second branch, so that status is drawn with a ring even when there
  // is no picture to put in it.
  if (shown < Invisible) {
    ShowStatusPicture(shown, signed_in);
  } else {
    ShowPicture(shown);
  }
}

// Moves both the badge and the shadow. As siblings in the owner they do not follow the control by
// themselves, so the move, show and hide events call this as well as Update.
void T2DNotification::PlaceOuterShadow() {
  PlaceBadge();
  if (outer_shadow_ == nullptr) return;
  const int px = NotificationPixels(size_);
  const int side = OuterShadowSide(size_);
  const bool sibling = outer_shadow_->parentWidget() != this;
  const QPoint origin = sibling ? pos() : QPoint(0, 0);
  // isHidden tells whether the control itself was hidden. When the owner is hidden, the sibling
  // images vanish with it and need no change here.
  if (side == 0 || (sibling && isHidden())) {
    outer_shadow_->hide();
    return;
  }
  // Centres the shadow on the control: at size 48 with a side of 58 it starts 5 to the left and 5
  // above.
  outer_shadow_->SetBounds(origin.x() + (px - side) / 2.0, origin.y() + (px - side) / 2.0, side,
                           side);
  outer_shadow_->show();
  if (sibling) {
    // stackUnder works between siblings. As a child of the control, the shadow instead goes below
    // the other children.
    outer_shadow_->stackUnder(this);
  } else {
    outer_shadow_->lower();
  }
}

void T2DNotification::PlaceBadge() {
  if (blimp_ == nullptr) return;
  const bool sibling = blimp_->parentWidget() != this;
  const QPoint origin = sibling ? pos() : QPoint(0, 0);
  const BadgePlace place = BadgeGeometry(size_);
  blimp_->SetBounds(origin.x() + place.x, origin.y() + place.y, place.side, place.side);
  blimp_->setVisible(badge_shown_ && !(sibling && isHidden()));
  blimp_->raise();
}

void T2DNotification::moveEvent(QMoveEvent* event) {
  TTaliq2DControl::moveEvent(event);
  PlaceOuterShadow();
}

void T2DNotification::showEvent(QShowEvent* event) {
  TTaliq2DControl::showEvent(event);
  PlaceOuterShadow();
}

void T2DNotification::hideEvent(QHideEvent* event) {
  TTaliq2DControl::hideEvent(event);
  PlaceOuterShadow();
}

void T2DNotification::ShowBadge() {
  // Set first, because PlaceBadge reads it to decide whether the badge is visible.
  badge_shown_ = true;
  PlaceBadge();
  const int n = std::min<int>(notify_count_, 9);
  // The sprites are set when the shown number changes, so further renders leave a running
  // animation alone. Counts above 9 share the sprites of 9: going from 12 to 13 changes nothing.
  if (n != old_num_id_) {
    old_num_id_ = n;
    switch (size_) {
      case TZEMNotificationSize::nss24:
        number_animation_->SetDualAnimation(blimp_, SpriteFolderName("notify_", n, "_24_32"),
                                            SpriteFolderName("notify_", n, "_24_70"));
        break;
      case TZEMNotificationSize::nss36:
        // Size 36 uses the sprites made for 24; the larger sizes have folders of their own.
        number_animation_->SetAnimation(blimp_, SpriteFolderName("notify_", n, "_24_70"));
        break;
      default:
        number_animation_->SetAnimation(
            blimp_, SpriteFolderName("notify_", n, "_", NotificationPixels(size_), "_70"));
        break;
    }
  }
}

void T2DNotification::RequestAvatar(const std::string& pin, bool own) {
  tuid* uid = Store();
  const std::string key = own ? uid->GetProfileValue("avatar_key").AsText()
                              : uid->GetContactValue(pin, "avatar_key").AsText();
  // Without a key the file could not be decrypted, so it is not asked for and the plain status is
  // shown.
  if (key.empty()) {
    avatar_available_ = false;
    return;
  }
  const QString qpin = QString::fromStdString(pin);
  if (AvatarRequests().contains(qpin)) return;
  if (Windows().SendBack) {
    // Sends the user's own PIN and the wanted file name, joined by a semicolon. The name must stay
    // the one AvatarFileOf builds, or the file would not be found once it is there.
    Windows().SendBack(CMD_PROFILE_LOOKUP,
                       uid->fPersonalPIN + ";" + identity::PINToAvatar(pin) + ".pgp");
  }
  AvatarRequests().append(qpin);
  // The oldest pin leaves a full list and may then be asked for again.
  if (AvatarRequests().size() > kMaxAvatarRequests) AvatarRequests().removeFirst();
}

bool T2DNotification::SameFileAsDecrypted(const std::string& file) const {
  // The whole stamp of the shared pictures, not the seconds alone: a file
  // replaced within the second of the one decrypted is another picture.
  const std::optional<AvatarFileStamp> stamp = StampAvatarFile(file);
  // A missing file has no stamp and does not count as the same, even when last_file_stamp_ is
  // empty too.
  return stamp.has_value() && stamp == last_file_stamp_;
}

void T2DNotification::Decrypt(const std::string& file, bool own) {
  tuid* uid = Store();
  const std::string pin = pin_.toStdString();
  // Taken before the file is opened, so a file replaced during the work differs from the stamp and
  // is opened again at the next Update.
  last_file_stamp_ = StampAvatarFile(file);
  const std::string key = own ? uid->GetProfileValue("avatar_key").AsText()
                              : uid->GetContactValue(pin, "avatar_key").AsText();
  QImage picture = OpenAvatarPicture(file, key);
  // A file that does not open is given up together with its key. Once both are gone, later Updates
  // end in RequestAvatar, which asks for nothing until there is a new key.
  if (picture.isNull()) {
    avatar_available_ = false;
    if (own) {
      uid->SetProfileValue("avatar_key", Value(std::string()));
    } else {
      uid->SetContactValue(pin, "avatar_key", Value(std::string()));
    }
    std::error_code ignored;
    // The overload with an error code does not throw when the file is already gone or cannot be
    // removed.
    std::filesystem::remove(file, ignored);
    decrypted_ = QImage();
    return;
  }
  decrypted_ = std::move(picture);
  avatar_available_ = true;
  uid->SetProfileValue("avatar_available", Value(true));
}

void T2DNotification::ShowStatusPicture(TZEMNotificationStatus state, bool signed_in) {
  const int px = NotificationPixels(size_);
  // The status picture fills the whole control; this undoes the margin that ShowPicture sets.
  avatar_->SetBounds(0, 0, px, px);
  ring_->hide();
  inner_shadow_->hide();
  diming_->hide();
  switch (state) {
    case nsOnline:
      UpdateImage(avatar_, SkinName("app_notification_online_", px));
      return;
    case nsBusy:
      UpdateImage(avatar_, SkinName("app_notification_busy_", px));
      return;
    case nsAway:
      UpdateImage(avatar_, SkinName("app_notification_away_", px));
      return;
    default:
      break;
  }
  if (!IsGroupId(pin_)) {
    UpdateImage(avatar_, SkinName("app_notification_offline_", px));
    return;
  }
  // A group's picture needs the store, so while signed out the image stays as it was.
  if (!signed_in) return;
  const std::string name = Store()->GetGroupValue(pin_.toStdString(), "name").AsText();
  // Ends here unless the store returns this very id, which sorts out groups it does not know.
  // Among known ones, "Family" and "Business" have their own pictures and any other name gets the
  // favourite one.
  if (Store()->GetGroupValue(pin_.toStdString(), "group_id").AsText() != pin_.toStdString()) return;
  if (name == "Family") {
    UpdateImage(avatar_, SkinName("app_notification_family_", px));
  } else if (name == "Business") {
    UpdateImage(avatar_, SkinName("app_notification_business_", px));
  } else {
    UpdateImage(avatar_, SkinName("app_notification_favorite_", px));
  }
}

void T2DNotification::ShowPicture(TZEMNotificationStatus state) {
  const int px = NotificationPixels(size_);
  ring_->show();
  inner_shadow_->show();
  const QImage source = !avatar_bitmap_.isNull() ? avatar_bitmap_ : decrypted_;
  QImage picture = source.isNull()
                       ? QImage(px, px, QImage::Format_ARGB32)
                       : source.scaled(px, px, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // A new QImage holds undefined pixels, so it must be cleared before it is masked and shown.
  if (source.isNull()) picture.fill(Qt::transparent);
  switch (state) {
    case Invisible:
    case nsAvatarOffline:
      UpdateImage(ring_, SkinName("app_notification_offline_avatar_", px));
      break;
    case nsAvatarOnline:
      UpdateImage(ring_, SkinName("app_notification_online_avatar_", px));
      break;
    case nsAvatarBusy:
      UpdateImage(ring_, SkinName("app_notification_busy_avatar_", px));
      break;
    default:
      UpdateImage(ring_, SkinName("app_notification_away_avatar_", px));
      break;
  }
  // The rule has to run before the test below, which depends on whether the dimming is on.
  ApplyDimmingRule();
  UpdateImage(inner_shadow_, SkinName("app_notification_shadow_", px));
  // Loads the still picture while the layer is off or the size is 24. A larger size that is dimmed
  // is showing sprites, which this would replace.
  if (size_ == TZEMNotificationSize::nss24 || !Dimming()) {
    UpdateImage(diming_, SkinName("app_notification_dim_", px));
  }
  // Must follow the choice of the ring above, whose pixels serve as the mask. Both are meant to be
  // px on a side here; the margin comes afterwards.
  MaskByRing(picture, ring_->Bitmap());
  const int margin = PictureMargin(size_);
  // At size 48 the margin is 3, so the masked picture is shown in an area of 42 x 42.
  avatar_->SetBounds(margin, margin, px - 2 * margin, px - 2 * margin);
  avatar_->SetBitmap(picture);
  // The order of the calls sets the layers: the ring over the picture, the dimming over the ring,
  // and the badge on top through PlaceBadge.
  ring_->raise();
  diming_->raise();
  PlaceBadge();
}

void T2DNotification::ApplyDimmingRule() {
  net::tnet* network = process().net.get();
  // Without an internet connection the dimming is switched off, whatever the state of the node.
  if (network != nullptr && !network->isInternetConnectionOk()) {
    SetDimming(false);
    return;
  }
  tuid* uid = Store();
  // While signed out, the dimming stays as it is.
  if (uid == nullptr || !uid->SignedIn()) return;
  const std::string pin = pin_.toStdString();
  // Without an overlay node there is nothing to wait for.
  const OverlayNodeService* node = process().zelk.get();
  const bool not_connected = node != nullptr && !node->fconnected.load();
  // A contact shows its own presence and is never dimmed; any other picture
  // (the own one) is dimmed exactly while the node is not connected. Only
  // the changes are applied, so a render leaves a running animation alone.
  const bool dim = !(pin != uid->fPersonalPIN && uid->contact_exists(pin, false)) && not_connected;
  if (dim != Dimming()) SetDimming(dim);
}

void T2DNotification::InternalMouseEnter(TScene2D* sender) {
  TTaliq2DControl::InternalMouseEnter(sender);
  if (OnAvatarMouseEnter) OnAvatarMouseEnter(this);
}

void T2DNotification::InternalMouseLeave(TScene2D* sender) {
  // The handler runs before the base on leaving and after it on entering, so it is called inside
  // the span in which the base treats the mouse as present.
  if (OnAvatarMouseLeave) OnAvatarMouseLeave(this);
  TTaliq2DControl::InternalMouseLeave(sender);
}

void T2DNotification::InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button,
                                          Qt::KeyboardModifiers shift, float x, float y) {
  TTaliq2DControl::InternalOnMouseDown(sender, button, shift, x, y);
  // Presses are passed on for the left button alone, but releases for every button, so a handler
  // can see a release without a press before it.
  if (button == Qt::LeftButton && OnAvatarMouseDown) OnAvatarMouseDown(sender, button, shift, x, y);
}

void T2DNotification::InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button,
                                        Qt::KeyboardModifiers shift, float x, float y) {
  TTaliq2DControl::InternalOnMouseUp(sender, button, shift, x, y);
  if (OnAvatarMouseUp) OnAvatarMouseUp(sender, button, shift, x, y);
}

// A drop shares files with this pin, so it needs a pin and an account. dropEvent asks again, since
// either may have changed during the drag.
bool T2DNotification::DropAllowed() const {
  tuid* uid = Store();
  return !pin_.isEmpty() && uid != nullptr && uid->SignedIn();
}

void T2DNotification::dragEnterEvent(QDragEnterEvent* event) {
  if (DropAllowed()) {
    // Naming the copy action tells the source that its files stay; after a move the source might
    // delete them.
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void T2DNotification::dragMoveEvent(QDragMoveEvent* event) {
  if (DropAllowed()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void T2DNotification::dropEvent(QDropEvent* event) {
  if (!DropAllowed()) {
    event->ignore();
    return;
  }
  DropData(event->mimeData());
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

// Qt passes an ignored mouse event on to the parent widget, which is how the owner gets these
// presses and releases.
void T2DNotification::mousePressEvent(QMouseEvent* event) { event->ignore(); }
void T2DNotification::mouseReleaseEvent(QMouseEvent* event) { event->ignore(); }

// Shares the dropped local files or, when the data names none, the explorer's selection. The
// result is false when no process can be started or there is nothing to share.
bool T2DNotification::DropData(const QMimeData* data) {
  if (!Windows().StartProcess) return false;
  std::vector<TAdapterFileInfo> items;
  std::vector<std::string> names;
  if (data != nullptr && data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      // Links that are not local files are skipped; if no name remains, the selection is used as
      // though no links had been dropped.
      if (url.isLocalFile()) names.push_back(url.toLocalFile().toStdString());
    }
  }
  if (!names.empty()) {
    // Without an explorer the dropped names are local files.
    tfs_taliq_adapter* adapter = Explorer != nullptr   ? Explorer->Adapter()
                                 : MainFS() != nullptr ? MainFS()->LocalAdapter()
                                                       : nullptr;
    for (const std::string& name : names) items.push_back(FileOperationItem(name, adapter));
  } else if (Explorer != nullptr) {
    for (const std::string& path : Explorer->SelectedPaths()) {
      items.push_back(FileOperationItem(path, Explorer->Adapter()));
    }
  }
  if (items.empty()) return false;
  Windows().StartProcess(TZEMProcessType::ptShare, std::move(items), TagString.toStdString(), 0);
  return true;
}

}  // namespace taliq::ui
