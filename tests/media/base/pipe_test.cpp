/*
 * Tests the links, activation, formats and data flow of unavclInOutPipe through a subclass that
 * opens by setting a flag and stores what it is given. Data sent with emit() goes through
 * onNewData to the doWrite of the active consumers; with the data proxy enabled, write() only
 * queues a block and another thread calls doWrite. One mutex therefore guards the stored bytes,
 * the thread ids and the hold flag, while counters are atomic so that tests can poll them. The
 * format block has no such guard and must be changed only while nothing else uses the pipe.
 */
#include "media/base/pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/base/data_proxy_thread.h"

namespace taliq::media {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pipe over nothing: it records what it receives and can pass it on.
class TestPipe : public unavclInOutPipe {
 public:
  explicit TestPipe(unaComponent* owner = nullptr) : unavclInOutPipe(owner) {}

  void emit(const std::string& data) {
    onNewData(data.data(), static_cast<uint32_t>(data.size()), this);
  }
  std::string received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::set<uint32_t> writerThreads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writerThreads_;
  }
  // While held, doWrite waits (for the full-ring case).
  void holdWrites(bool hold) {
    {
      // The flag changes under the mutex that doWrite waits with; otherwise a change between its
      // check and its sleep could be missed and the writer would stay asleep.
      std::lock_guard<std::mutex> lock(mutex_);
      hold_ = hold;
    }
    released_.notify_all();
  }
  // Sets the base class's state word as if another open or close were under way, so a test can
  // make close() run into its time-out without a second thread.
  void claimActivation() { f_activateState.store(1); }
  void releaseActivation() { f_activateState.store(0); }

  std::vector<uint8_t> format;  // set before the pipe is linked
  std::atomic<int> formatsApplied{0};
  std::atomic<int> writes{0};
  bool passThrough = false;

 protected:
  uint32_t doWrite(const void* data, uint32_t len, unavclInOutPipe*) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The wait gives up the mutex, so received() and holdWrites() still work while a delivery is
      // held here.
      released_.wait(lock, [this] { return !hold_; });
      received_.append(static_cast<const char*>(data), len);
      writerThreads_.insert(currentThreadId());
    }
    // Counted after the bytes are stored and the lock is released: a test that sees `writes` reach
    // N finds all N blocks in received().
    ++writes;
    if (passThrough) onNewData(data, len, this);
    return len;
  }
  uint32_t doRead(void*, uint32_t) override { return 0; }
  uint32_t getAvailableDataLen(int32_t) override { return 0; }
  bool doOpen() override {
    unavclInOutPipe::doOpen();
    open_ = true;
    return true;
  }
  void doClose() override {
    unavclInOutPipe::doClose();
    open_ = false;
  }
  bool isActive() override { return open_.load(); }
  std::vector<uint8_t> getFormatExchangeData() override { return format; }
  bool applyFormat(const void* data, uint32_t len, unavclInOutPipe* provider,
                   bool restoreActive) override {
    // Counted before the base class runs, so a format that a handler then refuses is counted too.
    ++formatsApplied;
    return unavclInOutPipe::applyFormat(data, len, provider, restoreActive);
  }

 private:
  std::atomic<bool> open_{false};
  std::mutex mutex_;
  std::condition_variable released_;
  bool hold_ = false;
  std::string received_;
  std::set<uint32_t> writerThreads_;
};

TEST(MediaPipe, LinksStayConsistentBothWays) {
  auto a = unaMake<TestPipe>(), b = unaMake<TestPipe>(), c = unaMake<TestPipe>();
  EXPECT_TRUE(a->addConsumer(b.get()));
  EXPECT_EQ(b->getProviderIndex(a.get()), 0);
  EXPECT_EQ(b->providerOneAndOnly(), a.get());
  EXPECT_EQ(a->consumer(), b.get());
  // Unlinking from the consumer's side must clear the provider's list as well.
  b->removeProvider(a.get());
  EXPECT_EQ(a->consumerCount(), 0);
  EXPECT_EQ(b->providerCount(), 0);

  EXPECT_TRUE(c->addProvider(a.get()));
  EXPECT_EQ(a->getConsumerIndex(c.get()), 0);
  // c was a's first consumer, so it is unlinked on both sides: a still has one consumer and c has
  // no provider left.
  a->setConsumer(b.get());  // replaces the first consumer
  EXPECT_EQ(a->consumerCount(), 1);
  EXPECT_EQ(a->consumer(), b.get());
  EXPECT_EQ(c->providerCount(), 0);
  EXPECT_FALSE(a->addConsumer(nullptr));
  EXPECT_FALSE(a->addConsumer(a.get()));
  EXPECT_EQ(a->getConsumerIndex(c.get()), -1);
}

TEST(MediaPipe, ChainOpensAndClosesTogether) {
  auto a = unaMake<TestPipe>(), b = unaMake<TestPipe>(), c = unaMake<TestPipe>();
  a->addConsumer(b.get());
  b->addConsumer(c.get());
  EXPECT_TRUE(a->open());
  EXPECT_TRUE(b->active());
  EXPECT_TRUE(c->active());
  a->close();
  EXPECT_FALSE(a->active());
  EXPECT_FALSE(b->active());
  EXPECT_FALSE(c->active());

  // A consumer with option bit 1 is left alone either way.
  c->setIgnoreProviderOptions(1);
  a->open();
  EXPECT_TRUE(b->active());
  EXPECT_FALSE(c->active());
  // c is opened by its own call, so closing a, which takes b down with it, leaves c open.
  c->open();
  a->close();
  EXPECT_FALSE(b->active());
  EXPECT_TRUE(c->active());
  c->close();

  // Without auto-activation the head opens alone.
  a->setAutoActivate(false);
  a->open();
  EXPECT_FALSE(b->active());
  a->close();

  // A new consumer follows its provider's state.
  a->setAutoActivate(true);
  a->open();
  auto d = unaMake<TestPipe>();
  // The provider is already open, so linking alone opens d, with no call to its open().
  a->addConsumer(d.get());
  EXPECT_TRUE(d->active());
  a->close();
  EXPECT_FALSE(d->active());
}

TEST(MediaPipe, ActivationWaitsForTheClaimWithinItsTimeout) {
  auto a = unaMake<TestPipe>();
  a->open();
  a->claimActivation();
  const auto start = Clock::now();
  // Nobody gives the claim back, so close() waits out its 200 ms and leaves the pipe as it was.
  // The check allows 10 ms less for timer rounding.
  a->close(200);
  EXPECT_GE(Clock::now() - start, 190ms);
  EXPECT_TRUE(a->active());  // a change already under way keeps the state
  a->releaseActivation();
  a->close(200);
  EXPECT_FALSE(a->active());
}

TEST(MediaPipe, FormatPassesOncePerCrc) {
  auto a = unaMake<TestPipe>(), b = unaMake<TestPipe>(), c = unaMake<TestPipe>();
  a->setIsFormatProvider(true);
  a->format = {1, 2, 3, 4};
  std::vector<uint8_t> seen;
  b->setOnFormatChangeAfter([&](unaComponent*, unaComponent*, const void* data, uint32_t len) {
    seen.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
  });
  a->addConsumer(b.get());  // new consumer: the format goes
  EXPECT_EQ(b->formatsApplied.load(), 1);
  EXPECT_EQ(seen, a->format);
  // Opening offers the format again, but its CRC equals the last one sent, so b's count stays at 1
  // until clearFormatCRC() forgets it.
  a->open();  // same block, same CRC: not again
  a->close();
  EXPECT_EQ(b->formatsApplied.load(), 1);
  a->clearFormatCRC();
  a->open();
  a->close();
  EXPECT_EQ(b->formatsApplied.load(), 2);
  a->addConsumer(b.get(), false);  // known consumer, no forced format
  EXPECT_EQ(b->formatsApplied.load(), 2);

  // Bit 2: takes no formats. A refusing handler stops the format.
  c->setIgnoreProviderOptions(2);
  a->addConsumer(c.get());
  EXPECT_EQ(c->formatsApplied.load(), 0);
  EXPECT_EQ(b->formatsApplied.load(), 3);  // forced for the new consumer, sent to all
  b->setOnFormatChangeBefore(
      [](unaComponent*, unaComponent*, const void*, uint32_t, bool& allow) { allow = false; });
  seen.clear();
  // A different block has a different CRC, so opening sends it and b's count goes from 3 to 4. The
  // handler set above refuses it, so the "after" handler does not run and `seen` stays empty.
  a->format = {9, 9};
  a->open();
  EXPECT_EQ(b->formatsApplied.load(), 4);
  EXPECT_TRUE(seen.empty());
  a->close();
}

TEST(MediaPipe, NewDataReachesActiveConsumersAndIsCounted) {
  auto a = unaMake<TestPipe>(), b = unaMake<TestPipe>(), c = unaMake<TestPipe>();
  a->addConsumer(b.get());
  a->addConsumer(c.get());
  c->setIgnoreProviderOptions(1);
  a->open();  // c stays closed
  a->setOnDataDSP([](unaComponent*, void* data, uint32_t len) {
    // Flipping bit 0x20 swaps the case of ASCII letters: 'h' 0x68 becomes 'H' 0x48. The consumer
    // and the data-available handler both see capitals, so this step runs before either.
    for (uint32_t i = 0; i < len; ++i) static_cast<char*>(data)[i] ^= 0x20;
  });
  std::string available;
  a->setOnDataAvailable([&](unaComponent*, void* data, uint32_t len) {
    available.assign(static_cast<const char*>(data), len);
  });
  a->emit("hello");
  EXPECT_EQ(b->received(), "HELLO");
  EXPECT_EQ(c->received(), "");
  EXPECT_EQ(available, "HELLO");
  EXPECT_EQ(a->getOutBytes(0), 5u);
  EXPECT_EQ(a->getOutBytes(8), 5u);  // channels wrap at 8
  EXPECT_EQ(b->getInBytes(0), 5u);
  // The call returns the new total, and a negative amount subtracts: 0 + 10 is 10, then 10 - 4 is
  // 6.
  EXPECT_EQ(a->incInOutBytes(3, true, 10), 10u);
  EXPECT_EQ(a->incInOutBytes(3, true, -4), 6u);
  EXPECT_EQ(a->write(nullptr, 5), 0u);
  EXPECT_EQ(a->write("xy"), 2u);
  // Only "xy" counts; the null write before it returned 0 and added nothing.
  EXPECT_EQ(a->getInBytes(0), 2u);
  a->close();
  a->open();  // opening clears the counters
  EXPECT_EQ(a->getOutBytes(0), 0u);
  a->close();
}

TEST(MediaPipe, ProxyConsumerTakesTwoProvidersOnItsOwnThread) {
  auto p1 = unaMake<TestPipe>(), p2 = unaMake<TestPipe>(), consumer = unaMake<TestPipe>();
  consumer->setEnableDataProxy(true);
  constexpr int kBlocks = 300;
  std::atomic<uint32_t> feederIds[2] = {0, 0};
  auto feed = [&](unavclInOutPipe* provider, char tag, int slot) {
    feederIds[slot] = currentThreadId();
    for (int i = 0; i < kBlocks; ++i) {
      const std::string block(8, tag);
      while (consumer->write(block, provider) == 0) std::this_thread::sleep_for(1ms);
    }
  };
  std::thread one(feed, p1.get(), 'a', 0);
  std::thread two(feed, p2.get(), 'b', 1);
  one.join();
  two.join();
  const auto deadline = Clock::now() + 10s;
  // Joining the feeders proves only that every block was queued, so the test polls until 600 have
  // been delivered. The deadline turns a lost block into a failed size check instead of a hang.
  while (consumer->writes.load() < 2 * kBlocks && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  const std::string got = consumer->received();
  // Two feeders with 300 blocks of 8 bytes give 4800 bytes, 2400 of each letter.
  ASSERT_EQ(got.size(), 2u * kBlocks * 8);
  EXPECT_EQ(std::count(got.begin(), got.end(), 'a'), kBlocks * 8);
  EXPECT_EQ(consumer->getInBytes(0), 2u * kBlocks * 8);
  const std::set<uint32_t> writers = consumer->writerThreads();
  ASSERT_EQ(writers.size(), 1u);  // one proxy thread delivered everything
  EXPECT_NE(*writers.begin(), feederIds[0].load());
  EXPECT_NE(*writers.begin(), feederIds[1].load());
  EXPECT_NE(*writers.begin(), currentThreadId());
}

TEST(MediaPipe, FullProxyRingRefusesAWrite) {
  auto consumer = unaMake<TestPipe>();
  consumer->setEnableDataProxy(true);
  consumer->holdWrites(true);  // the first delivery blocks, so nothing leaves the ring
  int accepted = 0;
  for (int i = 0; i < 64; ++i) accepted += consumer->write("x") != 0 ? 1 : 0;
  // The exact figure depends on the hold: if deliveries went on, places would come free during the
  // loop and more writes would be accepted.
  EXPECT_EQ(accepted, 63);
  EXPECT_EQ(consumer->write("y"), 0u);
  // The delivery thread must be let go before the checks, or it would wait in doWrite for good and
  // nothing would drain.
  consumer->holdWrites(false);
  const auto deadline = Clock::now() + 5s;
  while (consumer->writes.load() < 63 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(consumer->received(), std::string(63, 'x'));
  EXPECT_EQ(consumer->write("z"), 1u);  // room again
}

TEST(MediaPipe, FreeingUnlinksAndOwnersFreeWhatTheyOwn) {
  auto a = unaMake<TestPipe>(), c = unaMake<TestPipe>();
  // Created bare because the test frees it by hand while it is still linked on both sides; a
  // unaMake pointer would free it a second time.
  auto* b = unaNew<TestPipe>();
  a->addConsumer(b);
  b->addConsumer(c.get());
  a->open();
  EXPECT_TRUE(c->active());
  unaFree(b);
  EXPECT_EQ(a->consumerCount(), 0);
  EXPECT_EQ(c->providerCount(), 0);
  EXPECT_FALSE(c->active());  // closed with its provider on the way out

  // Owned pipes go with their owner; a sibling that goes is dropped from the others' lists.
  auto owner = unaMake<unaComponent>();
  // These are bare pointers because the owner frees them; holding them in owning pointers as well
  // would free them twice.
  auto* first = unaNew<TestPipe>(owner.get());
  auto* second = unaNew<TestPipe>(owner.get());
  first->addConsumer(second);
  EXPECT_EQ(owner->componentCount(), 2);
  unaFree(second);
  EXPECT_EQ(first->consumerCount(), 0);
  EXPECT_EQ(owner->componentCount(), 1);
  // `first` must not be used after this line.
  owner.reset();  // frees `first` too (ASan would report a leak otherwise)
}

TEST(MediaPipe, LoadingRemembersTheActiveState) {
  auto a = unaMake<TestPipe>();
  a->beginLoading();
  // During loading the request is only stored: active() already reports it, but the pipe opens at
  // endLoading().
  a->setActive(true);
  EXPECT_TRUE(a->active());  // remembered
  a->endLoading();
  EXPECT_TRUE(a->active());  // and now open
  a->setDesigning(true);
  // While designing, this changes only the reported state. The open pipe underneath is untouched,
  // so active() is true again once designing ends.
  a->setActive(false);
  EXPECT_FALSE(a->active());
  a->setDesigning(false);
  EXPECT_TRUE(a->active());
  a->close();
  a->setName("mic");
  EXPECT_EQ(a->name(), "mic");
}

}  // namespace
}  // namespace taliq::media
