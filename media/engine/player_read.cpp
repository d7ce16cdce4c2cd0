// TAVPlayer's input side: opening the input and its decoders, the read
// thread (pauses, seeks, attached pictures, full queues, stream changes, end
// of input), the picture and subtitle decoding threads and the clocks.
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "media/engine/avlib.h"
#include "media/engine/cmd_utils.h"
#include "media/engine/player.h"
#include "media/engine/sdl_audio.h"
#include "media/engine/stream_protocol.h"

namespace taliq::media::engine {

namespace {

// 15 MiB, the limit for the three packet queues together.
constexpr int kMaxQueueBytes = 0xF00000;
// A stream has enough queued once it holds more packets than this.
constexpr int kMinFrames = 100;
constexpr auto kReadWait = std::chrono::milliseconds(10);

std::mutex& InterruptLock() {
  static std::mutex lock;
  return lock;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// Owns one packet for a scope, so the early returns and exceptions of the threads free it along
// with any data it still refers to. Copying is disabled because two owners would free it twice.
struct PacketHolder {
  PacketHolder() : packet(av.av_packet_alloc()) {
    if (!packet) throw std::bad_alloc();
  }
  ~PacketHolder() { av.av_packet_free(&packet); }
  PacketHolder(const PacketHolder&) = delete;
  PacketHolder& operator=(const PacketHolder&) = delete;
  AVPacket* packet;
};

struct FrameHolder {
  FrameHolder() : frame(av.av_frame_alloc()) {
    if (!frame) throw std::bad_alloc();
  }
  ~FrameHolder() { av.av_frame_free(&frame); }
  FrameHolder(const FrameHolder&) = delete;
  FrameHolder& operator=(const FrameHolder&) = delete;
  AVFrame* frame;
};

}  // namespace

// FFmpeg polls this during blocking input calls, with the player as opaque pointer; returning 1
// makes the call give up, so an abort need not wait for the network.
int TAVPlayer::decode_interrupt_cb(void* opaque) {
  auto* player = static_cast<TAVPlayer*>(opaque);
  std::lock_guard lock(InterruptLock());
  if (!player->FBlockOpen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return player->FAbortRequest ? 1 : 0;
}

// Decides by demuxer name or, for inputs with an I/O context, by URL prefix. ReadThread does not
// hold back a real-time input when the queues are full.
bool TAVPlayer::is_realtime() const {
  const char* name = FIc->iformat ? FIc->iformat->name : "";
  if (!strcasecmp(name, "rtp") || !strcasecmp(name, "rtsp") || !strcasecmp(name, "sdp"))
    return true;
  return FIc->pb && (StartsWithNoCase(FIc->url ? FIc->url : "", "rtp:") ||
                     StartsWithNoCase(FIc->url ? FIc->url : "", "udp:"));
}

// Takes one "name=value" line and files it under codec options, format options or both, depending
// on which class knows the name. Without an equals sign the value is empty.
void TAVPlayer::opt_default(const std::string& line) {
  const auto equals = line.find('=');
  const std::string name = line.substr(0, equals);
  const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
  const AVClass* codec_class = av.avcodec_get_class();
  const AVClass* format_class = av.avformat_get_class();
  // The fake-object flag lets av_opt_find search from a class pointer alone, before any codec or
  // format context exists.
  constexpr int kSearch = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
  if (const AVOption* o = av.av_opt_find(&codec_class, name.c_str(), nullptr, 0, kSearch))
    av.av_dict_set(&codec_opts, name.c_str(), value.c_str(),
                   o->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0);
  if (const AVOption* o = av.av_opt_find(&format_class, name.c_str(), nullptr, 0, kSearch))
    av.av_dict_set(&format_opts, name.c_str(), value.c_str(),
                   o->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0);
}

void TAVPlayer::InitQueue() {
  FVideoQ.store(std::make_shared<TAVPacketQueue>(FFlushPkt, FEofPkt));
  FAudioQ.store(std::make_shared<TAVPacketQueue>(FFlushPkt, FEofPkt));
  FSubtitleQ.store(std::make_shared<TAVPacketQueue>(FFlushPkt, FEofPkt));
}

// Opens the input, picks a stream of each type, opens the decoders, sets up clocks and play range
// and starts the refresh and read threads. It returns false when no stream information can be
// found; most other failures throw. The order matters: queues come before decoders, and decoders
// before threads.
bool TAVPlayer::Stream_Open() {
  pictq_size = 0;
  pictq_rindex = pictq_windex = pictq_rindex_shown = 0;
  FSubpQSize = FSubpQRindex = FSubpQWindex = 0;
  if (format_opts) av.av_dict_free(&format_opts);
  for (const std::string& line : Options) opt_default(line);

  FIc = av.avformat_alloc_context();
  if (!FIc) throw std::bad_alloc();
  // Set before opening, so that an open which blocks can already be aborted.
  FIc->interrupt_callback = AVIOInterruptCB{&TAVPlayer::decode_interrupt_cb, this};
  if (const int opened = OpenInput(&FIc, FMovie.c_str(), FFormat, &format_opts, &stream_io_);
      opened < 0) {
    if (FIc) av.avformat_free_context(FIc);
    FIc = nullptr;
    throw std::runtime_error("Can not open file " + FMovie + " with error: " + AvErrorText(opened) +
                             " (error " + std::to_string(opened) + ")!");
  }
  // An entry still here after opening is an option nothing took, and it fails the open.
  if (const AVDictionaryEntry* left = av.av_dict_get(format_opts, "", nullptr, AV_DICT_IGNORE_SUFFIX))
    throw std::runtime_error(std::string("Option ") + left->key + " not found!");

  av.av_format_inject_global_side_data(FIc);
  std::vector<AVDictionary*> stream_opts = setup_find_stream_info_opts(FIc, codec_opts, {});
  // Such a format may reveal its streams only while packets are read, so probing gets ten times
  // the data and duration.
  if (FIc->ctx_flags & AVFMTCTX_NOHEADER) {
    FIc->probesize *= 10;
    FIc->max_analyze_duration *= 10;
    if (FIc->pb) FIc->pb->max_packet_size = 0x200000;
  }
  const int found = av.avformat_find_stream_info(FIc, stream_opts.empty() ? nullptr : stream_opts.data());
  // Freed before the result is checked, so the early return does not leak them.
  for (AVDictionary*& options : stream_opts) av.av_dict_free(&options);
  if (found < 0) return false;
  // Probing a short input may have reached its end; with the flag left set, ReadThread could take
  // a later read error for the end of input.
  if (FIc->pb) FIc->pb->eof_reached = 0;
  // Where timestamps may jump, a gap over ten seconds is not credible as one frame's duration;
  // other formats get an hour.
  max_frame_duration = (FIc->iformat->flags & AVFMT_TS_DISCONT) ? 10.0 : 3600.0;

  // StartTime counts from the start of the content, in microseconds. For a file whose timestamps
  // begin at 1.4 s, a start of 5 s seeks to 6400000. The result is not checked: if the seek fails,
  // reading begins where it stands.
  if (StartTime != kNoTime) {
    int64_t ts = StartTime;
    if (FIc->start_time != AV_NOPTS_VALUE) ts += FIc->start_time;
    av.avformat_seek_file(FIc, -1, std::numeric_limits<int64_t>::min(), ts,
                          std::numeric_limits<int64_t>::max(), 0);
  }
  FIsRealTime = is_realtime();
  InitQueue();

  int best_video = -1, best_audio = -1, best_subtitle = -1;
  if (!DisableVideo)
    best_video = av.av_find_best_stream(FIc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // The video stream is passed as the related one, so that audio from the same program is
  // preferred. Subtitles are matched to the audio in the same way, or to the video if there is
  // none.
  if (!DisableAudio)
    best_audio = av.av_find_best_stream(FIc, AVMEDIA_TYPE_AUDIO, -1, best_video, nullptr, 0);
  if (!DisableSubtitle && !DisableVideo)
    best_subtitle = av.av_find_best_stream(FIc, AVMEDIA_TYPE_SUBTITLE, -1,
                                           best_audio >= 0 ? best_audio : best_video, nullptr, 0);
  // These are positions within the list of one type, not stream numbers. With video 0 and audio 1
  // and 2, a best audio stream of 2 gives audio_index_ 1, and FAudioIdxList[1] is 2.
  video_index_ = audio_index_ = subtitle_index_ = -1;
  for (unsigned i = 0; i < FIc->nb_streams; ++i) {
    AVStream* stream = FIc->streams[i];
    const int number = static_cast<int>(i);
    switch (stream->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        if (DisableVideo) break;
        FVideoPropList.push_back(std::make_unique<TAVStreamProperties>(stream));
        FVideoIdxList.push_back(number);
        if (number == best_video) video_index_ = VideoStreamCount() - 1;
        break;
      case AVMEDIA_TYPE_AUDIO:
        if (DisableAudio) break;
        FAudioPropList.push_back(std::make_unique<TAVStreamProperties>(stream));
        FAudioIdxList.push_back(number);
        if (number == best_audio) audio_index_ = AudioStreamCount() - 1;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        FSubtitlePropList.push_back(std::make_unique<TAVStreamProperties>(stream));
        FSubtitleIdxList.push_back(number);
        if (number == best_subtitle) subtitle_index_ = SubtitleStreamCount() - 1;
        break;
      default:
        break;
    }
  }
  if (video_index_ < 0 && audio_index_ < 0) throw std::runtime_error("Could not open codecs");
  if (video_index_ >= 0) {
    if (!InitVideo()) DisableCurrVideoStream();
  } else {
    // Without video there is no picture to lay subtitles on, so they are deselected too.
    video_index_ = subtitle_index_ = -1;
  }
  if (audio_index_ >= 0) {
    if (!InitAudio()) DisableCurrAudioStream();
  }
  if (subtitle_index_ >= 0) {
    if (!InitSubtitle()) DisableCurrSubtitleStream();
  }
  UpdateMetaDatas();

  const double now = Now();
  // The callback asks for the current queue at each reading, so the clock keeps following after
  // ChangeStreams installs a new one. The external clock gets no callback and goes by its own
  // serial.
  init_clock(vidclk, [this] { auto q = VideoQ(); return q ? q->Serial() : -1; }, now);
  init_clock(audclk, [this] { auto q = AudioQ(); return q ? q->Serial() : -1; }, now);
  init_clock(extclk, {}, now);
  audio_clock_serial = -1;
  audio_last_serial = -1;

  // The read thread checks packets against the play range from its start.
  const int64_t start = StartTime == kNoTime ? 0 : StartTime;
  // Start 10 s and end 30 s give a duration_ of 20.0. ReadThread compares packet times, counted
  // from the start, with this length.
  const int64_t end = EndTime == kNoTime ? FIc->duration : EndTime;
  infinite_ = FIc->duration == AV_NOPTS_VALUE;
  duration_ = static_cast<double>(end - start) / 1000000.0;

  // A paused open pauses before any thread runs: the sound card's callback
  // would otherwise play what the read thread queues until the opener
  // pauses, on top of the first step's one frame.
  if (FInitPaused && !FPaused) stream_toggle_pause();

  FRefreshThread = std::make_unique<PlayerThread>([this](std::stop_token stop) {
    ScopedLogger logger(self_logger_);
    RefreshThread(stop);
  });
  FReadThread = std::make_unique<PlayerThread>([this](std::stop_token stop) {
    ScopedLogger logger(self_logger_);
    ReadThread(stop);
  });
  // Set before the threads start, so they find it true from their first step.
  playing_ = true;
  FRefreshThread->Start();
  FReadThread->Start();
  return true;
}

// Returns a context the caller must free, or null when there is no decoder or it does not open. An
// option the codec did not take throws instead, after both the dictionary and the context are
// freed.
AVCodecContext* TAVPlayer::OpenDecoder(int stream_number, bool video) {
  AVStream* stream = FIc->streams[stream_number];
  // No hardware decoder is bound on this platform: HardwareAccelerated
  // leaves the default decoder in place.
  const AVCodec* codec = av.avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* context = av.avcodec_alloc_context3(codec);
  if (!context) return nullptr;
  if (av.avcodec_parameters_to_context(context, stream->codecpar) < 0) {
    av.avcodec_free_context(&context);
    return nullptr;
  }
  context->pkt_timebase = stream->time_base;
  context->codec_id = codec->id;
  context->workaround_bugs = 1;
  context->thread_count = ThreadCount;
  AVDictionary* options = filter_codec_opts(codec_opts, codec->id, false, {});
  if (!av.av_dict_get(options, "threads", nullptr, 0)) av.av_dict_set(&options, "threads", "auto", 0);
  context->lowres = 0;
  // avcodec_open2 replaces the dictionary with the entries it did not use, which is what the check
  // further down looks at.
  const int opened = av.avcodec_open2(context, codec, &options);
  (void)video;
  if (opened < 0) {
    av.av_dict_free(&options);
    av.avcodec_free_context(&context);
    return nullptr;
  }
  if (const AVDictionaryEntry* left = av.av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
    // The key belongs to the dictionary, so it is copied before that is freed.
    const std::string key = left->key;
    av.av_dict_free(&options);
    av.avcodec_free_context(&context);
    throw std::runtime_error("Option " + key + " not found!");
  }
  av.av_dict_free(&options);
  return context;
}

// Opens the decoder and creates its thread without starting it. ReadThread starts it at the
// beginning of playback, ChangeStreams after a switch.
bool TAVPlayer::InitVideo() {
  FVideoStreamChanged = false;
  const int number = GetVideoStream();
  if (number < 0) return false;
  FVideoCodecCtx = OpenDecoder(number, true);
  if (!FVideoCodecCtx) return false;
  AVStream* stream = FIc->streams[number];
  stream->discard = AVDISCARD_DEFAULT;
  FVideoStream = stream;
  VideoQ()->Start();
  FVideoThread = std::make_unique<PlayerThread>([this](std::stop_token stop) {
    ScopedLogger logger(self_logger_);
    VideoThread(stop);
  });
  // Asks the read loop to queue the cover picture, in case the new stream is one.
  queue_attachments_req = true;
  return true;
}

// Fills audio_filter_src from the decoder, since configure_audio_filters builds its source from
// those fields, then opens the output. No decoding thread is created here, unlike for video and
// subtitles.
bool TAVPlayer::InitAudio() {
  FAudioStreamChanged = false;
  const int number = GetAudioStream();
  if (number < 0) return false;
  FAudioCodecCtx = OpenDecoder(number, false);
  if (!FAudioCodecCtx) return false;
  AVStream* stream = FIc->streams[number];
  audio_filter_src.freq = FAudioCodecCtx->sample_rate;
  audio_filter_src.channels = FAudioCodecCtx->ch_layout.nb_channels;
  audio_filter_src.channel_layout =
      FAudioCodecCtx->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
          ? static_cast<int64_t>(FAudioCodecCtx->ch_layout.u.mask) : 0;
  audio_filter_src.fmt = FAudioCodecCtx->sample_fmt;
  try {
    if (configure_audio_filters(false) < 0) throw std::runtime_error("Can not create filter");
    FAudioStream = stream;
    audio_open();
  } catch (...) {
    // Undoes the partial setup, so that a null FAudioStream and FAudioCodecCtx again mean there is
    // no audio.
    FAudioStream = nullptr;
    DestroyAudioFilterGraph();
    av.avcodec_free_context(&FAudioCodecCtx);
    // While the player is still opening there is no read thread yet, and the caller gets the
    // reason as an exception. During a later stream change the result is plain false.
    if (!FReadThread) throw;
    return false;
  }
  audio_src = audio_tgt;
  AudioQ()->Start();
  return true;
}

bool TAVPlayer::InitSubtitle() {
  FSubtitleStreamChanged = false;
  const int number = GetSubtitleStream();
  if (number < 0) return false;
  FSubtitleCodecCtx = OpenDecoder(number, false);
  if (!FSubtitleCodecCtx) return false;
  AVStream* stream = FIc->streams[number];
  stream->discard = AVDISCARD_DEFAULT;
  FSubtitleStream = stream;
  SubtitleQ()->Start();
  FSubtitleThread = std::make_unique<PlayerThread>([this](std::stop_token stop) {
    ScopedLogger logger(self_logger_);
    SubtitleThread(stop);
  });
  return true;
}

void TAVPlayer::FreeVideoCtx() {
  {
    std::lock_guard lock(FPictQMutex);
    FPictQCond.notify_all();
  }
  if (FVideoThread) {
    // A thread blocked on an empty queue gets a negative result from Get after the abort and
    // leaves its loop. It must have ended before the codec context it uses is freed below.
    if (auto q = VideoQ()) q->Abort();
    FVideoThread->Join();
    FVideoThread.reset();
  }
  if (!FVideoCodecCtx) return;
  if (auto q = VideoQ()) q->Flush();
  av.avcodec_free_context(&FVideoCodecCtx);
  FVideoStream = nullptr;
  FreePictureSlots();
}

void TAVPlayer::FreeAudioCtx() {
  if (!FAudioCodecCtx) return;
  CloseAudio();
  if (auto q = AudioQ()) q->Flush();
  if (AVStream* stream = FAudioStream) stream->discard = AVDISCARD_ALL;
  av.avcodec_free_context(&FAudioCodecCtx);
  FAudioStream = nullptr;
}

void TAVPlayer::FreeSubtitleCtx() {
  if (FSubtitleThread) {
    // The abort comes before the wake-up: SubtitleThread's wait tests AbortRequest, and if woken
    // earlier it could go back to sleep and never be joined.
    if (auto q = SubtitleQ()) q->Abort();
    {
      std::lock_guard lock(FSubpQMutex);
      FSubpQCond.notify_all();
    }
    FSubtitleThread->Join();
    FSubtitleThread.reset();
  }
  FlushSubtitleQueue();
  if (!FSubtitleCodecCtx) return;
  if (auto q = SubtitleQ()) q->Flush();
  // The demuxer drops packets of a discarded stream; InitSubtitle sets the stream it opens back to
  // the default.
  if (AVStream* stream = FSubtitleStream) stream->discard = AVDISCARD_ALL;
  av.avcodec_free_context(&FSubtitleCodecCtx);
  FSubtitleStream = nullptr;
}

// Leaves a request for ReadThread, with target and signed distance in microseconds. While one is
// pending, further requests are dropped.
void TAVPlayer::stream_seek(int64_t pos, int64_t rel) {
  if (FSeekReq) return;
  FSeekPos = pos;
  FSeekRel = rel;
  // Raised last, so the read thread finds position and distance already filled in; HandleSeek
  // lowers it.
  FSeekReq = true;
  continue_read_thread.notify_all();
}

void TAVPlayer::stream_toggle_pause() {
  const double now = Now();
  if (FPaused) {
    // Moves the frame timer on by the time since the video clock was last set: from 100 to a
    // resume at 107 it gains 7, so the pause does not make the next picture look late.
    frame_timer = frame_timer + now - vidclk.last_updated;
    if (FReadPauseReturn != AVERROR(ENOSYS)) vidclk.paused = false;
    set_clock_at(vidclk, get_clock(vidclk, now), vidclk.serial, now);
  }
  // Done while the old paused flag still holds. On pausing it stores the running value, which then
  // stays frozen; on resuming it restarts the frozen value from now, so the pause is not counted.
  set_clock_at(extclk, get_clock(extclk, now), extclk.serial, now);
  const bool paused = !FPaused;
  FPaused = paused;
  extclk.paused = vidclk.paused = audclk.paused = paused;
  WakeRefresh();
}

// Returns 0 for audio, 1 for video and 2 for the external clock. A chosen video clock without a
// video stream falls back to audio, a chosen audio clock without audio to the external one.
int TAVPlayer::get_master_sync_type() const {
  switch (ClockType) {
    case TAVClock::clVideo: return FVideoStream.load() ? 1 : 0;
    case TAVClock::clAudio: return FAudioStream.load() ? 0 : 2;
    case TAVClock::clExternal: return 2;
  }
  return 2;
}

double TAVPlayer::get_master_clock() const {
  const double now = now_();
  switch (get_master_sync_type()) {
    case 0: return get_clock(audclk, now);
    case 1: return get_clock(vidclk, now);
    default: return get_clock(extclk, now);
  }
}

void TAVPlayer::check_external_clock_speed() {
  auto video = VideoQ();
  auto audio = AudioQ();
  // A stream that is not selected passes false, so its count of 0 is not mistaken for an empty
  // queue that should slow the clock.
  const double speed = NextExternalClockSpeed(
      extclk.speed, video_index_ >= 0 && video, video ? video->NbPackets() : 0,
      audio_index_ >= 0 && audio, audio ? audio->NbPackets() : 0);
  set_clock_speed(extclk, speed, Now());
}

// Queues the end marker. With both streams present just one queue gets it, the one that received
// the last packet: if video packets ran on after the audio ended, last_pkt_type_ is 2 and the
// marker goes to video. Two markers would report the finish twice.
void TAVPlayer::SignalFinishEvent() {
  const bool video = FVideoStream.load() != nullptr;
  const bool audio = FAudioStream.load() != nullptr;
  if (video && audio) {
    if (last_pkt_type_ == 2)
      VideoQ()->Put(FEofPkt);
    else
      AudioQ()->Put(FEofPkt);
    last_pkt_type_ = 0;
  } else if (video) {
    VideoQ()->Put(FEofPkt);
  } else if (audio) {
    AudioQ()->Put(FEofPkt);
  }
}

// Runs on the read thread and carries out the request left by stream_seek.
void TAVPlayer::HandleSeek() {
  const int64_t target = FSeekPos;
  const int64_t rel = FSeekRel;
  // The distance keeps a seek from landing back where it began. Going +10 s to 70 s gives a
  // minimum of 60000002; going -10 s to 50 s gives a maximum of 59999998.
  int64_t minimum = rel > 0 ? target - rel + 2 : std::numeric_limits<int64_t>::min();
  int64_t maximum = rel < 0 ? target - rel - 2 : FIc->duration;
  // The request modes narrow the window to the target itself: forward allows no landing before it,
  // backward none after it.
  if (SeekPositionMode == TAVSeekPositionMode::spForwardRequest) minimum = target;
  if (SeekPositionMode == TAVSeekPositionMode::spBackwardRequest) maximum = target;
  const int flags = SeekMode == TAVSeekMode::smAnyFrame ? AVSEEK_FLAG_ANY : 0;
  if (av.avformat_seek_file(FIc, -1, minimum, target, maximum, flags) >= 0) {
    for (auto [index, queue] : {std::pair{audio_index_.load(), AudioQ()},
                                std::pair{subtitle_index_.load(), SubtitleQ()},
                                std::pair{video_index_.load(), VideoQ()}}) {
      if (index < 0 || !queue) continue;
      // Old packets go first, then the flush marker goes in. The other way round, the marker would
      // be thrown out as well and the decoders would keep state from before the seek.
      queue->Flush();
      queue->Put(FFlushPkt);
    }
    set_clock_at(extclk, static_cast<double>(target) / 1000000.0, 0, Now());
  }
  // Cleared after a failed seek too, or stream_seek would ignore later requests.
  FSeekReq = false;
  queue_attachments_req = true;
  last_pkt_in_range_ = false;
  // Playback does not advance while paused, so a step is needed to get to the new position.
  if (FPaused) StepForward();
}

// True when the byte limit is passed, or when each stream has enough packets. Streams that are not
// selected, aborted queues and a cover picture count as having enough, since waiting for them
// would never end. With 300 audio and 40 video packets reading goes on.
bool TAVPlayer::QueuesFull() const {
  auto audio = AudioQ();
  auto video = VideoQ();
  auto subtitle = SubtitleQ();
  if (audio->Size() + video->Size() + subtitle->Size() > kMaxQueueBytes) return true;
  AVStream* video_stream = FVideoStream;
  const bool audio_enough =
      audio->NbPackets() > kMinFrames || audio_index_ < 0 || audio->AbortRequest();
  const bool video_enough = video->NbPackets() > kMinFrames || video_index_ < 0 ||
                            video->AbortRequest() ||
                            (video_stream && (video_stream->disposition & AV_DISPOSITION_ATTACHED_PIC));
  const bool subtitle_enough =
      subtitle->NbPackets() > kMinFrames || subtitle_index_ < 0 || subtitle->AbortRequest();
  return audio_enough && video_enough && subtitle_enough;
}

// Turns an exception into a log entry and false. A failed switch then disables that stream alone,
// where an exception reaching ReadThread would end its loop.
bool TAVPlayer::InitGuarded(const std::function<bool()>& init) {
  try {
    if (init()) return true;
    DoLog(AV_LOG_ERROR, "Could not open the decoder of the selected stream\n");
  } catch (const std::exception& e) {
    DoLog(AV_LOG_ERROR, e.what());
  }
  return false;
}

// Runs on the read thread between two reads, so this thread is not queuing packets meanwhile. For
// each changed type it stops the old decoder, installs a fresh queue in place of the aborted one
// and opens the new stream, or disables the type if that fails.
void TAVPlayer::ChangeStreams() {
  if (FVideoStreamChanged) {
    // The refresh side reads the picture slots and the queue's serial: keep
    // it out while the queue and the slots are replaced.
    std::lock_guard hold(refresh_lock_);
    const int wanted = video_index_;
    VideoQ()->Abort();
    FreeVideoCtx();
    FVideoQ.store(std::make_shared<TAVPacketQueue>(FFlushPkt, FEofPkt));
    video_index_ = wanted;
    DestroyVideoFilterGraph();
    video_width_ = video_height_ = 0;
    if (!InitGuarded([this] { return InitVideo(); })) {
      DisableCurrVideoStream();
    } else {
      SetPosition(FSavedPosition);
      // InitVideo has just created this thread; it starts after the position is set.
      FVideoThread->Start();
    }
    UpdateMetaDatas();
  }
  if (FAudioStreamChanged) {
    const int wanted = audio_index_;
    AudioQ()->Abort();
    FreeAudioCtx();
    FAudioQ.store(std::make_shared<TAVPacketQueue>(FFlushPkt, FEofPkt));
    audio_index_ = wanted;
    if (!InitGuarded([this] { return InitAudio(); })) {
      DisableCurrAudioStream();
    } else {
      SetPosition(FSavedPosition);
    }
    UpdateMetaDatas();
  }
  if (FSubtitleStreamChanged) {
    const int wanted = subtitle_index_;
    SubtitleQ()->Abort();
    FreeSubtitleCtx();
    FSubtitleQ.store(std::make_shared<TAVPacketQueue>(FFlushPkt, FEofPkt));
    subtitle_index_ = wanted;
    // Unlike video and audio, a subtitle switch does not go back to the saved position.
    if (!InitGuarded([this] { return InitSubtitle(); }))
      DisableCurrSubtitleStream();
    else
      FSubtitleThread->Start();
    UpdateMetaDatas();
  }
}

// Feeds the packet queues until abort or stop. Each round handles pause changes, a seek, a cover
// picture, full queues and stream changes before it reads one packet. An exception is logged and
// ends the thread.
void TAVPlayer::ReadThread(std::stop_token stop) {
  bool eof = false;
  last_pkt_in_range_ = false;
  last_pkt_type_ = 0;
  if (FVideoThread) FVideoThread->Start();
  if (FSubtitleThread) FSubtitleThread->Start();
  infinite_buffer_ = -1;
  // Real-time input arrives at its own pace and cannot be held back, so the full-queue check is
  // skipped for it.
  if (infinite_buffer_ < 0 && FIsRealTime) infinite_buffer_ = 1;
  PacketHolder holder;
  AVPacket* packet = holder.packet;
  // No condition is tested after waking: the loop looks at all its state again, so an early
  // wake-up or a missed one costs at most 10 ms.
  auto wait = [this] {
    std::unique_lock lock(wait_lock_);
    continue_read_thread.wait_for(lock, kReadWait);
  };
  try {
    while (!FAbortRequest && !stop.stop_requested()) {
      // Passes a pause or resume on to the input once per change. stream_toggle_pause uses the
      // stored result to tell inputs that cannot pause.
      if (FPaused != FLastPaused) {
        FLastPaused = FPaused;
        if (FLastPaused)
          FReadPauseReturn = av.av_read_pause(FIc);
        else
          av.av_read_play(FIc);
      }
      // These network inputs are not read while paused. Others go on filling the queues until they
      // are full.
      if (FPaused && (!strcmp(FIc->iformat->name, "rtsp") ||
                      (FIc->pb && StartsWithNoCase(FMovie, "mmsh:")))) {
        std::this_thread::sleep_for(kReadWait);
        continue;
      }
      // Comes before the full-queue check, as full queues would otherwise hold the seek up.
      if (FSeekReq) {
        HandleSeek();
        eof = false;
      }
      AVStream* video_stream = FVideoStream;
      if (queue_attachments_req) {
        if (video_stream && (video_stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
          PacketHolder copy;
          if (av.av_packet_ref(copy.packet, &video_stream->attached_pic) < 0)
            throw std::runtime_error("Failed to copy attached picture");
          VideoQ()->Put(copy.packet);
          // The empty packet makes the decoder drain, so the single picture comes out without
          // further input.
          VideoQ()->put_nullpacket(video_stream->index);
        }
        queue_attachments_req = false;
      }
      if (infinite_buffer_ < 1 && QueuesFull()) {
        wait();
        continue;
      }
      if (FVideoStreamChanged || FAudioStreamChanged || FSubtitleStreamChanged) ChangeStreams();

      const int read = av.av_read_frame(FIc, packet);
      if (read < 0) {
        // The eof flag makes the finish signal go out once, not on each round spent at the end.
        // avio_feof catches demuxers that report the end as some other error.
        if (!eof && (read == AVERROR_EOF || (FIc->pb && av.avio_feof(FIc->pb)))) {
          eof = true;
          SignalFinishEvent();
        }
        if (FIc->pb && FIc->pb->error) break;
        if (eof) {
          // Empty packets bring out the frames the decoders still hold back. The loop stays alive
          // at the end, so a later seek can resume reading.
          if (AVStream* s = FVideoStream) VideoQ()->put_nullpacket(s->index);
          if (AVStream* s = FAudioStream) AudioQ()->put_nullpacket(s->index);
          if (AVStream* s = FSubtitleStream) SubtitleQ()->put_nullpacket(s->index);
          std::this_thread::sleep_for(kReadWait);
          continue;
        }
        wait();
        continue;
      }
      eof = false;
      AVStream* stream = FIc->streams[packet->stream_index];
      bool in_range = true;
      if (EndTime != kNoTime) {
        const int64_t stream_start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        const int64_t pts = packet->pts == AV_NOPTS_VALUE ? packet->dts : packet->pts;
        const double start = StartTime == kNoTime ? 0.0 : static_cast<double>(StartTime) / 1000000.0;
        // With a 1/90000 time base, a start of 10 s and a duration_ of 20, a pts of 2790000 is 31
        // s, and 31 - 10 = 21 is out of range. Packets without any timestamp count as in range.
        in_range = pts == AV_NOPTS_VALUE ||
                   static_cast<double>(pts - stream_start) * av_q2d(stream->time_base) - start <=
                       duration_;
      }
      // Passing the end of the range counts as a finish, signalled on the step from a packet
      // inside to one outside.
      if (last_pkt_in_range_ && !in_range) SignalFinishEvent();
      last_pkt_in_range_ = in_range;
      if (stream == FAudioStream.load() && in_range && !DisableAudio) {
        // Remembered for SignalFinishEvent, which picks the queue by it: 1 is audio, 2 video.
        last_pkt_type_ = 1;
        AudioQ()->Put(packet);
      } else if (stream == FVideoStream.load() && in_range && !DisableVideo &&
                 !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        last_pkt_type_ = 2;
        VideoQ()->Put(packet);
      } else if (stream == FSubtitleStream.load() && in_range && !DisableSubtitle) {
        SubtitleQ()->Put(packet);
      } else {
        // The same packet object is used for the next read, so data nobody queued is released
        // here.
        av.av_packet_unref(packet);
      }
    }
  } catch (const std::exception& e) {
    DoLog(AV_LOG_ERROR, e.what());
    return;
  }
  // After an input error the thread stays alive, idle, until it is told to end.
  while (!FAbortRequest && !stop.stop_requested())
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Returns 1 with a picture, 0 when there is none this time and the caller should try again, and -1
// when the queue was aborted. It takes frames from the decoder first and fetches a packet when the
// decoder asks for more.
int TAVPlayer::get_video_frame(AVFrame* frame, AVPacket* packet, int* serial) {
  auto queue = VideoQ();
  for (;;) {
    const int received = av.avcodec_receive_frame(FVideoCodecCtx, frame);
    if (received >= 0) break;
    if (received == AVERROR_EOF) {
      video_finished = *serial;
      // A drained decoder refuses new packets until it is flushed; without this, nothing would
      // decode after a seek from the end.
      av.avcodec_flush_buffers(FVideoCodecCtx);
    } else if (received != AVERROR(EAGAIN)) {
      return 0;
    }
    if (queue->Get(packet, true, serial) < 0) return -1;
    if (queue->IsEof(packet)) {
      DoPlaybackFinished();
      return 0;
    }
    if (queue->IsFlush(packet)) {
      av.avcodec_flush_buffers(FVideoCodecCtx);
      return 0;
    }
    const bool empty = packet->data == nullptr && packet->size == 0;
    // A null packet switches the decoder to draining; the empty packets queued at the end of input
    // arrive here.
    const int sent = av.avcodec_send_packet(FVideoCodecCtx, empty ? nullptr : packet);
    av.av_packet_unref(packet);
    if (sent < 0 && sent != AVERROR_EOF) return 0;
  }
  frame->pts = frame->best_effort_timestamp;
  AVStream* stream = FVideoStream;
  const double dpts = frame->pts == AV_NOPTS_VALUE
                          ? std::numeric_limits<double>::quiet_NaN()
                          : static_cast<double>(frame->pts) * av_q2d(stream->time_base);
  // Paused or stepping, every picture is shown in turn: the clock that says
  // a picture is late does not run while paused.
  if (FrameDrop && frame->pts != AV_NOPTS_VALUE && !FPaused && !(FStep & 2)) {
    // A picture at 5.00 s with the master at 5.03 gives -0.03 and is dropped, provided more
    // packets are waiting and the video clock has the same serial. Differences of 10 s or more
    // look like a jump in time, not lateness, and the picture is kept.
    const double diff = dpts - get_master_clock();
    if (!std::isnan(diff) && std::fabs(diff) < 10.0 && diff - frame_last_filter_delay < 0 &&
        *serial == vidclk.serial && queue->NbPackets() > 0) {
      ++dropped_pictures_;
      av.av_frame_unref(frame);
      return 0;
    }
  }
  frame_last_returned_time = Now();
  return 1;
}

// Decodes pictures, runs them through the filter graph and queues the results. It ends on abort or
// stop, when the packet queue is aborted, when the graph refuses a frame, when queue_picture fails
// or on an exception, which is logged.
void TAVPlayer::VideoThread(std::stop_token stop) {
  FrameHolder frame_holder;
  FrameHolder filtered_holder;
  PacketHolder packet_holder;
  AVFrame* frame = frame_holder.frame;
  AVFrame* filtered = filtered_holder.frame;
  // No pixel format has the value -2, so the first picture always builds the graph.
  int last_w = 0, last_h = 0, last_format = -2;
  int serial = 0;
  AVRational frame_rate = av.av_guess_frame_rate(FIc, FVideoStream, nullptr);
  try {
    for (;;) {
      while (FPaused && !VideoQ()->AbortRequest() && !FAbortRequest)
        std::this_thread::sleep_for(kReadWait);
      if (FAbortRequest || stop.stop_requested()) break;
      const int got = get_video_frame(frame, packet_holder.packet, &serial);
      if (got < 0) break;
      if (got == 0) continue;
      if (frame->width != last_w || frame->height != last_h || frame->format != last_format) {
        configure_video_filters(frame);
        last_w = frame->width;
        last_h = frame->height;
        last_format = frame->format;
        // The user's filters may change the frame rate, so it is taken from the sink.
        frame_rate = av.av_buffersink_get_frame_rate(filt_out);
      }
      frame->sample_aspect_ratio = av.av_guess_sample_aspect_ratio(FIc, FVideoStream, frame);
      if (FVideoFiltersChanged) {
        FlushVideoQueue();
        configure_video_filters(frame);
        FVideoFiltersChanged = false;
      }
      if (av.av_buffersrc_add_frame(filt_src, frame) < 0) break;
      // One picture in may give none or several out. The sink's negative result, usually a request
      // for more input, ends this loop.
      for (;;) {
        frame_last_returned_time = Now();
        const int taken = av.av_buffersink_get_frame_flags(filt_out, filtered, 0);
        if (taken < 0) {
          if (taken == AVERROR_EOF) video_finished = serial;
          break;
        }
        double delay = Now() - frame_last_returned_time;
        // Time spent in the graph, which get_video_frame allows for when judging lateness. Over a
        // second is taken as an outlier and counts as 0.
        frame_last_filter_delay = std::fabs(delay) > 1.0 ? 0.0 : delay;
        const AVRational tb = filt_out->inputs[0]->time_base;
        // 25 frames per second give 1/25 = 0.04 s; an unknown rate gives 0.
        const double duration =
            frame_rate.num && frame_rate.den ? av_q2d(AVRational{frame_rate.den, frame_rate.num}) : 0;
        // Filters may also change the time base, so the sink's is used here and not the stream's.
        const double pts = filtered->pts == AV_NOPTS_VALUE ? std::numeric_limits<double>::quiet_NaN()
                                                           : static_cast<double>(filtered->pts) * av_q2d(tb);
        const int queued = queue_picture(filtered, pts, duration, filtered->pkt_pos, serial);
        av.av_frame_unref(filtered);
        if (queued < 0) return;
      }
    }
  } catch (const std::exception& e) {
    DoLog(AV_LOG_ERROR, e.what());
  }
}

// Decodes subtitle packets into a ring of 16 slots. It ends when stop is requested or its queue is
// aborted.
void TAVPlayer::SubtitleThread(std::stop_token stop) {
  PacketHolder holder;
  AVPacket* packet = holder.packet;
  auto queue = SubtitleQ();
  for (;;) {
    while (FPaused && !queue->AbortRequest() && !FAbortRequest)
      std::this_thread::sleep_for(kReadWait);
    if (stop.stop_requested()) return;
    int serial = 0;
    if (queue->Get(packet, true, &serial) < 0) return;
    if (queue->IsFlush(packet)) {
      av.avcodec_flush_buffers(FSubtitleCodecCtx);
      continue;
    }
    {
      std::unique_lock lock(FSubpQMutex);
      FSubpQCond.wait(lock, [&] { return FSubpQSize < 16 || queue->AbortRequest(); });
    }
    // The wait above also ends on an abort, when there may be no free slot to write to.
    if (queue->AbortRequest()) {
      av.av_packet_unref(packet);
      return;
    }
    TSubPicture& slot = FSubpQ[FSubpQWindex];
    AVStream* stream = FSubtitleStream;
    double pts = packet->pts == AV_NOPTS_VALUE
                     ? 0.0 : static_cast<double>(packet->pts) * av_q2d(stream->time_base);
    int got = 0;
    const int decoded = av.avcodec_decode_subtitle2(FSubtitleCodecCtx, &slot.sub, &got, packet);
    if (decoded >= 0 && got) {
      // Format 0 means bitmap subtitles; others are freed without being queued.
      if (slot.sub.format == 0) {
        // The decoder's own time, in microseconds, takes precedence over the packet's.
        if (slot.sub.pts != AV_NOPTS_VALUE) pts = static_cast<double>(slot.sub.pts) / 1000000.0;
        slot.pts = pts;
        slot.serial = serial;
        // The slot is complete before the size grows, and the size is what tells a reader it is
        // filled. After slot 15 the index wraps to 0.
        FSubpQWindex = (FSubpQWindex + 1) % 16;
        std::lock_guard lock(FSubpQMutex);
        ++FSubpQSize;
      } else {
        av.avsubtitle_free(&slot.sub);
      }
    }
    av.av_packet_unref(packet);
  }
}

}  // namespace taliq::media::engine
