/*
 * Checks an in-memory stream for video frames and the handing over of a finished frame. Writers
 * set the size, then write under the mutex; a frame can be taken once the writes have filled that
 * size, and taking it empties the shared stream.
 */
#include "platform/call_video_frame.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

namespace taliq::platform {
namespace {

TEST(VideoFrameStreamTest, WritesAtThePositionAndGrows) {
  TVideoFrameStream s;
  s.SetSize(4);
  s.SetPosition(2);
  EXPECT_EQ(s.Write("abcd", 4), 4u);
  EXPECT_EQ(s.Size(), 6u);
  EXPECT_EQ(s.Position(), 6u);
  EXPECT_EQ(s.Bytes(), std::string("\0\0abcd", 6));
  // Position 9 lies beyond size 6, so bytes 6 to 8 become zeros and the size grows to 10.
  s.SetPosition(9);
  s.Write("z", 1);
  EXPECT_EQ(s.Bytes(), std::string("\0\0abcd\0\0\0z", 10));
  s.SetSize(3);
  EXPECT_EQ(s.Position(), 3u);
}

TEST(VideoFrameStreamTest, OnlyACompleteFrameIsTaken) {
  std::string frame;
  {
    std::lock_guard lock(VideoFrameMutex());
    VideoFrameStream().SetSize(0);
  }
  EXPECT_FALSE(TakeCompleteVideoFrame(frame));
  {
    std::lock_guard lock(VideoFrameMutex());
    VideoFrameStream().SetSize(6);
    VideoFrameStream().SetPosition(0);
    VideoFrameStream().Write("abc", 3);
  }
  // Three of six bytes are written, so nothing may be taken yet.
  EXPECT_FALSE(TakeCompleteVideoFrame(frame));
  // A receiver thread finishes the frame while the view polls.
  std::thread receiver([] {
    std::lock_guard lock(VideoFrameMutex());
    VideoFrameStream().Write("def", 3);
  });
  receiver.join();
  ASSERT_TRUE(TakeCompleteVideoFrame(frame));
  EXPECT_EQ(frame, "abcdef");
  std::lock_guard lock(VideoFrameMutex());
  EXPECT_EQ(VideoFrameStream().Size(), 0u);
}

}  // namespace
}  // namespace taliq::platform
