// The address-book family of the store: locations, contacts, groups, their mappings and the
// favourites.
#include <set>

#include "identity/profile_records.h"
#include "identity/profile_records_internal.h"
#include "identity/tuid.h"

namespace taliq::identity {

namespace {

using records::Now;

// Gate shared by lookups and deletes, tested before the store lock is taken. The methods that
// append rows test SignedIn and the table's presence themselves, just before the append.
bool OpenAndSignedIn(tuid& u) { return u.RemoteQueryPresent() && u.SignedIn(); }

// The live rows of `table` that match every condition.
std::vector<int64_t> Live(tuid& u, std::string_view table, const std::vector<Condition>& key) {
  return u.store().FindRows(table, key, RowFilter::kLive);
}

// With any_of left false a row has to meet every condition in `key`; with true, one match is
// enough. Soft-deleted rows are never returned.
std::optional<int64_t> FirstLive(tuid& u, std::string_view table,
                                 const std::vector<Condition>& key, bool any_of = false) {
  return u.store().FindRow(table, key, any_of, RowFilter::kLive);
}

// Both conditions carry the same text, so this key only makes sense with any_of true: a caller may
// then pass either a group's name or its id.
std::vector<Condition> GroupKey(std::string_view name) {
  return {{"name", Value(name)}, {"group_id", Value(name)}};
}

}  // namespace

bool ProfileRecords::location_exists(std::string_view id) {
  tuid& u = self();
  if (!OpenAndSignedIn(u)) return false;
  auto lock = u.store().Lock();
  return FirstLive(u, "location", {{"location_id", Value(id)}}).has_value();
}

void ProfileRecords::location_delete(std::string_view id) {
  tuid& u = self();
  if (!OpenAndSignedIn(u)) return;
  auto lock = u.store().Lock();
  if (auto row = FirstLive(u, "location", {{"location_id", Value(id)}})) {
    SoftDelete("location", {*row});
  }
}

bool ProfileRecords::contact_exists(std::string_view pin, bool del) {
  tuid& u = self();
  if (!OpenAndSignedIn(u)) return false;
  auto lock = u.store().Lock();
  if (pin == u.fPersonalPIN || !u.store().HasTable("contact")) return false;
  // The filter alone decides which question is answered, so a PIN with both a live and a deleted
  // row gives true for either value of `del`.
  return u.store()
      .FindRow("contact", {{"pin", Value(pin)}}, false, del ? RowFilter::kDeleted : RowFilter::kLive)
      .has_value();
}

int32_t ProfileRecords::deleted_contacts_index(std::string_view pin) {
  tuid& u = self();
  if (!OpenAndSignedIn(u)) return -1;
  auto lock = u.store().Lock();
  if (!u.store().HasTable("contact")) return -1;
  auto row = u.store().FindRow("contact", {{"pin", Value(pin)}}, false, RowFilter::kDeleted);
  // PositionOf counts live and deleted rows alike, the same numbering RowAt uses with kAny. If the
  // table's row ids are 4, 7 and 9 and the deleted contact is row 9, the result is 2.
  return row ? PositionOf("contact", *row) : -1;
}

void ProfileRecords::contact_add(std::string_view pin, std::string_view alias,
                                 std::string_view text, uint8_t access_level, bool ocp) {
  tuid& u = self();
  auto lock = u.store().Lock();
  if (pin == u.fPersonalPIN) return;
  // One set of values serves both paths below. In a revived row the zero "_del_" is what brings it
  // back, and the fresh "_upd_" lets it win over older copies in a merge.
  Row values{{"_upd_", Now()},     {"_del_", 0},        {"pin", Value(pin)},
             {"alias", Value(alias)}, {"text", Value(text)}, {"ocp", ocp},
             {"auth", access_level}};
  // A live contact stays as it is, even beside an older deleted row of the same PIN.
  if (contact_exists(pin, false)) return;
  // The nested calls take the store lock again while this method holds it, so the lock has to be
  // re-entrant on one thread. Holding it throughout keeps the row found here valid until the
  // update.
  if (contact_exists(pin, true)) {
    // Revived in place, so the contact keeps its position and its history.
    if (auto row = u.store().RowAt("contact", deleted_contacts_index(pin), RowFilter::kAny)) {
      u.store().UpdateRow("contact", *row, values);
    }
    // Returns whether or not the row was updated, so a PIN with a deleted row never gets a second
    // one appended.
    return;
  }
  // A false from contact_exists can also mean that a guard failed, so it doesn't prove the table
  // can be written; hence these checks before the append.
  if (!u.SignedIn() || !u.store().HasTable("contact")) return;
  u.store().AppendRow("contact", values);
}

void ProfileRecords::contact_delete(std::string_view pin) {
  tuid& u = self();
  if (!OpenAndSignedIn(u)) return;
  auto lock = u.store().Lock();
  auto row = FirstLive(u, "contact", {{"pin", Value(pin)}});
  if (!row) return;
  SoftDelete("contact", {*row});
  SoftDelete("group_map", Live(u, "group_map", {{"pin", Value(pin)}}));
  // A message from `pin` to itself matches both columns; the set keeps its id once, so the row is
  // stamped once.
  std::set<int64_t> messages;
  for (const char* column : {"from_msg", "to_msg"}) {
    for (int64_t id : Live(u, "message", {{column, Value(pin)}})) messages.insert(id);
  }
  SoftDelete("message", {messages.begin(), messages.end()});
}

bool ProfileRecords::group_exists(std::string_view name) {
  tuid& u = self();
  if (!OpenAndSignedIn(u)) return false;
  auto lock = u.store().Lock();
  return FirstLive(u, "group", GroupKey(name), true).has_value();
}

void ProfileRecords::group_add(std::string_view name, bool do_log) {
  tuid& u = self();
  std::string group_id;
  {
    auto lock = u.store().Lock();
    // Since group_exists matches ids too, a name equal to an existing group's id is also refused.
    // Returning here skips the log message as well.
    if (group_exists(name) || !u.SignedIn() || !u.store().HasTable("group")) return;
    group_id = NewRecordId();
    // Prefixed in place: GCC 12 misreads "@" + a temporary as an overlapping copy.
    group_id.insert(group_id.begin(), '@');
    u.store().AppendRow("group", {{"_upd_", Now()},
                                  {"_del_", 0},
                                  {"group_id", Value(group_id)},
                                  {"name", Value(name)}});
  }
  if (!do_log) return;
  // The entry is addressed from the own PIN to the new group id and marked read. It runs after the
  // block above has released its lock, because log_message may also send to other devices.
  log_message(u.store().application_id(), u.fPersonalPIN, group_id,
              "Group <b>" + records::EscapeCaption(name) + "</b> created.",
              static_cast<uint32_t>(Now()), mtGroup, true, NewRecordId());
}

void ProfileRecords::group_delete(std::string_view name) {
  tuid& u = self();
  if (!OpenAndSignedIn(u)) return;
  std::string group_id;
  std::string group_name;
  {
    auto lock = u.store().Lock();
    auto row = FirstLive(u, "group", GroupKey(name), true);
    if (!row) return;
    // `name` may be the id, so both texts come from the row: the mappings need the id and the log
    // needs the name. Deleting "@0A1B2C3D4E", a group named "A&B", logs "Group <b>A&amp;B</b>
    // deleted."
    group_id = u.store().ReadCell("group", *row, "group_id").AsText();
    group_name = u.store().ReadCell("group", *row, "name").AsText();
    SoftDelete("group", {*row});
    SoftDelete("group_map", Live(u, "group_map", {{"group_map_id", Value(group_id)}}));
  }
  log_message(u.store().application_id(), u.fPersonalPIN, group_id,
              "Group <b>" + records::EscapeCaption(group_name) + "</b> deleted.",
              static_cast<uint32_t>(Now()), mtGroup, true, NewRecordId());
}

bool ProfileRecords::group_in(std::string_view filter, std::string_view pin) {
  if (filter.empty()) return true;
  tuid& u = self();
  auto lock = u.store().Lock();
  if (!group_exists(filter)) return false;
  const std::string group_id = u.GetGroupValue(filter, "group_id").AsText();
  if (group_id.empty()) return true;
  // An empty text is taken as no mapping.
  return !u.GetGroupMapValue(group_id, pin).AsText().empty();
}

bool ProfileRecords::group_map_pin(std::string_view group, std::string_view pin) {
  tuid& u = self();
  if (!OpenAndSignedIn(u)) return false;
  auto lock = u.store().Lock();
  return FirstLive(u, "group_map", {{"group_map_id", Value(group)}, {"pin", Value(pin)}})
      .has_value();
}

// `group` is stored as given and must be a group id, since group_delete finds mappings by id. A
// soft-deleted mapping isn't revived as a contact is; a new row is appended beside it.
void ProfileRecords::group_map(std::string_view group, std::string_view pin) {
  tuid& u = self();
  auto lock = u.store().Lock();
  if (!u.SignedIn() || group_map_pin(group, pin) || !u.store().HasTable("group_map")) return;
  u.store().AppendRow("group_map", {{"_upd_", Now()},
                                    {"_del_", 0},
                                    {"group_map_id", Value(group)},
                                    {"pin", Value(pin)}});
}

void ProfileRecords::group_unmap(std::string_view group, std::string_view pin) {
  tuid& u = self();
  if (!OpenAndSignedIn(u)) return;
  auto lock = u.store().Lock();
  SoftDelete("group_map", Live(u, "group_map", {{"group_map_id", Value(group)}, {"pin", Value(pin)}}));
}

void ProfileRecords::SetGroupValue(std::string_view id, std::string_view column,
                                   const Value& value) {
  tuid& u = self();
  if (!OpenAndSignedIn(u)) return;
  std::optional<int64_t> row;
  {
    auto lock = u.store().Lock();
    row = FirstLive(u, "group", GroupKey(id), true);
    if (!row) return;
    // "_upd_" changes in the same update as the column, so a merge sees the new value as newer.
    u.store().UpdateRow("group", *row, {{std::string(column), value}, {"_upd_", Now()}});
  }
  // SendRow takes the lock itself, reads the row afresh and sends after releasing it, so the
  // devices get the whole row as it stands then, not just this column.
  SendRow("group", *row);
}

bool ProfileRecords::favorite_exists(std::string_view name) {
  tuid& u = self();
  if (!OpenAndSignedIn(u)) return false;
  auto lock = u.store().Lock();
  return FirstLive(u, "favorite", {{"favorite_id", Value(name)}}).has_value();
}

void ProfileRecords::favorite_add(std::string_view full_path, std::string_view full_name,
                                  int64_t size, uint32_t time) {
  tuid& u = self();
  auto lock = u.store().Lock();
  // The full path is the key. Adding a known path again leaves its stored name, size and time
  // untouched.
  if (favorite_exists(full_path) || !u.SignedIn() || !u.store().HasTable("favorite")) return;
  u.store().AppendRow("favorite", {{"_upd_", Now()},
                                   {"_del_", 0},
                                   {"favorite_id", Value(full_path)},
                                   {"name", Value(full_name)},
                                   {"size", size},
                                   {"time_msg", time}});
}

void ProfileRecords::favorite_delete(std::string_view name) {
  tuid& u = self();
  if (!u.fauth() || !OpenAndSignedIn(u)) return;
  auto lock = u.store().Lock();
  SoftDelete("favorite", Live(u, "favorite", {{"favorite_id", Value(name)}}));
}

}  // namespace taliq::identity
