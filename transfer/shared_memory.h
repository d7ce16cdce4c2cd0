// TSharedMemory: a block of memory shared between processes (POSIX shared memory) with a named
// semaphore as its mutex. The user names both and gives the size; names follow shm_open's
// rule (one leading "/", no other "/").
//
// Ownership: the object owns its mapping and its handles; CloseMap or the destructor releases
// them (the named objects stay for other processes). Thread safety: OpenMap and CloseMap on the
// owner's thread; LockMap/unLockMap from any thread of any process that opened the same names.
#ifndef TALIQ_TRANSFER_SHARED_MEMORY_H_
#define TALIQ_TRANSFER_SHARED_MEMORY_H_

#include <semaphore.h>

#include <cstddef>
#include <string>

#include "platform/unique_fd.h"

namespace taliq::transfer {

class TSharedMemory {
 public:
  TSharedMemory(std::string name, size_t size) : name_(std::move(name)), size_(size) {}
  ~TSharedMemory() { CloseMap(); }
  TSharedMemory(const TSharedMemory&) = delete;
  TSharedMemory& operator=(const TSharedMemory&) = delete;

  // Opens the map and its semaphore, creating them (mode 0600, the map zero-filled and grown
  // to the size) when missing, and maps the data. False, with nothing held, on failure.
  bool OpenMap();
  // Unmaps the data and closes both handles.
  void CloseMap();
  // Waits for the mutex; true once held.
  bool LockMap();
  void unLockMap();

  void* PMapData() const { return data_; }
  size_t size() const { return size_; }

 private:
  std::string name_;
  size_t size_;
  platform::UniqueFd map_;
  void* data_ = nullptr;
  sem_t* mutex_ = nullptr;
};

}  // namespace taliq::transfer

#endif  // TALIQ_TRANSFER_SHARED_MEMORY_H_
