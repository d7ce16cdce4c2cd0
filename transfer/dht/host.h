// What the DHT engine needs from the node it runs in: clocks, the datagram socket, the node's
// addresses and firewall flag, its supernodes, its library and publish lists, and the lists
// into which found sources go. The node's thread gives the real one (node_host.h); tests give
// in-memory ones so that many engines run in one process.
//
// Threads: every call comes from the engine's thread; an implementation that reaches shared
// state (the node's lists, the main thread) takes care of that itself.
#ifndef TALIQ_TRANSFER_DHT_HOST_H_
#define TALIQ_TRANSFER_DHT_HOST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "overlay/download_records.h"
#include "overlay/library_record.h"
#include "overlay/node.h"
#include "transfer/records.h"

namespace taliq::transfer::dht {

struct record_search_result;

// A TCP connection attempt of a firewall check.
class TcpProbe {
 public:
  virtual ~TcpProbe() = default;
  // 1 connected, 0 still in progress, -1 failed.
  virtual int Poll() = 0;
};

// The node's side: addresses, flags, library, publish lists and the lists found sources go to.
class DhtNodeSide {
 public:
  virtual ~DhtNodeSide() = default;
  virtual uint32_t OwnAddress() = 0;  // localipC
  virtual void SetOwnAddress(uint32_t ip) = 0;
  virtual uint32_t LanAddress() = 0;  // LanIPC
  virtual uint16_t PeerPort() = 0;    // the TCP peer port, also the DHT's UDP port
  virtual bool Firewalled() = 0;
  virtual void SetReachable() = 0;
  // The linked supernodes, 6 bytes each (IPv4, port).
  virtual std::string LinkedSupernodes() = 0;
  // Whether the node runs the supernode server, and its port.
  virtual bool SupernodeRole() = 0;
  virtual uint16_t SupernodePort() = 0;
  // Takes the stored bootstrap candidate (address, UDP port), clearing it.
  virtual std::optional<std::pair<uint32_t, uint16_t>> TakeBootstrapCandidate() = 0;

  // A copy of the shared library record with this SHA-1 and check, when there is one.
  virtual std::unique_ptr<overlay::record_file_library> LibraryFile(std::string_view sha1,
                                                                    uint16_t crc) = 0;
  // The last entries of the publish lists, taken out; nothing when empty.
  virtual std::optional<std::string> TakeHashToPublish() = 0;
  virtual std::optional<overlay::DhtKeywordEntry> TakeKeywordToPublish() = 0;
  virtual void AddKeywordsToPublish(std::vector<TDHTKeyword> entries) = 0;
  // The keyword entries of one record.
  virtual std::vector<TDHTKeyword> KeywordsOf(const overlay::record_file_library& file) = 0;

  // Takes the records queued for publishing as magnet pseudo-files.
  virtual std::vector<std::unique_ptr<overlay::record_file_library>> TakePendingMagnets() = 0;

  // Appends new download sources found by source searches or keyword hits.
  virtual void AddSources(std::vector<std::unique_ptr<overlay::trisorsa_download>> sources) = 0;
  // Hands the hits of keyword searches to the search front end; it takes them.
  virtual void DHT_AddSrcResults(std::vector<std::unique_ptr<record_search_result>>& hits) = 0;
};

// The node's side plus the network: clocks, sending and firewall probes.
class DhtHost : public virtual DhtNodeSide {
 public:
  virtual uint32_t NowSeconds() = 0;
  virtual uint32_t Tick() = 0;
  // Sends one datagram to the address (first octet in the low byte) and UDP port.
  virtual void Send(uint32_t ip, uint16_t port, std::string_view datagram) = 0;
  // Starts a TCP connection to ip:port for a firewall check.
  virtual std::unique_ptr<TcpProbe> StartProbe(uint32_t ip, uint16_t port) = 0;
};

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_HOST_H_
