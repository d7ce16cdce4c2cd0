/*
 * Pins TMyList, a list of untyped pointers whose count and capacity can both be observed. The
 * tests store small integers as pointers: Fill adds them in order, and Values reads the whole list
 * back through Get for comparison. Besides contents they fix the capacity after each kind of
 * change, because growth, SetCount and Clear treat it differently. Calls with a bad index or size
 * must raise EListError and leave the list as it was, and Sort must keep every item even when the
 * comparison makes no sense.
 */
#include "foundation/lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace taliq {
namespace {

// Items are small integers stored in the pointers themselves: the list never
// looks through them, and the tests read them back without any allocation.
void* P(intptr_t value) { return reinterpret_cast<void*>(value); }
intptr_t V(void* item) { return reinterpret_cast<intptr_t>(item); }

std::vector<intptr_t> Values(const TMyList& list) {
  std::vector<intptr_t> values;
  for (int i = 0; i < list.Count(); ++i) values.push_back(V(list.Get(i)));
  return values;
}

void Fill(TMyList& list, std::initializer_list<intptr_t> values) {
  for (intptr_t v : values) list.Add(P(v));
}

TEST(TMyListTest, NewListIsEmpty) {
  TMyList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
  EXPECT_EQ(list.List(), nullptr);
}

TEST(TMyListTest, CapacityGrowsInFixedSteps) {
  // The step is 8 up to 64, 32 up to 256, 64 up to 1024 and 128 after that.
  std::vector<int> expected;
  for (int c = 8; c <= 64; c += 8) expected.push_back(c);
  for (int c = 96; c <= 256; c += 32) expected.push_back(c);
  for (int c = 320; c <= 1024; c += 64) expected.push_back(c);
  expected.push_back(1152);
  expected.push_back(1280);

  TMyList list;
  std::vector<int> seen;
  for (int i = 0; i < 1200; ++i) {
    EXPECT_EQ(list.Add(P(i)), i);
    // Records a capacity only when it changes, so the result is the sequence of steps; 1200 items
    // end at 1280.
    if (seen.empty() || seen.back() != list.Capacity()) seen.push_back(list.Capacity());
  }
  EXPECT_EQ(seen, expected);
  // GrownCapacity maps a capacity to the next step.
  EXPECT_EQ(GrownCapacity(0), 8);
  EXPECT_EQ(GrownCapacity(1024), 1152);
}

TEST(TMyListTest, DeleteKeepsCapacityAndClearReleasesIt) {
  TMyList list;
  for (int i = 0; i < 16; ++i) list.Add(P(i));
  ASSERT_EQ(list.Capacity(), 16);
  // Deleting lowers the count only; the storage is given back by Clear below.
  list.Delete(15);
  EXPECT_EQ(list.Count(), 15);
  EXPECT_EQ(list.Capacity(), 16);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
  EXPECT_EQ(list.List(), nullptr);
}

TEST(TMyListTest, InsertDeleteAndPutShiftItems) {
  TMyList list;
  Fill(list, {1, 2, 3});
  list.Insert(0, P(10));
  // Index 4 equals the count here, so this appends: 10 1 2 3 40. The next insert pushes 2, 3 and
  // 40 up by one.
  list.Insert(4, P(40));
  list.Insert(2, P(20));
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{10, 1, 20, 2, 3, 40}));
  list.Delete(0);
  // Indexes have already moved down after the first delete, so 4 is now the last item, 40.
  list.Delete(4);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{1, 20, 2, 3}));
  list.Put(1, P(7));
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{1, 7, 2, 3}));
  EXPECT_EQ(V(list.First()), 1);
  EXPECT_EQ(V(list.Last()), 3);
  EXPECT_EQ(V(list.List()[1]), 7);
}

TEST(TMyListTest, OutOfRangeIndexRaisesAndLeavesListUnchanged) {
  // The lambdas capture nothing, so they convert to plain function pointers.
  struct Case {
    const char* name;
    void (*call)(TMyList&);
  };
  // All run on a list of three items. Insert may use the count as its index, so its first bad
  // index is 4, while the other calls already fail at 3.
  const Case cases[] = {
      {"Get(-1)", [](TMyList& l) { l.Get(-1); }},
      {"Get(Count)", [](TMyList& l) { l.Get(3); }},
      {"Put(Count)", [](TMyList& l) { l.Put(3, P(9)); }},
      {"Put(-1)", [](TMyList& l) { l.Put(-1, P(9)); }},
      {"Insert(-1)", [](TMyList& l) { l.Insert(-1, P(9)); }},
      {"Insert(Count+1)", [](TMyList& l) { l.Insert(4, P(9)); }},
      {"Delete(Count)", [](TMyList& l) { l.Delete(3); }},
      {"Delete(-1)", [](TMyList& l) { l.Delete(-1); }},
      {"Exchange(0,3)", [](TMyList& l) { l.Exchange(0, 3); }},
      {"Exchange(-1,0)", [](TMyList& l) { l.Exchange(-1, 0); }},
      {"Move(0,3)", [](TMyList& l) { l.Move(0, 3); }},
      {"Move(3,0)", [](TMyList& l) { l.Move(3, 0); }},
      {"Move(0,-1)", [](TMyList& l) { l.Move(0, -1); }},
      {"SetCount(-1)", [](TMyList& l) { l.SetCount(-1); }},
      {"SetCount(max+1)", [](TMyList& l) { l.SetCount(kMaxListSize + 1); }},
      {"SetCapacity(Count-1)", [](TMyList& l) { l.SetCapacity(2); }},
      {"SetCapacity(-1)", [](TMyList& l) { l.SetCapacity(-1); }},
      {"SetCapacity(max+1)", [](TMyList& l) { l.SetCapacity(kMaxListSize + 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMyList list;
    Fill(list, {1, 2, 3});
    try {
      c.call(list);
      // Reached only when the call raised nothing.
      ADD_FAILURE() << "no EListError";
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), "");
    }
    EXPECT_EQ(Values(list), (std::vector<intptr_t>{1, 2, 3}));
    // The capacity from the first Add must survive as well, notably after the refused SetCapacity
    // and SetCount calls.
    EXPECT_EQ(list.Capacity(), 8);
  }
}

TEST(TMyListTest, FirstAndLastOfEmptyListRaise) {
  TMyList list;
  EXPECT_THROW(list.First(), EListError);
  EXPECT_THROW(list.Last(), EListError);
}

TEST(TMyListTest, IndexOfAndRemoveFindTheFirstEqualPointer) {
  TMyList list;
  Fill(list, {5, 6, 5, 7});
  EXPECT_EQ(list.IndexOf(P(5)), 0);
  EXPECT_EQ(list.IndexOf(P(7)), 3);
  EXPECT_EQ(list.IndexOf(P(8)), -1);
  // Remove returns the index where the item was found and takes out only the first match; the
  // second 5 stays.
  EXPECT_EQ(list.Remove(P(5)), 0);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{6, 5, 7}));
  EXPECT_EQ(list.Remove(P(8)), -1);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{6, 5, 7}));
}

TEST(TMyListTest, ExchangeAndMove) {
  TMyList list;
  Fill(list, {0, 1, 2, 3, 4});
  list.Exchange(0, 4);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{4, 1, 2, 3, 0}));
  // Move takes the item out and then puts it at the given index of the result: 4 leaves the front,
  // the others slide down, and it lands last.
  list.Move(0, 4);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{1, 2, 3, 0, 4}));
  list.Move(3, 0);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{0, 1, 2, 3, 4}));
  list.Move(2, 2);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{0, 1, 2, 3, 4}));
}

TEST(TMyListTest, PackDropsNullItems) {
  TMyList list;
  // P(0) is the null pointer, so each 0 is an empty slot for Pack to drop. The other items keep
  // their order.
  Fill(list, {0, 1, 0, 0, 2, 0});
  list.Pack();
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{1, 2}));
  EXPECT_EQ(list.Capacity(), 8);
}

TEST(TMyListTest, ExpandGrowsOnlyWhenFull) {
  TMyList list;
  // An empty list has count and capacity 0, which counts as full, so Expand grows it to 8. It
  // returns the list itself.
  EXPECT_EQ(&list.Expand(), &list);
  EXPECT_EQ(list.Capacity(), 8);
  list.Add(P(1));
  list.Expand();
  EXPECT_EQ(list.Capacity(), 8);
}

TEST(TMyListTest, SetCountAddsNullSlotsAndCuts) {
  TMyList list;
  Fill(list, {1, 2, 3});
  list.SetCount(1);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{1}));
  // Raised again, the slots that held 2 and 3 read as null.
  list.SetCount(20);
  EXPECT_EQ(list.Count(), 20);
  // SetCount makes exactly the room asked for; adding one by one would have stepped to 24.
  EXPECT_EQ(list.Capacity(), 20);
  EXPECT_EQ(V(list.Get(0)), 1);
  for (int i = 1; i < 20; ++i) EXPECT_EQ(list.Get(i), nullptr) << i;
}

TEST(TMyListTest, CapacityIsNeverSetBelowCount) {
  TMyList list;
  Fill(list, {1, 2, 3, 4});
  EXPECT_THROW(list.SetCapacity(3), EListError);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{1, 2, 3, 4}));
  // A capacity equal to the count is the tightest one allowed.
  list.SetCapacity(4);
  EXPECT_EQ(list.Capacity(), 4);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{1, 2, 3, 4}));
  list.SetCapacity(100);
  EXPECT_EQ(list.Capacity(), 100);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{1, 2, 3, 4}));
}

// Negative when a comes first. The difference is cut to int, which is fine only because the values
// here are small.
int Ascending(void* a, void* b) { return static_cast<int>(V(a) - V(b)); }

TEST(TMyListTest, SortOrdersByTheComparison) {
  // Covers no items, one item, sorted, reversed, all equal and mixed with a duplicate.
  const std::vector<std::vector<intptr_t>> inputs = {
      {},
      {1},
      {2, 1},
      {1, 2, 3, 4, 5},
      {5, 4, 3, 2, 1},
      {3, 3, 3, 3},
      {9, 1, 8, 2, 7, 3, 6, 4, 5, 5, 0},
  };
  for (const auto& input : inputs) {
    TMyList list;
    for (intptr_t v : input) list.Add(P(v));
    list.Sort(Ascending);
    std::vector<intptr_t> expected = input;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Values(list), expected);
  }

  TMyList large;
  std::mt19937 random(7);
  std::vector<intptr_t> expected;
  for (int i = 0; i < 5000; ++i) {
    // Only 1000 values are possible for 5000 items, so many comparisons are between equals. The
    // fixed seed repeats the same list on each run.
    expected.push_back(static_cast<intptr_t>(random() % 1000));
    large.Add(P(expected.back()));
  }
  // Subtracting the other way round sorts in descending order.
  large.Sort([](void* a, void* b) { return static_cast<int>(V(b) - V(a)); });
  std::sort(expected.begin(), expected.end(), std::greater<>());
  EXPECT_EQ(Values(large), expected);
}

TEST(TMyListTest, SortWithAnInconsistentComparisonStaysInsideTheList) {
  // A comparison that is not an order must not make the sort read or write
  // outside the items; the result is still a permutation of them.
  std::mt19937 random(11);
  // The random comparison holds a reference to the generator, so the generator is declared first
  // and outlives it. The cast comes before the subtraction, so that 0 gives a signed -1.
  const std::pair<const char*, TListSortCompare> comparisons[] = {
      {"always before", [](void*, void*) { return -1; }},
      {"always after", [](void*, void*) { return 1; }},
      {"random", [&random](void*, void*) { return static_cast<int>(random() % 3) - 1; }},
  };
  for (const auto& [name, compare] : comparisons) {
    SCOPED_TRACE(name);
    TMyList list;
    std::vector<intptr_t> expected;
    for (int i = 0; i < 300; ++i) {
      list.Add(P(i));
      expected.push_back(i);
    }
    list.Sort(compare);
    std::vector<intptr_t> got = Values(list);
    // The order Sort left means nothing here; sorting again shows that no item was lost or
    // doubled.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace taliq
