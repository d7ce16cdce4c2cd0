// The accessor family of tuid: one set of steps (find the row, read or write the column, stamp,
// send) over different tables, key columns, row filters and sign-in guards, each call one step
// under the store's lock.
#include <ctime>
#include <string>
#include <vector>

#include "fs/location_type.h"
#include "identity/schema.h"
#include "identity/tuid.h"

namespace taliq {
namespace identity {

// What a caller must have before an accessor touches the store. Admitted turns each value into a
// test: no condition, signed in, or signed in with the profile attached as well.
enum class Guard { kNone, kSignedIn, kProfileAndSignedIn };

// One member of the accessor family: its table, sign-in guard, row filter and write rules.
struct Accessor {
  // A view, not a copy. Deferred writes capture the whole Accessor by value and may run much
  // later, so this must point at text that lives as long as the string literals used below.
  std::string_view table;
  // Whether the table's defaults come from the local schema.
  bool local = false;
  Guard guard = Guard::kNone;
  // Rows a lookup by key admits.
  RowFilter filter = RowFilter::kLive;
  // Whether a write sets "_del_" := 0 on the row.
  bool revive = false;
  // Whether a changed row goes to the user's other devices.
  bool sends = false;
  // Whether an appended row is born soft-deleted (the deleted-contact setter).
  bool append_deleted = false;
  // Whether a lookup matches any one of its key columns instead of all of them.
  bool any_key = false;

  // Tables holding one setting per row, its name in "data" and its value in "data_value". The
  // column is then the same for every setting, so ReadByKey looks up defaults by the setting's
  // name, and WriteByKey stores the value as text.
  bool key_table() const { return table == "config" || table == "profile"; }
};

}  // namespace identity

namespace {

using identity::Condition;
using identity::Guard;
using identity::RowFilter;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// A stored value in the type the schema gives its key or column. Texts of keys that the schema
// does not name stay texts, except the Boolean words that SetConfigValue writes for Booleans.
Value Typed(const Value& stored, std::string_view type) {
  // Null passes through before any type is applied; otherwise a "bool" would turn it into false
  // and a "string" into an empty text, and a missing value could no longer be told from a stored
  // one.
  if (stored.is_null()) return stored;
  if (type == "bool") return Value(stored.AsBool());
  if (type == "string") return stored.is_text() ? stored : Value(stored.AsText());
  // For a key without a schema type, the text "true" becomes the Boolean true, while "True" and
  // "12" stay texts, because the comparison is exact and numbers are not converted.
  if (type.empty()) {
    if (stored.is_text() && (stored.AsText() == "true" || stored.AsText() == "false")) {
      return Value(stored.AsText() == "true");
    }
    return stored;
  }
  // Every other type name is read as an integer: the text "42" gives 42. A value with no integer
  // reading, such as "abc", is returned as stored and not as 0, so nothing is lost.
  std::optional<int64_t> n = stored.ToInt();
  return n ? Value(*n) : stored;
}

// Builds the path under which the schema defaults are looked up, for example "contact" and
// "status" give "contact/status".
std::string Location(std::string_view table, std::string_view name) {
  return std::string(table) + "/" + std::string(name);
}

}  // namespace

// Only these four states count as signed in. Any other value, including a state added later, is
// treated as signed out until it is listed here.
bool tuid::SignedIn() const {
  switch (login_elevation_state.load()) {
    case 2:
    case 7:
    case 9:
    case 11:
      return true;
    default:
      return false;
  }
}

bool tuid::Admitted(const identity::Accessor& m) const {
  switch (m.guard) {
    case Guard::kNone:
      return true;
    case Guard::kSignedIn:
      return SignedIn();
    case Guard::kProfileAndSignedIn:
      return store_->profile_attached() && SignedIn();
  }
  // Reached only if guard holds a value outside the enum; such an accessor is refused.
  return false;
}

// Finds one row by key and returns the cell in its schema type. There are three outcomes: a
// refused guard gives false, a missing row or null cell gives the schema default, and anything
// else goes through Typed.
Value tuid::ReadByKey(const identity::Accessor& m, const std::vector<Condition>& key,
                      std::string_view column) {
  if (!Admitted(m)) return Value(false);
  // For "config" and "profile" the default belongs to the setting, so key "x" gives "profile/x"
  // and not "profile/data_value". Other tables use the column name. The first key condition must
  // therefore be the setting's name.
  const std::string location =
      Location(m.table, m.key_table() ? key.front().second.AsText() : std::string(column));
  auto lock = store_->Lock();
  store_->AwaitPair(m.table);
  std::optional<int64_t> id = store_->FindRow(m.table, key, m.any_key, m.filter);
  if (!id) return identity::ProfileDefaultValue(m.local, location);
  Value v = store_->ReadCell(m.table, *id, column);
  if (v.is_null()) return identity::ProfileDefaultValue(m.local, location);
  return Typed(v, identity::ProfileDefaultType(m.local, location));
}

// Updates the row that matches the key or appends one, then sends it to the user's other devices
// if the accessor says so. Returns true only when the row was written during this call.
bool tuid::WriteByKey(const identity::Accessor& m, const std::vector<Condition>& key,
                      std::string_view column, const Value& value) {
  if (!Admitted(m)) return false;
  std::string payload;
  {
    auto lock = store_->Lock();
    if (!store_->HasTable(m.table)) {
      if (store_->Pending(m.table)) {
        // The column is copied into a string because the caller's view may be gone when this runs;
        // key, value and accessor are copied too. The later call passes through Admitted again, so
        // a write deferred before a sign-out is dropped if the guard then fails.
        store_->Defer(m.table, [this, m, key, column = std::string(column), value] {
          WriteByKey(m, key, column, value);
        });
      }
      // A deferred write also returns false, which keeps SetConfigValue from caching a value that
      // is not stored yet.
      return false;
    }
    // All key columns must match here; any_key applies to reads alone. The filter decides which
    // row is edited: with kLive, a soft-deleted row of the same key is passed over and a new row
    // is appended.
    std::optional<int64_t> id = store_->FindRow(m.table, key, false, m.filter);
    // In key tables a null is stored as null and not as an empty text, so that a later read falls
    // back to the default.
    identity::Row values;
    // Key tables keep every value as text, whatever its type, as the schema's "data_value".
    values[std::string(column)] = m.key_table() && !value.is_null() ? Value(value.AsText()) : value;
    values["_upd_"] = Value(Now());
    if (m.revive) values["_del_"] = Value(0);
    if (id) {
      store_->UpdateRow(m.table, *id, values);
    } else {
      // The key columns are filled in after the value, so on an append the key wins if the written
      // column is itself a key column.
      for (const Condition& c : key) values[c.first] = c.second;
      // "_del_" is 0 for a live row and a time for a deleted one. A row appended through
      // kDeletedContact must carry the time, or the next lookup with its kDeleted filter would not
      // find it.
      values["_del_"] = m.append_deleted ? Value(Now()) : Value(0);
      id = store_->AppendRow(m.table, values);
    }
    // Built while the lock is still held, so the payload shows the row exactly as this write left
    // it.
    payload = SyncPayload(m, *id);
  }
  // Sent after the inner lock is released, so the network callback does not run inside this step.
  // SetConfigValue still holds its own lock here, but kConfig does not send, so its payload is
  // empty.
  Send(payload);
  return true;
}

// Reads a cell by row position. Unlike ReadByKey it reports failure through its return value and
// then leaves result untouched; a null cell is still a success and yields the default.
bool tuid::ReadByIndex(const identity::Accessor& m, int32_t index, bool del,
                       std::string_view column, Value& result) {
  if (!Admitted(m) || index < 0) return false;
  auto lock = store_->Lock();
  store_->AwaitPair(m.table);
  if (index > store_->CountRows(m.table, RowFilter::kAny)) return false;
  // The position counts only the rows that the filter admits, so with del false the same index can
  // name a different row after a deletion.
  std::optional<int64_t> id =
      store_->RowAt(m.table, index, del ? RowFilter::kAny : RowFilter::kLive);
  if (!id) return false;
  const std::string location = Location(m.table, column);
  Value v = store_->ReadCell(m.table, *id, column);
  result = v.is_null() ? identity::ProfileDefaultValue(m.local, location)
                       : Typed(v, identity::ProfileDefaultType(m.local, location));
  return true;
}

// Writes a cell by row position, with the same deferral, stamping and sending as WriteByKey. The
// value is stored in the type it came in, and "_del_" of an existing row is left alone, so editing
// a deleted row does not bring it back.
void tuid::WriteByIndex(const identity::Accessor& m, int32_t index, bool del,
                        std::string_view column, const Value& value) {
  if (!Admitted(m) || index < 0) return;
  std::string payload;
  {
    auto lock = store_->Lock();
    if (!store_->HasTable(m.table)) {
      if (store_->Pending(m.table)) {
        store_->Defer(m.table, [this, m, index, del, column = std::string(column), value] {
          WriteByIndex(m, index, del, column, value);
        });
      }
      return;
    }
    // The bound is the count of all rows, deleted ones included. With 3 rows, index 4 is ignored,
    // while index 3 passes, finds no row and appends a new one.
    if (index > store_->CountRows(m.table, RowFilter::kAny)) return;
    std::optional<int64_t> id =
        store_->RowAt(m.table, index, del ? RowFilter::kAny : RowFilter::kLive);
    identity::Row values{{std::string(column), value}, {"_upd_", Value(Now())}};
    if (id) {
      store_->UpdateRow(m.table, *id, values);
    } else {
      values["_del_"] = Value(0);
      id = store_->AppendRow(m.table, values);
    }
    payload = SyncPayload(m, *id);
  }
  Send(payload);
}

// Returns the message for the other devices, or an empty text when nothing is to be sent, which
// Send ignores. The caller holds the store's lock, and locations_online takes it again, so the
// lock must allow nesting on one thread.
std::string tuid::SyncPayload(const identity::Accessor& m, int64_t id) {
  // The cheap flags come first because locations_online walks the location rows.
  if (!m.sends || !fSyncRemotes.load() || !fauth() || locations_online() <= 0) return {};
  // The receiving devices apply "sync|" and a whole row text (table, id, "_upd_", values).
  return fPersonalPIN + ";sync|" + identity::AssembleRowText(m.table, store_->ReadRow(m.table, id));
}

void tuid::Send(const std::string& payload) {
  if (!payload.empty() && SendToSupernodes) SendToSupernodes(CMD_SYNC, payload);
}

// Answers -1 when the profile is not attached or nobody is signed in, so that callers can tell
// this from an empty table, which gives 0.
int32_t tuid::Count(std::string_view table, bool del) {
  if (!store_->profile_attached() || !SignedIn()) return -1;
  return static_cast<int32_t>(store_->CountRows(table, del ? RowFilter::kAny : RowFilter::kLive));
}

namespace {

using identity::Accessor;

// No guard, so settings can be read and written before sign-in.
constexpr Accessor kConfig{.table = "config", .local = true};
// Reading needs the attached profile, while kProfileWrite below needs only the sign-in: a write
// that comes before its table exists can be deferred, but a read has to answer at once.
constexpr Accessor kProfileRead{.table = "profile", .guard = Guard::kProfileAndSignedIn};
constexpr Accessor kProfileWrite{
    .table = "profile", .guard = Guard::kSignedIn, .revive = true, .sends = true};
constexpr Accessor kLocation{
    .table = "location", .guard = Guard::kSignedIn, .revive = true, .sends = true};
constexpr Accessor kLocationByIndex{
    .table = "location", .guard = Guard::kProfileAndSignedIn, .sends = true};
constexpr Accessor kContact{
    .table = "contact", .guard = Guard::kSignedIn, .revive = true, .sends = true};
// No revive here: editing a deleted contact must leave it deleted.
constexpr Accessor kDeletedContact{.table = "contact",
                                   .guard = Guard::kSignedIn,
                                   .filter = RowFilter::kDeleted,
                                   .sends = true,
                                   .append_deleted = true};
constexpr Accessor kContactByIndex{
    .table = "contact", .guard = Guard::kProfileAndSignedIn, .sends = true};
// A group is found by its id or by its name.
constexpr Accessor kGroup{.table = "group", .guard = Guard::kSignedIn, .any_key = true};
constexpr Accessor kGroupByIndex{
    .table = "group", .guard = Guard::kProfileAndSignedIn, .sends = true};
constexpr Accessor kGroupMap{.table = "group_map"};
constexpr Accessor kFavoriteByIndex{.table = "favorite", .guard = Guard::kProfileAndSignedIn};
constexpr Accessor kRouter{.table = "routers", .local = true, .revive = true};

}  // namespace

// Returns the cache entry of a key, made on first use with its schema type and default, which are
// then not looked up again. A new entry is not yet current, so GetConfigValue still reads the
// store. The caller holds the store's lock, which guards the map.
tuid::ConfigEntry& tuid::ConfigEntryFor(std::string_view key) {
  auto entry = config_values_.find(key);
  if (entry != config_values_.end()) return entry->second;
  const std::string location = Location(kConfig.table, key);
  const identity::SchemaAttribute* attribute =
      identity::SchemaFor(kConfig.local).Find(kConfig.table)->Find(key);
  ConfigEntry fresh;
  if (attribute != nullptr) fresh.type = identity::ColumnTypeName(attribute->type);
  fresh.fallback = identity::ProfileDefaultValue(kConfig.local, location);
  return config_values_.emplace(std::string(key), std::move(fresh)).first->second;
}

// Answers from the cache while the entry is current; otherwise reads the row once, converts it and
// keeps the result. The default is kept in the same way when the row is missing or null.
Value tuid::GetConfigValue(std::string_view key) {
  auto lock = store_->Lock();
  ConfigEntry& known = ConfigEntryFor(key);
  if (known.current) return known.value;
  bool has_table = true;
  std::optional<Value> stored = store_->ReadKeyValue(kConfig.table, key, &has_table);
  if (!has_table) {
    // A table that could not be built yet answers defaults for now, which must not be kept.
    if (!store_->AwaitPair(kConfig.table)) return known.fallback;
    stored = store_->ReadKeyValue(kConfig.table, key);
  }
  known.value = stored && !stored->is_null() ? Typed(*stored, known.type) : known.fallback;
  known.current = true;
  return known.value;
}

// Marks one key, or every key when none is given, to be read again. Type and default stay, since
// they come from the schema and not from the row. It takes no lock itself, so the caller must hold
// the store's lock like the other users of this map.
void tuid::ConfigKeyChanged(std::optional<std::string_view> key) {
  if (!key) {
    for (auto& [name, entry] : config_values_) entry.current = false;
    return;
  }
  if (auto entry = config_values_.find(*key); entry != config_values_.end()) {
    entry->second.current = false;
  }
}

// Writes the setting and refreshes its cache entry under one lock, so no reader can see the new
// row with the old cached value.
void tuid::SetConfigValue(std::string_view key, const Value& value) {
  auto lock = store_->Lock();
  if (!WriteByKey(kConfig, {{"data", Value(key)}}, "data_value", value)) return;
  // The written row is now the first live row of the key (the one a read finds, edited, or the
  // only one, appended), and it holds the value as text: the answer a read of it would give,
  // without reading it back.
  ConfigEntry& known = ConfigEntryFor(key);
  // Goes through text because the table does: for a key without a schema type, writing the integer
  // 5 caches the text "5", just as a read from the table would return it.
  known.value = value.is_null() ? known.fallback : Typed(Value(value.AsText()), known.type);
  known.current = true;
}

Value tuid::GetProfileValue(std::string_view key) {
  return ReadByKey(kProfileRead, {{"data", Value(key)}}, "data_value");
}

void tuid::SetProfileValue(std::string_view key, const Value& value) {
  WriteByKey(kProfileWrite, {{"data", Value(key)}}, "data_value", value);
}

Value tuid::GetLocationValue(std::string_view location_id, std::string_view column) {
  return ReadByKey(kLocation, {{"location_id", Value(location_id)}}, column);
}

void tuid::SetLocationValue(std::string_view location_id, std::string_view column,
                            const Value& value) {
  WriteByKey(kLocation, {{"location_id", Value(location_id)}}, column, value);
}

Value tuid::GetContactValue(std::string_view pin, std::string_view column) {
  return ReadByKey(kContact, {{"pin", Value(pin)}}, column);
}

void tuid::SetContactValue(std::string_view pin, std::string_view column, const Value& value) {
  WriteByKey(kContact, {{"pin", Value(pin)}}, column, value);
}

Value tuid::GetDeletedContactValue(std::string_view pin, std::string_view column) {
  return ReadByKey(kDeletedContact, {{"pin", Value(pin)}}, column);
}

void tuid::SetDeletedContactValue(std::string_view pin, std::string_view column,
                                  const Value& value) {
  WriteByKey(kDeletedContact, {{"pin", Value(pin)}}, column, value);
}

Value tuid::GetGroupValue(std::string_view id, std::string_view column) {
  // The same text is offered as id and as name, and any_key lets either one match.
  return ReadByKey(kGroup, {{"group_id", Value(id)}, {"name", Value(id)}}, column);
}

// Works as a membership test: the row must match both group and pin, and the answer is the stored
// pin, or the column's default when there is no such row.
Value tuid::GetGroupMapValue(std::string_view group_id, std::string_view pin) {
  return ReadByKey(kGroupMap, {{"group_map_id", Value(group_id)}, {"pin", Value(pin)}}, "pin");
}

void tuid::SetGroupMapValue(std::string_view, std::string_view, const Value&) {}

// Router indexes start at 0 and row ids at 1, so index 0 reads id 1. The index is widened before
// the addition, so the largest int32_t does not overflow.
Value tuid::GetRouterValue(int32_t index, std::string_view column) {
  return ReadByKey(kRouter, {{"id", Value(int64_t{index} + 1)}}, column);
}

// Does not use WriteByKey, which would put the requested id into an appended row. If the table
// does not exist yet, the write is dropped and not deferred.
void tuid::SetRouterValue(int32_t index, std::string_view column, const Value& value) {
  auto lock = store_->Lock();
  std::optional<int64_t> id =
      store_->FindRow("routers", {{"id", Value(int64_t{index} + 1)}}, false, RowFilter::kLive);
  identity::Row values{{std::string(column), value}, {"_upd_", Value(Now())}, {"_del_", Value(0)}};
  // A new router row takes the next auto-increment id, whatever the index asked for.
  if (id) {
    store_->UpdateRow("routers", *id, values);
  } else if (store_->HasTable("routers")) {
    store_->AppendRow("routers", values);
  }
}

void tuid::GetFailedRouterValue(int32_t, std::string_view, Value&) {}

void tuid::SetFailedRouterValue(int32_t, std::string_view, const Value&) {}

bool tuid::GetLocationByIndexValue(int32_t index, std::string_view column, Value& result) {
  return ReadByIndex(kLocationByIndex, index, false, column, result);
}

void tuid::SetLocationByIndexValue(int32_t index, std::string_view column, const Value& value) {
  WriteByIndex(kLocationByIndex, index, false, column, value);
}

bool tuid::GetContactByIndexValue(int32_t index, std::string_view column, Value& result, bool del) {
  return ReadByIndex(kContactByIndex, index, del, column, result);
}

// Reads several columns of all live contacts in one pass, each inner vector being one row in the
// order of columns. The result is empty both when the guard refuses and when there are no live
// contacts.
std::vector<std::vector<Value>> tuid::GetContactColumns(const std::vector<std::string>& columns) {
  const identity::Accessor& m = kContactByIndex;
  if (!Admitted(m)) return {};
  auto lock = store_->Lock();
  store_->AwaitPair(m.table);
  std::vector<std::vector<Value>> rows = store_->ReadColumns(m.table, columns, RowFilter::kLive);
  for (size_t c = 0; c < columns.size(); ++c) {
    const std::string location = Location(m.table, columns[c]);
    // Type and default path depend only on the column, so they are worked out once per column and
    // not once per cell.
    const std::string type = identity::ProfileDefaultType(m.local, location);
    for (std::vector<Value>& row : rows) {
      Value& v = row[c];
      v = v.is_null() ? identity::ProfileDefaultValue(m.local, location) : Typed(v, type);
    }
  }
  return rows;
}

void tuid::SetContactByIndexValue(int32_t index, std::string_view column, const Value& value,
                                  bool del) {
  WriteByIndex(kContactByIndex, index, del, column, value);
}

bool tuid::GetGroupByIndexValue(int32_t index, std::string_view column, Value& result, bool del) {
  return ReadByIndex(kGroupByIndex, index, del, column, result);
}

void tuid::SetGroupByIndexValue(int32_t index, std::string_view column, const Value& value,
                                bool del) {
  WriteByIndex(kGroupByIndex, index, del, column, value);
}

bool tuid::GetFavoriteByIndexValue(int32_t index, std::string_view column, Value& result) {
  return ReadByIndex(kFavoriteByIndex, index, false, column, result);
}

void tuid::SetFavoriteByIndexValue(int32_t, std::string_view, const Value&) {}

// Sets every live contact's status to 0 with a single update, then sends each changed row.
void tuid::SetLiveContactsOffline() {
  if (!Admitted(kContactByIndex)) return;
  std::vector<std::string> payloads;
  {
    auto lock = store_->Lock();
    const std::vector<int64_t> ids = store_->UpdateRows(
        "contact", RowFilter::kLive, {{"status", Value(0)}, {"_upd_", Value(Now())}});
    for (int64_t id : ids) {
      std::string payload = SyncPayload(kContactByIndex, id);
      // The conditions SyncPayload tests do not depend on the row, so if one payload is empty the
      // others would be too.
      if (payload.empty()) break;
      payloads.push_back(std::move(payload));
    }
  }
  // Sent after the lock is released, as in WriteByKey.
  for (const std::string& payload : payloads) Send(payload);
}

int32_t tuid::contacts(bool del) { return Count("contact", del); }
int32_t tuid::groups(bool del) { return Count("group", del); }
int32_t tuid::locations() { return Count("location", false); }
int32_t tuid::favorites() { return Count("favorite", false); }
int32_t tuid::group_maps() { return Count("group_map", false); }
int32_t tuid::routers() { return Count("routers", false); }
int32_t tuid::failed_routers() { return Count("failed_routers", false); }

// Counts live location rows that are of a device type and flagged online; 0 when signed out.
// SyncPayload uses it to skip messages nobody would receive.
int32_t tuid::locations_online() {
  if (!SignedIn()) return 0;
  auto lock = store_->Lock();
  int64_t live = store_->CountRows("location", RowFilter::kLive);
  int32_t online = 0;
  for (int64_t i = 0; i < live; ++i) {
    std::optional<int64_t> id = store_->RowAt("location", i, RowFilter::kLive);
    if (!id) break;
    TZEMLocationType type =
        StrToLocation(store_->ReadCell("location", *id, "location_type").AsText());
    if (IsDeviceLocation(type) && store_->ReadCell("location", *id, "online").AsBool()) ++online;
  }
  return online;
}

}  // namespace taliq
