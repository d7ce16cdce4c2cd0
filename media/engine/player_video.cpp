// TAVPlayer's pictures: the four-slot picture queue, the refresh loop that
// shows each picture at its time, painting into the registered bitmaps, the
// cover image and the blending of bitmap subtitles.
#include <cmath>
#include <cstring>
#include <thread>

#include "media/engine/avlib.h"
#include "media/engine/player.h"

namespace taliq::media::engine {

namespace {

constexpr double kSyncThresholdMin = 0.04;
constexpr double kSyncThresholdMax = 0.1;
constexpr double kFrameDupThreshold = 0.1;
constexpr int kPictures = 4;
// The refresh loop waits for the next picture's time; these bound the wait
// when nothing is due. A queued picture, a pause change or a close wakes it
// at once.
constexpr double kRefreshIdleWait = 0.1;
constexpr double kAudioOnlyWait = 0.02;
// With a time source of its own the player cannot sleep until a due time on
// the steady clock: it polls. It polls too while the sync correction of the
// waiting picture may change soon (see SyncMayShift).
constexpr double kPollWait = 0.005;
// How close the video clock's distance from the master may come to a
// correction threshold before the picture is polled for instead of slept for.
constexpr double kSyncMargin = 0.01;

}  // namespace

double TargetDelay(double delay, double diff, double max_frame_duration) {
  const double threshold = std::max(kSyncThresholdMin, std::min(kSyncThresholdMax, delay));
  if (!std::isnan(diff) && std::fabs(diff) < max_frame_duration) {
    if (diff <= -threshold)
      delay = std::max(0.0, delay + diff);
    else if (diff >= threshold && delay > kFrameDupThreshold)
      delay = delay + diff;
    else if (diff >= threshold)
      delay = 2 * delay;
  }
  return delay;
}

void BlendSubtitle(uint8_t* picture, int32_t line_size, int32_t width, int32_t height,
                   int32_t clip_width, const AVSubtitleRect& rect) {
  if (rect.type != SUBTITLE_BITMAP || !rect.data[0] || !rect.data[1]) return;
  const int32_t w = av_clip(rect.w, 0, clip_width);
  const int32_t h = av_clip(rect.h, 0, height);
  const int32_t x = av_clip(rect.x, 0, std::max(0, width - w));
  const int32_t y = av_clip(rect.y, 0, std::max(0, height - h));
  const auto* palette = reinterpret_cast<const uint32_t*>(rect.data[1]);
  for (int32_t row = 0; row < h; ++row) {
    const uint8_t* source = rect.data[0] + static_cast<ptrdiff_t>(row) * rect.linesize[0];
    uint8_t* destination = picture + static_cast<ptrdiff_t>(y + row) * line_size + x * 4;
    for (int32_t column = 0; column < w && x + column < width; ++column, destination += 4) {
      const uint32_t colour = palette[source[column]];
      const uint32_t a = colour >> 24;
      if (a == 0) continue;
      destination[0] = static_cast<uint8_t>(((255 - a) * destination[0] + a * ((colour >> 16) & 0xFF)) / 255);
      destination[1] = static_cast<uint8_t>(((255 - a) * destination[1] + a * ((colour >> 8) & 0xFF)) / 255);
      destination[2] = static_cast<uint8_t>(((255 - a) * destination[2] + a * (colour & 0xFF)) / 255);
    }
  }
}

int TAVPlayer::queue_picture(AVFrame* frame, double pts, double duration, int64_t pos, int serial) {
  auto queue = VideoQ();
  {
    std::unique_lock lock(FPictQMutex);
    FPictQCond.wait(lock, [&] { return pictq_size < kPictures || queue->AbortRequest() || FAbortRequest; });
  }
  if (queue->AbortRequest() || FAbortRequest) return -1;
  TVideoPicture& vp = FPictq[pictq_windex];
  av.av_frame_free(&vp.bmp);
  vp.width = Width16(video_width_);
  vp.height = video_height_;
  vp.pix_fmt = static_cast<AVPixelFormat>(frame->format);
  vp.bmp = av.av_frame_clone(frame);
  vp.pts = pts;
  vp.duration = duration;
  vp.pos = pos;
  vp.serial = serial;
  pictq_windex = (pictq_windex + 1) % kPictures;
  bool wake;
  {
    std::lock_guard lock(FPictQMutex);
    ++pictq_size;
    // The refresh side sleeps until its next picture is due; it needs a
    // wake only when it had nothing to show or its pictures went stale.
    wake = pictq_size - pictq_rindex_shown == 1 || serial != last_queued_serial_;
  }
  last_queued_serial_ = serial;
  if (wake) WakeRefresh();
  return 0;
}

int TAVPlayer::pictq_nb_remaining() {
  std::lock_guard lock(FPictQMutex);
  return pictq_size - pictq_rindex_shown;
}

void TAVPlayer::pictq_next_picture() {
  if (pictq_rindex_shown == 0) {
    pictq_rindex_shown = 1;
    return;
  }
  pictq_rindex = (pictq_rindex + 1) % kPictures;
  std::lock_guard lock(FPictQMutex);
  --pictq_size;
  FPictQCond.notify_all();
}

double TAVPlayer::vp_duration(const TVideoPicture& vp, const TVideoPicture& nextvp) const {
  if (vp.serial != nextvp.serial) return 0.0;
  const double d = nextvp.pts - vp.pts;
  if (std::isnan(d) || d <= 0 || d > max_frame_duration) return vp.duration;
  return d;
}

bool TAVPlayer::SyncMayShift(double delay) const {
  if (get_master_sync_type() == 1) return false;
  const double diff = get_clock(vidclk, Now()) - get_master_clock();
  if (std::isnan(diff)) return true;
  if (std::fabs(diff) >= max_frame_duration) return false;
  const double threshold = std::max(kSyncThresholdMin, std::min(kSyncThresholdMax, delay));
  return std::fabs(std::fabs(diff) - threshold) < kSyncMargin;
}

double TAVPlayer::compute_target_delay(double delay) {
  if (get_master_sync_type() == 1) return delay;
  return TargetDelay(delay, get_clock(vidclk, Now()) - get_master_clock(), max_frame_duration);
}

void TAVPlayer::FreePictureSlots() {
  std::lock_guard lock(FPictQMutex);
  for (TVideoPicture& vp : FPictq) {
    av.av_frame_free(&vp.bmp);
    vp = TVideoPicture{};
  }
  pictq_size = 0;
  pictq_rindex = pictq_windex = pictq_rindex_shown = 0;
  FPictQCond.notify_all();
}

void TAVPlayer::FlushVideoQueue() {
  {
    std::unique_lock lock(FPictQMutex);
    auto queue = VideoQ();
    // The last shown picture stays in the queue: wait for what is left to show.
    while (pictq_size - pictq_rindex_shown > 0 && !queue->AbortRequest() && !FAbortRequest)
      FPictQCond.wait_for(lock, std::chrono::milliseconds(10));
  }
  frame_timer = Now();
}

void TAVPlayer::FlushSubtitleQueue() {
  std::lock_guard lock(FSubpQMutex);
  while (FSubpQSize > 0) {
    av.avsubtitle_free(&FSubpQ[FSubpQRindex].sub);
    FSubpQRindex = (FSubpQRindex + 1) % 16;
    --FSubpQSize;
  }
  FSubpQCond.notify_all();
}

void TAVPlayer::WakeRefresh() {
  {
    std::lock_guard lock(refresh_wait_lock_);
    refresh_kick_ = true;
  }
  refresh_wake_.notify_all();
}

void TAVPlayer::RefreshThread(std::stop_token stop) {
  while (!FAbortRequest && !stop.stop_requested()) {
    double wait = kRefreshIdleWait;
    if (!FPaused) {
      std::lock_guard hold(refresh_lock_);
      wait = video_refresh(stop);
    }
    if (!real_time_) wait = std::min(wait, kPollWait);
    std::unique_lock lock(refresh_wait_lock_);
    if (wait > 0 && !refresh_kick_)
      refresh_wake_.wait_for(lock, stop, std::chrono::duration<double>(wait),
                             [this] { return refresh_kick_; });
    refresh_kick_ = false;
  }
}

double TAVPlayer::video_refresh(std::stop_token stop) {
  if (!FPaused && get_master_sync_type() == 2 && FIsRealTime) check_external_clock_speed();
  if (!FVideoStream.load()) {
    if (FAudioStream.load()) video_display(stop);
    return kAudioOnlyWait;
  }
  auto queue = VideoQ();
  for (;;) {
    if (pictq_nb_remaining() == 0) return kRefreshIdleWait;
    TVideoPicture& lastvp = FPictq[pictq_rindex];
    TVideoPicture& vp = FPictq[(pictq_rindex + pictq_rindex_shown) % kPictures];
    if (vp.serial != queue->Serial()) {
      pictq_next_picture();
      continue;
    }
    if (lastvp.serial != vp.serial) frame_timer = Now();
    if (!FPaused) {
      const double duration = vp_duration(lastvp, vp);
      const double delay = compute_target_delay(duration);
      const double time = Now();
      if (time < frame_timer + delay) {
        const double remaining = frame_timer + delay - time;
        return SyncMayShift(duration) ? std::min(remaining, kPollWait) : remaining;
      }
      frame_timer = frame_timer + delay;
      if (delay > 0 && time - frame_timer > kSyncThresholdMax) frame_timer = time;
      if (!std::isnan(vp.pts)) {
        std::lock_guard lock(FPictQMutex);
        set_clock_at(vidclk, vp.pts, vp.serial, Now());
        // A step ends paused at this picture; the external clock ran on
        // while the step waited for the picture's time and the main thread,
        // and left ahead it would make the decoder drop the next pictures
        // as late.
        if (FStep & 2)
          set_clock_at(extclk, vp.pts, vp.serial, Now());
        else
          sync_clock_to_slave(extclk, vidclk, Now());
      }
      if (pictq_nb_remaining() > 1) {
        TVideoPicture& nextvp = FPictq[(pictq_rindex + pictq_rindex_shown + 1) % kPictures];
        if (!(FStep & 2) && FrameDrop && time > frame_timer + vp_duration(vp, nextvp)) {
          ++dropped_pictures_;
          pictq_next_picture();
          continue;
        }
      }
      if (FSubtitleStream.load()) {
        std::unique_lock lock(FSubpQMutex);
        auto subtitles = SubtitleQ();
        while (FSubpQSize > 0) {
          TSubPicture& sp = FSubpQ[FSubpQRindex];
          TSubPicture* sp2 = FSubpQSize > 1 ? &FSubpQ[(FSubpQRindex + 1) % 16] : nullptr;
          const double video_pts = vidclk.pts;
          const bool retire =
              sp.serial != subtitles->Serial() ||
              video_pts > sp.pts + static_cast<double>(sp.sub.end_display_time) / 1000 ||
              (sp2 && video_pts > sp2->pts + static_cast<double>(sp2->sub.start_display_time) / 1000);
          if (!retire) break;
          av.avsubtitle_free(&sp.sub);
          FSubpQRindex = (FSubpQRindex + 1) % 16;
          --FSubpQSize;
          FSubpQCond.notify_all();
        }
      }
    }
    video_display(stop);
    pictq_next_picture();
    if (FStep && !FPaused) CheckStep();
    return 0;
  }
}

void TAVPlayer::video_display(std::stop_token stop) {
  if (FVideoStream.load()) {
    FCurrentVP = &FPictq[(pictq_rindex + pictq_rindex_shown) % kPictures];
    main_->RunSync([this] { DrawImage(); }, stop);
  } else if (FAudioStream.load()) {
    bool has_cover;
    {
      std::lock_guard lock(FMutex);
      has_cover = cover_width_ > 0 && cover_height_ > 0;
    }
    if (!has_cover) return;
    main_->RunSync([this] { DrawBitmap(); }, stop);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void TAVPlayer::DrawImage() {
  if (FAbortRequest) return;
  {
    std::lock_guard lock(FMutex);
    for (Bitmap* bitmap : FBitmapList)
      if (FCurrentVP && FCurrentVP->bmp) CopyPicture(*bitmap);
  }
  if (OnVideoDisplay) OnVideoDisplay();
}

void TAVPlayer::DrawBitmap() {
  if (FAbortRequest) return;
  {
    std::lock_guard lock(FMutex);
    for (Bitmap* bitmap : FBitmapList) {
      std::lock_guard pixels(bitmap->Lock());
      bitmap->SetSize(cover_width_, cover_height_);
      CopyDataToBmp(cover_pixels_.data(), *bitmap, cover_width_, cover_height_);
    }
  }
  if (OnVideoDisplay) OnVideoDisplay();
}

void TAVPlayer::CopyPicture(Bitmap& bitmap) {
  if (FAbortRequest || !FCurrentVP || !FCurrentVP->bmp) return;
  TVideoPicture& vp = *FCurrentVP;
  {
    std::lock_guard pixels(bitmap.Lock());
    int32_t pitch = 0;
    uint8_t* mapped = bitmap.Map(&pitch);
    if (mapped) {
      const int32_t width = std::min({vp.bmp->width, bitmap.Width(), vp.width});
      const int32_t rows = std::min(vp.bmp->height, bitmap.Height());
      if (painter_.Paint(*vp.bmp, width, rows, mapped, pitch)) {
        // A decoder that makes RGBA itself leaves its alpha byte undefined.
        if (vp.pix_fmt == AV_PIX_FMT_RGBA && FVideoCodecCtx && FVideoCodecCtx->pix_fmt == vp.pix_fmt)
          FixAlpha(mapped, width, rows, pitch);
        BlendSubtitles(vp, mapped, pitch, width, rows);
      }
      bitmap.Unmap();
      // Each picture is painted once: only the first bitmap receives it.
      av.av_frame_free(&vp.bmp);
    }
  }
  FpsAccount();
}

void TAVPlayer::BlendSubtitles(const TVideoPicture& vp, uint8_t* pixels, int32_t pitch,
                               int32_t width, int32_t rows) {
  if (!FSubtitleStream.load()) return;
  // The slot's picture may be shared with the decoder: the subtitle goes
  // into the painted bitmap, never into the picture.
  std::lock_guard lock(FSubpQMutex);
  if (FSubpQSize == 0) return;
  const TSubPicture& sp = FSubpQ[FSubpQRindex];
  if (!(vp.pts >= sp.pts + static_cast<double>(sp.sub.start_display_time) / 1000)) return;
  for (unsigned i = 0; i < sp.sub.num_rects; ++i)
    BlendSubtitle(pixels, pitch, width, rows, vp.width, *sp.sub.rects[i]);
}

void TAVPlayer::UpdateBitmapSize() {
  std::lock_guard lock(FMutex);
  for (Bitmap* bitmap : FBitmapList) {
    std::lock_guard pixels(bitmap->Lock());
    bitmap->SetSize(Width16(video_width_), video_height_);
    int32_t pitch = 0;
    if (uint8_t* mapped = bitmap->Map(&pitch)) {
      for (int32_t row = 0; row < bitmap->Height(); ++row) {
        auto* line = reinterpret_cast<uint32_t*>(mapped + static_cast<ptrdiff_t>(row) * pitch);
        std::fill(line, line + bitmap->Width(), 0xFF000000u);
      }
      bitmap->Unmap();
    }
  }
}

}  // namespace taliq::media::engine
