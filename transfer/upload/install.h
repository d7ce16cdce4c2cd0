// The upload server over the overlay node: NodeUploadHost implements UploadHost with the
// node's lists, settings and counters, and InstallUploadServer puts the maker of the upload
// thread in the node's `thread_factories.put` slot.
//
// Threads: InstallUploadServer on the main thread before the node connects. NodeUploadHost's
// functions run on the upload thread; those touching main-thread state (settings, library,
// counters, hand-offs) run there through the thread's RunOnMain.
#ifndef TALIQ_TRANSFER_UPLOAD_INSTALL_H_
#define TALIQ_TRANSFER_UPLOAD_INSTALL_H_

#include <functional>
#include <memory>
#include <optional>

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
  bool OnMain(std::function<void()> step);

  overlay::tzelk& node_;
  UploadInstallOptions options_;
};

// Sets node.thread_factories.put to make a tput over a NodeUploadHost with `options`, and fills
// the index's reply cipher when it is empty.
void InstallUploadServer(overlay::tzelk& node, UploadInstallOptions options = {});

}  // namespace taliq::transfer::upload

#endif  // TALIQ_TRANSFER_UPLOAD_INSTALL_H_
