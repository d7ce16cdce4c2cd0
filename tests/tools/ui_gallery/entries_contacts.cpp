// Gallery entries of the contacts window, with the shared content built into
// it and the fixture's contacts listed, and of the call window in its four
// kinds.
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/fileops/shared_content.h"
#include "app/windows/call_window.h"
#include "app/windows/contacts_window.h"
#include "app/windows/file_windows.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "overlay/sessions.h"
#include "tests/support/signed_in_profile.h"
#include "tests/tools/ui_gallery/catalogue.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/call_view.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/history_view.h"
#include "ui/widgets/notifications_manager.h"

namespace taliq::gallery {
namespace {

// The view each variant shows in the contacts window.
fileops::TDisplayState StateOf(const std::string& variant) {
  using enum fileops::TDisplayState;
  // The variants not named here, such as "details", "status-menu" and "footer", fall through to
  // the list of all contacts.
  if (variant == "online") return dsOnlineContacts;
  if (variant == "pending") return dsPendingContacts;
  if (variant == "groups") return dsGroupsAll;
  if (variant == "family") return dsGroupsFamily;
  if (variant == "history") return dsHistoryAll;
  return dsAllContacts;
}

// Sets up the process-wide state, builds the window and its content in an inner block, brings them
// to the state of the variant and presents them. The block makes sure that both are destroyed
// before the file system and the other process-wide values are put back.
void ShowContactsWindow(GalleryContext& ctx) {
  const std::string& variant = ctx.variant();
  CurrentApplicationID = 2;
  TargetApplicationID = 2;
  tuid* store = ctx.profile() != nullptr ? &ctx.profile()->uid() : nullptr;
  // Matches the bounds given to the window below, so layouts that ask for the screen size and
  // those that ask for the window get the same 1000 x 640.
  process().screen_size = [] { return std::pair<double, double>(1000, 640); };
  // The explorers lay out under the process's file system, as the program
  // has it.
  const bool made = process().fs == nullptr;
  // The flag remembers who made the file system: one that was there before is left in place at the
  // end.
  if (made) process().fs = std::make_unique<tfs>();
  {
    // The window is declared before the shared content, so it is destroyed after it; the content
    // is initialised with a pointer to the window.
    windows::TConnectForm window;
    ui::Windows().ConnectForm.Set(&window);
    fileops::TZEMSharedContent shared;
    // Replaced before Init, so that nothing from there on makes a sound in a gallery run.
    shared.PlaySound = [](const std::string&) {};
    ui::Windows().SharedContent.Set(&shared);
    shared.Init(&window, {.store = store});
    shared.SetupUID();
    window.InitNotifications(shared, {});
    if (store != nullptr) shared.OnLoginSuccess();
    fileops::TContactsControls& c = shared.Contacts;
    window.SetBounds(0, 0, 1000, 640);
    window.Show();
    // The grab shows the cells where their fly-in ends.
    window.ContactsExplorer->Fly = false;
    window.GroupsExplorer->Fly = false;
    if (store != nullptr) {
      window.ConnectHeader()->RemoteStatusMenuChanged(nsOnline);
      c.PINLabel->setText(QString::fromStdString("PIN: " + store->fPersonalPIN));
      // The label must take the size of its new text first, because the copy button is placed by
      // the label's width, 4 pixels to its right.
      c.PINLabel->adjustSize();
      c.PINLabel->move(8, 80);
      c.PinCopyButton->move(c.PINLabel->x() + c.PINLabel->width() + 4, 76);
    }
    shared.ResetContactsMenu();
    // The state has to be set before ChangeView, which is called without arguments and so can't be
    // told the view.
    shared.DisplayState = StateOf(variant);
    shared.ChangeView();
    // The panels the contacts view shows: the menu on the left; on the
    // right the details of a contact, the group editor or the add-contact
    // panel.
    window.LeftGlass->SetNewLayout(shared.LeftMenu().connect_contacts_menu);
    // Two different methods, told apart by the capital letter; both are called for each glass.
    window.LeftGlass->show();
    window.LeftGlass->Show();
    // The selection handlers take a button and get their key from its TagString, so one that is
    // never shown carries the PIN or the group id.
    ui::TZEMAdvancedButton pick;
    if (variant == "details") {
      pick.TagString = QString::fromStdString(test::SignedInProfile::Contacts()[0].pin);
      shared.OnContactSelected(&pick);
    } else if (variant == "groups") {
      // The group's id is looked up by name in the store, as the fixture gives the name; without a
      // store the tag is empty.
      pick.TagString = QString::fromStdString(
          store != nullptr ? store->GetGroupValue("Travel", "group_id").AsText() : "");
      shared.OnGroupSelected(&pick);
    } else {
      window.RightGlass->SetNewLayout(shared.AddContactPanel().connect_add_pin_menu);
      window.RightGlass->show();
      window.RightGlass->Show();
    }
    // Declared outside the branches, so that the sessions made for "full-screen" still exist while
    // the window is presented.
    overlay::tsessions sessions;
    if (variant == "status-menu") {
      window.ConnectHeader()->OpenStatusMenu();
    } else if (variant == "full-screen") {
      for (int i = 0; i < 2; ++i) {
        auto session = sessions.CreateSession();
        auto* view = new ui::TTaliqVideo(QString::fromStdString(session->GUID()),
                                         c.connect_calls_menu, {});
        c.CallViews.emplace_back(view);
        // The first session is switched to full screen once its view is in the list; the second
        // call joins afterwards and is not toggled.
        if (i == 0) shared.OnToggleFullScreen(session);
      }
      window.DoUpdateWindow();
    } else if (variant == "footer") {
      // Texts from four contacts, as the session handlers hand them on:
      // their avatars line up in the footer, the latest first, with their
      // unread counts.
      const auto& contacts = test::SignedInProfile::Contacts();
      // Pairs of a contact's index and a number of texts, 1 + 3 + 1 + 2 = 7 in all. Contact 4
      // comes last and so leads the footer.
      const std::vector<std::pair<size_t, int>> texts = {{0, 1}, {1, 3}, {3, 1}, {4, 2}};
      // Runs on across the contacts, giving "gallery-1" to "gallery-7", so that no two texts share
      // an id.
      uint32_t id = 0;
      for (const auto& [contact, count] : texts) {
        for (int i = 0; i < count; ++i) {
          shared.Session.init_chat(contacts[contact].pin);
          shared.Session.chat_message(contacts[contact].pin, "See you at ten.",
                                      static_cast<uint32_t>(std::time(nullptr)),
                                      "gallery-" + std::to_string(++id));
        }
      }
    }
    // The condition never holds, so this runs events for the full 400 milliseconds and lets
    // pending layouts and animations go ahead before the panels are realigned.
    ui::testing::SpinUntil([] { return false; }, 400);
    window.LeftGlass->Realign();
    window.RightGlass->Realign();
    window.FormResize();
    // The explorers and the history are refreshed after the resize, and just where they are
    // visible: which of them shows depends on the variant.
    if (window.ContactsExplorer->isVisible()) window.ContactsExplorer->Update();
    if (window.GroupsExplorer->isVisible()) window.GroupsExplorer->Update();
    if (c.HistoryDisplay->isVisible()) c.HistoryDisplay->Render();
    ctx.Present(&window, false);
    // The registry holds pointers to objects of this block, so it is cleared while they still
    // exist, after the notifications and the shared content have been closed.
    window.Hide();
    window.DoneNotifications(shared);
    shared.Done();
    ui::Windows().Clear();
  }
  if (made) process().fs.reset();
  process().screen_size = nullptr;
  CurrentApplicationID = 0;
  TargetApplicationID = 0;
}

// Shows the call prompt with no contacts window behind it: the shared content is initialised with
// a null window. The variant is the kind of call as a number, so a variant that isn't one would
// make std::stoi throw.
void ShowCallWindow(GalleryContext& ctx) {
  CurrentApplicationID = 2;
  TargetApplicationID = 2;
  tuid* store = ctx.profile() != nullptr ? &ctx.profile()->uid() : nullptr;
  {
    windows::TCallForm call;
    fileops::TZEMSharedContent shared;
    shared.PlaySound = [](const std::string&) {};
    ui::Windows().SharedContent.Set(&shared);
    shared.Init(nullptr, {.store = store});
    overlay::tsessions sessions;
    auto session = sessions.CreateSession();
    // The contact's PIN is filled in before ShowCall, which receives the session.
    session->Outgoing.PIN = test::SignedInProfile::Contacts()[1].pin;
    call.ShowCall(session, static_cast<uint8_t>(std::stoi(ctx.variant())));
    // Calls the timer's handler directly instead of waiting for the timer to fire.
    call.ShowTimerTimer();
    ctx.Present(&call, false);
    call.Hide();
    shared.Done();
    ui::Windows().Clear();
  }
  CurrentApplicationID = 0;
  TargetApplicationID = 0;
}

const GalleryRegistration kContactsWindow{
    {.name = "contacts-window",
     .summary = "The contacts window in its main views (all, online, pending, a group, the "
                "groups with the group editor, the history, a contact's details), its status "
                "menu open, a call in full screen, and the footer holding the avatars of "
                "four contacts whose texts are unread",
     .variants = {"contacts", "online", "pending", "family", "groups", "history", "details",
                  "status-menu", "full-screen", "footer"},
     .fixture = Fixture::kSignedIn,
     .show = [](GalleryContext& ctx) { ShowContactsWindow(ctx); }}};

// The digits go to ShowCall as the kind, in the order of the summary: "0" is calling and "3" an
// incoming video call.
const GalleryRegistration kCallWindow{
    {.name = "call-window",
     .summary = "The call prompt: calling, incoming voice call, video calling, incoming video "
                "call",
     .variants = {"0", "1", "2", "3"},
     .fixture = Fixture::kSignedIn,
     .show = [](GalleryContext& ctx) { ShowCallWindow(ctx); }}};

}  // namespace
}  // namespace taliq::gallery
