/*
 * Checks what the bencode decoder makes of good and broken input, and how the string-keyed table
 * that holds its dictionaries behaves. Decoder cases go through Decode, which also reports how far
 * the stream moved, and Show, which turns the tree into one line of text to compare. The table
 * tests store small integers made by Int, read them back with IntAt, and watch the store and spare
 * counts to see when cells are freed, reused or compacted. Show itself relies on the table's
 * iteration: Restart first, then Next before each CurrentKey.
 */
#include "bittorrent/bencode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bittorrent/hash_table.h"

namespace taliq::bittorrent {
namespace {

// The position is written even when the result is null, so a case can state how many bytes a
// failed item used up. The tree outlives the stream, which ends with this call.
std::unique_ptr<BObject> Decode(std::string_view text, int64_t* end = nullptr) {
  MemoryStream stream(text);
  auto item = bdecodeStream(stream);
  if (end) *end = stream.Position();
  return item;
}

// A compact rendering of a decoded tree, so one table can state every expected shape:
// strings as s<bytes>, integers as i<value>, lists as [..], tables as {key=value,..} in
// sorted key order, nothing as "-".
std::string Show(const BObject* object) {
  if (!object) return "-";
  if (const TIntString* value = AsIntString(object)) {
    return value->ISType == TISType::tisInt ? "i" + std::to_string(value->IntPart)
                                            : "s" + value->StringPart;
  }
  if (const BList* list = AsList(object)) {
    std::string out = "[";
    for (size_t i = 0; i < list->items.size(); ++i) {
      if (i) out += ",";
      out += Show(list->items[i].get());
    }
    return out + "]";
  }
  // Iterating moves a cursor kept inside the table, so the const has to be cast away; the items
  // stay as they are.
  auto* table = const_cast<TObjectHash*>(AsHash(object));
  std::vector<std::string> keys;
  table->Restart();
  while (table->Next()) keys.push_back(table->CurrentKey());
  // The table yields keys by hash bucket, so they are sorted to keep the expected texts
  // independent of the hash.
  std::sort(keys.begin(), keys.end());
  std::string out = "{";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ",";
    const BObject& item = table->Items(keys[i]);
    const TIntString* mark = AsIntString(&item);
    // Info marks carry their number with the string type; show the number.
    out += keys[i] + "=" +
           (keys[i][0] == '_' && mark ? "i" + std::to_string(mark->IntPart) : Show(&item));
  }
  return out + "}";
}

struct DecodeCase {
  std::string input;
  std::string shown;
  int64_t end;  // stream position after the item
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, DecodesToTheExpectedTree) {
  const DecodeCase& c = GetParam();
  // No stream position is negative, so a position that was not written cannot match a case.
  int64_t end = -1;
  auto item = Decode(c.input, &end);
  EXPECT_EQ(Show(item.get()), c.shown) << c.input;
  EXPECT_EQ(end, c.end) << c.input;
}

// The decoder is lenient, and these cases pin down how. The first non-digit ends a string's
// length, so "4xspam" equals "4:spam", and a minus sign counts even after a digit. A bad item in a
// list is skipped: in "l4:spamxi1ee" the x costs one byte and i1 still follows. A bad key instead
// drops the whole dictionary, as in "dxe", while an empty key loses only its own pair. Input that
// ends early keeps what was complete, so "d1:ai1e1:b" gives {a=i1}.
INSTANTIATE_TEST_SUITE_P(
    Items, DecodeTable,
    ::testing::Values(
        DecodeCase{"4:spam", "sspam", 6}, DecodeCase{"4xspam", "sspam", 6},
        DecodeCase{"0:", "s", 2}, DecodeCase{"i42e", "i42", 4}, DecodeCase{"i-3e", "i-3", 4},
        DecodeCase{"i4-2e", "i-42", 5}, DecodeCase{"ie", "i0", 2}, DecodeCase{"le", "[]", 2},
        DecodeCase{"l4:spamxi1ee", "[sspam,i1]", 12}, DecodeCase{"de", "{}", 2},
        DecodeCase{"d3:cow3:moo4:spam4:eggse", "{cow=smoo,spam=seggs}", 24},
        DecodeCase{"dxe", "-", 2}, DecodeCase{"d1:ai1e1:b", "{a=i1}", 10},
        DecodeCase{"d0:i1e1:bi2ee", "{b=i2}", 13}, DecodeCase{"d", "{}", 1},
        DecodeCase{"x", "-", 1}, DecodeCase{"", "-", 0},
        DecodeCase{"i9223372036854775807e", "i9223372036854775807", 21},
        DecodeCase{"i-9223372036854775808e", "i-9223372036854775808", 22},
        // Past 64 bits the integer fails, consumed through its "e".
        DecodeCase{"i9223372036854775808e", "-", 21},
        DecodeCase{"i99999999999999999999999e", "-", 25},
        // A length beyond what is left, or beyond 31 bits, fails without reading on.
        DecodeCase{"5:spam", "-", 2}, DecodeCase{"2147483648:x", "-", 11},
        DecodeCase{"99999999999999999999:x", "-", 21},
        DecodeCase{"l5:abce", "[]", 7}, DecodeCase{"d3:key9:ve", "-", 9},
        DecodeCase{"d8:announce3:url4:infod4:name1:xee",
                   "{_info_length=i11,_info_start=i22,announce=surl,info={name=sx}}", 34},
        // The marks are added even when the info value fails.
        DecodeCase{"d4:infoxe", "{_info_length=i1,_info_start=i7}", 9}));

TEST(DecodeDepth, NestingStopsAt64Levels) {
  const std::string inside(64, 'l');
  // 64 lists, all allowed, show as 64 opening and 64 closing brackets, 128 characters.
  EXPECT_EQ(Show(Decode(inside + std::string(64, 'e')).get()).size(), 128u);
  // The 65th list fails; its bytes are then skipped one by one inside the 64th.
  auto deep = Decode(std::string(65, 'l') + "i7e" + std::string(65, 'e'));
  const BObject* level = deep.get();
  // 63 steps down from the outermost list reach the 64th, the deepest allowed. The 65th "l" is
  // dropped there, so i7 becomes an item of the 64th list itself.
  for (int i = 0; i < 63; ++i) level = AsList(level)->items.at(0).get();
  EXPECT_EQ(Show(level), "[i7]");
  // A million levels decode without exhausting the stack.
  const std::string huge = std::string(1000000, 'l') + std::string(1000000, 'e');
  EXPECT_NE(Decode(huge), nullptr);
  // Dictionaries nest through their values here, and none is closed, so the decoder meets great
  // depth and the end of input together.
  const std::string dicts = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "d1:a";
    return s;
  }();
  EXPECT_NE(Decode(dicts), nullptr);
}

TEST(HashThisTest, BucketsAndHashes) {
  // The low seven bits choose the bucket: 0x23456761 ends in 0x61, which is 97.
  EXPECT_EQ(HashThis("a") & 127u, 97u);
  EXPECT_EQ(HashThis("a"), 0x23456761u);
  EXPECT_THROW(HashThis(""), EHashInvalidKeyError);
  // EXPECT_THROW does not look at the text, so a second call catches the exception to compare its
  // message.
  try {
    HashThis("");
  } catch (const EHashInvalidKeyError& e) {
    EXPECT_STREQ(e.what(), "Key cannot be an empty string");
  }
}

std::unique_ptr<TIntString> Int(int64_t value) {
  auto item = std::make_unique<TIntString>();
  item->ISType = TISType::tisInt;
  item->IntPart = value;
  return item;
}

// A missing key makes Items throw, which fails the test instead of giving a default number. The
// item must be a TIntString.
int64_t IntAt(const TObjectHash& table, const std::string& key) {
  return AsIntString(&table.Items(key))->IntPart;
}

TEST(ObjectHashTest, HundredthDeletionOf150Compacts) {
  TObjectHash table;
  for (int i = 0; i < 150; ++i) table.SetItem("k" + std::to_string(i), Int(i));
  for (int i = 0; i < 99; ++i) table.Delete("k" + std::to_string(i));
  // Up to 99 deletions only leave holes: the store keeps its 150 cells. The next one triggers
  // compaction, leaving 150 - 100 = 50 cells and no spares.
  EXPECT_EQ(table.SpareCount(), 99u);
  EXPECT_EQ(table.StoreSize(), 150u);
  table.Delete("k99");
  EXPECT_EQ(table.SpareCount(), 0u);
  EXPECT_EQ(table.StoreSize(), 50u);
  EXPECT_EQ(table.ItemCount(), 50);
  // Compaction moves items to other cells, so each surviving key must still lead to its own value.
  for (int i = 100; i < 150; ++i) EXPECT_EQ(IntAt(table, "k" + std::to_string(i)), i);
}

TEST(ObjectHashTest, CompactionMovesItemsFromTheTopIntoHoles) {
  TObjectHash table;
  for (int i = 0; i < 150; ++i) table.SetItem("k" + std::to_string(i), Int(i));
  // Holes everywhere below the top: every odd key, then the low even ones.
  for (int i = 1; i < 150; i += 2) table.Delete("k" + std::to_string(i));
  // 75 odd keys and the 24 even ones from 0 to 46 make 99 holes, one short of compaction.
  for (int i = 0; i < 48; i += 2) table.Delete("k" + std::to_string(i));
  EXPECT_EQ(table.SpareCount(), 99u);
  table.Delete("k48");
  EXPECT_EQ(table.SpareCount(), 0u);
  EXPECT_EQ(table.StoreSize(), 50u);
  // The survivors, k50 to k148, sat at indexes of 50 or more, past the end of the shrunken store,
  // so every one of them has been moved.
  for (int i = 50; i < 150; i += 2) EXPECT_EQ(IntAt(table, "k" + std::to_string(i)), i);
  // Freed cells are reused before the store grows.
  table.SetItem("new", Int(-1));
  // Compaction left no spare cell, so the new key adds one and 50 becomes 51.
  EXPECT_EQ(table.StoreSize(), 51u);
}

TEST(ObjectHashTest, SpareIndexesAreReusedLastInFirstOut) {
  TObjectHash table;
  table.SetItem("a", Int(1));
  table.SetItem("b", Int(2));
  table.SetItem("c", Int(3));
  table.Delete("a");
  table.Delete("c");
  table.SetItem("d", Int(4));  // takes index 2 (c's), the last freed
  EXPECT_EQ(table.StoreSize(), 3u);
  // The remaining freed cell, index 0, serves this key, so the store stays at three; the next key
  // finds no spare and makes it four.
  table.SetItem("e", Int(5));
  EXPECT_EQ(table.StoreSize(), 3u);
  table.SetItem("f", Int(6));
  EXPECT_EQ(table.StoreSize(), 4u);
  EXPECT_EQ(IntAt(table, "d"), 4);
  EXPECT_EQ(IntAt(table, "e"), 5);
}

TEST(ObjectHashTest, ErrorsCarryTheirMessages) {
  TObjectHash table;
  table.SetItem("x", Int(1));
  struct Case {
    std::function<void()> run;
    std::string message;
    int kind;  // 0 find, 1 iterate, 2 invalid key
  };
  // The cases share one table and run in order: the first iteration case adds "new" and the next
  // deletes it, so they cannot be reordered freely. "x" stays throughout, which gives Next
  // something to find in the last case. Previous reports the same text as Next.
  const std::vector<Case> cases = {
      {[&] { table.Items("missing"); }, "Key \"missing\" not found", 0},
      {[&] { table.Delete("missing"); }, "Key \"missing\" not found", 0},
      {[&] { table.Rename("missing", "y"); }, "Key \"missing\" not found", 0},
      {[&] { table.Exists(""); }, "Key cannot be an empty string", 2},
      {[&] {
         table.Restart();
         table.SetItem("new", Int(2));
         table.Next();
       },
       "Cannot get Next as the hash has been modified since Restart was called", 1},
      {[&] {
         table.Restart();
         table.Delete("new");
         table.Previous();
       },
       "Cannot get Next as the hash has been modified since Restart was called", 1},
      {[&] {
         table.Restart();
         table.CurrentKey();
       },
       "Cannot find CurrentKey as Next has not yet been called after Restart", 1},
      {[&] {
         table.Restart();
         table.Next();
         table.SetItem("other", Int(3));
         table.CurrentKey();
       },
       "Cannot find CurrentKey as the hash has been modified since Restart was called", 1},
  };
  for (const Case& c : cases) {
    // The handler that runs shows the exception's type, and kind says which one was due. Getting
    // past run() without a throw is a failure too.
    try {
      c.run();
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const EHashFindError& e) {
      EXPECT_EQ(c.kind, 0);
      EXPECT_EQ(e.what(), c.message);
    } catch (const EHashIterateError& e) {
      EXPECT_EQ(c.kind, 1);
      EXPECT_EQ(e.what(), c.message);
    } catch (const EHashInvalidKeyError& e) {
      EXPECT_EQ(c.kind, 2);
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(ObjectHashTest, IterationVisitsEveryKeyAndStepsBack) {
  TObjectHash table;
  for (const char* key : {"a", "b", "c", "A"}) table.SetItem(key, Int(1));
  table.Restart();
  std::vector<std::string> keys;
  while (table.Next()) keys.push_back(table.CurrentKey());
  // "A" hashes to "a"'s value (the seed's bit 29 folds into bit 5), so both share bucket 97
  // in insertion order.
  EXPECT_EQ(HashThis("A"), HashThis("a"));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "A", "b", "c"}));
  // Next has just run off the end, so stepping back lands on the last key.
  ASSERT_TRUE(table.Previous());
  EXPECT_EQ(table.CurrentKey(), "c");
  table.Restart();
  ASSERT_TRUE(table.Next());
  ASSERT_TRUE(table.Next());
  // Previous first gives back the key that Next has just passed. After "a" and "A" it returns "A",
  // then "a", and then false as nothing lies before.
  ASSERT_TRUE(table.Previous());
  EXPECT_EQ(table.CurrentKey(), "A");
  ASSERT_TRUE(table.Previous());
  EXPECT_EQ(table.CurrentKey(), "a");
  EXPECT_FALSE(table.Previous());
}

TEST(ObjectHashTest, RenameMovesTheItemAndFreesATarget) {
  TObjectHash table;
  table.SetItem("a", Int(1));
  table.SetItem("b", Int(2));
  table.Rename("a", "c");
  EXPECT_FALSE(table.Exists("a"));
  EXPECT_EQ(IntAt(table, "c"), 1);
  // Renaming onto a key in use discards that key's old item: "b" now holds 1, the count drops from
  // two to one, and the freed cell becomes a spare.
  table.Rename("c", "b");
  EXPECT_EQ(IntAt(table, "b"), 1);
  EXPECT_EQ(table.ItemCount(), 1);
  EXPECT_EQ(table.SpareCount(), 1u);
  table.Clear();
  EXPECT_EQ(table.ItemCount(), 0);
  // Clear drops the spare cell along with the items, so the store is empty rather than full of
  // holes.
  EXPECT_EQ(table.StoreSize(), 0u);
}

}  // namespace
}  // namespace taliq::bittorrent
