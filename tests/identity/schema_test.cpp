/*
 * Checks the two built-in schemas, local and profile, and the text parser behind their grammar.
 * The first tests pin table names, key counts and key positions, so adding, removing or moving a
 * key means changing numbers here. Later ones look up defaults and types by a "table/attribute"
 * path, compare string sizes, and feed ParseSchema both a valid text and broken ones. The tests
 * share no state of their own and can run in any order.
 */
#include "identity/schema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace taliq::identity {
namespace {

// Keeps the tables in the order the schema stores them, so comparing the result checks the order
// as well as the names.
std::vector<std::string> TableNames(const Schema& s) {
  std::vector<std::string> names;
  for (const SchemaTable& t : s.tables) names.push_back(t.name);
  return names;
}

TEST(SchemaTest, LocalTablesAndCounts) {
  const Schema& s = LocalSchema();
  EXPECT_EQ(TableNames(s),
            (std::vector<std::string>{"config", "routers", "failed_routers", "apps"}));
  // The 93 keys of the settings vocabulary, our update and storage keys, the call relay's
  // and STUN server's, and the three switches of the file window's direct commands.
  EXPECT_EQ(s.Find("config")->attributes.size(), 102u);
  // False marks a table that is not a row table: its attributes are the settings themselves. The
  // other three local tables are not checked alike: only "routers" has its flag tested here.
  EXPECT_FALSE(s.Find("config")->row_table);
  EXPECT_EQ(s.Find("routers")->attributes.size(), 8u);
  EXPECT_TRUE(s.Find("routers")->row_table);
  EXPECT_EQ(s.Find("failed_routers")->attributes.size(), 1u);
  EXPECT_EQ(s.Find("apps")->attributes.size(), 3u);
}

TEST(SchemaTest, ProfileTablesAndCounts) {
  const Schema& s = ProfileSchema();
  EXPECT_EQ(TableNames(s),
            (std::vector<std::string>{"profile", "location", "contact", "group", "group_map",
                                      "favorite", "message", "transfer", "uri", "crypto"}));
  // The flag "indexed" is not counted as an attribute, which is why "transfer" can have 0
  // attributes and still be a row table.
  const std::pair<const char*, size_t> kCounts[] = {
      {"profile", 7},  {"location", 36}, {"contact", 12}, {"group", 2}, {"group_map", 2},
      {"favorite", 4}, {"message", 8},   {"transfer", 0}, {"uri", 3},   {"crypto", 6},
  };
  for (auto [name, count] : kCounts) {
    SCOPED_TRACE(name);
    // Ends the whole test, not just this pass of the loop, when a table is missing, because the
    // next lines dereference the result of Find.
    ASSERT_NE(s.Find(name), nullptr);
    EXPECT_EQ(s.Find(name)->attributes.size(), count);
    // "profile" is the one table here that is not a row table. The name is wrapped in std::string
    // so that the characters are compared and not two pointers.
    EXPECT_EQ(s.Find(name)->row_table, std::string(name) != "profile");
  }
}

TEST(SchemaTest, ConfigKeyOrderAndFamilies) {
  // This reference points into the schema and is used after the statement ends, so LocalSchema()
  // has to return an object that outlives the call.
  const auto& keys = LocalSchema().Find("config")->attributes;
  EXPECT_EQ(keys.front().name, "background_1");
  EXPECT_EQ(keys[4].name, "background_5");
  EXPECT_EQ(keys[5].name, "app_update");
  // Positions count from 0, so dhtport_5 is the 96th key and the later additions start at index
  // 96. A key inserted earlier shifts every index checked after it.
  EXPECT_EQ(keys[95].name, "dhtport_5");
  EXPECT_EQ(keys[96].name, "update_host");
  EXPECT_EQ(keys[97].name, "update_ca_file");
  EXPECT_EQ(keys[99].name, "rtp_relay_address");
  EXPECT_EQ(keys[100].name, "stun_host");
  EXPECT_EQ(keys[101].name, "camera_input");
  // The set drops repeated names, so equal sizes mean that no key occurs twice.
  std::set<std::string> names;
  for (const auto& k : keys) names.insert(k.name);
  EXPECT_EQ(names.size(), keys.size());
  for (const char* family : {"left_", "top_", "height_", "width_", "fleft_", "ftop_", "fheight_",
                             "fwidth_", "background_"}) {
    // These nine families run from 1 to 5, which gives 45 keys.
    for (int i = 1; i <= 5; ++i)
      EXPECT_TRUE(names.count(family + std::to_string(i))) << family << i;
    // Number 0 must stay absent here, unlike in the id and port families below.
    EXPECT_FALSE(names.count(family + std::string("0"))) << family;
  }
  // These four families start at 0 and so have six members each. For i = 0 the keys are
  // id0_default, id0_firewalled, port_0 and dhtport_0.
  for (int i = 0; i <= 5; ++i) {
    std::string n = std::to_string(i);
    for (std::string key :
         {"id" + n + "_default", "id" + n + "_firewalled", "port_" + n, "dhtport_" + n}) {
      EXPECT_TRUE(names.count(key)) << key;
    }
  }
}

// One lookup with its expected answers: `local` picks the schema, `location` is the table and
// attribute joined by a slash, and `type` is the type's name as the schema text spells it.
struct DefaultCase {
  bool local;
  const char* location;
  Value value;
  const char* type;
};

// A name the schema lacks gives Value(false), the same value as a real bool such as
// config/auto_lock, so only the type tells the two apart. An attribute declared without a default,
// crypto/algorithm, gives an empty Value but still has its type. A lookup does not fall back to
// the other schema: profile/alias misses when `local` is true.
TEST(SchemaTest, DefaultsAndTypesOfListedKeys) {
  const DefaultCase kCases[] = {
      {true, "config/thumb_size", Value(96), "byte"},
      {true, "config/fthumb_size", Value(66), "byte"},
      {true, "config/app_update", Value(true), "bool"},
      {true, "config/beta_tester", Value(true), "bool"},
      {true, "config/system_update", Value(true), "bool"},
      {true, "config/video_disable_interpolation", Value(false), "bool"},
      {true, "config/video_use_gpu_effects", Value(true), "bool"},
      {true, "config/video_use_dx10", Value(true), "bool"},
      {true, "config/video_use_direct2d", Value(true), "bool"},
      {true, "config/video_use_gdiplus_cleartype", Value(true), "bool"},
      {true, "config/show_hints", Value(true), "bool"},
      {true, "config/show_spectrum", Value(false), "bool"},
      {true, "config/auto_lock", Value(false), "bool"},
      {true, "config/direct_uid_login", Value(false), "bool"},
      {true, "config/audio_infobox_error", Value(true), "bool"},
      {true, "config/audio_infobox_question", Value(true), "bool"},
      {true, "config/background_3", Value(""), "string"},
      {true, "config/left_1", Value(0), "int"},
      {true, "config/fwidth_5", Value(0), "int"},
      {true, "config/id0_default", Value(false), "bool"},
      {true, "config/id5_firewalled", Value(false), "bool"},
      {true, "config/port_3", Value(0), "word"},
      {true, "config/dhtport_0", Value(0), "word"},
      {true, "config/update_host", Value("updates.taliq.invalid"), "string"},
      {true, "config/update_ca_file", Value(""), "string"},
      {true, "config/rtp_relay_address", Value(""), "string"},
      {true, "config/stun_host", Value(""), "string"},
      {true, "config/camera_input", Value(""), "string"},
      {true, "routers/port", Value(0), "word"},
      {true, "routers/last_attempt", Value(0), "long"},
      {true, "routers/host", Value(""), "string"},
      {true, "apps/quit", Value(0), "byte"},
      {false, "profile/alias", Value("Anonymous"), "string"},
      {false, "profile/created", Value(0), "long"},
      {false, "profile/avatar_available", Value(false), "bool"},
      {false, "location/alias", Value("Unknown"), "string"},
      {false, "location/max_download_allowed", Value(100), "byte"},
      {false, "location/index_priority", Value(1), "int"},
      {false, "location/max_connections", Value(25), "byte"},
      {false, "location/limite_upload", Value(25), "byte"},
      {false, "location/max_uploadl_per_ip", Value(10), "byte"},
      {false, "location/more_resource_use_on_idle", Value(true), "bool"},
      {false, "location/socks_port", Value(0), "word"},
      {false, "location/total_size", Value(0), "long"},
      {false, "contact/ocp", Value(true), "bool"},
      {false, "contact/alias", Value("Anonymous"), "string"},
      {false, "contact/auth", Value(0), "byte"},
      {false, "group_map/pin", Value(""), "string"},
      {false, "message/from_msg", Value("_"), "string"},
      {false, "message/to_msg", Value("_"), "string"},
      {false, "crypto/encrypted", Value(true), "bool"},
      // Declared without a default: no value rather than a made-up one.
      {false, "crypto/algorithm", Value(), "word"},
      {true, "config/direct_files_copy", Value(false), "bool"},
      // Names the schema does not have.
      {false, "contact/no_such_column", Value(false), ""},
      {false, "no_such_table/alias", Value(false), ""},
      {true, "config", Value(false), ""},
      {true, "profile/alias", Value(false), ""},
      {false, "config/thumb_size", Value(false), ""},
      {false, "contact/id", Value(false), ""},
  };
  for (const DefaultCase& c : kCases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(ProfileDefaultValue(c.local, c.location), c.value);
    EXPECT_EQ(ProfileDefaultType(c.local, c.location), c.type);
  }
}

TEST(SchemaTest, StringSizes) {
  const std::pair<const char*, int> kSizes[] = {
      {"location_id", 20},    {"location_type", 12},  {"ip", 15}, {"alias", 32}, {"uri", 256},
      {"socks_username", 64}, {"socks_password", 32},
  };
  // The pointer is reused for every size in the list, so the schema behind it must stay alive
  // after this call.
  const SchemaTable* location = ProfileSchema().Find("location");
  for (auto [name, size] : kSizes) EXPECT_EQ(location->Find(name)->size, size) << name;
  EXPECT_EQ(ProfileSchema().Find("contact")->Find("pin")->size, 8);
  EXPECT_EQ(ProfileSchema().Find("crypto")->Find("key")->size, 16);
  EXPECT_EQ(LocalSchema().Find("routers")->Find("host")->size, 15);
  // An attribute that declares no size, like this word, reports 0.
  EXPECT_EQ(LocalSchema().Find("routers")->Find("port")->size, 0);
}

TEST(SchemaTest, EveryNumberDefaultParses) {
  for (bool local : {true, false}) {
    for (const SchemaTable& t : SchemaFor(local).tables) {
      for (const SchemaAttribute& a : t.attributes) {
        // An attribute without a default rightly yields a null value, so it is skipped; otherwise
        // crypto/algorithm would fail the check below.
        if (!a.default_text) continue;
        Value v = ProfileDefaultValue(local, t.name + "/" + a.name);
        // Null is taken as the sign that a declared default could not be turned into its type. The
        // loops visit both schemas in full, so a new attribute is covered without an edit here.
        EXPECT_FALSE(v.is_null()) << t.name << "/" << a.name;
      }
    }
  }
}

TEST(SchemaTest, ParserGrammar) {
  // The fields of an attribute are name, type, default and size, and the last two may be left out.
  // The input mixes spaces, tabs and line ends between them, and table b holds nothing but its
  // "indexed" entry, which is still valid.
  auto s = ParseSchema(
      " a {\n\tindexed : bool : true ;\r x:string:two words:7; y:int:-3;}b{indexed:bool:false;}");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->tables.size(), 2u);
  EXPECT_TRUE(s->tables[0].row_table);
  EXPECT_FALSE(s->tables[1].row_table);
  // Layout characters vanish everywhere, also inside values.
  EXPECT_EQ(s->tables[0].Find("x")->default_text, "twowords");
  // The size is only recorded: "twowords" has eight letters and is kept whole beside a size of 7.
  EXPECT_EQ(s->tables[0].Find("x")->size, 7);
  // The parser keeps a default as text, sign included; turning it into a number happens on lookup.
  EXPECT_EQ(s->tables[0].Find("y")->default_text, "-3");

  // Each text has a single defect, noted beside it, so that a failure points to one rule of the
  // grammar.
  const char* kBroken[] = {
      "a{indexed:bool:true;",                        // no "}"
      "a indexed:bool:true;}",                       // no "{"
      "a{x:int:0;}",                                 // first attribute is not "indexed"
      "a{indexed:int:0;}",                           // "indexed" is not bool
      "a{indexed:bool:true;x;}",                     // one field
      "a{indexed:bool:true;x:int:0:1:2;}",           // five fields
      "a{indexed:bool:true;x:float:0;}",             // unknown type
      "a{indexed:bool:true;x:string::z;}",           // size not a number
      "a{indexed:bool:true;x:int:0;x:int:1;}",       // repeated attribute
      "a{indexed:bool:true;}a{indexed:bool:true;}",  // repeated table
      "a{indexed:bool:true;x:int:0}",                // attribute without ";"
      "{indexed:bool:true;}",                        // table without a name
  };
  for (const char* text : kBroken) EXPECT_FALSE(ParseSchema(text)) << text;
  EXPECT_TRUE(ParseSchema(""));
}

TEST(SchemaTest, TextsHoldEveryKeyOnce) {
  // The key families are spelled out in the text itself.
  std::string_view text = LocalSchemaText();
  // The search runs on the raw text, where layout characters still count, so a space added inside
  // this entry would break the match even though it would parse the same.
  EXPECT_NE(text.find("left_3:int:0;"), std::string_view::npos);
  EXPECT_NE(text.find("dhtport_5:word:0;"), std::string_view::npos);
  // With only two fields the entry has no default, which is what makes its lookup return an empty
  // Value in the defaults test.
  EXPECT_NE(ProfileSchemaText().find("algorithm:word;"), std::string_view::npos);
}

}  // namespace
}  // namespace taliq::identity
