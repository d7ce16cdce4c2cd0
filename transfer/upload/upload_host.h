// What the upload server needs from the node it serves, as one interface: the settings, the
// shared library, the push requests, the hand-offs of connections to the download side and the
// BitTorrent client, the node's counters and its address policy. InstallUploadServer
// (install.h) implements it over the overlay node; tests implement it directly.
//
// Threads: the upload thread calls every function. An implementation runs the steps that
// touch the node's main-thread state on the main thread and waits for them.
#ifndef TALIQ_TRANSFER_UPLOAD_UPLOAD_HOST_H_
#define TALIQ_TRANSFER_UPLOAD_UPLOAD_HOST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/tcp_socket.h"
#include "transfer/peer/replies.h"

namespace taliq::transfer::upload {

// The device values the server reads every half second, and the node's figures it copies.
struct UploadSettings {
  int32_t upload_bandwidth = 0;    // KiB per second, 0 for no limit
  int32_t limite_upload = 25;      // upload slots
  int32_t max_ul_per_ip = 10;      // uploads plus queue places per user, 0 for no limit
  uint32_t max_size_no_queue = 0;  // files smaller than this are served without a slot
  uint32_t peak_upload = 0;        // the node's recorded peak upload speed
  std::string localip;             // the node's own address, dotted
  int32_t shared_count = 0;        // the node's shared files
};

// A shared file as the library lookup answers it.
struct SharedFile {
  std::string path;
  int64_t size = 0;
  uint32_t phash_index = 0;
  peer::Metadata meta;
};

// A push request received through the supernodes.
struct PushRequest {
  uint32_t ip = 0;  // the downloader's address, first octet in the low byte
  uint16_t port = 0;
  std::string sha1;   // 20 bytes
  std::string token;
};

// The node's upload figures.
struct UploadCounters {
  uint8_t queue_length = 0;
  uint32_t numero_upload = 0;  // displayed uploads
  uint32_t numero_queued = 0;
  bool with_speeds = false;    // the fields below are meant
  uint64_t bytes_sent = 0;     // sent by this server since it started
  int32_t current_speed = 0;   // bytes per second, all uploads
  uint32_t peak_speed = 0;     // raised peak, 0 to leave the node's as it is
  int32_t megabytes = 0;       // whole MiB to add to the process's upload counter
};

class UploadHost {
 public:
  virtual ~UploadHost() = default;

  // The milliseconds tick every timer of the server reads.
  virtual uint32_t Tick() = 0;
  virtual UploadSettings ReadSettings() = 0;
  // The peer port setting; 0 means the server chooses one and stores it with StorePeerPort.
  virtual uint16_t PeerPort() = 0;
  virtual void StorePeerPort(uint16_t port) = 0;
  // Reports a listener that could not be made (`code` is the mapped error).
  virtual void ListenFailed(uint16_t port, int32_t code) = 0;

  // The first shared file with this SHA-1 and check. `rehashing` is set, and nothing looked
  // up, while the library thread runs its pass. An implementation may answer with a file it
  // found for the same question less than a second before, without looking again.
  virtual std::optional<SharedFile> LookUp(const std::string& sha1, uint16_t crc,
                                           bool& rehashing) = 0;
  virtual std::optional<PushRequest> TakePushRequest() = 0;

  // Hands a pushed connection (its text in `buffstr`) to the download side.
  virtual void HandPushed(std::unique_ptr<net::TTCPBlockSocket> socket) = 0;
  // Hands a BitTorrent handshake (all bytes received in `buffstr`) to the BitTorrent client;
  // the socket is closed when there is none.
  virtual void HandBitTorrent(std::unique_ptr<net::TTCPBlockSocket> socket) = 0;

  virtual void PublishCounters(const UploadCounters& counters) = 0;
  // Gives the address of a supernode that a requester named to the supernode cache.
  virtual void AddSupernodeCandidate(uint32_t ip, uint16_t port) = 0;
  virtual void SetBootstrapCandidate(uint32_t ip, uint16_t port) = 0;
  virtual bool IsBanned(uint32_t ip) = 0;
  // Whether the process runs a supernode server.
  virtual bool RunsSupernode() = 0;
  // Whether the node cannot take incoming connections (it then serves UDP transfers).
  virtual bool Firewalled() = 0;
  // Whether `ip` is one of the node's linked supernodes.
  virtual bool IsSupernodeIP(uint32_t ip) = 0;
  // The node's nickname and connection details for the reply headers; `listening_port` is the
  // port the server is bound to (0 while it has none).
  virtual peer::ReplyIdentity Identity(uint16_t listening_port) = 0;
  // Gives a connection the device's proxy settings before it connects.
  virtual void AssignProxy(net::TTCPBlockSocket& socket) = 0;
  // Pings the linked supernodes through the UDP socket (the 15-second step).
  virtual void PingSupernodes(uint32_t tick, int udp_socket) = 0;
};

}  // namespace taliq::transfer::upload

#endif  // TALIQ_TRANSFER_UPLOAD_UPLOAD_HOST_H_
