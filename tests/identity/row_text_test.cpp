/*
 * Checks how one table row becomes a line of bar-separated fields and how such a line is applied
 * to the tables of another device. AssembleRowText writes the line, ParseRowText turns it into a
 * ReceivedRow, and DisassembleRowData goes on to look up the table, find the row by its key
 * columns and update or append it. FakeTable stands behind the RowTable interface, and Tables
 * supplies it by name through the finder that DisassembleRowData takes. Within a test the tables
 * keep their rows from step to step, so in the longer tests the order of the received lines
 * matters.
 */
#include "identity/row_text.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "identity/schema.h"

namespace taliq::identity {
namespace {

// An in-memory table with the behaviour the store's copies have: rows in order, an
// auto-increment "id", soft-deleted rows still found.
class FakeTable : public RowTable {
 public:
  // A row matches when each key column is present and equal; a missing column counts as a
  // mismatch, not as null. The handles returned are indexes into rows. An empty key would match
  // every row, because nothing turns the flag off.
  std::vector<int64_t> FindRows(const RowKey& key) override {
    std::vector<int64_t> found;
    for (size_t i = 0; i < rows.size(); ++i) {
      bool all = true;
      for (const auto& [column, value] : key) {
        auto it = rows[i].find(column);
        all = all && it != rows[i].end() && it->second == value;
      }
      if (all) found.push_back(static_cast<int64_t>(i));
    }
    return found;
  }
  // A column the row does not hold reads as a default Value, while a handle out of range throws
  // from at().
  Value ReadCell(int64_t handle, std::string_view column) override {
    const Row& row = rows.at(static_cast<size_t>(handle));
    auto it = row.find(column);
    return it == row.end() ? Value() : it->second;
  }
  // The new row holds nothing but its id until UpdateRow fills it. Rows are added at the end and
  // not removed, so handles given out earlier stay valid.
  int64_t AppendRow() override {
    Row row;
    row["id"] = Value(next_id++);
    rows.push_back(row);
    return static_cast<int64_t>(rows.size() - 1);
  }
  // Writes just the columns passed in and leaves the others alone. The tests rely on this when a
  // null field must keep the stored value.
  void UpdateRow(int64_t handle, const Row& values) override {
    for (const auto& [column, value] : values) rows[static_cast<size_t>(handle)][column] = value;
    ++posts;
  }

  std::vector<Row> rows;
  // Tests that preload rows move this past the ids they used, or set it to a telling number, so
  // that an id given by the table can be told from the sender's.
  int64_t next_id = 1;
  int posts = 0;
};

// std::map does not move its elements when others are added, so the FakeTable references the tests
// hold and the pointers the finder returns stay valid as more tables appear.
class Tables {
 public:
  // Naming a table creates it empty, which is why some tests have a bare tables["contact"]; as a
  // statement: it makes the table known to the finder.
  FakeTable& operator[](const std::string& name) { return tables_[name]; }
  TableFinder finder() {
    // The lookup uses find() so that asking for an unknown table yields nullptr instead of
    // creating it. The lambda captures this, so it must not outlive the Tables object.
    return [this](std::string_view name) -> RowTable* {
      auto it = tables_.find(std::string(name));
      return it == tables_.end() ? nullptr : &it->second;
    };
  }

 private:
  std::map<std::string, FakeTable> tables_;
};

// Mixes the kinds of value a field can take: small and 64-bit numbers, a negative one, both
// booleans, text, and an empty text that must stay distinct from null.
Row ContactRow() {
  Row r;
  r["id"] = Value(4);
  r["_upd_"] = Value(int64_t{1700000000});
  r["status"] = Value(2);
  r["pin"] = Value("1a2B3c4D");
  r["text"] = Value("hi");
  r["notes"] = Value("");
  r["auth"] = Value(1);
  r["insync"] = Value(false);
  r["sync"] = Value(int64_t{-5});
  r["ocp"] = Value(true);
  return r;  // "alias" and "avatar_key" absent: null
}

TEST(RowTextTest, AssembleContactRow) {
  // Each field is preceded by a bar, in schema order. Here status 2 comes first, the absent alias
  // becomes null, the empty notes become a pair of quotes, insync false becomes 0 and ocp true
  // becomes 1. The two nulls at the end are sign_key and box_key.
  EXPECT_EQ(AssembleRowData("contact_cache", ContactRow()),
            "|2|null|\"1a2B3c4D\"|\"hi\"|\"\"|1|null|0|-5|1|null|null");
  // The same fields follow a head made of the table name, the id and the update time.
  EXPECT_EQ(AssembleRowText("contact", ContactRow()),
            "contact|4|1700000000|2|null|\"1a2B3c4D\"|\"hi\"|\"\"|1|null|0|-5|1|null|null");
}

TEST(RowTextTest, AssembleOutsideProfileSchemaIsEmpty) {
  // The row passed in does hold values, so the empty result comes from the table name alone.
  EXPECT_EQ(AssembleRowData("config_cache", ContactRow()), "");
  EXPECT_EQ(AssembleRowText("routers", ContactRow()), "");
  EXPECT_EQ(AssembleRowData("transfer", ContactRow()), "");
}

TEST(RowTextTest, AssembleKeyTableRow) {
  Row r;
  r["id"] = Value(3);
  r["_upd_"] = Value(9);
  r["data"] = Value("alias");
  r["data_value"] = Value("Bo|b");
  // The "_cache" ending is dropped from the name in the head, so a row read from the cache table
  // is addressed to "profile" on the receiving side.
  EXPECT_EQ(AssembleRowText("profile_cache", r), "profile|3|9|\"alias\"|\"Bo%7Cb\"");
}

// Four characters are escaped: the bar, both kinds of quote and the percent sign. The percent sign
// has to be among them, or a text that literally contains %7C would come back as a bar; it is sent
// as %257C and decodes to %7C again. Other text, UTF-8 included, passes unchanged.
TEST(RowTextTest, TextFieldEscaping) {
  const std::pair<const char*, const char*> kCases[] = {
      {"", "\"\""},
      {"Bob", "\"Bob\""},
      {"a|b", "\"a%7Cb\""},
      {"say \"hi\"", "\"say %22hi%22\""},
      {"O'Brien", "\"O%27Brien\""},
      {"100%", "\"100%25\""},
      {"%7C", "\"%257C\""},
      {"null", "\"null\""},
      {"Zoë ☃", "\"Zoë ☃\""},
  };
  for (auto [plain, encoded] : kCases) {
    EXPECT_EQ(EncodeTextField(plain), encoded);
    EXPECT_EQ(DecodeTextField(encoded), plain);
  }
  // Raw quotes are dropped, as an unescaped sender's would be.
  EXPECT_EQ(DecodeTextField("\"Bob\""), "Bob");
  // Raw quotes are dropped inside the text too, not just at its ends.
  EXPECT_EQ(DecodeTextField("B'o\"b"), "Bob");
  EXPECT_EQ(DecodeTextField("%7c"), "|");
  // A percent sign must be followed by two hex digits. Otherwise the decoder returns no value at
  // all, rather than a partly decoded text.
  for (const char* bad : {"\"%\"", "\"%7\"", "\"%G0\"", "%", "ab%z1"}) {
    EXPECT_FALSE(DecodeTextField(bad)) << bad;
  }
}

TEST(RowTextTest, RoundTripKeepsBarsAndQuotes) {
  Tables tables;
  Row sent = ContactRow();
  sent["alias"] = Value("Al | \"the\" 'pal' 100%");
  sent["text"] = Value("|||");
  sent["notes"] = Value("\"'");
  std::string text = AssembleRowText("contact", sent);
  ReceivedRow received;
  // Parsing needs no tables: it checks the line and fills the values, without touching a store.
  ASSERT_EQ(ParseRowText(text, &received), RowTextStatus::kApplied);
  EXPECT_EQ(received.values["alias"], sent["alias"]);
  EXPECT_EQ(received.values["text"], sent["text"]);
  EXPECT_EQ(received.values["notes"], sent["notes"]);
  EXPECT_EQ(received.values["status"], Value(2));
  EXPECT_EQ(received.values["sync"], Value(-5));
  EXPECT_EQ(received.values["ocp"], Value(true));
  EXPECT_EQ(received.values["insync"], Value(false));
  // A null field is left out of the values instead of being stored as null. That is what lets an
  // update skip the column and keep what the receiver has.
  EXPECT_EQ(received.values.count("avatar_key"), 0u);

  // No table has been named yet, so the finder returns nullptr and the line is ignored. Once the
  // next line creates the table, the identical text is applied.
  ASSERT_EQ(DisassembleRowData(text, tables.finder(), nullptr), RowTextStatus::kIgnored);
  tables["contact"];
  ASSERT_EQ(DisassembleRowData(text, tables.finder(), nullptr), RowTextStatus::kApplied);
  const Row& stored = tables["contact"].rows.at(0);
  // The id is not among the compared columns, since the table gives its own: 1 here, where the
  // sender had 4.
  for (const char* column : {"alias", "text", "notes", "pin", "status", "sync", "ocp", "auth"}) {
    EXPECT_EQ(stored.at(column), sent.at(column)) << column;
  }
}

// The loop runs over the schema itself, so a table or column added there is covered without a
// change here.
TEST(RowTextTest, RoundTripEveryProfileTable) {
  for (const SchemaTable& t : ProfileSchema().tables) {
    if (!t.row_table) continue;
    SCOPED_TRACE(t.name);
    Row sent;
    sent["id"] = Value(1);
    sent["_upd_"] = Value(77);
    int n = 0;
    for (const SchemaAttribute& a : t.attributes) {
      ++n;
      switch (a.type) {
        case ColumnType::kBool:
          // Booleans alternate with the column's position: the second column gets true, the third
          // false.
          sent[a.name] = Value(n % 2 == 0);
          break;
        case ColumnType::kString:
          // Holds the four escaped characters at once, plus the position, so that two swapped
          // columns would be noticed.
          sent[a.name] = Value("v|" + std::to_string(n) + "'\"%");
          break;
        default:
          // The position is small enough for the narrow number columns as well, such as a byte.
          sent[a.name] = Value(n);
      }
    }
    ReceivedRow got;
    // A table without match columns cannot have its rows recognised on another device, so its
    // lines are ignored at parsing.
    if (RowMatchColumns(t.name).empty()) {
      EXPECT_EQ(ParseRowText(AssembleRowText(t.name, sent), &got), RowTextStatus::kIgnored);
      continue;
    }
    ASSERT_EQ(ParseRowText(AssembleRowText(t.name, sent), &got), RowTextStatus::kApplied);
    for (const SchemaAttribute& a : t.attributes) EXPECT_EQ(got.values[a.name], sent[a.name]);
    EXPECT_EQ(got.values["_upd_"], Value(77));
    // The line carries no deletion mark. A nonzero update time, 77 here, makes the parser set
    // "_del_" to 0 by itself.
    EXPECT_EQ(got.values["_del_"], Value(0));
  }
}

TEST(RowTextTest, MatchColumnsPerTable) {
  using Columns = std::vector<std::string_view>;
  // A group_map row needs both columns, because one PIN can be in several groups and one group can
  // hold several PINs. The empty lists mark tables whose rows cannot be matched.
  const std::pair<const char*, Columns> kCases[] = {
      {"contact", {"pin"}},
      {"location", {"location_id"}},
      {"group", {"group_id"}},
      {"uri", {"obfuscated"}},
      {"crypto", {"original"}},
      {"profile", {"data"}},
      {"favorite", {"favorite_id"}},
      {"message", {"unique_msg"}},
      {"group_map", {"group_map_id", "pin"}},
      {"transfer", {}},
      {"config", {}},
  };
  for (const auto& [table, columns] : kCases) EXPECT_EQ(RowMatchColumns(table), columns) << table;
}

// After the head with id 7 come status 1, alias, PIN, null text, null notes, auth 2, null
// avatar_key, insync 1, sync 12 and ocp 0.
constexpr const char* kContactBob =
    "contact|7|1700000123|1|\"Bob\"|\"5xY9a1B2\"|null|null|2|null|1|12|0";

TEST(RowTextTest, NewContactIsAppendedWithTheTablesOwnId) {
  Tables tables;
  FakeTable& contacts = tables["contact"];
  // A start of 40 cannot be confused with the sender's id 7.
  contacts.next_id = 40;
  std::vector<std::string> modified;
  auto on_modified = [&](const std::string& table) { modified.push_back(table); };
  ASSERT_EQ(DisassembleRowData(kContactBob, tables.finder(), on_modified), RowTextStatus::kApplied);
  ASSERT_EQ(contacts.rows.size(), 1u);
  const Row& row = contacts.rows[0];
  EXPECT_EQ(row.at("id"), Value(40));  // not the sender's 7
  EXPECT_EQ(row.at("_upd_"), Value(1700000123));
  EXPECT_EQ(row.at("_del_"), Value(0));
  EXPECT_EQ(row.at("alias"), Value("Bob"));
  EXPECT_EQ(row.at("pin"), Value("5xY9a1B2"));
  EXPECT_EQ(row.at("insync"), Value(true));
  EXPECT_EQ(row.at("ocp"), Value(false));
  // The null text did not create a column in the new row.
  EXPECT_EQ(row.count("text"), 0u);
  // The callback gets the table's name, and one applied line calls it once.
  EXPECT_EQ(modified, std::vector<std::string>{"contact"});
}

TEST(RowTextTest, ContactMatchedByPinNotById) {
  Tables tables;
  FakeTable& contacts = tables["contact"];
  // Local row 7 is someone else; the PIN's row is soft-deleted and still receives the update.
  contacts.rows.push_back(Row{{"id", Value(7)}, {"pin", Value("9zZ9zZ9z")}, {"text", Value("x")}});
  contacts.rows.push_back(Row{{"id", Value(8)},
                              {"pin", Value("5xY9a1B2")},
                              {"text", Value("keep")},
                              {"_del_", Value(123)}});
  // Passing nullptr for the callback is allowed. The sender's id 7 points at the first local row,
  // but the PIN selects the second.
  ASSERT_EQ(DisassembleRowData(kContactBob, tables.finder(), nullptr), RowTextStatus::kApplied);
  ASSERT_EQ(contacts.rows.size(), 2u);
  EXPECT_EQ(contacts.rows[0].at("text"), Value("x"));
  EXPECT_EQ(contacts.rows[0].count("alias"), 0u);
  EXPECT_EQ(contacts.rows[1].at("alias"), Value("Bob"));
  EXPECT_EQ(contacts.rows[1].at("text"), Value("keep"));  // null field keeps the value
  EXPECT_EQ(contacts.rows[1].at("_del_"), Value(0));      // a received row is live
  EXPECT_EQ(contacts.rows[1].at("id"), Value(8));
}

// Two devices number their rows alike: a received row with this device's id of another row
// must neither overwrite that row nor be lost. Rows match on the keys they carry.
TEST(RowTextTest, RowsOfTwoDevicesThatShareIdsStayApart) {
  Tables tables;
  FakeTable& messages = tables["message"];
  messages.rows.push_back(Row{{"id", Value(1)}, {"unique_msg", Value("local-1")},
                              {"msg", Value("mine")}});
  messages.next_id = 2;
  FakeTable& favorites = tables["favorite"];
  favorites.rows.push_back(Row{{"id", Value(1)}, {"favorite_id", Value("f-local")},
                               {"name", Value("a")}});
  favorites.rows.push_back(Row{{"id", Value(2)}, {"favorite_id", Value("f-shared")},
                               {"name", Value("b")}, {"size", Value(5)}});
  favorites.next_id = 3;
  FakeTable& maps = tables["group_map"];
  maps.rows.push_back(Row{{"id", Value(1)}, {"group_map_id", Value("@g1")}, {"pin", Value("p1")}});
  maps.next_id = 2;

  // The other device's message 1 is a different message: appended with a fresh local id.
  ASSERT_EQ(DisassembleRowData("message|1|10|\"a\"|0|\"b\"|\"theirs\"|0|5|0|\"remote-1\"",
                               tables.finder(), nullptr),
            RowTextStatus::kApplied);
  // The appended row takes id 2 from next_id, so the local message 1 keeps both its id and its
  // text.
  ASSERT_EQ(messages.rows.size(), 2u);
  EXPECT_EQ(messages.rows[0].at("msg"), Value("mine"));
  EXPECT_EQ(messages.rows[1].at("msg"), Value("theirs"));
  EXPECT_EQ(messages.rows[1].at("id"), Value(2));
  // The same message again updates its row.
  ASSERT_EQ(DisassembleRowData("message|9|11|\"a\"|0|\"b\"|\"edited\"|0|5|1|\"remote-1\"",
                               tables.finder(), nullptr),
            RowTextStatus::kApplied);
  // The sender's id was 9 this time and 1 before; unique_msg "remote-1" is what found the row, so
  // the count stays at two.
  ASSERT_EQ(messages.rows.size(), 2u);
  EXPECT_EQ(messages.rows[1].at("msg"), Value("edited"));

  // Favourite: id 1 on the sender, but the key is "f-shared", this device's row 2.
  ASSERT_EQ(DisassembleRowData("favorite|1|0|\"f-shared\"|\"B\"|null|9", tables.finder(),
                               nullptr),
            RowTextStatus::kApplied);
  EXPECT_EQ(favorites.rows[0].at("name"), Value("a"));
  EXPECT_EQ(favorites.rows[1].at("name"), Value("B"));
  // The size field was null, so the local 5 survives while the name and time_msg in the same line
  // are written.
  EXPECT_EQ(favorites.rows[1].at("size"), Value(5));
  EXPECT_EQ(favorites.rows[1].at("time_msg"), Value(9));
  // Update time 0: "_upd_" and "_del_" stay as they were.
  EXPECT_EQ(favorites.rows[1].count("_upd_"), 0u);
  EXPECT_EQ(favorites.rows[1].count("_del_"), 0u);

  // group_map rows match on group and PIN together.
  ASSERT_EQ(DisassembleRowData("group_map|1|10|\"@g2\"|\"p1\"", tables.finder(), nullptr),
            RowTextStatus::kApplied);
  ASSERT_EQ(DisassembleRowData("group_map|1|10|\"@g1\"|\"p2\"", tables.finder(), nullptr),
            RowTextStatus::kApplied);
  // Each of the two lines shared one half of its key with the local row, "p1" or "@g1", which is
  // not enough for a match. Both were appended, making three rows.
  ASSERT_EQ(maps.rows.size(), 3u);
  EXPECT_EQ(maps.rows[0].at("group_map_id"), Value("@g1"));
  EXPECT_EQ(maps.rows[0].at("pin"), Value("p1"));
  ASSERT_EQ(DisassembleRowData("group_map|5|12|\"@g1\"|\"p1\"", tables.finder(), nullptr),
            RowTextStatus::kApplied);
  // With both halves equal the line updates the first row, so the count stays at three and its
  // update time becomes 12.
  EXPECT_EQ(maps.rows.size(), 3u);
  EXPECT_EQ(maps.rows[0].at("_upd_"), Value(12));

  // "transfer" rows carry nothing that identifies them.
  tables["transfer"];
  EXPECT_EQ(DisassembleRowData("transfer|1|10", tables.finder(), nullptr),
            RowTextStatus::kIgnored);
  EXPECT_TRUE(tables["transfer"].rows.empty());
  // A key column of null cannot identify a row, and neither can an empty one: a group log of
  // another device must never overwrite this device's row that has an empty key too.
  EXPECT_EQ(DisassembleRowData("favorite|1|0|null|\"B\"|null|9", tables.finder(), nullptr),
            RowTextStatus::kMalformed);
  messages.rows.push_back(Row{{"id", Value(3)}, {"unique_msg", Value("")},
                              {"msg", Value("Group <b>A</b> created.")}});
  EXPECT_EQ(DisassembleRowData("message|7|12|\"a\"|0|\"@g\"|\"Group <b>B</b> created.\"|4|5|1|\"\"",
                               tables.finder(), nullptr),
            RowTextStatus::kMalformed);
  // Neither refused line added a row or changed the local group log.
  ASSERT_EQ(messages.rows.size(), 3u);
  EXPECT_EQ(messages.rows[2].at("msg"), Value("Group <b>A</b> created."));
}

TEST(RowTextTest, GroupsMatchByIdAndSignInGroupsAreTakenOver) {
  Tables tables;
  FakeTable& groups = tables["group"];
  groups.rows.push_back(Row{{"id", Value(1)}, {"group_id", Value("@local-fam")},
                            {"name", Value("Family")}});
  groups.rows.push_back(Row{{"id", Value(2)}, {"group_id", Value("@friends")},
                            {"name", Value("Friends")}});
  groups.next_id = 3;
  FakeTable& maps = tables["group_map"];
  maps.rows.push_back(
      Row{{"id", Value(1)}, {"group_map_id", Value("@local-fam")}, {"pin", Value("p1")}});
  maps.rows.push_back(
      Row{{"id", Value(2)}, {"group_map_id", Value("@friends")}, {"pin", Value("p1")}});
  maps.next_id = 3;

  // A renamed group keeps its id: found by id, the name follows.
  ASSERT_EQ(DisassembleRowData("group|9|10|\"@friends\"|\"Pals\"", tables.finder(), nullptr),
            RowTextStatus::kApplied);
  // The sender's id 9 matches no local row; "@friends" alone found the group, and no second one
  // was added.
  ASSERT_EQ(groups.rows.size(), 2u);
  EXPECT_EQ(groups.rows[1].at("name"), Value("Pals"));
  // Another device's "Family" takes over this device's: one group, the members follow.
  ASSERT_EQ(DisassembleRowData("group|1|10|\"@their-fam\"|\"Family\"", tables.finder(),
                               nullptr),
            RowTextStatus::kApplied);
  ASSERT_EQ(groups.rows.size(), 2u);
  EXPECT_EQ(groups.rows[0].at("group_id"), Value("@their-fam"));
  // The map rows that named the old group id have to be rewritten along with the group. Otherwise
  // the member p1 would belong to "@local-fam", an id that no group has any longer.
  EXPECT_EQ(maps.rows[0].at("group_map_id"), Value("@their-fam"));
  // Members of other groups are left alone by the takeover.
  EXPECT_EQ(maps.rows[1].at("group_map_id"), Value("@friends"));
  // A group of an ordinary name and an unknown id is a new group, whatever its name.
  ASSERT_EQ(DisassembleRowData("group|2|10|\"@other\"|\"Pals\"", tables.finder(), nullptr),
            RowTextStatus::kApplied);
  // "Pals" is by now also the name of "@friends", yet an equal name does not join the two groups,
  // so a third row appears.
  ASSERT_EQ(groups.rows.size(), 3u);
  EXPECT_EQ(groups.rows[2].at("group_id"), Value("@other"));
  EXPECT_EQ(groups.rows[1].at("group_id"), Value("@friends"));
}

TEST(RowTextTest, KeyTableMatchedByKey) {
  Tables tables;
  FakeTable& profile = tables["profile"];
  profile.rows.push_back(
      Row{{"id", Value(1)}, {"data", Value("created")}, {"data_value", Value("5")}});
  profile.rows.push_back(
      Row{{"id", Value(2)}, {"data", Value("alias")}, {"data_value", Value("A")}});
  // On this device id 1 is the "created" row. The key "alias" leads to the second row instead, and
  // %7C is stored as a plain bar.
  ASSERT_EQ(DisassembleRowData("profile|1|10|\"alias\"|\"Bo%7Cb\"", tables.finder(), nullptr),
            RowTextStatus::kApplied);
  EXPECT_EQ(profile.rows[0].at("data_value"), Value("5"));
  EXPECT_EQ(profile.rows[1].at("data_value"), Value("Bo|b"));
  ASSERT_EQ(DisassembleRowData("profile|1|10|\"text\"|\"new\"", tables.finder(), nullptr),
            RowTextStatus::kApplied);
  // No row has the key "text", so one is appended, although id 1 is in use here.
  ASSERT_EQ(profile.rows.size(), 3u);
  EXPECT_EQ(profile.rows[2].at("data"), Value("text"));
}

TEST(RowTextTest, ReceivedTextsThatChangeNothing) {
  Tables tables;
  tables["contact"];
  tables["config"];
  tables["routers"];
  tables["favorite"];
  // Counts the change notices. A line that is ignored or refused must not announce a modified
  // table.
  int modified = 0;
  auto on_modified = [&](const std::string&) { ++modified; };
  struct Case {
    const char* text;
    RowTextStatus status;
  };
  // In the contact lines the status values 256 and -1 lie one step outside the range of a byte, 0
  // to 255. These lines have ten fields after the head, which is an accepted length.
  const Case kCases[] = {
      // Local tables and unknown tables are ignored.
      {"config|1|5|\"thumb_size\"|\"10\"", RowTextStatus::kIgnored},
      {"routers|1|5|\"1.2.3.4\"|1|0|0|0|0|0|0", RowTextStatus::kIgnored},
      {"nosuch|1|5|1", RowTextStatus::kIgnored},
      {"", RowTextStatus::kIgnored},
      // A profile table the store does not hold yet.
      {"group|1|5|\"@1\"|\"g\"", RowTextStatus::kIgnored},
      // Wrong field counts: one short, one over, no head.
      {"favorite|2|0|null|\"B\"|null", RowTextStatus::kMalformed},
      {"favorite|2|0|null|\"B\"|null|9|1", RowTextStatus::kMalformed},
      {"favorite", RowTextStatus::kMalformed},
      {"favorite|x|0|null|\"B\"|null|9", RowTextStatus::kMalformed},
      {"favorite|2|-1|null|\"B\"|null|9", RowTextStatus::kMalformed},
      {"favorite|2|4294967296|null|\"B\"|null|9", RowTextStatus::kMalformed},
      {"favorite|2|0|null|\"B\"|12ab|9", RowTextStatus::kMalformed},
      {"favorite|2|0|null|\"B%\"|1|9", RowTextStatus::kMalformed},
      // Out of range for "byte" (status) and "int"-typed widths.
      {"contact|1|5|256|null|\"p\"|null|null|0|null|0|0|0", RowTextStatus::kMalformed},
      {"contact|1|5|-1|null|\"p\"|null|null|0|null|0|0|0", RowTextStatus::kMalformed},
      // The identifying PIN is missing.
      {"contact|1|5|1|null|null|null|null|0|null|0|0|0", RowTextStatus::kMalformed},
  };
  // The cases share one set of tables, so the checks after the loop cover the whole list: a row
  // stored by any case would still be there.
  for (const Case& c : kCases) {
    EXPECT_EQ(DisassembleRowData(c.text, tables.finder(), on_modified), c.status) << c.text;
  }
  EXPECT_EQ(modified, 0);
  EXPECT_TRUE(tables["contact"].rows.empty());
  EXPECT_TRUE(tables["config"].rows.empty());
  EXPECT_TRUE(tables["favorite"].rows.empty());
}

TEST(RowTextTest, RangesOfNumberColumns) {
  Tables tables;
  FakeTable& locations = tables["location"];
  std::string fields;
  const SchemaTable* t = ProfileSchema().Find("location");
  // The fields are built from the schema, so the line has the right count and order whatever other
  // columns the table has.
  for (const SchemaAttribute& a : t->attributes) {
    fields += '|';
    // This is the column location rows are matched by. Left null, the line would be malformed
    // whatever the numbers are.
    if (a.name == "location_id") {
      fields += "\"dev\"";
    } else if (a.name == "port") {
      // The highest value of an unsigned 16-bit number. The two below are the lowest 32-bit and
      // the highest 64-bit signed value, so each column is tested right at its limit.
      fields += "65535";
    } else if (a.name == "index_priority") {
      fields += "-2147483648";
    } else if (a.name == "total_size") {
      fields += "9223372036854775807";
    } else {
      fields += "null";
    }
  }
  // The fields string starts with a bar, so it joins directly to the head.
  ASSERT_EQ(DisassembleRowData("location|1|1" + fields, tables.finder(), nullptr),
            RowTextStatus::kApplied);
  const Row& row = locations.rows.at(0);
  EXPECT_EQ(row.at("port"), Value(65535));
  EXPECT_EQ(row.at("index_priority"), Value(int64_t{-2147483648LL}));
  EXPECT_EQ(row.at("total_size"), Value(int64_t{9223372036854775807LL}));
  std::string over = fields;
  // Raises the port by one, to 65536, and keeps the rest of the line, so the refusal can come from
  // the port alone.
  over.replace(over.find("65535"), 5, "65536");
  EXPECT_EQ(DisassembleRowData("location|1|1" + over, tables.finder(), nullptr),
            RowTextStatus::kMalformed);
}

// Rows of devices that keep no contact keys yet lack the two last columns; they still apply and
// leave the keys as they are.
TEST(RowTextTest, ContactRowsCarryTheKeysAndOlderRowsStillApply) {
  ReceivedRow row;
  // Holds ten of the twelve contact columns; the tests below add the missing ones at the end.
  const std::string head = "contact|7|1700000123|1|\"Bob\"|\"5xY9a1B2\"|null|null|2|null|1|12|0";
  // The characters +, / and = are not escaped, so key text containing them is sent as it stands.
  ASSERT_EQ(ParseRowText(head + "|\"sign+/=\"|\"box\"", &row), RowTextStatus::kApplied);
  EXPECT_EQ(row.values.at("sign_key").AsText(), "sign+/=");
  EXPECT_EQ(row.values.at("box_key").AsText(), "box");
  ASSERT_EQ(ParseRowText(head, &row), RowTextStatus::kApplied);
  // The same ReceivedRow held both keys from the parse above. Their absence shows that
  // ParseRowText does not leave earlier values behind.
  EXPECT_EQ(row.values.count("sign_key"), 0u);
  EXPECT_EQ(row.values.count("box_key"), 0u);
  // The two key columns come together or not at all: eleven fields are refused, and so are the
  // thirteen in the next line.
  EXPECT_EQ(ParseRowText(head + "|\"sign\"", &row), RowTextStatus::kMalformed);
  EXPECT_EQ(ParseRowText(head + "|null|null|null", &row), RowTextStatus::kMalformed);
}

}  // namespace
}  // namespace taliq::identity
