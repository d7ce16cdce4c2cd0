/*
 * Turns table rows into "|"-separated texts and applies received texts to the local tables. Going
 * out, AssembleRowText writes the name, id and stamp, and AssembleRowData adds the fields, each
 * encoded by its column type. Coming in, DisassembleRowData lets ParseRowText check and decode the
 * whole text into a ReceivedRow, and only then looks for a local row and writes it. Both
 * directions walk the schema's attributes in the same order, so a field's position alone tells its
 * column. Nothing is kept between calls.
 */
#include "identity/row_text.h"

#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include "foundation/text_clean.h"
#include "identity/schema.h"

namespace taliq::identity {
namespace {

constexpr std::string_view kCacheSuffix = "_cache";
// Written without quotes, which tells it from a string: the text null travels as "null" with its
// quotes, so it does not begin with this word.
constexpr std::string_view kNull = "null";

// The whole field has to be a number: "12x", "+5", " 5", an empty field and a number too large for
// 64 bits all give nullopt.
std::optional<int64_t> ParseDecimal(std::string_view text) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

// Gives at least one field, even for empty data, so ParseRowText can read the first one untested.
// "a||b" gives three, the middle one empty. The views point into `data` and must not outlive it.
std::vector<std::string_view> SplitBars(std::string_view data) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t bar = data.find('|', start);
    if (bar == std::string_view::npos) {
      fields.push_back(data.substr(start));
      return fields;
    }
    fields.push_back(data.substr(start, bar - start));
    start = bar + 1;
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

Value CellOf(const Row& row, std::string_view column) {
  auto it = row.find(column);
  return it == row.end() ? Value() : it->second;
}

std::string EncodeValue(ColumnType type, const Value& v) {
  if (v.is_null()) return std::string(kNull);
  switch (type) {
    case ColumnType::kBool:
      return v.AsBool() ? "1" : "0";
    case ColumnType::kString:
      return EncodeTextField(v.AsText());
    case ColumnType::kInt:
    case ColumnType::kByte:
    case ColumnType::kWord:
    case ColumnType::kLong: {
      // A value that does not convert to a number is sent as "null", so the receiver keeps its
      // own.
      std::optional<int64_t> n = v.ToInt();
      return n ? std::to_string(*n) : std::string(kNull);
    }
  }
  return std::string(kNull);
}

// One received value field read by its column type; nullopt when it is not a value of that
// type. A field that begins with "null" reads as a null Value (the column keeps its value).
std::optional<Value> DecodeValue(ColumnType type, std::string_view field) {
  if (field.starts_with(kNull)) return Value();
  int64_t low = 0, high = 0;
  switch (type) {
    case ColumnType::kBool:
      // Only "1" is true; "0", "2" and an empty field all read as false and are not reported as
      // malformed.
      return Value(field == "1");
    case ColumnType::kString: {
      std::optional<std::string> text = DecodeTextField(field);
      if (!text) return std::nullopt;
      return Value(std::move(*text));
    }
    case ColumnType::kInt:
      low = std::numeric_limits<int32_t>::min();
      high = std::numeric_limits<int32_t>::max();
      break;
    case ColumnType::kByte:
      // The lower bound stays 0 here and for words, so "-1" is refused as well as "256".
      high = 0xFF;
      break;
    case ColumnType::kWord:
      high = 0xFFFF;
      break;
    case ColumnType::kLong:
      low = std::numeric_limits<int64_t>::min();
      high = std::numeric_limits<int64_t>::max();
      break;
  }
  std::optional<int64_t> n = ParseDecimal(field);
  if (!n || *n < low || *n > high) return std::nullopt;
  return Value(*n);
}

// The local sign-in group that a received group of the same name and an unknown id replaces,
// with the local memberships moved to the received id; nullopt when there is none.
std::optional<int64_t> TakeOverSignInGroup(const ReceivedRow& row, RowTable& groups,
                                           const TableFinder& tables) {
  auto name = row.values.find("name");
  auto id = row.values.find("group_id");
  if (name == row.values.end() || id == row.values.end() || !name->second.is_text() ||
      !IsSignInGroupName(name->second.AsText())) {
    return std::nullopt;
  }
  std::vector<int64_t> same_name = groups.FindRows({{"name", name->second}});
  if (same_name.empty()) return std::nullopt;
  const int64_t local = same_name.front();
  // Read before the caller's UpdateRow replaces it, as the memberships are found by the old id. If
  // the local "Family" has id G1 and the received one G2, the "group_map" rows of G1 are set to G2
  // here, and the group row itself gets G2 from the caller.
  const Value old_id = groups.ReadCell(local, "group_id");
  RowTable* maps = tables("group_map");
  if (maps != nullptr && !old_id.is_null() && old_id != id->second) {
    for (int64_t map : maps->FindRows({{"group_map_id", old_id}})) {
      maps->UpdateRow(map, {{"group_map_id", id->second}});
    }
  }
  return local;
}

}  // namespace

std::string_view SchemaTableName(std::string_view table_object_name) {
  if (table_object_name.ends_with(kCacheSuffix)) {
    table_object_name.remove_suffix(kCacheSuffix.size());
  }
  return table_object_name;
}

// Each column named here must also be a value field of its table, since ParseRowText rejects a row
// that has no value for one of them.
std::vector<std::string_view> RowMatchColumns(std::string_view table) {
  if (table == "contact") return {"pin"};
  if (table == "location") return {"location_id"};
  if (table == "group") return {"group_id"};
  if (table == "group_map") return {"group_map_id", "pin"};
  if (table == "favorite") return {"favorite_id"};
  if (table == "message") return {"unique_msg"};
  if (table == "uri") return {"obfuscated"};
  if (table == "crypto") return {"original"};
  if (table == "profile") return {"data"};
  return {};
}

bool IsSignInGroupName(std::string_view name) { return name == "Family" || name == "Business"; }

std::string EncodeTextField(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : text) {
    // The percent sign is encoded too, or a text that holds "%7C" would come back as a bar. The
    // text a|b becomes "a%7Cb": the bar is 0x7C, so its halves give the digits 7 and C.
    if (c == '%' || c == '|' || c == '"' || c == '\'') {
      out += '%';
      out += kDigits[static_cast<unsigned char>(c) >> 4];
      out += kDigits[static_cast<unsigned char>(c) & 0x0F];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> DecodeTextField(std::string_view field) {
  // Quotes go before the percent sequences are decoded, so a quote that belongs to the text, sent
  // as "%22", survives.
  std::string unquoted = RemoveQuotes(field);
  std::string out;
  for (size_t i = 0; i < unquoted.size(); ++i) {
    char c = unquoted[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // Two more characters must follow: "%7C" passes with i at 0 and size 3, while "%7" is refused.
    if (i + 2 >= unquoted.size()) return std::nullopt;
    int hi = HexValue(unquoted[i + 1]);
    int lo = HexValue(unquoted[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // Skips the two digits, so a decoded character is not read again: "%2541" gives "%41", not
    // "A".
    i += 2;
  }
  return out;
}

std::string AssembleRowData(std::string_view table, const Row& row) {
  const SchemaTable* t = ProfileSchema().Find(SchemaTableName(table));
  if (!t) return {};
  std::string out;
  if (!t->row_table) {
    out += '|';
    out += EncodeValue(ColumnType::kString, CellOf(row, "data"));
    out += '|';
    out += EncodeValue(ColumnType::kString, CellOf(row, "data_value"));
    return out;
  }
  for (const SchemaAttribute& a : t->attributes) {
    out += '|';
    // A column absent from the row still gets its field, as "null"; left out, it would shift all
    // later fields.
    out += EncodeValue(a.type, CellOf(row, a.name));
  }
  return out;
}

std::string AssembleRowText(std::string_view table, const Row& row) {
  std::string_view name = SchemaTableName(table);
  if (!ProfileSchema().Find(name)) return {};
  std::string out(name);
  out += '|';
  out += std::to_string(CellOf(row, "id").AsInt());
  out += '|';
  // The stamp is sent as 32 bits without sign, the range that ParseRowText accepts.
  out += std::to_string(static_cast<uint32_t>(CellOf(row, "_upd_").AsInt()));
  out += AssembleRowData(name, row);
  return out;
}

namespace {

// Columns appended to a table after devices already sent its rows (the contact's public keys):
// a row text without them is whole, and leaves them as they are.
size_t ColumnsAddedLater(std::string_view table) { return table == "contact" ? 2 : 0; }

}  // namespace

RowTextStatus ParseRowText(std::string_view data, ReceivedRow* out) {
  std::vector<std::string_view> fields = SplitBars(data);
  const SchemaTable* t = ProfileSchema().Find(fields[0]);
  if (!t) return RowTextStatus::kIgnored;
  size_t value_count = t->row_table ? t->attributes.size() : 2;
  // If "contact" had 10 attributes, a full text would have 13 fields. One of 11 is also taken,
  // with value_count lowered to 8, but one of 12 is malformed: the later columns are missing
  // together or not at all.
  if (t->row_table && fields.size() + ColumnsAddedLater(t->name) == 3 + value_count) {
    value_count = fields.size() - 3;
  }
  if (fields.size() != 3 + value_count) return RowTextStatus::kMalformed;
  std::optional<int64_t> id = ParseDecimal(fields[1]);
  std::optional<int64_t> update_time = ParseDecimal(fields[2]);
  if (!id || !update_time || *update_time < 0 ||
      *update_time > std::numeric_limits<uint32_t>::max()) {
    return RowTextStatus::kMalformed;
  }

  const std::vector<std::string_view> match_columns = RowMatchColumns(t->name);
  // Tested before the values are decoded, so a bad value in such a row counts as ignored, not
  // malformed.
  if (match_columns.empty()) return RowTextStatus::kIgnored;

  ReceivedRow row;
  row.table = t->name;
  row.id = *id;
  row.update_time = *update_time;
  if (t->row_table) {
    for (size_t i = 0; i < value_count; ++i) {
      const SchemaAttribute& a = t->attributes[i];
      std::optional<Value> v = DecodeValue(a.type, fields[3 + i]);
      if (!v) return RowTextStatus::kMalformed;
      // A null field is left out of the values, so the update does not touch the local column.
      if (!v->is_null()) row.values[a.name] = std::move(*v);
    }
  } else {
    std::optional<Value> key = DecodeValue(ColumnType::kString, fields[3]);
    std::optional<Value> value = DecodeValue(ColumnType::kString, fields[4]);
    if (!key || !value) return RowTextStatus::kMalformed;
    if (!key->is_null()) row.values["data"] = std::move(*key);
    if (!value->is_null()) row.values["data_value"] = std::move(*value);
  }
  for (std::string_view column : match_columns) {
    auto it = row.values.find(column);
    // An empty key names no row: taken as one, it would overwrite an unrelated row of the
    // receiver that has an empty key too.
    if (it == row.values.end() || (it->second.is_text() && it->second.AsText().empty())) {
      return RowTextStatus::kMalformed;
    }
    row.match.emplace_back(std::string(column), it->second);
  }
  // With a stamp of 0 neither column is set, so an existing local row keeps its own stamp and
  // deletion mark.
  if (row.update_time != 0) {
    row.values["_upd_"] = Value(row.update_time);
    row.values["_del_"] = Value(0);
  }
  *out = std::move(row);
  return RowTextStatus::kApplied;
}

RowTextStatus DisassembleRowData(std::string_view data, const TableFinder& tables,
                                 const std::function<void(const std::string&)>& on_modified) {
  ReceivedRow row;
  RowTextStatus status = ParseRowText(data, &row);
  if (status != RowTextStatus::kApplied) return status;
  RowTable* table = tables ? tables(row.table) : nullptr;
  if (!table) return RowTextStatus::kIgnored;
  std::vector<int64_t> found = table->FindRows(row.match);
  std::optional<int64_t> handle;
  if (!found.empty()) handle = found.front();
  // Tried only when no local group has the received id, so a group already known by its id is
  // simply updated.
  if (!handle && row.table == "group") handle = TakeOverSignInGroup(row, *table, tables);
  int64_t target = handle ? *handle : table->AppendRow();
  // The values include the match columns, so a row just appended gets its key here and is found
  // when its next text arrives.
  table->UpdateRow(target, row.values);
  if (on_modified) on_modified(row.table);
  return RowTextStatus::kApplied;
}

}  // namespace taliq::identity
