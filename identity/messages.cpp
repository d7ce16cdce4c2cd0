// The message log of the profile: logging, sending, resending, confirming and reading chat and
// system messages.
#include <algorithm>
#include <optional>
#include <set>

#include "foundation/text_clean.h"
#include "identity/profile_records.h"
#include "identity/profile_records_internal.h"
#include "identity/tuid.h"

namespace taliq::identity {

namespace {

// The caller lowers the filter beforehand; only the text is lowered here. An empty filter is found
// in every text.
bool Contains(std::string_view text, std::string_view lowered_filter) {
  return AsciiLower(text).find(lowered_filter) != std::string::npos;
}

}  // namespace

// Appends the row under the store's lock and passes it to SendRow afterwards. Nothing is logged
// unless the user is signed in and authorised and the table exists.
void ProfileRecords::log_message(uint8_t app_id, std::string_view pin_from,
                                 std::string_view pin_to, std::string_view msg, uint32_t timing,
                                 TUniversalMessageType type, bool isread,
                                 std::string_view unique) {
  tuid& u = self();
  if (!u.SignedIn() || !u.fauth()) return;
  int64_t id = 0;
  {
    auto lock = u.store().Lock();
    if (!u.store().HasTable("message")) return;
    id = u.store().AppendRow("message", {{"from_msg", Value(pin_from)},
                                         {"app", app_id},
                                         {"to_msg", Value(pin_to)},
                                         {"msg", Value(msg)},
                                         {"type_msg", UniversalMessageTypeToInt(type)},
                                         {"time_msg", timing},
                                         {"isread", isread ? 1 : 0},
                                         {"unique_msg", Value(unique)},
                                         {"_upd_", records::Now()},
                                         {"_del_", 0}});
    // An own unread message still awaits its receipt, so its row is noted for mark_read to find
    // without a search.
    if (!isread && pin_from == u.fPersonalPIN) NoteSentRow(unique, id);
  }
  // Outside the inner block, so this function's lock is already released.
  SendRow("message", id);
}

// Logs the message as unread and then sends it. The row and the sent text carry the same id, which
// lets mark_read match a later receipt to the row.
void ProfileRecords::contact_SendMessage(std::string_view pin, std::string_view message) {
  tuid& u = self();
  if (!u.SignedIn()) return;
  const std::string id = NewRecordId();
  log_message(u.store().application_id(), u.fPersonalPIN, pin, message,
              static_cast<uint32_t>(records::Now()), mtChat, false, id);
  // The session is shared, so both PINs are set right before it is serialised.
  u.session.Incoming.PIN = u.fPersonalPIN;
  u.session.Outgoing.PIN = std::string(pin);
  u.send_messages(pin, "instant_pm|" + u.session.GetSerialized() + "|" + id + "|" +
                           std::string(message));
}

// Resends at most one waiting chat message per call. resend_after_ holds, for each contact, the
// last row looked at, so repeated calls walk forward: with rows 5, 9 and 12 unread and not yet in
// SendIDs, three calls send one each and a fourth finds nothing.
void ProfileRecords::send_unread_messages(std::string_view pin) {
  tuid& u = self();
  if (!u.SignedIn()) return;
  std::string text;
  {
    auto lock = u.store().Lock();
    TableStore& store = u.store();
    if (!store.HasTable("message")) return;
    auto cursor = resend_after_.find(pin);
    if (cursor == resend_after_.end()) cursor = resend_after_.emplace(std::string(pin), 0).first;
    const std::vector<Condition> unsent = {{"isread", Value(0)},
                                           {"type_msg", UniversalMessageTypeToInt(mtChat)},
                                           {"to_msg", Value(pin)}};
    while (text.empty()) {
      const std::optional<int64_t> id =
          store.FindRowAfter("message", cursor->second, unsent, RowFilter::kLive);
      if (!id) {
        // Nothing newer waits: later calls start after the last row there is now.
        cursor->second = std::max(cursor->second, store.LastRowId("message"));
        break;
      }
      // Advanced before the duplicate check, since continue would otherwise find the same row
      // forever.
      cursor->second = *id;
      Row row = store.ReadRow("message", *id);
      const std::string unique = row["unique_msg"].AsText();
      // SendIDs holds the ids resent so far; insert reports false for one already there, and the
      // search moves on to the next row.
      if (!SendIDs.insert(unique).second) continue;
      NoteSentRow(unique, *id);
      u.session.Incoming.PIN = u.fPersonalPIN;
      u.session.Outgoing.PIN = std::string(pin);
      text = "instant_sync|" + u.session.GetSerialized() + "|" + unique + "|" +
             std::to_string(row["time_msg"].AsInt()) + "|" + row["msg"].AsText();
    }
  }
  // Sent after the block above has released its lock; text is empty when no row was left to
  // resend.
  if (!text.empty()) u.send_messages(pin, text);
}

void ProfileRecords::NoteSentRow(std::string_view unique, int64_t id) {
  if (unique.empty()) return;
  // Bounds the memory by dropping all entries at once. That loses no receipts, because mark_read
  // falls back to searching the table.
  if (sent_rows_.size() >= kSentRowsKept) sent_rows_.clear();
  sent_rows_[std::string(unique)] = id;
}

// Tries the row remembered in sent_rows_ first and searches the table only if that gives no match.
// Either way both the message id and the recipient must fit; otherwise nothing is changed.
void ProfileRecords::mark_read(std::string_view id, std::string_view pin) {
  tuid& u = self();
  if (!u.SignedIn()) return;
  auto lock = u.store().Lock();
  // A receipt confirms only a message sent to the contact it came from: ids are chosen by
  // their senders, so one contact could otherwise name another contact's message.
  std::optional<int64_t> row;
  if (const auto known = sent_rows_.find(id); known != sent_rows_.end()) {
    Row kept = u.store().ReadRow("message", known->second);
    // The remembered row number is only a hint, so the row's own id is compared before it is used;
    // a stale entry is erased.
    if (kept["unique_msg"].AsText() == id) {
      if (kept["to_msg"].AsText() == pin) {
        // A text confirmed already (a receipt for its resending) stays as it is.
        if (kept["isread"].AsInt() != 0) return;
        row = known->second;
      }
    } else {
      sent_rows_.erase(known);
    }
  }
  if (!row) {
    // kAny rather than the kLive used by the other queries here, so the search is not limited to
    // live rows.
    row = u.store().FindRow("message", {{"unique_msg", Value(id)}, {"to_msg", Value(pin)}}, false,
                            RowFilter::kAny);
  }
  if (row) u.store().UpdateRow("message", *row, {{"isread", Value(1)}, {"_upd_", records::Now()}});
}

// Walks the rows of this application in the reverse of FindRows' order and keeps those with pin on
// either side and a time within both limits, inclusive. A filter then matches, ignoring ASCII
// case, the contact's alias, its PIN or the message text.
TZEMMessaginResult ProfileRecords::get_messages(std::string_view pin, std::string_view filter,
                                                double time_from, double time_to) {
  TZEMMessaginResult result;
  tuid& u = self();
  if (!u.SignedIn()) return result;
  auto lock = u.store().Lock();
  TableStore& store = u.store();
  const std::string lowered = AsciiLower(filter);
  // The contact that decides whether a row passes the filter.
  auto passes = [&](std::string_view contact_pin, const std::string& msg) {
    return Contains(u.GetContactValue(contact_pin, "alias").AsText(), lowered) ||
           Contains(contact_pin, lowered) || Contains(msg, lowered);
  };
  std::vector<int64_t> ids =
      store.FindRows("message", {{"app", Value(store.application_id())}}, RowFilter::kLive);
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    Row row = store.ReadRow("message", *it);
    const std::string from = row["from_msg"].AsText();
    const std::string to = row["to_msg"].AsText();
    if (from != pin && to != pin) continue;
    const auto time = static_cast<double>(row["time_msg"].AsInt());
    if (time < time_from || time > time_to) continue;
    const std::string msg = row["msg"].AsText();
    const bool to_contact = contact_exists(to, false);
    const bool from_contact = contact_exists(from, false);
    if (!filter.empty()) {
      // The recipient is tried first, and the sender counts only if the recipient is no contact.
      // If neither is one, there is no contact to match and a filtered query drops the row.
      if (to_contact) {
        if (!passes(to, msg)) continue;
      } else if (from_contact) {
        if (!passes(from, msg)) continue;
      } else {
        continue;
      }
    }
    const bool group = to.starts_with("@") || from.starts_with("@");
    // Without a filter, a row between two non-contacts stays only if it belongs to a group, was
    // sent by the user or has the same PIN on both sides. A message from an unknown sender is thus
    // left out.
    if (!group && !to_contact && !from_contact && from != u.fPersonalPIN && from != to) continue;
    result.push_back({.Type = IntToUniversalMessageType(row["type_msg"].AsInt()),
                      .FromPIN = from,
                      .ToPIN = to,
                      .Msg = msg,
                      .Unique = row["unique_msg"].AsText(),
                      .Time = row["time_msg"].AsInt(),
                      .isread = row["isread"].AsInt() != 0});
  }
  return result;
}

// Counts rows with pin on either side. The set joins both lists so that a row with the same PIN
// twice counts once: {3, 5} and {5, 8} give 3. Neither the application nor the contact rules of
// get_messages apply, so the two can differ.
int32_t ProfileRecords::get_messages_count(std::string_view pin) {
  tuid& u = self();
  if (!u.SignedIn()) return 0;
  auto lock = u.store().Lock();
  std::vector<int64_t> from = u.store().FindRows("message", {{"from_msg", Value(pin)}}, RowFilter::kLive);
  std::vector<int64_t> to = u.store().FindRows("message", {{"to_msg", Value(pin)}}, RowFilter::kLive);
  std::set<int64_t> ids(from.begin(), from.end());
  ids.insert(to.begin(), to.end());
  return static_cast<int32_t>(ids.size());
}

void ProfileRecords::contact_ReceiveMessage(std::string_view pin, std::string_view message) {
  // Only passes the text to the handler, if one is set; logging is not done here.
  if (IncomingCommand) IncomingCommand(std::string(pin), std::string(message));
}

}  // namespace taliq::identity
