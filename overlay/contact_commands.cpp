// The contact words of the session dispatcher: presence, the link handshake, avatars, messages,
// profile rows and calls.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "identity/account_keys.h"
#include "overlay/commands.h"
#include "overlay/contact_seal.h"
#include "overlay/session_dispatcher.h"
#include "overlay/session_fields.h"
#include "overlay/text_payloads.h"

namespace taliq::overlay {
namespace {

// Skips an event nobody has set; calling an empty std::function would throw.
template <typename Event, typename... Args>
void Raise(const Event& event, Args&&... args) {
  if (event) event(std::forward<Args>(args)...);
}

// The text before the first "|" (the session's GUID at the head of a command's data).
std::string_view HeadField(std::string_view data) {
  // Data without a "|" has no head field, so the result is empty rather than the whole text.
  const size_t bar = data.find('|');
  return bar == std::string_view::npos ? std::string_view() : data.substr(0, bar);
}

// A peer's text as one short log line shows it: quoted, at most 40 characters, anything but
// printable ASCII as "?".
std::string Shown(std::string_view text) {
  constexpr size_t kLongest = 40;
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < kLongest; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += c >= 0x20 && c < 0x7F && c != '"' ? static_cast<char>(c) : '?';
  }
  if (text.size() > kLongest) out += "...";
  return out + "\"";
}

}  // namespace

// Takes a presence report through three cases in turn: a contact going offline, a contact whose
// row here is deleted, and a live one. The live case splits again into the user's own account on
// another device, tracked per location, and other people. The order matters, since a deleted
// contact must be answered with "unlink" before its avatar key, nickname or text reach the events.
bool SessionDispatcher::HandleStatus(Received& r) {
  if (!ReadSession(r, true)) return false;
  const SessionPtr s = r.session;
  if (Echo(*s)) return false;
  const std::string own = OwnPin();
  const std::string contact = s->Outgoing.PIN;
  const std::string word = NextField(r.data);
  // The word of a going-offline report stands alone with no "|" after it, so NextField yields
  // nothing and the word is still in r.data.
  if (word.empty() && r.data == "Offline") {
    Raise(OnContactStatusChanged, *s, std::string("Offline"));
    store_.ping();
    if (contact != own) store_.send_unread_messages(contact);
    return true;
  }
  const std::string avatar_key = NextField(r.data);
  const std::string alias = NextField(r.data);
  const std::string text = FetchField(r.data);
  // What is left after the word, avatar key, alias and text is the location id.
  const std::string location_id = r.data;

  if (contact != own && store_.contact_exists(contact, true)) {
    SendTo(contact, "unlink|" + store_.session.GetSerialized());
    // The deleted row stops matching the PIN, so the next "status" finds no deleted row.
    std::random_device random;
    // Overwriting the PIN with a random number lets the "unlink" above go out once; with the old
    // PIN left in place, each further status from this contact would send another.
    store_.SetDeletedContactValue(contact, "pin",
                                  Value(std::to_string(static_cast<int32_t>(random()))));
    Raise(store_.OnContactsChanged);
    return true;
  }
  if (Ignored(s)) return false;
  Raise(OnContactAvatarKeyChanged, *s, avatar_key);
  Raise(OnContactNicknameChanged, *s, alias);
  Raise(OnContactTextChanged, *s, text);
  // Both PINs being the user's own means that another device of the same account is reporting.
  if (contact == own && s->Incoming.PIN == own) {
    bool matched = false;
    const int32_t rows = store_.locations();
    for (int32_t i = 0; i < rows; ++i) {
      Value id;
      if (!store_.GetLocationByIndexValue(i, "location_id", id) || id.AsText() != location_id) {
        continue;
      }
      matched = true;
      Value online;
      store_.GetLocationByIndexValue(i, "online", online);
      // Events and the data push follow only when the row is still marked offline, so a repeated
      // status from a location already online does nothing here.
      if (!online.AsBool()) {
        Raise(OnContactStatusChanged, *s, word);
        Raise(OnLocationOnline, *s, location_id);
        PushNewLocationData(*s);
      }
    }
    // A location with no row yet also gets the data, but no online event is raised for it.
    if (!matched) PushNewLocationData(*s);
  } else {
    Raise(OnContactStatusChanged, *s, word);
  }
  // A status shows that the contact can be reached, so texts still waiting for it are sent now.
  if (contact != own) store_.send_unread_messages(contact);
  return true;
}

bool SessionDispatcher::HandleRequest(Received& r) {
  if (!ReadSession(r, true) || Echo(*r.session) || Ignored(r.session)) return false;
  const std::string pin = r.session->Outgoing.PIN;
  // A request this user has not answered yet is repeated by its sender until it is answered:
  // it is shown again (this side may have restarted and lost its bubble) rather than dropped.
  const bool pending = PendingRequest(pin);
  // Someone who is already a contact, with no request waiting for an answer, cannot ask again.
  if (LiveContact(*r.session) && !pending) return false;
  if (!pending) store_.contact_add(pin, pin, "", 0, true);
  // The sender's keys come as the request's last field; a request without them makes a
  // keyless contact. A revived or still unanswered row takes the new request's keys, which the
  // user then accepts.
  const size_t bar = r.data.rfind('|');
  // With no "|" the whole data is tried as the keys field; ReadContactKeysField refuses text
  // without its prefix, so a request lacking keys ends up with none.
  const auto keys = ReadContactKeysField(bar == std::string::npos ? std::string_view(r.data)
                                                                  : std::string_view(r.data).substr(bar + 1));
  const auto held = store_.ContactKeysOf(pin);
  if (keys) {
    // Stored keys are written when they differ, so a repeated request with the same keys leaves
    // the row alone.
    if (held != keys) store_.SetContactKeys(pin, *keys);
  } else if (held) {
    // Both keys are cleared together, or the row would keep keys that the present request no
    // longer names.
    store_.SetContactValue(pin, "sign_key", Value(""));
    store_.SetContactValue(pin, "box_key", Value(""));
  }
  Raise(OnNewContactRequest, pin, pin);
  // A repeat of a pending request with unchanged keys shows the request again but does not report
  // a changed contact list.
  if (!pending || held != keys) Raise(store_.OnContactsChanged);
  return true;
}

bool SessionDispatcher::HandleAccepted(Received& r) {
  if (!ReadSession(r, true) || Echo(*r.session) || Ignored(r.session)) return false;
  // Only a live contact changes: an "accepted" never adds a row for a stranger.
  if (!LiveContact(*r.session)) return false;
  const std::string& pin = r.session->Outgoing.PIN;
  // Keys are taken only from the answer to this user's own open request; an acceptance that
  // answers nothing would otherwise give a keyless contact keys of the sender's choosing.
  const auto keys = ReadContactKeysField(r.data);
  if (keys) {
    // "ocp" is still false while this user's request is open. Once the line at the end of this
    // method has set it, a later acceptance with other keys is noted and leaves the stored ones in
    // place.
    if (!store_.GetContactValue(pin, "ocp").AsBool()) {
      store_.SetContactKeys(pin, *keys);
    } else if (store_.ContactKeysOf(pin) != keys) {
      Note("an acceptance from " + pin + " answers no open request: its keys are not taken");
    }
  }
  // Set after the keys are handled, because the test above reads this value to learn whether the
  // request was open.
  store_.SetContactValue(pin, "ocp", Value(true));
  return true;
}

bool SessionDispatcher::HandleUnlink(Received& r) {
  if (!ReadSession(r, true) || Echo(*r.session)) return false;
  const std::string pin = r.session->Incoming.PIN;
  if (store_.contact_exists(pin, false)) store_.contact_delete(pin);
  // Raised even when there was no row to delete.
  Raise(store_.OnContactsChanged);
  return true;
}

bool SessionDispatcher::HandleLink(Received& r) {
  if (!ReadSession(r, true) || Echo(*r.session)) return false;
  const std::string pin = r.session->Outgoing.PIN;
  // Brings back a contact whose deleted row still exists; for a PIN without such a row nothing is
  // added.
  if (store_.contact_exists(pin, true)) store_.contact_add(pin, pin, "", 0, true);
  Raise(store_.OnContactsChanged);
  return true;
}

bool SessionDispatcher::HandleAvatarRequest(Received& r) {
  if (!ReadSession(r, true)) return false;
  const SessionPtr s = r.session;
  // LiveContact is asked again after Authorised, so the answer rests on the contact's state once
  // that call has returned.
  if (!LiveContact(*s) || Ignored(s) || !Authorised(*s) || !LiveContact(*s)) return false;
  const std::string key = r.data;
  // Only a request for the current avatar is answered. One with an outdated key counts as handled,
  // but nothing is sent.
  if (store_.GetProfileValue("avatar_key").AsText() != key) return true;
  const std::string own = OwnPin();
  const std::filesystem::path file = store_.SyncFolder() + identity::PINToAvatar(own) + ".pgp";
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return true;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Catches a file that passed the test above but could not be opened.
  if (!in) return true;
  // The file's bytes go last and unencoded. They may contain "|" themselves, so no field can
  // follow them.
  SendTo(s->Outgoing.PIN,
         "avatar|" + s->GetSerialized() + "|" + own + "|" + key + "|" + bytes.str());
  return true;
}

bool SessionDispatcher::HandleAvatar(Received& r) {
  if (!ReadSession(r, true) || !LiveContact(*r.session) || Ignored(r.session)) return false;
  Raise(OnContactAvatarData, *r.session, r.data);
  return true;
}

// Shows an incoming text once but acknowledges it on every arrival. A repeat can mean that the
// earlier "instant_read" was lost, and without a new one the sender would go on holding the text
// as unread. Texts from an ignored contact are acknowledged without being shown.
bool SessionDispatcher::HandleInstantPm(Received& r) {
  if (!ReadSession(r, true) || !LiveContact(*r.session)) return false;
  const SessionPtr s = r.session;
  const std::string id = NextField(r.data);
  if (!Ignored(s) && FirstArrival(s->Outgoing.PIN, id)) {
    // This command carries no time, so the moment of arrival is used, in seconds since 1970. The
    // seal's clock is preferred, which keeps both on one clock where one is set.
    const int64_t now = options_.seal ? options_.seal->Now()
                                      : std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count();
    Raise(OnContactMessage, *s, r.data, id, static_cast<uint32_t>(now));
  }
  SendTo(s->Outgoing.PIN, "instant_read|" + s->GetSerialized() + "|" + id);
  return true;
}

bool SessionDispatcher::HandleInstantSync(Received& r) {
  if (!ReadSession(r, true)) return false;
  const SessionPtr s = r.session;
  const std::string id = NextField(r.data);
  const auto time = ParseDecimal<int64_t>(NextField(r.data));
  // An unreadable time ends the command before FirstArrival runs, so the id is not remembered and
  // a correct repeat can still be shown.
  if (!time) return false;
  if (!Ignored(s) && FirstArrival(s->Outgoing.PIN, id)) {
    // Unlike an instant text, this one is shown with the time it carries rather than the time of
    // arrival.
    Raise(OnContactMessage, *s, r.data, id, static_cast<uint32_t>(*time));
  }
  SendTo(s->Outgoing.PIN, "instant_read|" + s->GetSerialized() + "|" + id);
  store_.send_unread_messages(s->Outgoing.PIN);
  return true;
}

// Tells whether a text is new by remembering recent ones twice: the set answers the question, and
// the queue keeps the order in which they came. Both change together, so the front of the queue is
// the oldest entry of the set.
bool SessionDispatcher::FirstArrival(const std::string& pin, const std::string& id) {
  // A text without an id cannot be told from another one: it is always shown.
  if (id.empty()) return true;
  // The PIN is part of the key because two contacts may use the same id.
  std::string key = pin + '|' + id;
  if (!shown_texts_.insert(key).second) return false;
  shown_order_.push_back(std::move(key));
  // Bounds the memory by dropping the oldest entry; a text forgotten this way would be shown again
  // if it came once more.
  if (shown_order_.size() > kRememberedTexts) {
    shown_texts_.erase(shown_order_.front());
    shown_order_.pop_front();
  }
  return true;
}

bool SessionDispatcher::HandleInstantRead(Received& r) {
  if (!ReadSession(r, true)) return false;
  // Marking comes before the sending below, or the text just confirmed would still count as unread
  // and go out again.
  if (!Ignored(r.session)) store_.mark_read(r.data, r.session->Outgoing.PIN);
  store_.send_unread_messages(r.session->Outgoing.PIN);
  return true;
}

bool SessionDispatcher::HandleSync(Received& r) {
  store_.DisassembleRowData(r.data);
  return true;
}

bool SessionDispatcher::HandleStartCall(Received& r) {
  // Asked before ReadSession, which takes the session off the front of r.data. A call that is
  // already known is dropped here, so a repeated "start_call" does not ring twice.
  if (sessions_.ParseSessionExists(r.data)) {
    Log("start_call for the known call " + Shown(HeadField(r.data)) + " ignored");
    return false;
  }
  if (!ReadSession(r, true)) return false;
  const SessionPtr s = r.session;
  if (!LiveContact(*s) || Ignored(s) || !Authorised(*s)) {
    Log("start_call from " + Shown(s->Outgoing.PIN) + ", who is no authorised contact, ignored");
    return false;
  }
  Raise(OnIncomingCall, *s);
  return true;
}

// Sets up both ends of the media tunnel for an answered call, then announces the start. The
// contact gets its stream numbers before "call_started", and the supernode gets all four with the
// contact's PIN.
bool SessionDispatcher::HandleAnswerCall(Received& r) {
  if (!sessions_.ParseSessionExists(r.data) || !ReadSession(r, false)) return false;
  const SessionPtr s = r.session;
  if (!LiveContact(*s) || Ignored(s) || !Authorised(*s)) return false;
  uint16_t a = 0, b = 0, c = 0, d = 0;
  // All four start at 0, so the loop runs at least once. A draw of 5, 9, 5, 7 is thrown away
  // because a equals c.
  while (a == b || c == d || a == c || b == d) {
    a = RandomSsrc();
    b = RandomSsrc();
    c = RandomSsrc();
    d = RandomSsrc();
  }
  const std::string contact = s->Outgoing.PIN;
  // The two ends use different pairs. With a=1, b=2, c=3 and d=4 the contact is sent 3 and 2,
  // which its HandleCallTunnel passes on in that order, while this side sets 1 and 4 below.
  SendTo(contact, "call_tunnel|" + s->GetSerialized() + "|" + std::to_string(c) + "|" +
                      std::to_string(b));
  RtpStart start;
  start.ssrc[0] = a;
  start.ssrc[1] = b;
  start.ssrc[2] = c;
  start.ssrc[3] = d;
  start.pin = contact;
  options_.send_raw(CMD_RTP_START, BuildRtpStart(start));
  Raise(options_.hooks.set_rtp_tunnel, a, d);
  const std::string started = "call_started|" + s->GetSerialized();
  SendTo(contact, started);
  // The text sent to the contact is also dispatched here, so both ends start the call through the
  // same command.
  Dispatch(started, MessageOrigin{});
  return true;
}

bool SessionDispatcher::HandleStopCall(Received& r) {
  if (!sessions_.ParseSessionExists(r.data)) {
    Log("stop_call for the unknown call " + Shown(HeadField(r.data)) + " ignored");
    return false;
  }
  if (!ReadSession(r, false)) return false;
  const SessionPtr s = r.session;
  // Sent ahead of the contact tests, so the relay is told to stop even if the contact was removed
  // or ignored during the call.
  options_.send_raw(CMD_RTP_STOP, s->Outgoing.PIN);
  if (!LiveContact(*s) || Ignored(s) || !Authorised(*s)) return false;
  // With no listener for the end of a call the session is freed here; otherwise this method leaves
  // it to the listener.
  if (OnEndAVCall) {
    RaiseByRef(OnEndAVCall, s);
  } else {
    Free(s);
  }
  return true;
}

bool SessionDispatcher::HandleCallStarted(Received& r) {
  if (!sessions_.ParseSessionExists(r.data) || !ReadSession(r, false)) return false;
  if (Ignored(r.session)) return false;
  // The devices are switched to this session before the new call is announced.
  Raise(options_.hooks.turn_devices_by_session, *r.session);
  RaiseByRef(OnNewAVCall, r.session);
  return true;
}

bool SessionDispatcher::HandleCallTunnel(Received& r) {
  if (!ReadSession(r, false) || Ignored(r.session)) return false;
  const auto first = ParseDecimal<uint16_t>(NextField(r.data));
  const auto second = ParseDecimal<uint16_t>(r.data);
  // Both numbers must be readable before any hook runs, so a damaged command cannot leave the
  // tunnel half set.
  if (!first || !second) return false;
  Raise(options_.hooks.turn_devices_by_session, *r.session);
  Raise(options_.hooks.set_rtp_tunnel, *first, *second);
  return true;
}

// Common body of the pause, microphone and video commands: the session must already exist, and
// whatever follows it in the data goes to the event unread.
bool SessionDispatcher::HandleToggle(
    Received& r,
    const std::function<void(const TZEMNetworkSession&, const std::string&)>& event) {
  if (!sessions_.ParseSessionExists(r.data) || !ReadSession(r, false)) return false;
  if (Ignored(r.session)) return false;
  Raise(event, *r.session, r.data);
  return true;
}

bool SessionDispatcher::HandleCallPauseToggle(Received& r) {
  return HandleToggle(r, OnCallPauseToggle);
}
bool SessionDispatcher::HandleCallMicrophoneToggle(Received& r) {
  return HandleToggle(r, OnCallMicToggle);
}
bool SessionDispatcher::HandleCallVideoToggle(Received& r) {
  return HandleToggle(r, OnCallVideoToggle);
}

bool SessionDispatcher::HandleStartFileTransfer(Received& r) {
  if (!sessions_.ParseSessionExists(r.data) || !ReadSession(r, false)) return false;
  if (Ignored(r.session)) return false;
  // Reached only for a session that exists already, so this command cannot open a transfer by
  // itself.
  RaiseByRef(OnFileTransferStart, r.session);
  return true;
}

bool SessionDispatcher::HandleDisconnect(Received& r) {
  Raise(OnContactDisconnect, r.data);
  return true;
}

}  // namespace taliq::overlay
