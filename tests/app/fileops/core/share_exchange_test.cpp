// The share exchange between two signed-in stores and their dispatchers:
// files and folders arrive identical, the texts follow the exchange's order,
// and hostile texts write nothing outside the chosen folder.
#include "app/fileops/core/share_exchange.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/fileops/core/process_fixture.h"
#include "tests/app/fileops/core/share_world.h"
#include "tests/support/temp_home.h"

namespace taliq::fileops {
namespace {

namespace fsys = std::filesystem;
using test::kPinA;
using test::kPinB;
using taliq::test::ReadFile;
using taliq::test::WriteFile;

class ShareExchangeTest : public test::ShareWorld {
 protected:
  // Offers `paths`, accepts into "in/" and waits until both sides ended.
  void Transfer(const std::vector<fsys::path>& paths) {
    fsys::create_directories(P("in"));
    ASSERT_TRUE(Offer(paths));
    EXPECT_TRUE(fsys::is_empty(P("in"))) << "written before Accept";
    ASSERT_TRUE(receive->host.Accept(ReceiveGUID(), P("in").string()));
    ASSERT_TRUE(Until([&] { return share->list.empty() && receive->list.empty(); }));
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(share->failures.empty()) << share->failures.front();
    EXPECT_TRUE(receive->failures.empty()) << receive->failures.front();
  }
  // The texts up to the first cancel.
  static std::vector<std::string> BeforeCancel(std::vector<std::string> words) {
    const auto cancel = std::find(words.begin(), words.end(), "cancel true");
    words.erase(cancel, words.end());
    return words;
  }
};

TEST_F(ShareExchangeTest, FilesArriveIdenticalInChunkedSteps) {
  struct Case {
    size_t size;
    std::vector<std::string> reads;  // what B asks, in order
  };
  const Case cases[] = {
      {0, {"read 0 65400"}},
      {1, {"read 0 65400"}},
      {65399, {"read 0 65400"}},
      {65401, {"read 0 65400", "read 65400 1"}},
      {196205, {"read 0 65400", "read 65400 65400", "read 130800 65400", "read 196200 5"}},
      {5 * 1024 * 1024, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ClearRelayed();
    fsys::remove_all(P("in"));
    const std::string bytes = test::Pattern(c.size, static_cast<uint32_t>(c.size) + 7);
    const fsys::path source = P("out/file-" + std::to_string(c.size) + ".bin");
    WriteFile(source, bytes);
    Transfer({source});
    const fsys::path arrived = P("in/file-" + std::to_string(c.size) + ".bin");
    ASSERT_TRUE(fsys::exists(arrived));
    EXPECT_TRUE(ReadFile(arrived) == bytes);

    const std::vector<std::string> asked = BeforeCancel(ShareWords("B"));
    const std::vector<std::string> answered = BeforeCancel(ShareWords("A"));
    const size_t chunks = std::max<size_t>(1, (c.size + 65399) / 65400);
    ASSERT_EQ(asked.size(), chunks + 1);
    ASSERT_EQ(answered.size(), chunks + 1);
    EXPECT_EQ(answered.front(), "request " + std::to_string(c.size));
    EXPECT_EQ(asked.back(), "done " + std::to_string(c.size));
    if (!c.reads.empty()) {
      EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.end() - 1), c.reads);
    }
    for (size_t i = 0; i < chunks; ++i) {
      const size_t offset = i * 65400;
      const size_t length = std::min<size_t>(65400, c.size - offset);
      EXPECT_EQ(answered[i + 1], "write " + std::to_string(offset) + " " +
                                     std::to_string(length) + " " + std::to_string(c.size));
    }
  }
}

// A folder with nested folders, an empty folder and an empty file arrives as
// it stood; a chunk full of "|" and bytes above 127 passes unchanged.
TEST_F(ShareExchangeTest, FolderOfNestedEntriesArrives) {
  std::string bars(70000, '|');
  for (size_t i = 0; i < bars.size(); i += 3) bars[i] = static_cast<char>(0x80 + i % 128);
  WriteFile(P("out/Album/Disc 1/one.bin"), test::Pattern(100000, 1));
  WriteFile(P("out/Album/Disc 1/deep/two.bin"), test::Pattern(3, 2));
  WriteFile(P("out/Album/bars.bin"), bars);
  WriteFile(P("out/Album/empty.bin"), "");
  fsys::create_directories(P("out/Album/Disc 2"));
  Transfer({P("out/Album")});
  for (const char* name :
       {"Album/Disc 1/one.bin", "Album/Disc 1/deep/two.bin", "Album/bars.bin", "Album/empty.bin"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fsys::is_regular_file(P(std::string("in/") + name)));
    EXPECT_TRUE(ReadFile(P(std::string("in/") + name)) == ReadFile(P(std::string("out/") + name)));
  }
  EXPECT_TRUE(fsys::is_directory(P("in/Album/Disc 2")));
  EXPECT_EQ(receive->host.ReceivedList()->front(), "0:Album");
}

// A read naming more than a chunk is answered with one chunk.
TEST_F(ShareExchangeTest, ReadForMoreThanAChunkGetsOneChunk) {
  WriteFile(P("out/big.bin"), test::Pattern(200000, 3));
  ASSERT_TRUE(Offer({P("out/big.bin")}));
  TZEMNetworkSession s(ReceiveGUID());
  s.Incoming.PIN = kPinB;
  s.Outgoing.PIN = kPinA;
  ClearRelayed();
  b->store->send_messages(kPinA, ShareText(s, ReadTail(0, 1000000)));
  ASSERT_TRUE(Drain());
  EXPECT_EQ(ShareWords("A"), std::vector<std::string>{"write 0 65400 200000"});
}

// A file of 4 GiB or more is never offered: offsets travel as 32 bits.
TEST_F(ShareExchangeTest, ItemsOf4GiBAreRefusedAtTheRequest) {
  WriteFile(P("out/huge.bin"), "");
  fsys::resize_file(P("out/huge.bin"), uint64_t{1} << 32);
  share->list.StartProcess(TZEMProcessType::ptShare,
                           {FileOperationItem(P("out/huge.bin").string(), share->fs.LocalAdapter())},
                           kPinB, 0);
  ASSERT_TRUE(Until([&] { return share->list.empty(); }));
  ASSERT_TRUE(Drain());
  ASSERT_EQ(share->failures.size(), 1u);
  EXPECT_NE(share->failures[0].find("4 GiB"), std::string::npos);
  EXPECT_TRUE(receive->list.empty());
  const std::vector<std::string> words = ShareWords("A");
  EXPECT_TRUE(std::none_of(words.begin(), words.end(),
                           [](const std::string& w) { return w.starts_with("request"); }));
}

// The same request twice makes one operation; a request while the popup
// runs as the application's popup makes none.
TEST_F(ShareExchangeTest, RepeatedRequestStartsOneOperation) {
  const std::string text = FromA("G-TWICE", RequestTail(5, "1:a.txt:"));
  a->store->send_messages(kPinB, text);
  a->store->send_messages(kPinB, text);
  a->store->send_messages(kPinB, FromA("G-AGAIN", RequestTail(5, "1:a.txt:")));
  ASSERT_TRUE(Drain());
  ASSERT_EQ(receive->list.size(), 1u);
  EXPECT_EQ(receive->list.at(0).PIN, kPinA);
  EXPECT_EQ(receive->list.at(0).KnownFS, 5);
  ASSERT_EQ(receive->list.at(0).Files.size(), 1u);
  EXPECT_EQ(receive->list.at(0).Files[0].FileName, "a.txt");
  EXPECT_EQ(receive->exchange.last_shared_list(), "1:a.txt:");
}

// Hostile texts: nothing is written before Accept, outside the folder, by
// another contact, or past the announced total.
TEST_F(ShareExchangeTest, HostileTextsWriteNothingOutside) {
  fsys::create_directories(P("in"));
  fsys::create_directories(P("outside"));
  fsys::create_directory_symlink(P("outside"), P("in/link"));

  // Entries that leave the folder are refused at the request, with a cancel.
  for (const char* list : {"1:../evil.txt:", "1:/tmp/evil.txt:", "0:a:1:a\\..\\..\\evil.txt:"}) {
    SCOPED_TRACE(list);
    ClearRelayed();
    a->store->send_messages(kPinB, FromA(std::string("G-BAD-") + list, RequestTail(5, list)));
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(receive->list.empty());
    EXPECT_EQ(ShareWords("B"), std::vector<std::string>{"cancel true"});
  }

  // A write before Accept is dropped.
  a->store->send_messages(kPinB, FromA("G-LINK", RequestTail(10, "1:link/evil.txt:")));
  ASSERT_TRUE(Drain());
  ASSERT_EQ(receive->list.size(), 1u);
  a->store->send_messages(kPinB, FromA("G-LINK", WriteTail(0, 5, "EVIL!")));
  ASSERT_TRUE(Drain());
  EXPECT_TRUE(fsys::is_empty(P("outside")));

  // Another contact with the right GUID is not taken.
  constexpr char kPinC[] = "9i8j7k6l";
  b->PutContact(kPinC, 1);
  ASSERT_TRUE(receive->host.Accept("G-LINK", P("in").string()));
  ASSERT_TRUE(Drain());
  TZEMNetworkSession c("G-LINK");
  c.Incoming.PIN = kPinC;
  c.Outgoing.PIN = kPinB;
  Inject(*b, kPinC, ShareText(c, WriteTail(0, 5, "EVIL!")));
  EXPECT_TRUE(receive->failures.empty());
  ASSERT_EQ(receive->list.size(), 1u);

  // Through the planted link: the write fails and the operation stops.
  ClearRelayed();
  a->store->send_messages(kPinB, FromA("G-LINK", WriteTail(0, 5, "EVIL!")));
  ASSERT_TRUE(Drain());
  ASSERT_TRUE(Until([&] { return receive->list.empty(); }));
  EXPECT_EQ(receive->failures.size(), 1u);
  EXPECT_NE(std::find(ShareWords("B").begin(), ShareWords("B").end(), "cancel true"),
            ShareWords("B").end());

  // Past the total: the request announced 10 bytes, the write claims 100.
  receive->failures.clear();
  a->store->send_messages(kPinB, FromA("G-BIG", RequestTail(10, "1:big.txt:")));
  ASSERT_TRUE(Drain());
  ASSERT_TRUE(receive->host.Accept("G-BIG", P("in").string()));
  a->store->send_messages(kPinB, FromA("G-BIG", WriteTail(0, 100, "hello")));
  ASSERT_TRUE(Drain());
  ASSERT_TRUE(Until([&] { return receive->list.empty(); }));
  EXPECT_EQ(receive->failures.size(), 1u);
  EXPECT_FALSE(fsys::exists(P("in/big.txt")));

  // Nothing anywhere under the temporary root carries the hostile bytes.
  for (const auto& entry : fsys::recursive_directory_iterator(home())) {
    if (entry.is_regular_file() && !entry.is_symlink()) {
      EXPECT_EQ(ReadFile(entry.path()).find("EVIL!"), std::string::npos) << entry.path();
    }
  }
}

// A pause is mirrored once: a repeated "true" changes nothing and is not
// echoed; the transfer goes on after the resume.
TEST_F(ShareExchangeTest, PauseIsMirroredOnceAndResumeGoesOn) {
  const std::string bytes = test::Pattern(300000, 9);
  WriteFile(P("out/p.bin"), bytes);
  fsys::create_directories(P("in"));
  ASSERT_TRUE(Offer({P("out/p.bin")}));
  // B pauses before accepting; the accept itself runs, the read waits.
  TFileProcess& receiving = receive->list.at(0);
  ASSERT_TRUE(receive->host.Accept(ReceiveGUID(), P("in").string()));
  receive->host.TogglePause(0);
  ASSERT_TRUE(Until([&] { return share->list.at(0).isPaused; }));
  ASSERT_TRUE(Drain());
  const std::string guid = ReceiveGUID();
  TZEMNetworkSession s(guid);
  s.Incoming.PIN = kPinB;
  s.Outgoing.PIN = kPinA;
  ClearRelayed();
  b->store->send_messages(kPinA, ShareText(s, PauseTail(true)));
  ASSERT_TRUE(Drain());
  EXPECT_TRUE(ShareWords("A").empty()) << "a repeated pause was echoed";
  EXPECT_TRUE(share->list.at(0).isPaused);

  receive->host.TogglePause(0);
  EXPECT_FALSE(receiving.isPaused);
  ASSERT_TRUE(Until([&] { return share->list.empty() && receive->list.empty(); }));
  ASSERT_TRUE(Drain());
  EXPECT_TRUE(ReadFile(P("in/p.bin")) == bytes);
}

}  // namespace
}  // namespace taliq::fileops
