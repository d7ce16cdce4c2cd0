/*
 * Replays short sequences of visits and back or forward moves on a navigation history, then
 * compares its list, current index and available directions. A move only changes the index and
 * sets a sliding mark; the record that follows uses up that mark and leaves the list alone. The
 * table always pairs the two calls, while the last test looks at the state between them.
 */
#include "fs/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace taliq {
namespace {

using Entries = std::vector<std::string>;

// Steps: a location navigates there, "<" goes back, ">" goes forward (a
// history move navigates too, which records as sliding).
void Apply(TNavigationHistory& history, const std::vector<std::string>& steps) {
  for (const std::string& step : steps) {
    std::string location;
    if (step == "<") {
      // The record must follow each successful move. Without it the mark would stay set, and the
      // next real visit would be swallowed. A failed move records nothing, since there is no
      // location to go to.
      if (history.StepBack(location)) history.Record(location);
    } else if (step == ">") {
      if (history.StepForward(location)) history.Record(location);
    } else {
      history.Record(step);
    }
  }
}

TEST(HistoryTest, Table) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    Entries entries;
    // Position of the current entry, or -1 while the list is empty.
    int32_t index;
    bool back;
    bool forward;
  };
  // A new visit drops the entries after the current one. With A, B, C and two steps back the index
  // is 0, so D removes B and C and lands at index 1. Visiting the current place again adds no
  // entry but still drops what lies ahead: A, B, back, A leaves only A.
  const std::vector<Case> cases = {
      {"empty", {}, {}, -1, false, false},
      {"one", {"A"}, {"A"}, 0, false, false},
      {"three", {"A", "B", "C"}, {"A", "B", "C"}, 2, true, false},
      {"back twice, then a new place", {"A", "B", "C", "<", "<", "D"}, {"A", "D"}, 1, true, false},
      {"back keeps the list", {"A", "B", "C", "<"}, {"A", "B", "C"}, 1, true, true},
      {"back and forward", {"A", "B", "C", "<", "<", ">"}, {"A", "B", "C"}, 1, true, true},
      {"duplicate is one entry", {"A", "A"}, {"A"}, 0, false, false},
      {"letter case counts", {"a", "A"}, {"a", "A"}, 1, true, false},
      {"duplicate only of neighbours", {"A", "B", "A"}, {"A", "B", "A"}, 2, true, false},
      {"back at the first entry", {"A", "<", "<"}, {"A"}, 0, false, false},
      {"forward at the last entry", {"A", "B", ">"}, {"A", "B"}, 1, true, false},
      {"same place after back trims forward", {"A", "B", "<", "A"}, {"A"}, 0, false, false},
  };
  for (const Case& c : cases) {
    TNavigationHistory history;
    Apply(history, c.steps);
    EXPECT_EQ(history.entries(), c.entries) << c.what;
    EXPECT_EQ(history.index(), c.index) << c.what;
    EXPECT_EQ(history.isBackAvailable(), c.back) << c.what;
    EXPECT_EQ(history.isForwardAvailable(), c.forward) << c.what;
    // No mark may be left over once a sequence is complete.
    EXPECT_FALSE(history.sliding()) << c.what;
  }
}

TEST(HistoryTest, MoveMarksTheNextRecordAsSliding) {
  TNavigationHistory history;
  Apply(history, {"A", "B"});
  std::string location;
  ASSERT_TRUE(history.StepBack(location));
  EXPECT_EQ(location, "A");
  EXPECT_TRUE(history.sliding());
  // A sliding record changes nothing, whatever it is given.
  history.Record("elsewhere");
  EXPECT_EQ(history.entries(), (Entries{"A", "B"}));
  // The index already moved during StepBack; the record does not move it again.
  EXPECT_EQ(history.index(), 0);
  EXPECT_FALSE(history.sliding());
}

}  // namespace
}  // namespace taliq
