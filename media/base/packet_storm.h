// unaSocksPacketStormThread: the delivery thread of one socket thread's run (socks.h).
//
// The socket thread takes a buffer (bufferGet), reads into it, sets r_dataSizeUsed and hands
// it over (newPacket); this thread delivers ready buffers through the socket thread's
// unaSocks::event, lowest sequence number first, at most four per pass; after a pass that
// delivered two or more it pauses up to 10 ms (cut short by new data) and goes on without
// waiting to be woken. Buffers are pooled: at most 4096 slots, each reused by any later
// request it is large enough for; a full pool makes bufferGet fail until buffers come free.
//
// Locking: the pool is guarded by this object's exclusive lock, taken with short time-outs
// (bufferGet, newPacket, bufferRelease, removeConnection: 100 ms; delivery: 20 ms). A buffer's
// state word is atomic, so a buffer whose hand-over or release could not get the lock is freed
// at once without it, and reading never stalls on leaked slots.
//
// Ownership: the socket thread makes this thread for each run (unaNew) and frees it (unaFree)
// at the run's end; it owns the buffers' bytes.
#ifndef TALIQ_MEDIA_BASE_PACKET_STORM_H_
#define TALIQ_MEDIA_BASE_PACKET_STORM_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <queue>
#include <utility>
#include <vector>

#include "media/base/socks.h"
#include "media/base/thread.h"

namespace taliq::media {

enum unaPacketStormFlags : uint8_t {
  unapsFree = 0,
  unapsReady = 1,
  unapsFilling = 2,
  // Taken out of the pool by the delivery pass.
  unapsDelivering = 3,
};

struct unaPacketStormBuffer {
  std::atomic<uint8_t> r_flags{unapsFree};
  uint32_t r_connId = 0;
  uint64_t r_seqNum = 0;
  uint32_t r_dataSize = 0;      // capacity
  uint32_t r_dataSizeUsed = 0;  // set by the filler before newPacket
  std::unique_ptr<uint8_t[]> r_data;
};

inline constexpr int32_t kPacketStormSlots = 4096;
// Deliveries per pass.
inline constexpr int32_t kPacketStormBurst = 4;
// The sequence counter starts here; the first buffer taken gets one more.
inline constexpr uint64_t kPacketStormFirstSeq = 1726;

class unaSocksPacketStormThread : public unaThread {
 public:
  // Delivers unaseServerData for a server thread, unaseClientData for a client thread.
  explicit unaSocksPacketStormThread(unaSocksThread* masterThread);
  ~unaSocksPacketStormThread() override;
  // Stops delivery, then frees every slot's bytes (lock 1000 ms).
  void BeforeDestruction() override;

  // A buffer of at least `desiredSize` bytes marked being filled with the next sequence number:
  // the last free one large enough, else a new slot of exactly that size. Null for size 0, a
  // full pool, or the lock not had within 100 ms.
  unaPacketStormBuffer* bufferGet(uint32_t desiredSize);
  // Hands a filled buffer over: with bytes it becomes ready for connection `connId` and wakes
  // delivery; without, it is free again. False (and the buffer freed) when it was not being
  // filled, claims more bytes than it holds, or the lock is not had within 100 ms.
  bool newPacket(uint32_t connId, unaPacketStormBuffer* buffer);
  // Frees a buffer taken with bufferGet.
  void bufferRelease(unaPacketStormBuffer* buffer);
  // Frees every ready buffer of `connId` without delivering it.
  void removeConnection(uint32_t connId);
  // Whether a buffer of `connId` is still ready or being delivered (true when the lock is not
  // had within 100 ms).
  bool pending(uint32_t connId);
  // Slots made so far (0..4096).
  int32_t slotsInUse() const { return f_bufCount.load(); }

 protected:
  intptr_t execute(int32_t globalIndex) override;

 private:
  // One pass: up to kPacketStormBurst deliveries in sequence order; their count.
  int32_t deliver();

  // Ready buffers by sequence number, lowest first: (sequence number, slot). An entry whose
  // slot was freed or reused since no longer matches the slot and is skipped.
  using ReadyEntry = std::pair<uint64_t, int32_t>;
  using ReadyQueue =
      std::priority_queue<ReadyEntry, std::vector<ReadyEntry>, std::greater<ReadyEntry>>;

  unaSocksThread* const f_masterThread;
  const unaSocketEvent f_masterEventType;
  std::vector<unaPacketStormBuffer> f_buffers;
  std::atomic<int32_t> f_bufCount{0};
  uint64_t f_seqNum = kPacketStormFirstSeq;  // under the lock
  ReadyQueue f_ready;                        // under the lock
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_PACKET_STORM_H_
