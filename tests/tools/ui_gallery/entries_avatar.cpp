// Gallery entries of the round contact picture: every size, with the
// fixture's pictures, statuses, groups, counters and the dimmed look.
#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "tests/support/signed_in_profile.h"
#include "tests/tools/ui_gallery/catalogue.h"
#include "ui/framework/html_text.h"
#include "ui/framework/scene.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::gallery {
namespace {

using ui::T2DNotification;
using ui::TZEMNotificationSize;

// Drawn left to right in this order; the sheet's width in ShowAvatars adds up the same five sizes,
// so change both together.
constexpr TZEMNotificationSize kSizes[] = {TZEMNotificationSize::nss24, TZEMNotificationSize::nss36,
                                           TZEMNotificationSize::nss48, TZEMNotificationSize::nss64,
                                           TZEMNotificationSize::nss128};

struct Row {
  std::string caption;
  std::string pin;
  // 0 leaves the avatar's count unset.
  uint8_t counter = 0;
};

// Turns the variant into the rows to draw. The pictures, groups and dimmed variants need a
// signed-in profile, which the entry asks for with kSignedIn.
std::vector<Row> Rows(GalleryContext& ctx) {
  std::vector<Row> rows;
  const auto& contacts = test::SignedInProfile::Contacts();
  const std::string& v = ctx.variant();
  if (v == "pictures") {
    rows.push_back({"Own picture", ctx.profile()->own_pin()});
    for (size_t i : {0u, 1u, 3u, 4u}) rows.push_back({contacts[i].alias, contacts[i].pin});
  } else if (v == "statuses") {
    rows.push_back({"Online", contacts[6].pin});
    rows.push_back({"Busy", contacts[2].pin});
    rows.push_back({"Offline", contacts[5].pin});
    rows.push_back({"Stranger", "9z9z9z9z"});
  } else if (v == "groups") {
    for (const char* name : {"Family", "Business", "Travel"}) {
      // A group's id from the store takes the place of a pin, so the same avatar class draws
      // groups.
      rows.push_back({name, ctx.profile()->uid().GetGroupValue(name, "group_id").AsText()});
    }
  } else if (v == "counters") {
    rows.push_back({"1 unread", contacts[0].pin, 1});
    rows.push_back({"4 unread", contacts[2].pin, 4});
    rows.push_back({"12 unread", contacts[1].pin, 12});
  } else {
    // Reached by dimmed and by any name not handled above.
    rows.push_back({"Contact (no dimming)", contacts[3].pin});
    rows.push_back({"Own, connecting", ctx.profile()->own_pin()});
  }
  return rows;
}

void ShowAvatars(GalleryContext& ctx) {
  ui::AvatarRequests().clear();
  // The signed-in fixture's node stands connected; the dimmed variant shows
  // it connecting. The store's thread may read the flag meanwhile.
  struct Connecting {
    explicit Connecting(bool on) : on(on) {
      if (on) process().zelk->fconnected.store(false);
    }
    // Puts the flag back on every way out of ShowAvatars. The object is declared before the sheet
    // and so destroyed after it, which keeps the flag down for as long as the avatars exist.
    ~Connecting() {
      if (on) process().zelk->fconnected.store(true);
    }
    bool on;
  } connecting(ctx.variant() == "dimmed");
  const std::vector<Row> rows = Rows(ctx);
  QWidget sheet;
  sheet.setAutoFillBackground(true);
  QPalette palette = sheet.palette();
  palette.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF5));
  sheet.setPalette(palette);
  constexpr int kCaption = 130;
  constexpr int kRow = 160;
  int y = 16;
  for (const Row& row : rows) {
    auto* caption = new ui::TZEMHTMLText(&sheet);
    caption->SetFontColor(QColor(0x55, 0x5B, 0x66));
    caption->SetPlainText(QString::fromStdString(row.caption));
    caption->SetBounds(16, y + 60, kCaption - 20, 16);
    int x = kCaption;
    for (TZEMNotificationSize size : kSizes) {
      const int px = ui::NotificationPixels(size);
      auto* avatar = new T2DNotification(&sheet, QString::fromStdString(row.pin));
      // Centres every size on one line: 24 pixels start at y + 60 and 128 pixels at y + 8, both
      // with their middle at y + 72.
      avatar->SetPosition(x, y + (128 - px) / 2 + 8);
      avatar->UpdateSize(size);
      if (row.counter != 0) avatar->SetNotifyCount(row.counter);
      avatar->Update();
      x += px + 40;
    }
    y += kRow;
  }
  // 130 for the caption, 300 for the pictures and five gaps of 40 make 630, which is also where x
  // ends after the last avatar. The height is the final y, 816 for five rows.
  sheet.resize(kCaption + 24 + 36 + 48 + 64 + 128 + 5 * 40, y);
  ctx.Present(&sheet, false);
}

const GalleryRegistration kAvatar{
    {.name = "avatar",
     .summary = "The round contact picture at every size and state",
     .variants = {"pictures", "statuses", "groups", "counters", "dimmed"},
     .fixture = Fixture::kSignedIn,
     .show = ShowAvatars}};

}  // namespace
}  // namespace taliq::gallery
