// Row texts: how one row of a profile table travels between the devices of a user.
//
// A row text is "|"-separated: the table's schema name, the row's "id", its "_upd_" (decimal
// Unix seconds, 32-bit unsigned), then one value field per attribute of the table in schema
// order. A value field is "null" for a column without a value, "1"/"0" for "bool", the decimal
// number for "int", "byte", "word" and "long", and for "string" the text between double
// quotes with "%", "|", '"' and "'" percent-encoded ("%25", "%7C", "%22", "%27"), so that no
// text can shift or corrupt the fields. A key table ("profile") sends one key per row text:
// its two value fields are the key (from "data") and its value (from "data_value"), both as
// texts.
//
// A received row is matched to a local row by the columns that identify it on every device
// (RowMatchColumns), never by the sender's "id": ids are given by each device's own table and
// say nothing about another device's rows.
//
// The functions are pure apart from the table interface they are handed; the store calls them
// on the thread that owns its tables.
#ifndef TALIQ_IDENTITY_ROW_TEXT_H_
#define TALIQ_IDENTITY_ROW_TEXT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "identity/value.h"

namespace taliq::identity {

// A row as column name -> value. A column that is absent reads as null.
using Row = std::map<std::string, Value, std::less<>>;

// The schema name of a table object's name: the name without a trailing "_cache".
std::string_view SchemaTableName(std::string_view table_object_name);

// A lookup key: every (column, value) pair must match.
using RowKey = std::vector<std::pair<std::string, Value>>;

// The columns that identify a row of profile table `table` across the user's devices: "pin"
// (contact), "location_id" (location), "group_id" (group), "group_map_id" and "pin"
// (group_map), "favorite_id" (favorite), "unique_msg" (message), "obfuscated" (uri),
// "original" (crypto), "data" (the key table "profile"). Empty for a table whose rows cannot
// be identified ("transfer", and tables outside the profile schema): such rows are ignored.
std::vector<std::string_view> RowMatchColumns(std::string_view table);

// Group names that every device makes for itself at sign-in; a received group of that name
// takes over the local one (see DisassembleRowData).
bool IsSignInGroupName(std::string_view name);

// "%", "|", '"' and "'" of `text` percent-encoded; the text between double quotes.
std::string EncodeTextField(std::string_view text);
// The text of a string field: every raw quote removed, then percent sequences decoded.
// nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> DecodeTextField(std::string_view field);

// The value fields of `row`, each preceded by "|", in schema order, for the profile-schema
// table named `table` (a trailing "_cache" is ignored). Empty when the profile schema has no
// such table. The store calls it only while a sign-in is authorised.
std::string AssembleRowData(std::string_view table, const Row& row);

// The whole row text: the schema name, "|", the row's "id", "|", its "_upd_" and the value
// fields of AssembleRowData. Empty when the profile schema has no such table.
std::string AssembleRowText(std::string_view table, const Row& row);

// A row text read against the profile schema, ready to be applied.
struct ReceivedRow {
  std::string table;
  int64_t id = 0;
  int64_t update_time = 0;
  // The columns and values that find the local row (RowMatchColumns).
  RowKey match;
  // The columns to set: every field that is not "null", plus "_upd_" := update_time and
  // "_del_" := 0 when update_time is not 0 (a received row is live).
  Row values;
};

enum class RowTextStatus {
  kApplied,
  // Not a table of the profile schema (for example "config"), one the store does not hold, or
  // one whose rows cannot be identified across devices ("transfer").
  kIgnored,
  // Wrong field count, a number that is not a number or is out of its column's range, a
  // broken percent sequence, or a "null" or an empty text in a field that identifies the row.
  kMalformed,
};

// Reads a row text (`data` without the leading "sync|"). On kApplied `out` holds the row;
// nothing is applied.
RowTextStatus ParseRowText(std::string_view data, ReceivedRow* out);

// What applying a row text needs of the in-memory copy of a table.
class RowTable {
 public:
  virtual ~RowTable() = default;
  // The handles of the rows, live or soft-deleted, in table order, whose columns equal every
  // value of `key`.
  virtual std::vector<int64_t> FindRows(const RowKey& key) = 0;
  // The stored cell of a row; null when the row or column does not exist.
  virtual Value ReadCell(int64_t handle, std::string_view column) = 0;
  // Appends a row (its "id" given by the table) and returns its handle.
  virtual int64_t AppendRow() = 0;
  // Sets the given columns of a row and posts it.
  virtual void UpdateRow(int64_t handle, const Row& values) = 0;
};

// The in-memory copy of the schema table `name`, or null when the store holds none.
using TableFinder = std::function<RowTable*(std::string_view name)>;

// Applies a received row text to its table: reads it whole first (a malformed text changes
// nothing), finds the first local row by RowMatchColumns or appends one (its "id" given by the
// local table), sets the received columns and posts the row; then calls `on_modified` with the
// table name when it is set (the store sets it while it forwards received changes, its
// fSyncRemotes).
//
// A received group whose "group_id" is unknown here but whose name is a sign-in group's
// ("Family", "Business") that this device holds under another id takes over that local group:
// the local row gets the received id and the local "group_map" rows of the old id are moved to
// it, so no contact leaves the group. The caller runs the call as one step under its lock.
RowTextStatus DisassembleRowData(std::string_view data, const TableFinder& tables,
                                 const std::function<void(const std::string&)>& on_modified);

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_ROW_TEXT_H_
