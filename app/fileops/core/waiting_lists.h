// `WaitingLists`: the file window's waiting lists, one per operation kind.
// Items the user picks with the selection bar or an item's buttons wait here
// until that list's "Process" hands them all to one operation. A path waits
// in one list only; the lists are not stored and start empty.
//
// The controls that show an entry (its link and delete button) belong to the
// shared content, which keeps them beside the entries by position; this model
// only holds what an operation needs.
//
// Ownership: plain values; an entry does not own its Adapter.
// Threads: main thread only (no locking).
#ifndef TALIQ_APP_FILEOPS_CORE_WAITING_LISTS_H_
#define TALIQ_APP_FILEOPS_CORE_WAITING_LISTS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs/file_operation_item.h"

namespace taliq::fileops {

inline constexpr size_t kWaitingListKinds = kProcessTypes.size();

// The ordinal of `type`, 0 to 7.
uint8_t ZEMProcessTypeToInt(TZEMProcessType type);
// The kind of ordinal `value` for 1 to 7; ptCopy for any other value
// (a control's tag that names no kind falls back to copying).
TZEMProcessType ZEMIntToProcessType(int value);
// The tag of the delete button of the entry at `index` of `type`'s list:
// index + 1000 x ordinal.
int32_t QueueEntryTag(TZEMProcessType type, size_t index);

// One waiting item.
struct TZEMFilesQuenue {
  // The item's full path; unique over all lists.
  std::string Filename;
  // The folder the item was chosen in.
  std::string Source;
  // The adapter that holds the item; not owned.
  tfs_taliq_adapter* Adapter = nullptr;
};

enum class QueueAddResult {
  kAdded,
  // The same list holds the path already; ignored without a word.
  kAlreadyInList,
  // Another list holds it; the caller warns, naming that list.
  kInOtherList,
};

class WaitingLists {
 public:
  // Appends `entry` to `type`'s list unless a list holds its path already.
  // Constant time in the lists' lengths.
  QueueAddResult Add(TZEMProcessType type, TZEMFilesQuenue entry);
  // The last kind in kind order whose list holds `filename`; none when free.
  std::optional<TZEMProcessType> Holder(const std::string& filename) const;

  const std::vector<TZEMFilesQuenue>& List(TZEMProcessType type) const {
    return lists_[ZEMProcessTypeToInt(type)];
  }
  bool Empty(TZEMProcessType type) const { return List(type).empty(); }
  // True when any list holds an entry.
  bool Any() const;
  // The position in `type`'s list of the entry whose delete button carries
  // `tag`, as QueueEntryTag gives it; none when no entry does.
  std::optional<size_t> FindTag(TZEMProcessType type, int32_t tag) const;

  // Takes the entry at `index` out, keeping the others' order; false when
  // out of range.
  bool Remove(TZEMProcessType type, size_t index);
  // Empties `type`'s list and hands its entries back in order.
  std::vector<TZEMFilesQuenue> Take(TZEMProcessType type);
  // The entries as the items of one operation (FileName, Source, Adapter).
  static std::vector<TAdapterFileInfo> AsItems(const std::vector<TZEMFilesQuenue>& entries);

 private:
  std::array<std::vector<TZEMFilesQuenue>, kWaitingListKinds> lists_;
  // Which list holds each waiting path: a selection of thousands of items is
  // queued without comparing every pair of paths.
  std::unordered_map<std::string, TZEMProcessType> holders_;
};

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CORE_WAITING_LISTS_H_
