/*
 * Lets a list own its items; the record list clears itself in its own destructor because the base
 * destructor could no longer reach this releaseItem override.
 */
#include "media/base/record_list.h"

#include <cstdlib>

namespace taliq::media {

unaRecordList::unaRecordList(bool autoFree, bool sorted)
    : unaRecordList(uldt_ptr, autoFree, sorted) {}

unaRecordList::unaRecordList(unaListDataType dataType, bool autoFree, bool sorted)
    : unaList(dataType, sorted) {
  setAutoFree(autoFree);
}

unaRecordList::~unaRecordList() { clear(2, true); }

void unaRecordList::releaseItem(int32_t index, uintptr_t doFree) {
  if (index < 0 || index >= count()) return;
  void* block = slotItem(index);
  unaList::releaseItem(index, doFree);
  if (block != nullptr && shouldFree(doFree)) {
    std::free(block);
    // The slot must not keep the freed pointer, or a later release would free it twice.
    zeroSlot(index);
  }
}

unaObjectList::unaObjectList(bool autoFree, bool sorted) : unaList(uldt_obj, sorted) {
  setAutoFree(autoFree);
}

}  // namespace taliq::media
