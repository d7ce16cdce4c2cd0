/*
 * Runs a packet queue first on one thread, then with a blocked reader, then with several
 * producers. Put takes a packet in, and Get hands out the oldest with the serial it was queued
 * under. Queueing the flush marker raises the serial, which lets a reader tell packets from before
 * and after a flush. Once aborted, the queue answers -1 to both calls until Start is called again.
 */
#include "media/engine/packet_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "media/engine/avlib.h"
#include "tests/media/engine/libs_held.h"

namespace taliq::media::engine {
namespace {

class PacketQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    flush_ = av.av_packet_alloc();
    eof_ = av.av_packet_alloc();
    // The marker's data is a string literal and its buf stays null, so ffmpeg has no buffer to
    // release. Nothing may write through this pointer.
    flush_->data = reinterpret_cast<uint8_t*>(const_cast<char*>("FLUSH"));
    eof_->data = reinterpret_cast<uint8_t*>(const_cast<char*>("EOF"));
    packet_ = av.av_packet_alloc();
  }
  void TearDown() override {
    flush_->data = nullptr;
    eof_->data = nullptr;
    av.av_packet_free(&flush_);
    av.av_packet_free(&eof_);
    av.av_packet_free(&packet_);
  }
  // A packet owning `size` bytes of `fill`.
  AVPacket* Data(int size, uint8_t fill, int stream_index = 0) {
    // The caller still frees the AVPacket itself after Put, whether Put took the packet or refused
    // it.
    AVPacket* p = av.av_packet_alloc();
    av.av_new_packet(p, size);
    std::memset(p->data, fill, static_cast<size_t>(size));
    p->stream_index = stream_index;
    return p;
  }

  test::LibsHeld libs_;
  AVPacket* flush_ = nullptr;
  AVPacket* eof_ = nullptr;
  AVPacket* packet_ = nullptr;
};

TEST_F(PacketQueueTest, LifecycleSerialsAndAccounting) {
  TAVPacketQueue queue(flush_, eof_);
  AVPacket* p = Data(100, 1);
  EXPECT_EQ(queue.Put(p), -1);  // aborted until Start; the packet is released
  EXPECT_EQ(p->data, nullptr);
  av.av_packet_free(&p);

  queue.Start();
  EXPECT_EQ(queue.Serial(), 1);
  EXPECT_EQ(queue.NbPackets(), 1);
  // Start has queued one flush marker, which has size 0, so only the node overhead counts.
  EXPECT_EQ(queue.Size(), TAVPacketQueue::kNodeOverhead);
  int serial = 0;
  ASSERT_EQ(queue.Get(packet_, false, &serial), 1);
  EXPECT_TRUE(queue.IsFlush(packet_));
  EXPECT_EQ(serial, 1);

  p = Data(100, 2);
  EXPECT_EQ(queue.Put(flush_), 0);
  EXPECT_EQ(queue.Put(p), 0);
  EXPECT_EQ(queue.Put(flush_), 0);
  EXPECT_EQ(queue.Serial(), 3);
  EXPECT_EQ(queue.put_nullpacket(3), 0);
  EXPECT_EQ(queue.NbPackets(), 4);
  // Two flush markers and the null packet add overhead only; the 100 bytes are p's.
  EXPECT_EQ(queue.Size(), 4 * TAVPacketQueue::kNodeOverhead + 100);
  ASSERT_EQ(queue.Get(packet_, true, &serial), 1);
  EXPECT_TRUE(queue.IsFlush(packet_));
  // The queue's serial is already 3, but this marker was queued at 2: a packet keeps the serial of
  // its Put.
  EXPECT_EQ(serial, 2);
  ASSERT_EQ(queue.Get(packet_, true, &serial), 1);
  EXPECT_EQ(serial, 2);
  ASSERT_EQ(packet_->size, 100);
  EXPECT_EQ(packet_->data[99], 2);
  ASSERT_EQ(queue.Get(packet_, true, &serial), 1);
  EXPECT_EQ(serial, 3);
  ASSERT_EQ(queue.Get(packet_, true, &serial), 1);
  EXPECT_EQ(packet_->data, nullptr);
  EXPECT_EQ(packet_->size, 0);
  EXPECT_EQ(packet_->stream_index, 3);
  EXPECT_EQ(serial, 3);

  // Empty and not blocking: -1, the packet untouched.
  packet_->stream_index = 42;
  EXPECT_EQ(queue.Get(packet_, false), -1);
  EXPECT_EQ(packet_->stream_index, 42);

  av.av_packet_free(&p);
  p = Data(10, 3);
  queue.Put(p);
  queue.Put(eof_);
  queue.Flush();
  EXPECT_EQ(queue.NbPackets(), 0);
  EXPECT_EQ(queue.Size(), 0);
  // Flush empties the queue and its counts but leaves the serial alone.
  EXPECT_EQ(queue.Serial(), 3);

  queue.Abort();
  EXPECT_EQ(queue.Put(eof_), -1);
  // A refused Put must leave the shared marker intact, unlike the data packet above, whose data
  // was released.
  EXPECT_STREQ(reinterpret_cast<const char*>(eof_->data), "EOF");
  EXPECT_EQ(queue.Get(packet_, false), -1);
  queue.Start();  // restart: a new serial
  EXPECT_EQ(queue.Serial(), 4);
  av.av_packet_free(&p);
}

TEST_F(PacketQueueTest, AbortWakesAWaitingReader) {
  TAVPacketQueue queue(nullptr, nullptr);
  queue.Start();
  // 0 is neither of the values expected from Get, so a result that was never set cannot pass.
  std::atomic<int> result{0};
  std::thread reader([&] {
    AVPacket* p = av.av_packet_alloc();
    result = queue.Get(p, true);
    av.av_packet_free(&p);
  });
  // The reader may or may not be waiting yet; either way it must end with -1.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Abort has to precede join, or a waiting reader would never return.
  queue.Abort();
  reader.join();
  EXPECT_EQ(result.load(), -1);
}

// Several producers and one consumer: every packet arrives once, each
// producer's in its order.
TEST_F(PacketQueueTest, ManyProducersOneConsumer) {
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  TAVPacketQueue queue(nullptr, eof_);
  queue.Start();
  std::vector<std::thread> producers;
  for (int id = 0; id < kProducers; ++id) {
    producers.emplace_back([&, id] {
      for (int i = 0; i < kEach; ++i) {
        AVPacket* p = av.av_packet_alloc();
        av.av_new_packet(p, 8);
        // The first four bytes hold the sequence number and stream_index the producer.
        std::memcpy(p->data, &i, 4);
        p->stream_index = id;
        EXPECT_EQ(queue.Put(p), 0);
        av.av_packet_free(&p);
      }
    });
  }
  std::vector<int> next(kProducers, 0);
  int received = 0;
  AVPacket* p = av.av_packet_alloc();
  while (received < kProducers * kEach) {
    ASSERT_EQ(queue.Get(p, true), 1);
    int value = 0;
    std::memcpy(&value, p->data, 4);
    // Producers may interleave freely, but within one stream_index a lost, repeated or swapped
    // packet breaks the count.
    EXPECT_EQ(value, next[p->stream_index]++);
    ++received;
    // Releases the payload so that the same AVPacket can take the next one.
    av.av_packet_unref(p);
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(queue.NbPackets(), 0);
  EXPECT_EQ(queue.Size(), 0);
  av.av_packet_free(&p);
}

}  // namespace
}  // namespace taliq::media::engine
