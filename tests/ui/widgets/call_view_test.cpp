// The call view: frames written in chunks into the real call-video buffer
// (an incomplete one is never shown, a complete one is, by the colour of the
// grab), the mask taken anew after a resize, the control line and the
// options group on ticked timers, the buttons' pictures and hints by session
// state and the commands they call, and the buffer's mutex held by another
// thread while the view takes frames.
#include "ui/widgets/call_view.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTest>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/call_video_frame.h"
#include "tests/ui/widgets/explorer_test_support.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/scene.h"
#include "ui/widgets/contact_avatar.h"
#include "tests/support/build_paths.h"

namespace taliq::ui {
namespace {

using SessionPtr = CallViewServices::SessionPtr;

// JPEG is lossy, so the tests hold the grabs to loose bounds and not to the exact colour. The
// string may contain zero bytes; its length is what counts.
std::string Jpeg(const QColor& colour, int w = 640, int h = 480) {
  QImage picture(w, h, QImage::Format_RGB32);
  picture.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "JPEG", 90);
  return bytes.toStdString();
}

// Writes `bytes[from, to)` into the frame buffer as the receiver does: a
// chunk starting at 0 sets the size and the position first.
void WriteChunk(const std::string& bytes, size_t from, size_t to) {
  // Locked per chunk, not per frame, so a reader can get in between two chunks and meet a frame
  // that is half written.
  std::lock_guard lock(platform::VideoFrameMutex());
  platform::TVideoFrameStream& stream = platform::VideoFrameStream();
  if (from == 0) {
    // The size is that of the whole frame from the first chunk on, so size alone cannot show that
    // a frame is complete.
    stream.SetSize(bytes.size());
    stream.SetPosition(0);
  }
  stream.Write(bytes.data() + from, to - from);
}

// The frame stream is shared by the whole process; the fixture empties it before and after a test
// so that no frame leaks into the next.
void EmptyBuffer() {
  std::lock_guard lock(platform::VideoFrameMutex());
  platform::VideoFrameStream().SetSize(0);
}

// The mean colour of the middle half of `image`.
QColor MeanColour(const QImage& image) {
  // For a 400 x 230 grab this reads x 100 to 299 and y 57 to 171, clear of the rounded corners.
  // The image needs at least 2 x 2 pixels, or n stays 0 and the division fails.
  int64_t r = 0, g = 0, b = 0, n = 0;
  for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
    for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
      const QRgb p = image.pixel(x, y);
      r += qRed(p);
      g += qGreen(p);
      b += qBlue(p);
      ++n;
    }
  }
  return QColor(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
}

// Supplies the view with one session, CALL-1, and with commands that only write to calls_, so a
// test can compare what was called and in what order.
class CallViewTest : public testing::ExplorerWorld {
 protected:
  CallViewTest() {
    EmptyBuffer();
    session_ = std::make_shared<TZEMNetworkSession>("CALL-1");
    session_->Incoming.PIN = uid().fPersonalPIN;
    session_->Outgoing.PIN = test::SignedInProfile::Contacts()[0].pin;
    // The tests call the timer steps themselves, such as CheckVideoBufferSize and OnEndCallTimer,
    // so the number of steps is exact.
    services_.manual_ticks = true;
    services_.session = [this](const std::string& guid) -> SessionPtr {
      return guid == session_->GUID() ? session_ : nullptr;
    };
    // Makes a callback that logs its name and the session's GUID, as in "end CALL-1". The name is
    // kept as a bare pointer, so pass a string literal.
    const auto record = [this](const char* name) {
      return [this, name](SessionPtr s) {
        calls_.push_back(std::string(name) + " " + (s ? s->GUID() : "null"));
      };
    };
    services_.end_call = record("end");
    services_.toggle_pause = record("hold");
    services_.toggle_microphone = record("mic");
    services_.toggle_video = record("video");
    services_.share_file = record("share");
    services_.toggle_full_screen = record("fullscreen");
    // Read at the time of the call, so a test can change the flags after the view is built.
    services_.microphone_available = [this] { return microphone_; };
    services_.webcam_available = [this] { return webcam_; };
    services_.init_chat = [this](const QString& pin) { calls_.push_back("chat " + pin.toStdString()); };
    services_.warning = [this](const QString& text) { calls_.push_back("warn " + text.toStdString()); };
    window_.resize(440, 270);
    window_.setStyleSheet("background: #262A30");
  }
  ~CallViewTest() override { EmptyBuffer(); }

  TTaliqVideo* MakeView(const QString& guid = "CALL-1") {
    view_ = std::make_unique<TTaliqVideo>(guid, &window_, services_);
    view_->SetPosition(20, 20);
    window_.show();
    // EXPECT, because the fatal ASSERT form needs a function that returns void.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
    return view_.get();
  }

  static void Save(QWidget* widget, const QString& name) {
    widget->grab().save(QString(::taliq::test::BuildPath(TALIQ_GRAB_DIR)) + "/ui_widgets_call_view_" + name + ".png");
  }

  QWidget window_;
  SessionPtr session_;
  CallViewServices services_;
  // Declared after window_, so it is destroyed first; the window then no longer has it as a child
  // to delete a second time.
  std::unique_ptr<TTaliqVideo> view_;
  std::vector<std::string> calls_;
  bool microphone_ = false;
  bool webcam_ = false;
};

TEST_F(CallViewTest, CompleteFramesOnlyAreShown) {
  TTaliqVideo* view = MakeView();
  EXPECT_TRUE(view->Avatar->Visible());
  EXPECT_EQ(view->Avatar->PIN(), QString::fromStdString(session_->Outgoing.PIN));
  const std::string red = Jpeg(QColor(220, 30, 30));
  WriteChunk(red, 0, red.size() / 2);
  view->CheckVideoBufferSize();
  EXPECT_TRUE(view->OutputBitmapSource.isNull()) << "an incomplete frame was taken";
  EXPECT_TRUE(view->Avatar->Visible());
  WriteChunk(red, red.size() / 2, red.size());
  view->CheckVideoBufferSize();
  ASSERT_FALSE(view->OutputBitmapSource.isNull());
  EXPECT_FALSE(view->Avatar->Visible());
  EXPECT_EQ(platform::VideoFrameStream().Size(), 0u) << "the frame was not consumed";
  const QColor mean = MeanColour(view->grab().toImage());
  EXPECT_GT(mean.red(), 180);
  EXPECT_LT(mean.green(), 70);
  EXPECT_LT(mean.blue(), 70);
  Save(view, "frame");

  // A damaged frame changes nothing.
  WriteChunk(std::string(5000, 'x'), 0, 5000);
  // The 5000 bytes are complete by count but are no JPEG, so there is nothing to decode and the
  // red picture has to stay.
  view->CheckVideoBufferSize();
  EXPECT_GT(MeanColour(view->grab().toImage()).red(), 180);
}

TEST_F(CallViewTest, MaskIsTakenAgainAfterAResizeAndTrimsTheCorners) {
  TTaliqVideo* view = MakeView();
  const std::string blue = Jpeg(QColor(30, 60, 220));
  WriteChunk(blue, 0, blue.size());
  view->CheckVideoBufferSize();
  EXPECT_EQ(view->fShadowFrame.size(), QSize(400, 230));
  // 640 x 480 covers 400 x 230 at its own proportions, centred.
  EXPECT_EQ(view->VideoFrame->size(), QSize(400, 300));
  // Scaled by 400 / 640 = 0.625 the height is 300, and (230 - 300) / 2 = -35 centres it.
  EXPECT_EQ(view->VideoFrame->pos(), QPoint(0, -35));
  view->resize(300, 300);
  // A resize only drops the mask; the next frame taken builds it for the new size.
  EXPECT_TRUE(view->fShadowFrame.isNull());
  WriteChunk(blue, 0, blue.size());
  view->CheckVideoBufferSize();
  EXPECT_EQ(view->fShadowFrame.size(), QSize(300, 300));
  EXPECT_EQ(view->VideoFrame->size(), QSize(400, 300));
  // The frame's rounded corners are cut out of the picture, the middle not.
  const QImage& shown = view->VideoFrame->Bitmap();
  // At 300 x 300 the picture is 400 wide and sits at x = -50, so the view's left edge is column 50
  // of the bitmap. The heights match, so y needs no shift.
  const int x0 = -view->VideoFrame->x();
  for (const QPoint& corner : {QPoint(2, 2), QPoint(297, 2), QPoint(2, 297), QPoint(297, 297)}) {
    EXPECT_EQ(qAlpha(shown.pixel(x0 + corner.x(), corner.y())), 0) << corner.x() << "," << corner.y();
  }
  EXPECT_EQ(qAlpha(view->fShadowFrame.pixel(150, 150)), 0) << "the mask holds a background";
  EXPECT_EQ(qAlpha(shown.pixel(x0 + 150, 150)), 255);
  Save(view, "square");

  // A picture higher than wide is decoded but not scaled into the frame.
  const QSize before = view->VideoFrame->size();
  const std::string tall = Jpeg(QColor(30, 200, 30), 240, 480);
  WriteChunk(tall, 0, tall.size());
  view->CheckVideoBufferSize();
  EXPECT_EQ(view->OutputBitmapSource.size(), QSize(240, 480));
  EXPECT_EQ(view->VideoFrame->size(), before);
}

TEST_F(CallViewTest, ControlLineAndOptionsGroupFollowTheirTicks) {
  TTaliqVideo* view = MakeView();
  // The view is 230 high, so at 231 the line lies below it, out of sight.
  EXPECT_EQ(view->LineLayout->y(), 231);
  view->InternalMouseMove();
  EXPECT_TRUE(view->Showing);
  EXPECT_TRUE(view->LineAnimation->Running());
  view->LineAnimation->setCurrentTime(500);
  EXPECT_EQ(view->LineLayout->y(), 230 - 34 + 1);
  // A hovered call button keeps the line; then it slides out.
  view->InternalMouseInControl = true;
  view->CheckHideLine();
  EXPECT_TRUE(view->Showing);
  view->InternalMouseInControl = false;
  view->CheckHideLine();
  EXPECT_FALSE(view->Showing);
  view->LineAnimation->setCurrentTime(500);
  // It comes to rest at 230, not at the initial 231; both are below the last visible row, 229.
  EXPECT_EQ(view->LineLayout->y(), 230);

  const auto steps = [view] {
    std::vector<int> widths;
    view->ToggleMoreOptions();
    do {
      view->ExpandSubMenu();
      widths.push_back(view->ExpandLine->width());
    } while (view->ExpandLine->width() != view->fExpandToWidth);
    return widths;
  };
  // A step covers half of what is left, rounded down, and the last 2 go at once: from 46 to 92 is
  // 46, half of it is 23, giving 69; then 11 gives 80.
  EXPECT_EQ(steps(), (std::vector<int>{46, 69, 80, 86, 89, 90, 92}));
  EXPECT_TRUE(view->video_frame_expand_middle->Visible());
  EXPECT_FALSE(view->video_frame_expand_bleak->Visible());
  EXPECT_EQ(view->video_icon_expand->x(), view->ExpandLine->x() - 8 - 17);
  view->InternalMouseMove();
  view->LineAnimation->setCurrentTime(500);
  Save(view, "options");
  EXPECT_EQ(steps(), (std::vector<int>{47, 24, 13, 7, 4, 3, 1}));
  EXPECT_TRUE(view->video_frame_expand_bleak->Visible());
}

TEST_F(CallViewTest, ButtonsFollowTheSessionAndCallTheCommands) {
  TTaliqVideo* view = MakeView();
  EXPECT_TRUE(view->video_icon_mic->GetImage().isEmpty());
  struct Row {
    bool active;
    TZEMAdvancedButton* button;
    const char* image;
    const char* hint;
  };
  for (bool active : {true, false}) {
    const TStreamStateSession state = active ? TStreamStateSession::csActive
                                             : TStreamStateSession::csIdle;
    // Hold is read from the outgoing side, microphone and video from the incoming one. The colours
    // run opposite ways: an active hold is red, an active microphone grey.
    session_->Outgoing.holdState = state;
    session_->Incoming.micState = state;
    session_->Incoming.videoState = state;
    view->RefreshButtons(*session_);
    const Row rows[] = {
        {active, view->video_icon_hold, active ? "video_icon_hold_red" : "video_icon_hold_gray",
         active ? "Release hold" : "Put on hold"},
        {active, view->video_icon_mic, active ? "video_icon_mic_gray" : "video_icon_mic_red",
         active ? "Mute the microphone" : "Unmute microphone"},
        {active, view->video_icon_vcall, active ? "video_icon_vcall_gray" : "video_icon_vcall_right",
         active ? "Turn off video" : "Turn on video"},
    };
    for (const Row& row : rows) {
      EXPECT_EQ(row.button->GetImage(), row.image);
      EXPECT_EQ(row.button->Hint(), row.hint);
    }
  }

  const auto click = [](TZEMAdvancedButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, 4));
  };
  click(view->video_icon_mic);
  click(view->video_icon_vcall);
  microphone_ = webcam_ = true;
  click(view->video_icon_mic);
  click(view->video_icon_vcall);
  click(view->video_icon_hold);
  click(view->video_icon_share);
  click(view->video_icon_fullscreen);
  click(view->video_icon_chat);
  click(view->video_icon_screenshare);
  click(view->video_icon_add_caller);
  click(view->video_icon_hangup);
  // Hanging up waits for a timer: the click alone must not log the end, the tick below does.
  EXPECT_TRUE(calls_.back() != "end CALL-1") << "hung up before its timer";
  view->OnEndCallTimer();
  const std::string pin = session_->Outgoing.PIN;
  // Eleven clicks leave nine entries: screen sharing and adding a caller log nothing. The chat is
  // opened with the outgoing side's PIN instead of the GUID.
  EXPECT_EQ(calls_, (std::vector<std::string>{
                        "warn Microphone is not available", "warn Video camera is not available",
                        "mic CALL-1", "video CALL-1", "hold CALL-1", "share CALL-1",
                        "fullscreen CALL-1", "chat " + pin, "end CALL-1"}));
  view->EnableDisablehold(false);
  EXPECT_FALSE(view->video_icon_hold->isEnabled());
}

// No session has this GUID, so the lookup returns null and the view must be built without one.
TEST_F(CallViewTest, ViewWithoutSessionShowsTheStrangersAvatar) {
  TTaliqVideo* view = MakeView("NO-SUCH-CALL");
  EXPECT_EQ(view->Avatar->PIN(), "---");
  Save(view, "avatar");
}

// The receiver's thread writes frames in chunks under the buffer's mutex
// while the view takes them on the main thread.
TEST_F(CallViewTest, FramesCrossThreadsUnderTheMutex) {
  TTaliqVideo* view = MakeView();
  const std::string green = Jpeg(QColor(30, 200, 30), 320, 240);
  std::atomic<bool> stop{false};
  // Uses green and stop by reference, so it must be joined before they go out of scope. Until then
  // no ASSERT may end the test early, since destroying a joinable thread terminates the program.
  std::thread receiver([&] {
    while (!stop.load()) {
      for (size_t at = 0; at < green.size(); at += 1400) {
        WriteChunk(green, at, std::min(green.size(), at + 1400));
      }
      // The pause gives the view a chance to take the whole frame before the next one resets the
      // buffer.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int shown = 0;
  for (int i = 0; i < 400 && shown < 20; ++i) {
    // The cache key changes when the image is replaced, so new frames are counted even though they
    // look alike.
    const qint64 before = view->OutputBitmapSource.cacheKey();
    view->CheckVideoBufferSize();
    if (view->OutputBitmapSource.cacheKey() != before) ++shown;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  receiver.join();
  // The loop aims for 20 frames in at most 400 rounds; 5 are enough here, as the timing of the
  // threads varies.
  EXPECT_GE(shown, 5);
  EXPECT_GT(MeanColour(view->grab().toImage()).green(), 150);
}

}  // namespace
}  // namespace taliq::ui
