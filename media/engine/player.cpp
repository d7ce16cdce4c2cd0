// TAVPlayer's public side: construction, opening and closing, transport,
// position, stream selection, filters and volume, metadata, logging and the
// two timers.
#include "media/engine/player.h"

#include <cmath>
#include <stdexcept>

#include "media/engine/avlib.h"
#include "media/engine/sdl_audio.h"
#include "media/engine/stream_protocol.h"
#include "platform/keep_awake.h"

namespace taliq::media::engine {

namespace {

// The empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last entry back in
// moves on to the next one.
void AppendDictionary(std::vector<std::string>& lines, const AVDictionary* dictionary) {
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av.av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    lines.push_back(std::string(entry->key) + "=" + entry->value);
}

// The packet borrows the text without a buffer reference, so the text must outlive it. The address
// of the text is what a queue later compares to recognise a dequeued marker, so each marker needs
// a text of its own.
AVPacket* MakeMarker(const char* text) {
  AVPacket* packet = av.av_packet_alloc();
  if (!packet) throw std::bad_alloc();
  packet->data = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  packet->size = 0;
  return packet;
}

constexpr char kFlushText[] = "FLUSH";
constexpr char kEofText[] = "EOF";

}  // namespace

// Text of blanks alone gives an empty string. For "  mp4 " the first kept index is 2 and the last
// 4, so three characters are returned.
std::string TrimBlank(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Rounds to the nearest multiple of 16, not always up, and never below 16: 854 becomes 848, 856
// becomes 864 and 5 becomes 16.
int32_t Width16(int32_t width) { return std::max(16, (width + 8) / 16 * 16); }

// Metadata is collected only when a decoder is found; otherwise both the codec name and the
// metadata lines stay empty.
TAVStreamProperties::TAVStreamProperties(AVStream* stream) : stream_(stream) {
  if (const AVCodec* codec = av.avcodec_find_decoder(stream->codecpar->codec_id)) {
    codec_name_ = codec->name;
    AppendDictionary(metas_, stream->metadata);
  }
}

TAVPlayer::TAVPlayer() : main_(platform::InstalledMainThread()) {
  // Checked before the SDL libraries are loaded, because the destructor that unloads them does not
  // run when a constructor throws.
  if (!main_) throw std::logic_error("TAVPlayer needs an installed main-thread loop");
  LoadSDLLibs();
  // The log bridge holds a reference while a message is delivered; the
  // player outlives every thread that logs through it.
  self_logger_ = std::shared_ptr<IAVLogger>(this, [](IAVLogger*) {});
  FFlushPkt = MakeMarker(kFlushText);
  FEofPkt = MakeMarker(kEofText);
  activity_timer_ = main_->StartTimer(std::chrono::milliseconds(30000), [this] { OnTimer(); });
}

TAVPlayer::~TAVPlayer() {
  // The timer's callback uses this object, so it stops before anything is torn down.
  main_->StopTimer(activity_timer_);
  CloseMovie();
  if (FAudioFrame) av.av_frame_free(&FAudioFrame);
  FreeSwrCtx();
  // The markers are freed only after CloseMovie has let go of the queues that point at them. Their
  // data is cleared first because it points at a string constant.
  for (AVPacket** marker : {&FFlushPkt, &FEofPkt}) {
    (*marker)->data = nullptr;
    av.av_packet_free(marker);
  }
  if (codec_opts) av.av_dict_free(&codec_opts);
  UnloadSDLLibs();
}

// Runs the call in place when already on the main thread. The stop token comes from the opening
// thread, and is an empty one for a blocking open.
void TAVPlayer::RunOnMain(const std::function<void()>& call, std::stop_token stop) {
  if (main_->IsMainThread())
    call();
  else
    main_->RunSync(call, stop);
}

bool TAVPlayer::Playing() const { return playing_; }

void TAVPlayer::OpenMovie(const std::string& movie, bool paused, bool block) {
  CloseMovie();
  // CloseMovie leaves the abort flag raised, so it is cleared only after that call. The settings
  // below are stored before the thread starts, because that thread reads them.
  FAbortRequest = false;
  FMovie = movie;
  FInitPaused = paused;
  FBlockOpen = block;
  if (block) {
    OpenMovieInternal({});
  } else {
    FOpenThread = std::make_unique<PlayerThread>(
        [this](std::stop_token stop) { OpenMovieInternal(stop); });
    FOpenThread->Start();
  }
}

// Runs on the caller's thread for a blocking open and on FOpenThread otherwise. Exceptions from
// the opening steps become text in `failure`; a blocking open then throws it as a new exception,
// while the other kind reports it through OnConnectionError.
void TAVPlayer::OpenMovieInternal(std::stop_token stop) {
  std::string failure;
  {
    ScopedLogger logger(self_logger_);
    try {
      FFormat = nullptr;
      const std::string format = TrimBlank(InputFormat);
      if (!format.empty()) FFormat = av.av_find_input_format(format.c_str());
      if (!Stream_Open()) throw std::runtime_error("Failed to initialize Video!");
      if (FInitPaused) Pause();
      RunOnMain([this] { if (OnStart) OnStart(); }, stop);
    } catch (const std::exception& e) {
      failure = e.what();
      // An empty text means success further down, so an exception without words is stored as a
      // blank.
      if (failure.empty()) failure = " ";
    }
  }
  if (failure.empty()) {
    // A movie opened paused is stepped once, so that its first picture appears before it rests
    // again.
    if (FInitPaused) StepForward();
    RunOnMain([this] {
      if (!state_timer_ && !FAbortRequest)
        state_timer_ = main_->StartTimer(std::chrono::milliseconds(50), [this] { OnStateTimer(); });
    }, stop);
    FBlockOpen = true;
    return;
  }
  // What the failed open made goes at once, not at the next open.
  const std::string last_error = LastErrorMessage();
  // ReleaseOpen and not CloseMovie: in a non-blocking open this code runs on FOpenThread, and
  // CloseMovie would make that thread join itself.
  ReleaseOpen();
  if (!FBlockOpen) {
    FBlockOpen = true;
    {
      // The lock ends before the callback below, whose argument takes it again through
      // LastErrorMessage.
      std::lock_guard lock(error_lock_);
      FLastErrorMessage = TrimBlank(failure).empty() ? "Failed to open the video" : failure;
    }
    RunOnMain([this] { if (OnConnectionError) OnConnectionError(LastErrorMessage()); }, stop);
    return;
  }
  throw std::runtime_error("Failed to open the file:" + failure + " " + last_error);
}

// The abort flag goes up before the join, so that an open still in progress can see it. The
// opening thread has to be gone before the rest is released, since it creates what is released
// here.
void TAVPlayer::CloseMovie() {
  ScopedLogger logger(self_logger_);
  FAbortRequest = true;
  if (FOpenThread) {
    FOpenThread->Join();
    FOpenThread.reset();
  }
  ReleaseOpen();
  painter_.Reset();
  // Stopped after the join, because the opening thread is what starts this timer.
  if (state_timer_) main_->StopTimer(state_timer_);
  state_timer_ = 0;
}

// Tears down in a fixed order: raise the flag, wake the waiters, join the reading and refresh
// threads, abort the queues, and only then free the contexts, queues and input they worked on. It
// may run with nothing open, as OpenMovie calls it through CloseMovie before each open.
void TAVPlayer::ReleaseOpen() {
  // Remembered now because FIc is null after the input is closed. Without an open input the
  // bitmaps keep their size, for example the one SetCoverImage gave them.
  const bool was_open = FIc != nullptr;
  FAbortRequest = true;
  continue_read_thread.notify_all();
  WakeRefresh();
  {
    // With the mutex held, a thread that tests the flag under it is either already waiting, and
    // gets woken, or has yet to test and will see the flag raised.
    std::lock_guard lock(FPictQMutex);
    FPictQCond.notify_all();
  }
  if (FReadThread) FReadThread->Join();
  if (FRefreshThread) FRefreshThread->Join();
  FReadThread.reset();
  FRefreshThread.reset();
  // An aborted queue makes a blocked Get return -1, so no consumer is left waiting when the
  // contexts are freed.
  for (const auto& queue : {VideoQ(), AudioQ(), SubtitleQ()})
    if (queue) queue->Abort();
  FreeVideoCtx();
  FreeAudioCtx();
  FreeSubtitleCtx();
  FVideoQ.store(nullptr);
  FAudioQ.store(nullptr);
  FSubtitleQ.store(nullptr);
  FreePictureSlots();
  if (was_open) {
    std::lock_guard lock(FMutex);
    for (Bitmap* bitmap : FBitmapList) {
      std::lock_guard pixels(bitmap->Lock());
      bitmap->SetSize(0, 0);
    }
  }
  FlushSubtitleQueue();
  FVideoIdxList.clear();
  FAudioIdxList.clear();
  FSubtitleIdxList.clear();
  FVideoPropList.clear();
  FAudioPropList.clear();
  FSubtitlePropList.clear();
  DestroyVideoFilterGraph();
  DestroyAudioFilterGraph();
  if (format_opts) av.av_dict_free(&format_opts);
  // The input is closed before stream_io_, the source of an in-memory movie, which it could still
  // use while closing.
  if (FIc) av.avformat_close_input(&FIc);
  stream_io_.reset();
  FStep = 0;
  FPaused = false;
  playing_ = false;
  fps_ = 0;
  frame_number_ = 0;
  video_width_ = video_height_ = 0;
}

// Play and Pause test FPaused first because the call they share is a toggle: a second Play would
// otherwise pause.
void TAVPlayer::Play() {
  if (!FPaused) return;
  stream_toggle_pause();
  FStep = 0;
}

void TAVPlayer::Pause() {
  if (FPaused) return;
  stream_toggle_pause();
  FStep = 0;
}

// Bit 2 marks a pending video step and bit 1 an audio step, so a movie with both gets 3 and one
// with sound alone gets 1. CheckStep ends the step and pauses again.
void TAVPlayer::StepForward() {
  // The step is marked before playback resumes: the refresh and audio
  // threads run on their own, and one that saw playback without the mark
  // would drop late pictures or play on for as long as the gap lasted.
  FStep |= (FVideoStream.load() ? 2 : 0) | (FAudioStream.load() ? 1 : 0);
  if (FPaused) stream_toggle_pause();
}

void TAVPlayer::CheckStep() {
  // A step ends at the first picture shown, or at the first audio frame
  // when there is no video.
  FStep = 0;
  if (!FPaused) stream_toggle_pause();
}

// Seconds since StartTime, which is in microseconds: a clock of 12.5 with a StartTime of 2000000
// gives 10.5. A clock not yet set counts as 0, negative results become 0, and the duration is the
// upper limit unless it is unknown or the stream is infinite.
double TAVPlayer::Position() {
  // Closed, the clocks keep whatever the last movie left and its queues are
  // gone (their serial reads as "none", which can match a clock never set).
  if (!playing_) return 0;
  const double start = StartTime == kNoTime ? 0.0 : static_cast<double>(StartTime);
  const double duration = duration_;
  const double limit = duration >= 0 && !infinite_ ? duration : std::numeric_limits<double>::max();
  double clock = get_master_clock();
  if (std::isnan(clock)) clock = 0;
  double position = clock - start / 1000000.0;
  if (position >= limit) position = limit;
  return position > 0 ? position : 0;
}

// Seeks with an absolute target and a distance, both in microseconds, and does nothing without an
// open input. With StartTime at 2 s and the position at 10, asking for 30 gives a target of 32 s
// and a distance of 20 s, provided the input's own start time is not past 10 s.
void TAVPlayer::SetPosition(double seconds) {
  if (!FIc) return;
  double current = Position();
  if (FIc->start_time != AV_NOPTS_VALUE &&
      static_cast<double>(FIc->start_time) / 1000000.0 > current)
    current = static_cast<double>(FIc->start_time) / 1000000.0;
  const double start = StartTime == kNoTime ? 0.0 : static_cast<double>(StartTime) / 1000000.0;
  const double target = seconds + start;
  current += start;
  stream_seek(static_cast<int64_t>(target * 1000000.0),
              static_cast<int64_t>((target - current) * 1000000.0));
}

// `index` counts within the video streams and is not the stream's number in the file. Only a
// request is recorded here; the position is saved before the flag goes up, so that code acting on
// the flag finds it ready.
void TAVPlayer::SetVideoStreamIndex(int index) {
  if (index == video_index_) return;
  video_index_ = index;
  FSavedPosition = Position();
  FVideoStreamChanged = true;
}

void TAVPlayer::SetAudioStreamIndex(int index) {
  if (index == audio_index_) return;
  audio_index_ = index;
  FSavedPosition = Position();
  FAudioStreamChanged = true;
}

void TAVPlayer::SetSubtitleStreamIndex(int index) {
  if (index == subtitle_index_) return;
  subtitle_index_ = index;
  FSubtitleStreamChanged = true;
}

// Turns the index among video streams into the file's stream number: with the list 0, 3 an index
// of 1 gives 3. An index outside the list gives -1.
int TAVPlayer::GetVideoStream() const {
  const int index = video_index_;
  return index >= 0 && index < VideoStreamCount() ? FVideoIdxList[index] : -1;
}

int TAVPlayer::GetAudioStream() const {
  const int index = audio_index_;
  return index >= 0 && index < AudioStreamCount() ? FAudioIdxList[index] : -1;
}

int TAVPlayer::GetSubtitleStream() const {
  const int index = subtitle_index_;
  return index >= 0 && index < SubtitleStreamCount() ? FSubtitleIdxList[index] : -1;
}

// Erasing moves later entries down: from 0, 2, 5 with index 1 the list becomes 0, 5, and index 1
// now means stream 5. Indexes kept from before are therefore no longer valid.
void TAVPlayer::DisableCurrVideoStream() {
  if (video_index_ >= 0 && video_index_ < VideoStreamCount())
    FVideoIdxList.erase(FVideoIdxList.begin() + video_index_);
  video_index_ = -1;
  FVideoStream = nullptr;
}

void TAVPlayer::DisableCurrAudioStream() {
  if (audio_index_ >= 0 && audio_index_ < AudioStreamCount())
    FAudioIdxList.erase(FAudioIdxList.begin() + audio_index_);
  audio_index_ = -1;
  FAudioStream = nullptr;
}

void TAVPlayer::DisableCurrSubtitleStream() {
  if (subtitle_index_ >= 0 && subtitle_index_ < SubtitleStreamCount())
    FSubtitleIdxList.erase(FSubtitleIdxList.begin() + subtitle_index_);
  subtitle_index_ = -1;
  FSubtitleStream = nullptr;
}

void TAVPlayer::SetVideoFilters(const std::string& text) {
  std::lock_guard lock(filters_lock_);
  // Setting the same text again raises no flag, so the filters are not marked as changed for
  // nothing.
  if (text == video_filters_) return;
  video_filters_ = text;
  FVideoFiltersChanged = true;
}

void TAVPlayer::SetAudioFilters(const std::string& text) {
  std::lock_guard lock(filters_lock_);
  if (text == audio_filters_) return;
  audio_filters_ = text;
  FAudioFiltersChanged = true;
}

void TAVPlayer::SetVolume(double gain) {
  // The gain is stored before the flag, so a thread that sees the flag reads the new value.
  volume_ = gain;
  volume_changed_ = true;
}

// The lines are gathered without the lock, container first and then the chosen streams, and moved
// in under it, so readers of Metadatas wait only for the move.
void TAVPlayer::UpdateMetaDatas() {
  std::vector<std::string> lines;
  if (FIc) {
    AppendDictionary(lines, FIc->metadata);
    for (AVStream* stream : {FVideoStream.load(), FAudioStream.load(), FSubtitleStream.load()})
      if (stream) AppendDictionary(lines, stream->metadata);
  }
  std::lock_guard lock(metadata_lock_);
  FMetadatas = std::move(lines);
}

std::vector<std::string> TAVPlayer::Metadatas() const {
  std::lock_guard lock(metadata_lock_);
  return FMetadatas;
}

namespace {

std::string ProtocolOption(const AVFormatContext* input, const char* name) {
  if (!input || !input->pb || !input->pb->opaque) return {};
  // The private data of the URL context behind the input's byte stream.
  uint8_t* value = nullptr;
  // av_opt_get allocates the string it returns, so it is copied and then released with av_free.
  if (av.av_opt_get(input->pb->opaque, name, AV_OPT_SEARCH_CHILDREN, &value) < 0 || !value)
    return {};
  std::string text(reinterpret_cast<char*>(value));
  av.av_free(value);
  return text;
}

}  // namespace

std::string TAVPlayer::GetShoutcastMetaHeader() const {
  if (stream_io_) return {};  // an in-memory stream has no protocol context
  return ProtocolOption(FIc, "icy_metadata_headers");
}

std::string TAVPlayer::GetShoutcastMeta() const {
  if (stream_io_) return {};
  return ProtocolOption(FIc, "icy_metadata_packet");
}

double TAVPlayer::VideoFrameRate() const {
  AVStream* stream = FVideoStream;
  // A zero denominator marks an unknown rate and must not reach the division. A rate of 30000/1001
  // gives about 29.97.
  if (!stream || stream->r_frame_rate.den == 0) return 0;
  return av_q2d(stream->r_frame_rate);
}

// A size set during playback wins over the one in the stream's parameters; without a video stream
// the answer is 0.
int TAVPlayer::VideoWidth() const {
  if (!FVideoStream.load()) return 0;
  if (video_width_ > 0) return video_width_;
  return FVideoStream.load()->codecpar->width;
}

int TAVPlayer::VideoHeight() const {
  if (!FVideoStream.load()) return 0;
  if (video_height_ > 0) return video_height_;
  return FVideoStream.load()->codecpar->height;
}

std::string TAVPlayer::LastErrorMessage() const {
  std::lock_guard lock(error_lock_);
  return FLastErrorMessage;
}

void TAVPlayer::DoLog(int level, const std::string& message) {
  // FFmpeg's levels fall as severity rises, so this keeps fatal and panic messages as well as
  // errors, but not warnings. The lock is released before OnLog, so a handler can call
  // LastErrorMessage.
  if (level <= AV_LOG_ERROR) {
    std::lock_guard lock(error_lock_);
    FLastErrorMessage = message;
  }
  if (OnLog) OnLog(level, message);
}

// The qualifier is needed: inside the class the plain name would find this member and not the
// function that takes a level.
int TAVPlayer::GetLogLevel() { return engine::GetLogLevel(LogLevel); }

// A stream counts as drained when its decoder finished the queue's current serial and nothing is
// left to show or play. A finish from before a flush carries an older serial and does not count.
// Absent or disabled streams are no obstacle.
bool TAVPlayer::OutputDrained() {
  if (FVideoStream.load() && !DisableVideo) {
    if (video_finished != VideoQ()->Serial() || pictq_nb_remaining() > 0) return false;
  }
  if (FAudioStream.load() && !DisableAudio) {
    if (audio_finished != AudioQ()->Serial() || !audio_idle_) return false;
  }
  return true;
}

void TAVPlayer::OnStateTimer() {
  // The end marker reaches a decoder while pictures wait in their queue and
  // sound in the device: the end is told once they are out, or at the
  // latest kDrainLimit later (a play range that ends inside the file never
  // drains its decoders).
  constexpr double kDrainLimit = 2.0;
  if (FPlaybackFinished && Playing()) {
    const double now = Now();
    // NaN means no end is being waited for, so the time is taken only at the first tick that sees
    // the flag. If that was at 100.0, the end is told at the first tick with drained output, or
    // from 102.0 on.
    if (std::isnan(finish_seen_)) finish_seen_ = now;
    if (!OutputDrained() && now - finish_seen_ < kDrainLimit) return;
  }
  finish_seen_ = std::numeric_limits<double>::quiet_NaN();
  // The exchange clears the flag as it reads it, so one end is told once. A flag found while not
  // playing is dropped without a call.
  if (FPlaybackFinished.exchange(false) && Playing() && OnPlaybackFinished) OnPlaybackFinished();
}

void TAVPlayer::OnTimer() {
  if (Playing()) platform::KeepUserActive();
}

// FMutex is taken before the bitmap's own lock, as in ReleaseOpen and SetCoverImage; the reverse
// order in one place could deadlock. While the video size is unknown the bitmap is left as it is.
void TAVPlayer::RegisterBitmap(Bitmap* bitmap) {
  std::lock_guard lock(FMutex);
  FBitmapList.push_back(bitmap);
  const int width = VideoWidth();
  const int height = VideoHeight();
  if (width > 0 && height > 0) {
    std::lock_guard pixels(bitmap->Lock());
    bitmap->SetSize(Width16(width), height);
  }
}

// Call this before the bitmap is destroyed, because the list holds plain pointers. Taking FMutex
// waits out a resize that is still going through the list.
void TAVPlayer::UnregisterBitmap(Bitmap* bitmap) {
  std::lock_guard lock(FMutex);
  std::erase(FBitmapList, bitmap);
}

void TAVPlayer::SetCoverImage(int32_t width, int32_t height, std::vector<uint8_t> pixels) {
  std::lock_guard lock(FMutex);
  cover_width_ = width;
  cover_height_ = height;
  cover_pixels_ = std::move(pixels);
  for (Bitmap* bitmap : FBitmapList) {
    std::lock_guard guard(bitmap->Lock());
    // The cover's width is used as given, without the rounding that RegisterBitmap applies.
    bitmap->SetSize(width, height);
  }
}

// An average since the first counted picture, over whole seconds and at least one: 75 pictures
// after 3.4 s give 75 / 3 = 25. ReleaseOpen sets the count to 0, which restarts the clock for the
// next movie.
void TAVPlayer::FpsAccount() {
  const double now = Now();
  if (frame_number_ == 0) fps_time_ = now;
  ++frame_number_;
  const double seconds = std::max(1.0, std::floor(now - fps_time_));
  fps_ = static_cast<double>(frame_number_) / seconds;
}

}  // namespace taliq::media::engine
