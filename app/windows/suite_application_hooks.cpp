#include "app/windows/suite_application_hooks.h"

#include <QLabel>
#include <QPointer>
#include <string>
#include <utility>
#include <vector>

#include "app/fileops/shared_content.h"
#include "app/windows/call_window.h"
#include "app/windows/contacts_window.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "identity/tuid.h"
#include "media/streaming/media_manager.h"
#include "overlay/session_dispatcher.h"
#include "ui/framework/taliq_audio.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::windows {
namespace {

constexpr uint8_t kContactsApplication = 2;

media::tmme* MediaManager() { return dynamic_cast<media::tmme*>(process().mme.get()); }

// One of the dispatcher's device answers, asked when the question comes:
// without a dispatcher, or before the media manager filled it, "none".
std::function<bool()> DeviceAnswer(overlay::SessionDispatcher* sessions,
                                   std::function<bool()> overlay::DispatcherHooks::*answer) {
  return [sessions, answer] {
    if (sessions == nullptr) return false;
    const std::function<bool()>& ask = sessions->hooks().*answer;
    return ask && ask();
  };
}

// A media manager switch: `on` and `off` are its two calls.
std::function<void(bool)> DeviceSwitch(void (media::tmme::*on)(), void (media::tmme::*off)()) {
  return [on, off](bool turn_on) {
    if (media::tmme* manager = MediaManager()) (manager->*(turn_on ? on : off))();
  };
}

// The contacts window once signed in: its left menu with the own picture,
// the own status on the header, and the body on the last three days'
// history.
void ShowSignedIn(fileops::TZEMSharedContent& shared, TConnectForm& contacts, tuid& store) {
  if (shared.Session.own_avatar_pin) shared.Session.own_avatar_pin(store.fPersonalPIN);
  contacts.ShowContactsMenu(shared.LeftMenu().connect_contacts_menu);
  contacts.ConnectHeader()->RemoteStatusMenuChanged(OwnHeaderStatus(store));
  shared.ThreeHistoryClick(&contacts);
}

}  // namespace

TZEMNotificationStatus OwnHeaderStatus(tuid& store) {
  int64_t status = store.Status();
  if (status == osOffline) {
    status = store.GetProfileValue("status").AsInt();
    if (status <= osOffline || status > osInvisible) status = osOnline;
  }
  return ContactsStatusToNotificationStatus(status);
}

void FillSessionHooks(const SuiteHookParts& parts) {
  fileops::TZEMSharedContent& shared = *parts.shared;
  TConnectForm& contacts = *parts.contacts;
  TCallForm& call = *parts.call;
  ui::TTaliq2DForm* main = parts.main;
  fileops::SessionHooks& hooks = shared.Session;

  hooks.call_window_showing = [&call] { return call.isVisible() || call.ShowTimer().isActive(); };
  hooks.hide_call_window = [&call] {
    ui::StopInterfaceSound();
    call.ShowTimer().stop();
    call.Hide();
  };

  hooks.show_contacts_panel = [&shared, &contacts] {
    contacts.ShowContactsMenu(shared.LeftMenu().connect_contacts_menu);
  };
  hooks.calls_panel_showing = [&contacts] { return contacts.CallsPanelShowing(); };
  hooks.show_calls_panel = [&contacts](QWidget* calls) { contacts.ShowCallsPanel(calls); };
  hooks.hide_calls_panel = [&contacts](bool force) { contacts.HideCallsPanel(force); };
  // The left menu's own hooks touch only a menu that exists: the file
  // application never shows it, and the contacts application makes it at
  // its sign-in, before any of them can come.
  hooks.reset_contacts_menu = [&shared] {
    if (shared.LeftMenuIfMade() != nullptr) shared.ResetContactsMenu();
  };
  hooks.reload_remote_settings = [&shared, main] { shared.ReloadRemoteSettings(main); };
  hooks.reload_remote_services = [&shared, main] { shared.ReloadRemoteServices(main); };
  hooks.contacts_icon_size = [&contacts](uint8_t size) {
    if (contacts.ContactsExplorer != nullptr) contacts.ContactsExplorer->SetThumbSize(size);
  };
  hooks.update_avatars = [](const std::string& pin) {
    // A re-render may make or free avatars: the walk is over a guarded copy.
    const QString wanted = QString::fromStdString(pin);
    std::vector<QPointer<ui::T2DNotification>> avatars;
    for (ui::T2DNotification* avatar : ui::NotificationControls()) avatars.emplace_back(avatar);
    for (const QPointer<ui::T2DNotification>& avatar : avatars) {
      if (avatar != nullptr && (pin.empty() || avatar->PIN() == wanted)) avatar->Update();
    }
  };
  hooks.own_avatar_pin = [&shared](const std::string& pin) {
    fileops::TLeftMenu* menu = shared.LeftMenuIfMade();
    if (ui::T2DNotification* avatar = menu != nullptr ? menu->Avatar : nullptr) {
      avatar->SetPIN(QString::fromStdString(pin));
      avatar->Update();
    }
  };
  // A profile row from another device shows in the user block and header.
  hooks.user_name = [&shared](const std::string& alias) {
    fileops::TLeftMenu* menu = shared.LeftMenuIfMade();
    if (QLabel* label = menu != nullptr ? menu->UsernameLabel : nullptr) {
      label->setText(QString::fromStdString(alias));
    }
  };
  hooks.header_status = [&contacts](int64_t status) {
    contacts.ConnectHeader()->RemoteStatusMenuChanged(ContactsStatusToNotificationStatus(status));
  };
  hooks.change_view = [&shared] { shared.ChangeView(); };
  // The own name, PIN and picture go to the user block (the PIN to the file
  // window's left panel in the file application). The left menu, made at
  // its first use, points them at its own then.
  fileops::TLeftMenu* menu = shared.LeftMenuIfMade();
  shared.UsernameLabel = menu != nullptr ? menu->UsernameLabel : nullptr;
  shared.PINLabel = shared.Contacts.PINLabel;
  shared.Avatar = menu != nullptr ? menu->Avatar : nullptr;
  shared.AvatarFollowsLeftMenu = true;

  hooks.camera = DeviceSwitch(&media::tmme::WebCamOn, &media::tmme::WebCamOff);
  hooks.microphone = DeviceSwitch(&media::tmme::MicOn, &media::tmme::MicOff);
  hooks.speaker = DeviceSwitch(&media::tmme::SpeakerOn, &media::tmme::SpeakerOff);
  hooks.sound_card_available =
      DeviceAnswer(parts.sessions, &overlay::DispatcherHooks::sound_card_available);
  hooks.microphone_available =
      DeviceAnswer(parts.sessions, &overlay::DispatcherHooks::microphone_available);
  hooks.webcam_available = DeviceAnswer(parts.sessions, &overlay::DispatcherHooks::webcam_available);

  tuid* store = parts.store;
  if (store == nullptr || CurrentApplicationID.load() != kContactsApplication) return;
  store->OnLoginSuccess = [first = std::move(store->OnLoginSuccess), &shared, &contacts, store] {
    if (first) first();
    ShowSignedIn(shared, contacts, *store);
  };
}

void EmptySessionHooks(fileops::TZEMSharedContent& shared) {
  shared.UsernameLabel = nullptr;
  shared.PINLabel = nullptr;
  shared.Avatar = nullptr;
  shared.AvatarFollowsLeftMenu = false;
  fileops::SessionHooks& hooks = shared.Session;
  for (std::function<void()>* hook :
       {&hooks.hide_call_window, &hooks.show_contacts_panel, &hooks.reset_contacts_menu,
        &hooks.reload_remote_settings, &hooks.reload_remote_services, &hooks.change_view}) {
    *hook = nullptr;
  }
  for (std::function<bool()>* hook :
       {&hooks.call_window_showing, &hooks.calls_panel_showing, &hooks.sound_card_available,
        &hooks.microphone_available, &hooks.webcam_available}) {
    *hook = nullptr;
  }
  for (std::function<void(bool)>* hook :
       {&hooks.hide_calls_panel, &hooks.camera, &hooks.microphone, &hooks.speaker}) {
    *hook = nullptr;
  }
  for (std::function<void(const std::string&)>* hook :
       {&hooks.update_avatars, &hooks.own_avatar_pin, &hooks.user_name}) {
    *hook = nullptr;
  }
  hooks.show_calls_panel = nullptr;
  hooks.contacts_icon_size = nullptr;
  hooks.header_status = nullptr;
}

}  // namespace taliq::windows
