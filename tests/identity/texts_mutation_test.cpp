// Seeded mutation tests of the identity store's readers of outside input: row texts received
// from other devices and schema texts. Run in the sanitizer stage; a failure names its seed
// (tests/support/mutation.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity/row_text.h"
#include "identity/schema.h"
#include "tests/support/mutation.h"

namespace taliq::identity {
namespace {

TEST(TextsMutationTest, RowTexts) {
  const std::vector<std::string> valid = {
      "contact|7|1700000123|1|\"Bob\"|\"5xY9a1B2\"|null|null|2|null|1|12|0",
      "profile|1|10|\"alias\"|\"Bo%7Cb\"",
      "group|3|5|\"@ab12\"|\"Family\"",
      "group_map|4|5|\"@ab12\"|\"5xY9a1B2\"",
      "message|1|10|\"a\"|0|\"b\"|\"hi %25 there\"|0|5|0|\"u-1\"",
      "favorite|2|0|\"f-1\"|\"B\"|null|9",
      "crypto|1|1|65535|\"o\"|\"c\"|\"k\"|1|-9223372036854775808",
  };
  test::RunMutations(valid, [](const std::string& text) {
    ReceivedRow row;
    const RowTextStatus status = ParseRowText(text, &row);
    if (status != RowTextStatus::kApplied) return;
    // An applied row names a profile table, carries every key column, and reads back the same.
    const std::vector<std::string_view> keys = RowMatchColumns(row.table);
    ASSERT_FALSE(keys.empty()) << row.table;
    ASSERT_EQ(row.match.size(), keys.size());
    Row stored = row.values;
    stored["id"] = Value(row.id);
    if (row.update_time == 0) stored["_upd_"] = Value(0);
    ReceivedRow again;
    ASSERT_EQ(ParseRowText(AssembleRowText(row.table, stored), &again), RowTextStatus::kApplied);
    EXPECT_EQ(again.match, row.match);
    for (const auto& [column, value] : row.values) {
      if (column != "_upd_" && column != "_del_") {
        EXPECT_EQ(again.values[column], value) << column;
      }
    }
  });
}

TEST(TextsMutationTest, SchemaTexts) {
  const std::vector<std::string> valid = {std::string(LocalSchemaText()),
                                          std::string(ProfileSchemaText()),
                                          "t{\n  a:int:5;\n  b:string:x:8;\n}\nkeys{\n  k:bool:true;\n}"};
  test::RunMutations(valid, [](const std::string& text) {
    std::optional<Schema> schema = ParseSchema(text);
    if (!schema) return;
    for (const SchemaTable& table : schema->tables) {
      EXPECT_FALSE(table.name.empty());
      for (const SchemaAttribute& a : table.attributes) EXPECT_FALSE(a.name.empty());
    }
  }, 1500);
}

}  // namespace
}  // namespace taliq::identity
