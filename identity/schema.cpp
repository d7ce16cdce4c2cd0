/*
 * Parses the compact schema notation and answers lookups of the defaults and types it declares.
 * ParseSchema goes through the text once, gathering characters into a token that ends as a table
 * name at "{" or as an attribute at ";", and ParseAttribute turns the latter into a typed record.
 * The fixed texts are parsed into static constants, so the pointers FindAttribute returns into
 * them stay valid. ProfileDefaultValue and ProfileDefaultType share that lookup and so agree on
 * which "table/name" exists.
 */
#include "identity/schema.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace taliq::identity {
namespace {

bool IsLayout(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Starts with one empty field, so n separators give n + 1 fields and empty ones are kept:
// "a:string:" gives "a", "string" and "". That is how a declared empty default differs from none.
std::vector<std::string> SplitFields(const std::string& text, char separator) {
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == separator) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::optional<SchemaAttribute> ParseAttribute(const std::string& text) {
  std::vector<std::string> f = SplitFields(text, ':');
  if (f.size() < 2 || f.size() > 4 || f[0].empty()) return std::nullopt;
  std::optional<ColumnType> type = ColumnTypeFromName(f[1]);
  if (!type) return std::nullopt;
  SchemaAttribute a;
  a.name = f[0];
  a.type = *type;
  if (f.size() >= 3) a.default_text = f[2];
  if (f.size() == 4 && *type == ColumnType::kString) {
    int size = 0;
    const char* end = f[3].data() + f[3].size();
    auto [ptr, ec] = std::from_chars(f[3].data(), end, size);
    // from_chars stops at the first character that cannot belong to the number, so ptr must reach
    // the end: "20x" is refused, as are an overflowing and a negative size.
    if (f[3].empty() || ec != std::errc() || ptr != end || size < 0) return std::nullopt;
    a.size = size;
  }
  return a;
}

Schema ParseFixed(std::string_view text) {
  // The fixed texts are part of the program; a text that does not parse is a build fault.
  std::optional<Schema> parsed = ParseSchema(text);
  if (!parsed) std::abort();
  return std::move(*parsed);
}

// Splits "table/name" at the first "/"; without one the whole text is the table name.
std::pair<std::string_view, std::string_view> SplitLocation(std::string_view location) {
  size_t slash = location.find('/');
  if (slash == std::string_view::npos) return {location, {}};
  return {location.substr(0, slash), location.substr(slash + 1)};
}

// A location without "/" looks up the empty name, which no attribute has because ParseAttribute
// refuses it, so the result is null.
const SchemaAttribute* FindAttribute(bool local, std::string_view location) {
  auto [table_name, name] = SplitLocation(location);
  const SchemaTable* table = SchemaFor(local).Find(table_name);
  return table ? table->Find(name) : nullptr;
}

}  // namespace

std::optional<ColumnType> ColumnTypeFromName(std::string_view name) {
  if (name == "bool") return ColumnType::kBool;
  if (name == "int") return ColumnType::kInt;
  if (name == "byte") return ColumnType::kByte;
  if (name == "word") return ColumnType::kWord;
  if (name == "long") return ColumnType::kLong;
  if (name == "string") return ColumnType::kString;
  return std::nullopt;
}

std::string_view ColumnTypeName(ColumnType type) {
  switch (type) {
    case ColumnType::kBool:
      return "bool";
    case ColumnType::kInt:
      return "int";
    case ColumnType::kByte:
      return "byte";
    case ColumnType::kWord:
      return "word";
    case ColumnType::kLong:
      return "long";
    case ColumnType::kString:
      return "string";
  }
  return {};
}

const SchemaAttribute* SchemaTable::Find(std::string_view attribute) const {
  for (const SchemaAttribute& a : attributes) {
    if (a.name == attribute) return &a;
  }
  return nullptr;
}

const SchemaTable* Schema::Find(std::string_view table) const {
  for (const SchemaTable& t : tables) {
    if (t.name == table) return &t;
  }
  return nullptr;
}

// For "t{indexed:bool:true;n:string::20;}", "{" opens t, the first ";" makes it a row table, the
// second adds n with an empty default and size 20, and "}" closes it.
std::optional<Schema> ParseSchema(std::string_view text) {
  Schema schema;
  std::string token;
  SchemaTable* table = nullptr;
  bool first_attribute = false;
  for (char c : text) {
    // Layout is dropped inside names and defaults too, so a default text cannot contain a blank.
    if (IsLayout(c)) continue;
    if (!table) {
      if (c == '{') {
        if (token.empty() || schema.Find(token)) return std::nullopt;
        schema.tables.push_back(SchemaTable{token, false, {}});
        // Points into the vector; it stays valid because no further table is added until "}" has
        // set it to null.
        table = &schema.tables.back();
        first_attribute = true;
        token.clear();
      } else if (c == '}' || c == ';' || c == ':') {
        return std::nullopt;
      } else {
        token += c;
      }
      continue;
    }
    if (c == '}') {
      // The last attribute needs its own ";", and an empty "t{}" is refused because "indexed" is
      // still due.
      if (!token.empty() || first_attribute) return std::nullopt;
      table = nullptr;
    } else if (c == ';') {
      std::optional<SchemaAttribute> a = ParseAttribute(token);
      token.clear();
      if (!a) return std::nullopt;
      if (first_attribute) {
        if (a->name != "indexed" || a->type != ColumnType::kBool) return std::nullopt;
        // The "indexed" entry just sets this flag and is not stored as an attribute; without a
        // default it compares unequal, giving a key table.
        table->row_table = a->default_text == "true";
        first_attribute = false;
      } else {
        if (table->Find(a->name)) return std::nullopt;
        table->attributes.push_back(std::move(*a));
      }
    } else if (c == '{') {
      return std::nullopt;
    } else {
      token += c;
    }
  }
  // Text that ends inside a table or after a bare name is refused, while empty text gives a schema
  // with no tables.
  if (table || !token.empty()) return std::nullopt;
  return schema;
}

const Schema& LocalSchema() {
  static const Schema schema = ParseFixed(LocalSchemaText());
  return schema;
}

const Schema& ProfileSchema() {
  static const Schema schema = ParseFixed(ProfileSchemaText());
  return schema;
}

const Schema& SchemaFor(bool local) { return local ? LocalSchema() : ProfileSchema(); }

Value ProfileDefaultValue(bool local, std::string_view location) {
  const SchemaAttribute* a = FindAttribute(local, location);
  if (!a) return Value(false);
  if (!a->default_text) return Value();
  const std::string& d = *a->default_text;
  switch (a->type) {
    case ColumnType::kBool:
      return Value(d == "true");
    case ColumnType::kString:
      return Value(d);
    case ColumnType::kInt:
    case ColumnType::kByte:
    case ColumnType::kWord:
    case ColumnType::kLong: {
      int32_t v = 0;
      const char* end = d.data() + d.size();
      auto [ptr, ec] = std::from_chars(d.data(), end, v);
      // The whole text must be a number that fits 32 bits: "3000000000" overflows and gives null,
      // as do "" and "12a".
      if (d.empty() || ec != std::errc() || ptr != end) return Value();
      return Value(v);
    }
  }
  return Value(false);
}

std::string ProfileDefaultType(bool local, std::string_view location) {
  const SchemaAttribute* a = FindAttribute(local, location);
  return a ? std::string(ColumnTypeName(a->type)) : std::string();
}

}  // namespace taliq::identity
