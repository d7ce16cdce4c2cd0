// Seeded mutants of the "share|" texts, relayed through the real dispatchers
// into both ends of a running share: nothing crashes, and nothing is written
// outside the receiving folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/fileops/core/share_texts.h"
#include "tests/app/fileops/core/process_fixture.h"
#include "tests/app/fileops/core/share_world.h"
#include "tests/support/mutation.h"
#include "tests/support/temp_home.h"

namespace taliq::fileops {
namespace {

namespace fsys = std::filesystem;
using test::kPinA;
using test::kPinB;

class ShareExchangeMutationTest : public test::ShareWorld {};

TEST_F(ShareExchangeMutationTest, MutatedShareTextsStayInside) {
  taliq::test::WriteFile(P("out/shared.bin"), test::Pattern(150000, 5));
  fsys::create_directories(P("in"));
  fsys::create_directories(P("outside"));
  fsys::create_directory_symlink(P("outside"), P("in/link"));
  ASSERT_TRUE(Offer({P("out/shared.bin")}));
  const std::string guid = ReceiveGUID();
  // B holds the request, accepted, and drives nothing by itself: every
  // later text is one of the mutants.
  receive->list.at(0).Destination = P("in/").string();
  receive->list.at(0).isPaused = false;
  TZEMNetworkSession to_a(guid);
  to_a.Incoming.PIN = kPinB;
  to_a.Outgoing.PIN = kPinA;
  const std::vector<std::string> from_a = {
      FromA(guid, WriteTail(0, 150000, std::string(65400, '|'))),
      FromA(guid, WriteTail(65400, 150000, "\x80\xff|x")),
      FromA("G-OTHER", RequestTail(150000, "0:Album:1:Album/a b.txt:1:link/x:")),
      FromA(guid, PauseTail(true)),
      FromA(guid, PauseTail(false)),
      FromA(guid, CancelTail()),
  };
  const std::vector<std::string> from_b = {
      ShareText(to_a, ReadTail(0, 65400)),   ShareText(to_a, ReadTail(4294967295u, 1)),
      ShareText(to_a, DoneTail(150000)),     ShareText(to_a, PauseTail(true)),
      ShareText(to_a, PauseTail(false)),
  };
  std::vector<std::string> valid = from_a;
  valid.insert(valid.end(), from_b.begin(), from_b.end());
  taliq::test::RunMutations(
      valid,
      [&](const std::string& text) {
        Inject(*b, kPinA, text);
        Inject(*a, kPinB, text);
      },
      600);
  ASSERT_TRUE(Drain());
  EXPECT_TRUE(fsys::is_empty(P("outside")));
  for (const auto& entry : fsys::recursive_directory_iterator(home())) {
    const fsys::path path = entry.path();
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    // The stores' own files, the shared file and what arrived in "in".
    const std::string text = path.string();
    const bool own = text.find("/in/") != std::string::npos ||
                     text.find("/out/") != std::string::npos ||
                     text.starts_with(Home().string());
    EXPECT_TRUE(own) << path;
  }
}

}  // namespace
}  // namespace taliq::fileops
