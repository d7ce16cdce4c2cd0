// TAVPacketQueue: the thread-safe first-in first-out queue of compressed
// packets between a reading thread and a decoding thread.
//
// Beside ordinary packets it carries two markers that its owner supplies and
// keeps: the flush marker, which starts a new serial, and the end marker.
// Markers are recognised by identity when queued and are never copied or
// released by the queue; a consumer recognises a dequeued marker by its data
// pointer, which is the marker's own (IsFlush, IsEof).
//
// Ownership: a queued packet's payload belongs to the queue (each node owns
// an AVPacket of its own, into which the caller's packet is moved); Get moves
// it to the caller. The libraries must stay loaded while a queue lives.
// Threads: every operation may be called from any thread; one lock per queue
// serialises them. Get waits without a time limit until a packet comes or
// the queue is aborted; the owner aborts before it stops the waiting thread.
#ifndef TALIQ_MEDIA_ENGINE_PACKET_QUEUE_H_
#define TALIQ_MEDIA_ENGINE_PACKET_QUEUE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "media/engine/ffmpeg.h"

namespace taliq::media::engine {

class TAVPacketQueue {
 public:
  // Bytes counted for each queued node beside its payload.
  static constexpr int32_t kNodeOverhead = 76;

  // Starts aborted and empty, serial 0. Either marker may be null.
  TAVPacketQueue(const AVPacket* flush_marker, const AVPacket* eof_marker);
  ~TAVPacketQueue();
  TAVPacketQueue(const TAVPacketQueue&) = delete;
  TAVPacketQueue& operator=(const TAVPacketQueue&) = delete;

  // Ends the aborted state and queues the flush marker, if there is one.
  void Start();
  // Enters the aborted state and wakes a waiting reader.
  void Abort();

  // Queues `packet` (moved in; the caller's packet is left empty). 0 when
  // queued; -1 when aborted or out of memory, and then an ordinary packet is
  // released, a marker left as it was. A payload that cannot be made the
  // queue's own gives -1 with the packet untouched.
  int Put(AVPacket* packet);
  // Queues an empty packet (no data, size 0) for `stream_index`.
  int put_nullpacket(int stream_index);
  // 1 with the head packet moved into `packet` (and its serial stored in
  // *serial when given); -1 when aborted, and -1 when empty and `block` is
  // false (then `packet` is untouched). Waits while empty when `block`.
  int Get(AVPacket* packet, bool block, int* serial = nullptr);
  // Drops every queued packet; the serial stays.
  void Flush();

  bool IsFlush(const AVPacket* packet) const;
  bool IsEof(const AVPacket* packet) const;

  bool AbortRequest() const;
  int32_t NbPackets() const;
  int32_t Size() const;
  int32_t Serial() const;

 private:
  struct Node {
    AVPacket* packet;      // owned; null for a marker
    const AVPacket* marker;  // the owner's marker, or null
    int32_t serial;
  };

  int PutLocked(AVPacket* packet);
  static bool SameMarker(const AVPacket* marker, const AVPacket* packet);

  const AVPacket* const flush_marker_;
  const AVPacket* const eof_marker_;
  mutable std::mutex lock_;
  std::condition_variable cond_;
  std::deque<Node> nodes_;
  int32_t serial_ = 0;
  int32_t size_ = 0;
  bool abort_ = true;
};

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_PACKET_QUEUE_H_
