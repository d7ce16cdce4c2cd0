/*
 * Pools packet buffers that the socket thread fills, and delivers them to the event handlers on a
 * thread of its own. A buffer goes from free through filling, ready and delivering back to free,
 * and that state decides who may use its bytes. bufferGet and newPacket run on the filling side
 * and queue the buffer under the lock; execute wakes, and deliver takes a batch under the lock but
 * calls the handlers outside it.
 */
#include "media/base/packet_storm.h"

#include <array>
#include <functional>

namespace taliq::media {

// masterThread must not be null, as its kind is read here. The vector gets its full length now and
// is never resized, so buffer pointers and slot numbers stay valid.
unaSocksPacketStormThread::unaSocksPacketStormThread(unaSocksThread* masterThread)
    : unaThread(false, 15),
      f_masterThread(masterThread),
      f_masterEventType(masterThread->isServer() ? unaseServerData : unaseClientData),
      f_buffers(kPacketStormSlots) {}

unaSocksPacketStormThread::~unaSocksPacketStormThread() = default;

void unaSocksPacketStormThread::BeforeDestruction() {
  // Handlers read r_data without the lock, so the thread has to stop before the bytes go.
  stop(1000, true);
  if (acquire(false, 1000)) {
    for (unaPacketStormBuffer& buffer : f_buffers) {
      buffer.r_data.reset();
      buffer.r_dataSize = 0;
      buffer.r_flags.store(unapsFree);
    }
    f_ready = ReadyQueue();
    releaseWO();
  }
  unaThread::BeforeDestruction();
}

unaPacketStormBuffer* unaSocksPacketStormThread::bufferGet(uint32_t desiredSize) {
  if (desiredSize == 0 || !acquire(false, 100)) return nullptr;
  unaPacketStormBuffer* chosen = nullptr;
  const int32_t count = f_bufCount.load();
  // Takes the first fit from the end, not the best: with free slots of 1500, 500 and 2000 bytes, a
  // request for 1000 gets the 2000.
  for (int32_t i = count - 1; i >= 0; --i) {
    unaPacketStormBuffer& buffer = f_buffers[static_cast<size_t>(i)];
    if (buffer.r_flags.load() == unapsFree && buffer.r_dataSize >= desiredSize) {
      chosen = &buffer;
      break;
    }
  }
  if (chosen == nullptr && count < kPacketStormSlots) {
    chosen = &f_buffers[static_cast<size_t>(count)];
    chosen->r_data = std::make_unique<uint8_t[]>(desiredSize);
    chosen->r_dataSize = desiredSize;
    f_bufCount.store(count + 1);
  }
  if (chosen != nullptr) {
    chosen->r_flags.store(unapsFilling);
    chosen->r_dataSizeUsed = 0;
    // The number is given when the buffer is taken, so delivery follows the order of bufferGet
    // calls, not of hand-overs.
    chosen->r_seqNum = ++f_seqNum;
  }
  releaseWO();
  return chosen;
}

bool unaSocksPacketStormThread::newPacket(uint32_t connId, unaPacketStormBuffer* buffer) {
  if (buffer == nullptr) return false;
  if (!acquire(false, 100)) {
    buffer->r_flags.store(unapsFree);
    return false;
  }
  bool accepted = false;
  if (buffer->r_flags.load() == unapsFilling && buffer->r_dataSizeUsed <= buffer->r_dataSize) {
    accepted = true;
    if (buffer->r_dataSizeUsed > 0) {
      buffer->r_connId = connId;
      buffer->r_flags.store(unapsReady);
      // The subtraction yields the slot number, so the buffer must come from this pool.
      f_ready.emplace(buffer->r_seqNum, static_cast<int32_t>(buffer - f_buffers.data()));
    } else {
      buffer->r_flags.store(unapsFree);
    }
  } else {
    buffer->r_flags.store(unapsFree);
  }
  releaseWO();
  if (accepted && buffer->r_dataSizeUsed > 0) wakeUp();
  return accepted;
}

void unaSocksPacketStormThread::bufferRelease(unaPacketStormBuffer* buffer) {
  if (buffer == nullptr) return;
  const bool locked = acquire(false, 100);
  buffer->r_flags.store(unapsFree);
  if (locked) releaseWO();
}

void unaSocksPacketStormThread::removeConnection(uint32_t connId) {
  if (!acquire(false, 100)) return;
  const int32_t count = f_bufCount.load();
  for (int32_t i = 0; i < count; ++i) {
    unaPacketStormBuffer& buffer = f_buffers[static_cast<size_t>(i)];
    if (buffer.r_flags.load() == unapsReady && buffer.r_connId == connId) {
      // The queue entry stays behind and deliver skips it. A buffer already being delivered is
      // left alone.
      buffer.r_flags.store(unapsFree);
    }
  }
  releaseWO();
}

bool unaSocksPacketStormThread::pending(uint32_t connId) {
  if (!acquire(false, 100)) return true;
  bool found = false;
  const int32_t count = f_bufCount.load();
  for (int32_t i = 0; i < count && !found; ++i) {
    const unaPacketStormBuffer& buffer = f_buffers[static_cast<size_t>(i)];
    const uint8_t flags = buffer.r_flags.load();
    // A buffer being filled still carries the connection of its previous use, so it does not
    // count.
    found = (flags == unapsReady || flags == unapsDelivering) && buffer.r_connId == connId;
  }
  releaseWO();
  return found;
}

int32_t unaSocksPacketStormThread::deliver() {
  std::array<unaPacketStormBuffer*, kPacketStormBurst> batch{};
  int32_t taken = 0;
  if (!acquire(false, 20)) {
    wakeUp();  // try again soon
    return 0;
  }
  while (taken < kPacketStormBurst && !f_ready.empty()) {
    const ReadyEntry entry = f_ready.top();
    f_ready.pop();
    unaPacketStormBuffer& buffer = f_buffers[static_cast<size_t>(entry.second)];
    // If slot 5 was queued as 1730, freed and reused as 1741, the entry (1730, 5) is dropped here
    // and (1741, 5) is delivered.
    if (buffer.r_flags.load() != unapsReady || buffer.r_seqNum != entry.first) continue;
    batch[static_cast<size_t>(taken++)] = &buffer;
  }
  // Marked before the lock goes, so that bufferGet and removeConnection pass these buffers over
  // while pending still sees them.
  for (int32_t i = 0; i < taken; ++i) batch[static_cast<size_t>(i)]->r_flags.store(unapsDelivering);
  releaseWO();
  unaSocks* socks = f_masterThread->socks();
  for (int32_t i = 0; i < taken; ++i) {
    unaPacketStormBuffer* buffer = batch[static_cast<size_t>(i)];
    try {
      socks->event(f_masterEventType, f_masterThread->id(), buffer->r_connId | kSocksDataMark,
                   buffer->r_data.get(), buffer->r_dataSizeUsed);
    } catch (...) {
      // A handler's failure costs its own packet only.
    }
    buffer->r_flags.store(unapsFree);
  }
  return taken;
}

intptr_t unaSocksPacketStormThread::execute(int32_t) {
  bool goOn = false;
  while (!shouldStop()) {
    const bool woken = goOn || sleepThread(200);
    goOn = false;
    if (!woken || shouldStop() || f_bufCount.load() == 0) continue;
    // With six buffers ready the passes deliver 4, 2 and 0, and only then does the loop wait to be
    // woken again.
    if (deliver() >= 2) {
      sleepThread(10);
      goOn = true;
    }
  }
  return 0;
}

}  // namespace taliq::media
