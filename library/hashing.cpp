/*
 * Computes SHA-1 digests of files read in 1 MiB buffers. hash_compute feeds the same bytes to a
 * digest of the whole file and, for larger files, to one digest per piece, which it writes to a
 * temporary file that the index then turns into a piece-hash entry. Between blocks it pauses,
 * checks for a stop and lets its caller change the throttle. FileSha1 is the plain variant,
 * without pieces or pauses.
 */
#include "library/hashing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "foundation/sha1.h"
#include "foundation/thread.h"
#include "platform/unique_fd.h"
#include "transfer/file.h"
#include "transfer/phash_format.h"
#include "transfer/piece_size.h"

namespace taliq::library {
namespace {

constexpr size_t kBlock = 1024;
// The buffer must stay a whole number of blocks: a block shorter than kBlock is taken as the end
// of the file.
constexpr size_t kBlocksPerRead = 1024;
constexpr uint32_t kReportEveryMs = 500;

// Reads up to `size` bytes, retrying short reads and interruptions; -1 on error.
ssize_t ReadFull(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file gives a count below `size`, which is how both callers recognise the end.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

// Priority 5 gives throttle 0 (no pause) and priority 0 gives 5 (50 ms). Priority 6 wraps to 255,
// which HashThrottlePause answers with 12 ms.
uint8_t HashThrottleFromPriority(int64_t priority) {
  return static_cast<uint8_t>((5 - priority) & 0xFF);
}

uint32_t HashThrottlePause(uint8_t throttle) {
  static constexpr uint32_t kPauses[] = {0, 1, 5, 12, 25, 50};
  return throttle < 6 ? kPauses[throttle] : 12;
}

std::optional<HashedFile> hash_compute(transfer::tindex& index, const std::string& path,
                                       int64_t expected_size, uint8_t throttle,
                                       const HashControl& control) {
  const auto tick = [&] { return control.tick ? control.tick() : TThread::GetTickCount(); };
  const auto sleep = [&](uint32_t ms) {
    if (control.sleep) {
      control.sleep(ms);
    } else {
      TThread::Sleep(ms);
    }
  };
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // Only a shorter file is refused. One that has grown is hashed to its present end, with the
  // piece size still taken from expected_size.
  if (::fstat(fd.get(), &st) != 0 || st.st_size < expected_size) return std::nullopt;

  const bool pieces = expected_size > static_cast<int64_t>(kBlock);
  uint32_t piece_size = 0;
  std::unique_ptr<transfer::TFile> hash_tmp;
  if (pieces) {
    piece_size = transfer::ICH_calc_chunk_size(expected_size);
    const std::string tmp_path = transfer::HashTmpPath();
    if (tmp_path.empty() || piece_size == 0) return std::nullopt;
    hash_tmp = transfer::TFile::Open(tmp_path, transfer::TFile::Mode::kCreate);
    if (!hash_tmp) return std::nullopt;
  }

  Sha1 whole;
  Sha1 piece;
  uint64_t in_piece = 0;
  int64_t tmp_end = 0;
  // Appends the finished piece's 20-byte digest to the temporary file and starts a new piece.
  const auto flush_piece = [&]() -> bool {
    piece.Complete();
    const std::string digest = piece.HashValue();
    if (!hash_tmp->WriteAt(tmp_end, digest)) return false;
    tmp_end += static_cast<int64_t>(digest.size());
    piece = Sha1();
    in_piece = 0;
    return true;
  };

  uint32_t pause = HashThrottlePause(throttle);
  uint32_t last_report = tick();
  std::vector<char> buffer(kBlock * kBlocksPerRead);
  size_t avail = 0;
  size_t pos = 0;
  bool at_end = false;
  // The file is read in large buffers taken as blocks of 1,024 bytes, the unit of the pauses
  // and reports; a block shorter than that (also an empty one, at an exact multiple) is the
  // last.
  for (uint64_t block = 0;; ++block) {
    // Block 0 pauses too. A file of 1 MiB has 1,024 full blocks and so 103 pauses, at 5 ms each
    // about half a second in all.
    if (block % 10 == 0 && pause > 0) sleep(pause);
    if (control.stop.stop_requested()) return std::nullopt;
    if (control.report && tick() - last_report > kReportEveryMs) {
      pause = HashThrottlePause(control.report());
      // Read again after the report, so the time the report itself took does not count towards the
      // next interval.
      last_report = tick();
    }
    // At the end nothing more is read, and `len` becomes 0. A file of 2,048 bytes thus gives
    // blocks of 1,024, 1,024 and 0 bytes, and the empty one ends the loop.
    if (pos == avail && !at_end) {
      const ssize_t got = ReadFull(fd.get(), buffer.data(), buffer.size());
      if (got < 0) return std::nullopt;
      avail = static_cast<size_t>(got);
      pos = 0;
      at_end = avail < buffer.size();
    }
    const size_t len = std::min(kBlock, avail - pos);
    const char* data = buffer.data() + pos;
    pos += len;
    whole.Transform(data, len);
    if (control.hashed && len > 0) control.hashed(static_cast<int64_t>(len));
    // A block may straddle a piece boundary when the piece size is not a multiple of it.
    for (size_t fed = 0; pieces && fed < len;) {
      // With a piece size of 1,500, the second block gives 476 bytes to the first piece and the
      // other 548 to the second.
      const size_t take = static_cast<size_t>(std::min<uint64_t>(len - fed, piece_size - in_piece));
      piece.Transform(data + fed, take);
      in_piece += take;
      fed += take;
      if (in_piece == piece_size && !flush_piece()) return std::nullopt;
    }
    if (control.stop.stop_requested()) return std::nullopt;
    if (len < kBlock) break;
  }
  whole.Complete();
  HashedFile out;
  out.sha1 = whole.HashValue();
  if (pieces) {
    // Writes the shorter last piece; when the size is an exact multiple of the piece size,
    // in_piece is 0 and no empty piece is added.
    if (in_piece > 0 && !flush_piece()) return std::nullopt;
    // Closes the temporary file before the index works from it.
    hash_tmp.reset();
    out.hash_of_phash = index.ICH_get_hash_of_phash();
    out.phash_index = index.ICH_copy_temp_to_tmp_db(out.sha1);
  }
  return out;
}

std::optional<std::string> FileSha1(const std::string& path, std::stop_token stop) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  Sha1 sha;
  std::vector<char> buffer(kBlock * kBlocksPerRead);
  for (;;) {
    if (stop.stop_requested()) return std::nullopt;
    const ssize_t got = ReadFull(fd.get(), buffer.data(), buffer.size());
    if (got < 0) return std::nullopt;
    sha.Transform(buffer.data(), static_cast<size_t>(got));
    // A file that is an exact multiple of the buffer needs one more read, which returns 0 bytes
    // and ends the loop.
    if (static_cast<size_t>(got) < buffer.size()) break;
  }
  sha.Complete();
  return sha.HashValue();
}

}  // namespace taliq::library
