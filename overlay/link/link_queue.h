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
  // Marks `count` bytes of the head as sent; a whole head leaves the queue.
  void Consume(size_t count) {
    head_sent_ += count;
    if (head_sent_ >= frames_.front().size()) {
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
