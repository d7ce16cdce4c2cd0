// LinkQueue: the send queue of one established link, whole frames in order. Commands that must
// overtake (searches and nickname changes) go ahead of the queued frames, but never ahead of a
// head frame already partly sent, so two frames are never spliced on the wire.
//
// No lock of its own: the link thread's send mutex guards every queue.
#ifndef TALIQ_OVERLAY_LINK_LINK_QUEUE_H_
#define TALIQ_OVERLAY_LINK_LINK_QUEUE_H_

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace taliq::overlay {

class LinkQueue {
 public:
  // Appends `frame`, or with `ahead` puts it before every frame not yet started.
  void Push(std::string frame, bool ahead) {
    if (ahead && !frames_.empty()) {
      frames_.insert(frames_.begin() + (head_sent_ > 0 ? 1 : 0), std::move(frame));
    } else {
      frames_.push_back(std::move(frame));
    }
  }
  bool empty() const { return frames_.empty(); }
  size_t size() const { return frames_.size(); }
  // The unsent rest of the head frame; the queue must not be empty.
  std::string_view head() const { return std::string_view(frames_.front()).substr(head_sent_); }
  // Replaces `out` with the unsent rest of the head frame followed by the next whole frames, in
  // order, as long as they fit in `limit` bytes (the head's rest always goes in), so one write
  // carries many small frames.
  void Gather(std::string& out, size_t limit) const {
    out.clear();
    for (size_t i = 0; i < frames_.size(); ++i) {
      const std::string_view frame =
          i == 0 ? std::string_view(frames_[0]).substr(head_sent_) : std::string_view(frames_[i]);
      if (i > 0 && out.size() + frame.size() > limit) break;
      out += frame;
    }
  }
  // Marks the next `count` bytes of the queue as sent (at most what Gather gave); whole frames
  // leave the queue and a frame sent in part becomes the partly sent head.
  void Consume(size_t count) {
    while (count > 0 && !frames_.empty()) {
      const size_t rest = frames_.front().size() - head_sent_;
      if (count < rest) {
        head_sent_ += count;
        return;
      }
      count -= rest;
      frames_.pop_front();
      head_sent_ = 0;
    }
  }

 private:
  std::deque<std::string> frames_;
  size_t head_sent_ = 0;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_LINK_LINK_QUEUE_H_
