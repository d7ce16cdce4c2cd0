// What a transfer needs of the process around it: the sync folder its content lives in, the
// resume folder, this client's own listening address, the node's address policy, the tick
// clock and the random source. One context is shared, read only, by every transfer.
#ifndef TALIQ_BITTORRENT_TRANSFER_CONTEXT_H_
#define TALIQ_BITTORRENT_TRANSFER_CONTEXT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace taliq::bittorrent {

struct TransferContext {
  // The folder every content file lies in, without a trailing separator.
  std::string sync_folder;
  // "Data/TempDl" in the application folder: resume and metadata files.
  std::string resume_folder;
  // This client's listener (IPv4 with the first octet in the lowest byte, and the port): a
  // peer naming exactly these is ourselves.
  uint32_t local_ip = 0;
  uint16_t local_port = 0;
  // The node's table of blocked address ranges; unset blocks nothing.
  std::function<bool(uint32_t ip)> is_blocked;
  // Milliseconds of a monotonic clock; unset means TThread::GetTickCount.
  std::function<uint32_t()> tick;
  // A number from 0 to n - 1; unset means the process's generator.
  std::function<uint32_t(uint32_t n)> random;

  uint32_t Now() const;
  uint32_t Random(uint32_t n) const;
};

// The context of this process: the sync folder and "Data/TempDl" of the application folder.
std::shared_ptr<const TransferContext> DefaultTransferContext();

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_TRANSFER_CONTEXT_H_
