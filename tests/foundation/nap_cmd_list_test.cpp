/*
 * Exercises a list of number and text pairs: appending, inserting, searching, deleting and
 * copying. Most tests start from the four items of Sample(), whose repeated ids and texts
 * differing in case make the choice of match visible. Reads and deletes outside the range are
 * harmless, while an insert there raises.
 */
#include "foundation/nap_cmd_list.h"

#include <gtest/gtest.h>

#include "foundation/lists.h"

namespace taliq {
namespace {

// Id 7 sits at 0 and 2, id 3 at 1 and 3, and the texts at 1 and 3 differ in case alone. The
// expected indexes below depend on this order.
TNapCmdList Sample() {
  TNapCmdList list;
  list.AddCmd(7, "alpha");
  list.AddCmd(3, "Beta");
  list.AddCmd(7, "gamma");
  list.AddCmd(3, "beta");
  return list;
}

TEST(TNapCmdListTest, AddCmdAppendsAndReturnsTheIndex) {
  TNapCmdList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.AddCmd(1, "one"), 0);
  EXPECT_EQ(list.AddCmd(2, "two"), 1);
  EXPECT_EQ(list.Add(TNapCmd{3, "three"}), 2);
  // Inserting at 0 moves the three items up by one; inserting at 4, then equal to the count,
  // appends. Each id therefore ends up equal to its index.
  list.Insert(0, TNapCmd{0, "zero"});
  list.Insert(4, TNapCmd{4, "four"});
  ASSERT_EQ(list.Count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list.Id(i), i);
  EXPECT_EQ(list.Str(2), "two");
  EXPECT_EQ(list.Cmd(3), (TNapCmd{3, "three"}));
}

TEST(TNapCmdListTest, LookupsOutOfRangeGiveEmptyValues) {
  const TNapCmdList list = Sample();
  // Just below the range, just past the last index 3, and far outside.
  for (int index : {-1, 4, 1000}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(list.Id(index), -1);
    EXPECT_EQ(list.Str(index), "");
    EXPECT_EQ(list.Cmd(index), (TNapCmd{-1, ""}));
  }
}

TEST(TNapCmdListTest, FindersReturnTheFirstMatch) {
  const TNapCmdList list = Sample();
  struct Case {
    const char* name;
    int got;
    int expected;
  };
  const Case cases[] = {
      {"FindById(7)", list.FindById(7), 0},
      {"FindById(3)", list.FindById(3), 1},
      {"FindById(9)", list.FindById(9), -1},
      {"FindItem(7, gamma)", list.FindItem(7, "gamma"), 2},
      {"FindItem(3, beta)", list.FindItem(3, "beta"), 3},
      {"FindItem(3, BETA)", list.FindItem(3, "BETA"), -1},
      {"FindItem(7, beta)", list.FindItem(7, "beta"), -1},
      {"FindByCmd(beta, exact)", list.FindByCmd("beta", false), 3},
      {"FindByCmd(beta, any case)", list.FindByCmd("beta", true), 1},
      {"FindByCmd(BETA, any case)", list.FindByCmd("BETA", true), 1},
      {"FindByCmd(bet, any case)", list.FindByCmd("bet", true), -1},
      {"FindByCmd(delta, exact)", list.FindByCmd("delta", false), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(TNapCmdListTest, GetLengthSumsTheTexts) {
  EXPECT_EQ(TNapCmdList().GetLength(), 0u);
  EXPECT_EQ(Sample().GetLength(), 5u + 4u + 5u + 4u);
}

TEST(TNapCmdListTest, DeleteAndClearReleaseItems) {
  TNapCmdList list = Sample();
  // Neither -1 nor 4 names one of the four items, so both deletes leave the count alone.
  list.Delete(-1);
  list.Delete(4);
  EXPECT_EQ(list.Count(), 4);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Str(0), "Beta");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.FindById(3), -1);
  EXPECT_EQ(list.AddCmd(5, "again"), 0);
}

TEST(TNapCmdListTest, InsertOutOfRangeRaisesAndKeepsTheList) {
  TNapCmdList list = Sample();
  // With four items, 4 would still append; 5 is the first index past that.
  EXPECT_THROW(list.Insert(5, TNapCmd{1, "x"}), EListError);
  EXPECT_THROW(list.Insert(-1, TNapCmd{1, "x"}), EListError);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.FindByCmd("x", false), -1);
}

TEST(TNapCmdListTest, ItemsAreCopies) {
  TNapCmd item{1, "text"};
  TNapCmdList list;
  list.Add(item);
  // Changing the caller's item after Add must not reach the list.
  item.cmd = "changed";
  EXPECT_EQ(list.Str(0), "text");
  TNapCmdList copy = list;
  copy.AddCmd(2, "more");
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(copy.Count(), 2);
}

}  // namespace
}  // namespace taliq
