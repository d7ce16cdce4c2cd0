// The two schema texts of the identity store and their reader.
//
// The local schema declares the tables of this computer's settings database ("config",
// "routers", "failed_routers", "apps"); the profile schema those of the signed-in user's
// profile database. The texts are the one source of every table, column, key, type, default
// and size: the table store builds its tables from them, the accessors take their defaults
// from them, and the row texts exchanged between a user's devices follow their column order.
//
// The texts and the parsed schemas are immutable process-wide constants (parsed once, on first
// use, in a thread-safe way); every function here may be called from any thread.
#ifndef TALIQ_IDENTITY_SCHEMA_H_
#define TALIQ_IDENTITY_SCHEMA_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/value.h"

namespace taliq::identity {

enum class ColumnType { kBool, kInt, kByte, kWord, kLong, kString };

// The type named by a schema type word ("bool", "int", "byte", "word", "long", "string").
std::optional<ColumnType> ColumnTypeFromName(std::string_view name);
// The schema type word of `type`.
std::string_view ColumnTypeName(ColumnType type);

// One attribute of a table declaration: a key of a key table or a column of a row table.
struct SchemaAttribute {
  std::string name;
  ColumnType type = ColumnType::kBool;
  // The default as written; nullopt when the declaration has no default field at all.
  std::optional<std::string> default_text;
  // Length in characters of a "string" attribute; 0 for the other types.
  int size = 0;
};

struct SchemaTable {
  std::string name;
  // "indexed:bool:true": a row table, one column per attribute. Otherwise a key table: one row
  // per key, holding the key in "data" and its value as text in "data_value".
  bool row_table = false;
  // The attributes after "indexed", in declaration order.
  std::vector<SchemaAttribute> attributes;

  // The attribute called `name`, or null.
  const SchemaAttribute* Find(std::string_view name) const;
};

struct Schema {
  std::vector<SchemaTable> tables;

  // The table called `name` (exact, case-sensitive), or null.
  const SchemaTable* Find(std::string_view name) const;
};

// The fixed schema texts.
std::string_view LocalSchemaText();
std::string_view ProfileSchemaText();

// Reads a schema text. Blanks, tabs, carriage returns and line feeds are ignored everywhere.
// Returns nullopt when the text breaks the grammar: a table without "{" or "}", an attribute
// with fewer than two or more than four fields, an unknown type, a table whose first attribute
// is not "indexed" of type "bool", a size that is not a non-negative number, or a repeated
// table or attribute name.
std::optional<Schema> ParseSchema(std::string_view text);

// The parsed fixed schemas.
const Schema& LocalSchema();
const Schema& ProfileSchema();
// LocalSchema() when `local`, else ProfileSchema().
const Schema& SchemaFor(bool local);

// The default of a key or column, addressed as table name, "/" and the key or column name
// (for example "config/thumb_size"), in the local schema when `local` and the profile schema
// otherwise. "bool" defaults are true exactly when the default text is "true"; "int", "byte",
// "word" and "long" defaults are integers; "string" defaults are texts (possibly empty).
// A table or attribute the schema does not name gives false. An attribute declared without a
// default, or with a number default that is not a number, gives null.
Value ProfileDefaultValue(bool local, std::string_view location);

// The type word ("bool", "int", "byte", "word", "long" or "string") of a key or column,
// addressed as for ProfileDefaultValue; empty when the table or attribute is missing.
std::string ProfileDefaultType(bool local, std::string_view location);

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_SCHEMA_H_
