/*
 * Pins down the behaviour of TMyStringList and the text functions it shares through TMyStrings:
 * order, duplicates, capacity, change events, conversion to and from text, streams and files.
 * Tests fill a list with Fill, act on it and compare the whole content through Items, so a stray
 * change elsewhere in the list shows up too. EventLog hooks the two change callbacks and records
 * the count at each call, which shows both how often a change is announced and whether the handler
 * ran before or after it.
 */
#include "foundation/string_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/lists.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

using Texts = std::vector<std::string>;

Texts Items(const TMyStrings& list) {
  Texts texts;
  for (int i = 0; i < list.Count(); ++i) texts.push_back(list.Get(i));
  return texts;
}

// Goes through Add, so a sorted list puts each text in its place and applies its duplicates mode.
void Fill(TMyStrings& list, const Texts& texts) {
  for (const std::string& s : texts) list.Add(s);
}

// Turns a number into a pointer that is only compared and never followed.
void* Object(intptr_t value) { return reinterpret_cast<void*>(value); }

// Records the change events of a list as "changing:N" and "changed:N", N being
// the count the handler saw.
class EventLog {
 public:
  // The callbacks keep a pointer to this object, so it must outlive the last change made to the
  // list. The tests declare it after the list, so it is destroyed first; that works because a list
  // fires no event while it is destroyed.
  explicit EventLog(TMyStringList& list) {
    list.SetOnChanging([this](TMyStringList& sender) {
      events_.push_back("changing:" + std::to_string(sender.Count()));
    });
    list.SetOnChange([this](TMyStringList& sender) {
      events_.push_back("changed:" + std::to_string(sender.Count()));
    });
  }
  // Empties the log, so each check sees only the events since the one before.
  Texts Take() { return std::exchange(events_, {}); }

 private:
  Texts events_;
};

TEST(CompareTextIgnoreCaseTest, FoldsAsciiLettersOnly) {
  struct Case {
    std::string a, b;
    int sign;
  };
  // '_' (0x5F) lies between 'Z' (0x5A) and 'a' (0x61). That it sorts before "a" and also before
  // "Z" shows that letters are folded to lower case. The pair ending in 0x80 and 0x7F shows that
  // bytes are compared as unsigned values.
  const Case cases[] = {
      {"", "", 0},
      {"abc", "ABC", 0},
      {"a", "b", -1},
      {"B", "a", 1},
      {"ab", "abc", -1},
      {"abc", "AB", 1},
      {"_", "a", -1},
      {"Z", "_", 1},
      {"\xC3\xA9", "\xC3\x89", 1},  // non-ASCII bytes are compared as they are
      {"a\x80", "A\x7F", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    const int result = CompareTextIgnoreCase(c.a, c.b);
    // Only the sign of the result counts, so it is reduced to -1, 0 or 1.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
  }
}

TEST(TMyStringListTest, NewListIsEmptyUnsortedIgnoringDuplicates) {
  TMyStringList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
  EXPECT_FALSE(list.Sorted());
  EXPECT_EQ(list.Duplicates(), TDuplicates::dupIgnore);
  EXPECT_FALSE(list.OnChange());
  EXPECT_FALSE(list.OnChanging());
}

TEST(TMyStringListTest, UnsortedListKeepsInsertionOrderAndDuplicates) {
  TMyStringList list;
  EXPECT_EQ(list.Add("b"), 0);
  EXPECT_EQ(list.Add("a"), 1);
  EXPECT_EQ(list.Add("B"), 2);
  list.Insert(0, "c");
  // An index equal to the count is allowed and appends.
  list.Insert(4, "d");
  EXPECT_EQ(Items(list), (Texts{"c", "b", "a", "B", "d"}));
  // The search ignores case even in an unsorted list, so "b" at 1 is found before the exact "B" at
  // 3.
  EXPECT_EQ(list.IndexOf("B"), 1);
  EXPECT_EQ(list.IndexOf("x"), -1);
  list.Delete(1);
  EXPECT_EQ(Items(list), (Texts{"c", "a", "B", "d"}));
  list.Append("e");
  EXPECT_EQ(list.Get(4), "e");
}

TEST(TMyStringListTest, ObjectsTravelWithTheirTexts) {
  TMyStringList list;
  EXPECT_EQ(list.AddObject("one", Object(1)), 0);
  list.AddObject("two", Object(2));
  list.InsertObject(0, "zero", Object(10));
  EXPECT_EQ(list.GetObject(0), Object(10));
  EXPECT_EQ(list.IndexOfObject(Object(2)), 2);
  EXPECT_EQ(list.IndexOfObject(Object(3)), -1);

  list.Put(1, "uno");  // keeps the object
  EXPECT_EQ(list.Get(1), "uno");
  EXPECT_EQ(list.GetObject(1), Object(1));

  list.Exchange(0, 2);
  EXPECT_EQ(Items(list), (Texts{"two", "uno", "zero"}));
  EXPECT_EQ(list.GetObject(0), Object(2));
  EXPECT_EQ(list.GetObject(2), Object(10));

  // The target index counts after the entry has been taken out: "two" leaves 0, the others move
  // up, and it lands at 2, the end.
  list.Move(0, 2);
  EXPECT_EQ(Items(list), (Texts{"uno", "zero", "two"}));
  EXPECT_EQ(list.GetObject(2), Object(2));
  list.Move(2, 0);
  EXPECT_EQ(Items(list), (Texts{"two", "uno", "zero"}));
  EXPECT_EQ(list.GetObject(0), Object(2));
}

TEST(TMyStringListTest, BadIndexRaisesAndLeavesListUnchanged) {
  struct Case {
    const char* name;
    bool sorted;
    void (*call)(TMyStringList&);
  };
  // The list holds 3 entries, so 3 is the first bad index for access. Insert accepts 3 as an
  // append and fails only from 4 on. The sorted cases use good indexes and fail because a caller
  // may not choose positions in a sorted list.
  const Case cases[] = {
      {"Get(-1)", false, [](TMyStringList& l) { l.Get(-1); }},
      {"Get(Count)", false, [](TMyStringList& l) { l.Get(3); }},
      {"GetObject(Count)", false, [](TMyStringList& l) { l.GetObject(3); }},
      {"PutObject(-1)", false, [](TMyStringList& l) { l.PutObject(-1, nullptr); }},
      {"Put(Count)", false, [](TMyStringList& l) { l.Put(3, "x"); }},
      {"Delete(Count)", false, [](TMyStringList& l) { l.Delete(3); }},
      {"Exchange(0,Count)", false, [](TMyStringList& l) { l.Exchange(0, 3); }},
      {"Insert(Count+1)", false, [](TMyStringList& l) { l.Insert(4, "x"); }},
      {"Insert(-1)", false, [](TMyStringList& l) { l.Insert(-1, "x"); }},
      {"Move(0,Count)", false, [](TMyStringList& l) { l.Move(0, 3); }},
      {"Move(Count,0)", false, [](TMyStringList& l) { l.Move(3, 0); }},
      {"SetCapacity(Count-1)", false, [](TMyStringList& l) { l.SetCapacity(2); }},
      {"SetCapacity(-1)", false, [](TMyStringList& l) { l.SetCapacity(-1); }},
      {"SetCapacity(max+1)", false, [](TMyStringList& l) { l.SetCapacity(kMaxListSize + 1); }},
      {"sorted Insert", true, [](TMyStringList& l) { l.Insert(0, "x"); }},
      {"sorted Put", true, [](TMyStringList& l) { l.Put(0, "x"); }},
      {"sorted Move", true, [](TMyStringList& l) { l.Move(0, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMyStringList list;
    Fill(list, {"a", "b", "c"});
    list.PutObject(1, Object(5));
    // The texts are already in order, so sorting leaves the object at index 1.
    list.SetSorted(c.sorted);
    // Attached after the setup, so the log holds only what the failing call fires, which must be
    // nothing.
    EventLog log(list);
    try {
      c.call(list);
      ADD_FAILURE() << "no EStringListError";
    } catch (const EStringListError& e) {
      EXPECT_STREQ(e.what(), "");
    }
    EXPECT_EQ(Items(list), (Texts{"a", "b", "c"}));
    EXPECT_EQ(list.GetObject(1), Object(5));
    // Filling three entries made room for 8; a refused SetCapacity must leave that as it is.
    EXPECT_EQ(list.Capacity(), 8);
    EXPECT_EQ(log.Take(), Texts{});
  }
}

TEST(TMyStringListTest, SortedListOrdersIgnoringCase) {
  TMyStringList list;
  list.SetSorted(true);
  Fill(list, {"pear", "Apple", "banana", "apricot", "_x", "Cherry"});
  // "_x" comes first because '_' is smaller than any lower-case letter, and the comparison folds
  // to lower case.
  EXPECT_EQ(Items(list), (Texts{"_x", "Apple", "apricot", "banana", "Cherry", "pear"}));
  EXPECT_EQ(list.IndexOf("CHERRY"), 4);
  EXPECT_EQ(list.IndexOf("plum"), -1);
  int index = -1;
  // On a miss, index receives the place where the text would go: "blueberry" belongs behind
  // "banana" at 3, so it is 4.
  EXPECT_FALSE(list.Find("blueberry", index));
  EXPECT_EQ(index, 4);
  EXPECT_TRUE(list.Find("BANANA", index));
  EXPECT_EQ(index, 3);
}

TEST(TMyStringListTest, DuplicatesOfASortedList) {
  struct Case {
    TDuplicates mode;
    Texts expected;
    bool raises;
  };
  // "B" equals the stored "b" because case is ignored. dupIgnore keeps the old entry, dupAccept
  // stores both, and dupError raises without changing the list.
  const Case cases[] = {
      {TDuplicates::dupIgnore, {"a", "b", "c"}, false},
      {TDuplicates::dupAccept, {"a", "B", "b", "c"}, false},
      {TDuplicates::dupError, {"a", "b", "c"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    TMyStringList list;
    list.SetSorted(true);
    list.SetDuplicates(c.mode);
    Fill(list, {"c", "b", "a"});
    if (c.raises) {
      EXPECT_THROW(list.Add("B"), EStringListError);
    } else {
      // dupIgnore answers the existing entry; dupAccept puts the new one first.
      EXPECT_EQ(list.Add("B"), 1);
    }
    EXPECT_EQ(Items(list), c.expected);
  }
}

TEST(TMyStringListTest, FindWithAcceptedDuplicatesReturnsTheFirst) {
  TMyStringList list;
  list.SetSorted(true);
  list.SetDuplicates(TDuplicates::dupAccept);
  // The four equal entries take places 1 to 4. A search that stopped at any match could answer one
  // of the later ones; the lowest is required.
  Fill(list, {"a", "b", "B", "b", "b", "c", "d"});
  int index = -1;
  EXPECT_TRUE(list.Find("b", index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(list.IndexOf("B"), 1);
  EXPECT_EQ(list.Count(), 7);
}

TEST(TMyStringListTest, UnsortedDuplicatesModeDoesNotApply) {
  TMyStringList list;
  // Only a sorted list looks at the mode, so even dupError lets "A" in beside "a".
  list.SetDuplicates(TDuplicates::dupError);
  Fill(list, {"a", "A"});
  EXPECT_EQ(Items(list), (Texts{"a", "A"}));
}

TEST(TMyStringListTest, SettingSortedSortsOnceAndSortOnASortedListDoesNothing) {
  TMyStringList list;
  Fill(list, {"d", "B", "c", "a"});
  EventLog log(list);
  list.SetSorted(true);
  EXPECT_EQ(Items(list), (Texts{"a", "B", "c", "d"}));
  EXPECT_EQ(log.Take(), (Texts{"changing:4", "changed:4"}));
  // The list is already sorted, so neither call touches it or fires an event.
  list.SetSorted(true);
  list.Sort();
  EXPECT_EQ(log.Take(), Texts{});

  // Turning the flag off keeps the order but allows Insert at a chosen place again.
  list.SetSorted(false);
  EXPECT_FALSE(list.Sorted());
  list.Insert(0, "z");
  EXPECT_EQ(Items(list), (Texts{"z", "a", "B", "c", "d"}));
  // Drops the events of the Insert so that the next check sees only those of Sort.
  log.Take();
  list.Sort();
  EXPECT_EQ(Items(list), (Texts{"a", "B", "c", "d", "z"}));
  EXPECT_EQ(log.Take(), (Texts{"changing:5", "changed:5"}));
}

TEST(TMyStringListTest, SortKeepsObjectsWithTheirTexts) {
  TMyStringList list;
  // 7919 shares no factor with 200, so the remainders run through 0 to 199 once each in mixed
  // order; i = 1 gives 119. Adding 1000 makes every text four digits long, so text order and
  // number order agree.
  for (int i = 0; i < 200; ++i) {
    list.AddObject(std::to_string((i * 7919) % 200 + 1000), Object((i * 7919) % 200));
  }
  list.Sort();
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(list.Get(i), std::to_string(i + 1000));
    EXPECT_EQ(list.GetObject(i), Object(i));
  }
}

TEST(TMyStringListTest, CapacityGrowsInStepsAndIsNeverSetBelowCount) {
  TMyStringList list;
  std::vector<int> seen;
  for (int i = 0; i < 300; ++i) {
    list.Add(std::to_string(i));
    // Notes a capacity only when it differs from the last one, which leaves the list of growth
    // steps.
    if (seen.empty() || seen.back() != list.Capacity()) seen.push_back(list.Capacity());
  }
  // Growth is by 8 up to 64, by 32 up to 256, and then by 64.
  const std::vector<int> expected = {8,  16,  24,  32,  40,  48,  56, 64,
                                     96, 128, 160, 192, 224, 256, 320};
  EXPECT_EQ(seen, expected);

  list.Delete(299);
  // Deleting gives no memory back, so the capacity stays at 320.
  EXPECT_EQ(list.Capacity(), 320);
  // 299 entries are left: 298 would cut one off and is refused, while exactly 299 is accepted
  // below.
  EXPECT_THROW(list.SetCapacity(298), EStringListError);
  EXPECT_EQ(list.Count(), 299);
  EXPECT_EQ(list.Get(298), "298");
  list.SetCapacity(299);
  EXPECT_EQ(list.Capacity(), 299);
  EXPECT_EQ(list.Get(298), "298");
  list.Clear();
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(TMyStringListTest, EveryChangeIsBracketedByChangingAndChanged) {
  TMyStringList list;
  EventLog log(list);
  struct Step {
    const char* name;
    void (*call)(TMyStringList&);
    Texts events;
  };
  // The steps share one list, so each count depends on the steps before; a new step in the middle
  // shifts the numbers behind it. AddObject adds the text and then sets the object, hence two
  // pairs, while Move and SetText announce their inner changes as one. In the last step the pair
  // comes from SetSorted, because adding "X" beside "x" is ignored without an event.
  const Step steps[] = {
      {"Add", [](TMyStringList& l) { l.Add("a"); }, {"changing:0", "changed:1"}},
      {"Insert", [](TMyStringList& l) { l.Insert(0, "b"); }, {"changing:1", "changed:2"}},
      {"Put", [](TMyStringList& l) { l.Put(0, "c"); }, {"changing:2", "changed:2"}},
      {"PutObject",
       [](TMyStringList& l) { l.PutObject(0, Object(1)); },
       {"changing:2", "changed:2"}},
      {"Exchange", [](TMyStringList& l) { l.Exchange(0, 1); }, {"changing:2", "changed:2"}},
      {"AddObject (two changes)",
       [](TMyStringList& l) { l.AddObject("d", Object(2)); },
       {"changing:2", "changed:3", "changing:3", "changed:3"}},
      {"Move (one bracket)", [](TMyStringList& l) { l.Move(0, 2); }, {"changing:3", "changed:3"}},
      {"Delete", [](TMyStringList& l) { l.Delete(0); }, {"changing:3", "changed:2"}},
      {"Sort", [](TMyStringList& l) { l.Sort(); }, {"changing:2", "changed:2"}},
      {"Clear", [](TMyStringList& l) { l.Clear(); }, {"changing:2", "changed:0"}},
      {"Clear of an empty list", [](TMyStringList& l) { l.Clear(); }, {}},
      {"Text (one bracket)",
       [](TMyStringList& l) { l.SetText("x\r\ny\r\nz\r\n"); },
       {"changing:0", "changed:3"}},
      {"dupIgnore of a sorted list",
       [](TMyStringList& l) {
         l.SetSorted(true);
         l.Add("X");
       },
       {"changing:3", "changed:3"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.call(list);
    EXPECT_EQ(log.Take(), step.events);
  }
}

TEST(TMyStringListTest, UpdateBracketsFireOncePerOuterBracket) {
  TMyStringList source;
  Fill(source, {"a", "b", "c", "d"});
  TMyStringList list;
  EventLog log(list);

  list.AddStrings(source);
  EXPECT_EQ(log.Take(), (Texts{"changing:0", "changed:4"}));

  // Brackets nest. "changing" fires at the outermost BeginUpdate and "changed" at the matching
  // EndUpdate, so "e" and "f" appear together in the count of 6.
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add("e");
  list.EndUpdate();
  list.Add("f");
  EXPECT_EQ(log.Take(), (Texts{"changing:4"}));
  list.EndUpdate();
  EXPECT_EQ(log.Take(), (Texts{"changed:6"}));

  // An unmatched EndUpdate changes nothing; events still fire afterwards.
  list.EndUpdate();
  EXPECT_EQ(log.Take(), Texts{});
  list.Add("g");
  EXPECT_EQ(log.Take(), (Texts{"changing:6", "changed:7"}));
}

TEST(TMyStringListTest, AnExceptionInsideABracketClosesIt) {
  TMyStringList list;
  list.SetSorted(true);
  list.SetDuplicates(TDuplicates::dupError);
  TMyStringList source;
  Fill(source, {"a", "a"});
  EventLog log(list);
  // The first "a" goes in and the second raises, so the list keeps one entry. The bracket must
  // still close, or this "changed" and the events of the later Add would be missing.
  EXPECT_THROW(list.AddStrings(source), EStringListError);
  EXPECT_EQ(log.Take(), (Texts{"changing:0", "changed:1"}));
  list.Add("b");
  EXPECT_EQ(log.Take(), (Texts{"changing:1", "changed:2"}));
}

TEST(TMyStringListTest, NoEventFiresWhileTheListIsDestroyed) {
  int events = 0;
  {
    TMyStringList list;
    list.Add("a");
    // Set only after the Add, so the counter could rise only through the list's destruction.
    list.SetOnChange([&events](TMyStringList&) { ++events; });
    list.SetOnChanging([&events](TMyStringList&) { ++events; });
  }
  EXPECT_EQ(events, 0);
}

TEST(TMyStringsTest, TextJoinsWithCrLf) {
  TMyStringList list;
  EXPECT_EQ(list.Text(), "");
  Fill(list, {"a", "b"});
  EXPECT_EQ(list.Text(), "a\r\nb\r\n");
  list.Clear();
  // One empty entry gives a line end, while an empty list gives no text at all, so the two stay
  // distinct.
  list.Add("");
  EXPECT_EQ(list.Text(), "\r\n");
}

TEST(TMyStringsTest, SetTextSplitsAtEveryKindOfLineEnd) {
  struct Case {
    std::string text;
    Texts items;
  };
  // "\r\n" is one line end, but "\n\r" is two and leaves an empty entry between them. The case
  // with an explicit length keeps its zero byte in the input; reading stops there, so what follows
  // "b" is dropped.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\nc\r\n", {"a", "b", "c"}},
      {"a\r\n\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {std::string("a\r\nb\0c\r\nd", 10), {"a", "b"}},
      {"x=1\r\ny=\xC3\xA9\r\n", {"x=1", "y=\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TMyStringList list;
    // The old entry shows that SetText replaces the content and doesn't append to it.
    Fill(list, {"old"});
    list.SetText(c.text);
    EXPECT_EQ(Items(list), c.items);
  }
}

TEST(TMyStringsTest, NameValueAccess) {
  TMyStringList list;
  // The first '=' separates name and value, so "a=b=c" has the value "b=c". An entry without '='
  // has no name, and searching for the name "plain" fails.
  Fill(list, {"plain", "Host=example", "port=21", "empty=", "a=b=c"});
  EXPECT_EQ(list.GetName(0), "");
  EXPECT_EQ(list.GetName(1), "Host");
  EXPECT_EQ(list.GetName(4), "a");
  EXPECT_EQ(list.IndexOfName("HOST"), 1);
  EXPECT_EQ(list.IndexOfName("plain"), -1);
  EXPECT_EQ(list.GetValue("host"), "example");
  EXPECT_EQ(list.GetValue("PORT"), "21");
  EXPECT_EQ(list.GetValue("empty"), "");
  EXPECT_EQ(list.GetValue("a"), "b=c");
  EXPECT_EQ(list.GetValue("missing"), "");

  // The name is found ignoring case, and the whole entry is then rewritten with the spelling given
  // here.
  list.SetValue("PORT", "22");
  EXPECT_EQ(list.Get(2), "PORT=22");
  list.SetValue("user", "ann");
  EXPECT_EQ(list.Get(5), "user=ann");
  // An empty value removes the entry; for an unknown name, as in the next call, nothing is added.
  list.SetValue("host", "");
  EXPECT_EQ(list.IndexOfName("host"), -1);
  list.SetValue("nothing", "");
  EXPECT_EQ(Items(list), (Texts{"plain", "PORT=22", "empty=", "a=b=c", "user=ann"}));
}

TEST(TMyStringsTest, SetValueOfASortedList) {
  TMyStringList list;
  list.SetSorted(true);
  Fill(list, {"b=2", "d=4"});
  // A new name goes through the sorted insertion and lands between its neighbours.
  list.SetValue("c", "3");
  EXPECT_EQ(Items(list), (Texts{"b=2", "c=3", "d=4"}));
  // Replacing an entry needs Put, which a sorted list refuses: nothing changes.
  EXPECT_THROW(list.SetValue("b", "9"), EStringListError);
  list.SetValue("d", "");
  EXPECT_EQ(Items(list), (Texts{"b=2", "c=3"}));
}

TEST(TMyStringsTest, CommaTextQuotesWhatNeedsIt) {
  struct Case {
    Texts items;
    std::string text;
  };
  // Blanks, control characters, commas and quotes make an item quoted, and a quote inside is
  // doubled. A single empty item is written as two quotes, because an empty text stands for an
  // empty list. In longer lists an empty item needs no quotes: "a," reads back as "a" and an empty
  // one.
  const Case cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a"}, "a"},
      {{"a", "b", "c"}, "a,b,c"},
      {{"a", "", "b"}, "a,,b"},
      {{"", ""}, ","},
      {{"a", ""}, "a,"},
      {{"two words"}, "\"two words\""},
      {{"x,y"}, "\"x,y\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"tab\there", "nl\nhere"}, "\"tab\there\",\"nl\nhere\""},
      {{" lead", "trail "}, "\" lead\",\"trail \""},
      {{"a=b", "caf\xC3\xA9"}, "a=b,caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TMyStringList list;
    Fill(list, c.items);
    EXPECT_EQ(list.CommaText(), c.text);
    // Reads the text back to show that writing and reading are exact inverses for these items.
    TMyStringList back;
    Fill(back, {"old"});
    back.SetCommaText(c.text);
    EXPECT_EQ(Items(back), c.items);
  }
}

TEST(TMyStringsTest, SetCommaTextReadsLooseInput) {
  struct Case {
    std::string text;
    Texts items;
  };
  // Blanks around an item are dropped, those inside it stay. A quote that is never closed runs to
  // the end of the text, and characters right behind a closing quote join the item, so "x"
  // followed by y reads as xy.
  const Case cases[] = {
      {"   ", {}},
      {" a , b ,c", {"a", "b", "c"}},
      {"a b,c", {"a b", "c"}},
      {"\"q\" , r", {"q", "r"}},
      {"\"open", {"open"}},
      {"\"a,b\",\"\"", {"a,b", ""}},
      {"\"x\"y,z", {"xy", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TMyStringList list;
    list.SetCommaText(c.text);
    EXPECT_EQ(Items(list), c.items);
  }
}

TEST(TMyStringsTest, StreamsCarryTheTextByteForByte) {
  TMyStringList list;
  Fill(list, {"one", "tw\xC3\xB6", ""});
  std::ostringstream out;
  list.SaveToStream(out);
  EXPECT_EQ(out.str(), "one\r\ntw\xC3\xB6\r\n\r\n");

  std::istringstream in("skip|x\ny\r\n");
  // Loading starts at the stream's current position; the 5 characters of "skip|" must not turn up
  // in the list.
  in.seekg(5);
  TMyStringList loaded;
  EventLog log(loaded);
  loaded.LoadFromStream(in);
  EXPECT_EQ(Items(loaded), (Texts{"x", "y"}));
  EXPECT_EQ(log.Take(), (Texts{"changing:0", "changed:2"}));
}

class TMyStringsFileTest : public test::TempHomeTest {};

TEST_F(TMyStringsFileTest, SaveAndLoadFile) {
  const std::string path = (home() / "list.txt").string();
  TMyStringList list;
  // The bytes 0xFF and 0x01 are not valid as UTF-8 text together, so they show that saving and
  // loading convert nothing.
  Fill(list, {"name=value", "second line", "\xFF\x01"});
  list.SaveToFile(path);
  EXPECT_EQ(test::ReadFile(path), "name=value\r\nsecond line\r\n\xFF\x01\r\n");

  TMyStringList loaded;
  loaded.LoadFromFile(path);
  EXPECT_TRUE(loaded.Equals(list));

  // Saving again truncates what was there.
  TMyStringList shorter;
  shorter.Add("x");
  shorter.SaveToFile(path);
  EXPECT_EQ(test::ReadFile(path), "x\r\n");

  // Covers files with bare line feeds and no line end after the last line.
  test::WriteFile(home() / "unix.txt", "a\nb\nc");
  loaded.LoadFromFile((home() / "unix.txt").string());
  EXPECT_EQ(Items(loaded), (Texts{"a", "b", "c"}));
}

TEST_F(TMyStringsFileTest, FileErrorsRaiseAndKeepTheList) {
  TMyStringList list;
  Fill(list, {"kept"});
  // A missing file and a folder in place of a file both fail before the old content is cleared.
  // Saving doesn't create absent folders.
  EXPECT_THROW(list.LoadFromFile((home() / "missing.txt").string()), std::system_error);
  EXPECT_THROW(list.LoadFromFile(home().string()), std::system_error);
  EXPECT_THROW(list.SaveToFile((home() / "no" / "such" / "dir.txt").string()), std::system_error);
  EXPECT_EQ(Items(list), (Texts{"kept"}));
}

TEST(TMyStringsTest, AssignEqualsAndAddStrings) {
  TMyStringList source;
  source.AddObject("a", Object(1));
  source.AddObject("b", Object(2));
  TMyStringList target;
  Fill(target, {"old"});
  EventLog log(target);
  // Copies texts and objects within one bracket; its "changing" still sees the old entry.
  target.Assign(source);
  EXPECT_EQ(log.Take(), (Texts{"changing:1", "changed:2"}));
  EXPECT_TRUE(target.Equals(source));
  EXPECT_EQ(target.GetObject(1), Object(2));

  // Clearing before copying would empty the list when it is its own source.
  target.Assign(target);
  EXPECT_EQ(Items(target), (Texts{"a", "b"}));

  // The count grows while the list reads from itself, so the copy has to stop at the original two
  // entries.
  target.AddStrings(target);
  EXPECT_EQ(Items(target), (Texts{"a", "b", "a", "b"}));
  EXPECT_FALSE(target.Equals(source));

  TMyStringList other_case;
  Fill(other_case, {"A", "b"});
  // Equals respects case, unlike IndexOf and the sort order.
  EXPECT_FALSE(other_case.Equals(source));
}

// Notes each call in a vector owned by the test, so two adapters can share one log and the order
// between them can be checked.
class FakeAdapter : public TMyStringsAdapter {
 public:
  explicit FakeAdapter(Texts& calls) : calls_(calls) {}
  void ReferenceStrings(TMyStrings& strings) override {
    calls_.push_back("reference:" + std::to_string(strings.Count()));
  }
  void ReleaseStrings() override { calls_.push_back("release"); }

 private:
  Texts& calls_;
};

TEST(TMyStringsTest, StringsAdapterIsToldOfAttachAndRelease) {
  Texts calls;
  auto first = std::make_shared<FakeAdapter>(calls);
  auto second = std::make_shared<FakeAdapter>(calls);
  {
    TMyStringList list;
    list.Add("a");
    list.SetStringsAdapter(first);
    EXPECT_EQ(list.StringsAdapter(), first);
    list.SetStringsAdapter(second);
  }
  // The old adapter is released before the new one is attached, and destroying the list releases
  // the last one. The check stands behind the block so that this final release is included.
  EXPECT_EQ(calls, (Texts{"reference:1", "release", "reference:1", "release"}));
}

}  // namespace
}  // namespace taliq
