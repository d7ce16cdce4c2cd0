// SessionDispatcher: the receiving end of the contact texts that the supernodes relay, and the
// call-control operations of the call view.
//
// Every received text arrives through the identity store's IncomingCommand hook with the PIN
// the supernode stamped as its sender (the sender's proven login PIN). Before the command word
// is read:
// - a sealed own-device text (overlay/seal.h) is opened; it must open under the account's key,
//   lie within 15 minutes of this device's clock, carry a nonce not seen in that window (also
//   across restarts) and come from the own PIN; its verdict (own device, sending device id)
//   goes with it;
// - a sealed contact text (overlay/contact_seal.h) must come from a contact whose keys are
//   stored, name that contact inside, carry its signature and open under this account's key;
// - a plain text from a contact whose keys are stored is dropped, unless it is a request, an
//   acceptance or a departure notice, or a chat text ("instant_pm", "instant_sync") from a
//   contact whose request this user has not answered: that sender cannot hold this user's keys
//   yet, so its greeting comes plain (and this side answers it plain, identity_link.h);
// - "zelk", "quor", "sync" and "desktop" are taken only sealed from an own device, and "status"
//   from the own PIN only so;
// - the sender check: a text with a session whose sixth field (the PIN the sender wrote for its
//   own side) differs from the stamped PIN is dropped;
// - a departure notice ("disconnect|" and the departing nickname) is taken only plain and
//   stamped with the own PIN, the form the supernode sends; a leaf's relayed text carries the
//   leaf's own stamp.
// A dropped text changes nothing and sends nothing.
//
// Then the 26 command words run in their fixed order, only in sign-in state 9, with the shared
// guards (echo, live contact, authorised, ignored, registered session) and the field rule. At
// most kMaxSessions sessions live: a text that would create one more is dropped, and a session
// that a text created and that then failed a guard or a parse is queued for deletion. The
// deletion queue frees one GUID per 100 ms tick of a main-thread timer. A refused call text (a
// start from someone who is no authorised contact, a second start of a known call, a stop of
// an unknown call) leaves one line in the log.
//
// Ownership: the dispatcher borrows the store, the registry, the seal and the device ends; all
// must outlive it. It owns its desktop-frame thread and its timer. Nothing here is global, so
// two dispatchers (and two stores) can live in one process.
//
// Threads: main thread only (received texts, the call view and the timer all run there). The
// desktop-frame thread reaches the dispatcher's state only by running steps on the main thread.
#ifndef TALIQ_OVERLAY_SESSION_DISPATCHER_H_
#define TALIQ_OVERLAY_SESSION_DISPATCHER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fs/device_channel.h"
#include "fs/remote_answer.h"
#include "identity/network_session.h"
#include "identity/tuid.h"
#include "overlay/contact_seal.h"
#include "overlay/desktop_photographer.h"
#include "overlay/seal_guard.h"
#include "overlay/sessions.h"

namespace taliq::overlay {

inline constexpr size_t kMaxSessions = 1000;
inline constexpr std::chrono::milliseconds kDeletionTick{100};
inline constexpr size_t kRememberedTexts = 4096;

// The media and window services the handlers use; each may stay empty.
struct DispatcherHooks {
  // Turns the local camera, microphone and speaker to the session's states.
  std::function<void(const TZEMNetworkSession&)> turn_devices_by_session;
  // This side sends its stream with identifier `send` and receives `receive`.
  std::function<void(uint16_t send, uint16_t receive)> set_rtp_tunnel;
  // Webcam, microphone and speaker off (Terminate).
  std::function<void()> devices_off;
  std::function<bool()> microphone_available;
  std::function<bool()> sound_card_available;
  std::function<bool()> webcam_available;
  // A uniform random integer in [0, 65534]; empty: a seeded Mersenne twister.
  std::function<uint16_t()> random_ssrc;
  // The 1 ms pause of an unknown command word; empty: sleeps.
  std::function<void()> pause;
  // A line about a text refused for what it claimed (not for a failed guard); empty: standard
  // error.
  std::function<void(const std::string& line)> note;
};

// What the device requests need on this device.
struct DeviceEndpoints {
  // The local adapter, this device's view of itself and the volume table.
  DeviceAnswerContext answer;
  // The facade's available adapters, asked at each reply.
  std::function<std::vector<std::shared_ptr<tfs_taliq_adapter>>()> adapters;
};

struct DispatcherOptions {
  tuid* store = nullptr;
  tsessions* sessions = nullptr;
  // The seals of the attached store (AttachIdentityStore's result).
  std::shared_ptr<OwnDeviceSeal> seal;
  std::shared_ptr<ContactSeal> contact_seal;
  // This device's location id (its location row's "location_id").
  std::string device_id;
  DeviceEndpoints device;
  DispatcherHooks hooks;
  // Sends a command to every linked supernode without sealing (the desktop frames, sealed by
  // their thread); empty: the store's SendToSupernodes.
  std::function<void(uint8_t command, const std::string& payload)> send_raw;
  // The desktop-frame thread's screen capture; empty: no frames.
  DesktopCapture capture;
  // The deletion queue's ticks come only from CheckDeletedSessions calls (tests), not from a
  // main-thread timer.
  bool manual_ticks = false;
  // Takes one line about a call text that was refused; empty: standard error.
  std::function<void(const std::string& line)> log;
};

class SessionDispatcher {
 public:
  using SessionPtr = tsessions::SessionPtr;

  explicit SessionDispatcher(DispatcherOptions options);
  ~SessionDispatcher();
  SessionDispatcher(const SessionDispatcher&) = delete;
  SessionDispatcher& operator=(const SessionDispatcher&) = delete;

  // The media and window hooks, for the layers above to fill once the dispatcher stands
  // (the random SSRC source is read only at construction).
  DispatcherHooks& hooks() { return options_.hooks; }

  // Fills the store's IncomingCommand hook with this dispatcher; Unhook empties it.
  void Hook();
  void Unhook();

  // Handles one received text from `sender_pin` (see the file comment).
  void IncomingCommand(const std::string& sender_pin, const std::string& text);

  // Call-control operations; a null session does nothing.
  void StartCall(SessionPtr session, TZEMContactCallStyle style);
  void Answer(SessionPtr session);
  void EndCall(SessionPtr session);
  void ToggleCallPause(SessionPtr session);
  void ToggleCallMicrophone(SessionPtr session);
  void ToggleCallVideo(SessionPtr session);
  void ToggleFullScreen(SessionPtr session);
  void ShareFile(SessionPtr session);

  // The deletion timer's tick: frees the session of the oldest queued GUID.
  void CheckDeletedSessions();
  // GUIDs waiting to be freed, oldest first.
  const std::deque<std::string>& pending_deletions() const { return delete_sessions_; }
  bool deletion_timer_enabled() const { return timer_enabled_; }

  // Webcam, microphone and speaker off; every session but the store's own freed.
  void Terminate();

  // Writes one line to the log (the options' log, else standard error), prefixed with
  // "session dispatcher: ".
  void Log(const std::string& line) const;

  // Sends this device's location record to the session's Outgoing PIN as "zelk" "info".
  void PushNewLocationData(const TZEMNetworkSession& session);
  // This device's 29-field location record.
  std::string LocationRecord();

  DesktopPhotographer& desktop() { return *desktop_; }

  // Events, raised on the main thread when assigned. A by-reference event may reset the
  // pointer: the session is then freed.
  std::function<void(const TZEMNetworkSession&, const std::string& location_id)> OnLocationOnline;
  std::function<void(const TZEMNetworkSession&, const std::string& location_id)> OnLocationOffline;
  std::function<void(const TZEMNetworkSession&)> OnIncomingCall;
  std::function<void(const TZEMNetworkSession&)> OnDesktopInit;
  std::function<void(const TZEMNetworkSession&)> OnDesktopDone;
  std::function<void(const TZEMNetworkSession&, const std::string& frame)> OnDesktopData;
  std::function<void(const TZEMNetworkSession&, const std::string& message, const std::string& id,
                     uint32_t time)>
      OnContactMessage;
  std::function<void(SessionPtr&)> OnNewAVCall;
  std::function<void(SessionPtr&)> OnEndAVCall;
  std::function<void(SessionPtr&)> OnToggleFullScreen;
  std::function<void(SessionPtr&)> OnShareFile;
  std::function<void(SessionPtr&)> OnFileTransferStart;
  std::function<void(const TZEMNetworkSession&, const std::string& pin)> OnCallVideoToggle;
  std::function<void(const TZEMNetworkSession&, const std::string& pin)> OnCallPauseToggle;
  std::function<void(const TZEMNetworkSession&, const std::string& pin)> OnCallMicToggle;
  std::function<void(const TZEMNetworkSession&, const std::string& status)> OnContactStatusChanged;
  std::function<void(const TZEMNetworkSession&, const std::string& key)> OnContactAvatarKeyChanged;
  std::function<void(const TZEMNetworkSession&, const std::string& data)> OnContactAvatarData;
  std::function<void(const TZEMNetworkSession&, const std::string& alias)> OnContactNicknameChanged;
  std::function<void(const TZEMNetworkSession&, const std::string& text)> OnContactTextChanged;
  std::function<void(const TZEMNetworkSession&, const std::string& data)> OnContactSharePause;
  std::function<void(const TZEMNetworkSession&, const std::string& data)> OnContactShareDone;
  std::function<void(const TZEMNetworkSession&, const std::string& data)> OnContactShareCancel;
  std::function<void(const TZEMNetworkSession&, uint32_t offset, uint32_t length)>
      OnContactShareRead;
  std::function<void(const TZEMNetworkSession&, uint32_t offset, uint32_t length, uint32_t total,
                     const std::string& data)>
      OnContactShareWrite;
  std::function<void(const TZEMNetworkSession&, const std::string& data, int64_t size)>
      OnContactShareRequest;
  // The identity store's contact events that it does not declare itself.
  std::function<void(const std::string& pin, const std::string& alias)> OnNewContactRequest;
  std::function<void(const std::string& pin)> OnContactDisconnect;

 private:
  // One received text while its handler runs.
  struct Received {
    std::string whole;  // the opened text, command word included
    std::string data;   // what the field rule has not read yet
    MessageOrigin origin;
    SessionPtr session;
    bool created = false;
  };
  using Handler = bool (SessionDispatcher::*)(Received&);

  // Runs a text that passed the entry checks (also the local re-injections).
  void Dispatch(const std::string& text, const MessageOrigin& origin);
  // Reads the session at the head of `r.data`; false when there is none, the cap refuses a new
  // one or a state field is not a number.
  bool ReadSession(Received& r, bool create);
  void QueueDeletion(const std::string& guid);
  void ArmDeletionTimer();
  void Free(const SessionPtr& session);
  // Raises a by-reference event; a reset pointer frees the session.
  void RaiseByRef(const std::function<void(SessionPtr&)>& event, const SessionPtr& session);

  // Guards.
  bool Echo(const TZEMNetworkSession& s) const;
  bool LiveContact(const TZEMNetworkSession& s) const;
  bool Authorised(const TZEMNetworkSession& s) const;
  bool Ignored(const SessionPtr& s) const;
  // Whether `pin` is a live contact whose request this user has not answered yet.
  bool PendingRequest(const std::string& pin) const;
  void Note(const std::string& line) const;

  std::string OwnPin() const;
  // The store's own session with both sides naming the own PIN.
  std::string OwnSessionText() const;
  void SendTo(const std::string& pin, const std::string& text);
  // The contact send rule.
  void ContactSend(const SessionPtr& session, const std::string& word, const std::string& tail);
  void ToggleCall(const SessionPtr& session, const std::string& word);
  uint16_t RandomSsrc();

  // Handlers of the command words, in their order.
  bool HandleStatus(Received& r);
  bool HandleRequest(Received& r);
  bool HandleAccepted(Received& r);
  bool HandleUnlink(Received& r);
  bool HandleLink(Received& r);
  bool HandleZelk(Received& r);
  bool HandleQuor(Received& r);
  bool HandleCache(Received& r);
  bool HandleAvatarRequest(Received& r);
  bool HandleAvatar(Received& r);
  bool HandleInstantPm(Received& r);
  bool HandleInstantSync(Received& r);
  bool HandleInstantRead(Received& r);
  bool HandleSync(Received& r);
  bool HandleShare(Received& r);
  bool HandleDesktop(Received& r);
  bool HandleStartCall(Received& r);
  bool HandleAnswerCall(Received& r);
  bool HandleStopCall(Received& r);
  bool HandleCallStarted(Received& r);
  bool HandleCallTunnel(Received& r);
  bool HandleCallPauseToggle(Received& r);
  bool HandleCallMicrophoneToggle(Received& r);
  bool HandleCallVideoToggle(Received& r);
  bool HandleStartFileTransfer(Received& r);
  bool HandleDisconnect(Received& r);
  bool HandleToggle(Received& r, const std::function<void(const TZEMNetworkSession&,
                                                          const std::string&)>& event);
  // Stores a received location record (unless its id has a row) and raises the "info" events.
  bool StoreLocationRecord(Received& r, const std::string& location_id);
  // True the first time a contact's text id arrives. The sender resends an unread text (on a
  // contact's return, after a sync) until its read receipt comes back, and a copy may come over
  // a second supernode, so the same id can arrive more than once; it is shown once and each
  // arrival is answered. The oldest ids are forgotten past kRememberedTexts.
  bool FirstArrival(const std::string& pin, const std::string& id);

  struct Word {
    std::string_view word;
    Handler handler;
  };
  static const std::vector<Word>& Words();

  DispatcherOptions options_;
  tuid& store_;
  tsessions& sessions_;
  std::deque<std::string> delete_sessions_;
  std::unordered_set<std::string> shown_texts_;
  std::deque<std::string> shown_order_;
  platform::TimerId deletion_timer_ = 0;
  bool timer_enabled_ = false;
  std::unique_ptr<DesktopPhotographer> desktop_;
  std::function<uint16_t()> random_;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_SESSION_DISPATCHER_H_
