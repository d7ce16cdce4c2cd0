// TAVPlayer's filter chains: the video chain (buffer, the user's filters,
// crop to multiples of 16, a sink in the chain's own format, converted to
// RGBA while painting; an RGBA sink for formats the painter cannot take) and the audio chain (abuffer, the
// user's filters, volume, signed 16-bit sink).
#include <cstdio>
#include <stdexcept>

#include "media/engine/avlib.h"
#include "media/engine/player.h"

namespace taliq::media::engine {

namespace {

// FFmpeg's av_opt_set_int_list (a macro there): the list up to its terminator
// as the option's bytes.
template <typename T>
int SetIntList(void* object, const char* name, const T* list, T terminator, int flags) {
  // The terminator is not counted, so a list of RGBA and NONE is passed on as one element. A list
  // must hold its terminator, or this loop runs past the end.
  size_t count = 0;
  while (list[count] != terminator) ++count;
  // The byte size is handed over as an int; dividing the limit avoids overflowing the product.
  if (count > static_cast<size_t>(INT32_MAX) / sizeof(T)) return AVERROR(EINVAL);
  return av.av_opt_set_bin(object, name, reinterpret_cast<const uint8_t*>(list),
                           static_cast<int>(count * sizeof(T)), flags);
}

struct InOut {
  // avfilter_graph_parse_ptr leaves in both pointers whatever it did not link, so freeing here
  // covers success and the throwing paths alike. Null lists are accepted.
  ~InOut() {
    av.avfilter_inout_free(&outputs);
    av.avfilter_inout_free(&inputs);
  }
  AVFilterInOut* outputs = nullptr;
  AVFilterInOut* inputs = nullptr;
};

// Whether the centred crop to multiples of 16 keeps its exact offsets in the
// format it runs in. Subsampled chroma moves the offsets down to whole
// chroma samples, which a crop of the RGBA picture would not do, so such a
// chain converts to RGBA before the crop instead.
bool CropIsExact(const AVFilterLink& input, const AVFilterLink& output) {
  const AVPixFmtDescriptor* descriptor = av.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(output.format));
  if (!descriptor ||
      (descriptor->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)))
    return false;
  // The crop is centred, so half the difference is the offset, and it must fall on a whole chroma
  // sample. With 4:2:0 the difference must divide by 4: 1924 to 1920 gives offset 2 and is exact,
  // 1922 to 1920 gives offset 1 and is not.
  return (input.w - output.w) % (2 << descriptor->log2_chroma_w) == 0 &&
         (input.h - output.h) % (2 << descriptor->log2_chroma_h) == 0;
}

}  // namespace

// Joins source to sink, through the user's filters when the text is not blank, and configures the
// whole graph. Both ends must already be in the graph. Failures throw, so a value that is returned
// is not negative.
int TAVPlayer::configure_filtergraph(AVFilterGraph* graph, const std::string& filters,
                                     AVFilterContext* source, AVFilterContext* sink) {
  // Filters from here on are those the parser appends. With three before and two added, a b c d e
  // becomes d e c a b after the swaps below.
  const unsigned before = graph->nb_filters;
  const std::string text = TrimBlank(filters);
  if (!text.empty()) {
    InOut io;
    io.outputs = av.avfilter_inout_alloc();
    io.inputs = av.avfilter_inout_alloc();
    if (!io.outputs || !io.inputs) throw std::bad_alloc();
    // The names are seen from the user's text: its open input "in" is fed by the source's output
    // pad, so the source goes in the outputs list and the sink in the inputs list.
    io.outputs->name = av.av_strdup("in");
    io.outputs->filter_ctx = source;
    io.outputs->pad_idx = 0;
    io.inputs->name = av.av_strdup("out");
    io.inputs->filter_ctx = sink;
    io.inputs->pad_idx = 0;
    if (av.avfilter_graph_parse_ptr(graph, text.c_str(), &io.inputs, &io.outputs, nullptr) < 0)
      throw std::runtime_error("Parse Graph Failed with Filter " + filters);
  } else if (av.avfilter_link(source, 0, sink, 0) < 0) {
    throw std::runtime_error("line filter failed");
  }
  // The parsed filters go first, so they are configured before the chain's ends.
  for (unsigned i = 0; i < graph->nb_filters - before; ++i)
    std::swap(graph->filters[i], graph->filters[i + before]);
  const int configured = av.avfilter_graph_config(graph, nullptr);
  if (configured < 0) throw std::runtime_error("config graph failed");
  return configured;
}

// Builds the graph from both ends, puts the crop before the sink and lets configure_filtergraph
// fill the gap with the user's filters. VideoThread calls it for a new picture size or format and
// for changed filters; failures reach it as exceptions.
void TAVPlayer::configure_video_filters(AVFrame* frame, bool rgba_sink) {
  DestroyVideoFilterGraph();
  AVStream* stream = FVideoStream;
  const AVRational frame_rate = av.av_guess_frame_rate(FIc, stream, nullptr);
  video_graph = av.avfilter_graph_alloc();
  if (!video_graph) throw std::bad_alloc();
  video_graph->scale_sws_opts = av.av_strdup(("flags=" + std::to_string(FSwsFlags)).c_str());
  AVRational sar = FVideoCodecCtx->sample_aspect_ratio;
  // An unset ratio such as 0/0 becomes 0/1, so the argument text has no zero denominator.
  if (sar.den < 2) sar.den = 1;
  char args[256];
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                frame->width, frame->height, frame->format, stream->time_base.num,
                stream->time_base.den, sar.num, sar.den);
  std::string source_args = args;
  // An unknown frame rate has a zero in it and is left out of the arguments.
  if (frame_rate.num && frame_rate.den)
    source_args += ":frame_rate=" + std::to_string(frame_rate.num) + "/" + std::to_string(frame_rate.den);
  if (av.avfilter_graph_create_filter(&filt_src, av.avfilter_get_by_name("buffer"), "ffplay_buffer",
                                      source_args.c_str(), nullptr, video_graph) < 0)
    throw std::runtime_error("Can not create filter");
  if (av.avfilter_graph_create_filter(&filt_out, av.avfilter_get_by_name("buffersink"),
                                      "ffplay_buffersink", nullptr, nullptr, video_graph) < 0)
    throw std::runtime_error("Can not create buffersink filter");
  const AVPixelFormat formats[] = {AV_PIX_FMT_RGBA, AV_PIX_FMT_NONE};
  // Without this list the sink accepts whatever format the filters deliver, which avoids a
  // conversion inside the graph.
  if (rgba_sink &&
      SetIntList(filt_out, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0)
    throw std::runtime_error("Can not create pix format filter");
  AVFilterContext* crop = nullptr;
  // A 1920x1080 picture comes out as 1920x1072. No offsets are given, so the crop filter centres
  // the area.
  if (av.avfilter_graph_create_filter(&crop, av.avfilter_get_by_name("crop"), "ffplay_crop",
                                      "floor(in_w/16)*16:floor(in_h/16)*16", nullptr, video_graph) < 0)
    throw std::runtime_error("Can not create crop filter");
  if (av.avfilter_link(crop, 0, filt_out, 0) < 0) throw std::runtime_error("Can not link filter crop");
  std::string filters;
  {
    // The text is copied so that the lock is not held while the graph is parsed and configured.
    std::lock_guard lock(filters_lock_);
    filters = video_filters_;
  }
  configure_filtergraph(video_graph, filters, filt_src, crop);
  const AVFilterLink* output = filt_out->inputs[0];
  // The sink's format and size are settled by the configuration above, so this test cannot come
  // earlier.
  if (!rgba_sink &&
      (!CropIsExact(*crop->inputs[0], *output) ||
       !painter_.Converts(static_cast<AVPixelFormat>(output->format), output->w, output->h))) {
    // The second call frees the graph just built and starts over with an RGBA sink. It skips this
    // test, so the recursion ends after one level.
    configure_video_filters(frame, true);
    return;
  }
  video_width_ = output->w;
  video_height_ = output->h;
  main_->RunSync([this] { UpdateBitmapSize(); });
}

// Builds the audio graph; a failed allocation of the graph returns a negative code while other
// failures throw, so callers have to handle both. With force_output_format the sink is also held
// to the rate, channels and layout in audio_tgt.
int TAVPlayer::configure_audio_filters(bool force_output_format) {
  DestroyAudioFilterGraph();
  agraph = av.avfilter_graph_alloc();
  if (!agraph) return AVERROR(ENOMEM);
  char args[256];
  // The time base is one sample: at 48000 Hz a timestamp of 48000 means one second.
  std::snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=%s:channels=%d:time_base=%d/%d",
                audio_filter_src.freq, av.av_get_sample_fmt_name(audio_filter_src.fmt),
                audio_filter_src.channels, 1, audio_filter_src.freq);
  std::string source_args = args;
  // InitAudio stores 0 when the layout has no native mask; the channel count then describes the
  // input alone.
  if (audio_filter_src.channel_layout) {
    std::snprintf(args, sizeof args, ":channel_layout=0x%llx",
                  static_cast<unsigned long long>(audio_filter_src.channel_layout));
    source_args += args;
  }
  if (av.avfilter_graph_create_filter(&in_audio_filter, av.avfilter_get_by_name("abuffer"),
                                      "ffplay_abuffer", source_args.c_str(), nullptr, agraph) < 0 ||
      av.avfilter_graph_create_filter(&out_audio_filter, av.avfilter_get_by_name("abuffersink"),
                                      "ffplay_abuffersink", nullptr, nullptr, agraph) < 0)
    throw std::runtime_error("Can not create filter");
  const AVSampleFormat formats[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
  bool ok = SetIntList(out_audio_filter, "sample_fmts", formats, AV_SAMPLE_FMT_NONE,
                                AV_OPT_SEARCH_CHILDREN) >= 0 &&
            av.av_opt_set_int(out_audio_filter, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN) >= 0;
  // The "all_channel_counts" option set above would contradict explicit lists, so it is switched
  // off before they are set. Each list ends in -1, matching the terminator passed along.
  if (ok && force_output_format) {
    const int64_t layouts[] = {audio_tgt.channel_layout, -1};
    const int counts[] = {audio_tgt.channels, -1};
    const int rates[] = {audio_tgt.freq, -1};
    ok = av.av_opt_set_int(out_audio_filter, "all_channel_counts", 0, AV_OPT_SEARCH_CHILDREN) >= 0 &&
         SetIntList(out_audio_filter, "channel_layouts", layouts, int64_t{-1},
                             AV_OPT_SEARCH_CHILDREN) >= 0 &&
         SetIntList(out_audio_filter, "channel_counts", counts, -1, AV_OPT_SEARCH_CHILDREN) >= 0 &&
         SetIntList(out_audio_filter, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN) >= 0;
  }
  if (!ok) throw std::runtime_error("Can not create filter");
  std::snprintf(args, sizeof args, "%f", volume_.load());
  AVFilterContext* volume = nullptr;
  if (av.avfilter_graph_create_filter(&volume, av.avfilter_get_by_name("volume"), "volume_filter",
                                      args, nullptr, agraph) < 0)
    throw std::runtime_error("Can not create volume filter");
  if (av.avfilter_link(volume, 0, out_audio_filter, 0) < 0)
    throw std::runtime_error("Can not link volume filter");
  // The graph owns this context, so the pointer is good just as long as agraph lives.
  FVolumeCtx = volume;
  volume_changed_ = false;
  std::string filters;
  {
    std::lock_guard lock(filters_lock_);
    filters = audio_filters_;
  }
  // The volume filter takes the sink's place here, so the gain applies to the output of the user's
  // filters.
  return configure_filtergraph(agraph, filters, in_audio_filter, volume);
}

void TAVPlayer::DestroyVideoFilterGraph() {
  if (video_graph) av.avfilter_graph_free(&video_graph);
  // Freeing the graph frees its filter contexts too, which leaves these pointers dangling unless
  // cleared.
  filt_src = filt_out = nullptr;
}

void TAVPlayer::DestroyAudioFilterGraph() {
  if (agraph) av.avfilter_graph_free(&agraph);
  in_audio_filter = out_audio_filter = nullptr;
  FVolumeCtx = nullptr;
}

}  // namespace taliq::media::engine
