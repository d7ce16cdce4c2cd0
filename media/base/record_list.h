// unaRecordList (memory blocks the list frees) and unaObjectList (objects the list frees).
//
// Ownership: with `autoFree` on (the default), a removed or cleared item is freed: a record
// with std::free (blocks come from std::malloc or taliq::media::malloc), an object with
// unaFree. With it off the list only holds the pointers. Thread safety as for unaList.
#ifndef TALIQ_MEDIA_BASE_RECORD_LIST_H_
#define TALIQ_MEDIA_BASE_RECORD_LIST_H_

#include "media/base/list.h"

namespace taliq::media {

class unaRecordList : public unaList {
 public:
  explicit unaRecordList(bool autoFree = true, bool sorted = false);
  ~unaRecordList() override;

 protected:
  unaRecordList(unaListDataType dataType, bool autoFree, bool sorted);
  // The inherited steps, then the block is freed when the doFree given here (not one the
  // onItemRelease handler changed) says so.
  void releaseItem(int32_t index, uintptr_t doFree) override;
  bool ownsItems() const override { return autoFree(); }
};

class unaObjectList : public unaList {
 public:
  explicit unaObjectList(bool autoFree = true, bool sorted = false);

  int32_t add(unaRootObject* item) { return unaList::add(static_cast<const void*>(item)); }
  using unaList::add;
  // The object at `index` cast to T (nullptr when absent or of another class).
  template <class T>
  T* getAs(int32_t index) {
    return dynamic_cast<T*>(getObject(index));
  }
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_RECORD_LIST_H_
