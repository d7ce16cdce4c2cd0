/*
 * Decouples providers from a pipe through a ring of copied blocks. Writers, serialised by
 * f_writerLock, fill the entry after f_head, advance it and signal the event; the thread delivers
 * the entry after f_tail and then advances that. Equal indices mean an empty ring, and write
 * starts the thread on demand.
 */
#include "media/base/data_proxy_thread.h"

#include <cstdlib>
#include <cstring>

#include "media/base/pipe.h"

namespace taliq::media {
namespace {

constexpr int32_t kProxyPriority = 15;
constexpr int32_t kStartTimeout = 10000;
constexpr int32_t kDataWait = 100;

int32_t Next(int32_t index) {
  return index + 1 == unaDataProxyThread::kRingEntries ? 0 : index + 1;
}

}  // namespace

unaDataProxyThread::unaDataProxyThread(unavclInOutPipe* owner)
    : unaThread(false, kProxyPriority), f_owner(owner) {}

// New writes are refused and the thread is stopped before the blocks are freed, since doWrite
// reads straight from them.
unaDataProxyThread::~unaDataProxyThread() {
  f_destroyingProxy.store(-1);
  stop(1000, true);
  for (Entry& entry : f_dataArray) std::free(entry.block);
}

void unaDataProxyThread::BeforeDestruction() {
  f_destroyingProxy.store(-1);
  unaThread::BeforeDestruction();
}

uint32_t unaDataProxyThread::write(const void* data, uint32_t len, unavclInOutPipe* provider) {
  if (f_destroyingProxy.load() != 0 || len == 0 || data == nullptr) return 0;
  std::lock_guard<std::mutex> lock(f_writerLock);
  const unaThreadStatus now = status();
  if (now == unatsStopped || now == unatsStopping) {
    // A new run starts on an empty ring. It is emptied here, before the thread exists, so
    // that no block written just after the start is lost.
    if (now == unatsStopped && waitForTerminate(0)) {
      f_head.store(0);
      f_tail.store(0);
    }
    start(kStartTimeout);
  }
  const int32_t next = Next(f_head.load());
  // One entry stays unused to tell full from empty: with head 63 and tail 0, next is 0 and the
  // block is refused.
  if (next == f_tail.load()) return 0;  // full
  Entry& entry = f_dataArray[next];
  if (entry.size < len) {
    void* grown = std::realloc(entry.block, len);
    // A failed realloc leaves the old block and its size in place, so the entry stays usable.
    if (grown == nullptr) return 0;
    entry.block = static_cast<uint8_t*>(grown);
    entry.size = len;
  }
  std::memcpy(entry.block, data, len);
  entry.len = len;
  entry.provider = provider;
  // Advanced after the entry is filled, because this store is what hands the entry to the thread.
  f_head.store(next);
  f_dataEvent.setState(true);
  return len;
}

void unaDataProxyThread::deliver() {
  for (;;) {
    if (shouldStop()) return;
    const int32_t tail = f_tail.load();
    if (tail == f_head.load()) return;
    const int32_t next = Next(tail);
    const Entry& entry = f_dataArray[next];
    try {
      f_owner->doWrite(entry.block, entry.len, entry.provider);
    } catch (...) {
      // A consumer that fails on one block still gets the next.
    }
    // Moved after doWrite returns, so a writer cannot reuse the block while the pipe is reading
    // it; it also moves after an exception.
    f_tail.store(next);
  }
}

intptr_t unaDataProxyThread::execute(int32_t /*globalIndex*/) {
  while (!shouldStop()) {
    // The indices are checked first, so blocks already queued are delivered without waiting; the
    // 100 ms limit lets the loop notice a stop request.
    if (f_tail.load() != f_head.load() || f_dataEvent.waitFor(kDataWait)) deliver();
  }
  return 0;
}

}  // namespace taliq::media
