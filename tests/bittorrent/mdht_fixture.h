// A mainline DHT node on a fake clock for the DHT tests: its host reads `clock`, lists the
// transfers in `transfers`, resolves no names, and the datagrams it queues are inspected
// instead of sent. Addresses are 127.0.0.x (first octet lowest), which the DHT may use.
#ifndef TALIQ_TESTS_BITTORRENT_MDHT_FIXTURE_H_
#define TALIQ_TESTS_BITTORRENT_MDHT_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bittorrent/dht/dht.h"
#include "tests/bittorrent/bencode_builder.h"

namespace taliq::bittorrent::testing {

inline uint32_t Loopback(uint8_t last) { return 127u | uint32_t{last} << 24; }

// A 20-byte identifier: `first` then `fill` bytes.
inline std::string Id(uint8_t first, uint8_t fill = 0x55) {
  std::string id(20, static_cast<char>(fill));
  id[0] = static_cast<char>(first);
  return id;
}

inline std::string Compact(uint32_t ip, uint16_t port) {
  std::string out(6, '\0');
  std::memcpy(out.data(), &ip, 4);
  out[4] = static_cast<char>(port >> 8);
  out[5] = static_cast<char>(port);
  return out;
}

class MdhtTest : public ::testing::Test {
 public:
  // Our identifier begins 0x40 and is 0x11 after.
  static std::string MyId() { return Id(0x40, 0x11); }

  void Make(std::string router = {}) {
    dht::MdhtHost host;
    host.now = [this] { return clock; };
    host.announce_port = [this] { return announce_port; };
    host.firewalled = [this] { return firewalled; };
    host.transfers = [this] {
      std::vector<tBittorrentTransfer*> out;
      for (auto& t : transfers) out.push_back(t.get());
      return out;
    };
    host.resolve = [this](const std::string& name) -> std::optional<uint32_t> {
      resolved.push_back(name);
      return router_ip;
    };
    dht_ = std::make_unique<dht::MainlineDht>(host, dht::MdhtTimings{}, router, MyId());
    dht_->Start({});
  }

  void SetUp() override { Make(); }

  dht::MainlineDht& dht() { return *dht_; }

  // Takes what the node queued.
  std::vector<dht::MdhtDatagram> Sent() {
    std::vector<dht::MdhtDatagram> out;
    dht_->Flush([&](const dht::MdhtDatagram& d) { out.push_back(d); });
    return out;
  }

  // A query from `ip`:`port` with the arguments `a` and transaction `t`.
  void Query(uint32_t ip, uint16_t port, const std::string& q, const std::string& a,
             const std::string& t = "aa") {
    dht_->HandleDatagram(ip, port, D({{"a", a}, {"q", S(q)}, {"t", S(t)}, {"y", S("q")}}));
  }
  void Reply(uint32_t ip, uint16_t port, const std::string& r, const std::string& t) {
    dht_->HandleDatagram(ip, port, D({{"r", r}, {"t", S(t)}, {"y", S("r")}}));
  }

  // Fills the table with `count` answered contacts 127.0.0.(10+i):7000+i whose identifiers
  // are the byte `first` and then 19 bytes of 0x21 + i.
  void AddAlive(int count, uint8_t first = 0x80) {
    for (int i = 0; i < count; ++i) {
      const uint32_t ip = Loopback(static_cast<uint8_t>(10 + i));
      const auto port = static_cast<uint16_t>(7000 + i);
      Query(ip, port, "find_node",
            D({{"id", S(Id(first, static_cast<uint8_t>(0x21 + i)))},
               {"target", S(Id(0))}}));
      dht_->routing().setAlive(ip, port);
    }
    Sent();
  }

  uint32_t clock = 100000;
  uint16_t announce_port = 6000;
  bool firewalled = false;
  std::optional<uint32_t> router_ip;
  std::vector<std::string> resolved;
  std::vector<std::unique_ptr<tBittorrentTransfer>> transfers;

 private:
  std::unique_ptr<dht::MainlineDht> dht_;
};

}  // namespace taliq::bittorrent::testing

#endif  // TALIQ_TESTS_BITTORRENT_MDHT_FIXTURE_H_
