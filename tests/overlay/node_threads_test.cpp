// The node's shared state used from several threads at once, as the link, download, upload
// and DHT threads use it; the sanitizer stage runs it under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process.h"
#include "overlay/address_policy.h"
#include "overlay/node.h"

namespace taliq::overlay {
namespace {

// Four threads do the same mixed work on one node while its lists exist. The final counts catch
// lost updates, and the sanitizer can report unguarded access.
TEST(NodeThreadsTest, SharedListsAndFieldsFromSeveralThreads) {
  tprocess process;
  NodeOptions options;
  options.host_name = [] { return std::string(); };
  tzelk node(process, std::move(options));
  node.connect();
  node.init_network_threads();
  node.init_network_lists();
  node.mysupernodes_create();
  node.create_network_lists();
  node.create_network_threads();
  node.start_network_threads();

  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&node, &process, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The thread number goes into the first octet and the round into the third: t = 1, i = 5
        // gives 0x01050051, which is 81.0.5.1. Rounds 200 to 299 repeat the addresses of 0 to 99,
        // and ip + 1 is the next thread's address, so duplicates and overlaps occur.
        const uint32_t ip = 0x01000050u + uint32_t(t) + (uint32_t(i % 200) << 16);
        node.aval_nodes()->peers_add_candidate(ip, uint16_t(4000 + t));
        node.aval_nodes()->peers_addreported(ipint_to_dotstring(ip + 1), 4100);
        // May be null. A link that is handed out is either connected and disconnected again or
        // removed, so none stays taken.
        if (tkorv_node* link = node.aval_nodes()->peers_getsuitable()) {
          if (i % 2) {
            node.aval_nodes()->peers_putConnected(*link);
            node.aval_nodes()->peers_putDisconnected(*link);
          } else {
            node.aval_nodes()->peers_removenode(*link);
          }
        }
        node.HardFailed.AddHardFailedIP(ip + 2);
        EXPECT_TRUE(node.HardFailed.isHardFailed(ip + 2));
        node.fMySupernodes()->mysupernodes_add(ip, 4000, i, false);
        node.fMySupernodes()->mysupernodes_serialize();
        node.fMySupernodes()->mySupernodes_ping(uint32_t(i) * 70000, -1);
        if (i % 3 == 0) node.fMySupernodes()->mysupernodes_remove(ip);
        // The cap must hold at every moment, even though the threads offer up to 800 different
        // addresses.
        EXPECT_LE(node.fmysuplistcount(), 255);
        add_ban(process, ip);
        is_banned_ip(process, ip + 3);
        node.set_localip(ipint_to_dotstring(ip));
        EXPECT_FALSE(node.localip().empty());
        node.bytes_sent += 10;
        node.numero_upload++;
        node.lista_risorse_temp.Add(std::make_unique<trisorsa_download>());
        if (i % 10 == 0) node.lista_risorse_temp.TakeAll();
        record_file_library record;
        record.title = "t" + std::to_string(i);
        node.fresh_downloaded_files.addfile_tofresh_downloads(record);
        if (i % 7 == 0) node.fresh_downloaded_files.TakeAll();
      }
    });
  }
  // All threads must be done before disconnect() frees the lists they use.
  for (std::thread& thread : threads) thread.join();
  // 4 threads times 300 rounds times 10 gives 12000; an increment that is not atomic could fall
  // short.
  EXPECT_EQ(node.bytes_sent.load(), 4u * kRounds * 10);
  EXPECT_EQ(node.numero_upload.load(), 4u * kRounds);
  node.disconnect();
  EXPECT_EQ(node.fMySupernodes(), nullptr);
}

}  // namespace
}  // namespace taliq::overlay
