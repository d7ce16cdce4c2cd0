// Presence of contacts and of the user's own devices, the PIN copies, the
// own-PIN layout and the small handlers of the contacts window and of the
// file window's bar.
#include <QLabel>
#include <cmath>
#include <vector>

#include "app/fileops/contacts_window_base.h"
#include "app/fileops/file_window_base.h"
#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "fs/adapter.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "overlay/sessions.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/clipboard.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/info_box.h"
#include "ui/framework/panels.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::fileops {
namespace {

// Updates the program when a contact or one of the user's own devices goes offline, and holds
// small click handlers for the contacts and file windows. OnContactDisconnect sorts its identifier
// by form: the own PIN, a bar and a location mean an own device, while an identifier without a bar
// means a contact. The PIN handlers copy a label's text and keep the two PIN rows placed near the
// bottom edge. The file handlers change the icon size, enable the selection bar and bring up the
// right-hand menu that fits the selection.
constexpr uint8_t kContactsApplication = 2;
constexpr uint8_t kFileApplication = 5;
// A contact that synchronised this recently is still reachable: a
// disconnect of one of its older links does not take it offline.
constexpr int64_t kSyncGuardSeconds = 3;

ui::TTaliq2DForm* MainWindow() {
  if (CurrentApplicationID.load() == kFileApplication) return FileWindow();
  return ConnectWindow();
}

// This helper and MainWindow have twins in contacts_panels_groups.cpp. The unnamed namespaces keep
// them apart, so a change here does not reach the other copy.
void ShowIn(ui::TZEMGlassMenu* glass, QWidget* layout) {
  if (glass == nullptr || layout == nullptr) return;
  glass->SetNewLayout(layout);
  glass->show();
  glass->Show();
}

}  // namespace

// With an own PIN of "AB12", "AB12|home" takes the device branch with location "home", and "CD34"
// takes the contact branch. "CD34|home" fits neither and only reaches the reload at the end.
void TZEMSharedContent::OnContactDisconnect(const std::string& pin) {
  tuid* store = services_.store;
  // The bar is part of the prefix, so a longer PIN that merely begins with the own one is not
  // taken for an own device.
  const std::string own_prefix = OwnPin() + "|";
  if (pin.starts_with(own_prefix)) {
    // One of the user's own devices went away.
    const std::string location = pin.substr(own_prefix.size());
    if (store != nullptr) store->SetLocationValue(location, "online", Value(false));
    if (tfs* files = services_.files) {
      for (const auto& adapter : files->AvailAdapters()) {
        if (adapter != nullptr && adapter->ID() == location) adapter->Disconnect();
      }
    }
    if (TFileWindowBase* window = FileWindow()) {
      for (ui::T2DLink* link : window->LocationLinks) {
        if (link != nullptr && link->ID.toStdString() == location) link->hide();
      }
    }
    if (services_.files != nullptr) services_.files->DoUpdateRemoteServices();
  } else if (pin.find('|') == std::string::npos) {
    if (overlay::tsessions* sessions = SessionList()) {
      // Ending a call can remove its session, so walk a copy.
      std::vector<SessionPtr> list;
      for (size_t i = 0; i < sessions->Count(); ++i) list.push_back(sessions->At(i));
      for (SessionPtr& session : list) {
        // The contact can be on either side of a session, so both ends are compared.
        if (session && (session->Incoming.PIN == pin || session->Outgoing.PIN == pin)) {
          OnEndAVCall(session);
        }
      }
    }
    if (store != nullptr) {
      const int32_t count = store->contacts(false);
      for (int32_t i = 0; i < count; ++i) {
        Value row_pin;
        if (!store->GetContactByIndexValue(i, "pin", row_pin, false) || row_pin.AsText() != pin) {
          continue;
        }
        Value sync;
        store->GetContactByIndexValue(i, "sync", sync, false);
        // With Now() at 1000 the limit is 997: a sync of 996 takes the contact offline, while 997
        // or later leaves the row as it is.
        if (sync.AsInt() < Now() - kSyncGuardSeconds) {
          store->SetContactByIndexValue(i, "status", Value(int64_t{0}), false);
          store->SetContactByIndexValue(i, "insync", Value(false), false);
          store->SetContactByIndexValue(i, "sync", Value(int64_t{0}), false);
        }
        // Only the first row with this PIN is handled.
        break;
      }
    }
    // Runs even when the recent sync kept the contact online, or when there is no store.
    if (Session.update_avatars) Session.update_avatars(pin);
    if (TConnectWindowBase* connect = ConnectWindow(); connect && connect->ContactsExplorer) {
      connect->ContactsExplorer->SetThumbSize(Contacts.connect_menu_ContactsIconSize);
    }
  }
  // Reached for every kind of identifier. The session's callback takes precedence; without it, a
  // reload happens only while the file application is current.
  if (Session.reload_remote_services) {
    Session.reload_remote_services();
  } else if (CurrentApplicationID.load() == kFileApplication) {
    ReloadRemoteServices(FileWindow());
  }
}

// Avatars are updated only for a PIN the store knows, but the contact list and the ping follow for
// any PIN.
void TZEMSharedContent::OnAvatarChanged(const std::string& pin, const std::string&) {
  tuid* store = services_.store;
  if (store != nullptr && store->contact_exists(pin, false) && Session.update_avatars) {
    Session.update_avatars(pin);
  }
  if (TConnectWindowBase* connect = ConnectWindow(); connect && connect->ContactsExplorer) {
    connect->ContactsExplorer->SetThumbSize(Contacts.connect_menu_ContactsIconSize);
  }
  // Announcing the same status again must reach the contacts: a forced
  // status that equals the current one is ignored by the store.
  if (store != nullptr) store->ping();
}

void TZEMSharedContent::CopyPinClick(QObject*) {
  if (Contacts.PINLabel == nullptr) return;
  // Drops the first five characters, so the label must start with a prefix of exactly that length:
  // "PIN: AB12" gives "AB12". A text of five characters or fewer gives an empty string.
  const QString pin = Contacts.PINLabel->text().mid(5);
  // When CopyText is set it replaces the system clipboard call, and the message below is shown in
  // both cases.
  if (CopyText) {
    CopyText(pin);
  } else {
    ui::SystemClipboard().SetText(pin);
  }
  ui::InfoBoxManager().ShowTaliq(MainWindow(),
                                 QStringLiteral("Your PIN has been copied into system clipboard."));
}

void TZEMSharedContent::CopyContactsPinClick(QObject*) {
  if (panels_.details.contact_info_pin == nullptr) return;
  // The five-character prefix rule of CopyPinClick applies to this label too.
  const QString pin = panels_.details.contact_info_pin->text().mid(5);
  if (CopyText) {
    CopyText(pin);
  } else {
    ui::SystemClipboard().SetText(pin);
  }
  ui::InfoBoxManager().ShowTaliq(
      MainWindow(), QStringLiteral("Contact's PIN has been copied into system clipboard."));
}

namespace {

// Puts a PIN row's divider 78 pixels above `bottom`, the label under it and
// the copy button at the divider's right end; a row whose parts are missing
// or apart stays.
void PlacePinRow(int bottom, ui::TZEMBevel* bevel, QLabel* label, ui::TZEMAdvancedButton* copy) {
  if (bevel == nullptr || label == nullptr || copy == nullptr) return;
  // Positions are relative to the parent widget, so numbers taken from the divider would put a
  // label with another parent in the wrong place.
  if (bevel->parentWidget() == nullptr || label->parentWidget() != bevel->parentWidget()) return;
  // For a bottom of 600 the divider goes to y 522. If it is 2 high, the label goes to 528 and the
  // copy button to 524. With the divider at x 4 and 120 wide, a button 20 wide lands at x 102, two
  // pixels short of the divider's end.
  bevel->move(bevel->x(), bottom - 78);
  label->move(8, bevel->y() + bevel->height() + 4);
  copy->move(bevel->x() + bevel->width() - 2 - copy->width(), label->y() - 4);
}

}  // namespace

void TZEMSharedContent::RealignConnectPIN() {
  TConnectWindowBase* connect = ConnectWindow();
  if (connect == nullptr || connect->LeftGlass == nullptr) return;
  AlignPinRows(connect->LeftGlass->height());
}

// The edge is stored even when neither row can be placed yet, so the latest value is on hand for
// placing a row later.
void TZEMSharedContent::AlignPinRows(int bottom) {
  pin_bottom_ = bottom;
  PlacePinRow(bottom, Contacts.fPinBevel, Contacts.PINLabel, Contacts.PinCopyButton);
  PlaceContactPin(bottom);
}

void TZEMSharedContent::PlaceContactPin(int bottom) {
  const TContactDetailsPanel& c = panels_.details;
  PlacePinRow(bottom, c.fContactPinBevel, c.contact_info_pin, c.ContactPinCopyButton);
}

void TZEMSharedContent::SendToSelectedContactsClick(QObject*) {
  // Set before the window hides, so that anything run by the hiding already sees it.
  SendToSelectedContacts = true;
  if (TConnectWindowBase* connect = ConnectWindow()) connect->Hide();
}

// The sender is compared with the file window and the popup themselves. Any other sender, null
// included, closes the contacts window's menu.
void TZEMSharedContent::OnGeneralClick(QObject* sender) {
  TFileWindowBase* files = FileWindow();
  TFileWindowBase* popup = PopupWindow();
  TConnectWindowBase* connect = ConnectWindow();
  ui::TZEMGlassMenu* glass = nullptr;
  if (files != nullptr && sender == files) {
    glass = files->RightGlass;
  } else if (popup != nullptr && sender == popup) {
    glass = popup->RightGlass;
  } else if (connect != nullptr) {
    glass = connect->RightGlass;
  }
  if (glass != nullptr) glass->Hide();
}

void TZEMSharedContent::ChangeViewClick(QObject*) {
  TFileWindowBase* files = FileWindow();
  if (files == nullptr || files->Explorer == nullptr) return;
  const int32_t size = files->Explorer->GetSize();
  // Steps through three sizes: 255 goes to 80, 80 to 40, and 40 back to 255. Sizes in between,
  // which the slider can set, join at the next step, so 100 goes to 40.
  files->Explorer->SetThumbSize(size >= 128 ? 80 : size >= 80 ? 40 : 255);
}

void TZEMSharedContent::OnProgressSlider(float volume, float) {
  TFileWindowBase* popup = PopupWindow();
  TFileWindowBase* files = FileWindow();
  // The popup gets the slider's value only while it is in popup mode; otherwise the file window
  // does.
  TFileWindowBase* window = popup != nullptr && popup->PopupMode ? popup : files;
  if (window != nullptr && window->Explorer != nullptr) {
    // The slider's value is the size itself, rounded to the nearest whole number: 79.6 becomes 80.
    window->Explorer->SetThumbSize(static_cast<int32_t>(std::lround(volume)));
  }
}

void TZEMSharedContent::OnRightMouseItemClick(QObject*) {
  for (ui::TZEMAdvancedButton* button : SelectionBar) {
    if (button != nullptr) button->setEnabled(true);
  }
}

void TZEMSharedContent::OnFileSelectionChanged(QObject* sender) {
  TFileWindowBase* files = FileWindow();
  if (files == nullptr || files->Explorer == nullptr || SelectionBar.size() < 4) return;
  // An empty selection closes the menu unless a queue is available, and leaves the bar's buttons
  // as they are.
  if (files->Explorer->GetSelection().empty()) {
    if (files->RightGlass != nullptr && files->RightGlass->Showing() && !QueueAvailable()) {
      files->RightGlass->Hide();
    }
    return;
  }
  for (ui::TZEMAdvancedButton* button : SelectionBar) {
    if (button != nullptr) button->setEnabled(true);
  }
  TFileWindowBase* popup = PopupWindow();
  if (popup != nullptr && sender == popup) {
    ConfigureRightMenu(popup);
    ui::TZEMGlassMenu* glass = popup->RightGlass;
    // The popup's menu opens from two selected items upwards, and is left alone if it already
    // shows this panel.
    if (popup->Explorer != nullptr && popup->Explorer->GetSelection().size() >= 2 &&
        glass != nullptr && !(glass->Showing() && glass->CurrentLayout() == popup->RightPanel)) {
      ShowIn(glass, popup->RightPanel);
    }
    return;
  }
  ConfigureRightMenu(files);
  ui::TZEMGlassMenu* glass = files->RightGlass;
  if (glass == nullptr) return;
  // A visible menu with no layout, or with this panel, needs nothing more. A hidden one, or one
  // showing another layout, is switched to the panel.
  if (glass->Showing() &&
      (glass->CurrentLayout() == nullptr || glass->CurrentLayout() == files->RightPanel)) {
    return;
  }
  ShowIn(glass, files->RightPanel);
}

void TZEMSharedContent::RefreshRemoteService(QObject* sender) {
  auto* link = qobject_cast<ui::T2DLink*>(sender);
  // The callback is part of the test because calling an empty one would fail.
  if (link == nullptr || link->Explorer == nullptr || !link->Explorer->OnMainPathChanged) return;
  // Refreshes by reporting the link's own adapter and path to its explorer again, as if the path
  // had just changed.
  link->Explorer->OnMainPathChanged(link->Adapter, link->TagString.toStdString());
}

void TZEMSharedContent::SystemPropertiesClick(QObject*) {
  if (services_.files != nullptr) services_.files->InvokeContextMenuCommand("Properties");
}

void TZEMSharedContent::ContextMenuShowClick(QObject*) {
  if (CurrentApplicationID.load() != kFileApplication) return;
  TFileWindowBase* files = FileWindow();
  if (files == nullptr || services_.files == nullptr) return;
  // The menu's point is 186 pixels in from the window's right edge and 80 below its top. For a
  // window at (100, 50) that is 1000 wide, it is (914, 130).
  services_.files->ShowContextMenu(files->x() + files->width() - 186, files->y() + 80);
}

}  // namespace taliq::fileops
