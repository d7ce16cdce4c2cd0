// TAVPlayer: the engine's media player. It opens a file, a URL or a
// "stream:" name, demultiplexes on a read thread into three packet queues,
// decodes pictures and bitmap subtitles on threads of their own, decodes
// sound on the sound card's schedule (SDL_mixer, sdl_audio.h), keeps the
// audio, video and external clocks, and paints each picture at its time into
// the bitmaps the application registers (RGBA, cropped to multiples of 16).
//
// Ownership: the player owns its input, decoders, queues, filter chains and
// threads; registered bitmaps and the cover image's source stay the
// caller's, and a registered bitmap must outlive its registration.
// Threads: construction, destruction, every public method and setter on the
// main thread of the installed loop (platform/main_thread.h), which must
// exist for the player's life. Events: OnStart, OnConnectionError,
// OnPlaybackFinished and OnVideoDisplay on the main thread; OnLog on the
// thread that produced the message; OnAudioBuffer on SDL's audio thread.
#ifndef TALIQ_MEDIA_ENGINE_PLAYER_H_
#define TALIQ_MEDIA_ENGINE_PLAYER_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/engine/av_bitmap.h"
#include "media/engine/av_log_bridge.h"
#include "media/engine/ffmpeg.h"
#include "media/engine/packet_queue.h"
#include "media/engine/player_clock.h"
#include "media/engine/player_paint.h"
#include "media/engine/player_thread.h"
#include "platform/main_thread.h"

namespace taliq::media::engine {

class MixerChannel;
class StreamIo;

enum class TAVClock { clAudio, clVideo, clExternal };
enum class TAVSeekMode { smKeyFrame, smAnyFrame };
enum class TAVSeekPositionMode { spDefault, spForwardRequest, spBackwardRequest };

// FFmpeg's no-time-stamp value: an unset StartTime or EndTime.
inline constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

// One usable stream of the open input.
class TAVStreamProperties {
 public:
  // Keeps `stream` (not owned); the codec name and the metadata lines
  // ("key=value") only when FFmpeg has a decoder for the stream's codec.
  explicit TAVStreamProperties(AVStream* stream);
  const std::vector<std::string>& Metas() const { return metas_; }
  void SetMetas(std::vector<std::string> metas) { metas_ = std::move(metas); }
  const std::string& CodecName() const { return codec_name_; }

 private:
  AVStream* stream_;
  std::vector<std::string> metas_;
  std::string codec_name_;
};

// The format of a block of sound.
struct TAudioParams {
  int32_t freq = 0;
  int32_t channels = 0;
  int64_t channel_layout = 0;
  AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
  int32_t frame_size = 0;
  int32_t bytes_per_sec = 0;
};

// One slot of the picture queue.
struct TVideoPicture {
  double pts = 0;
  double duration = 0;
  int64_t pos = -1;
  AVFrame* bmp = nullptr;  // owned reference, in the video chain's output format (shared, read only)
  int32_t width = 0;       // w16
  int32_t height = 0;
  int32_t serial = 0;
  AVPixelFormat pix_fmt = AV_PIX_FMT_NONE;
};

// One slot of the subtitle queue.
struct TSubPicture {
  double pts = 0;
  AVSubtitle sub{};
  int32_t serial = 0;
};

// `text` without leading and trailing blanks (spaces, tabs, line ends).
std::string TrimBlank(const std::string& text);

// The closest multiple of 16 to `width` (halves go up), at least 16.
int32_t Width16(int32_t width);

// Blends a bitmap subtitle rectangle (palette entries 0xAARRGGBB) into an
// RGBA picture of `width` × `height` pixels whose rows are `line_size` bytes
// apart; the rectangle is clipped to `clip_width` × `height`.
void BlendSubtitle(uint8_t* picture, int32_t line_size, int32_t width, int32_t height,
                   int32_t clip_width, const AVSubtitleRect& rect);

// The delay before showing the next picture, corrected by how far the video
// clock is from the master (`diff`, NaN when unknown).
double TargetDelay(double delay, double diff, double max_frame_duration);

class TAVPlayer : public IAVLogger {
 public:
  using NotifyEvent = std::function<void()>;

  // Loads FFmpeg, SDL and SDL_mixer (throws LibraryError) and starts the
  // activity timer.
  TAVPlayer();
  ~TAVPlayer() override;
  TAVPlayer(const TAVPlayer&) = delete;
  TAVPlayer& operator=(const TAVPlayer&) = delete;

  // Stored settings.
  std::string InputFormat;
  int ThreadCount = 1;
  bool FrameDrop = true;
  bool HardwareAccelerated = false;  // no hardware decoder is bound: the default one decodes
  TAVLogLevel LogLevel = TAVLogLevel::llWarning;
  std::vector<std::string> Options;  // "name=value" lines for the input format and decoders
  TAVClock ClockType = TAVClock::clAudio;
  bool DisableVideo = false;
  bool DisableAudio = false;
  bool DisableSubtitle = false;
  std::string AudioDriver;  // stored only
  int64_t StartTime = kNoTime;  // microseconds
  int64_t EndTime = kNoTime;
  TAVSeekMode SeekMode = TAVSeekMode::smKeyFrame;
  TAVSeekPositionMode SeekPositionMode = TAVSeekPositionMode::spDefault;

  NotifyEvent OnPlaybackFinished;
  NotifyEvent OnStart;
  NotifyEvent OnVideoDisplay;
  std::function<void(const std::string& error)> OnConnectionError;
  std::function<void(int level, const std::string& text)> OnLog;
  std::function<void(uint8_t* buffer, int size)> OnAudioBuffer;

  // Time source of the clocks and of the picture timing; set before an open.
  void SetTimeSource(PlayerTime now) {
    now_ = std::move(now);
    real_time_ = false;
  }

  // Opens `movie` (closing what is open first). `block`: on this thread, a
  // failure throws std::runtime_error "Failed to open the file:<why> <last
  // error>"; else on an open thread, a failure reaches OnConnectionError.
  // `paused`: shows the first picture (or takes one audio frame) and pauses.
  void OpenMovie(const std::string& movie, bool paused, bool block);
  // Stops playback and releases everything the open made. Safe when closed.
  void CloseMovie();

  void Play();
  void Pause();
  // Resumes until one picture is shown (one audio frame taken without
  // video), then pauses again.
  void StepForward();

  bool Paused() const { return FPaused; }
  bool Playing() const;
  bool Infinite() const { return infinite_; }
  double Duration() const { return duration_; }
  void SetDuration(double seconds) { duration_ = seconds; }
  double Position();
  // Seeks to `seconds` after StartTime; nothing while no input is open.
  void SetPosition(double seconds);

  int VideoStreamCount() const { return static_cast<int>(FVideoIdxList.size()); }
  int AudioStreamCount() const { return static_cast<int>(FAudioIdxList.size()); }
  int SubtitleStreamCount() const { return static_cast<int>(FSubtitleIdxList.size()); }
  int VideoStreamIndex() const { return video_index_; }
  int AudioStreamIndex() const { return audio_index_; }
  int SubtitleStreamIndex() const { return subtitle_index_; }
  void SetVideoStreamIndex(int index);
  void SetAudioStreamIndex(int index);
  void SetSubtitleStreamIndex(int index);
  const std::vector<std::unique_ptr<TAVStreamProperties>>& VideoStreamProperties() const {
    return FVideoPropList;
  }
  const std::vector<std::unique_ptr<TAVStreamProperties>>& AudioStreamProperties() const {
    return FAudioPropList;
  }
  const std::vector<std::unique_ptr<TAVStreamProperties>>& SubtitleStreamProperties() const {
    return FSubtitlePropList;
  }

  const std::string& VideoFilters() const { return video_filters_; }
  const std::string& AudioFilters() const { return audio_filters_; }
  void SetVideoFilters(const std::string& text);
  void SetAudioFilters(const std::string& text);
  bool FilterChanged() const { return FVideoFiltersChanged || FAudioFiltersChanged; }
  double Volume() const { return volume_; }
  // Takes effect on the running chain at once, without rebuilding it.
  void SetVolume(double gain);

  std::vector<std::string> Metadatas() const;
  std::string GetShoutcastMetaHeader() const;
  std::string GetShoutcastMeta() const;
  double VideoFrameRate() const;
  int VideoWidth() const;
  int VideoHeight() const;
  double FPS() const { return fps_; }
  std::string LastErrorMessage() const;

  // Registered bitmaps receive the pictures (only the first one, kept as
  // it was); sized to the video, to the cover image, and to 0 × 0 at close.
  void RegisterBitmap(Bitmap* bitmap);
  void UnregisterBitmap(Bitmap* bitmap);
  // The picture shown while the input has audio and no video: `pixels` are
  // width × height RGBA pixels.
  void SetCoverImage(int32_t width, int32_t height, std::vector<uint8_t> pixels);

  // IAVLogger.
  void DoLog(int level, const std::string& message) override;
  int GetLogLevel() override;

  // Pictures dropped for being late since the open.
  int64_t DroppedPictures() const { return dropped_pictures_; }

 private:
  friend class PlayerTestAccess;

  // Control (player.cpp).
  void OpenMovieInternal(std::stop_token stop);
  void ReleaseOpen();
  void DoPlaybackFinished() { FPlaybackFinished = true; }
  // Whether everything decoded has reached the screen and the device: the
  // video decoder drained and its last picture shown, the audio decoder
  // drained and the device given nothing but silence since.
  bool OutputDrained();
  void OnStateTimer();
  void OnTimer();
  void UpdateMetaDatas();
  void DisableCurrVideoStream();
  void DisableCurrAudioStream();
  void DisableCurrSubtitleStream();
  int GetVideoStream() const;
  int GetAudioStream() const;
  int GetSubtitleStream() const;
  void CheckStep();
  void RunOnMain(const std::function<void()>& call, std::stop_token stop = {});
  double Now() const { return now_(); }

  // Reading and decoding (player_read.cpp).
  bool Stream_Open();
  void InitQueue();
  AVCodecContext* OpenDecoder(int stream_number, bool video);
  bool InitVideo();
  bool InitAudio();
  bool InitSubtitle();
  void FreeVideoCtx();
  void FreeAudioCtx();
  void FreeSubtitleCtx();
  void ReadThread(std::stop_token stop);
  void SignalFinishEvent();
  void HandleSeek();
  void VideoThread(std::stop_token stop);
  int get_video_frame(AVFrame* frame, AVPacket* packet, int* serial);
  void SubtitleThread(std::stop_token stop);
  void stream_seek(int64_t pos, int64_t rel);
  void stream_toggle_pause();
  int get_master_sync_type() const;
  double get_master_clock() const;
  void check_external_clock_speed();
  static int decode_interrupt_cb(void* player);
  bool is_realtime() const;
  void ChangeStreams();
  // Runs a decoder opening during a stream change: a failure is logged.
  bool InitGuarded(const std::function<bool()>& init);
  bool QueuesFull() const;
  std::shared_ptr<TAVPacketQueue> VideoQ() const { return FVideoQ.load(); }
  std::shared_ptr<TAVPacketQueue> AudioQ() const { return FAudioQ.load(); }
  std::shared_ptr<TAVPacketQueue> SubtitleQ() const { return FSubtitleQ.load(); }
  void opt_default(const std::string& line);

  // Audio (player_audio.cpp).
  void audio_open();
  void CloseAudio();
  void sdl_audio_callback(uint8_t* stream, int len);
  int audio_decode_frame();
  int synchronize_audio(int nb_samples);
  void FreeSwrCtx();

  // Pictures and filters (player_video.cpp, player_filters.cpp).
  int queue_picture(AVFrame* frame, double pts, double duration, int64_t pos, int serial);
  int pictq_nb_remaining();
  void pictq_next_picture();
  double vp_duration(const TVideoPicture& vp, const TVideoPicture& nextvp) const;
  double compute_target_delay(double delay);
  // Whether the master clock is close enough to a threshold of
  // compute_target_delay (or not comparable yet) that the waiting picture's
  // due time may move before it comes: the refresh then polls, so a picture
  // brought forward is not found a whole frame late and dropped.
  bool SyncMayShift(double delay) const;
  void RefreshThread(std::stop_token stop);
  // One step of the refresh loop; the seconds until the next step is due
  // (0: at once).
  double video_refresh(std::stop_token stop);
  // Ends the refresh thread's wait early: a picture arrived, the pause
  // state changed or the player closes.
  void WakeRefresh();
  void video_display(std::stop_token stop);
  void DrawImage();
  void DrawBitmap();
  void CopyPicture(Bitmap& bitmap);
  void BlendSubtitles(const TVideoPicture& vp, uint8_t* pixels, int32_t pitch, int32_t width,
                      int32_t rows);
  void UpdateBitmapSize();
  void FlushVideoQueue();
  void FlushSubtitleQueue();
  void FreePictureSlots();
  // `rgba_sink`: the chain itself converts to RGBA (for formats the painter
  // cannot convert); otherwise it ends in the format it makes.
  void configure_video_filters(AVFrame* frame, bool rgba_sink = false);
  int configure_audio_filters(bool force_output_format);
  int configure_filtergraph(AVFilterGraph* graph, const std::string& filters,
                            AVFilterContext* source, AVFilterContext* sink);
  void DestroyVideoFilterGraph();
  void DestroyAudioFilterGraph();
  void FpsAccount();

  PlayerTime now_ = AvRelativeSeconds;
  bool real_time_ = true;  // now_ runs with the steady clock, so waits may follow it
  std::shared_ptr<IAVLogger> self_logger_;
  platform::MainThread* main_;
  platform::TimerId activity_timer_ = 0;
  platform::TimerId state_timer_ = 0;

  std::string FMovie;
  bool FInitPaused = false;
  std::atomic<bool> FBlockOpen{true};
  std::atomic<bool> FAbortRequest{false};
  std::atomic<bool> FPaused{false};
  std::atomic<int> FStep{0};
  std::atomic<bool> FPlaybackFinished{false};
  mutable std::mutex error_lock_;
  std::string FLastErrorMessage;
  std::atomic<double> FSavedPosition{0};
  std::atomic<bool> FAudioStreamChanged{false};
  std::atomic<bool> FVideoStreamChanged{false};
  std::atomic<bool> FSubtitleStreamChanged{false};
  std::atomic<bool> FVideoFiltersChanged{false};
  std::atomic<bool> FAudioFiltersChanged{false};
  std::vector<int> FVideoIdxList, FAudioIdxList, FSubtitleIdxList;
  std::vector<std::unique_ptr<TAVStreamProperties>> FVideoPropList, FAudioPropList,
      FSubtitlePropList;
  mutable std::mutex metadata_lock_;
  std::vector<std::string> FMetadatas;
  std::atomic<int> video_index_{-1}, audio_index_{-1}, subtitle_index_{-1};
  std::string video_filters_, audio_filters_;
  std::mutex filters_lock_;  // guards the two texts against the decoding threads
  std::atomic<double> volume_{1.0};
  std::atomic<double> duration_{0};
  std::atomic<bool> infinite_{false};

  std::mutex FMutex;  // guards the bitmap list and the cover image
  std::vector<Bitmap*> FBitmapList;
  int32_t cover_width_ = 0, cover_height_ = 0;
  std::vector<uint8_t> cover_pixels_;

  AVPacket* FFlushPkt = nullptr;
  AVPacket* FEofPkt = nullptr;

  std::unique_ptr<PlayerThread> FOpenThread, FReadThread, FRefreshThread, FVideoThread,
      FSubtitleThread;
  double fps_time_ = 0;
  std::atomic<double> fps_{0};
  int64_t frame_number_ = 0;
  std::atomic<int64_t> dropped_pictures_{0};

  // Input and decoders.
  AVFormatContext* FIc = nullptr;
  std::unique_ptr<StreamIo> stream_io_;
  const AVInputFormat* FFormat = nullptr;
  AVDictionary* format_opts = nullptr;
  AVDictionary* codec_opts = nullptr;
  std::atomic<std::shared_ptr<TAVPacketQueue>> FVideoQ;
  std::atomic<std::shared_ptr<TAVPacketQueue>> FAudioQ, FSubtitleQ;
  std::atomic<AVStream*> FVideoStream{nullptr}, FAudioStream{nullptr}, FSubtitleStream{nullptr};
  AVCodecContext* FVideoCodecCtx = nullptr;
  AVCodecContext* FAudioCodecCtx = nullptr;
  AVCodecContext* FSubtitleCodecCtx = nullptr;
  double max_frame_duration = 3600.0;
  bool FIsRealTime = false;
  std::atomic<bool> FSeekReq{false};
  std::atomic<int64_t> FSeekPos{0}, FSeekRel{0};
  bool FLastPaused = false;
  std::atomic<int> FReadPauseReturn{0};
  std::mutex wait_lock_;
  std::condition_variable continue_read_thread;
  std::atomic<bool> queue_attachments_req{false};
  std::atomic<double> frame_last_returned_time{0};
  std::atomic<double> frame_last_filter_delay{0};
  std::atomic<int> video_finished{0}, audio_finished{0};
  TClock audclk, vidclk, extclk;
  std::atomic<double> frame_timer{0};
  std::atomic<int> last_pkt_type_{0};
  std::atomic<bool> playing_{false};
  int infinite_buffer_ = -1;
  bool last_pkt_in_range_ = false;

  // Pictures.
  std::array<TVideoPicture, 4> FPictq{};
  int pictq_size = 0;  // guarded by FPictQMutex
  std::atomic<int> pictq_rindex{0}, pictq_windex{0}, pictq_rindex_shown{0};
  std::mutex refresh_lock_;  // held by the refresh side while it reads the picture slots
  std::mutex refresh_wait_lock_;
  std::condition_variable_any refresh_wake_;
  bool refresh_kick_ = false;  // guarded by refresh_wait_lock_
  int last_queued_serial_ = -1;  // the video decoding thread's
  std::mutex FPictQMutex;
  std::condition_variable FPictQCond;
  std::array<TSubPicture, 16> FSubpQ{};
  int FSubpQSize = 0;  // guarded by FSubpQMutex
  int FSubpQRindex = 0, FSubpQWindex = 0;
  std::mutex FSubpQMutex;
  std::condition_variable FSubpQCond;
  TVideoPicture* FCurrentVP = nullptr;
  AVFilterGraph* video_graph = nullptr;
  AVFilterContext* filt_src = nullptr;
  AVFilterContext* filt_out = nullptr;
  std::atomic<int> video_width_{0}, video_height_{0};  // after the chain
  int FSwsFlags = 4;
  PicturePainter painter_{FSwsFlags};  // main thread only

  // Sound.
  std::unique_ptr<MixerChannel> mixer_channel_;
  AVFilterGraph* agraph = nullptr;
  AVFilterContext* in_audio_filter = nullptr;
  AVFilterContext* out_audio_filter = nullptr;
  AVFilterContext* FVolumeCtx = nullptr;
  std::atomic<bool> volume_changed_{false};  // the audio thread applies Volume to the chain
  TAudioParams audio_tgt, audio_src, audio_filter_src;
  SwrContext* FSwrCtx = nullptr;
  AVFrame* FAudioFrame = nullptr;
  uint8_t* FAudioBuf = nullptr;
  std::vector<uint8_t> FAudioBuf1;
  std::array<uint8_t, 512> FSilenceBuf{};
  uint32_t FAudioBufSize = 0;
  uint32_t audio_buf_index = 0;
  int audio_write_buf_size = 0;
  int FAudioHWBufSize = 8192;
  bool audio_buf_frames_pending = false;
  bool audio_packet_pending_ = false;  // the decoder may give more frames of the packet sent
  int audio_pkt_temp_serial = -1;
  std::atomic<int> audio_last_serial{-1};
  int64_t audio_frame_next_pts = kNoTime;
  double audio_clock = 0;
  int audio_clock_serial = -1;
  double audio_diff_cum = 0;
  double audio_diff_avg_coef = 0;
  int audio_diff_avg_count = 0;
  double audio_diff_threshold = 0;
  bool audio_failed_ = false;  // the chain failed inside the callback: silence from then on
  // The device's last buffer was silence: there was no decoded sound to give.
  std::atomic<bool> audio_idle_{false};
  // When the state timer first saw the end flag waiting for the output to
  // drain; NaN while none waits. Main thread only.
  double finish_seen_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_PLAYER_H_
