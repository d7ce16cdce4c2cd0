// The waiting lists' model: the one-list rule over add sequences, the tags of
// the delete buttons, the kinds by ordinal, and taking a list for an
// operation.
#include "app/fileops/core/waiting_lists.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace taliq::fileops {
namespace {

using T = TZEMProcessType;

// Exercises the waiting lists, which hold paths per kind of operation until they are taken. Tables
// of add steps check which list keeps a path, and further tests remove or take entries and then
// add the same paths elsewhere to show that they were released. Button tags join the kind and the
// position, so they are checked both on their own and after a removal has shifted the entries.
struct AddStep {
  T type;
  const char* path;
  QueueAddResult expected;
  std::optional<T> holder;  // the list the warning names, for kInOtherList
};

// The steps run in order on one fresh WaitingLists; the sizes are compared after the last step.
struct AddCase {
  const char* name;
  std::vector<AddStep> steps;
  std::vector<std::pair<T, size_t>> sizes;
};

TEST(WaitingListsTest, APathWaitsInOneListOnly) {
  const std::vector<AddCase> cases = {
      {"copy then encrypt",
       {{T::ptCopy, "/h/a.txt", QueueAddResult::kAdded, {}},
        {T::ptEncrypt, "/h/a.txt", QueueAddResult::kInOtherList, T::ptCopy}},
       {{T::ptCopy, 1}, {T::ptEncrypt, 0}}},
      {"twice into the same list",
       {{T::ptMove, "/h/a.txt", QueueAddResult::kAdded, {}},
        {T::ptMove, "/h/a.txt", QueueAddResult::kAlreadyInList, {}}},
       {{T::ptMove, 1}}},
      {"different paths share a list",
       {{T::ptShare, "/h/a", QueueAddResult::kAdded, {}},
        {T::ptShare, "/h/b", QueueAddResult::kAdded, {}},
        {T::ptDelete, "/h/b", QueueAddResult::kInOtherList, T::ptShare}},
       {{T::ptShare, 2}, {T::ptDelete, 0}}},
      {"a prefix is another path",
       {{T::ptCopy, "/h/a", QueueAddResult::kAdded, {}},
        {T::ptMove, "/h/ab", QueueAddResult::kAdded, {}}},
       {{T::ptCopy, 1}, {T::ptMove, 1}}},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.name);
    WaitingLists lists;
    for (const AddStep& step : c.steps) {
      EXPECT_EQ(lists.Add(step.type, {step.path, "/h/", nullptr}), step.expected) << step.path;
      // After a refused add the path must still belong to the list that had it first.
      if (step.holder) {
        EXPECT_EQ(lists.Holder(step.path), step.holder);
      }
    }
    // The sizes show that a refused add left nothing behind: "copy then encrypt" ends with 1 and
    // 0.
    for (const auto& [type, size] : c.sizes) EXPECT_EQ(lists.List(type).size(), size);
  }
}

// A tag is the kind's number times 1000 plus the position: share is 5, so position 3 gives 5 *
// 1000 + 3 = 5003.
TEST(WaitingListsTest, TagsAndKindsByOrdinal) {
  EXPECT_EQ(QueueEntryTag(T::ptShare, 3), 5003);  // the fourth share entry
  EXPECT_EQ(QueueEntryTag(T::ptShare, 2), 5002);
  EXPECT_EQ(QueueEntryTag(T::ptCopy, 0), 0);
  EXPECT_EQ(QueueEntryTag(T::ptDownload, 12), 7012);
  EXPECT_EQ(ZEMIntToProcessType(5), T::ptShare);
  EXPECT_EQ(ZEMIntToProcessType(7), T::ptDownload);
  // Numbers that name no other kind fall back to copy, among them 8, just past download's 7.
  for (int outside : {0, 8, 9, -1, 1000}) EXPECT_EQ(ZEMIntToProcessType(outside), T::ptCopy);
  for (T type : kProcessTypes) EXPECT_EQ(ZEMIntToProcessType(ZEMProcessTypeToInt(type)), type);
}

TEST(WaitingListsTest, RemovingKeepsOrderAndTagsFollowPositions) {
  WaitingLists lists;
  for (const char* path : {"/h/0", "/h/1", "/h/2", "/h/3"}) lists.Add(T::ptShare, {path, "/h/"});
  ASSERT_EQ(lists.FindTag(T::ptShare, 5001), 1u);
  ASSERT_TRUE(lists.Remove(T::ptShare, 1));
  // Three entries are left at positions 0 to 2, so position 3 is refused.
  EXPECT_FALSE(lists.Remove(T::ptShare, 3));
  std::vector<std::string> left;
  for (const auto& e : lists.List(T::ptShare)) left.push_back(e.Filename);
  EXPECT_EQ(left, (std::vector<std::string>{"/h/0", "/h/2", "/h/3"}));
  // Tags belong to positions, not to paths: "/h/3" moved from position 3 to 2, so its tag is now
  // 5002 and 5003 finds nothing.
  EXPECT_EQ(lists.FindTag(T::ptShare, 5003), std::nullopt);
  EXPECT_EQ(lists.FindTag(T::ptCopy, 5001), std::nullopt);
  // A path taken out may wait elsewhere now.
  EXPECT_EQ(lists.Add(T::ptCopy, {"/h/1", "/h/"}), QueueAddResult::kAdded);
}

TEST(WaitingListsTest, TakeEmptiesOneListAndHandsItsItemsInOrder) {
  WaitingLists lists;
  lists.Add(T::ptCopy, {"/h/a", "/h/", nullptr});
  lists.Add(T::ptCopy, {"/h/b", "/src/", nullptr});
  lists.Add(T::ptDelete, {"/h/c", "", nullptr});
  const std::vector<TAdapterFileInfo> items = WaitingLists::AsItems(lists.Take(T::ptCopy));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].FileName, "/h/a");
  // Each item keeps the source of its own entry, even when one list mixes "/h/" and "/src/".
  EXPECT_EQ(items[1].Source, "/src/");
  EXPECT_TRUE(lists.Empty(T::ptCopy));
  // The delete entry is still waiting, as Take empties only the list it is given.
  EXPECT_TRUE(lists.Any());
  lists.Take(T::ptDelete);
  EXPECT_FALSE(lists.Any());
  // Taken paths are free for any list again.
  EXPECT_EQ(lists.Holder("/h/a"), std::nullopt);
  EXPECT_EQ(lists.Add(T::ptMove, {"/h/a", "/h/", nullptr}), QueueAddResult::kAdded);
  // This path was waiting for deletion, so the add succeeds only because that list was taken as
  // well.
  EXPECT_EQ(lists.Add(T::ptCopy, {"/h/c", "/h/", nullptr}), QueueAddResult::kAdded);
  EXPECT_EQ(lists.Holder("/h/a"), T::ptMove);
}

}  // namespace
}  // namespace taliq::fileops
