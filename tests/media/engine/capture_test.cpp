/*
 * Opens the bitmap, camera and screen inputs ("bmpcap", "qtcap" and "gdi") through OwnInputReader
 * and checks the stream parameters and the raw frames they give. A bitmap or a region reaches its
 * input as the decimal number of a RegisteredHandle, which is declared after the object so that it
 * ends first. Camera tests change shared capture settings and screen tests a shared grabber
 * factory, and each fixture's TearDown puts the default back. The screen tests run their own Xvfb
 * server and draw on it with xsetroot and ImageMagick's tools.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "media/engine/av_bitmap.h"
#include "media/engine/avlib.h"
#include "media/engine/capture_settings.h"
#include "media/engine/default_camera.h"
#include "media/engine/device_inputs.h"
#include "media/engine/handle_registry.h"
#include "media/engine/own_input.h"
#include "media/engine/screen_capture.h"
#include "tests/media/engine/libs_held.h"
#include "tests/media/engine/spawned.h"
#include "tests/support/mutation.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_home.h"

namespace taliq::media::engine {
namespace {

using namespace std::chrono_literals;

class BitmapCaptureTest : public ::testing::Test {
 protected:
  // A fixture member outlives the locals of the test body, so readers and packets are released
  // while the libraries are still bound.
  test::LibsHeld libs_;
};

TEST_F(BitmapCaptureTest, PacketsCarryTheBitmapAtItsOpenSize) {
  PixelBitmap bitmap(256, 144, 16);
  std::memset(bitmap.Pixel(10, 20), 0x5A, 4);
  RegisteredHandle registered(HandleKind::kBitmap, &bitmap);
  OwnInputReader reader;
  ASSERT_EQ(reader.Open("bmpcap", std::to_string(registered.handle())), 0);
  const AVStream* stream = reader.context()->streams[0];
  EXPECT_EQ(stream->codecpar->codec_id, AV_CODEC_ID_RAWVIDEO);
  EXPECT_EQ(stream->codecpar->format, AV_PIX_FMT_RGBA);
  EXPECT_EQ(stream->codecpar->width, 256);
  EXPECT_EQ(stream->codecpar->height, 144);
  // av_cmp_q compares values, not numerators and denominators, and gives 0 when they are equal.
  // The inverse of the rate is the frame time, 1001/30000 of a second.
  EXPECT_EQ(av_cmp_q(av_inv_q(stream->avg_frame_rate), AVRational{1001, 30000}), 0);
  // Microseconds, the unit of av_gettime, which is why a pts can be compared with the clock below.
  EXPECT_EQ(av_cmp_q(stream->time_base, AVRational{1, 1000000}), 0);
  AVPacket* packet = av.av_packet_alloc();
  ASSERT_EQ(reader.Read(packet), 256 * 144 * 4);
  // Rows run from the top without padding: pixel (10, 20) starts at (20 * 256 + 10) * 4 = 20520.
  EXPECT_EQ(packet->data[(20 * 256 + 10) * 4], 0x5A);
  const int64_t before = av.av_gettime();
  ASSERT_GT(reader.Read(packet), 0);
  EXPECT_LE(std::llabs(packet->pts - before), 1000000);
  av.av_packet_free(&packet);

  OwnInputReader unknown;
  // This number fits a 32-bit handle but names no registered object; "ten" is no number at all.
  // Both must fail the open.
  EXPECT_EQ(unknown.Open("bmpcap", "2147483000"), -1);
  EXPECT_EQ(unknown.Open("bmpcap", "ten"), -1);
}

// The owner resizes and paints the bitmap under its lock while reads run;
// every packet keeps the open size.
TEST_F(BitmapCaptureTest, OwnerResizingWhileReadsRun) {
  PixelBitmap bitmap(256, 144);
  RegisteredHandle registered(HandleKind::kBitmap, &bitmap);
  OwnInputReader reader;
  ASSERT_EQ(reader.Open("bmpcap", std::to_string(registered.handle())), 0);
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    for (int i = 0; !stop; ++i) {
      std::lock_guard lock(bitmap.Lock());
      // The sizes run 64x32, 400x300, 64x300, 400x32 and so on, so each side is at times smaller
      // and at times larger than the open size of 256x144. A read must cope with both.
      bitmap.SetSize(i % 2 == 0 ? 64 : 400, i % 3 == 0 ? 32 : 300);
      std::memset(bitmap.Pixel(0, 0), i & 0xFF, 4);
    }
  });
  AVPacket* packet = av.av_packet_alloc();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(reader.Read(packet), 256 * 144 * 4);
  // The owner loops until this is set, and it must be joined before the bitmap and the flag it
  // refers to go away.
  stop = true;
  owner.join();
  av.av_packet_free(&packet);
}

// A text of fewer than three numbers gives the whole default camera and keeps none of its numbers:
// "1,2" does not choose index 1, and "640,480" does not set a size.
TEST(CameraNameTest, ParametersFollowTheNameRules) {
  const struct {
    const char* text;
    int index, width, height;
  } cases[] = {{"0", 0, 320, 240},         {"1,2", 0, 320, 240},     {"640,480", 0, 320, 240},
               {"1,640,480", 1, 640, 480}, {"1, 640, 480", 1, 640, 480}, {"", 0, 320, 240}};
  for (const auto& c : cases) {
    const std::optional<CameraParameters> p = ParseParameters(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->index, c.index) << c.text;
    EXPECT_EQ(p->width, c.width) << c.text;
    EXPECT_EQ(p->height, c.height) << c.text;
  }
  // Three fields with a bad one give nothing instead of the default, be it a letter or a number
  // too large for an int.
  EXPECT_FALSE(ParseParameters("1,640,x"));
  EXPECT_FALSE(ParseParameters("1,640,99999999999"));
}

// Any text either gives parameters of three numbers that the text holds, the
// default camera, or nothing.
TEST(CameraNameTest, MutatedNames) {
  taliq::test::RunMutations({"1,640,480", "0", "2, 320, 240"}, [](const std::string& text) {
    const std::optional<CameraParameters> p = ParseParameters(text);
    if (!p) return;
    // The default camera's numbers need not occur in the text, so it is let through before the
    // search.
    if (p->index == 0 && p->width == 320 && p->height == 240) return;
    EXPECT_NE(text.find(std::to_string(p->width)), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(p->height)), std::string::npos) << text;
  });
}

class CameraTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ended the test early, so no later test inherits a substitute camera.
  void TearDown() override { SetCaptureSettings(CaptureSettings()); }
  test::LibsHeld libs_;
};

TEST_F(CameraTest, NoVideoDeviceFailsTheOpen) {
  CaptureSettings settings;
  settings.camera_device = "/dev/video-taliq-none";
  settings.open_wait = 1000ms;
  SetCaptureSettings(settings);
  OwnInputReader reader;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.Open("qtcap", "0"), -1);
  // The open may wait for the one second set above; the rest of the bound is slack for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(reader.Open("qtcap", "3,640,480"), -1);  // no /dev/video3 either
}

// FFmpeg's test source stands in for the camera: frames at the asked size,
// the newest one at each read.
TEST_F(CameraTest, SubstituteInputGivesFramesAtTheAskedSize) {
  CaptureSettings settings;
  settings.camera_format = "lavfi";
  // The realtime filter holds the source to the clock; without it lavfi makes frames as fast as
  // they are taken. The source is 160x120, so the 640x480 asked for below also needs scaling.
  settings.camera_device = "testsrc=size=160x120:rate=25,realtime";
  SetCaptureSettings(settings);
  OwnInputReader reader;
  ASSERT_EQ(reader.Open("qtcap", "0,640,480"), 0);
  const AVCodecParameters* par = reader.context()->streams[0]->codecpar;
  EXPECT_EQ(par->format, AV_PIX_FMT_ARGB);
  EXPECT_EQ(par->width, 640);
  EXPECT_EQ(par->height, 480);
  EXPECT_EQ(av_cmp_q(reader.context()->streams[0]->avg_frame_rate, AVRational{25, 1}), 0);
  AVPacket* first = av.av_packet_alloc();
  AVPacket* second = av.av_packet_alloc();
  ASSERT_EQ(reader.Read(first), 640 * 480 * 4);
  EXPECT_EQ(first->data[0], 255);  // alpha first
  // While the reader sleeps the device goes on; the next read has a newer
  // frame than the first, and nothing older queued up.
  std::this_thread::sleep_for(200ms);
  // In 200 ms a source of 25 frames a second makes about five, and the test picture changes from
  // frame to frame.
  ASSERT_EQ(reader.Read(second), 640 * 480 * 4);
  EXPECT_NE(0, std::memcmp(first->data, second->data, static_cast<size_t>(first->size)));
  EXPECT_GT(second->pts, first->pts);
  av.av_packet_free(&first);
  av.av_packet_free(&second);
}

// The camera the platform reports: a deployment's "FORMAT:INPUT" setting, else
// the first device libavdevice's v4l2 input lists, else none.
std::string NoListedDevice() { return ""; }
// Takes the place of the real listing, so the cases do not depend on the devices of the machine.
std::string ListedVideo7() { return "/dev/video7"; }

// A setting goes before the listing and is split at its first colon, so the input may hold more of
// them, as in "testsrc=size=320x240:rate=15". A malformed setting gives no camera; it does not
// fall back to the listed device.
TEST_F(CameraTest, TheSettingOrTheFirstListedDeviceChoosesTheCamera) {
  struct Case {
    const char* setting;
    std::string (*listed)();
    bool present;
    // Null where the case makes no claim about the format.
    const char* format;
    const char* device;
  };
  const Case kCases[] = {
      {"lavfi:testsrc=size=320x240:rate=15", NoListedDevice, true, "lavfi",
       "testsrc=size=320x240:rate=15"},
      {"v4l2:/dev/video2", ListedVideo7, true, "v4l2", "/dev/video2"},
      {"", ListedVideo7, true, "v4l2", "/dev/video7"},
      {"", NoListedDevice, false, "v4l2", ""},
      {"testsrc", ListedVideo7, false, nullptr, ""},
      {":testsrc", ListedVideo7, false, nullptr, ""},
      {"lavfi:", ListedVideo7, false, nullptr, ""},
      {"la vfi:testsrc", ListedVideo7, false, nullptr, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.setting);
    // Starts each case from the defaults, so nothing set by the case before can satisfy it.
    SetCaptureSettings(CaptureSettings());
    const CameraChoice choice = ChooseCamera(c.setting, c.listed);
    EXPECT_EQ(choice.present, c.present);
    // The problem text is filled exactly when no camera was chosen.
    EXPECT_EQ(choice.problem.empty(), c.present);
    const CaptureSettings settings = GetCaptureSettings();
    if (c.format != nullptr) {
      EXPECT_EQ(settings.camera_format, c.format);
    }
    EXPECT_EQ(settings.camera_device, c.device);
    // Choosing a camera must leave the microphone's settings alone.
    EXPECT_EQ(settings.microphone_format, CaptureSettings().microphone_format);
  }
}

// On this machine libavdevice's listing agrees with the device nodes there.
TEST_F(CameraTest, TheListingNamesAVideoDeviceOrNothing) {
  bool nodes = false;
  std::error_code error;
  // With the error code, a /dev that cannot be opened gives an empty loop and not an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    nodes = nodes || entry.path().filename().string().starts_with("video");
  }
  const std::string first = FirstV4l2Device();
  if (!nodes) {
    EXPECT_EQ(first, "");
  } else if (!first.empty()) {
    // Nodes with an empty listing are accepted, since a video node need not be a capture device.
    EXPECT_TRUE(first.starts_with("/dev/video")) << first;
  }
}

// The named substitute opens through the camera input like a camera.
TEST_F(CameraTest, TheNamedCameraOpens) {
  // The choice is stored in the capture settings that the open reads, so it has to come first.
  ASSERT_TRUE(ChooseCamera("lavfi:testsrc=size=160x120:rate=25,realtime").present);
  OwnInputReader reader;
  ASSERT_EQ(reader.Open("qtcap", "0,320,240"), 0);
  AVPacket* packet = av.av_packet_alloc();
  EXPECT_EQ(reader.Read(packet), 320 * 240 * 4);
  av.av_packet_free(&packet);
}

class ScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With -displayfd 1 Xvfb picks a free display number and writes it to its standard output once
    // it is ready. Reading that line thus gives the name and also waits for the server, which
    // xsetroot needs; "99" becomes ":99".
    xvfb_ = std::make_unique<test::Spawned>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                                 "800x600x24"},
        true);
    // A fatal failure here skips the test body, though TearDown still runs.
    ASSERT_FALSE(xvfb_->FirstLine().empty()) << "Xvfb did not start";
    display_ = ":" + xvfb_->FirstLine();
    // -noreset above keeps the root colour once xsetroot disconnects.
    taliq::test::MustRun({"xsetroot", "-display", display_, "-solid", "#3366cc"});
    // The display name is captured by value, so the factory holds no reference to the fixture.
    SetScreenGrabberFactory([display = display_] { return MakeX11Grabber(display); });
  }
  // Comes before the members are destroyed, so the factory is gone before the server it points to.
  void TearDown() override { SetScreenGrabberFactory(nullptr); }

  test::LibsHeld libs_;
  std::unique_ptr<test::Spawned> xvfb_;
  std::string display_;
};

TEST_F(ScreenCaptureTest, WholeScreenFramesShowTheRootColour) {
  OwnInputReader reader;
  ASSERT_EQ(reader.Open("gdi", "0"), 0);
  const AVStream* stream = reader.context()->streams[0];
  EXPECT_EQ(stream->codecpar->width, 800);
  EXPECT_EQ(stream->codecpar->height, 600);
  EXPECT_EQ(stream->codecpar->format, AV_PIX_FMT_RGBA);
  EXPECT_EQ(av_cmp_q(av_inv_q(stream->avg_frame_rate), AVRational{1, 25}), 0);
  AVPacket* packet = av.av_packet_alloc();
  ASSERT_EQ(reader.Read(packet), 800 * 600 * 4);
  // The pixel at (400, 300), at byte (300 * 800 + 400) * 4 = 961600. The root colour #3366cc must
  // read 33, 66, CC; swapped red and blue would show in the first and third bytes.
  const uint8_t* middle = packet->data + (300 * 800 + 400) * 4;
  EXPECT_EQ(middle[0], 0x33);
  EXPECT_EQ(middle[1], 0x66);
  EXPECT_EQ(middle[2], 0xCC);
  av.av_packet_free(&packet);
}

// The size is fixed and only the position changes. The position is atomic, so the test may move
// the region even while another thread reads it.
class MovingRegion : public CaptureRegion {
 public:
  int32_t Width() override { return 64; }
  int32_t Height() override { return 48; }
  int32_t Left() override { return left; }
  int32_t Top() override { return top; }
  std::atomic<int32_t> left{0};
  std::atomic<int32_t> top{0};
};

// A region is followed as it moves: it shows a window placed on the root
// once it moves over it.
TEST_F(ScreenCaptureTest, MovingRegionIsFollowed) {
  taliq::test::TempDir dir;
  const std::string red = (dir.path() / "red.png").string();
  taliq::test::MustRun({"convert", "-size", "100x100", "xc:#ff0000", red});
  // The window covers x 300 to 399 and y 200 to 299. The region moved to (310, 210) ends at (373,
  // 257), wholly inside it.
  test::Spawned window({"display", "-display", display_, "-geometry", "+300+200", red});
  MovingRegion region;
  RegisteredHandle registered(HandleKind::kCaptureRegion, &region);
  OwnInputReader reader;
  ASSERT_EQ(reader.Open("gdi", std::to_string(registered.handle())), 0);
  EXPECT_EQ(reader.context()->streams[0]->codecpar->width, 64);
  AVPacket* packet = av.av_packet_alloc();
  ASSERT_EQ(reader.Read(packet), 64 * 48 * 4);
  // Still at (0, 0), the region shows the root colour, so red seen later can only come from the
  // move.
  EXPECT_EQ(packet->data[0], 0x33);
  region.left = 310;
  region.top = 210;
  // The viewer maps its window a little after it starts.
  bool red_seen = false;
  // Up to 200 tries 50 ms apart give the window about ten seconds to appear.
  for (int i = 0; i < 200 && !red_seen; ++i) {
    ASSERT_EQ(reader.Read(packet), 64 * 48 * 4);
    red_seen = packet->data[0] == 0xFF && packet->data[1] == 0 && packet->data[2] == 0;
    if (!red_seen) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(red_seen);
  av.av_packet_free(&packet);
}

}  // namespace
}  // namespace taliq::media::engine
