// LinkQueue: the send queue of one established link, whole frames in order. Commands that must
// overtake (searches and nickname changes) go ahead of the queued frames, but never ahead of a
// head frame already partly sent, so two frames are never spliced on the wire.
//
// Enciphered frames are queued open (OpenLinkFrame: header and room for the cipher's head, the
// payload still plain) and sealed when a write first takes them, many side by side: the cipher's
// key chain is serial within a frame, so one frame at a time leaves the processor mostly idle.
//
// No lock of its own: the link thread's send mutex guards every call but Write. Between Take (or
// Gather) and Consume the taken frames are in flight and the caller may drop the mutex while it
// seals and writes them: Push then never moves a queued frame (it appends, which a deque does
// without moving elements, and frames pushed ahead wait until Consume).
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
// left plain behind two zero bytes until SealFrames runs. The frame is built in `storage` (its
// contents are dropped, its room reused). Throws std::length_error as LinkFrame.
QueuedFrame OpenLinkFrame(const LinkCipher& cipher, uint8_t command, std::string_view payload,
                          std::string storage = {});

// Buffers of sent frames kept for the next frames, so a steady stream of sends stops asking the
// allocator (whose free lists are per thread: frames made on one thread and freed on the link
// thread would otherwise never be reused cheaply). Bounded in count and in each buffer's room.
// No lock of its own: guarded like the queues.
class FrameStore {
 public:
  // An empty string, with room when a buffer is kept.
  std::string Take();
  // Keeps `bytes`' room when there is space for it.
  void Give(std::string bytes);

 private:
  static constexpr size_t kMaxFrames = 1024;
  static constexpr size_t kMaxFrameBytes = 1024;
  std::vector<std::string> spare_;
};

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
  // The frames of one write: the head frame (of which `head_sent` bytes went out before) and
  // the whole frames after it.
  struct Flight {
    std::vector<QueuedFrame*> frames;
    size_t head_sent = 0;
  };
  // Takes the head frame and the next whole frames, in order, as long as they fit in `limit`
  // bytes (the head's rest always goes in), so one write carries many small frames. The flight
  // lasts until Consume; meanwhile its frames neither move nor leave the queue.
  void Take(Flight* flight, size_t limit);
  // Seals the frames of `flight` and replaces `out` with their unsent bytes. Needs no lock while
  // the flight lasts: nothing else touches its frames.
  static void Write(const Flight& flight, std::string& out);
  // Take and Write in one.
  void Gather(std::string& out, size_t limit);
  // Marks the next `count` bytes of the queue as sent (at most what Gather gave, 0 after a
  // failed write); whole frames leave the queue (their buffers to `store`, if any) and a frame
  // sent in part becomes the partly sent head. Ends a gather's flight.
  void Consume(size_t count, FrameStore* store = nullptr);

 private:
  std::deque<QueuedFrame> frames_;
  size_t head_sent_ = 0;
  bool in_flight_ = false;
  std::vector<QueuedFrame> held_ahead_;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_LINK_LINK_QUEUE_H_
