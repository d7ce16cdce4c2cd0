// `TZEMSharedContent`: the one object that holds what the suite's main
// windows share and that reacts to the runtime services on their behalf.
//
// Init builds the shared controls into the file windows (shared_controls.cpp)
// and points the events of the overlay node, the identity store, the updater,
// the contact-session dispatcher and both file systems at handlers
// (shared_content_wiring.cpp); SetupUID wires the identity store's contact
// events. Done frees what Init built and empties every event it wired, so an
// event that arrives late finds nobody and is ignored.
//
// Every window is reached through the window registry and may be null: a
// handler that names a window the program does not make skips that step.
// Handlers that belong to panels not built yet (contacts, groups, history,
// the share exchange, the session handlers) are declared here and do nothing
// until those panels land; the wiring to them is complete.
//
// Ownership: the program makes the object after its windows and frees it
// after Done; it borrows the services named in SharedServices, which must
// outlive Done. It owns its delayed-message timer.
// Threads: main thread only (the services raise their events there).
#ifndef TALIQ_APP_FILEOPS_SHARED_CONTENT_H_
#define TALIQ_APP_FILEOPS_SHARED_CONTENT_H_

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_operation_item.h"
#include "identity/network_session.h"
#include "overlay/sessions.h"
#include "platform/main_thread.h"
#include "ui/framework/info_box_form.h"

namespace taliq {
class tfs;
class tuid;
namespace setup {
class TTaliqUpdate;
}
namespace overlay {
class tzelk;
class SessionDispatcher;
}  // namespace overlay
}  // namespace taliq

class QLabel;

namespace taliq::ui {
class TTaliq2DForm;
class TZEMAdvancedButton;
class TZEMButton;
class TZEMTransformer;
class T2DLink;
}  // namespace taliq::ui

namespace taliq::fileops {

class TFileWindowBase;

// The view that the contacts or file window shows.
enum class TDisplayState {
  dsHistoryAll,
  fHistoryLastMonth,
  fHistoryLastWeek,
  fHistory3Days,
  dsGroupsAll,
  dsGroupsFamily,
  dsGroupsBusiness,
  dsOnlineContacts,
  dsOfflineContacts,
  dsFavoriteContacts,
  dsAllContacts,
  dsPendingContacts,
  dsRejectedContacts,
  dsBlockedContacts,
  dsFileSystem,
  dsFavorites
};

// The services whose events the shared content wires; each may be null.
struct SharedServices {
  overlay::tzelk* node = nullptr;
  tuid* store = nullptr;
  setup::TTaliqUpdate* updater = nullptr;
  overlay::SessionDispatcher* sessions = nullptr;
  tfs* files = nullptr;
  tfs* popup_files = nullptr;
};

// The one-shot timer of the delayed message; empty members use the installed
// main-thread loop.
struct DelayTimer {
  std::function<platform::TimerId(std::chrono::milliseconds, std::function<void()>)> start;
  std::function<void(platform::TimerId)> stop;
};

// Shows a message box of `type` over `parent`; empty: the message-box
// service.
using MessageBoxHook =
    std::function<void(ui::TTaliq2DForm* parent, ui::TMessageDialogType type, const QString& text)>;

class TZEMSharedContent : public QObject {
  Q_OBJECT

 public:
  using SessionPtr = overlay::tsessions::SessionPtr;

  TZEMSharedContent();
  ~TZEMSharedContent() override;
  TZEMSharedContent(const TZEMSharedContent&) = delete;
  TZEMSharedContent& operator=(const TZEMSharedContent&) = delete;

  // Builds the shared controls and wires the services' events. Once, after
  // the windows exist; `main_form` may be null.
  void Init(ui::TTaliq2DForm* main_form, SharedServices services);
  // Wires the identity store's contact events; after Init.
  void SetupUID();
  // Empties every event that Init and SetupUID wired (idempotent). The
  // program calls it before it stops the services, whose objects then go.
  void DetachServices();
  // Detaches the services when still attached and frees what Init built.
  void Done();
  bool Initialized() const { return initialized_; }

  ui::TTaliq2DForm* MainForm() const { return main_form_; }
  const SharedServices& Services() const { return services_; }

  // Handlers of the overlay node, identity store and updater.
  void OnConnect();
  void OnDisconnect();
  void OnLoginSuccess();
  void OnReloadSettings();
  void OnLock();
  void OnUnLock();
  void OnUnLockFailed();
  void OnUpdatesAvailable();
  void OnUpdatesUnavailable();

  // Queues a message box for the next tick of the delayed-message timer
  // (`delay`); a request before that tick replaces the pending one.
  void DelayedMessage(const QString& text, ui::TMessageDialogType type, ui::TTaliq2DForm* form,
                      std::chrono::milliseconds delay = kSessionMessageDelay);
  // The timer's tick: shows the pending text, if any, once.
  void DelayedMessageTimerTimer();
  bool DelayedMessagePending() const { return !delayed_text_.isEmpty(); }
  static constexpr std::chrono::milliseconds kSessionMessageDelay{100};

  // True when a live contact `pin` is online; otherwise warns and answers
  // false.
  bool CheckUserOnlineStatus(const std::string& pin);
  void StartP2P();
  void StopP2P();
  void ConnectNetworkDrive();
  void FileInfoResize();

  // Handlers of panels built by later work; declared so the wiring is
  // whole, and empty until then.
  void OnShareRequest() {}
  void OnFileTransferGUID(const std::string&, const std::string&) {}
  void OnFileTransferProgress(const std::string&, int64_t, int64_t) {}
  void OnIncomingFileTransfer(const std::string&, const std::string&, int64_t) {}
  void OnFileTransferCanceled(const std::string&) {}
  void OnContactHand(const std::string&) {}
  void OnPinNotFound(const std::string&) {}
  void OnPinAvailable(const std::string&, const std::string&) {}
  void OnNewContactRequest(const std::string&, const std::string&) {}
  void OnUnimplemented(const std::string&) {}
  void OnContactDisconnect(const std::string&) {}
  void OnAvatarChanged(const std::string&, const std::string&) {}
  void OnContactsChanged() {}
  void OnContactSynchronization(const std::string&) {}
  void OnContactNameChanged(const std::string&, const std::string&) {}
  void OnContactTextChanged(const std::string&, const std::string&) {}
  void OnErrorInitiateCall(const std::string&) {}
  void OnUnknownCommand(const std::string&) {}
  void OnInputAvailable() {}
  void OnProfileModified(const std::string&) {}

  void OnNewAVCall(SessionPtr&) {}
  void OnEndAVCall(SessionPtr&) {}
  void OnCallPauseToggle(const TZEMNetworkSession&, const std::string&) {}
  void OnCallMicToggle(const TZEMNetworkSession&, const std::string&) {}
  void OnCallVideoToggle(const TZEMNetworkSession&, const std::string&) {}
  void OnContactMessage(const TZEMNetworkSession&, const std::string&, const std::string&,
                        uint32_t) {}
  void OnShareFile(SessionPtr&) {}
  void OnFileTransferStart(SessionPtr&) {}
  void OnIncomingCall(const TZEMNetworkSession&) {}
  void OnDesktopInit(const TZEMNetworkSession&) {}
  void OnDesktopData(const TZEMNetworkSession&, const std::string&) {}
  void OnDesktopDone(const TZEMNetworkSession&) {}
  void OnContactStatusChanged(const TZEMNetworkSession&, const std::string&) {}
  void OnContactAvatarKeyChanged(const TZEMNetworkSession&, const std::string&) {}
  void OnContactAvatarData(const TZEMNetworkSession&, const std::string&) {}
  void OnContactShareRequest(const TZEMNetworkSession&, const std::string&, int64_t) {}
  void OnContactShareRead(const TZEMNetworkSession&, uint32_t, uint32_t) {}
  void OnContactShareWrite(const TZEMNetworkSession&, uint32_t, uint32_t, uint32_t,
                           const std::string&) {}
  void OnContactNicknameChanged(const TZEMNetworkSession&, const std::string&) {}
  void OnContactTextChanged1(const TZEMNetworkSession&, const std::string&) {}
  void OnContactSharePause(const TZEMNetworkSession&, const std::string&) {}
  void OnContactShareDone(const TZEMNetworkSession&, const std::string&) {}
  void OnContactShareCancel(const TZEMNetworkSession&, const std::string&) {}
  void OnLocationOnline(const TZEMNetworkSession&, const std::string&) {}
  // Bound to the contacts window when it exists; nothing until then.
  void OnToggleFullScreen(SessionPtr&) {}

  // The handlers of the file actions and panels the shared controls call;
  // empty until their panels land.
  void OnFileSelectionChanged() {}
  void UpdateQuenue() {}
  bool QueueAvailable() const { return false; }

  // Fields read by the windows and handlers.
  TDisplayState DisplayState = TDisplayState::dsHistoryAll;
  uint8_t AuthorizedLevel = 0;
  std::vector<TAdapterFileInfo> ListOfFiles;
  // The item last picked in the file popup (possibly a private decrypted
  // copy).
  std::string ExecutedObject;
  std::string GroupFilter;
  std::string LastSharedList;
  bool IsFullScreen = false;
  bool VideoCamMode = false;
  // The selection bar of the file window: encrypt, copy, move, share, delete.
  std::vector<ui::TZEMAdvancedButton*> SelectionBar;
  // The queue blocks of the file window's right panel, one per operation.
  std::vector<ui::TZEMTransformer*> QueueGroupBox;
  std::vector<QLabel*> QueueGroupInfo;
  std::vector<ui::TZEMAdvancedButton*> QueueGroupClose;
  std::vector<ui::TZEMButton*> QueueGroupProcess;
  ui::T2DLink* AddRemote = nullptr;
  ui::T2DLink* AddNetworkDrive = nullptr;
  ui::T2DLink* AddContacts = nullptr;
  ui::T2DLink* AddGroups = nullptr;

  // The hint of the file window's account button, as OnReloadSettings set
  // it last.
  const QString& AccountHint() const { return account_hint_; }

  // Hooks for tests and the program; empty members take their defaults.
  DelayTimer Timer;
  MessageBoxHook ShowBox;
  // Plays an interface sound once; empty: the process's player.
  std::function<void(const std::string& name)> PlaySound;
  // Turns the camera, microphone and speaker off; empty: nothing to turn
  // off.
  std::function<void()> DevicesOff;
  // Called with a handler's name each time a wired event reaches it, so a
  // test can follow the wiring; empty: nothing.
  std::function<void(std::string_view handler)> Trace;
  // The two layout flags of the contacts window; false until that window
  // defines them.
  std::function<bool()> ContactsSecondLayoutFlag;

 private:
  void Note(std::string_view handler) const {
    if (Trace) Trace(handler);
  }
  // Each wires its table with `attach`, or empties the same events without.
  void WireServices(bool attach);
  void WireSessions(bool attach);
  void WireIdentity(bool attach);
  void WireFileSystems(bool attach);
  void BuildFileWindowControls();
  void FreeFileWindowControls();
  void ShowMessageBox(ui::TTaliq2DForm* parent, ui::TMessageDialogType type, const QString& text);
  void StopTimer();

  bool initialized_ = false;
  bool uid_wired_ = false;
  bool attached_ = false;
  ui::TTaliq2DForm* main_form_ = nullptr;
  SharedServices services_;
  QString delayed_text_;
  ui::TMessageDialogType delayed_type_ = ui::TMessageDialogType::mtNone;
  QPointer<ui::TTaliq2DForm> delayed_form_;
  platform::TimerId timer_ = 0;
  QString account_hint_;
};

// The file window and the popup as the shared content sees them; null when
// the program does not make them.
TFileWindowBase* FileWindow();
TFileWindowBase* PopupWindow();
// The process's shared content, from the window registry; null when none.
TZEMSharedContent* SharedContent();

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_SHARED_CONTENT_H_
