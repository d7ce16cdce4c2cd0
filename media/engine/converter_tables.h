// The records that hold the state of one conversion: one per input file,
// input stream, output file, stream map, output stream and filter graph.
//
// The set-up fills them (converter_setup.cpp, converter_filters.cpp); the
// transcoding loop reads and updates them; ConversionTables::Release frees
// every FFmpeg object they hold, so the next conversion starts empty.
// Times are in microseconds unless a stream time base is named.
//
// Ownership: ConversionTables owns every record and every FFmpeg object a
// record refers to, except the streams (`st`), which their format contexts
// own, and the decoder and encoder descriptions (`dec`, `enc`), which are
// FFmpeg's constants. Records refer to each other by plain pointers that
// stay valid until Release.
// Threads: used by the conversion thread only.
#ifndef TALIQ_MEDIA_ENGINE_CONVERTER_TABLES_H_
#define TALIQ_MEDIA_ENGINE_CONVERTER_TABLES_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "media/engine/av_bitmap.h"
#include "media/engine/ffmpeg.h"
#include "media/engine/fifo_input.h"
#include "media/engine/own_input.h"
#include "media/engine/stream_protocol.h"

namespace taliq::media::engine {

class TAVReadInputThread;
struct InputStream;
struct OutputStream;
struct TAVFilterGraph;

struct InputFile {
  AVFormatContext* ctx = nullptr;
  bool eof_reached = false;
  bool eagain = false;
  int32_t ist_index = 0;
  int64_t ts_offset = 0;
  int64_t last_ts = 0;
  int64_t recording_time = 0;
  int64_t start_time = 0;
  int32_t nb_streams = 0;
  bool rate_emu = false;
  TAVReadInputThread* thread = nullptr;
  AVThreadMessageQueue* in_thread_queue = nullptr;
  bool joined = false;
  bool non_blocking = false;
  // Keeps a "stream:" input's I/O context or an own input's reader alive
  // while `ctx` is open; ctx is the reader's own context for the latter.
  std::unique_ptr<StreamIo> io;
  std::unique_ptr<OwnInputReader> own;
  // A named pipe's reader, kept like `io` while `ctx` is open.
  std::unique_ptr<FifoIo> fifo;
};

struct TInputFilter {
  AVFilterContext* filter = nullptr;  // the buffer source
  InputStream* ist = nullptr;
  TAVFilterGraph* graph = nullptr;
};

struct TOutputFilter {
  AVFilterContext* filter = nullptr;  // the buffer sink
  OutputStream* ost = nullptr;
  TAVFilterGraph* graph = nullptr;
  AVFilterInOut* out_tmp = nullptr;  // an unbound output of a complex graph
};

struct TAVFilterGraph {
  int32_t index = 0;
  std::string graph_desc;  // empty for a simple graph
  AVFilterGraph* graph = nullptr;
  std::vector<std::unique_ptr<TInputFilter>> inputs;
  std::vector<std::unique_ptr<TOutputFilter>> outputs;
};

// Hardware decoding is never used here; the kinds remain for the stream
// records' sake.
enum class HWAccelID { HWACCEL_NONE, HWACCEL_AUTO, HWACCEL_DXVA2, HWACCEL_VDA };

struct PrevSub {
  int32_t got_output = 0;
  int32_t ret = 0;
  AVSubtitle subtitle{};
};

struct SubVideo {
  int64_t last_pts = 0;
  int64_t end_pts = 0;
  AVFrame* frame = nullptr;
  int32_t w = 0;
  int32_t h = 0;
};

struct InputStream {
  int32_t file_index = 0;
  AVStream* st = nullptr;
  int32_t discard = 1;  // until an output or filter uses the stream
  int32_t decoding_needed = 0;
  AVCodecContext* dec_ctx = nullptr;
  const AVCodec* dec = nullptr;
  AVFrame* decoded_frame = nullptr;
  AVFrame* filter_frame = nullptr;
  int64_t start = 0;
  int64_t next_dts = 0;
  int64_t dts = 0;
  int64_t next_pts = 0;
  int64_t pts = 0;
  int32_t wrap_correction_done = 0;
  int64_t filter_in_rescale_delta_last = 0;
  double ts_scale = 1.0;
  int32_t saw_first_ts = 0;
  int32_t showed_multi_packet_warning = 0;
  AVDictionary* decoder_opts = nullptr;
  AVRational framerate{0, 0};
  int32_t top_field_first = 0;
  int32_t guess_layout_max = 0;
  // The decoded parameters the filter graphs were built for.
  int32_t resample_height = 0;
  int32_t resample_width = 0;
  int32_t resample_pix_fmt = 0;
  int32_t resample_sample_fmt = 0;
  int32_t resample_sample_rate = 0;
  int32_t resample_channels = 0;
  uint64_t resample_channel_layout = 0;
  int32_t fix_sub_duration = 0;
  PrevSub prev_sub;
  SubVideo sub2video;
  int32_t dr1 = 0;
  int32_t reinit_filters = 0;
  HWAccelID hwaccel_id = HWAccelID::HWACCEL_NONE;
  int32_t hwaccel_pix_fmt = 0;
  int32_t hwaccel_retrieved_pix_fmt = 0;
  std::vector<TInputFilter*> filters;  // the graph inputs the stream feeds
  int64_t nb_packets = 0;
};

struct TOutputFile {
  AVFormatContext* ctx = nullptr;
  AVDictionary* opts = nullptr;  // format options for writing the header
  int32_t ost_index = 0;
  int64_t recording_time = 0;
  int64_t start_time = 0;
  int64_t limit_filesize = 0;
  std::unique_ptr<StreamIo> io;  // a "stream:" output's I/O context
};

struct AVStreamMap {
  int32_t file_index = 0;
  int32_t stream_index = 0;
  int32_t sync_file_index = 0;
  int32_t sync_stream_index = 0;
  bool operator==(const AVStreamMap&) const = default;
};

struct OutputStream {
  int32_t file_index = 0;
  int32_t index = 0;
  int32_t source_index = -1;  // -1 for a filter graph's output
  AVStream* st = nullptr;
  bool encoding_needed = false;
  int32_t frame_number = 0;
  InputStream* sync_ist = nullptr;
  int64_t sync_opts = 0;
  int64_t first_pts = 0;
  int64_t last_mux_dts = 0;
  std::vector<AVBSFContext*> bitstream_filters;  // applied in order
  AVCodecContext* enc_ctx = nullptr;
  const AVCodec* enc = nullptr;
  int64_t max_frames = 0;
  AVFrame* filtered_frame = nullptr;
  AVRational frame_rate{0, 0};
  AVRational frame_aspect_ratio{0, 0};
  int32_t resample_sample_fmt = 0;
  int32_t resample_channels = 0;
  int32_t resample_sample_rate = 0;
  FILE* logfile = nullptr;  // statistics log of a first pass
  TOutputFilter* filter = nullptr;
  std::string avfilter;  // the simple graph's description
  int32_t h_sub = 0;
  int32_t v_sub = 0;
  SwsContext* sws_ctx = nullptr;      // encoder's pixel format to RGBA
  SwsContext* sws_ctx_chg = nullptr;  // and back
  AVFrame* frame_rgb = nullptr;
  uint8_t* rgb_buf = nullptr;  // av_malloc'd RGBA picture
  std::unique_ptr<TAVBitmap> bitmap;
  int64_t sws_flags = 0;
  AVDictionary* encoder_opts = nullptr;
  AVDictionary* swr_opts = nullptr;
  AVDictionary* resample_opts = nullptr;
  int32_t finished = 0;  // bit 0 encoder finished, bit 1 muxer finished
  bool unavailable = false;
  bool stream_copy = false;
  AVCodecParserContext* parser = nullptr;
};

struct ConversionTables {
  std::vector<std::unique_ptr<InputFile>> input_files;
  std::vector<std::unique_ptr<InputStream>> input_streams;
  std::vector<std::unique_ptr<TOutputFile>> output_files;
  std::vector<AVStreamMap> stream_maps;
  std::vector<std::unique_ptr<OutputStream>> output_streams;
  std::vector<std::unique_ptr<TAVFilterGraph>> filtergraphs;

  ConversionTables() = default;
  ~ConversionTables() { Release(); }
  ConversionTables(const ConversionTables&) = delete;
  ConversionTables& operator=(const ConversionTables&) = delete;

  // Frees every graph, output (closing what was opened for writing, without
  // a trailer), output stream, input stream and input file, and empties the
  // tables. Needs the libraries loaded when any table holds something.
  void Release();
};

// Frees the stream's RGBA picture machinery (scalers, frame, memory,
// bitmap); Release does it for every stream.
void ReleaseVideoBuffer(OutputStream& ost);

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_CONVERTER_TABLES_H_
