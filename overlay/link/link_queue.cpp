#include "overlay/link/link_queue.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/scramblers.h"
#include "overlay/commands.h"

namespace taliq::overlay {

QueuedFrame OpenLinkFrame(const LinkCipher& cipher, uint8_t command, std::string_view payload) {
  if (cipher.plain() || payload.empty() || command == CMD_SHARED_FILE_LIST) {
    return {cipher.LinkFrame(command, payload), cipher, false};
  }
  const size_t length = kCipherOverhead + payload.size();
  if (length > kMaxPayloadLength) {
    throw std::length_error("overlay payload of " + std::to_string(payload.size()) +
                            " bytes does not fit an enciphered frame");
  }
  std::string frame;
  frame.reserve(kFrameHeaderSize + length);
  frame += static_cast<char>(length & 0xFF);
  frame += static_cast<char>(length >> 8);
  frame += static_cast<char>(command);
  frame.append(kCipherOverhead, '\0');
  frame.append(payload);
  return {std::move(frame), cipher, true};
}

void SealFrames(QueuedFrame* const* frames, size_t count) {
  constexpr size_t kBody = kFrameHeaderSize + kCipherOverhead;
  std::vector<QueuedFrame*> open;
  open.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (frames[i]->open) open.push_back(frames[i]);
  }
  if (open.empty()) return;
  std::vector<uint8_t> heads(kCipherOverhead * open.size());
  scramble::E1Heads(heads.data(), open.size());
  std::vector<scramble::E2Job> jobs;
  jobs.reserve(open.size());
  for (size_t i = 0; i < open.size(); ++i) {
    QueuedFrame& frame = *open[i];
    auto* bytes = reinterpret_cast<uint8_t*>(frame.bytes.data());
    const uint8_t* head = heads.data() + kCipherOverhead * i;
    bytes[kFrameHeaderSize] = head[0];
    bytes[kFrameHeaderSize + 1] = head[1];
    const uint16_t key = scramble::D1Key(frame.cipher.fc(), frame.cipher.sc(), head[0]);
    jobs.push_back({bytes + kBody, bytes + kBody, frame.bytes.size() - kBody, key});
    frame.open = false;
  }
  scramble::E2Batch(jobs);
}

void LinkQueue::Push(QueuedFrame frame, bool ahead) {
  if (ahead && in_flight_) {
    held_ahead_.push_back(std::move(frame));
    return;
  }
  if (ahead && !frames_.empty()) {
    frames_.insert(frames_.begin() + (head_sent_ > 0 ? 1 : 0), std::move(frame));
  } else {
    frames_.push_back(std::move(frame));
  }
}

std::string_view LinkQueue::head() {
  QueuedFrame* first = &frames_.front();
  SealFrames(&first, 1);
  return std::string_view(first->bytes).substr(head_sent_);
}

void LinkQueue::Gather(std::string& out, size_t limit) {
  out.clear();
  // Which frames fit, then seal them together, then copy them out.
  size_t taken = 0;
  size_t bytes = 0;
  std::vector<QueuedFrame*> open;
  for (QueuedFrame& frame : frames_) {
    const size_t size = frame.bytes.size() - (taken == 0 ? head_sent_ : 0);
    if (taken > 0 && bytes + size > limit) break;
    bytes += size;
    ++taken;
    if (frame.open) open.push_back(&frame);
  }
  SealFrames(open.data(), open.size());
  in_flight_ = true;
  out.reserve(bytes);
  for (size_t i = 0; i < taken; ++i) {
    const std::string_view frame = std::string_view(frames_[i].bytes).substr(i == 0 ? head_sent_ : 0);
    out += frame;
  }
}

void LinkQueue::Consume(size_t count) {
  while (count > 0 && !frames_.empty()) {
    const size_t rest = frames_.front().bytes.size() - head_sent_;
    if (count < rest) {
      head_sent_ += count;
      break;
    }
    count -= rest;
    frames_.pop_front();
    head_sent_ = 0;
  }
  in_flight_ = false;
  // In push order, as if each had come now.
  std::vector<QueuedFrame> held;
  held.swap(held_ahead_);
  for (QueuedFrame& frame : held) Push(std::move(frame), true);
}

}  // namespace taliq::overlay
