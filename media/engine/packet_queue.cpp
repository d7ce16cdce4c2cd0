/*
 * Hands compressed packets from producers to a consumer under one lock, with a condition variable
 * for a consumer that waits. Put and Start both go through PutLocked, which stamps each node with
 * the serial and adds its bytes; Get and Flush take those bytes off again. A new queue refuses
 * packets until Start is called, and Abort makes it refuse them again.
 */
#include "media/engine/packet_queue.h"

#include "media/engine/avlib.h"

namespace taliq::media::engine {

TAVPacketQueue::TAVPacketQueue(const AVPacket* flush_marker, const AVPacket* eof_marker)
    : flush_marker_(flush_marker), eof_marker_(eof_marker) {}

TAVPacketQueue::~TAVPacketQueue() { Flush(); }

void TAVPacketQueue::Start() {
  std::lock_guard lock(lock_);
  abort_ = false;
  if (flush_marker_ != nullptr) PutLocked(const_cast<AVPacket*>(flush_marker_));
}

void TAVPacketQueue::Abort() {
  {
    std::lock_guard lock(lock_);
    abort_ = true;
  }
  cond_.notify_all();
}

int TAVPacketQueue::Put(AVPacket* packet) {
  // Markers are told apart by address here, so the caller must pass the owner's own packet and not
  // a copy of it.
  const bool marker = packet == flush_marker_ || packet == eof_marker_;
  // A packet without data (the end-of-input one) has nothing to own.
  if (!marker && packet->data != nullptr && av.av_packet_make_refcounted(packet) < 0) return -1;
  int result;
  {
    std::lock_guard lock(lock_);
    result = PutLocked(packet);
  }
  if (result < 0) {
    if (!marker) av.av_packet_unref(packet);
  } else {
    cond_.notify_one();
  }
  return result;
}

int TAVPacketQueue::PutLocked(AVPacket* packet) {
  if (abort_) return -1;
  Node node{nullptr, nullptr, 0};
  if (packet == flush_marker_ || packet == eof_marker_) {
    node.marker = packet;
  } else {
    node.packet = av.av_packet_alloc();
    if (node.packet == nullptr) return -1;
    av.av_packet_move_ref(node.packet, packet);
  }
  // The serial grows before the node is stamped, so the flush marker already carries the new one:
  // the first Start on a new queue with a flush marker queues it with serial 1.
  if (packet == flush_marker_) ++serial_;
  node.serial = serial_;
  const int32_t bytes = (node.marker != nullptr ? node.marker->size : node.packet->size) +
                        kNodeOverhead;
  try {
    nodes_.push_back(node);
  } catch (...) {
    // Undoes the steps above: the payload goes back into the caller's packet, where Put releases
    // it, and the serial drops back, so a failed call leaves the queue as it was.
    if (node.packet != nullptr) {
      av.av_packet_move_ref(packet, node.packet);
      av.av_packet_free(&node.packet);
    }
    if (packet == flush_marker_) --serial_;
    return -1;
  }
  size_ += bytes;
  return 0;
}

int TAVPacketQueue::put_nullpacket(int stream_index) {
  AVPacket* empty = av.av_packet_alloc();
  if (empty == nullptr) return -1;
  empty->stream_index = stream_index;
  const int result = Put(empty);
  // After a successful Put only the emptied shell is left to free.
  av.av_packet_free(&empty);
  return result;
}

int TAVPacketQueue::Get(AVPacket* packet, bool block, int* serial) {
  std::unique_lock lock(lock_);
  for (;;) {
    // Tested before the nodes, so an aborted queue hands out nothing even when packets are left in
    // it. The loop repeats both tests after each wake-up.
    if (abort_) return -1;
    if (!nodes_.empty()) {
      Node node = nodes_.front();
      nodes_.pop_front();
      if (node.marker != nullptr) {
        // A shallow view of the owner's marker: same data pointer, no buffer
        // reference, so releasing it frees nothing of the owner's.
        av.av_packet_unref(packet);
        packet->data = node.marker->data;
        packet->size = node.marker->size;
        packet->stream_index = node.marker->stream_index;
        packet->flags = node.marker->flags;
        packet->pts = node.marker->pts;
        packet->dts = node.marker->dts;
        size_ -= node.marker->size + kNodeOverhead;
      } else {
        // Must take off exactly what PutLocked added: a packet of 1000 bytes counts as 1076. The
        // size is read before the move empties the node's packet.
        size_ -= node.packet->size + kNodeOverhead;
        av.av_packet_unref(packet);
        av.av_packet_move_ref(packet, node.packet);
        av.av_packet_free(&node.packet);
      }
      if (serial != nullptr) *serial = node.serial;
      return 1;
    }
    if (!block) return -1;
    cond_.wait(lock);
  }
}

void TAVPacketQueue::Flush() {
  std::lock_guard lock(lock_);
  for (Node& node : nodes_) {
    if (node.packet != nullptr) av.av_packet_free(&node.packet);
  }
  nodes_.clear();
  size_ = 0;
}

// Compares data pointers, since Get hands out a view and not the marker itself. The null test
// keeps a packet without data, as put_nullpacket queues, from passing for a marker.
bool TAVPacketQueue::SameMarker(const AVPacket* marker, const AVPacket* packet) {
  return marker != nullptr && packet != nullptr && packet->data != nullptr &&
         packet->data == marker->data;
}

bool TAVPacketQueue::IsFlush(const AVPacket* packet) const {
  return SameMarker(flush_marker_, packet);
}

bool TAVPacketQueue::IsEof(const AVPacket* packet) const { return SameMarker(eof_marker_, packet); }

bool TAVPacketQueue::AbortRequest() const {
  std::lock_guard lock(lock_);
  return abort_;
}

int32_t TAVPacketQueue::NbPackets() const {
  std::lock_guard lock(lock_);
  return static_cast<int32_t>(nodes_.size());
}

int32_t TAVPacketQueue::Size() const {
  std::lock_guard lock(lock_);
  return size_;
}

int32_t TAVPacketQueue::Serial() const {
  std::lock_guard lock(lock_);
  return serial_;
}

}  // namespace taliq::media::engine
