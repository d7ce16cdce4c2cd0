// TAVConverter: turns one or more inputs (files, devices, "stream:" names)
// into one or more outputs with the FFmpeg libraries, on a thread of its own.
//
// Convert starts the conversion thread, which sets the conversion up (inputs,
// stream maps, complex filter graphs, outputs and their streams; see
// converter_setup.cpp, converter_io.cpp, converter_filters.cpp), runs the
// transcoding phase (transcode(), converter_transcode.cpp, with the packet
// work in converter_packets.cpp) and cleans up. The transcoding phase starts
// with the tables filled and AVConverterLock released, uses the loop helpers below
// (DoProgress, HonourPauseAndStop, ReportError, the video buffer calls) and
// returns; the clean-up after it releases every table, reports completion,
// gives back the semaphore and returns the state to csNone.
//
// Ownership: the converter owns its options, lists, tables and thread. The
// semaphore given to Convert is the caller's and must outlive the
// conversion. Destroying a converter stops its conversion and waits for the
// thread (serving the main thread's synchronous calls meanwhile when it is
// destroyed there).
// Threads: the caller's thread (the main thread in the program) creates and
// destroys the converter, calls Convert, Stop, Pause, Resume and reads the
// properties. OnProgress, OnVideoBuffer, OnAudioBuffer, OnVideoStats and
// OnLog run on the conversion thread. OnError, OnStopped and OnComplete run
// on the main thread through platform::MainThread::RunSync (with the
// conversion's stop token) unless the options say Synchronous, or no main
// thread is installed; then they run on the conversion thread.
#ifndef TALIQ_MEDIA_ENGINE_CONVERTER_H_
#define TALIQ_MEDIA_ENGINE_CONVERTER_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>
#include <filesystem>

#include "media/engine/av_bitmap.h"
#include "media/engine/av_log_bridge.h"
#include "media/engine/converter_options.h"
#include "media/engine/converter_tables.h"
#include "media/engine/ffmpeg.h"

namespace taliq::media::engine {

enum class TAVConvertState { csNone, csRunning, csStopped, csPaused, csWaiting };

// The counting semaphore converters share to bound how many run at once.
using ConvertSemaphore = std::counting_semaphore<1024>;

// The process-wide lock that serialises the set-up of conversions, the start
// of transcoding and the calls into FFmpeg that are not safe to run side by
// side (encoders, packet set-up, bitstream filters, closing decoders).
std::mutex& AVConverterLock();

// A conversion failure with the English message the user is shown.
class ConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TAVConverter {
 public:
  using TAVLogEvent = std::function<void(TAVConverter&, int level, const std::string& log)>;
  using TNotifyEvent = std::function<void(TAVConverter&)>;
  using TAVOnVideoBufferEvent = std::function<void(TAVConverter&, TAVBitmap& bitmap,
                                                   double time_stamp, bool& buffer_modified)>;
  using TAVOnAudioBufferEvent =
      std::function<void(TAVConverter&, const void* audio_buf, int32_t data_size)>;
  using TAVErrorEvent = std::function<void(TAVConverter&, const std::string& error_msg,
                                           const std::string& latest_error_log, bool& handled)>;
  using TAVVideoStatsEvent =
      std::function<void(TAVConverter&, int32_t video_width, int32_t video_height, double bitrate,
                         double avg_bitrate, int32_t frame_number, double elapse)>;

  // Loads the FFmpeg libraries (LibraryError propagates) and makes the
  // default option objects. State is csNone.
  TAVConverter();
  // Stops a running conversion and waits for its thread, then releases the
  // libraries.
  virtual ~TAVConverter();
  TAVConverter(const TAVConverter&) = delete;
  TAVConverter& operator=(const TAVConverter&) = delete;

  TAVConvertOptions& ConvertOptions() { return options_; }
  void SetConvertOptions(const TAVConvertOptions& options) { options_.Assign(options); }
  StringList& InputFiles() { return input_files_; }
  StringList& OutputFiles() { return output_files_; }
  TAVLogLevel LogLevel() const { return log_level_.load(); }
  void SetLogLevel(TAVLogLevel level) { log_level_.store(level); }

  // Events; set them while no conversion runs.
  TAVLogEvent OnLog;
  TNotifyEvent OnProgress;
  TNotifyEvent OnComplete;
  TNotifyEvent OnStopped;
  TAVOnVideoBufferEvent OnVideoBuffer;
  TAVOnAudioBufferEvent OnAudioBuffer;
  TAVErrorEvent OnError;
  TAVVideoStatsEvent OnVideoStats;

  // Starts a conversion on a new thread and returns at once. `sem`, when
  // given, is held from the set-up to the clean-up (except while paused).
  // Throws ConvertError "A conversion is already running" and changes
  // nothing while State is not csNone.
  void Convert(ConvertSemaphore* sem = nullptr);
  // csRunning -> csStopped; csPaused -> csStopped (the pause gave the
  // semaphore back already). Nothing in any other state.
  void Stop();
  // csRunning -> csPaused, then the semaphore is released.
  void Pause();
  // csPaused -> csRunning; the loop takes the semaphore again.
  void Resume();

  TAVConvertState State() const { return state_.load(); }
  // Percent done, computed from Duration, ConvertedDuration and the options'
  // StartTime and RecordingTime; 0 when the span is 0.
  int32_t Progress() const;
  double ConvertedDuration() const { return converted_duration_.load(); }
  double Duration() const { return duration_.load(); }
  int64_t TargetFileSize() const { return target_file_size_.load(); }
  int64_t SourceFileSize() const { return source_file_size_.load(); }
  double Bitrate() const { return bitrate_.load(); }
  int64_t VideoSize() const { return video_size_.load(); }
  int64_t StartTime() const { return timer_start_.load(); }
  int64_t LastTime() const { return last_time_.load(); }
  std::string LastErrorMessage() const;
  void SetLastErrorMessage(std::string text);
  // Whole seconds from StartTime to LastTime.
  int64_t GetUsedTime() const;
  // Seconds left at the present pace; 362439 before any progress.
  int64_t GetLeftTime() const;

 protected:
  // The transcoding phase; see the file comment.
  // Errors it handles itself go through ReportError; an exception that
  // leaves it is reported as a set-up failure is (no completion follows).
  virtual void transcode();

  // --- Helpers of the transcoding loop (conversion thread only). ---
  // OnProgress; an exception of the handler is shown through the
  // message-box hook and the conversion goes on.
  void DoProgress();
  // After a successful step: waits while paused (handing the main thread
  // one pass of its event processing at a time, or on a condition variable
  // when Synchronous), takes the semaphore again after a resume, and when a
  // stop was asked delivers OnStopped. True when the loop must end.
  bool HonourPauseAndStop();
  // Sets the message of the failure and delivers DoError.
  void ReportError(const std::string& message);
  // Converts `frame` (the encoder's size and pixel format) into the
  // stream's RGBA picture, runs OnVideoBuffer with it and, when the handler
  // set BufferModified, converts the picture back into the frame. Needs
  // PrepareVideoBuffer; does nothing without a handler.
  void VideoBufferRoundTrip(OutputStream& ost, AVFrame* frame, double time_stamp);
  // Makes the stream's scalers, RGBA frame, its memory and TAVBitmap for the
  // encoder's size and pixel format; false when FFmpeg refuses.
  bool PrepareVideoBuffer(OutputStream& ost);
  // Clears VideoSize, StartTime, LastTime and ConvertedDuration.
  void Reset();
  void SetConvertedDuration(double seconds) { converted_duration_.store(seconds); }
  void SetDuration(double seconds) { duration_.store(seconds); }
  void SetStatistics(int64_t target_size, int64_t source_size, double bitrate, int64_t last_time);
  void SetStartTime(int64_t clock) { timer_start_.store(clock); }
  void AddVideoSize(int64_t bytes) { video_size_.fetch_add(bytes); }
  // The stop token of the running conversion (requested when the converter
  // is destroyed).
  std::stop_token StopToken() const { return stop_source_.get_token(); }
  // Runs `call` on the main thread unless Synchronous (or no main thread);
  // false when the conversion's stop came first.
  bool HandOff(const std::function<void()>& call);
  // Stops a running conversion and waits for its thread. A subclass that
  // overrides transcode() calls it from its own destructor.
  void StopAndWait();

  // --- The conversion tables and the set-up steps (conversion thread). ---
  ConversionTables& Tables() { return tables_; }
  int64_t TempStartTime() const { return temp_start_time_; }
  // Resolves StreamMaps into stream_maps; ConvertError on a bad file number.
  void opt_map();
  void open_input_file(int index);
  void open_output_file(int index);
  // ConvertError when the output `name` (or, for an image sequence, its
  // first numbered file) is one of the inputs: the same device and inode,
  // links followed. Writing it would truncate the file being read.
  void RefuseOutputOverInput(const std::string& name, const AVOutputFormat* format);
  OutputStream* new_output_stream(AVFormatContext* oc, AVMediaType type, int source);
  OutputStream* new_video_stream(AVFormatContext* oc, int source);
  OutputStream* new_audio_stream(AVFormatContext* oc, int source);
  OutputStream* new_subtitle_stream(AVFormatContext* oc, int source);
  OutputStream* new_data_stream(AVFormatContext* oc, int source);
  OutputStream* new_attachment_stream(AVFormatContext* oc, int source);
  void choose_encoder(AVFormatContext* oc, OutputStream& ost, const std::string& name);
  // Filter graphs (converter_filters.cpp).
  void opt_filter_complex(const std::string& description);
  int configure_complex_filters();
  int configure_filtergraph(TAVFilterGraph& fg);
  TAVFilterGraph& init_simple_filtergraph(InputStream& ist, OutputStream& ost);
  void init_output_filter(TOutputFilter& ofilter, AVFormatContext* oc);
  // Records a decoder's new output parameters and rebuilds every graph the
  // stream feeds when they differ from those the graphs were built for;
  // ConvertError "Error reinitializing filters" when a rebuild fails.
  void ReconfigureFiltersOnChange(InputStream& ist, const AVFrame& decoded);

 private:
  class Logger;
  struct FilterNames;

  void ConvertAV();
  void RunThread();
  // The inputs' interrupt callback: non-zero once a stop was asked, so a
  // blocked open or read ends.
  static int StopAsked(void* converter);
  void SetUp();
  void ffmpeg_cleanup();
  void InitFormat();
  // Takes the semaphore when one is set and not held; with `show_waiting`
  // the state is csWaiting meanwhile. ConvertError when the conversion's
  // stop is requested while waiting.
  void AcquireSemaphore(bool show_waiting);
  void ReleaseHeldSemaphore();
  void ApplyAdvancedOptions(const StringList& lines);
  int opt_default(const std::string& name, const std::string& value);
  void init_opts();
  void uninit_opts();
  void InitOutputParams();
  void ResetOutputParams();
  void add_input_streams(AVFormatContext* ic, int file_index);
  void DoError();
  void DoStop();
  void DoConvertComplete();
  void DoVideoBuffer(OutputStream& ost, double time_stamp);
  void DoLog(int level, const std::string& text);
  bool TransitionState(TAVConvertState from, TAVConvertState to);
  void SetState(TAVConvertState state);

  // The transcoding loop (converter_transcode.cpp).
  class InputThreads;
  int transcode_init();
  void init_output_stream_copy(OutputStream& ost, InputStream* ist);
  void init_output_stream_encode(OutputStream& ost, InputStream* ist);
  void init_two_pass(OutputStream& ost, int index);
  void init_input_stream(InputStream& ist);
  int transcode_step();
  bool need_output();
  OutputStream* Choose_output();
  bool got_eagain() const;
  void reset_eagain();
  int transcode_from_filter(TAVFilterGraph& fg, InputStream** best_ist);
  int reap_filters();
  void print_report(bool last);
  double get_current_pts(const OutputStream& ost) const;
  int get_input_packet(InputFile& file, AVPacket* pkt);
  // Decoding, encoding and multiplexing (converter_packets.cpp).
  int process_input(int file_index);
  int process_input_packet(InputStream& ist, const AVPacket* pkt);
  int decode_video(InputStream& ist, AVPacket* pkt, bool& got_output);
  int decode_audio(InputStream& ist, AVPacket* pkt, bool& got_output);
  bool SkipSamplesBeforeStart(AVFrame& frame);
  int transcode_subtitles(InputStream& ist, AVPacket* pkt, bool& got_output);
  int send_frame_to_filters(InputStream& ist, AVFrame* frame);
  void send_eof_to_filters(InputStream& ist);
  void do_video_out(AVFormatContext* s, OutputStream& ost, AVFrame* frame);
  void do_audio_out(AVFormatContext* s, OutputStream& ost, AVFrame* frame);
  void do_subtitle_out(AVFormatContext* s, OutputStream& ost, InputStream& ist, AVSubtitle& sub);
  void do_streamcopy(InputStream& ist, OutputStream& ost, const AVPacket* pkt);
  void write_frame(AVFormatContext* s, AVPacket* pkt, OutputStream& ost);
  // Sends `frame` (nullptr drains) to the encoder and writes every packet
  // that comes out; true when at least one did.
  bool encode_and_write(OutputStream& ost, AVFrame* frame, const char* failure);
  void flush_encoders();
  bool check_output_constraints(const InputStream& ist, const OutputStream& ost) const;
  bool check_recording_time(OutputStream& ost);
  void do_video_stats(OutputStream& ost, int frame_size);
  int video_sync_method(const OutputStream& ost) const;

  // Filter internals.
  void init_input_filter(TAVFilterGraph& fg, AVFilterInOut* in);
  int configure_input_filter(TAVFilterGraph& fg, TInputFilter& ifilter, AVFilterInOut* in);
  int configure_input_video_filter(TAVFilterGraph& fg, TInputFilter& ifilter, AVFilterInOut* in);
  int configure_input_audio_filter(TAVFilterGraph& fg, TInputFilter& ifilter, AVFilterInOut* in);
  int configure_output_filter(TAVFilterGraph& fg, TOutputFilter& ofilter, AVFilterInOut* out);
  int configure_output_video_filter(TAVFilterGraph& fg, TOutputFilter& ofilter, AVFilterInOut* out);
  int configure_output_audio_filter(TAVFilterGraph& fg, TOutputFilter& ofilter, AVFilterInOut* out);

  TAVConvertOptions options_;
  StringList input_files_;
  StringList output_files_;
  std::shared_ptr<Logger> logger_;
  std::atomic<TAVLogLevel> log_level_{TAVLogLevel::llInfo};

  std::atomic<TAVConvertState> state_{TAVConvertState::csNone};
  mutable std::mutex state_mutex_;  // orders state changes with the semaphore
  std::condition_variable state_changed_;
  ConvertSemaphore* sem_ = nullptr;
  bool sem_held_ = false;  // by the conversion thread; guarded by state_mutex_
  // A pause gave the count back; the thread takes it again before its next
  // step, also when a resume came before it saw the pause. Guarded by
  // state_mutex_.
  bool sem_given_back_ = false;
  std::stop_source stop_source_{std::nostopstate};
  std::thread thread_;
  std::atomic<bool> thread_done_{true};

  ConversionTables tables_;
  std::array<AVCodecContext*, 5> avcodec_opts_{};
  AVFormatContext* avformat_opts_ = nullptr;
  SwsContext* sws_opts_ = nullptr;
  AVDictionary* format_opts_ = nullptr;
  AVDictionary* codec_opts_ = nullptr;
  AVDictionary* swr_opts_ = nullptr;
  AVDictionary* resample_opts_ = nullptr;
  const AVOutputFormat* file_oformat_ = nullptr;
  int64_t temp_start_time_ = 0;
  OutputStream* curr_ost_ = nullptr;
  bool buffer_modified_ = false;
  std::string error_msg_;
  std::vector<uint8_t> subtitle_out_;  // the subtitle encoding buffer, made on first use
  std::filesystem::path pass_log_folder_;  // a private folder for in-memory outputs' logs

  // The output parameters; reset at the start of every set-up.
  int32_t audio_channels_ = 0;
  int32_t audio_sample_rate_ = 0;
  int32_t audio_sample_fmt_ = -1;
  int32_t frame_width_ = 0;
  int32_t frame_height_ = 0;

  std::atomic<double> converted_duration_{0.0};
  std::atomic<double> duration_{0.0};
  std::atomic<int64_t> target_file_size_{0};
  std::atomic<int64_t> source_file_size_{0};
  std::atomic<double> bitrate_{0.0};
  std::atomic<int64_t> video_size_{0};
  std::atomic<int64_t> timer_start_{0};
  std::atomic<int64_t> last_time_{0};
  mutable std::mutex error_text_mutex_;
  std::string last_error_message_;
};

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_CONVERTER_H_
