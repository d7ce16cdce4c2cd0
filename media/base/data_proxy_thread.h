// unaDataProxyThread: hands a pipe's input to it on a thread of its own.
//
// Providers write blocks into a ring of 64 entries (63 usable); the thread delivers them in
// order through the pipe's doWrite. A full ring refuses the block (0). Each entry keeps its
// block and only ever grows it, so a steady flow copies each block once and allocates
// nothing. Writers take a short lock, so several providers may feed one pipe.
//
// Ownership: the pipe owns its proxy thread and outlives it. Thread safety: write from any
// thread; delivery on the proxy thread only.
#ifndef TALIQ_MEDIA_BASE_DATA_PROXY_THREAD_H_
#define TALIQ_MEDIA_BASE_DATA_PROXY_THREAD_H_

#include <atomic>
#include <cstdint>
#include <mutex>

#include "media/base/event.h"
#include "media/base/thread.h"

namespace taliq::media {

class unavclInOutPipe;

class unaDataProxyThread : public unaThread {
 public:
  static constexpr int32_t kRingEntries = 64;

  explicit unaDataProxyThread(unavclInOutPipe* owner);
  ~unaDataProxyThread() override;
  // Refuses new data, stops the thread and lets go of its slot.
  void BeforeDestruction() override;

  // Queues a copy of the block for the owner's doWrite, starting the thread (10000 ms) when it
  // does not run; returns len, or 0 when being destroyed, for len 0 or when the ring is full.
  uint32_t write(const void* data, uint32_t len, unavclInOutPipe* provider);

 protected:
  intptr_t execute(int32_t globalIndex) override;

 private:
  struct Entry {
    uint32_t len = 0;
    unavclInOutPipe* provider = nullptr;
    uint8_t* block = nullptr;
    uint32_t size = 0;
  };
  // Delivers what the ring holds, in order, until it is empty or the thread should stop.
  void deliver();

  // An entry between tail + 1 and head belongs to the thread; the others to the writers.
  Entry f_dataArray[kRingEntries];
  // The last entry written and the last delivered.
  std::atomic<int32_t> f_head{0};
  std::atomic<int32_t> f_tail{0};
  unavclInOutPipe* const f_owner;
  std::atomic<int32_t> f_destroyingProxy{0};
  unaEvent f_dataEvent{false, false};
  std::mutex f_writerLock;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_DATA_PROXY_THREAD_H_
