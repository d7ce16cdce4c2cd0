/*
 * Tests how frames bound for a link are timed, ordered, sealed and written. The queue tests drive
 * a LinkQueue by hand through the sender's cycle: Push adds a frame at the back or ahead, Gather
 * copies out a batch without removing it, and Consume reports how many bytes the socket took.
 * Frames from OpenLinkFrame are sealed on the way out, and a FrameStore passes on their used
 * buffers. The last two tests run a whole leaf against a scripted supernode, one for the
 * overtaking order and one for sends during start and stop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "overlay/commands.h"
#include "overlay/link/link_queue.h"
#include "overlay/link/tpeer.h"
#include "platform/plain_loop.h"
#include "tests/servers/scripted_supernode.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay {
namespace {

using namespace std::chrono_literals;
using test::LeafUnderTest;
using test::ScriptedConnection;
using test::ScriptedSupernode;

// Between passes the link loop waits until the first periodic step is due, and not at all once
// one is; the tick wraps.
TEST(LinkLoopTest, WaitsUntilTheFirstStepIsDue) {
  struct Row {
    uint32_t now;
    LinkStepStamps last;
    uint32_t due_in;
  };
  // A step is due once more than its period has passed, hence the + 1: exactly kThirdOfSecondMs
  // after the last run there is still 1 ms to wait. The result is the smallest wait of the three
  // steps. In the wrap row the unsigned difference 10 - 0xFFFFFFF0 is 26, so 26 ms count as
  // elapsed.
  const Row rows[] = {
      {1000, {1000, 1000, 1000}, kThirdOfSecondMs + 1},
      {1100, {1000, 1000, 1000}, kThirdOfSecondMs + 1 - 100},
      {1000 + kThirdOfSecondMs, {1000, 1000, 1000}, 1},
      {1001 + kThirdOfSecondMs, {1000, 1000, 1000}, 0},
      // The second's step comes first once the third's has just run.
      {2000, {2000, 1000, 2000}, 1},
      {2000, {2000, 900, 900}, 0},
      // The ten seconds' step likewise.
      {20000, {20000, 20000, 20000 - kTenSecondsMs + 4}, 5},
      // Across the wrap of the tick.
      {10, {0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u}, kThirdOfSecondMs + 1 - 26},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(LinkStepDueIn(rows[i].now, rows[i].last), rows[i].due_in);
  }
}

TEST(LinkQueueTest, OvertakingFramesNeverSplitAStartedHead) {
  struct Case {
    const char* name;
    size_t sent_of_head;  // bytes of the head already sent when "S" is queued ahead
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"head not started", 0, {"S", "a", "b"}},
      {"head partly sent", 1, {"a", "S", "b"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    LinkQueue queue;
    queue.Push("aa", false);
    queue.Push("b", false);
    // Consume(0) leaves the head unstarted, so S may go first. Consume(1) leaves one "a" of "aa"
    // still to send, and S has to wait behind it, since bytes put between the two halves would
    // corrupt the frame for the receiver.
    queue.Consume(row.sent_of_head);
    queue.Push("S", true);
    std::vector<std::string> order;
    while (!queue.empty()) {
      const std::string head(queue.head());
      order.push_back(head.substr(0, 1));
      queue.Consume(head.size());
    }
    EXPECT_EQ(order, row.order);
  }
}

TEST(LinkQueueTest, OneWriteGathersWholeFramesAndAPartSendLeavesTheRestOfItsFrameFirst) {
  LinkQueue queue;
  for (const char* frame : {"aaa", "bb", "cccc"}) queue.Push(frame, false);
  std::string out;
  // A frame within the limit is taken whole or left: 3 + 2 bytes fill the 5 exactly and "cccc"
  // stays behind. Gather removes nothing, so the next call starts again at "aaa", and it replaces
  // what `out` held.
  queue.Gather(out, 5);
  EXPECT_EQ(out, "aaabb");
  // A head longer than the limit still goes out.
  queue.Gather(out, 2);
  EXPECT_EQ(out, "aaa");
  queue.Consume(4);
  queue.Push("S", true);
  queue.Gather(out, 100);
  EXPECT_EQ(out, "bScccc");
  queue.Consume(out.size());
  EXPECT_TRUE(queue.empty());
}

// While a gather is being written (without the send mutex), frames pushed ahead wait and then
// overtake what the write left, never the part of the write the socket took.
TEST(LinkQueueTest, FramesPushedAheadDuringAWriteWaitForItsOutcome) {
  struct Case {
    const char* name;
    size_t sent;  // bytes of the gathered "aaabbcc" the socket took
    std::string after;
  };
  // T was pushed ahead after S, so it leaves before S. With 1 byte sent, the head's remaining "aa"
  // comes first; with 3 the cut falls between frames and T leads; with 6 the last "c" must be
  // finished before either. "dd" was pushed normally and stays last.
  const Case cases[] = {
      {"nothing taken", 0, "TSaaabbccdd"},
      {"head taken in part", 1, "aaTSbbccdd"},
      {"head taken whole", 3, "TSbbccdd"},
      {"all but a part", 6, "cTSdd"},
      {"all taken", 7, "TSdd"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    LinkQueue queue;
    for (const char* frame : {"aaa", "bb", "cc"}) queue.Push(frame, false);
    std::string out;
    queue.Gather(out, 100);
    ASSERT_EQ(out, "aaabbcc");
    queue.Push("S", true);
    queue.Push("dd", false);
    queue.Push("T", true);
    EXPECT_EQ(queue.size(), 6u);
    queue.Consume(row.sent);
    queue.Gather(out, 100);
    EXPECT_EQ(out, row.after);
    queue.Consume(out.size());
    EXPECT_TRUE(queue.empty());
  }
}

// Sent frames hand their buffers on; a frame built in a used buffer has exactly the bytes of one
// built fresh, and oversized buffers are not kept.
TEST(LinkQueueTest, SentFramesLendTheirBuffersToTheNext) {
  const LinkCipher cipher(9, 0x4321);
  FrameStore store;
  LinkQueue queue;
  queue.Push(OpenLinkFrame(LinkCipher::Plain(), CMD_CLIENT_SYNC, std::string(300, 'p')), false);
  queue.Push(OpenLinkFrame(LinkCipher::Plain(), CMD_CLIENT_SYNC, std::string(5000, 'q')), false);
  std::string out;
  queue.Gather(out, 1 << 20);
  // Consuming the whole batch retires both frames into the store. The first buffer held 303 bytes,
  // 300 of payload after a 3-byte header, and Take returns it emptied but with its capacity. The
  // next Take finds nothing kept and gives a string with no more room than a new one.
  queue.Consume(out.size(), &store);
  std::string used = store.Take();
  EXPECT_TRUE(used.empty());
  EXPECT_GE(used.capacity(), 303u);
  EXPECT_EQ(store.Take().capacity(), std::string().capacity()) << "the 5 KB buffer was kept";

  const QueuedFrame again = OpenLinkFrame(LinkCipher::Plain(), CMD_STATUS, "abc", std::move(used));
  EXPECT_EQ(again.bytes, LinkCipher::Plain().LinkFrame(CMD_STATUS, "abc"));
  const QueuedFrame open = OpenLinkFrame(cipher, CMD_STATUS, "abc", std::string(50, 'z'));
  EXPECT_EQ(open.bytes, OpenLinkFrame(cipher, CMD_STATUS, "abc").bytes);
  EXPECT_TRUE(open.open);
}

// Frames queued open come out of a write exactly as LinkFrame makes them (up to the random head
// bytes), and a sealed frame keeps its bytes across partial writes.
TEST(LinkQueueTest, OpenFramesLeaveSealedAsLinkFramesAndKeepTheirBytes) {
  const LinkCipher cipher(7, 0x1234);
  struct Row {
    uint8_t command;
    size_t size;
  };
  const Row rows[] = {{CMD_CLIENT_SYNC, 180}, {CMD_CLIENT_SYNC, 1},       {CMD_STATUS, 0},
                      {CMD_SHARED_FILE_LIST, 40}, {CMD_CLIENT_SYNC, 4000}, {CMD_STATUS, 3}};
  LinkQueue queue;
  std::vector<std::string> payloads;
  for (size_t i = 0; i < std::size(rows); ++i) {
    std::string payload(rows[i].size, '\0');
    for (size_t j = 0; j < payload.size(); ++j) payload[j] = static_cast<char>(i * 31 + j * 7);
    payloads.push_back(payload);
    queue.Push(OpenLinkFrame(cipher, rows[i].command, payload), false);
  }
  std::string first;
  queue.Gather(first, 1 << 20);
  // Seven bytes end inside the first frame. Sealing that frame again for the second gather would
  // draw new random head bytes, and the receiver would get two parts that do not belong together.
  queue.Consume(7);
  std::string rest;
  queue.Gather(rest, 1 << 20);
  EXPECT_EQ(rest, first.substr(7));

  FrameParser parser;
  parser.Feed(first);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    FrameView frame;
    ASSERT_EQ(parser.Next(&frame), FrameParser::Status::kFrame);
    EXPECT_EQ(frame.command, rows[i].command);
    const std::string expected = cipher.LinkFrame(rows[i].command, payloads[i]);
    ASSERT_EQ(frame.payload.size() + kFrameHeaderSize, expected.size());
    if (rows[i].command == CMD_SHARED_FILE_LIST || rows[i].size == 0) {
      EXPECT_EQ(frame.payload, payloads[i]);
    } else {
      EXPECT_GE(static_cast<uint8_t>(frame.payload[0]), 1);
      EXPECT_LE(static_cast<uint8_t>(frame.payload[1]), 250);
      EXPECT_EQ(cipher.Decipher(frame.payload), payloads[i]);
    }
  }
  FrameView none;
  EXPECT_EQ(parser.Next(&none), FrameParser::Status::kNeedMore);

  // A plain link queues finished frames; a payload with no room for the cipher's head is refused.
  const QueuedFrame plain = OpenLinkFrame(LinkCipher::Plain(), CMD_CLIENT_SYNC, "abc");
  EXPECT_FALSE(plain.open);
  EXPECT_EQ(plain.bytes, LinkCipher::Plain().LinkFrame(CMD_CLIENT_SYNC, "abc"));
  // One byte under the limit fits a plain link, but the two random head bytes checked above take
  // it one byte over.
  const std::string longest(kMaxPayloadLength - 1, 'x');
  EXPECT_THROW(OpenLinkFrame(cipher, CMD_CLIENT_SYNC, longest), std::length_error);
  EXPECT_NO_THROW(OpenLinkFrame(LinkCipher::Plain(), CMD_CLIENT_SYNC, longest));
}

class LinkQueueOrderTest : public test::TempHomeTest {
 protected:
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    return loop_.RunUntil(done, limit);
  }
  // Declared before scoped_, which refers to it: members are destroyed in reverse order, so the
  // loop outlives that reference.
  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
};

// The number identifies the frame and the fill brings it to 1000 bytes: 27 gives "27" and 998
// times 'b'. Comparing the whole text therefore also catches bytes of another frame mixed in.
std::string Numbered(int i) {
  std::string text = std::to_string(i);
  text.resize(1000, static_cast<char>('a' + i % 26));
  return text;
}

TEST_F(LinkQueueOrderTest, SearchesAndNicknamesOvertakeWholeFramesOfABusyLink) {
  constexpr int kFrames = 2000;
  std::atomic<bool> established{false};
  std::atomic<bool> release{false};
  // The server establishes the link but reads nothing until `release`. With the small buffers,
  // 2000 frames of 1000 bytes cannot all leave, so a backlog stays in the peer's queue for the
  // later frames to overtake.
  ScriptedSupernode server(
      [&](ScriptedConnection& c) {
        if (!c.Establish()) return;
        established = true;
        while (!release && !c.stopping()) std::this_thread::sleep_for(5ms);
        test::RecordedFrame frame;
        while (c.ReadFrame(&frame, 5s)) {
        }
      },
      "127.0.0.2", 4096);
  LeafUnderTest::Options options{server.BootstrapLine()};
  options.send_buffer = 4096;
  LeafUnderTest leaf(options);
  leaf.Start();
  tpeer* peer = leaf.peer();
  ASSERT_TRUE(RunUntil([&] { return established && peer->connected_count() == 1; }));
  for (int i = 0; i < kFrames; ++i) leaf.node().port().sendback(nullptr, CMD_CLIENT_SYNC, Numbered(i));
  ASSERT_TRUE(RunUntil([&] { return peer->queued_frames() < static_cast<size_t>(kFrames); }));
  ASSERT_GT(peer->queued_frames(), 100u) << "the link drained before the peer read";
  leaf.node().port().sendback(nullptr, CMD_KEYWORD_SEARCH, "search");
  leaf.node().port().sendback(nullptr, CMD_NICKNAME_CHANGE, "nick");
  release = true;
  ASSERT_TRUE(RunUntil([&] { return server.Frames().size() >= kFrames + 2u; }));

  int next = 0;
  std::vector<std::string> overtakers;
  for (const test::RecordedFrame& frame : server.Frames()) {
    if (frame.command == CMD_CLIENT_SYNC) {
      ASSERT_EQ(frame.payload, Numbered(next)) << "frame " << next;
      ++next;
    } else if (frame.command == CMD_KEYWORD_SEARCH || frame.command == CMD_NICKNAME_CHANGE) {
      overtakers.push_back(frame.payload);
      // Data already written when the overtakers are queued still arrives before them, so the test
      // asks only that more than 50 data frames follow each one.
      EXPECT_LT(next, kFrames - 50) << frame.payload << " did not overtake";
    } else {
      ADD_FAILURE() << "unexpected command " << int(frame.command);
    }
  }
  EXPECT_EQ(next, kFrames);
  EXPECT_EQ(overtakers, (std::vector<std::string>{"nick", "search"}));
}

// The senders run before Start, while the link comes up and past Stop, so sendback meets the leaf
// in each of these states. Apart from frames arriving, the test passes by finishing without a
// crash or a hang.
TEST_F(LinkQueueOrderTest, SendsFromManyThreadsAcrossConnectAndShutdown) {
  ScriptedSupernode server([](ScriptedConnection& c) {
    if (c.Establish()) c.Serve(30s);
  });
  for (int round = 0; round < 2; ++round) {
    LeafUnderTest leaf(LeafUnderTest::Options{server.BootstrapLine()});
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
      senders.emplace_back([&, t] {
        while (!stop) {
          leaf.node().port().sendback(nullptr, CMD_CLIENT_SYNC, "t" + std::to_string(t));
          std::this_thread::yield();
        }
      });
    }
    const size_t before = server.Frames(CMD_CLIENT_SYNC).size();
    leaf.Start();
    // EXPECT rather than ASSERT: returning here would destroy threads that are still joinable,
    // which ends the process through std::terminate.
    EXPECT_TRUE(RunUntil([&] { return server.Frames(CMD_CLIENT_SYNC).size() > before + 10; }));
    // Stopping the leaf before setting the flag lets sends go on during and after the shutdown.
    // The joins have to come before the round ends, because the threads use `leaf` and `stop` by
    // reference.
    leaf.Stop();
    stop = true;
    for (std::thread& sender : senders) sender.join();
  }
}

}  // namespace
}  // namespace taliq::overlay
