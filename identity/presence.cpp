// The signed-in user's presence: the own status, its announcement to the contacts and to the
// user's other devices, the presence timer, and the contact texts sent through the overlay.
#include <string>
#include <vector>

#include "identity/tuid.h"

namespace taliq {
namespace {

constexpr std::chrono::milliseconds kPingInterval{5000};

std::string StatusWord(TZEMContactsOnlineStatus status) {
  std::string text;
  ContactStatusToStr(status, text);
  return text;
}

}  // namespace

// Equal values are dropped here and again in set_force_status, which is why ping() has to move the
// status away before it can announce it anew.
void tuid::SetStatus(TZEMContactsOnlineStatus value) {
  if (value != status_.load()) set_force_status(value);
}

// Writes both PINs into the shared `session` before serializing it, so each call leaves the
// session pointing at `pin`. The status word comes from the stored status, so a caller has to
// store a new status before it builds the text.
std::string tuid::StatusText(std::string_view head, std::string_view pin) {
  session.Incoming.PIN = fPersonalPIN;
  session.Outgoing.PIN = std::string(pin);
  std::string text(head);
  text += '|';
  text += session.GetSerialized();
  text += '|';
  text += StatusWord(status_.load());
  for (std::string_view key : {"avatar_key", "alias", "text"}) {
    text += '|';
    text += GetProfileValue(key).AsText();
  }
  return text;
}

std::vector<tuid::ContactPresence> tuid::LiveContacts() {
  // One read of the three columns: a row looked up by its place costs a walk of the table, and
  // a sign-out or a ping with thousands of contacts would walk it thousands of times.
  std::vector<ContactPresence> contacts;
  // The indexes below follow the order of this column list.
  for (const std::vector<Value>& row : GetContactColumns({"pin", "auth", "ocp"})) {
    ContactPresence contact;
    contact.pin = row[0].AsText();
    contact.auth = row[1].AsInt();
    contact.ocp = row[2].AsBool();
    contacts.push_back(std::move(contact));
  }
  return contacts;
}

// The status is stored even when nobody is signed in, but it is announced only after the
// authorised check.
void tuid::set_force_status(TZEMContactsOnlineStatus value) {
  if (value == status_.load()) return;
  status_.store(value);
  if (!authorised_.load()) return;
  // A running timer is restarted, so the next ping comes a full interval after this announcement.
  // A stopped one stays stopped.
  if (ping_timer_ != 0) {
    EnablePingTimer(false);
    EnablePingTimer(true);
  }
  if (OnContactStatusChanged) OnContactStatusChanged(session, StatusWord(value));
  for (const ContactPresence& contact : LiveContacts()) {
    if (contact.auth == 1) send_messages(contact.pin, StatusText("status", contact.pin));
  }
  // The user's other devices get the same text with this device's id as one more field at the end.
  std::string own = StatusText("status", fPersonalPIN);
  own += '|';
  own += options_.device_id;
  send_messages(fPersonalPIN, own);
}

// Announces the unchanged status again. Putting osOffline in its place first gets past the
// equality test in set_force_status, which then stores the old value back. If the status is
// osOffline already, the test still finds it equal and nothing is sent.
void tuid::ping() {
  const TZEMContactsOnlineStatus current = status_.exchange(osOffline);
  set_force_status(current);
}

void tuid::AnnounceSignOut() {
  // The exchange stores osOffline before any text is built, so StatusText carries the new status,
  // and a second call finds it set and sends nothing. Without a sign-in the status is not touched.
  if (!authorised_.load() || status_.exchange(osOffline) == osOffline) return;
  for (const ContactPresence& contact : LiveContacts()) {
    if (contact.auth == 1) send_messages(contact.pin, StatusText("status", contact.pin));
  }
}

// The timer is off during the round and starts again at the end only if it was running before. A
// round that finds nobody signed in returns early and leaves it off.
void tuid::send_ping() {
  const bool running = ping_timer_ != 0;
  EnablePingTimer(false);
  if (!authorised_.load()) return;
  const std::vector<ContactPresence> contacts = LiveContacts();
  for (const ContactPresence& contact : contacts) {
    if (contact.pin.empty() || contact.auth >= 2 || !contact.ocp) continue;
    if (contact.auth == 1) {
      send_messages(contact.pin, StatusText("status", contact.pin));
    } else {
      // Contacts below auth 1 get a fixed "Offline" and none of the profile values that StatusText
      // would add.
      session.Incoming.PIN = fPersonalPIN;
      session.Outgoing.PIN = contact.pin;
      send_messages(contact.pin, "status|" + session.GetSerialized() + "|Offline");
    }
  }
  for (const ContactPresence& contact : contacts) {
    if (contact.pin.empty() || contact.ocp) continue;
    send_messages(contact.pin, StatusText("request", contact.pin));
  }
  if (running) EnablePingTimer(true);
}

void tuid::allOffline() {
  // One lock spans the table checks and both updates, so no other holder of it sees only one table
  // reset. If either table is absent, neither is changed.
  auto lock = store_->Lock();
  if (!store_->HasTable("location") || !store_->HasTable("contact")) return;
  // One statement per table: a sign-in with a thousand contacts waits on this.
  store_->UpdateRows("location", identity::RowFilter::kLive, {{"online", Value(false)}});
  store_->UpdateRows("contact", identity::RowFilter::kLive,
                     {{"status", Value(0)}, {"insync", Value(false)}});
}

// The payload is the receiver's PIN, ";" and the text. Without a SendToSupernodes handler the
// message is dropped, with no sign to the caller.
void tuid::send_messages(std::string_view pin, std::string_view data) {
  if (!SendToSupernodes) return;
  std::string payload(pin);
  payload += ';';
  payload += data;
  SendToSupernodes(CMD_CLIENT_SYNC, payload);
}

void tuid::contact_accept(std::string_view pin) {
  if (!contact_exists(pin, false)) return;
  SetContactValue(pin, "auth", Value(int64_t{1}));
  session.Incoming.PIN = fPersonalPIN;
  session.Outgoing.PIN = std::string(pin);
  send_messages(pin, "accepted|" + session.GetSerialized());
}

// A running timer is stopped in either case, so enabling twice does not leave two behind;
// `ping_timer_` is 0 when none runs. The callback holds `this`, so the timer must be stopped
// before the object goes away.
void tuid::EnablePingTimer(bool enable) {
  platform::MainThread* main_thread = platform::InstalledMainThread();
  if (main_thread == nullptr) return;
  if (ping_timer_ != 0) {
    main_thread->StopTimer(ping_timer_);
    ping_timer_ = 0;
  }
  if (enable) ping_timer_ = main_thread->StartTimer(kPingInterval, [this] { send_ping(); });
}

}  // namespace taliq
