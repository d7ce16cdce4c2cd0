// The upload server's two bookkeeping tables: the queue of requesters that got the busy reply,
// with their poll windows, and the alternate sources requesters report for each file.
//
// Threads: owned by the upload thread; no lock.
#ifndef TALIQ_TRANSFER_UPLOAD_UPLOAD_QUEUE_H_
#define TALIQ_TRANSFER_UPLOAD_UPLOAD_QUEUE_H_

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/peer/replies.h"

namespace taliq::transfer::upload {

// The user a request comes from, by the addresses it named.
struct Requester {
  uint32_t ip_user = 0;
  uint16_t port_user = 0;
  uint32_t ip_lan = 0;
  bool operator==(const Requester&) const = default;
};

inline constexpr size_t kMaxQueue = 100;
inline constexpr uint32_t kQueueFull = 102;
inline constexpr uint32_t kUserLimitReached = 103;

class UploadQueue {
 public:
  struct Entry {
    Requester who;
    std::string file;
    uint16_t crc = 0;
    uint32_t position = 0;
    uint32_t poll_min = 0, poll_max = 0;
    uint32_t last_poll = 0;
  };

  // The queue line for a busy reply to `who` asking for `file` (check `crc`) at `now`.
  // `user_uploads` is the number of displayed uploads of this user, `per_user` the per-user
  // limit (0 for none), `limit` the slot count. `added` tells whether an entry was made.
  peer::QueueLine Poll(const Requester& who, const std::string& file, uint16_t crc, uint32_t now,
                       uint32_t user_uploads, uint32_t per_user, uint32_t limit, bool& added);
  // Removes entries whose last poll plus pollMax seconds lies before `now`; true when any went.
  bool Expire(uint32_t now);
  size_t size() const { return entries_.size(); }
  const std::deque<Entry>& entries() const { return entries_; }
  void Clear() { entries_.clear(); }

 private:
  std::deque<Entry> entries_;
};

// Alternate sources by file: 256 buckets chosen by the SHA-1's first byte, at most 70 sources
// per file, newest first.
class AltSourceHolders {
 public:
  static constexpr size_t kMaxSources = 70;

  // Adds the 12-byte entries of `packed` (supernode IPv4, port, user IPv4, port) to the file's
  // holder, skipping blocked, private and unroutable addresses, our own address `localip`,
  // zero ports and user addresses already there.
  void Add(std::string_view sha1, uint16_t crc, std::string_view packed, uint32_t localip);
  // Up to kMaxAltLines sources of the file whose user address is not `requester_ip`,
  // shuffled first when there are more.
  std::vector<peer::AltSource> ForReply(std::string_view sha1, uint16_t crc,
                                        uint32_t requester_ip) const;
  size_t SourceCount(std::string_view sha1, uint16_t crc) const;
  void Clear();

 private:
  struct Holder {
    std::string sha1;
    uint16_t crc = 0;
    std::deque<peer::AltSource> sources;
  };
  const Holder* Find(std::string_view sha1, uint16_t crc) const;

  std::array<std::deque<Holder>, 256> buckets_;
};

}  // namespace taliq::transfer::upload

#endif  // TALIQ_TRANSFER_UPLOAD_UPLOAD_QUEUE_H_
