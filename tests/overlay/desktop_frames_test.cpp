// Desktop frames between two devices of one account: an "init" from A2 starts A's frame thread,
// whose frames from a fake capture reach A2 sealed and within one packet; an "init" from a
// contact starts nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "overlay/desktop_photographer.h"
#include "overlay/packet.h"
#include "tests/overlay/session_world.h"

namespace taliq::overlay {
namespace {

using test::kPinA;
using test::kPinB;

class DesktopTest : public test::SessionWorld {
 protected:
  void SetUp() override {
    SessionWorld::SetUp();
    // The fake returns exactly as many bytes as it is allowed, or one more when oversize_ is set,
    // so a frame's length alone shows whether it arrived whole. It goes into the options before
    // the Dispatcher() call below.
    a->options.capture = [this](size_t max_bytes) {
      ++captures_;
      budget_ = max_bytes;
      return std::string(max_bytes + (oversize_ ? 1 : 0), '\xAB');
    };
    a->Dispatcher();
    a2->Dispatcher().OnDesktopData = [this](const TZEMNetworkSession&, const std::string& frame) {
      frames_.push_back(frame.size());
    };
    a2->dispatcher->OnDesktopInit = [this](const TZEMNetworkSession&) { ++inits_; };
  }

  std::string Init(const std::string& share) {
    return "desktop|" + a2->SessionTo(kPinA) + "|init|" + share;
  }

  // Atomic because the capture counts on A's frame thread while the test polls the value.
  std::atomic<int> captures_{0};
  size_t budget_ = 0;
  bool oversize_ = false;
  std::vector<size_t> frames_;
  int inits_ = 0;
};

TEST_F(DesktopTest, FramesFromAFakeCaptureReachTheOtherDevice) {
  a2->store->send_messages(kPinA, Init("S1"));
  // Waiting for a second frame shows that one init keeps the frames coming.
  ASSERT_TRUE(loop.RunUntil([&] { return frames_.size() >= 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(inits_, 1);
  EXPECT_TRUE(a->dispatcher->desktop().running());
  EXPECT_EQ(frames_[0], budget_);
  EXPECT_GT(budget_, 40000u);
  for (const std::string& payload : SentBy("A", CMD_CLIENT_SYNC)) {
    // The payload is addressed to A's own PIN, since A2 belongs to the same account, and the text
    // after it is already sealed.
    EXPECT_TRUE(payload.starts_with(std::string(kPinA) + ";seal|"));
    EXPECT_LE(payload.size(), kMaxPayloadLength - kCipherOverhead) << "fits one packet";
  }

  // Listed twice, sent twice per pass.
  a2->store->send_messages(kPinA, Init("S1"));
  Drain();
  EXPECT_EQ(a->dispatcher->desktop().share_list(), (std::vector<std::string>{"S1", "S1"}));
  a2->store->send_messages(kPinA, "desktop|" + a2->SessionTo(kPinA) + "|done|S1");
  a2->store->send_messages(kPinA, "desktop|" + a2->SessionTo(kPinA) + "|done|S1");
  Drain();
  EXPECT_TRUE(a->dispatcher->desktop().share_list().empty());
}

TEST_F(DesktopTest, AFrameTooLargeIsDroppedNotCut) {
  oversize_ = true;
  a2->store->send_messages(kPinA, Init("S1"));
  // This waits on captures, not frames, because no frame is expected. Drain then delivers whatever
  // is still under way, so an empty frames_ means that the frames one byte over budget were
  // dropped; a cut one would have arrived.
  ASSERT_TRUE(loop.RunUntil([&] { return captures_.load() >= 3; }, std::chrono::seconds(30)));
  Drain();
  EXPECT_TRUE(frames_.empty());
}

TEST_F(DesktopTest, AnInitFromAContactStartsNothing) {
  a->PutContact(kPinB, 1);
  // The session is written from the contact's side: B is its incoming PIN and A its outgoing one.
  TZEMNetworkSession s("G-B");
  s.Incoming.PIN = kPinB;
  s.Outgoing.PIN = kPinA;
  Inject(*a, kPinB, "desktop|" + s.GetSerialized() + "|init|S1");
  EXPECT_FALSE(a->dispatcher->desktop().running());
  EXPECT_TRUE(a->dispatcher->desktop().share_list().empty());
  EXPECT_TRUE(SentBy("A", CMD_CLIENT_SYNC).empty());
}

TEST(DesktopBudgetTest, SealedFrameFillsAtMostOnePacket) {
  for (size_t session : {60u, 90u}) {
    const size_t budget = DesktopFrameBudget(session, 16, 8);
    const std::string text = "desktop|" + std::string(session, 's') + "|data|" +
                             std::string(budget, 'f');
    const auto sealed = SealText(DeriveSealKey("UID"), std::string(16, 'd'), 1, text);
    ASSERT_TRUE(sealed);
    EXPECT_LE(8 + 1 + sealed->size(), kMaxPayloadLength - kCipherOverhead);
    // Together the two bounds leave at most 7 bytes of the packet unused. The 8 + 1 stands for the
    // PIN and the semicolon ahead of the sealed text.
    EXPECT_GT(8 + 1 + sealed->size() + 4, kMaxPayloadLength - kCipherOverhead - 4)
        << "and uses it nearly whole";
  }
}

}  // namespace
}  // namespace taliq::overlay
