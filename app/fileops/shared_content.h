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
// Handlers that belong to panels not built yet (contacts, groups, history)
// are declared here and do nothing until those panels land; the wiring to
// them is complete. The session handlers reach the windows that other
// libraries build (contacts window, call window, notifications) through the
// entries of `Session` (session_hooks.h), and the share events go to the
// share exchange made over the Actions window.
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
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fileops/contacts_controls.h"
#include "fs/file_operation_item.h"
#include "identity/network_session.h"
#include "overlay/sessions.h"
#include "platform/main_thread.h"
#include "app/fileops/session_hooks.h"
#include "ui/framework/info_box_form.h"

namespace taliq {
class tfs;
class tfs_taliq_adapter;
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
class TTaliqVideo;
class TTaliq2DForm;
class TZEMAdvancedButton;
class TZEMButton;
class TZEMCheckBox;
class TZEMTransformer;
class T2DLink;
class T2DNotification;
class TImage2D;
class TZEMElementsExplorer;
class TZEMGlassMenu;
}  // namespace taliq::ui

namespace taliq::fileops {

class TConnectWindowBase;
class TFileWindowBase;
class ShareExchange;
class FilesProcessorShareHost;
class TPreviewElement;
class WaitingLists;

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
  // The dispatcher's session registry; null: the overlay node's.
  overlay::tsessions* session_list = nullptr;
  // This device's location id; empty: the process's device id.
  std::string device_id = {};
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
  // Makes the parts of file windows made without them (file_window_base.h)
  // and, after Init, builds the shared controls into them. False, doing
  // nothing, once Done has begun: the windows then stay as they are.
  bool MakeFileWindowsNow();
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
  // The process's session registry (the node's, or the one the services name); null without.
  overlay::tsessions* SessionList() const;

  // Handlers of the overlay node, identity store and updater.
  void OnConnect();
  void OnDisconnect();
  // Draws the own avatar anew wherever it is shown (the menu and the
  // settings window's profile page).
  void RefreshOwnAvatars();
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

  // The share control of a contacts-explorer element: opens the file popup
  // for the file to share with the element's contact. A sender that names no
  // contact (the store's own share event carries none) does nothing.
  void OnShareRequest(QObject* sender);
  // The same for a contact's PIN given directly (a call view's share button).
  void OnShareRequestWithPIN(const std::string& pin);
  // The popup's answer to a share request for `pin`: starts a share of the
  // chosen file (ExecutedObject, on `adapter`) when the user chose one, `pin`
  // is a live contact and the file still exists; else nothing.
  void ShareSelectionFinished(const std::string& pin, bool confirmed, tfs_taliq_adapter* adapter);

  // The share button of a call view: shares with the session's other side.
  void OnShareFile(SessionPtr& session);
  // A file transfer of a session starts; nothing to do here.
  void OnFileTransferStart(SessionPtr& session);

  // The session handlers (session_calls.cpp, session_contacts.cpp and
  // session_transfers.cpp). The call and desktop handlers act only in the
  // contacts application; handlers reach windows built elsewhere through
  // `Session` (session_hooks.h).
  void RealignStreams();
  void OnNewAVCall(SessionPtr& session);
  void OnEndAVCall(SessionPtr& session);
  void OnCallPauseToggle(const TZEMNetworkSession& session, const std::string& pin);
  void OnCallMicToggle(const TZEMNetworkSession& session, const std::string& pin);
  void OnCallVideoToggle(const TZEMNetworkSession& session, const std::string& pin);
  void TurnDevicesBySession(const TZEMNetworkSession& session);
  void OnIncomingCall(const TZEMNetworkSession& session);
  void OnDesktopInit(const TZEMNetworkSession& session);
  void OnDesktopData(const TZEMNetworkSession& session, const std::string& picture);
  void OnDesktopDone(const TZEMNetworkSession& session);
  void OnErrorInitiateCall(const std::string& pin);
  void OnUnknownCommand(const std::string& pin);
  void OnInputAvailable();
  bool SoundCardCheck();
  void OnContactStatusChanged(const TZEMNetworkSession& session, const std::string& status);
  void OnContactAvatarKeyChanged(const TZEMNetworkSession& session, const std::string& key);
  void OnContactAvatarData(const TZEMNetworkSession& session, const std::string& data);
  void OnContactNicknameChanged(const TZEMNetworkSession& session, const std::string& alias);
  void OnContactTextChanged1(const TZEMNetworkSession& session, const std::string& text);
  void OnContactNameChanged(const std::string& pin, const std::string& alias);
  void OnContactTextChanged(const std::string& pin, const std::string& text);
  void OnContactSynchronization(const std::string& pin);
  void OnContactHand(const std::string& pin);
  void OnLocationOnline(const TZEMNetworkSession& session, const std::string& location_id);
  void OnContactMessage(const TZEMNetworkSession& session, const std::string& message,
                        const std::string& id, uint32_t time);
  void OnProfileModified(const std::string& table);
  void OnFileTransferGUID(const std::string& pin, const std::string& guid);
  void OnFileTransferProgress(const std::string& id, int64_t progress, int64_t size);
  void OnIncomingFileTransfer(const std::string& file_name, const std::string& pin,
                              int64_t size);
  void OnFileTransferCanceled(const std::string& guid);
  // The share events go to the share exchange (nothing without it).
  void OnContactShareRequest(const TZEMNetworkSession& session, const std::string& list,
                             int64_t total);
  void OnContactShareRead(const TZEMNetworkSession& session, uint32_t offset, uint32_t length);
  void OnContactShareWrite(const TZEMNetworkSession& session, uint32_t offset, uint32_t length,
                           uint32_t size, const std::string& data);
  void OnContactSharePause(const TZEMNetworkSession& session, const std::string& data);
  void OnContactShareDone(const TZEMNetworkSession& session, const std::string& data);
  void OnContactShareCancel(const TZEMNetworkSession& session, const std::string& data);
  // The call views in creation order, and the panel that holds them.
  std::vector<ui::TTaliqVideo*> TaliqVideo;
  QWidget* CallsMenu() const { return calls_menu_.data(); }
  // The grid of the call views (RealignStreams).
  int FCellWidth = 150, FCellHeight = 190, FCellOffset = 10, FCellSpace = 10, FCellSpaceX = 10;
  int ViewColumns = 4, ViewRows = 4, ImgWidth = 0, ImgHeight = 0, CellColSize = 0;
  uint8_t ContactsIconSize = 70;
  // Raised after a contact's status change was handled.
  std::function<void()> OnUpdateHeader;
  SessionHooks Session;
  // The share exchange over the Actions window; null without that window.
  ShareExchange* Share() const { return share_.get(); }

  // Hands the session's full-screen switch to the contacts window.
  void OnToggleFullScreen(SessionPtr& session);

  // File actions and the selection panel (file_actions.cpp).
  // The direct commands: copy or move into the main file system's current
  // folder, or delete, the dropped items when `dropped` holds any, else the
  // file window explorer's selection. Each asks first ("Yes,No" with "Do not
  // ask me this again", ticked) unless its "direct_files_..." setting is
  // true; "Yes" with the box ticked stores true.
  void FileStartCopyProcess(ui::TTaliq2DForm* parent, std::vector<TAdapterFileInfo> dropped = {});
  void FileStartMoveProcess(ui::TTaliq2DForm* parent, std::vector<TAdapterFileInfo> dropped = {});
  void FileStartDeleteProcess(ui::TTaliq2DForm* parent,
                              std::vector<TAdapterFileInfo> dropped = {});
  // The sign-in gate: true when an account is signed in; otherwise asks (file
  // application) or opens the sign-in page at once (contacts application, or
  // "direct_uid_login" set) and answers whether someone is signed in now.
  bool LoginCheck(ui::TTaliq2DForm* parent);
  // "Add new location": the settings window's remote-services page, once
  // signed in.
  void FileAddRemoteLocation();
  // The selection bar: the explorer's selection into a waiting list.
  void SelectedFilesCopy();
  void SelectedFilesMove();
  void SelectedFilesShare();
  void SelectedFilesDelete();
  void SelectedFilesEncrypt();
  void SelectedFilesDecrypt();
  // Lays the right panel out for the file window explorer's selection
  // (`app`: the file window or the popup).
  void ConfigureRightMenu(ui::TTaliq2DForm* app);
  // Frees the selection panel's previews.
  void FastCleanup();
  const std::vector<TPreviewElement*>& CachedImages() const { return cached_images_; }

  // The waiting lists (files_queue.cpp).
  void AddToQuenue(TZEMProcessType type, const std::vector<TAdapterFileInfo>& files,
                   const std::string& original_source);
  // True, after a warning naming the list, when a list holds `filename`.
  bool LocateInOtherQueues(const std::string& filename);
  // The click handlers of an entry's delete button and of a block's "Clear
  // queue" and "Process" buttons.
  void RemoveFromQueue(QObject* sender);
  void ClearQueueByIndex(QObject* sender);
  void ProcessQueueByIndex(QObject* sender);
  // Shows, hides and places the blocks; true when any list holds an entry.
  bool UpdateQuenue();
  void UpdateQuenueElement(uint8_t box_index, TZEMProcessType type);
  bool QueueAvailable() const;
  bool ShareQueueAvailable() const;
  const WaitingLists& Queue() const { return *queue_; }
  // The link and delete button of each waiting entry, by position; null
  // until the block is laid out with the entry's row within the right
  // panel's height.
  struct QueueEntryControls {
    ui::T2DLink* Link = nullptr;
    ui::TZEMAdvancedButton* Delete = nullptr;
  };
  const std::vector<QueueEntryControls>& QueueControls(TZEMProcessType type) const;
  // A contact's check box changed: the share list's "Process" is enabled
  // while any contact is ticked.
  void OnCheckBoxChanged(QObject* sender);

  // Item buttons and favourites (item_buttons.cpp, favourites.cpp). The
  // buttons' sender carries the element's position among the file window
  // explorer's visible elements in its TagInteger.
  void EncryptPinnedFile(QObject* sender);
  void CopyPinnedFile(QObject* sender);
  void MovePinnedFile(QObject* sender);
  void SharePinnedFile(QObject* sender);
  // Asks once, then deletes at once (no waiting list).
  void DeletePinnedFile(QObject* sender);
  // Toggles the element's favourite row; a plain file's thumbnail is cached.
  void OnFavoriteClick(QObject* sender);
  // Fills the popup's, the contacts window's or the file window's explorer
  // with the favourites.
  void OnFavoriteDisplay(QObject* sender);
  // Files dropped on the file window's explorer: copied into its folder.
  void OnDropInFilesAvailable(const std::vector<TAdapterFileInfo>& files);
  // The cache file of a favourite's thumbnail ("" without a store).
  std::string FavoriteCacheFile(const std::string& full_path) const;

  // Locations sidebar and window settings (locations_sidebar.cpp).
  // Rebuilds the popup's location links, or the file window's location,
  // contact and group links (reused by their tag), from the profile.
  void ReloadRemoteServices(ui::TTaliq2DForm* app);
  // The own alias, PIN, avatar and the stored background of `app`.
  void ReloadRemoteSettings(ui::TTaliq2DForm* app);
  // The built-in backgrounds of the windows; once, from Init.
  void ReloadLocalSettings();
  // Stores `new_sprite` as this application's background and shows it.
  void ManageBackgroundChange(const std::string& new_sprite);
  // `item` cut in its middle ("...") to under `max_allowed` pixels of the
  // sidebar links' caption font; never cut below 16 pixels.
  QString AdjustPathName(const QString& item, int max_allowed) const;
  // The signed-in user's avatar, name and PIN as ReloadRemoteSettings
  // shows them: the program points them at the contacts panels' own
  // (LeftMenu's Avatar and UsernameLabel, Contacts.PINLabel) and empties
  // them before Done; null until then. Making the left menu points the name
  // (and the PIN when the menu holds it) at its own, and the avatar too when
  // the program asked for it with AvatarFollowsLeftMenu.
  ui::T2DNotification* Avatar = nullptr;
  QLabel* UsernameLabel = nullptr;
  QLabel* PINLabel = nullptr;
  bool AvatarFollowsLeftMenu = false;
  // The contacts window's explorer and background; Init points them at the
  // contacts window's own when the program left them empty.
  std::function<ui::TZEMElementsExplorer*()> ContactsExplorer;
  std::function<ui::TImage2D*()> ContactsBackground;

  // The contacts, groups and history panels (contacts_panels_views.cpp,
  // contacts_panels_menu.cpp, contacts_panels_details.cpp,
  // contacts_panels_groups.cpp, contacts_panels_presence.cpp). Handlers
  // taking a sender are the controls' events; every one is a no-op for a
  // control or window the program did not make.
  //
  // Refills the contacts window for DisplayState.
  void ChangeView();
  // Refills the contact list, the group list.
  void OnContactsChanged();
  void OnGroupsChanged();
  // The text an empty explorer shows for DisplayState and the filters.
  void OnConnectEmptyList(QString& message);
  // The search field: filters the contact list by alias.
  void doSearch(const QString& search);
  // A group of the groups explorer was opened: its members.
  void OnConnectGroupsChanged(tfs_taliq_adapter* adapter, const std::string& group);
  // The left menu's images and "All" links.
  void ContactsOnMouseEnter(QObject* sender);
  void ContactsOnMouseLeave(QObject* sender);
  void ContactsOnMouseDown(QObject* sender);
  void GroupsOnMouseEnter(QObject* sender);
  void GroupsOnMouseLeave(QObject* sender);
  void GroupsOnMouseDown(QObject* sender);
  void HistoryOnMouseEnter(QObject* sender);
  void HistoryOnMouseLeave(QObject* sender);
  void HistoryOnMouseDown(QObject* sender);
  // The view-setting buttons and links: each sets DisplayState and refills.
  void DisplayOnlineContactsClick(QObject* sender);
  void DisplayOfflineContactsClick(QObject* sender);
  void DisplayFavoriteContactsClick(QObject* sender);
  void PendingRequestsLabelClick(QObject* sender);
  void RejectedRequestsLabelClick(QObject* sender);
  void BlockedRequestsLabelClick(QObject* sender);
  void ShowFamilyGroupClick(QObject* sender);
  void ShowBusinessGroupClick(QObject* sender);
  void ThreeHistoryClick(QObject* sender);
  void LastWeekHistoryClick(QObject* sender);
  void LastMonthHistoryClick(QObject* sender);
  // The file window's history button: the last month, once signed in.
  void ShowhistoryClick(QObject* sender);
  // Buttons that change nothing.
  void AddContactToFavorites(QObject*) {}
  void HistoryClearClick(QObject*) {}
  void ChangeSortClick(QObject*) {}
  // The three "More options" buttons open their filter section and close
  // the others; HideMoreOptions closes all three.
  void ContactsMoreOptions(QObject* sender);
  void GroupsMoreOptions(QObject* sender);
  void HistoryMoreOptions(QObject* sender);
  void HideMoreOptions();
  // Lays the left menu out, top to bottom.
  void ResetContactsMenu();
  void SplittersResize(QObject* sender);
  // The user block's buttons: the explorers' icon size, the profile page.
  void ChangeProfileViewClick(QObject* sender);
  void EditOwnProfileClick(QObject* sender);
  // Chat and calls with an explorer element.
  void OnChatRequest(QObject* sender);
  void OnGroupChatRequest(QObject* sender);
  void OnVoiceChatRequest(QObject* sender);
  void OnVideoChatRequest(QObject* sender);
  // The details panel for a contacts-explorer element or a sidebar link;
  // the group editor for a groups-explorer element or a sidebar link.
  void OnContactSelected(QObject* sender);
  void RemoteContactClick(QObject* sender);
  void OnGroupSelected(QObject* sender);
  void RemoteGroupClick(QObject* sender);
  // The details panel.
  void RefreshGroupCheckboxes();
  void SplittersContactInfoResize(QObject* sender);
  void ContactsGroupsChange(QObject* sender);
  void ContactNotesChanging(QObject* sender);
  void SavePersonalNotesClick(QObject* sender);
  void BlockRejectContactClick(QObject* sender);
  void DeleteContactClick(QObject* sender);
  // The group editor.
  void CreateGroupClick(QObject* sender);
  void RegisterGroupClick(QObject* sender);
  void DeleteGroup(QObject* sender);
  // The PIN copies and the own-PIN layout.
  void CopyPinClick(QObject* sender);
  void CopyContactsPinClick(QObject* sender);
  void RealignConnectPIN();
  // Places the own PIN row (and the contact panel's PIN row) 78 pixels above
  // `bottom`, the height of the panel that holds them.
  void AlignPinRows(int bottom);
  // Adding a contact by PIN, and the store's answers.
  void AddNewContactClick(QObject* sender);
  void PinIsChanging(QObject* sender);
  void ProcessPinClick(QObject* sender);
  void OnPinNotFound(const std::string& pin);
  void OnPinAvailable(const std::string& pin, const std::string& alias);
  void OnNewContactRequest(const std::string& pin, const std::string& alias);
  // Shows a request bubble for every contact whose request this user has not answered yet:
  // the requests stay stored until answered and outlive a restart.
  void ShowPendingRequests();
  void OnUnimplemented(const std::string&) {}
  // Presence of contacts and own devices.
  void OnContactDisconnect(const std::string& pin);
  void OnAvatarChanged(const std::string& pin, const std::string& data);
  // Small handlers of the contacts window and the file window's bar.
  void SendToSelectedContactsClick(QObject* sender);
  void OnGeneralClick(QObject* sender);
  void ChangeViewClick(QObject* sender);
  void OnProgressSlider(float volume, float maximum);
  void OnRightMouseItemClick(QObject* sender);
  // The file window's (or with the popup as sender, the popup's) selection
  // changed.
  void OnFileSelectionChanged(QObject* sender = nullptr);
  void RefreshRemoteService(QObject* sender);
  void SystemPropertiesClick(QObject* sender);
  void ContextMenuShowClick(QObject* sender);

  // The search text of the contact list.
  QString SearchFilter;
  // One check box per group in the details panel (TagString: group id).
  std::vector<ui::TZEMCheckBox*> GroupsCheck;
  // The PIN whose lookup the add-contact panel waits for; empty: none.
  std::string PinAsked;
  // The contacts window's "send to selected contacts" choice.
  bool SendToSelectedContacts = false;
  // Unix seconds of the local clock; empty: the system clock. Tests set it.
  std::function<int64_t()> Clock;
  // The chat, contact-request and call parts of the notifications footer;
  // empty: the contacts window's footer is absent and the step is skipped.
  std::function<void(const std::string& pin)> OpenChat;
  std::function<void(const std::string& pin, const std::string& alias, const QString& text)>
      OpenContactRequest;
  std::function<void(const std::string& pin, bool video)> OpenCall;
  // The clipboard's text sink; empty: the system clipboard.
  std::function<void(const QString& text)> CopyText;

  // The contacts window's controls (contacts_controls.h).
  TContactsControls Contacts;
  // The contacts window's left menu, made at the first call here (and its
  // handlers wired) exactly as Init would have made it, into the frame Init
  // leaves (the menu holds no focusable control, so the tab order is as
  // if Init had made it). Every pointer stays null while no
  // window owns the panels: before Init, after Done, or when Init had no
  // window. Main thread.
  TLeftMenu& LeftMenu();
  // The left menu when it has been made, else null: for what only touches a
  // menu that exists (its animations, the own avatar's redraw).
  TLeftMenu* LeftMenuIfMade();
  // The contacts window's hidden panels, each made at its first call here
  // (and its handlers wired) exactly as Init would have made it. Every
  // pointer stays null while no window owns the panels: before Init, after
  // Done, or when Init had no window. Main thread.
  TAddContactPanel& AddContactPanel();
  TContactDetailsPanel& ContactDetailsPanel();
  TGroupEditorPanel& GroupEditorPanel();
  TSharePanel& SharePanel();

  // Fields read by the windows and handlers.
  TDisplayState DisplayState = TDisplayState::dsHistoryAll;
  uint8_t AuthorizedLevel = 0;
  std::vector<TAdapterFileInfo> ListOfFiles;
  // The item last picked in the file popup (possibly a private decrypted
  // copy).
  std::string ExecutedObject;
  std::string GroupFilter;
  std::string LastSharedList;
  // The PIN a call view's share button shares with.
  std::string FileShareURI;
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
  // Called with a handler's name each time a wired event reaches it, so a
  // test can follow the wiring; empty: nothing.
  std::function<void(std::string_view handler)> Trace;
  // Opens the account window's sign-in page; empty: shows the account
  // window of the registry.
  std::function<void()> ShowLogin;
  // Opens the settings window at `page` in the dark or light style; empty:
  // shows the settings window of the registry.
  std::function<void(const std::string& page, bool dark)> ShowSetting;
  // The account window's calls, filled by the program that makes it (the
  // window lives above this library): open it on the frame the sign-in and
  // lock states call for, and switch it to a frame. Empty: no account window.
  std::function<void()> AccountShowLogin;
  std::function<void(const QString& frame)> AccountChangeFrame;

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
  // The file windows' backgrounds from the local settings (part of
  // ReloadLocalSettings).
  void ReloadFileWindowBackgrounds();
  // The contacts window's controls; the panels go to `owner`.
  void BuildContactsWindowControls(QWidget* owner);
  void FreeContactsWindowControls();
  // Makes the left menu into its frame (shared_controls_contacts.cpp).
  void MakeLeftMenu();
  // The own PIN's divider, and its label with the copy button, in `parent`
  // (the left menu, or the file window's left panel).
  void MakeOwnPinDivider(QWidget* parent);
  void MakeOwnPinRow(QWidget* parent);
  // Make one hidden panel into panels_owner_ (shared_controls_panels.cpp).
  void MakeAddContactPanel();
  void MakeContactDetailsPanel();
  void MakeGroupEditorPanel();
  void MakeSharePanel();
  // Puts the focusable controls of the panels made so far where making
  // them with the window puts them in its tab order: after the controls
  // made before the left menu's frame, panel by panel in the order
  // add-contact, contact details, share, group editor. A panel made later
  // would otherwise join the end of the chain.
  void PlacePanelsInFocusChain();
  void FreeContactsPanels();
  // Places the contact panel's divider, PIN and copy button above the foot
  // of a side panel `bottom` pixels high (the own PIN's placement).
  void PlaceContactPin(int bottom);
  // Shows the own PIN's divider, label and copy button (sign-in).
  void ShowOwnPin();
  void ShowMessageBox(ui::TTaliq2DForm* parent, ui::TMessageDialogType type, const QString& text);
  void StopTimer();
  // The contacts panels' helpers.
  int64_t Now() const;
  void FillHistory();
  void FillContactDetails(const std::string& pin, ui::TZEMGlassMenu* glass);
  // The PIN of the explorer element a control hands over: its TagString,
  // else the PIN of the element at its TagInteger.
  std::string ElementPin(QObject* sender, ui::TZEMElementsExplorer* explorer) const;
  void GroupCreateMode();
  void GroupEditMode(const std::string& group_id);
  void PinPanelInput(bool input);
  void ToggleMoreOptions(int section);
  void SetDisplayState(TDisplayState state);
  // File actions and waiting lists.
  void RunDirectCommand(TZEMProcessType type, std::string_view key, ui::TMessageDialogType box,
                        const char* question, ui::TTaliq2DForm* parent,
                        std::vector<TAdapterFileInfo> dropped);
  void QueueSelection(TZEMProcessType type);
  void OfferContactsForShare();
  void FreeQueueControls(TZEMProcessType type);
  // The rows of a block whose tops lie within the right panel's height, at
  // least one; all of them when the block is not in the panel.
  size_t RowsInView(uint8_t box_index, int pitch) const;
  // Makes the controls of the entry at `index` when it has none, and places
  // them in the row `pitch` pixels per row down.
  void PlaceEntryControls(uint8_t box_index, TZEMProcessType type, size_t index, int pitch);
  // Makes the controls of rows that came into view as the right panel grew.
  void MakeRowsInView();
  void WatchPanelHeight();
  void WireFileActions();

  bool initialized_ = false;
  // Init found file windows without their parts: their shared controls wait
  // for MakeFileWindowsNow.
  bool file_controls_due_ = false;
  // Done has begun: file windows without their parts stay so.
  bool closing_ = false;
  bool uid_wired_ = false;
  bool attached_ = false;
  ui::TTaliq2DForm* main_form_ = nullptr;
  SharedServices services_;
  QString delayed_text_;
  ui::TMessageDialogType delayed_type_ = ui::TMessageDialogType::mtNone;
  QPointer<ui::TTaliq2DForm> delayed_form_;
  platform::TimerId timer_ = 0;
  QString account_hint_;
  // The hidden panels made so far, and the window that owns them (null
  // when none may be made).
  TContactsPanels panels_;
  QPointer<QWidget> panels_owner_;
  // The left menu once made, the empty frame Init leaves for it, and
  // whether the own PIN goes into it (Init's choice: not for a file
  // target, whose file window holds it).
  TLeftMenu left_menu_;
  QPointer<QWidget> left_menu_frame_;
  bool own_pin_in_menu_ = false;
  // The side panel's height at the own PIN's last placement, which a panel
  // made later is placed by; none before the first placement.
  std::optional<int> pin_bottom_;
  // Session handlers' state.
  void BuildSessionParts();
  void FreeSessionParts();
  ui::TTaliqVideo* MakeCallView(const std::string& guid);
  ui::TTaliqVideo* ViewOf(const std::string& guid) const;
  void FreeView(ui::TTaliqVideo* view);
  std::string OwnPin() const;
  std::string DeviceId() const;
  QPointer<QWidget> calls_menu_;
  std::unique_ptr<FilesProcessorShareHost> share_host_;
  std::unique_ptr<ShareExchange> share_;
  QPointer<QObject> actions_;
  std::vector<TPreviewElement*> cached_images_;
  std::unique_ptr<WaitingLists> queue_;
  std::array<std::vector<QueueEntryControls>, 8> queue_controls_;
};

// The file window and the popup as the shared content sees them, with their
// parts and shared controls made first when they wait for them; null when
// the program does not make them (or, once Done has begun, did not make
// their parts).
TFileWindowBase* FileWindow();
TFileWindowBase* PopupWindow();
// The same without making anything: null while the window waits for its
// parts.
TFileWindowBase* FileWindowIfMade();
TFileWindowBase* PopupWindowIfMade();
// The contacts window as the shared content sees it; null when not made.
TConnectWindowBase* ConnectWindow();
// The process's shared content, from the window registry; null when none.
TZEMSharedContent* SharedContent();

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_SHARED_CONTENT_H_
