/*
 * Runs the life of the object the main windows share, from Init to Done, and reacts to connection,
 * sign-in, lock and update events in between. Init wires the service events and builds the
 * controls, but file windows that still lack their parts delay their share of that work until
 * FileWindow or PopupWindow first reaches for them through MakeFileWindowsNow. The event handlers
 * ask which application this process runs and then act on the file window or the contacts window,
 * testing each pointer before use. Done shuts the late building off, detaches the services, and
 * then frees what was built.
 */
#include "app/fileops/shared_content.h"

#include <QLabel>
#include <array>

#include "app/fileops/contacts_window_base.h"
#include "app/fileops/core/share_exchange.h"
#include "app/fileops/core/waiting_lists.h"
#include "app/fileops/file_window_base.h"
#include "app/fileops/files_processor_share_host.h"
#include "app/fileops/visual_process.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "foundation/resource_store.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "overlay/node.h"
#include "setup/engine/update_engine.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/info_box.h"
#include "ui/framework/panels.h"
#include "ui/framework/scene.h"
#include "ui/framework/taliq_audio.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::fileops {
namespace {

constexpr uint8_t kFileApplication = 5;
constexpr uint8_t kContactsApplication = 2;

// Compares the application now running, whereas Init picks the first view by TargetApplicationID.
// Handlers test this at every event rather than remembering an answer.
bool IsFileApplication() { return CurrentApplicationID.load() == kFileApplication; }
bool IsContactsApplication() { return CurrentApplicationID.load() == kContactsApplication; }

}  // namespace

namespace {

// Turns a registered window into one whose parts exist. With a shared content in the registry the
// work goes through MakeFileWindowsNow, so both file windows and their shared controls are made
// together; the answer is null once Done has begun. Without a shared content the window makes just
// its own parts. A null window passes straight through.
TFileWindowBase* Reached(TFileWindowBase* window) {
  if (window == nullptr || window->PartsMade()) return window;
  if (TZEMSharedContent* shared = SharedContent()) {
    return shared->MakeFileWindowsNow() ? window : nullptr;
  }
  window->MakeParts();
  return window;
}

TFileWindowBase* IfMade(TFileWindowBase* window) {
  return window != nullptr && window->PartsMade() ? window : nullptr;
}

}  // namespace

TFileWindowBase* FileWindow() { return Reached(ui::Windows().FilesForm.As<TFileWindowBase>()); }
TFileWindowBase* PopupWindow() { return Reached(ui::Windows().PopupForm.As<TFileWindowBase>()); }
TFileWindowBase* FileWindowIfMade() { return IfMade(ui::Windows().FilesForm.As<TFileWindowBase>()); }
TFileWindowBase* PopupWindowIfMade() {
  return IfMade(ui::Windows().PopupForm.As<TFileWindowBase>());
}
TConnectWindowBase* ConnectWindow() {
  return ui::Windows().ConnectForm.As<TConnectWindowBase>();
}
TZEMSharedContent* SharedContent() { return ui::Windows().SharedContent.As<TZEMSharedContent>(); }

TZEMSharedContent::TZEMSharedContent() : queue_(std::make_unique<WaitingLists>()) {}

// Covers an owner that did not call Done. After an explicit Done the flag is false and nothing is
// freed twice.
TZEMSharedContent::~TZEMSharedContent() {
  if (initialized_) Done();
}

// A second call does nothing until Done has cleared initialized_; after that Init may run again,
// which is why closing_ is reset here. The services are borrowed, so they must stay alive until
// they are detached.
void TZEMSharedContent::Init(ui::TTaliq2DForm* main_form, SharedServices services) {
  if (initialized_) return;
  closing_ = false;
  services_ = services;
  // Leaves exactly one default entry, whatever the list held before.
  ListOfFiles.assign(1, TAdapterFileInfo{});
  main_form_ = main_form;
  WireServices(true);
  // The beta choice is passed on only when "app_update" is true; otherwise the updater keeps the
  // setting it has.
  if (services_.store != nullptr && services_.updater != nullptr &&
      services_.store->GetConfigValue("app_update").AsBool()) {
    services_.updater->SetBetaTester(services_.store->GetConfigValue("beta_tester").AsBool());
  }
  WireSessions(true);
  DisplayState = TargetApplicationID.load() == kFileApplication ? TDisplayState::dsFileSystem
                                                                : TDisplayState::dsHistoryAll;
  AuthorizedLevel = 0;
  // File windows that wait for their parts get their controls with them.
  file_controls_due_ = false;
  // One unmade window is enough to delay the controls of both. For example, with the file window
  // made and the popup not, the flag becomes true and neither gets its shared controls here.
  for (TFileWindowBase* window : {ui::Windows().FilesForm.As<TFileWindowBase>(),
                                  ui::Windows().PopupForm.As<TFileWindowBase>()}) {
    if (window != nullptr && !window->PartsMade()) file_controls_due_ = true;
  }
  if (!file_controls_due_) BuildFileWindowControls();
  BuildSessionParts();
  WireFileActions();
  ReloadLocalSettings();
  // The main form owns the contacts panels when there is one, else the contacts window does; both
  // may be null.
  BuildContactsWindowControls(main_form_ != nullptr ? static_cast<QWidget*>(main_form_)
                                                    : ConnectWindow());
  WireFileSystems(true);
  attached_ = true;
  initialized_ = true;
}

// Makes the parts first, because the shared controls are built into them. Before Init has
// finished, or when no controls are due, it makes parts only and still answers true.
bool TZEMSharedContent::MakeFileWindowsNow() {
  if (closing_) return false;
  for (TFileWindowBase* window : {ui::Windows().FilesForm.As<TFileWindowBase>(),
                                  ui::Windows().PopupForm.As<TFileWindowBase>()}) {
    if (window != nullptr) window->MakeParts();
  }
  if (initialized_ && file_controls_due_) {
    // Cleared before building, so that a nested call arriving during the build does not build the
    // controls a second time.
    file_controls_due_ = false;
    BuildFileWindowControls();
    // Init already ran this step and the background loading, but at that time these controls did
    // not exist, so both are repeated for the file windows.
    WireFileActions();
    ReloadFileWindowBackgrounds();
  }
  return true;
}

void TZEMSharedContent::DetachServices() {
  if (!attached_) return;
  WireServices(false);
  WireSessions(false);
  // SetupUID is a separate step after Init, so the identity events may not have been wired and
  // have a flag of their own.
  if (uid_wired_) WireIdentity(false);
  WireFileSystems(false);
  attached_ = false;
  uid_wired_ = false;
}

void TZEMSharedContent::Done() {
  if (!initialized_) return;
  // Set before anything is freed: from here on FileWindow and PopupWindow answer null for a window
  // without parts, so a step of the teardown cannot build new controls.
  closing_ = true;
  // Events are emptied before the controls go, so none can reach a handler that would use a freed
  // control. If the program has detached already, this does nothing.
  DetachServices();
  StopTimer();
  delayed_text_.clear();
  FreeSessionParts();
  FastCleanup();
  for (TZEMProcessType type : kProcessTypes) {
    FreeQueueControls(type);
    queue_->Take(type);
  }
  FreeContactsWindowControls();
  FreeFileWindowControls();
  initialized_ = false;
}

void TZEMSharedContent::RefreshOwnAvatars() {
  // The own avatar is dimmed while the node is not connected; it is drawn
  // anew on each change of the link.
  if (Avatar != nullptr) Avatar->Update();
  // The menu's avatar is skipped when Avatar already points at it, which saves a second redraw.
  // IfMade matters here: a change of the link must not cause the menu to be built.
  if (TLeftMenu* menu = LeftMenuIfMade();
      menu != nullptr && menu->Avatar != nullptr && menu->Avatar != Avatar) {
    menu->Avatar->Update();
  }
  tuid* store = services_.store;
  ui::TTaliq2DForm* settings = ui::Windows().ZEMSettingsForm.get();
  if (store == nullptr || settings == nullptr) return;
  const QString own = QString::fromStdString(OwnPin());
  // findChildren searches the whole widget tree below the settings window, so the PIN comparison
  // is needed to leave other people's avatars alone.
  for (ui::T2DNotification* avatar : settings->findChildren<ui::T2DNotification*>()) {
    if (avatar->PIN() == own) avatar->Update();
  }
}

void TZEMSharedContent::OnConnect() {
  RefreshOwnAvatars();
  if (IsFileApplication()) {
    if (TFileWindowBase* window = FileWindow()) window->FormResize();
  }
  // The contacts window is laid out again and greets only once it has been
  // laid out while shown.
  if (IsContactsApplication()) {
    if (TConnectWindowBase* window = ConnectWindow(); window != nullptr && window->LaidOut) {
      window->FormResize();
      window->SetTitle("Welcome");
    }
  }
}

void TZEMSharedContent::OnToggleFullScreen(SessionPtr& session) {
  if (TConnectWindowBase* window = ConnectWindow()) window->OnToggleFullScreen(session);
}

void TZEMSharedContent::ShowOwnPin() {
  const std::array<QWidget*, 3> parts = {Contacts.fPinBevel, Contacts.PINLabel,
                                         Contacts.PinCopyButton};
  for (QWidget* part : parts) {
    if (part != nullptr) part->show();
  }
}

void TZEMSharedContent::OnDisconnect() { RefreshOwnAvatars(); }

// Hides the account window first, then fills the window of the running application. In both
// branches OnReloadSettings comes before StartP2P. Any other application gets just the account
// window steps.
void TZEMSharedContent::OnLoginSuccess() {
  if (ui::TTaliq2DForm* account = ui::Windows().UIDForm.get()) account->Hide();
  if (AccountChangeFrame) AccountChangeFrame("inFrame");
  if (IsFileApplication()) {
    if (TFileWindowBase* window = FileWindow(); window != nullptr && window->AccountButton) {
      window->AccountButton->SetImage("hd_top_icon_uid_hover");
      window->AccountButton->SetHover("hd_top_icon_uid_hover");
    }
    ShowOwnPin();
    OnReloadSettings();
    ReloadRemoteServices(FileWindow());
    StartP2P();
    if (TFileWindowBase* window = FileWindow(); window != nullptr && window->Explorer) {
      window->Explorer->Sync(true);
    }
  } else if (IsContactsApplication()) {
    // The sign-in shows the left menu: it is made now, before the own name,
    // PIN and picture are written into it.
    TLeftMenu& menu = LeftMenu();
    OnReloadSettings();
    StartP2P();
    ShowOwnPin();
    // The contacts menu (the own name and PIN, adding a contact) slides in
    // with the sign-in; nothing else would bring it.
    if (TConnectWindowBase* window = ConnectWindow();
        window != nullptr && window->LeftGlass != nullptr &&
        menu.connect_contacts_menu != nullptr && !window->LeftGlass->Showing()) {
      window->LeftGlass->SetNewLayout(menu.connect_contacts_menu);
      window->LeftGlass->show();
      window->LeftGlass->Show();
      ResetContactsMenu();
    }
    auto* node = services_.node;
    const bool connected = node != nullptr && node->fconnected.load();
    // The link may have come up before the sign-in, so the connect handling is run here for a node
    // that is already connected.
    if (connected) OnConnect();
    if (TConnectWindowBase* window = ConnectWindow()) {
      window->AwaitingSignIn = false;
      window->Show();
      // Set even though OnConnect may have done so, because OnConnect skips a window that is not
      // laid out yet. A connected node with such a window still ends up with "Welcome" here.
      window->SetTitle(connected ? "Welcome" : "Connecting to <b>Taliq Network</b>...");
    }
    ShowPendingRequests();
  }
}

void TZEMSharedContent::OnReloadSettings() {
  tuid* store = services_.store;
  if (store != nullptr) store->ping();
  if (!IsFileApplication() && !IsContactsApplication()) return;
  // The cast gives both branches of the conditional the same pointer type.
  ReloadRemoteSettings(IsFileApplication() ? static_cast<ui::TTaliq2DForm*>(FileWindow())
                                           : ui::Windows().ConnectForm.get());
  // A missing store counts as signed out. With a signed-in alias of "Ann" the hint reads "Logged
  // on as Ann". The text is kept for AccountHint in the contacts application too, where no button
  // receives it.
  account_hint_ = store != nullptr && store->fauth()
                      ? "Logged on as " + QString::fromStdString(
                                              store->GetProfileValue("alias").AsText())
                      : QStringLiteral("Login into Omnira");
  if (!IsFileApplication()) return;
  if (TFileWindowBase* window = FileWindow(); window != nullptr && window->AccountButton) {
    window->AccountButton->SetHint(ui::TZEMHintStyle::hsBottomRight, account_hint_);
  }
}

// The file window's shadow, background and header are hidden separately from the main form, and
// OnUnLock shows the same pieces again. A piece added to one handler belongs in the other as well.
void TZEMSharedContent::OnLock() {
  if (IsFileApplication()) {
    if (TFileWindowBase* window = FileWindow()) {
      window->HideShadow();
      if (window->Background) window->Background->hide();
      if (window->Header) window->Header->hide();
    }
  }
  if (ui::TTaliq2DForm* main = ui::ApplicationMainForm()) main->hide();
  if (AccountShowLogin) {
    AccountShowLogin();
  } else if (ui::TTaliq2DForm* account = ui::Windows().UIDForm.get()) {
    account->Show();
  }
}

void TZEMSharedContent::OnUnLock() {
  if (IsFileApplication()) {
    if (TFileWindowBase* window = FileWindow()) {
      window->ShowShadow();
      if (window->Background) window->Background->show();
      if (window->Header) window->Header->show();
    }
  }
  if (ui::TTaliq2DForm* main = ui::ApplicationMainForm()) main->show();
  if (IsFileApplication()) {
    if (ui::TTaliq2DForm* account = ui::Windows().UIDForm.get()) account->Hide();
  }
}

void TZEMSharedContent::OnUnLockFailed() {}

void TZEMSharedContent::OnUpdatesAvailable() {
  if (services_.updater != nullptr) services_.updater->Run();
}

void TZEMSharedContent::OnUpdatesUnavailable() {}

// Each request overwrites text, type and parent and restarts the delay. With 100 ms, requests at 0
// and 60 ms give one box, at about 160 ms, with the second text. The parent is held in a QPointer,
// so a form deleted while waiting becomes null instead of dangling.
void TZEMSharedContent::DelayedMessage(const QString& text, ui::TMessageDialogType type,
                                       ui::TTaliq2DForm* form, std::chrono::milliseconds delay) {
  delayed_text_ = text;
  delayed_type_ = type;
  delayed_form_ = form;
  StopTimer();
  const auto tick = [this] { DelayedMessageTimerTimer(); };
  if (Timer.start) {
    timer_ = Timer.start(delay, tick);
  } else if (platform::MainThread* loop = platform::InstalledMainThread()) {
    timer_ = loop->StartTimer(delay, tick);
  }
}

void TZEMSharedContent::DelayedMessageTimerTimer() {
  // Stopped before the box opens, which makes the tick one-shot. Stopping afterwards would cancel
  // the timer of a request that arrived while the box was open.
  StopTimer();
  if (delayed_text_.isEmpty()) return;
  // Emptied first: the box waits in a nested loop, where a new request may
  // already arrive and must not be swallowed.
  const QString text = std::exchange(delayed_text_, QString());
  ShowMessageBox(delayed_form_.data(), delayed_type_, text);
}

// An id of 0 means no timer is running. The id goes to Timer.stop when that is set, else to the
// main-thread loop, so Timer.start and Timer.stop must be set or left empty together.
void TZEMSharedContent::StopTimer() {
  if (timer_ == 0) return;
  if (Timer.stop) {
    Timer.stop(timer_);
  } else if (platform::MainThread* loop = platform::InstalledMainThread()) {
    loop->StopTimer(timer_);
  }
  timer_ = 0;
}

void TZEMSharedContent::ShowMessageBox(ui::TTaliq2DForm* parent, ui::TMessageDialogType type,
                                       const QString& text) {
  if (ShowBox) {
    ShowBox(parent, type, text);
    return;
  }
  ui::TInfoBoxManager& boxes = ui::InfoBoxManager();
  // There is no default branch: a type without a case here shows nothing.
  switch (type) {
    case ui::TMessageDialogType::mtNone:
      boxes.ShowMessage(parent, text);
      break;
    case ui::TMessageDialogType::mtTaliq:
      boxes.ShowTaliq(parent, text);
      break;
    case ui::TMessageDialogType::mtQuestion:
      boxes.ShowQuestion(parent, text);
      break;
    case ui::TMessageDialogType::mtWarning:
      boxes.ShowWarning(parent, text);
      break;
    case ui::TMessageDialogType::mtError:
      boxes.ShowError(parent, text);
      break;
  }
}

// Existence is tested before the status is read, and any status other than 0 counts as online. A
// missing store or an unknown contact leads to the same warning as an offline one. Because a false
// answer has already opened a box, callers need no message of their own.
bool TZEMSharedContent::CheckUserOnlineStatus(const std::string& pin) {
  tuid* store = services_.store;
  if (store != nullptr && store->contact_exists(pin, false) &&
      store->GetContactValue(pin, "status").AsInt() != 0) {
    return true;
  }
  ShowMessageBox(ui::Windows().ConnectForm.get(), ui::TMessageDialogType::mtWarning,
                 QStringLiteral("Contact is not online to perform this operation"));
  return false;
}

// Plays the "intro" sound and opens no connection itself.
void TZEMSharedContent::StartP2P() {
  if (PlaySound) {
    PlaySound("intro");
  } else {
    ui::PlayInterfaceSound("intro", false);
  }
}

void TZEMSharedContent::StopP2P() {
  // Walks pointers to the three device hooks, which avoids copying them, and skips any hook that
  // is not set.
  for (const auto* device : {&Session.camera, &Session.microphone, &Session.speaker}) {
    if (*device) (*device)(false);
  }
}

void TZEMSharedContent::ConnectNetworkDrive() {
  // The file system offers no network-connection dialog on this platform,
  // and the link that calls this stays hidden.
}

// Places the waiting-list blocks, then runs the selection handler without a sender, which stands
// for the file window rather than the popup.
void TZEMSharedContent::FileInfoResize() {
  UpdateQuenue();
  OnFileSelectionChanged();
}

}  // namespace taliq::fileops
