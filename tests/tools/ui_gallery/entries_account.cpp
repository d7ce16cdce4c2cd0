// Gallery entries of the notifications footer (five avatars with a counter,
// and a bubble the user dragged off its avatar) and of the account window on
// each of its frames and in its busy state.
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <memory>
#include <string>

#include "app/windows/account_window.h"
#include "foundation/application_table.h"
#include "identity/tuid.h"
#include "tests/support/signed_in_profile.h"
#include "tests/tools/ui_gallery/catalogue.h"
#include "ui/framework/focus.h"
#include "ui/framework/text_editor.h"
#include "ui/framework/scene.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/notifications_manager.h"

namespace taliq::gallery {
namespace {

using test::SignedInProfile;

// The contacts window's body behind the footer: the dark image set.
class Backdrop : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0x2C, 0x34, 0x40));
    g.setColorAt(1, QColor(0x14, 0x18, 0x1E));
    p.fillRect(rect(), g);
  }
};

QString Pin(size_t contact) {
  return QString::fromStdString(SignedInProfile::Contacts()[contact].pin);
}

void ShowFooter(GalleryContext& ctx) {
  CurrentApplicationID = 2;
  Backdrop backdrop;
  backdrop.resize(900, 560);
  auto* footer = new ui::TRectangle2D(&backdrop);
  footer->SetBounds(0, 528, 900, 30);
  footer->SetFill(QColor(0x1B, 0x20, 0x27));
  footer->SetStroke(QColor(0x3A, 0x42, 0x4E), 1);
  ui::NotificationServices services;
  services.warning = [](const QString&) {};
  // Declared after backdrop, so it is destroyed first, while the footer and the backdrop it was
  // given still exist.
  ui::TZEMNotificationsManager manager(footer, &backdrop, nullptr, std::move(services));
  const bool detached = ctx.variant() == "detached-bubble";
  for (size_t i = 0; i < 5; ++i) manager.InitChat(Pin(i), false);
  // Two calls raise the fourth contact's counter twice; Pin counts from 0.
  manager.IncNotifyNumberByPIN(Pin(3));
  manager.IncNotifyNumberByPIN(Pin(3));
  if (detached) {
    manager.InitChat(Pin(1), true);
    for (ui::TZEMContactBubble* bubble : manager.Bubbles()) {
      if (bubble->PIN() != Pin(1)) continue;
      bubble->SetAttached(false);
      // The bubble is placed at 470, 70 and the last fields are given the same offset with the
      // footer's present top and width, so the stored state agrees with what is on screen.
      bubble->SetPosition(470, 70);
      bubble->lastOffsetLeft = 470;
      bubble->lastOffsetTop = 70;
      bubble->lastFooterTop = footer->y();
      bubble->lastFooterWidth = footer->width();
      bubble->show();
      if (bubble->Arrow() != nullptr) bubble->Arrow()->hide();
    }
  }
  backdrop.show();
  QCoreApplication::processEvents();
  for (ui::TZEMContactBubble* bubble : manager.Bubbles()) {
    // Events ran once before this, so focus taken during showing is already in place and can be
    // removed; otherwise a focused memo could show a caret in the grab.
    if (QWidget* memo = bubble->ChatMessage()->Memo()) memo->clearFocus();
  }
  // Not resizable: the positions above are fixed for 900 by 560, so --size is ignored.
  ctx.Present(&backdrop, false);
  manager.Clear();
}

// The variant names are matched by text in ShowFooter: only detached-bubble is tested, and any
// other name gives the plain row.
const GalleryRegistration kFooter{
    {.name = "notifications-footer",
     .summary = "The contacts window's footer: five avatars with a counter, and a detached bubble",
     .variants = {"five-avatars", "detached-bubble"},
     .fixture = Fixture::kSignedIn,
     .show = ShowFooter}};

void ShowAccount(GalleryContext& ctx) {
  CurrentApplicationID = 5;
  TargetApplicationID = 5;
  // Without a profile the form gets a null store.
  tuid* store = ctx.profile() != nullptr ? &ctx.profile()->uid() : nullptr;
  windows::TUIDForm form(store, false);
  // The form lives on the stack while the global registry refers to it, so Clear below must run
  // before this function returns.
  ui::Windows().UIDForm.Set(&form);
  const std::string& variant = ctx.variant();
  // The loading variant shares the login frame. Any name not listed, signed-in among them, falls
  // through to inFrame, so a new variant needs a line here unless that frame is meant.
  const QString frame = variant == "login" || variant == "loading" ? "LoginFrame"
                        : variant == "register"                     ? "RegisterFrame"
                        : variant == "unlock"                       ? "UnlockFrame"
                        : variant == "welcome"                      ? "WelcomeFrame"
                        : variant == "logout"                       ? "LogoutFrame"
                                                                    : "inFrame";
  form.fCurrentFrame = form.ChangeFrame(frame);
  if (variant == "loading") {
    form.StatusLabel->setText("Searching for profile locally");
    form.LoadingOn();
  }
  form.Show();
  QCoreApplication::processEvents();
  // The prompts show as they do before the delayed focus comes.
  if (ui::FocusManager != nullptr) ui::FocusManager->FocusTimer().stop();
  // Stopping the timer holds off focus still to come; this removes focus that is already set.
  // Present runs events again, so both are done before it.
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  ctx.Present(&form, false);
  form.Hide();
  ui::Windows().UIDForm.Clear();
}

const GalleryRegistration kAccount{
    {.name = "account-window",
     .summary = "The account window on every frame, and while it signs in",
     .variants = {"login", "register", "unlock", "signed-in", "welcome", "logout", "loading"},
     .fixture = Fixture::kSignedIn,
     .show = ShowAccount}};

}  // namespace
}  // namespace taliq::gallery
