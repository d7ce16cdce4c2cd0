// LinkQueue: the send queue of one established link, whole frames in order. Commands that must
// overtake (searches and nickname changes) go ahead of the queued frames, but never ahead of a
// head frame already partly sent, so two frames are never spliced on the wire.
//
// Enciphered frames are queued open (OpenLinkFrame: header and room for the cipher's head, the
// payload still plain) and sealed when a write first takes them, many side by side: the cipher's
// key chain is serial within a frame, so one frame at a time leaves the processor mostly idle.
//
// No lock of its own: the link thread's send mutex guards every call. Between Gather and Consume
// the gathered bytes are in flight and the caller may drop the mutex while it writes them:
// Push then never moves a queued frame (frames pushed ahead wait until Consume), so the write
// and the queue stay consistent.
#ifndef TALIQ_OVERLAY_LINK_LINK_QUEUE_H_
#define TALIQ_OVERLAY_LINK_LINK_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/packet.h"

namespace taliq::overlay {

// A frame queued for `cipher`, and whether it still needs sealing.
struct QueuedFrame {
  std::string bytes;
  LinkCipher cipher = LinkCipher::Plain();
  bool open = false;
};

// The frame of `command` as LinkCipher::LinkFrame makes it, except that an enciphered payload is
// left plain behind two zero bytes until SealFrames runs. Throws std::length_error as LinkFrame.
QueuedFrame OpenLinkFrame(const LinkCipher& cipher, uint8_t command, std::string_view payload);

// Seals the open frames among `frames` (pointers into a queue; sealed ones are left alone): each
// becomes exactly the bytes LinkFrame would make with fresh random head bytes.
void SealFrames(QueuedFrame* const* frames, size_t count);

class LinkQueue {
 public:
  // Appends `frame`, or with `ahead` puts it before every frame not yet started; while a gather
  // is in flight, frames pushed ahead are held and go ahead of what is left at Consume.
  void Push(QueuedFrame frame, bool ahead);
  // A finished frame (raw, or already enciphered).
  void Push(std::string frame, bool ahead) { Push(QueuedFrame{std::move(frame)}, ahead); }
  bool empty() const { return frames_.empty() && held_ahead_.empty(); }
  size_t size() const { return frames_.size() + held_ahead_.size(); }
  // The unsent rest of the head frame, sealed; the queue must not be empty.
  std::string_view head();
  // Replaces `out` with the unsent rest of the head frame followed by the next whole frames, in
  // order, as long as they fit in `limit` bytes (the head's rest always goes in), so one write
  // carries many small frames. Seals what it takes; the gather is in flight until Consume.
  void Gather(std::string& out, size_t limit);
  // Marks the next `count` bytes of the queue as sent (at most what Gather gave, 0 after a
  // failed write); whole frames leave the queue and a frame sent in part becomes the partly
  // sent head. Ends a gather's flight.
  void Consume(size_t count);

 private:
  std::deque<QueuedFrame> frames_;
  size_t head_sent_ = 0;
  bool in_flight_ = false;
  std::vector<QueuedFrame> held_ahead_;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_LINK_LINK_QUEUE_H_
