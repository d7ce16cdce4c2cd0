// tuid: the identity store of the runtime, the process object's `uid`. It keeps this computer's
// settings (and, while a user is signed in, the profile) in the table store of table_store.h,
// offers the settings and profile accessors by key and by index, synchronises the store with
// its files every 2000 ms on the main thread, keeps this program's row of the shared "apps"
// table and ends the program when that row asks for it.
//
// The identity thread steps the sign-in states (login_elevation_state): it searches and
// decrypts the profile, runs the main-thread steps of the sign-in through Synchronize, and
// watches the time limits of the sign-out and the lookups. The account operations, the
// supernodes' answers, the presence timer and every event run on the main thread.
//
// Ownership: the process object (or a test) owns the tuid; the tuid owns its table store, its
// timer and its thread, and frees them (after a last synchronisation pass, except in the setup
// program) when it is destroyed.
//
// Threads: construct and destroy on the main thread (the timer lives there). Every accessor is
// one indivisible step under the store's lock, so any thread may call the accessors; worker
// threads read the peer ports and proxy settings that way. The event and hook members are set
// on the main thread before they can fire.
#ifndef TALIQ_IDENTITY_TUID_H_
#define TALIQ_IDENTITY_TUID_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/aes128.h"
#include "foundation/enum_names.h"
#include "foundation/services.h"
#include "foundation/thread.h"
#include "foundation/tnet.h"
#include "fs/adapter_list.h"
#include "identity/account_crypto.h"
#include "identity/account_keys.h"
#include "identity/network_session.h"
#include "identity/profile_lock.h"
#include "identity/profile_records.h"
#include "identity/row_text.h"
#include "identity/table_store.h"
#include "identity/value.h"
#include "platform/main_thread.h"

namespace taliq {

class tprocess;

namespace identity {
enum class Guard;
struct Accessor;
}  // namespace identity

// Overlay commands the store sends through SendToSupernodes. CMD_SYNC carries a changed
// profile row to the user's other devices, CMD_CLIENT_SYNC a contact text to every node signed
// in with the target PIN.
inline constexpr uint8_t CMD_SYNC = 180;
inline constexpr uint8_t CMD_CLIENT_SYNC = 181;
inline constexpr uint8_t CMD_PIN_LOOKUP = 184;
inline constexpr uint8_t CMD_PROFILE_PING = 186;
inline constexpr uint8_t CMD_PROFILE_PING_REMOTE = 187;
inline constexpr uint8_t CMD_PROFILE_SYNC = 190;
inline constexpr uint8_t CMD_PROFILE_SYNCUP = 192;

// The most of a file that one profile command carries.
inline constexpr size_t kProfileChunkBytes = 64000;
// The largest file the store takes from the supernodes.
inline constexpr uint64_t kMaxReceivedFileBytes = 64ull << 20;
// How long a sign-out waits for the supernodes to confirm its upload, and a lookup for its
// answer.
inline constexpr std::chrono::milliseconds kLogoutLimit{10000};
inline constexpr std::chrono::milliseconds kLookupLimit{10000};

// What a tuid is made from; the process's factory fills it from the file system and the OS
// helper, tests from temporary folders.
struct IdentityOptions {
  // The settings file (see identity::SettingsFilePath).
  std::string settings_file;
  // The current application id; 0 is the setup program, which never writes its settings back.
  uint8_t application_id = 0;
  // Period of the synchronisation timer.
  std::chrono::milliseconds sync_interval{2000};
  // This computer's device identifier: the "location_id" of this device's location row.
  std::string device_id = {};
  // How long the store waits at creation, and a read for a table, while another program holds
  // the settings file.
  std::chrono::milliseconds start_wait{identity::kStartWaitMs};
  // The folders of the open profile and of the profiles at rest, ending in "/"; empty: the
  // file system's transactions and sync folders.
  std::string transactions_folder = {};
  std::string sync_folder = {};
  // The clock of the sign-out and lookup limits; empty: std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> clock = {};
};

class tuid : public TThread, public IdentityService, public identity::ProfileRecords {
  friend class identity::ProfileRecords;

 public:
  // Opens the settings file, builds the local tables, starts the synchronisation timer (when a
  // main-thread loop is installed) and starts the thread. Throws identity::SqliteError when the
  // settings file cannot be opened.
  explicit tuid(IdentityOptions options);
  // As above over `store`, a table store already made for options.settings_file and
  // options.application_id (OpenIdentityTables); null opens the file here as above.
  tuid(IdentityOptions options, std::unique_ptr<identity::TableStore> store);
  // Stops the thread and the timer, runs a last synchronisation pass (not in the setup
  // program) and closes the files.
  ~tuid() override;

  // IdentityService.
  bool initialized() const override { return initialized_.load(); }
  bool Finished() const override { return TThread::Finished(); }
  // Woken by the thread's first step rather than by a clock.
  void WaitForStart() const override;
  bool fauth() const override { return authorised_.load(); }
  // Starts the sign-out (StartLogout); the process object's stop calls it.
  void logout() override;
  // State 10: the sign-out waits for the supernodes' confirmation or its time limit.
  bool logout_pending() const override { return login_elevation_state.load() == 10; }
  void Terminate() override { TThread::Terminate(); }
  void WaitFor() override { TThread::WaitFor(); }
  std::string PINToCache(std::string_view full_path) override;

  // The 2000 ms timer event: one synchronisation pass, then this program's "apps" row; raises
  // OnApplicationQuit when the row asked this program to end. In the setup program it writes
  // only the setup program's own keys, then stops the timer. A busy file, and tables that could
  // not be built yet, are tried again at the next tick. Main thread.
  void SyncLocalTimer();
  // One pass, then every pair dropped and the local pairs rebuilt from the settings file.
  void ClearRemoteTables();
  // Builds the pairs of the local (true) or profile (false) schema.
  void ProfileCheck(bool local) { store_->ProfileCheck(local); }
  // Position of the in-memory copy of `name` among the table objects, -1 when none.
  int32_t AllTableIndex(std::string_view name) const { return store_->AllTableIndex(name); }

  // Attaches the profile file and builds the profile pairs (the sign-in's step once the file
  // is in place); CloseProfileDatabase drops them and detaches the file.
  void OpenProfileDatabase(const std::string& path);
  void CloseProfileDatabase();
  // Whether the profile database is open (the original's RemoteQuery is present).
  bool RemoteQueryPresent() const { return store_->profile_attached(); }

  // Asks the program of the suite with `app_id` to end, through its "apps" row of the settings
  // file; false when it has no row or the file could not be written.
  bool RequestQuit(uint8_t app_id) { return store_->RequestQuit(app_id); }

  // Applies a row text received from one of the user's devices to the in-memory copies.
  identity::RowTextStatus DisassembleRowData(std::string_view data);

  // Settings ("config"): the stored value of `key`, else the schema default (false for a key
  // the schema does not name). Values of keys the schema types come back in that type. Answers
  // are kept until the next write or pass, so repeated reads cost one lookup. While
  // another program keeps the settings table from being built, the getter waits for it (up to
  // the start wait) and the setter's value is applied once it is built.
  Value GetConfigValue(std::string_view key);
  void SetConfigValue(std::string_view key, const Value& value);

  // Profile key table ("profile"); false while not signed in; the setter sends the row.
  Value GetProfileValue(std::string_view key);
  void SetProfileValue(std::string_view key, const Value& value);

  // Row tables by key: the live row whose key column matches; the schema default when there is
  // none or its column is null; false while not signed in. Setters append a row when none
  // matches, stamp "_upd_" and send the row to the user's devices.
  Value GetLocationValue(std::string_view location_id, std::string_view column);
  void SetLocationValue(std::string_view location_id, std::string_view column, const Value& value);
  Value GetContactValue(std::string_view pin, std::string_view column);
  void SetContactValue(std::string_view pin, std::string_view column, const Value& value);
  // The soft-deleted contact with `pin`.
  Value GetDeletedContactValue(std::string_view pin, std::string_view column);
  void SetDeletedContactValue(std::string_view pin, std::string_view column, const Value& value);
  // The first live group whose "group_id" or "name" is `id`.
  Value GetGroupValue(std::string_view id, std::string_view column);
  // The PIN when `pin` is mapped into group `group_id`, else the empty text.
  Value GetGroupMapValue(std::string_view group_id, std::string_view pin);
  // Not supported by the store: does nothing.
  void SetGroupMapValue(std::string_view group_id, std::string_view pin, const Value& value);
  // "routers" row whose "id" is index + 1; works signed out (a local table).
  Value GetRouterValue(int32_t index, std::string_view column);
  void SetRouterValue(int32_t index, std::string_view column, const Value& value);
  // Failed routers are never stored: the getter leaves `result`, the setter does nothing.
  void GetFailedRouterValue(int32_t index, std::string_view column, Value& result);
  void SetFailedRouterValue(int32_t index, std::string_view column, const Value& value);

  // Row tables by position (from 0, table order; with `del` soft-deleted rows count too). A
  // getter leaves `result` unchanged (and answers false) when not signed in or there is no such
  // row; a null column gives the schema default. A setter edits the row, or appends one when
  // `index` is at least the number of admitted rows and at most the table's row count.
  bool GetLocationByIndexValue(int32_t index, std::string_view column, Value& result);
  void SetLocationByIndexValue(int32_t index, std::string_view column, const Value& value);
  bool GetContactByIndexValue(int32_t index, std::string_view column, Value& result, bool del);
  void SetContactByIndexValue(int32_t index, std::string_view column, const Value& value, bool del);
  // `columns` of every live contact in table order, as GetContactByIndexValue reads each cell
  // (a null cell gives the schema default), in one read; empty when it would refuse.
  std::vector<std::vector<Value>> GetContactColumns(const std::vector<std::string>& columns);
  // What SetContactByIndexValue(i, "status", 0, false) does for every live contact i, in one
  // statement: status 0 and a new "_upd_", each row sent to the own devices as that would.
  void SetLiveContactsOffline();
  bool GetGroupByIndexValue(int32_t index, std::string_view column, Value& result, bool del);
  void SetGroupByIndexValue(int32_t index, std::string_view column, const Value& value, bool del);
  bool GetFavoriteByIndexValue(int32_t index, std::string_view column, Value& result);
  // Not supported by the store: does nothing.
  void SetFavoriteByIndexValue(int32_t index, std::string_view column, const Value& value);

  // Counters: live rows (all rows with `del`); -1 while the profile is not open or nobody is
  // signed in, for the local tables too.
  int32_t contacts(bool del);
  int32_t groups(bool del);
  int32_t locations();
  int32_t favorites();
  int32_t group_maps();
  int32_t routers();
  int32_t failed_routers();
  // Live device locations that are online; 0 while not signed in.
  int32_t locations_online();

  // Whether the sign-in state counts as signed in (2, 7, 9 or 11).
  bool SignedIn() const;

  // Account life cycle. Main thread; the outcomes arrive as the events below, on the main
  // thread. The identity thread runs the steps of the sign-in states (see the README).
  //
  // Starts a sign-in: refused (OnLoginFailure, state unchanged) outside state 0, while
  // authorised (two failures then) and when the user name equals the password.
  void login(std::string_view username, std::string_view password);
  // Creates the profile of a new account, stores it at rest and uploads it with the user-name
  // and PIN markers; state 11 until the supernodes confirm (OnRegistered). Refused silently
  // when the keys are refused, while a profile is open, or in a state other than 0 or 11.
  // The uploads leave only over links that logged in under the new PIN: a node linked under
  // another PIN (the register frame connects it as "anonymous") is taken offline and comes up
  // again under the new one; the uploads wait, while the state is 11, until it is online
  // (OnOverlayOnline), and go again each time it comes online before the confirmation.
  void Register(std::string_view username, std::string_view password);
  // The node went online, over links that logged in under the current PIN: a registration
  // waiting in state 11 sends its uploads. The node calls it from DoOnConnect. Main thread.
  void OnOverlayOnline();
  // Starts a sign-out: false in state 0 (nothing to do); true in state 10 (already under way)
  // and when this call started it, which first tells the contacts (AnnounceSignOut). The
  // sign-out encrypts and uploads the profile when no other
  // program of the suite holds it, and completes on the supernodes' confirmation or after
  // kLogoutLimit, or at once when the node loses its links before the confirmation came
  // (OnLogoutComplete, then the reset).
  bool StartLogout();
  // Whether the last sign-out stored the profile for the supernodes but no link took it, or
  // the links were lost before its confirmation came, so that it ended without waiting out
  // kLogoutLimit. Main thread.
  bool LogoutFoundNoLink() const { return logout_found_no_link_; }
  // Arms the 7 ms reset: state 0, credentials and keys dropped, status offline, PIN
  // "anonymous", the overlay disconnected, the adapters rebuilt.
  void reset();
  // Asks the supernodes whether `pin` exists (state 5 until the answer or kLookupLimit).
  void pin_lookup(std::string_view pin, std::string_view msg);
  // Asks whether `username` is taken (state 6); an empty name, or one already pending, is not
  // asked again.
  void username_lookup(std::string_view username);
  // Takes the first pending user-name lookup out of the table (main thread); empty when none.
  // The overlay node passes it to username_lookup again once it is online.
  std::string TakeFirstUsernameLookup();
  // The open profile's base name (RemoteSyncLock entry 0), empty without keys.
  std::string ProfileBase() const;
  // Locks the signed-in account (OnLock) and marks this program's "apps" row locked.
  void lock();
  // Unlocks when the credentials are those of the sign-in (OnUnLock), else OnUnLockFailed.
  void unlock(std::string_view username, std::string_view password);
  // The account window's frames: the login frame puts the state to 0, the register frame to
  // 11. Each acts, and answers true, only while no profile is open and no sign-in or sign-out
  // runs (state 0, 9 without a profile, or 11).
  bool EnterLoginFrame();
  bool EnterRegisterFrame();
  // The credentials of the last login or registration; empty after the reset.
  std::string username() const;
  std::string password() const;
  // The account secret (the remote identifier) of the last login or registration; empty
  // without one. Any thread.
  std::string RemoteUid() const;
  // The account's signing and sealing key pairs (identity/account_crypto.h), derived once per
  // account from RemoteUid(); null without one. Any thread.
  std::shared_ptr<const identity::AccountKeyPair> AccountKeyPair() const;
  // The public keys stored with the live contact `pin` ("sign_key" and "box_key"); nothing
  // when it is no live contact or lacks either key (a keyless contact). Every text to or from
  // a contact asks: the answer is kept until a row of the contact table changes. Any thread.
  std::optional<identity::ContactKeys> ContactKeysOf(std::string_view pin);
  // The keys to seal a text to `pin` with: ContactKeysOf, but nothing while the contact's
  // request to this user is unanswered ("auth" 0), since the contact cannot hold this user's
  // keys before the answer and would drop a sealed text. Any thread.
  std::optional<identity::ContactKeys> ContactSealingKeys(std::string_view pin);
  // Stores `keys` with the live contact `pin` (the row goes to the own devices as any change).
  void SetContactKeys(std::string_view pin, const identity::ContactKeys& keys);
  bool locked() const { return flocked.load(); }

  // The supernodes' answers, handed over by the overlay on the main thread with the command's
  // whole payload. Pieces are written only for files the store asked for, in sequence, up to
  // kMaxReceivedFileBytes, into the sync folder without following links; anything else is
  // ignored.
  //
  // CMD_PROFILE_RECEIVE (188): "NOT_FOUND", "profile_sync", or a piece "name;offset;total;data".
  void OnProfileReceive(std::string_view payload);
  // CMD_PROFILE_SEND (189): "name;offset[;]": the piece of a file of the sync folder goes back
  // as CMD_PROFILE_SYNCUP.
  void OnProfileSend(std::string_view payload);
  // CMD_PROFILE_SYNCED (191): the registration upload (state 11) or the sign-out upload (state
  // 10) was stored.
  void OnProfileSynced(std::string_view payload);
  // Merges the whole remote copy of the profile, transactions/<ProfileBase()>.pgp, into the
  // signed-in profile (SynchronizeProfiles): the copy is read and deleted first, in every
  // outcome; a copy that does not decrypt with the RemoteSyncLock entry 0 key, or is not a
  // database, merges nothing and raises nothing. Does nothing while not authorised. Main thread;
  // OnProfileReceive calls it when such a copy arrived whole while signed in.
  void DoOnRemoteProfileSync();

  // Where the open profile and the profiles at rest live ("/" at the end).
  std::string TransactionsFolder() const;
  std::string SyncFolder() const;

  // Events of the account life cycle, raised on the main thread; each is skipped when empty.
  std::function<void(const std::string& status)> OnStatusChanged;
  std::function<void(const std::string& status)> OnLoginProgress;
  std::function<void()> OnLoginSuccess;
  std::function<void()> OnLoginFailure;
  std::function<void()> OnLogout;
  std::function<void()> OnLogoutComplete;
  std::function<void()> OnRegistered;
  std::function<void(const std::string& pin)> OnPinNotFound;
  std::function<void(const std::string& pin, const std::string& alias)> OnPinAvailable;
  std::function<void(const std::string& username)> OnUsernameTaken;
  std::function<void(const std::string& username)> OnUsernameAvailable;
  std::function<void()> OnLock;
  std::function<void()> OnUnLock;
  std::function<void()> OnUnLockFailed;

  identity::TableStore& store() { return *store_; }

  // This device's proxy values from its location row ("socks_type", "socks_ip", "socks_port",
  // "socks_username", "socks_password"); socks_type 0 (direct) while nobody is signed in or
  // the row does not exist. Any thread.
  net::ProxySettings DeviceProxySettings();
  // The account's location rows as the file system's facades read them.
  AccountLocations& account_locations() { return account_locations_; }
  // Makes this store the source of `process`'s proxy settings and of the facades' location rows;
  // the destructor takes both back. Main thread, before the network threads run.
  void InstallHooks(tprocess& process);

  // Sign-in state and flags, shared with the overlay's threads (single stores).
  std::atomic<uint8_t> login_elevation_state{0};
  std::atomic<bool> flocked{false};
  std::atomic<bool> fSyncRemotes{true};
  std::atomic<bool> mapped{false};
  // Main thread (and the sign-in steps it runs).
  void set_fauth(bool value) { authorised_.store(value); }
  // The user's PIN; "anonymous" while nobody is signed in. Set under store().Lock().
  std::string fPersonalPIN = "anonymous";

  // Used by the encrypted-block registry and the call-media code.
  TBTAES128 aes;

  // Own presence. Main thread.
  //
  // The own status (osOffline until a status is set).
  TZEMContactsOnlineStatus Status() const { return status_.load(); }
  // Runs set_force_status when `value` differs from the current status.
  void SetStatus(TZEMContactsOnlineStatus value);
  // The status change: a status equal to the current one does nothing; otherwise it is stored
  // and, while authorised, the presence timer restarts, OnContactStatusChanged is raised with
  // the store's session and the status text, every live contact with "auth" 1 gets the
  // "status|" text and the user's other devices get it with this device's identifier.
  void set_force_status(TZEMContactsOnlineStatus value);
  // Announces the current status again (nothing while offline).
  void ping();
  // The sign-out's announcement: while authorised and not offline, the status becomes
  // osOffline and every live contact with "auth" 1 gets the "status|" text with it. The user's
  // other devices get nothing: to them an own "Offline" would take the whole account offline,
  // and the supernode tells them which device left.
  void AnnounceSignOut();
  // The presence timer's event: while authorised, the status (or "Offline" to contacts with
  // "auth" 0) to every live contact with "auth" below 2 whose request was accepted ("ocp"),
  // and the "request|" text to every contact whose request is still open. Contacts without a
  // PIN are skipped.
  void send_ping();
  // Every live location row "online" false, every live contact "status" 0 and "insync" false,
  // in memory only: no change time, nothing sent to other devices.
  void allOffline();
  // Sends `data` to the nodes signed in with `pin` (CMD_CLIENT_SYNC, payload pin ";" data).
  void send_messages(std::string_view pin, std::string_view data);
  // The user accepts the contact request of `pin`: the contact's "auth" becomes 1 and it gets
  // the "accepted|" text (with the session text), which the overlay completes with this
  // account's public keys. Nothing for a PIN that is no live contact. Main thread.
  void contact_accept(std::string_view pin);
  // Starts (or, with false, stops) the 5000 ms presence timer whose event is send_ping. The
  // sign-in completion starts it and the sign-out stops it.
  void EnablePingTimer(bool enable);

  // The store's own session; its PINs are set before each text is built. Main thread.
  TZEMNetworkSession session;
  // Raised on the main thread by a status change with the store's session and the status text;
  // the overlay's session dispatcher forwards it to the windows.
  std::function<void(const TZEMNetworkSession& session, const std::string& status)>
      OnContactStatusChanged;

  // Sends a command to every linked supernode; the overlay fills it. Empty: nothing is sent.
  // Whether any link took the command.
  std::function<bool(uint8_t command, const std::string& payload)> SendToSupernodes;
  // Whether a link to a supernode is established now; the overlay fills it. Empty: unknown.
  std::function<bool()> LinkedToSupernodes;
  // Raised on the main thread when this program's "apps" row asked it to end.
  std::function<void()> OnApplicationQuit;
  // Raised with the table name after a received row was applied (while fSyncRemotes).
  std::function<void(const std::string& table)> OnProfileModified;

  // Contact events of the store that the desktop applications handle, raised on the main
  // thread by the contact protocol; each is skipped when empty.
  // A share button of a contact was pressed: the file to share with `pin` is to be chosen.
  std::function<void(const std::string& pin)> OnFileShareRequest;
  std::function<void()> OnInputAvailable;
  std::function<void(const std::string& pin, const std::string& data)> OnFileTransferGUID;
  std::function<void(const std::string& pin, const std::string& data)> OnAvatarChanged;
  std::function<void(const std::string& pin, const std::string& data)> OnContactNameChanged;
  std::function<void(const std::string& pin, const std::string& data)> OnContactTextChanged;
  std::function<void(const std::string& id, int64_t param1, int64_t param2)>
      OnFileTransferProgress;
  std::function<void(const std::string& file_name, const std::string& pin, int64_t size)>
      OnIncomingFileTransfer;
  std::function<void(const std::string& pin)> OnFileTransferCanceled;
  std::function<void(const std::string& pin)> OnContactHand;
  std::function<void(const std::string& pin)> OnUnimplemented;
  std::function<void(const std::string& pin)> OnContactSynchronization;
  std::function<void(const std::string& pin)> OnErrorInitiateCall;
  std::function<void(const std::string& pin)> OnUnknownCommand;

 protected:
  void Execute() override;

 private:
  Value ReadByKey(const identity::Accessor& m, const std::vector<identity::Condition>& key,
                  std::string_view column);
  // Writes `column` of the row `key` finds (or appends one); false when nothing was written
  // (not admitted, or the table is not built: a pending table gets the write later).
  bool WriteByKey(const identity::Accessor& m, const std::vector<identity::Condition>& key,
                  std::string_view column, const Value& value);
  bool ReadByIndex(const identity::Accessor& m, int32_t index, bool del, std::string_view column,
                   Value& result);
  void WriteByIndex(const identity::Accessor& m, int32_t index, bool del, std::string_view column,
                    const Value& value);
  bool Admitted(const identity::Accessor& m) const;
  int32_t Count(std::string_view table, bool del);
  // The sync payload of a changed row, or empty when it is not to be sent.
  std::string SyncPayload(const identity::Accessor& m, int64_t id);
  void Send(const std::string& payload);

  // AccountLocations over the store's location accessors.
  class LocationRows final : public AccountLocations {
   public:
    explicit LocationRows(tuid& owner) : owner_(owner) {}
    int32_t locations() override;
    std::string GetLocationByIndexValue(int32_t index, std::string_view field) override;

   private:
    tuid& owner_;
  };

  void RemoveHooks();

  // The sign-in state machine (sign_in.cpp). SetState stores a state and wakes the identity
  // thread; StepState runs one step of the current state on that thread.
  void SetState(uint8_t state);
  void StepState();
  void LocalSearch();
  // Sets the status text and announces it on the main thread (identity thread).
  void Announce(const std::string& status);
  // Main-thread steps.
  void DoStatus();
  void ConnectSequence();
  bool DoOnLoginSuccess();
  void DoOnLoginFailure();
  void WriteDeviceLocation();
  void UpdateRemoteServices();
  // Sign-out and registration (sign_out.cpp).
  void DoOnLogout();
  void ForceLogoutComplete();
  void ResetTimerEvent();
  // Runs an armed reset at once. A sign-in or registration started within the 7 ms after the
  // last one ended would otherwise be wiped when the timer fires (state 0, its credentials
  // dropped, the overlay disconnected).
  void RunPendingReset();
  // Writes the open profile's changes into its file and closes it.
  void CloseProfile();
  // The profile at rest as it goes to the supernodes: its file name, its size and the
  // CMD_PROFILE_SYNC payload of its first bytes.
  struct ProfileUpload {
    std::string name;
    uint64_t total = 0;
    std::string payload;
  };
  // Encrypts the closed profile database to the sync folder; on success deletes the database
  // and gives the upload. Nothing (database kept) on failure.
  std::optional<ProfileUpload> StoreProfile();
  // StoreProfile, then sends its payload and keeps it as the sign-out's upload. False when
  // there is no upload to wait for: StoreProfile failed (database kept, nothing sent) or no
  // link took the payload (logout_found_no_link_ set).
  bool StoreAndUploadProfile();
  // Whether `answer` (the text of a 188 or 191 in state 10) shows that a supernode holds the
  // sign-out's whole upload: "profile_sync" does for an upload of one chunk, which the
  // supernode stored before confirming; a larger one is whole only once the answer to the ping
  // after its last chunk names its full size.
  bool LogoutUploadStored(std::string_view answer);
  // Sends the registration's uploads (registration_uploads_).
  void SendRegistration();
  // Answers and lookups (profile_answers.cpp).
  void LookupExpired();
  void FinishLookup();
  void PinAvailable(const std::string& pin);
  // Writes a received piece of a file the store asked for into "<name>.part" and asks for the
  // next one with `ping_command`; kWhole when it completed the file, which then took its name.
  // Files land in the sync folder, except a copy of the profile received while signed in
  // (`remote_copy`), which lands in the transactions folder for DoOnRemoteProfileSync. In the
  // sync folder a copy of the profile takes its name only when it opens, else it is dropped
  // (kRejected).
  enum class PieceResult { kIgnored, kPartial, kWhole, kRejected };
  PieceResult StorePiece(const std::string& name, uint64_t offset, uint64_t total,
                         std::string_view data, uint8_t ping_command, bool remote_copy);
  // Removes a remote copy of the profile that is still arriving or not yet merged.
  void DropRemoteCopy();
  bool AskedFor(const std::string& name) const;

  std::chrono::steady_clock::time_point Clock() const;
  // The process's overlay node, null when none.
  OverlayNodeService* Node() const;
  std::string ProfileDatabasePath() const;
  std::string ProfileLockPath() const;

  // Credentials and keys of the last login or registration. Under account_mutex_.
  struct Account {
    std::string username;
    std::string password;
    std::optional<identity::AccountKeys> keys;
  };
  mutable std::mutex account_mutex_;
  Account account_;
  mutable identity::AccountKeyCache key_cache_;
  // The status text the thread set and the one last announced. Under account_mutex_.
  std::string fLocalStatus = "Ready";
  std::string fLocationStatus;
  // This program's hold on the open profile. Under account_mutex_.
  std::unique_ptr<identity::ProfileLock> profile_hold_;
  // Whether this sign-in already fetched the supernodes' copy, so a copy that does not open
  // ends the sign-in instead of asking again.
  std::atomic<bool> network_copy_tried_{false};
  std::atomic<std::chrono::steady_clock::rep> logout_init_{0};

  // Lookups and received files. Main thread.
  std::string LookingForPIN;
  std::string LookingForUsername;
  std::string LookingForMsg;
  std::vector<std::string> pin_lookup_table;
  std::vector<std::string> username_lookup_table;
  uint8_t lookup_return_state_ = 0;
  std::atomic<std::chrono::steady_clock::rep> lookup_started_{0};
  // Avatar files the sign-in asked for.
  std::set<std::string> requested_files_;
  // The registration's profile upload and its two markers, kept until the reset so that they
  // can go (again) whenever the node comes online under their PIN.
  std::vector<std::pair<uint8_t, std::string>> registration_uploads_;
  // The sign-out's upload (name and size), until the reset: the supernodes confirm it after
  // its first chunk and pull the rest, so the sign-out completes only once one of them holds
  // it whole.
  std::optional<ProfileUpload> logout_upload_;
  bool logout_found_no_link_ = false;
  // Each file being received: the bytes so far.
  struct Receiving {
    uint64_t received = 0;
  };
  std::map<std::string, Receiving> receiving_;
  platform::TimerId reset_timer_ = 0;

  // Wakes the identity thread when the state changes.
  std::mutex wake_mutex_;
  std::condition_variable_any wake_;
  bool wake_flag_ = false;

  // The "status|" text (S, status, avatar key, alias, text) to `pin`, with the session's sides
  // set to the own PIN and `pin`.
  std::string StatusText(std::string_view head, std::string_view pin);
  // PIN, "auth" and "ocp" of every live contact, in index order.
  struct ContactPresence {
    std::string pin;
    int64_t auth = 0;
    bool ocp = true;
  };
  std::vector<ContactPresence> LiveContacts();

  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };

  IdentityOptions options_;
  std::unique_ptr<identity::TableStore> store_;
  // ContactKeysOf's answers for the signed-in PIN `contact_keys_owner_`, read while the contact
  // table's ChangeMark stood at `contact_keys_mark_`. Under the store's lock.
  struct KeptContactKeys {
    std::optional<identity::ContactKeys> keys;
    bool request_unanswered = false;
  };
  std::map<std::string, KeptContactKeys, std::less<>> contact_keys_;
  // The kept entry of `pin`, read first when there is none. Under the store's lock.
  KeptContactKeys KeptKeysOf(std::string_view pin);
  uint64_t contact_keys_mark_ = 0;
  std::string contact_keys_owner_;
  // What GetConfigValue knows of one key: its schema type and default for good, and its
  // answer while no change of the key's rows came since (or since this store's own write of
  // it, which gives the answer too). Under the store's lock.
  struct ConfigEntry {
    std::string_view type;  // the schema's type word; empty for a key it does not name
    Value fallback;         // the schema default
    Value value;            // the answer, while `current`
    bool current = false;
  };
  std::unordered_map<std::string, ConfigEntry, KeyHash, std::equal_to<>> config_values_;
  // The entry of `key`, made (not current) on its first use. Under the store's lock.
  ConfigEntry& ConfigEntryFor(std::string_view key);
  // The store tells every change of a "config" key here.
  void ConfigKeyChanged(std::optional<std::string_view> key);
  LocationRows account_locations_{*this};
  tprocess* hooked_process_ = nullptr;
  platform::TimerId sync_timer_ = 0;
  platform::TimerId ping_timer_ = 0;
  std::atomic<TZEMContactsOnlineStatus> status_{osOffline};
  std::atomic<bool> initialized_{false};
  // The thread's first step sets initialized_ under this lock and wakes WaitForStart.
  mutable std::mutex start_mutex_;
  mutable std::condition_variable start_;
  std::atomic<bool> authorised_{false};
};

// The table store of `options` (its settings file and application id), opened and built as
// tuid's constructor does it. Throws identity::SqliteError when the file cannot be opened. Any
// thread; the store may then move to the thread that makes the tuid.
std::unique_ptr<identity::TableStore> OpenIdentityTables(const IdentityOptions& options);

// When the identity slot's settings file is opened.
enum class IdentityOpen {
  // By the factory, on the main thread.
  kInFactory,
  // From the registration on, on a thread of its own, for the application id current at the
  // registration; the factory then waits for what is left of it, and throws what the open
  // threw. Only a registration made once nothing else holds the file back may ask for it.
  kAhead,
};

// Registers the factory of the identity slot: the settings file in the file system's cache
// folder, named from this computer's device identifier, for the current application id. The
// store it makes installs its hooks (InstallHooks) into `process`. A factory that is replaced or
// never called still ends an open started ahead, when it is destroyed.
void RegisterIdentityFactory(tprocess& process, IdentityOpen open = IdentityOpen::kInFactory);

// The process's identity store, or null before start-up and after the stop. Main thread.
tuid* MainUID();

}  // namespace taliq

#endif  // TALIQ_IDENTITY_TUID_H_
