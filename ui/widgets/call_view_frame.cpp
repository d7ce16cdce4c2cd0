// The call view's layout, its frame polling and the trimming of each frame
// to the skin frame's mask.
#include <QBuffer>
#include <QImageReader>
#include <QPixmap>
#include <cmath>
#include <string>

#include "platform/call_video_frame.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/scene.h"
#include "ui/widgets/call_view.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::ui {
namespace {

// Must equal the size of the frame's corner pictures, as kLineCorner must for the control line's.
constexpr int kCorner = 15;
constexpr int kLineCorner = 17;
constexpr int kButtonGap = 8;
constexpr int kEdgeGap = 16;
// Upper limit for each end picture of the options group; at the open width of 92 the ends are 45
// wide and stay below it.
constexpr int kMaxExpandSide = 47;
// Mask pixels less opaque than this lie outside the frame.
constexpr uint32_t kMaskAlpha = 0x2F;

// The picture of an untrusted frame, or a null image.
QImage DecodeFrame(const std::string& bytes) {
  // Wraps the bytes without copying them, so `bytes` has to outlive the buffer and the reader, as
  // it does within this call.
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kCallFrameAllocationMiB);
  // The size is asked for before any pixels are decoded, so an oversized picture is refused early.
  // A format that cannot tell its size up front is refused too. At 4 bytes a pixel, 4096 x 4096
  // takes 64 MiB, within the allocation limit.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kCallFrameMaxSide || size.height() > kCallFrameMaxSide) {
    return QImage();
  }
  QImage picture = reader.read();
  if (picture.isNull()) return picture;
  return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

void TTaliqVideo::InternalResize() {
  const int w = width();
  const int h = height();
  // The mask fits only the size it was captured at; dropping it makes the next ShowFrame capture a
  // new one.
  fShadowFrame = QImage();
  Layout->SetBounds(0, 0, w, h);

  video_frame_left_top->SetPosition(0, 0);
  video_frame_right_top->SetPosition(w - video_frame_right_top->width(), 0);
  video_frame_left_bottom->SetPosition(0, h - video_frame_left_bottom->height());
  video_frame_right_bottom->SetPosition(video_frame_right_top->x(), video_frame_left_bottom->y());
  const int right_x = video_frame_right_bottom->x();
  // Each side has an upper and a lower strip. At height 230 the bottom corners start at 215, so a
  // strip is (215 - 15) / 2 = 100 high and the two cover 15 to 115 and 115 to 215.
  const int strip = (video_frame_right_bottom->y() - video_frame_left_top->height()) / 2;
  video_frame_left_up->SetBounds(0, kCorner, kCorner, strip);
  video_frame_right_up->SetBounds(right_x, kCorner, kCorner, strip);
  video_frame_left_down->SetBounds(0, strip + kCorner, kCorner, strip);
  video_frame_right_down->SetBounds(right_x, strip + kCorner, kCorner, strip);
  video_frame_top->SetBounds(kCorner, 0, video_frame_right_top->x() - kCorner, kCorner);
  video_frame_bottom->SetBounds(kCorner, video_frame_right_bottom->y(),
                                video_frame_right_top->x() - kCorner, kCorner);

  LineLayout->SetBounds(0, Showing ? h - LineLayout->height() + 1 : h + 1, w,
                        LineLayout->height());
  if (OutputBitmapSource.isNull()) {
    // No video yet: the avatar stands in the middle of the frame.
    VideoFrame->SetBounds(0, 0, w, h);
    Avatar->SetPosition((w - Avatar->width()) / 2.0, (h - Avatar->height()) / 2.0);
  }
  LayoutLine();

  AVView->SetBitmap(OutputBitmapSource);
  // May show a waiting frame and capture the mask from the skin pictures, so these must already be
  // in place.
  CheckVideoBufferSize();
  // Makes the next OnVideoPaint skip its work and only set the flag back, so a resize by itself
  // neither hides the avatar nor trims the picture.
  DisableAvatar = false;
  OnVideoPaint();
  LineLayout->BringToFront();
}

void TTaliqVideo::LayoutLine() {
  const int line = LineLayout->width();
  video_line_right_top->SetPosition(line - video_line_right_top->width(), 0);
  video_line_right_down->SetPosition(line - video_line_right_down->width(), kLineCorner);
  const int strip = video_line_right_top->x() - video_line_left_top->width();
  video_line_top->SetBounds(kLineCorner, 0, strip, kLineCorner);
  video_line_bottom->SetBounds(kLineCorner, kLineCorner, strip, kLineCorner);

  // Places the buttons from right to left, each from its neighbour's x, so the order matters. At
  // width 400 with the group closed: hang up 360, hold 334, group 325, expand 300, chat 266,
  // microphone 247, video 221. Opening the group moves everything left of it by 91.
  video_icon_hangup->SetX(line - video_icon_hangup->width() - kEdgeGap);
  video_icon_hold->SetX(video_icon_hangup->x() - kButtonGap - video_icon_hold->width());
  const int group = ExpandLine->width();
  ExpandLine->SetPosition(video_icon_hold->x() - kButtonGap - group, 0);
  const bool open = group > 1;
  video_frame_expand_left->SetVisible(open);
  video_frame_expand_right->SetVisible(open);
  video_frame_expand_middle->SetVisible(open);
  video_frame_expand_bleak->SetVisible(!open);
  if (open) {
    // A group of 92 gets two ends of 45 and a middle of 2.
    const int side = std::min<int>(static_cast<int>(std::lround(group / 2.0 - 1)), kMaxExpandSide);
    video_frame_expand_left->SetBounds(0, 1, side, ExpandLine->height());
    video_frame_expand_right->SetBounds(group - side, 1, side, ExpandLine->height());
    video_frame_expand_middle->SetBounds(side, 1, std::max(0, group - 2 * side),
                                         ExpandLine->height());
    ExpandLine->BringToFront();
  }
  video_icon_expand->SetX(ExpandLine->x() - kButtonGap - video_icon_expand->width());
  // These three are children of ExpandLine, so their x counts from the group's left edge: 64, 38
  // and 7 when open. At width 1 they fall at negative x and are clipped away.
  video_icon_screenshare->SetX(group - video_icon_screenshare->width() - kButtonGap);
  video_icon_share->SetX(video_icon_screenshare->x() - kButtonGap - video_icon_share->width());
  video_icon_add_caller->SetX(video_icon_share->x() - kButtonGap - video_icon_add_caller->width());
  video_icon_chat->SetX(video_icon_expand->x() - kEdgeGap - video_icon_chat->width());
  video_icon_mic->SetX(video_icon_chat->x() - kButtonGap - video_icon_mic->width());
  video_icon_vcall->SetX(video_icon_mic->x() - kButtonGap - video_icon_vcall->width());
  video_icon_fullscreen->SetX(kEdgeGap);
}

void TTaliqVideo::CheckVideoBufferSize() {
  // Stopped during the work and started again afterwards, so the interval counts from the end of a
  // decode. A frame that does not decode is dropped and polling goes on.
  VideoInputTrigger.stop();
  // The frame is copied out under the buffer's mutex and decoded after it.
  std::string frame;
  if (platform::TakeCompleteVideoFrame(frame)) {
    const QImage picture = DecodeFrame(frame);
    if (!picture.isNull()) {
      ShowFrame(picture);
      ++frames_shown_;
    }
  }
  StartTimer(VideoInputTrigger);
}

bool TTaliqVideo::ShowPicture(const std::string& bytes) {
  const QImage picture = DecodeFrame(bytes);
  if (picture.isNull()) return false;
  ShowFrame(picture);
  // ShowFrame can return before its own paint step, for example for a picture taller than wide, so
  // the avatar is hidden here in any case.
  DisableAvatar = true;
  OnVideoPaint();
  return true;
}

void TTaliqVideo::CaptureMask() {
  // Hidden so that no video pixels, nor the avatar inside VideoFrame, get into the mask.
  VideoFrame->SetVisible(false);
  AVView->SetVisible(false);
  // The frame's pictures alone, over nothing: no background of the window
  // or of a style sheet may fill the mask.
  QPixmap mask(Layout->size());
  mask.fill(Qt::transparent);
  Layout->render(&mask, QPoint(), QRegion(Layout->rect()), QWidget::DrawChildren);
  fShadowFrame = mask.toImage().convertToFormat(QImage::Format_ARGB32);
  AVView->lower();
  VideoFrame->SetVisible(true);
  // Lowering puts the video beneath the skin frame, which is drawn over its edges.
  VideoFrame->lower();
  // A small placeholder, so that the size check in ShowFrame passes for the first frame.
  QImage empty(16, 16, QImage::Format_ARGB32_Premultiplied);
  empty.fill(Qt::transparent);
  VideoFrame->SetBitmap(empty);
}

void TTaliqVideo::ShowFrame(const QImage& picture) {
  AVView->SetBitmap(picture);
  OutputBitmapSource = picture;
  if (fShadowFrame.isNull()) CaptureMask();
  const QImage& shown = VideoFrame->Bitmap();
  if (picture.width() < picture.height() || shown.width() <= 0 || shown.height() <= 0) return;
  // Cover the mask at the picture's own proportions.
  const double w = picture.width();
  const double h = picture.height();
  const double sw = fShadowFrame.width();
  const double sh = fShadowFrame.height();
  double tw = sw;
  // Fits the width first, and the height instead when the picture is wider in proportion than the
  // mask. In a 400 x 230 view, 640 x 480 becomes 400 x 300 at y -35, and 1280 x 720 becomes 409 x
  // 230.
  double th = h * sw / w;
  if (w / h > sw / sh) {
    tw = w * sh / h;
    th = sh;
  }
  const int target_w = static_cast<int>(std::lround(tw));
  const int target_h = static_cast<int>(std::lround(th));
  if (target_w <= 0 || target_h <= 0) return;
  const QImage scaled = picture.scaled(target_w, target_h, Qt::IgnoreAspectRatio,
                                       AVView->Interpolation() ? Qt::SmoothTransformation
                                                               : Qt::FastTransformation);
  AVView->SetBitmap(scaled);
  VideoFrame->SetBitmap(scaled);
  VideoFrame->SetBounds((width() - target_w) / 2.0, (height() - target_h) / 2.0, target_w,
                        target_h);
  OnVideoPaint();
}

void TTaliqVideo::OnVideoPaint() {
  if (DisableAvatar) {
    if (Avatar->Visible()) Avatar->SetVisible(false);
    CutVideo();
  }
  DisableAvatar = true;
}

// Scans each column from the top down and from the bottom up, clearing pixels until it meets the
// opaque skin frame, so the video inside the frame stays. Writing detaches `frame`, so AVView
// keeps the untrimmed picture.
void TTaliqVideo::CutVideo() {
  if (AVView->Bitmap().isNull() || fShadowFrame.isNull()) return;
  QImage frame = VideoFrame->Bitmap().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int x = VideoFrame->x();
  const int y = VideoFrame->y();
  const int sw = fShadowFrame.width();
  const int sh = fShadowFrame.height();
  const int w = frame.width();
  const int h = frame.height();
  // Decides one pixel of a column scan; false ends the scan.
  const auto cut = [&](int i, int j) {
    auto* row = reinterpret_cast<QRgb*>(frame.scanLine(j));
    // Cleared before the tests, so the pixel that ends a scan goes too.
    row[i] = 0;
    if (i + x < 1 || j + y < 1) return true;
    if (x + i < sw && y + j < sh) {
      const auto* mask = reinterpret_cast<const QRgb*>(fShadowFrame.constScanLine(y + j));
      // Alpha is the top byte, so comparing whole values compares alpha alone: 0x2EFFFFFF is below
      // 0x2F000000, whatever its colour.
      if (mask[x + i] < (kMaskAlpha << 24)) return true;
    }
    return sw - 2 < i + x || sh - 2 < j + y;
  };
  for (int i = 0; i < w; ++i) {
    for (int j = 0; j < h && cut(i, j); ++j) {
    }
    for (int j = h - 1; j >= 0 && cut(i, j); --j) {
    }
  }
  VideoFrame->SetBitmap(frame);
}

}  // namespace taliq::ui
