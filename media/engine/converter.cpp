/*
 * Runs one conversion at a time on a separate thread and keeps its state, semaphore count and
 * callbacks in step. Convert starts RunThread, whose ConvertAV goes through SetUp, transcode and
 * ffmpeg_cleanup; an exception from the first two takes the failure path instead. Callers steer
 * the thread through state_, guarded by state_mutex_ and announced on state_changed_, while
 * destruction also requests the stop token, which ends waits that don't look at the state. Both
 * endings free the tables, give back a held count and then set csNone, which is what lets Convert
 * be called again.
 */
#include "media/engine/converter.h"

#include <cfenv>
#include <chrono>
#include <cmath>

#include "media/engine/avlib.h"
#include "media/engine/cmd_utils.h"
#include "platform/main_thread.h"
#include "platform/message_box.h"

namespace taliq::media::engine {

std::mutex& AVConverterLock() {
  static std::mutex lock;
  return lock;
}

// Hands the log bridge a logger that outlives any message being delivered.
class TAVConverter::Logger : public IAVLogger {
 public:
  explicit Logger(TAVConverter* owner) : owner_(owner) {}
  void DoLog(int level, const std::string& message) override { owner_->DoLog(level, message); }
  // The qualifier is needed because this member hides the free function of the same name. The
  // level is read on each call, so SetLogLevel takes effect during a conversion.
  int GetLogLevel() override { return engine::GetLogLevel(owner_->LogLevel()); }

 private:
  TAVConverter* owner_;
};

TAVConverter::TAVConverter() : logger_(std::make_shared<Logger>(this)) {
  LoadLibs();
  init_opts();
}

TAVConverter::~TAVConverter() {
  // The thread uses the tables and option objects, so it ends first; uninit_opts still calls
  // FFmpeg, so the libraries go last.
  StopAndWait();
  tables_.Release();
  uninit_opts();
  UnloadLibs();
}

void TAVConverter::StopAndWait() {
  if (!thread_.joinable()) return;
  // AcquireSemaphore's wait looks at the token and not at the state, so storing csStopped alone
  // would leave it waiting.
  stop_source_.request_stop();
  {
    std::lock_guard lock(state_mutex_);
    const TAVConvertState state = state_.load();
    if (state == TAVConvertState::csRunning || state == TAVConvertState::csPaused ||
        state == TAVConvertState::csWaiting) {
      state_.store(TAVConvertState::csStopped);
    }
  }
  state_changed_.notify_all();
  platform::MainThread* main = platform::InstalledMainThread();
  if (main != nullptr && main->IsMainThread()) {
    // The conversion thread may be inside RunSync, waiting for this very thread; a plain join here
    // would then block both.
    main->WaitWhileServing([this] { return thread_done_.load(); });
  }
  thread_.join();
}

void TAVConverter::Convert(ConvertSemaphore* sem) {
  if (state_.load() != TAVConvertState::csNone) {
    throw ConvertError("A conversion is already running");
  }
  // The previous conversion has reported its end; only its last steps remain.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(state_mutex_);
    sem_ = sem;
    sem_held_ = false;
    sem_given_back_ = false;
    state_.store(TAVConvertState::csRunning);
  }
  // A requested stop cannot be withdrawn, so each conversion gets a fresh source.
  stop_source_ = std::stop_source();
  // Cleared before the thread exists; done afterwards, it could overwrite the true that a quick
  // thread had already set.
  thread_done_.store(false);
  thread_ = std::thread([this] { RunThread(); });
}

void TAVConverter::Stop() {
  {
    std::lock_guard lock(state_mutex_);
    const TAVConvertState state = state_.load();
    if (state == TAVConvertState::csRunning) {
      state_.store(TAVConvertState::csStopped);
    } else if (state == TAVConvertState::csPaused) {
      state_.store(TAVConvertState::csStopped);
      // Pause has already returned the count. Forgetting the semaphore makes a later
      // AcquireSemaphore return at once, and one that is waiting now hands back what it gets.
      sem_ = nullptr;
    }
  }
  state_changed_.notify_all();
}

void TAVConverter::Pause() {
  std::lock_guard lock(state_mutex_);
  if (state_.load() != TAVConvertState::csRunning) return;
  state_.store(TAVConvertState::csPaused);
  // Only a count this conversion holds is given back.
  if (sem_ != nullptr && sem_held_) {
    sem_held_ = false;
    sem_given_back_ = true;
    sem_->release();
  }
}

void TAVConverter::Resume() {
  {
    std::lock_guard lock(state_mutex_);
    if (state_.load() != TAVConvertState::csPaused) return;
    state_.store(TAVConvertState::csRunning);
  }
  state_changed_.notify_all();
}

bool TAVConverter::TransitionState(TAVConvertState from, TAVConvertState to) {
  std::lock_guard lock(state_mutex_);
  if (state_.load() != from) return false;
  state_.store(to);
  return true;
}

void TAVConverter::SetState(TAVConvertState state) {
  {
    std::lock_guard lock(state_mutex_);
    state_.store(state);
  }
  state_changed_.notify_all();
}

int32_t TAVConverter::Progress() const {
  const double d = Duration();
  const double c = ConvertedDuration();
  const int64_t s = options_.StartTime;
  // A RecordingTime of 0 means no limit. With a duration of 60 s, StartTime 10000000 and 25 s
  // converted, span is 50000000 and the result 50; with no start and no limit, 25 s of 60 gives
  // 41.67, rounded to 42.
  const int64_t r = options_.RecordingTime == 0 ? kMaxInt64 : options_.RecordingTime;
  // Rounding to nearest, halves to even.
  if (s <= 0 && d * 1000000.0 <= static_cast<double>(r)) {
    if (d <= 0) return 0;
    return static_cast<int32_t>(std::nearbyint(c / d * 100.0));
  }
  const int64_t span =
      std::min<int64_t>(r, static_cast<int64_t>(std::nearbyint(d * 1000000.0)) - s);
  if (span <= 0) return 0;
  return static_cast<int32_t>(std::nearbyint(c * 100.0 * 1000000.0 / static_cast<double>(span)));
}

std::string TAVConverter::LastErrorMessage() const {
  std::lock_guard lock(error_text_mutex_);
  return last_error_message_;
}

void TAVConverter::SetLastErrorMessage(std::string text) {
  std::lock_guard lock(error_text_mutex_);
  last_error_message_ = std::move(text);
}

int64_t TAVConverter::GetUsedTime() const { return (LastTime() - StartTime()) / 1000000; }

int64_t TAVConverter::GetLeftTime() const {
  const int64_t progress = Progress();
  if (progress <= 0) return 362439;
  // Multiplying first keeps integer precision: 30 s used at 40 percent gives 30 * 60 / 40 = 45.
  return GetUsedTime() * (100 - progress) / progress;
}

void TAVConverter::Reset() {
  video_size_.store(0);
  timer_start_.store(0);
  last_time_.store(0);
  converted_duration_.store(0.0);
}

void TAVConverter::SetStatistics(int64_t target_size, int64_t source_size, double bitrate,
                                 int64_t last_time) {
  target_file_size_.store(target_size);
  source_file_size_.store(source_size);
  bitrate_.store(bitrate);
  last_time_.store(last_time);
}

void TAVConverter::DoLog(int level, const std::string& text) {
  // FFmpeg's more severe levels have smaller numbers, so errors and worse replace the text that
  // DoError later shows.
  if (level <= AV_LOG_ERROR) SetLastErrorMessage(text);
  if (OnLog) OnLog(*this, level, text);
}

bool TAVConverter::HandOff(const std::function<void()>& call) {
  platform::MainThread* main = platform::InstalledMainThread();
  if (options_.Synchronous || main == nullptr || main->IsMainThread()) {
    call();
    return true;
  }
  return main->RunSync(call, stop_source_.get_token());
}

// --- Notifications ---

void TAVConverter::DoError() {
  bool handled = false;
  if (OnError) OnError(*this, error_msg_, LastErrorMessage(), handled);
  if (!handled) platform::ShowMessageBox(error_msg_ + ":" + LastErrorMessage());
}

void TAVConverter::ReportError(const std::string& message) {
  error_msg_ = message;
  try {
    HandOff([this] { DoError(); });
  } catch (...) {
    // A failing error handler must not end the thread; the error stands.
  }
}

void TAVConverter::DoProgress() {
  if (!OnProgress) return;
  try {
    OnProgress(*this);
  } catch (const std::exception& e) {
    platform::ShowMessageBox(e.what());
  }
}

void TAVConverter::DoStop() {
  if (OnStopped) OnStopped(*this);
}

void TAVConverter::DoConvertComplete() {
  try {
    if (OnComplete) OnComplete(*this);
  } catch (...) {
    // A completion handler's failure is swallowed.
  }
}

void TAVConverter::DoVideoBuffer(OutputStream& ost, double time_stamp) {
  // Reset for each frame, so a handler's earlier change does not count for this one.
  buffer_modified_ = false;
  curr_ost_ = &ost;
  if (OnVideoBuffer && ost.bitmap) OnVideoBuffer(*this, *ost.bitmap, time_stamp, buffer_modified_);
}

// --- The loop's pause and stop ---

bool TAVConverter::HonourPauseAndStop() {
  const std::stop_token stop = stop_source_.get_token();
  // A pause that comes again while the semaphore is awaited is waited out too.
  while (State() == TAVConvertState::csPaused && !stop.stop_requested()) {
    platform::MainThread* main = platform::InstalledMainThread();
    const bool hand_passes = !options_.Synchronous && main != nullptr;
    std::unique_lock lock(state_mutex_);
    while (state_.load() == TAVConvertState::csPaused && !stop.stop_requested()) {
      if (hand_passes) {
        // Events processed on the main thread may call Resume or Stop, which need this mutex;
        // holding it across RunSync would block them.
        lock.unlock();
        main->RunSync([main] { main->ProcessEvents(); }, stop);
        lock.lock();
        state_changed_.wait_for(lock, std::chrono::milliseconds(10));
      } else {
        state_changed_.wait_for(lock, std::chrono::milliseconds(50));
      }
    }
    lock.unlock();
    if (State() == TAVConvertState::csRunning) AcquireSemaphore(false);
  }
  // A pause and a resume that both came between two steps still gave the
  // count back.
  bool given_back = false;
  {
    std::lock_guard lock(state_mutex_);
    // AcquireSemaphore clears sem_given_back_ once it holds a count, so a pause already dealt with
    // in the loop above does not take a second one.
    given_back = sem_given_back_ && state_.load() == TAVConvertState::csRunning;
  }
  if (given_back) AcquireSemaphore(false);
  if (State() == TAVConvertState::csStopped || stop.stop_requested()) {
    try {
      HandOff([this] { DoStop(); });
    } catch (...) {
      // The stop goes on whatever the handler did.
    }
    return true;
  }
  return false;
}

void TAVConverter::AcquireSemaphore(bool show_waiting) {
  ConvertSemaphore* sem = nullptr;
  {
    std::lock_guard lock(state_mutex_);
    // The pointer is copied so that the wait below runs without the lock and Pause, Resume and
    // Stop can proceed meanwhile.
    sem = sem_;
    if (sem == nullptr || sem_held_) return;
    if (show_waiting && state_.load() == TAVConvertState::csRunning) {
      state_.store(TAVConvertState::csWaiting);
    }
  }
  const std::stop_token stop = stop_source_.get_token();
  // Waiting in 20 ms slices lets the loop notice a stop request. During set-up the exception
  // reaches ConvertAV, which then reports a stop and not an error.
  while (!sem->try_acquire_for(std::chrono::milliseconds(20))) {
    if (stop.stop_requested()) throw ConvertError("The conversion was stopped");
  }
  std::lock_guard lock(state_mutex_);
  // Paused again, or stopped from a pause, while this waited: the count goes
  // back at once.
  if (sem_ != sem || (!show_waiting && state_.load() == TAVConvertState::csPaused)) {
    sem->release();
    return;
  }
  sem_held_ = true;
  sem_given_back_ = false;
  // StopAndWait may have stored csStopped during the wait; that value must survive, so just
  // csWaiting turns back to csRunning.
  if (show_waiting && state_.load() == TAVConvertState::csWaiting) {
    state_.store(TAVConvertState::csRunning);
  }
}

void TAVConverter::ReleaseHeldSemaphore() {
  std::lock_guard lock(state_mutex_);
  if (sem_ != nullptr && sem_held_) sem_->release();
  sem_held_ = false;
}

// --- The conversion thread ---

void TAVConverter::RunThread() {
  {
    ScopedLogger registration(logger_);
    try {
      ConvertAV();
    } catch (...) {
      // Not a failure with a message: nothing to report, but the next
      // conversion must still start from empty tables.
      tables_.Release();
      ReleaseHeldSemaphore();
      SetState(TAVConvertState::csNone);
    }
  }
  thread_done_.store(true);
  if (platform::MainThread* main = platform::InstalledMainThread()) main->NotifyStateChanged();
}

void TAVConverter::ConvertAV() {
  const auto fail = [this](const std::string& message) {
    tables_.Release();
    // Rebuilding the defaults also frees format_opts_ and codec_opts_, so options gathered by a
    // broken set-up do not carry over into the next conversion.
    uninit_opts();
    init_opts();
    if (StopAsked(this) != 0) {
      // A stop that cut the work short (an input that was still opening, a
      // read it interrupted) ends as a stop, not as a failure.
      try {
        HandOff([this] { DoStop(); });
      } catch (...) {
        // The stop goes on whatever the handler did.
      }
      HandOff([this] { DoConvertComplete(); });
    } else {
      ReportError(message);
    }
    // The count goes back before csNone: from then on Convert may store a new semaphore and clear
    // sem_held_, and the old count would be lost.
    ReleaseHeldSemaphore();
    SetState(TAVConvertState::csNone);
  };
  try {
    SetUp();
  } catch (const std::exception& e) {
    fail(e.what());
    return;
  }
  try {
    transcode();
  } catch (const std::exception& e) {
    fail(e.what());
    return;
  }
  ffmpeg_cleanup();
}

int TAVConverter::StopAsked(void* converter) {
  const auto* self = static_cast<const TAVConverter*>(converter);
  return self->State() == TAVConvertState::csStopped || self->stop_source_.stop_requested() ? 1 : 0;
}

void TAVConverter::ffmpeg_cleanup() {
  tables_.Release();
  Reset();
  // Reset has already run, so Progress and GetUsedTime read 0 in the handler. The state is not yet
  // csNone, so a Convert called from it throws.
  HandOff([this] { DoConvertComplete(); });
  ReleaseHeldSemaphore();
  SetState(TAVConvertState::csNone);
}

void TAVConverter::SetUp() {
  ResetOutputParams();
  if (input_files_.Empty()) throw ConvertError("At least one input file must be specified");
  InitFormat();
  // The semaphore is taken before the process-wide lock; in the other order, a converter waiting
  // for its turn would hold up the set-up of those that already have theirs.
  AcquireSemaphore(true);
  std::lock_guard lock(AVConverterLock());
  ApplyAdvancedOptions(options_.InputOptions);
  for (size_t i = 0; i < input_files_.Count(); ++i) open_input_file(static_cast<int>(i));
  opt_map();
  // The audio rate goes in as "ab" and the video rate as "b", since filter_codec_opts keeps a
  // plain "b" from audio coders. A rate of 0 sets no option.
  if (options_.AudioOptions().Bitrate != 0) {
    options_.SetAdvancedOption("ab", std::to_string(options_.AudioOptions().Bitrate));
  }
  if (options_.VideoOptions().Bitrate != 0) {
    options_.SetAdvancedOption("b", std::to_string(options_.VideoOptions().Bitrate));
  }
  if (options_.ThreadCount != 1) {
    options_.SetAdvancedOption("threads", std::to_string(options_.ThreadCount));
  }
  for (const std::string& line : options_.FilterOptions().ComplexFilters.Lines()) {
    opt_filter_complex(line);
  }
  ApplyAdvancedOptions(options_.OutputOptions);
  for (const TSScaleItem* item : options_.InputTSScale) {
    if (item == nullptr || item->stream_index < 0 ||
        static_cast<size_t>(item->stream_index) >= tables_.input_streams.size()) {
      continue;
    }
    tables_.input_streams[static_cast<size_t>(item->stream_index)]->ts_scale = item->scale;
  }
  if (configure_complex_filters() < 0) throw ConvertError("Error configuring filters.");
  for (size_t i = 0; i < output_files_.Count(); ++i) open_output_file(static_cast<int>(i));
}

void TAVConverter::InitFormat() {
  // Cleared first so that an empty OutputFormat does not keep the previous conversion's format.
  file_oformat_ = nullptr;
  if (options_.OutputFormat.empty()) return;
  file_oformat_ = av.av_guess_format(options_.OutputFormat.c_str(), nullptr, nullptr);
  if (file_oformat_ == nullptr) {
    throw ConvertError("Unknown Output format " + options_.OutputFormat);
  }
}

// --- Default option objects and raw options ---

void TAVConverter::init_opts() {
  for (size_t i = 0; i < avcodec_opts_.size(); ++i) {
    avcodec_opts_[i] = av.avcodec_alloc_context3(nullptr);
    // The slot number doubles as the media type: slot 0 is video and slot 1 audio in FFmpeg's
    // AVMediaType.
    if (avcodec_opts_[i] != nullptr) avcodec_opts_[i]->codec_type = static_cast<AVMediaType>(i);
  }
  avformat_opts_ = av.avformat_alloc_context();
  sws_opts_ = av.sws_getContext(16, 16, static_cast<AVPixelFormat>(0), 16, 16,
                                static_cast<AVPixelFormat>(0), options_.SwsFlags, nullptr, nullptr,
                                nullptr);
}

void TAVConverter::uninit_opts() {
  for (AVCodecContext*& context : avcodec_opts_) {
    // The loop variable is a reference, so avcodec_free_context nulls the slot itself and a
    // repeated call finds nothing to free.
    if (context != nullptr) av.avcodec_free_context(&context);
  }
  if (avformat_opts_ != nullptr) {
    av.avformat_free_context(avformat_opts_);
    avformat_opts_ = nullptr;
  }
  if (sws_opts_ != nullptr) {
    av.sws_freeContext(sws_opts_);
    sws_opts_ = nullptr;
  }
  av.av_dict_free(&format_opts_);
  av.av_dict_free(&codec_opts_);
}

int TAVConverter::opt_default(const std::string& name, const std::string& value) {
  constexpr int kSearch = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
  const AVClass* codec_class = av.avcodec_get_class();
  const AVClass* format_class = av.avformat_get_class();
  if (const AVOption* o = opt_find(&codec_class, name.c_str(), nullptr, 0, kSearch)) {
    // Flags accumulate: "+a" and then "+b" become "+a+b", while a value of another type is
    // replaced. A name known to both classes goes into both dictionaries.
    av.av_dict_set(&codec_opts_, name.c_str(), value.c_str(),
                   o->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0);
  }
  if (const AVOption* o = opt_find(&format_class, name.c_str(), nullptr, 0, kSearch)) {
    av.av_dict_set(&format_opts_, name.c_str(), value.c_str(),
                   o->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0);
  }
  return 0;
}

void TAVConverter::ApplyAdvancedOptions(const StringList& lines) {
  for (const std::string& line : lines.Lines()) {
    // The first '=' splits the line, so "x=a=b" sets x to "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      opt_default(line, "");
    } else {
      opt_default(line.substr(0, eq), line.substr(eq + 1));
    }
  }
}

// --- Output parameters ---

void TAVConverter::ResetOutputParams() {
  audio_channels_ = 0;
  audio_sample_rate_ = 0;
  // 0 is a real FFmpeg sample format (unsigned 8-bit), so -1 marks none; the other four use 0 for
  // not set.
  audio_sample_fmt_ = -1;
  frame_width_ = 0;
  frame_height_ = 0;
}

void TAVConverter::InitOutputParams() {
  const TAudioOptions& audio = options_.AudioOptions();
  const TVideoOptions& video = options_.VideoOptions();
  // A 0 in the options leaves the current value alone; the sample format is overwritten in any
  // case.
  if (audio.AudioChannels != 0) audio_channels_ = audio.AudioChannels;
  if (audio.AudioSampleRate != 0) audio_sample_rate_ = audio.AudioSampleRate;
  audio_sample_fmt_ = FFmpegSampleFormat(audio.AudioSampleFmt());
  if (video.FrameWidth != 0) frame_width_ = video.FrameWidth;
  if (video.FrameHeight != 0) frame_height_ = video.FrameHeight;
  if (frame_width_ < 0 || frame_height_ < 0) {
    platform::ShowMessageBox("crop dimensions are outside the range of the original image.");
  }
}

}  // namespace taliq::media::engine
