/*
 * Keeps a waiting list of refused upload requests and a store of other sources per file. Poll
 * finds or appends a request and answers with its place and the seconds to wait, while Expire
 * drops requests that stayed silent too long, which moves everyone behind them forward. Add
 * unpacks reported sources into the holder for a hash and check value, and ForReply reads that
 * holder back for one requester. The two classes share no state.
 */
#include "transfer/upload/upload_queue.h"

#include <algorithm>

#include "foundation/random.h"
#include "overlay/address_policy.h"

namespace taliq::transfer::upload {
namespace {

// Four address bytes, two port bytes, then the same again: 4 + 2 + 4 + 2. Add's read offsets 0, 4,
// 6 and 10 depend on this layout.
constexpr size_t kAltEntry = 12;

// Poll windows in seconds by position: a requester polling again waits a little longer than
// a new one at the same place.
peer::QueueLine Window(uint32_t position, bool again) {
  peer::QueueLine q;
  q.position = position;
  if (position <= 2) {
    q.poll_min = again ? 30 : 25;
    q.poll_max = 90;
  } else if (position <= 9) {
    q.poll_min = again ? 60 : 45;
    q.poll_max = 120;
  } else if (position <= 19) {
    q.poll_min = again ? 120 : 90;
    q.poll_max = 180;
  } else {
    q.poll_min = again ? 240 : 180;
    q.poll_max = 300;
  }
  return q;
}

// Reads little-endian whatever the host's byte order. The cast to uint8_t comes first because a
// plain char of 0x80 or more could sign-extend and set the higher bytes. The caller must ensure
// that four bytes exist at `at`.
uint32_t Le32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(s[at + i])} << (8 * i);
  return v;
}

uint16_t Le16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                               (static_cast<uint8_t>(s[at + 1]) << 8));
}

}  // namespace

peer::QueueLine UploadQueue::Poll(const Requester& who, const std::string& file, uint16_t crc,
                                  uint32_t now, uint32_t user_uploads, uint32_t per_user,
                                  uint32_t limit, bool& added) {
  added = false;
  peer::QueueLine line;
  // The LAN address is left out of the match, so a user whose LAN address changed keeps the place;
  // it is refreshed below.
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.who.ip_user == who.ip_user && e.who.port_user == who.port_user && e.crc == crc &&
           e.file == file;
  });
  if (found != entries_.end()) {
    // Positions count from 1 and follow the deque order, so a waiting request moves up only as
    // entries before it go.
    const auto position = static_cast<uint32_t>(found - entries_.begin()) + 1;
    line = Window(position, true);
    found->position = position;
    found->who.ip_lan = who.ip_lan;
    found->last_poll = now;
    found->poll_min = line.poll_min;
    found->poll_max = line.poll_max;
  } else if (entries_.size() < kMaxQueue) {
    const auto queued = static_cast<uint32_t>(
        std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.who == who; }));
    // Running uploads and queued requests count together: with per_user 2, one upload plus one
    // queued file refuses the next. An entry already queued never reaches this test.
    if (per_user != 0 && user_uploads + queued >= per_user) {
      line.position = kUserLimitReached;
      line.poll_min = 125;
      line.poll_max = 245;
    } else {
      line = Window(static_cast<uint32_t>(entries_.size()) + 1, false);
      entries_.push_back({who, file, crc, line.position, line.poll_min, line.poll_max, now});
      added = true;
    }
  } else {
    line.position = kQueueFull;
    line.poll_min = 240;
    line.poll_max = 360;
  }
  // Taken after the push, so a newly added request is included in the length.
  line.length = static_cast<uint32_t>(entries_.size());
  line.limit = limit;
  return line;
}

bool UploadQueue::Expire(uint32_t now) {
  const size_t before = entries_.size();
  std::erase_if(entries_, [now](const Entry& e) {
    // Times are in milliseconds, windows in seconds. Polled at 1000 with poll_max 90, an entry
    // survives at 91000 and goes at 91001. The signed difference keeps this right when the 32-bit
    // clock wraps.
    return static_cast<int32_t>(now - (e.last_poll + e.poll_max * 1000)) > 0;
  });
  return entries_.size() != before;
}

void AltSourceHolders::Add(std::string_view sha1, uint16_t crc, std::string_view packed,
                           uint32_t localip) {
  if (sha1.empty()) return;
  std::deque<Holder>& bucket = buckets_[static_cast<uint8_t>(sha1[0])];
  Holder* holder = nullptr;
  for (Holder& h : bucket) {
    if (h.crc == crc && h.sha1 == sha1) holder = &h;
  }
  // A tail shorter than one whole entry is ignored.
  for (size_t at = 0; at + kAltEntry <= packed.size(); at += kAltEntry) {
    peer::AltSource s{Le32(packed, at), Le16(packed, at + 4), Le32(packed, at + 6),
                      Le16(packed, at + 10)};
    if (overlay::isAntiP2PIP(s.ip_server) || overlay::isAntiP2PIP(s.ip_user) ||
        s.ip_user == localip || overlay::ip_firewalled(s.ip_user) ||
        overlay::ip_firewalled(s.ip_server) || s.port_server == 0 || s.port_user == 0) {
      continue;
    }
    // The holder is made only for the first acceptable source, so a report with nothing usable
    // leaves no empty holder behind.
    if (holder == nullptr) {
      bucket.push_front({std::string(sha1), crc, {}});
      holder = &bucket.front();
    }
    auto& list = holder->sources;
    if (std::any_of(list.begin(), list.end(), [&](const peer::AltSource& o) {
          return o.ip_user == s.ip_user && o.port_user == s.port_user;
        })) {
      continue;
    }
    // The back is the oldest source. A repeated one was skipped above and does not move to the
    // front.
    if (list.size() >= kMaxSources) list.pop_back();
    list.push_front(s);
  }
}

const AltSourceHolders::Holder* AltSourceHolders::Find(std::string_view sha1,
                                                       uint16_t crc) const {
  // The bucket index reads the first byte, so an empty hash must stop here.
  if (sha1.empty()) return nullptr;
  for (const Holder& h : buckets_[static_cast<uint8_t>(sha1[0])]) {
    if (h.crc == crc && h.sha1 == sha1) return &h;
  }
  return nullptr;
}

std::vector<peer::AltSource> AltSourceHolders::ForReply(std::string_view sha1, uint16_t crc,
                                                        uint32_t requester_ip) const {
  std::vector<peer::AltSource> out;
  const Holder* holder = Find(sha1, crc);
  if (holder == nullptr) return out;
  for (const peer::AltSource& s : holder->sources) {
    if (s.ip_user != requester_ip) out.push_back(s);
  }
  // When all fit they go out newest first. Otherwise the shuffle comes before the cut, or the same
  // newest sources would fill every reply.
  if (out.size() > peer::kMaxAltLines) {
    for (size_t i = out.size() - 1; i > 0; --i) {
      std::swap(out[i], out[Random(static_cast<uint32_t>(i + 1))]);
    }
    out.resize(peer::kMaxAltLines);
  }
  return out;
}

size_t AltSourceHolders::SourceCount(std::string_view sha1, uint16_t crc) const {
  const Holder* holder = Find(sha1, crc);
  return holder == nullptr ? 0 : holder->sources.size();
}

void AltSourceHolders::Clear() {
  for (auto& bucket : buckets_) bucket.clear();
}

}  // namespace taliq::transfer::upload
