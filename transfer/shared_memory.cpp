/*
 * Backs a block of memory shared between processes with a POSIX object and a semaphore of the same
 * name. OpenMap gathers everything in locals and fills the members last, so a failure part way
 * leaves the object closed.
 */
#include "transfer/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

namespace taliq::transfer {

bool TSharedMemory::OpenMap() {
  CloseMap();
  if (size_ == 0) return false;
  platform::UniqueFd fd(::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  // An object already larger keeps its length, since another process may have mapped all of it.
  if (static_cast<size_t>(st.st_size) < size_ &&
      ::ftruncate(fd.get(), static_cast<off_t>(size_)) != 0) {
    return false;
  }
  void* data = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (data == MAP_FAILED) return false;
  // The count of 1 applies only when this call creates the semaphore; an existing one keeps its
  // state.
  sem_t* mutex = ::sem_open(name_.c_str(), O_CREAT, 0600, 1);
  if (mutex == SEM_FAILED) {
    ::munmap(data, size_);
    return false;
  }
  map_ = std::move(fd);
  data_ = data;
  mutex_ = mutex;
  return true;
}

void TSharedMemory::CloseMap() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  if (mutex_ != nullptr) ::sem_close(mutex_);
  mutex_ = nullptr;
  map_ = platform::UniqueFd();
}

bool TSharedMemory::LockMap() {
  if (mutex_ == nullptr) return false;
  while (::sem_wait(mutex_) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void TSharedMemory::unLockMap() {
  if (mutex_ != nullptr) ::sem_post(mutex_);
}

}  // namespace taliq::transfer
