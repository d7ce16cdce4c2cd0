/*
 * Builds outgoing frames, queues them per link and turns them into the bytes of a write. A frame
 * enters by Push, possibly still open; Take selects a run from the front, Write seals and joins
 * it, and Consume records how much went out. head_sent_ ties these together: it counts the bytes
 * of the front frame already sent, and is reset when that frame leaves.
 */
#include "overlay/link/link_queue.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/scramblers.h"
#include "overlay/commands.h"

namespace taliq::overlay {

QueuedFrame OpenLinkFrame(const LinkCipher& cipher, uint8_t command, std::string_view payload,
                          std::string storage) {
  // A plain link, an empty payload and a shared-file list travel as they are, as in LinkFrame.
  const bool open = !cipher.plain() && !payload.empty() && command != CMD_SHARED_FILE_LIST;
  // The header's length includes the cipher's two head bytes, so they count towards the limit too.
  // A 300-byte payload to be enciphered gives 302, stored low byte first as 0x2E 0x01.
  const size_t length = payload.size() + (open ? kCipherOverhead : 0);
  if (length > kMaxPayloadLength) {
    throw std::length_error("overlay payload of " + std::to_string(payload.size()) +
                            " bytes does not fit a frame");
  }
  storage.clear();
  storage.reserve(kFrameHeaderSize + length);
  storage += static_cast<char>(length & 0xFF);
  storage += static_cast<char>(length >> 8);
  storage += static_cast<char>(command);
  if (open) storage.append(kCipherOverhead, '\0');
  storage.append(payload);
  return {std::move(storage), cipher, open};
}

std::string FrameStore::Take() {
  if (spare_.empty()) return {};
  std::string bytes = std::move(spare_.back());
  spare_.pop_back();
  return bytes;
}

void FrameStore::Give(std::string bytes) {
  if (spare_.size() >= kMaxFrames || bytes.capacity() > kMaxFrameBytes) return;
  bytes.clear();
  spare_.push_back(std::move(bytes));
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
    // The body is enciphered in place, after the header and the two head bytes. The key depends on
    // the first head byte, so the receiver can derive it from the frame.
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
    // A partly sent head keeps its place and the new frame goes in second. Of two frames pushed
    // ahead in turn, the later one ends up first.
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

void LinkQueue::Take(Flight* flight, size_t limit) {
  flight->frames.clear();
  flight->head_sent = head_sent_;
  size_t bytes = 0;
  for (QueuedFrame& frame : frames_) {
    const size_t size = frame.bytes.size() - (flight->frames.empty() ? head_sent_ : 0);
    // Stopping at the first frame that does not fit keeps the order. With a limit of 1000 and
    // frames of 400, 500 and 300 bytes, the first two are taken.
    if (!flight->frames.empty() && bytes + size > limit) break;
    bytes += size;
    flight->frames.push_back(&frame);
  }
  in_flight_ = true;
}

void LinkQueue::Write(const Flight& flight, std::string& out) {
  out.clear();
  SealFrames(flight.frames.data(), flight.frames.size());
  size_t bytes = 0;
  for (const QueuedFrame* frame : flight.frames) bytes += frame->bytes.size();
  out.reserve(bytes);
  for (size_t i = 0; i < flight.frames.size(); ++i) {
    out += std::string_view(flight.frames[i]->bytes).substr(i == 0 ? flight.head_sent : 0);
  }
}

void LinkQueue::Gather(std::string& out, size_t limit) {
  Flight flight;
  Take(&flight, limit);
  Write(flight, out);
}

void LinkQueue::Consume(size_t count, FrameStore* store) {
  while (count > 0 && !frames_.empty()) {
    const size_t rest = frames_.front().bytes.size() - head_sent_;
    // With frames of 100 and 50 bytes and a count of 120, the first leaves the queue and
    // head_sent_ becomes 20.
    if (count < rest) {
      head_sent_ += count;
      break;
    }
    count -= rest;
    if (store != nullptr) store->Give(std::move(frames_.front().bytes));
    frames_.pop_front();
    head_sent_ = 0;
  }
  // Must be cleared before the held frames are pushed again, or Push would just hold them once
  // more.
  in_flight_ = false;
  // In push order, as if each had come now.
  std::vector<QueuedFrame> held;
  held.swap(held_ahead_);
  for (QueuedFrame& frame : held) Push(std::move(frame), true);
}

}  // namespace taliq::overlay
