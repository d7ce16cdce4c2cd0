// TNavigationHistory: the back-and-forward history of a facade: an unbounded
// list of location texts with a cursor (-1 while empty).
//
// After a navigation that is not a history move the cursor is on the last
// entry, and no two neighbouring entries added by navigation are equal
// (compared exactly, letter case included). A history move (back, forward)
// sets the cursor and marks the next record as sliding, which then leaves
// list and cursor as the move set them.
//
// Threads: one thread at a time (the facade's main thread).
#ifndef TALIQ_FS_HISTORY_H_
#define TALIQ_FS_HISTORY_H_

#include <cstdint>
#include <string>
#include <vector>

namespace taliq {

class TNavigationHistory {
 public:
  // Records a navigation to `location`: unless sliding, drops the entries
  // after the cursor and appends `location` when it differs from the last
  // entry, moving the cursor onto it. Clears the sliding mark in every case.
  void Record(const std::string& location);

  bool isBackAvailable() const { return fHistoryIndex >= 1 && !fHistory.empty(); }
  bool isForwardAvailable() const {
    return fHistoryIndex < static_cast<int32_t>(fHistory.size()) - 1;
  }

  // Moves the cursor one entry back (forward) and marks the move as sliding;
  // returns the entry now under the cursor. False, nothing changed, at the
  // first (last) entry or while empty.
  bool StepBack(std::string& location);
  bool StepForward(std::string& location);

  const std::vector<std::string>& entries() const { return fHistory; }
  int32_t index() const { return fHistoryIndex; }
  bool sliding() const { return fHistorySliding; }

 private:
  std::vector<std::string> fHistory;
  int32_t fHistoryIndex = -1;
  bool fHistorySliding = false;
};

}  // namespace taliq

#endif  // TALIQ_FS_HISTORY_H_
