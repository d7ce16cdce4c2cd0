// The upload server over the overlay node: NodeUploadHost implements UploadHost with the
// node's lists, settings and counters, and InstallUploadServer puts the maker of the upload
// thread in the node's `thread_factories.put` slot.
//
// Threads: InstallUploadServer on the main thread before the node connects. NodeUploadHost's
// functions run on the upload thread only; those touching main-thread state (settings, the
// library, the process's upload counter, hand-offs) run there through the thread's RunOnMain,
// and the node's atomic figures are written straight from the upload thread.
//
// A download asks for each piece anew, so the library look-up would wait for the main thread
// once a piece: a file found is kept for a second and found again without asking (a file taken
// out of the library, or a library pass that began, is noticed by the next look-up after it).
#ifndef TALIQ_TRANSFER_UPLOAD_INSTALL_H_
#define TALIQ_TRANSFER_UPLOAD_INSTALL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/tcp_socket.h"
#include "transfer/upload/tput.h"
#include "transfer/upload/upload_host.h"

namespace taliq::overlay {
class tzelk;
}

namespace taliq::transfer::upload {

struct UploadInstallOptions {
  UploadServerOptions server;
  // Takes connections that opened with a BitTorrent handshake (bittorrent::WireBitTorrent's
  // hand-over) while the process's BitTorrent thread exists; otherwise, or when empty, they are
  // closed.
  std::function<void(std::unique_ptr<net::TTCPBlockSocket>)> bittorrent_handoff;
  // Replaces the node's firewall flag in what the server says about the node.
  std::optional<bool> force_firewalled;
};

class NodeUploadHost final : public UploadHost {
 public:
  NodeUploadHost(overlay::tzelk& node, UploadInstallOptions options);

  uint32_t Tick() override;
  UploadSettings ReadSettings() override;
  uint16_t PeerPort() override;
  void StorePeerPort(uint16_t port) override;
  void ListenFailed(uint16_t port, int32_t code) override;
  std::optional<SharedFile> LookUp(const std::string& sha1, uint16_t crc,
                                   bool& rehashing) override;
  std::optional<PushRequest> TakePushRequest() override;
  void HandPushed(std::unique_ptr<net::TTCPBlockSocket> socket) override;
  void HandBitTorrent(std::unique_ptr<net::TTCPBlockSocket> socket) override;
  void PublishCounters(const UploadCounters& counters) override;
  void AddSupernodeCandidate(uint32_t ip, uint16_t port) override;
  void SetBootstrapCandidate(uint32_t ip, uint16_t port) override;
  bool IsBanned(uint32_t ip) override;
  bool RunsSupernode() override;
  bool Firewalled() override;
  bool IsSupernodeIP(uint32_t ip) override;
  peer::ReplyIdentity Identity(uint16_t listening_port) override;
  void AssignProxy(net::TTCPBlockSocket& socket) override;
  void PingSupernodes(uint32_t tick, int udp_socket) override;

  // Runs a step on the main thread and waits; false when it did not run. Set before the
  // thread starts.
  std::function<bool(std::function<void()>)> on_main;

 private:
  // A file the library look-up found, and the tick it was found at.
  struct FoundFile {
    std::string sha1;
    uint16_t crc = 0;
    SharedFile file;
    uint32_t tick = 0;
  };
  static constexpr uint32_t kFoundReuseMs = 1000;
  static constexpr size_t kFoundKept = 16;

  bool OnMain(std::function<void()> step);

  overlay::tzelk& node_;
  UploadInstallOptions options_;
  std::vector<FoundFile> found_;  // the upload thread's, oldest first
};

// Sets node.thread_factories.put to make a tput over a NodeUploadHost with `options`, and fills
// the index's reply cipher when it is empty.
void InstallUploadServer(overlay::tzelk& node, UploadInstallOptions options = {});

}  // namespace taliq::transfer::upload

#endif  // TALIQ_TRANSFER_UPLOAD_INSTALL_H_
