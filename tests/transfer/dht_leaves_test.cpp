// Ten DHT threads on 127.0.0.2 to 127.0.0.11 over real UDP sockets and a fake clock that moves
// on only when every leaf has dealt with the last second: bootstrap from one, firewall checks
// against real TCP listeners, and the node file across a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "tests/support/temp_home.h"
#include "tests/transfer/dht_leaves.h"

namespace taliq::transfer::dht {
namespace {

class DhtLeaves : public DhtLeavesTest {
 protected:
  void SetUp() override { StartLeaves(FreeUdpPort()); }
};

TEST_F(DhtLeaves, BootstrapFirewallChecksAndTheNodeFileAcrossARestart) {
  for (int i = 1; i < kLeaves; ++i) threads[static_cast<size_t>(i)]->SetBootstrapCandidate(LeafIp(0), port);
  ASSERT_TRUE(RunUntil(120, [&] {
    for (int i = 0; i < kLeaves; ++i) {
      if (Ask(i, [](DhtEngine& e) { return e.root().getNumContacts(); }) == 0) return false;
    }
    return true;
  })) << "bootstrap";

  // Hellos to the contacts that are due lead to firewall checks over real TCP connections;
  // answers count only from the leaves asked.
  uint32_t answers = 0;
  ASSERT_TRUE(RunUntil(900, [&] {
    answers = 0;
    for (int i = 0; i < kLeaves; ++i) answers += Ask(i, [](DhtEngine& e) { return e.firewall_results(); });
    return answers >= 4;
  })) << "firewall checks";
  for (int i = 0; i < kLeaves; ++i) {
    const uint32_t own = sides[static_cast<size_t>(i)]->OwnAddress();
    EXPECT_EQ(own, LeafIp(i));  // set from a check's start (150), or the address it began with
  }

  // The node file keeps the table across a restart.
  const size_t before = Ask(2, [](DhtEngine& e) { return e.root().getNumContacts(); });
  const std::string node_file = threads[2]->node_file();
  threads[2].reset();
  ASSERT_TRUE(std::filesystem::exists(node_file));
  EXPECT_EQ(std::filesystem::file_size(node_file), 4 + 25 * before);
  Start(2);
  const size_t after = Ask(2, [](DhtEngine& e) { return e.root().getNumContacts(); });
  EXPECT_GE(after, 1u);  // contacts that had failed (class 4) are not read back
  EXPECT_LE(after, before);
}

TEST(DhtLeaf, ABindThatFailsIsReportedAndRetried) {
  test::TempDir dir;
  MemorySide side(0x0200007F, 0);
  // 192.0.2.1 is no local address: the bind fails.
  std::atomic<uint32_t> clock{1000};
  std::atomic<int> reports{0};
  DhtThreadOptions options;
  options.bind_address = "192.0.2.1";
  options.port = 0;
  options.cache_folder = dir / "";
  options.device_id = "leaf-device";
  options.start_delay_ms = 0;
  options.now = [&] { return clock.load(); };
  options.on_error = [&](const std::string&) { ++reports; };
  tdht thread(side, options);
  thread.Resume();
  for (int i = 0; i < 200 && reports == 0; ++i) TThread::Sleep(10);
  EXPECT_EQ(reports.load(), 1);
  clock += 30;
  TThread::Sleep(100);
  EXPECT_EQ(reports.load(), 1);
  clock += 31;
  for (int i = 0; i < 200 && reports == 1; ++i) TThread::Sleep(10);
  EXPECT_EQ(reports.load(), 2);
  EXPECT_EQ(thread.bound_port(), 0);
}

}  // namespace
}  // namespace taliq::transfer::dht
