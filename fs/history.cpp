/*
 * Keeps the visited locations and a cursor; a step moves the cursor and sets a mark, so that the
 * Record call that follows it leaves the list alone.
 */
#include "fs/history.h"

namespace taliq {

void TNavigationHistory::Record(const std::string& location) {
  if (!fHistorySliding) {
    while (static_cast<int32_t>(fHistory.size()) - 1 > fHistoryIndex) fHistory.pop_back();
    // With a, b, c and the cursor on a, recording a drops b and c and adds nothing.
    if (fHistory.empty() || fHistory.back() != location) {
      fHistory.push_back(location);
      ++fHistoryIndex;
    }
  }
  fHistorySliding = false;
}

bool TNavigationHistory::StepBack(std::string& location) {
  if (fHistoryIndex <= 0 || fHistory.empty()) return false;
  --fHistoryIndex;
  fHistorySliding = true;
  location = fHistory[static_cast<size_t>(fHistoryIndex)];
  return true;
}

bool TNavigationHistory::StepForward(std::string& location) {
  if (fHistory.empty() || fHistoryIndex >= static_cast<int32_t>(fHistory.size()) - 1) return false;
  ++fHistoryIndex;
  fHistorySliding = true;
  location = fHistory[static_cast<size_t>(fHistoryIndex)];
  return true;
}

}  // namespace taliq
