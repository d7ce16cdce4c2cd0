// The shared content's call and desktop handlers: the call views in the
// contacts window's calls panel, their grid, the own devices by session
// state, the call window's prompt and the delayed warnings of failed calls.
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "app/fileops/file_window_base.h"
#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "foundation/tos.h"
#include "identity/tuid.h"
#include "overlay/node.h"
#include "overlay/session_dispatcher.h"
#include "overlay/sessions.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/call_view.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::fileops {
namespace {

constexpr uint8_t kContactsApplication = 2;
// The smallest width of a call view.
constexpr int kMinCellWidth = 306;
// Taken off the panel's height to get the height of a view: a panel 600 high gives views of 550.
constexpr int kCallsPanelMargin = 50;

bool IsContactsApplication() { return CurrentApplicationID.load() == kContactsApplication; }

bool Active(TStreamStateSession state) { return state == TStreamStateSession::csActive; }

// Any state other than csActive becomes csActive, not just csIdle.
TStreamStateSession Flip(TStreamStateSession state) {
  return Active(state) ? TStreamStateSession::csIdle : TStreamStateSession::csActive;
}

// A contact's alias as the message boxes' rich text shows it.
QString Alias(tuid& store, const std::string& pin) {
  return QString::fromStdString(store.GetContactValue(pin, "alias").AsText()).toHtmlEscaped();
}

// An unset hook is skipped silently, but the arguments are evaluated all the same.
template <class Hook, class... Args>
void Call(const Hook& hook, Args&&... args) {
  if (hook) hook(std::forward<Args>(args)...);
}

// An unset hook counts as "no". A negated question therefore reads as true: without
// calls_panel_showing, the handlers ask for the calls panel to be shown each time.
template <class Hook>
bool Ask(const Hook& hook) {
  return hook && hook();
}

}  // namespace

// The PIN is copied into the return value while the store's lock is still held. Without a store
// the result is empty, and callers compare against that empty text.
std::string TZEMSharedContent::OwnPin() const {
  tuid* store = services_.store;
  if (store == nullptr) return {};
  const auto lock = store->store().Lock();
  return store->fPersonalPIN;
}

// A configured id wins, then the one from the process's os object, and last the one from tos.
std::string TZEMSharedContent::DeviceId() const {
  if (!services_.device_id.empty()) return services_.device_id;
  tprocess& p = process();
  return p.os != nullptr ? p.os->DeviceUniqueID(kSetupApplicationID) : tos().DeviceUniqueID(0);
}

// An explicitly supplied list takes precedence over the node's own. The result is null when
// neither is set, so each user tests it.
overlay::tsessions* TZEMSharedContent::SessionList() const {
  if (services_.session_list != nullptr) return services_.session_list;
  return services_.node != nullptr ? &services_.node->protocol() : nullptr;
}

ui::TTaliqVideo* TZEMSharedContent::ViewOf(const std::string& guid) const {
  const QString wanted = QString::fromStdString(guid);
  for (ui::TTaliqVideo* view : TaliqVideo) {
    if (view->GUID() == wanted) return view;
  }
  return nullptr;
}

// The pointer leaves the list before the view is destroyed, so nothing that runs during
// destruction can find it through ViewOf. The caller's pointer dangles afterwards.
void TZEMSharedContent::FreeView(ui::TTaliqVideo* view) {
  std::erase(TaliqVideo, view);
  delete view;
}

// Keeps one view per session GUID: a second request returns the existing view with the services it
// was made with. A new view is only appended, so callers run RealignStreams to give it a place.
// The closures below capture this object, which must therefore outlive its views.
ui::TTaliqVideo* TZEMSharedContent::MakeCallView(const std::string& guid) {
  if (ui::TTaliqVideo* existing = ViewOf(guid)) return existing;
  ui::CallViewServices services;
  // The view looks its session up by id each time instead of holding it, so a session no longer
  // listed comes back as null.
  services.session = [this](const std::string& id) -> ui::CallViewServices::SessionPtr {
    overlay::tsessions* list = SessionList();
    return list != nullptr ? list->GUIDToSession(id, false) : nullptr;
  };
  // Wraps a dispatcher method as a view command. The dispatcher pointer is tested when the command
  // runs, not when the view is made, so a missing dispatcher turns the buttons into no-ops.
  const auto command = [this](void (overlay::SessionDispatcher::*call)(SessionPtr)) {
    return [this, call](SessionPtr session) {
      if (services_.sessions != nullptr) (services_.sessions->*call)(std::move(session));
    };
  };
  services.end_call = command(&overlay::SessionDispatcher::EndCall);
  services.toggle_pause = command(&overlay::SessionDispatcher::ToggleCallPause);
  services.toggle_microphone = command(&overlay::SessionDispatcher::ToggleCallMicrophone);
  services.toggle_video = command(&overlay::SessionDispatcher::ToggleCallVideo);
  services.share_file = command(&overlay::SessionDispatcher::ShareFile);
  services.toggle_full_screen = command(&overlay::SessionDispatcher::ToggleFullScreen);
  services.microphone_available = [this] { return Ask(Session.microphone_available); };
  services.webcam_available = [this] { return Ask(Session.webcam_available); };
  services.init_chat = [this](const QString& pin) { Call(Session.init_chat, pin.toStdString()); };
  services.warning = [this](const QString& text) {
    ShowMessageBox(ui::Windows().ConnectForm.get(), ui::TMessageDialogType::mtWarning, text);
  };
  // Read once here; changing the setting later affects only views made after the change.
  services.disable_interpolation =
      services_.store != nullptr &&
      services_.store->GetConfigValue("video_disable_interpolation").AsBool();
  services.manual_ticks = Session.manual_view_ticks;
  auto* view = new ui::TTaliqVideo(QString::fromStdString(guid), calls_menu_.data(), services);
  TaliqVideo.push_back(view);
  return view;
}

// Computes the grid from the panel's size and the number of views, then places the views row by
// row. It has to run after the list or the panel changes; with no views or no panel the previous
// measures stay.
void TZEMSharedContent::RealignStreams() {
  QWidget* panel = calls_menu_.data();
  if (TaliqVideo.empty() || panel == nullptr) return;
  const double width = panel->width();
  const double height = panel->height();
  const double count = static_cast<double>(TaliqVideo.size());
  // A view gets 96 percent of an equal share of the width, but no less than the minimum. At a
  // width of 1000, two views get 480 each; four would get 240 and are raised to 306.
  FCellWidth = std::max(kMinCellWidth, static_cast<int>(std::lrint(width / count / 100 * 96)));
  ImgWidth = FCellWidth + FCellSpace;
  // The row limit below comes from this height: a panel 600 high gives 550, and 600 / 550 + 1
  // rounds to 2 rows.
  ImgHeight = static_cast<int>(std::lrint(height - kCallsPanelMargin));
  const int whole_width = static_cast<int>(std::floor(width));
  // At least one column, even in a panel narrower than a view; the divisions and the remainder
  // below would otherwise divide by zero.
  ViewColumns = std::max(1, (whole_width - 2 * FCellOffset - 2 * FCellSpace) / ImgWidth);
  // Half of what a column leaves over: two columns in a width of 1000 are 500 each, so a 480 wide
  // cell gets 10.
  FCellSpaceX = (whole_width / ViewColumns - FCellWidth) / 2;
  CellColSize = whole_width / ViewColumns;
  // A panel no higher than its margin still shows one row.
  ViewRows = ImgHeight > 0
                 ? static_cast<int>(std::lrint(std::floor(height) / ImgHeight + 1))
                 : 1;
  // ImgHeight goes negative when the panel is lower than the margin, hence the clamp before it is
  // used as a size.
  const int view_height = std::max(0, ImgHeight);
  for (size_t i = 0; i < TaliqVideo.size(); ++i) {
    ui::TTaliqVideo* view = TaliqVideo[i];
    // With two columns, index 3 lands in row 1, column 1.
    const int row = static_cast<int>(i) / ViewColumns;
    const int column = static_cast<int>(i) % ViewColumns;
    // Views beyond the last row are hidden but stay in the list, so a later pass with more room
    // shows them again.
    if (row >= ViewRows) {
      view->SetVisible(false);
      continue;
    }
    view->SetBounds(FCellSpaceX + column * (ImgWidth + FCellSpaceX),
                    2 * FCellSpace + row * (view_height + FCellSpace), ImgWidth, view_height);
    view->SetVisible(true);
    // Centring uses the holder's present size, so it is redone on each pass.
    if (QWidget* holder = view->Avatar->parentWidget()) {
      view->Avatar->SetPosition((holder->width() - view->Avatar->width()) / 2.0,
                                (holder->height() - view->Avatar->height()) / 2.0);
    }
  }
}

// The prompt goes first, then the panels come up, then the view is made. The view must be in the
// list before RealignStreams, which sizes all cells by the count.
void TZEMSharedContent::OnNewAVCall(SessionPtr& session) {
  if (!IsContactsApplication() || !session) return;
  if (Ask(Session.call_window_showing)) Call(Session.hide_call_window);
  Call(Session.show_contacts_panel);
  if (!Ask(Session.calls_panel_showing)) Call(Session.show_calls_panel, calls_menu_.data());
  ui::TTaliqVideo* view = MakeCallView(session->GUID());
  view->RefreshButtons(*session);
  RealignStreams();
  // The menu is reset only when the mode really changes, so a second call view does not reset it
  // again.
  if (!VideoCamMode) {
    VideoCamMode = true;
    Call(Session.reset_contacts_menu);
  }
  // Cleared for the length of the call; OnEndAVCall sends the own PIN again.
  Call(Session.own_avatar_pin, std::string());
}

// Undoes what OnNewAVCall set up. Device states and the menu are restored in any application,
// whereas the panel and the view are handled only in the contacts application.
void TZEMSharedContent::OnEndAVCall(SessionPtr& session) {
  if (!session) return;
  // Copied now because the session pointer may be reset below, before the view is freed.
  const std::string guid = session->GUID();
  if (Ask(Session.call_window_showing)) Call(Session.hide_call_window);
  // The handler is a toggle, so it is called only while full screen is on; otherwise it would
  // switch it on.
  if (IsFullScreen && services_.sessions != nullptr && services_.sessions->OnToggleFullScreen) {
    // The handler takes the pointer by reference. Passing a second pointer means a reset there
    // leaves the caller's one intact.
    SessionPtr copy = session;
    services_.sessions->OnToggleFullScreen(copy);
  }
  const std::string own = OwnPin();
  Call(Session.own_avatar_pin, own);
  if (tuid* store = services_.store) {
    // Each side is rebuilt with nothing but its PIN, so all other fields fall back to their
    // defaults and the devices are then set from those.
    store->session.Incoming = TSessionSide{.PIN = store->session.Incoming.PIN};
    store->session.Outgoing = TSessionSide{.PIN = store->session.Outgoing.PIN};
    TurnDevicesBySession(store->session);
  }
  if (VideoCamMode) {
    VideoCamMode = false;
    Call(Session.reset_contacts_menu);
  }
  if (IsContactsApplication()) {
    if (Ask(Session.calls_panel_showing)) Call(Session.hide_calls_panel, true);
    if (ui::TTaliqVideo* view = ViewOf(guid)) {
      // The dispatcher frees a session whose pointer its event reset.
      session.reset();
      FreeView(view);
      // Asked again because the first request may not have closed the panel; the two requests
      // differ in their argument.
      if (Ask(Session.calls_panel_showing)) Call(Session.hide_calls_panel, false);
      Call(Session.reload_remote_settings);
    }
  }
  Call(Session.update_avatars, own);
}

// Flips the hold for both sides at once. The incoming side decides the direction, but
// TurnDevicesBySession looks at the outgoing one, so the two must stay equal.
void TZEMSharedContent::OnCallPauseToggle(const TZEMNetworkSession& event,
                                          const std::string& pin) {
  ui::TTaliqVideo* view = ViewOf(event.GUID());
  if (view == nullptr) return;
  overlay::tsessions* list = SessionList();
  SessionPtr registered = list != nullptr ? list->GUIDToSession(event.GUID(), false) : nullptr;
  TZEMNetworkSession copy = event;
  // The registered session is changed in place when there is one. Otherwise the changes go to a
  // local copy: devices and buttons still follow, but the new state is gone on return.
  TZEMNetworkSession& s = registered ? *registered : copy;
  if (Active(s.Incoming.holdState)) {
    s.Incoming.holdState = s.Outgoing.holdState = TStreamStateSession::csIdle;
    TurnDevicesBySession(s);
    view->EnableDisablehold(true);
    view->EnableDisableAvatar(false);
  } else {
    s.Incoming.holdState = s.Outgoing.holdState = TStreamStateSession::csActive;
    TurnDevicesBySession(s);
    // A hold the contact set is released only by the contact.
    view->EnableDisablehold(pin == OwnPin());
    view->EnableDisableAvatar(true);
  }
  view->RefreshButtons(s);
}

// A toggle by the contact is ignored, since only the own microphone is switched here.
void TZEMSharedContent::OnCallMicToggle(const TZEMNetworkSession& event, const std::string& pin) {
  ui::TTaliqVideo* view = ViewOf(event.GUID());
  if (view == nullptr || pin != OwnPin()) return;
  overlay::tsessions* list = SessionList();
  SessionPtr registered = list != nullptr ? list->GUIDToSession(event.GUID(), false) : nullptr;
  TZEMNetworkSession copy = event;
  TZEMNetworkSession& s = registered ? *registered : copy;
  // During a hold this changes the stored state alone: TurnDevicesBySession keeps the microphone
  // off until the hold ends.
  s.Incoming.micState = Flip(s.Incoming.micState);
  TurnDevicesBySession(s);
  view->RefreshButtons(s);
}

void TZEMSharedContent::OnCallVideoToggle(const TZEMNetworkSession& event,
                                          const std::string& pin) {
  ui::TTaliqVideo* view = ViewOf(event.GUID());
  if (view == nullptr) return;
  // A contact's toggle shows the avatar and leaves the session, the devices and the menu
  // untouched.
  if (pin != OwnPin()) {
    view->EnableDisableAvatar(true);
    return;
  }
  overlay::tsessions* list = SessionList();
  SessionPtr registered = list != nullptr ? list->GUIDToSession(event.GUID(), false) : nullptr;
  TZEMNetworkSession copy = event;
  TZEMNetworkSession& s = registered ? *registered : copy;
  s.Incoming.videoState = Flip(s.Incoming.videoState);
  const bool camera = Active(s.Incoming.videoState);
  // VideoCamMode follows the own camera state, and the menu is reset only on a difference.
  if (VideoCamMode != camera) {
    VideoCamMode = camera;
    Call(Session.reset_contacts_menu);
  }
  TurnDevicesBySession(s);
  view->RefreshButtons(s);
}

// A hold overrides the single states and turns all three devices off without changing those
// states, so releasing it brings back the earlier choice: a microphone muted before the hold is
// still muted after it.
void TZEMSharedContent::TurnDevicesBySession(const TZEMNetworkSession& session) {
  if (Active(session.Outgoing.holdState)) {
    Call(Session.camera, false);
    Call(Session.microphone, false);
    Call(Session.speaker, false);
    return;
  }
  Call(Session.camera, Active(session.Incoming.videoState));
  Call(Session.microphone, Active(session.Incoming.micState));
  Call(Session.speaker, Active(session.Outgoing.audioState));
}

void TZEMSharedContent::OnIncomingCall(const TZEMNetworkSession& session) {
  ui::TWindowRegistry& windows = ui::Windows();
  overlay::tsessions* list = SessionList();
  // One call at a time: a prompt or a call view already shows one, and a second prompt
  // would replace the first one's session.
  if (Ask(Session.call_window_showing) || !TaliqVideo.empty()) {
    if (services_.sessions != nullptr) {
      services_.sessions->Log("start_call from " + session.Outgoing.PIN +
                              " while a call runs ignored");
    }
    // The temporary shared pointer lives to the end of this statement, so the raw pointer stays
    // valid throughout Remove.
    if (list != nullptr) list->Remove(list->GUIDToSession(session.GUID(), false).get());
    return;
  }
  if (windows.ShowCall) {
    SessionPtr registered = list != nullptr ? list->GUIDToSession(session.GUID(), false) : nullptr;
    // An unlisted session is copied, so the prompt gets a session it can keep after this event
    // returns.
    if (!registered) registered = std::make_shared<TZEMNetworkSession>(session);
    constexpr uint8_t kIncomingVoice = 1;
    constexpr uint8_t kIncomingVideo = 3;
    windows.ShowCall(registered,
                     Active(session.Incoming.videoState) ? kIncomingVideo : kIncomingVoice);
  }
  Call(Session.update_avatars, session.Incoming.PIN);
  Call(Session.contacts_icon_size, ContactsIconSize);
}

// A repeated start for the same GUID reuses its view. The panel is shown before the layout, which
// reads the panel's size.
void TZEMSharedContent::OnDesktopInit(const TZEMNetworkSession& session) {
  ui::TTaliqVideo* view = MakeCallView(session.GUID());
  view->RefreshButtons(session);
  Call(Session.show_calls_panel, calls_menu_.data());
  RealignStreams();
}

void TZEMSharedContent::OnDesktopData(const TZEMNetworkSession&, const std::string& picture) {
  // Frames come with the sending device's own session, not the one that
  // started the view: the first view shows them.
  if (TaliqVideo.empty()) return;
  TaliqVideo.front()->ShowPicture(picture);
}

// Frees the view only; the panel is not hidden, and an unknown GUID is ignored.
void TZEMSharedContent::OnDesktopDone(const TZEMNetworkSession& session) {
  if (ui::TTaliqVideo* view = ViewOf(session.GUID())) FreeView(view);
}

// The prompt and the panel are closed even for an unknown PIN; only the message needs an existing
// contact.
void TZEMSharedContent::OnErrorInitiateCall(const std::string& pin) {
  if (!IsContactsApplication()) return;
  if (Ask(Session.call_window_showing)) Call(Session.hide_call_window);
  if (Ask(Session.calls_panel_showing)) Call(Session.hide_calls_panel, false);
  tuid* store = services_.store;
  if (store == nullptr || !store->contact_exists(pin, false)) return;
  DelayedMessage("Contact <b>" + Alias(*store, pin) + "</b> isn't securely connected. Unable to complete the call.",
                 ui::TMessageDialogType::mtWarning, ui::Windows().ConnectForm.get());
}

// Without a store or a matching contact the text falls back to a general wording that names
// nobody.
void TZEMSharedContent::OnUnknownCommand(const std::string& pin) {
  if (!IsContactsApplication()) return;
  static const QString kNewer =
      " using newer version of Taliq Software. Please consider updating to enjoy newer features "
      "not available in your version of the program.";
  tuid* store = services_.store;
  const QString text =
      store != nullptr && store->contact_exists(pin, false)
          ? "Contact <b>" + Alias(*store, pin) + "</b>" + kNewer
          : "Some of your contacts are" + kNewer;
  DelayedMessage(text, ui::TMessageDialogType::mtTaliq, ui::Windows().ConnectForm.get());
}

void TZEMSharedContent::OnInputAvailable() {
  if (!IsContactsApplication()) return;
  if (!Ask(Session.calls_panel_showing)) Call(Session.show_calls_panel, calls_menu_.data());
}

// An unset hook counts as no sound card, so the warning is shown and the result is false.
bool TZEMSharedContent::SoundCardCheck() {
  if (Ask(Session.sound_card_available)) return true;
  ShowMessageBox(ui::Windows().ConnectForm.get(), ui::TMessageDialogType::mtWarning,
                 QStringLiteral("No sound card detected in order to make calls"));
  return false;
}

}  // namespace taliq::fileops
