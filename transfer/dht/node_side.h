// The real node's side of the DHT (DhtNodeSide over tzelk): its addresses and firewall flag,
// linked supernodes, the shared library (read on the main thread), the publish lists and the
// list of new download sources. InstallDhtThread puts the DHT thread in the node's slot.
//
// Threads: called on the DHT thread; the library look-up runs on the main thread through the
// given runner while the DHT thread waits.
#ifndef TALIQ_TRANSFER_DHT_NODE_SIDE_H_
#define TALIQ_TRANSFER_DHT_NODE_SIDE_H_

#include <functional>
#include <memory>

#include "overlay/node.h"
#include "transfer/dht/dht_thread.h"
#include "transfer/dht/host.h"
#include "transfer/dht/results.h"

namespace taliq::transfer::dht {

class TzelkSide final : public DhtNodeSide {
 public:
  explicit TzelkSide(overlay::tzelk& node);

  uint32_t OwnAddress() override;
  void SetOwnAddress(uint32_t ip) override;
  uint32_t LanAddress() override;
  uint16_t PeerPort() override;
  bool Firewalled() override;
  void SetReachable() override;
  std::string LinkedSupernodes() override;
  bool SupernodeRole() override;
  uint16_t SupernodePort() override;
  std::optional<std::pair<uint32_t, uint16_t>> TakeBootstrapCandidate() override {
    return std::nullopt;
  }
  std::unique_ptr<overlay::record_file_library> LibraryFile(std::string_view sha1,
                                                            uint16_t crc) override;
  std::optional<std::string> TakeHashToPublish() override;
  std::optional<overlay::DhtKeywordEntry> TakeKeywordToPublish() override;
  void AddKeywordsToPublish(std::vector<TDHTKeyword> entries) override;
  std::vector<TDHTKeyword> KeywordsOf(const overlay::record_file_library& file) override;
  std::vector<std::unique_ptr<overlay::record_file_library>> TakePendingMagnets() override {
    return {};
  }
  void AddSources(std::vector<std::unique_ptr<overlay::trisorsa_download>> sources) override;
  void DHT_AddSrcResults(std::vector<std::unique_ptr<record_search_result>>& hits) override;

  // Runs a step on the main thread and waits; false when it did not run. Set before the
  // thread starts.
  std::function<bool(std::function<void()>)> on_main;
  // The search front end's receiver of hits (on the DHT thread); empty drops them.
  std::function<void(std::vector<std::unique_ptr<record_search_result>>& hits)> on_hits;

 private:
  overlay::tzelk& node_;
};

// Fills node.thread_factories.dht with the maker of the node's DHT thread.
void InstallDhtThread(overlay::tzelk& node);

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_NODE_SIDE_H_
