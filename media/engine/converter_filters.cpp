// The filter graphs of a conversion: simple graphs (one input stream to one
// output stream) and complex graphs from the options' descriptions, their
// buffer sources and sinks, the format choices offered to the encoders, and
// the rebuild when a decoder's output changes.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "media/engine/avlib.h"
#include "media/engine/converter.h"
#include "media/engine/converter_formats.h"
#include "media/engine/converter_specifiers.h"

namespace taliq::media::engine {
namespace {

// Builds, links and rebuilds the libavfilter graphs between decoders and encoders. Each graph
// starts at a buffer source described from its input stream, runs the parsed description, then
// passes through optional scale and format filters to a sink that the encoder accepts. A simple
// graph takes its description from its output stream and is configured in one go. A complex graph
// is parsed first with its outputs left open, and init_output_filter ties each of them to an
// output stream later. When decoded frames change shape, ReconfigureFiltersOnChange records the
// new shape and sends every affected graph through configure_filtergraph again.
std::string Format(const char* format, auto... args) {
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), format, args...);
  return buffer;
}

// Frees a parsed in/out list on every way out of a scope.
struct InOutList {
  AVFilterInOut* list = nullptr;
  // avfilter_inout_free sets the pointer to null, so a list that was already freed by hand, or
  // handed on until it is empty, is not freed a second time here.
  ~InOutList() {
    if (list != nullptr) av.avfilter_inout_free(&list);
  }
};

// Puts "|" after each item and then drops the last one: "s16" and "fltp" give "s16|fltp", and no
// items give "".
std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += item + "|";
  if (!out.empty()) out.pop_back();
  return out;
}

// The lists end in AV_PIX_FMT_NONE, which is where the loops that walk them stop, so an added
// format must go before it.
constexpr AVPixelFormat kMjpegFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                           AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_NONE};
constexpr AVPixelFormat kLjpegFormats[] = {
    AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV420P,
    AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,  AV_PIX_FMT_BGRA,     AV_PIX_FMT_NONE};

// At normal compliance the JPEG encoders refuse limited-range YUV, which
// they still list: only the full-range ("J") formats and RGB are offered, so
// an ordinary yuv420p picture is converted to yuvj420p as a JPEG needs.
constexpr AVPixelFormat kMjpegStrictFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                                 AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_NONE};
constexpr AVPixelFormat kLjpegStrictFormats[] = {
    AV_PIX_FMT_BGR24,    AV_PIX_FMT_BGRA,     AV_PIX_FMT_BGR0, AV_PIX_FMT_YUVJ420P,
    AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_NONE};

// The pixel formats an encoder offers: its own list, or the JPEG lists that
// take the place of MJPEG's and LJPEG's (below normal standard compliance
// the limited-range formats too).
const AVPixelFormat* OfferedPixelFormats(const AVCodec* enc, AVCodecID id,
                                         const AVCodecContext* ctx) {
  // The null test comes first, so even the JPEG lists are used only for an encoder that publishes
  // a list of its own.
  if (enc == nullptr || enc->pix_fmts == nullptr) return nullptr;
  // FF_COMPLIANCE_NORMAL is 0, so "unofficial" (-1) counts as relaxed while "normal" and "strict"
  // do not.
  const bool relaxed = ctx->strict_std_compliance < FF_COMPLIANCE_NORMAL;
  if (id == AV_CODEC_ID_MJPEG) return relaxed ? kMjpegFormats : kMjpegStrictFormats;
  if (id == AV_CODEC_ID_LJPEG) return relaxed ? kLjpegFormats : kLjpegStrictFormats;
  return enc->pix_fmts;
}

}  // namespace

// Native stereo gives 0x3. Callers take 0 as "no mask to name" and fall back to a channel count or
// to the encoder's list.
uint64_t LayoutMask(const AVChannelLayout& layout) {
  return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
}

// The codec id is read from the stream's parameters, so choose_encoder must have filled them in
// before this runs.
AVPixelFormat choose_pixel_fmt(const AVStream* st, const AVCodecContext* enc_ctx,
                               AVPixelFormat target, const AVCodec* codec) {
  const AVPixelFormat* p = OfferedPixelFormats(codec, st->codecpar->codec_id, enc_ctx);
  if (p == nullptr) return target;
  const AVPixFmtDescriptor* desc = av.av_pix_fmt_desc_get(target);
  // An even number of components means there is an alpha plane: 4 for RGBA and 2 for gray with
  // alpha, against 3 for yuv420p. FFmpeg then counts the loss of alpha when it compares two
  // formats.
  const int has_alpha = desc != nullptr && desc->nb_components % 2 == 0 ? 1 : 0;
  AVPixelFormat best = AV_PIX_FMT_NONE;
  for (; *p != AV_PIX_FMT_NONE; ++p) {
    // `best` carries the winner so far through the list, starting from none. An exact match ends
    // the search at once, whatever had been ahead.
    best = av.av_find_best_pix_fmt_of_2(best, *p, target, has_alpha, nullptr);
    if (*p == target) return target;
  }
  return best;
}

std::string choose_pix_fmts(OutputStream& ost) {
  AVCodecContext* enc = ost.enc_ctx;
  // Must happen before the formats are picked, because OfferedPixelFormats reads the compliance
  // level from this context to choose between the JPEG lists.
  if (const AVDictionaryEntry* strict = av.av_dict_get(ost.encoder_opts, "strict", nullptr, 0)) {
    av.av_opt_set(enc, "strict", strict->value, 0);
  }
  // A format asked for by the user leaves a single name, so the format filter has no choice left;
  // otherwise the whole list is offered and FFmpeg picks during graph configuration.
  if (enc->pix_fmt != AV_PIX_FMT_NONE) {
    const char* name = av.av_get_pix_fmt_name(choose_pixel_fmt(ost.st, enc, enc->pix_fmt, ost.enc));
    return name != nullptr ? name : "";
  }
  const AVPixelFormat* p =
      OfferedPixelFormats(ost.enc, ost.enc != nullptr ? ost.enc->id : AV_CODEC_ID_NONE, enc);
  // An empty result makes configure_output_video_filter leave out the format filter altogether.
  if (p == nullptr) return {};
  std::vector<std::string> names;
  for (; *p != AV_PIX_FMT_NONE; ++p) names.emplace_back(av.av_get_pix_fmt_name(*p));
  return Joined(names);
}

// A sample format already set on the encoder context wins. Without one the encoder's whole list is
// offered, and an encoder without a list leaves the choice open.
std::string choose_sample_fmts(const OutputStream& ost) {
  if (ost.enc_ctx->sample_fmt != AV_SAMPLE_FMT_NONE)
    return av.av_get_sample_fmt_name(ost.enc_ctx->sample_fmt);
  if (ost.enc == nullptr || ost.enc->sample_fmts == nullptr) return {};
  std::vector<std::string> names;
  for (const AVSampleFormat* p = ost.enc->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p) {
    names.emplace_back(av.av_get_sample_fmt_name(*p));
  }
  return Joined(names);
}

// A rate of 0 means none was requested. An encoder listing 44100 and 48000 then gives
// "44100|48000"; the list itself ends with 0.
std::string choose_sample_rates(const OutputStream& ost) {
  if (ost.enc_ctx->sample_rate != 0) return std::to_string(ost.enc_ctx->sample_rate);
  if (ost.enc == nullptr || ost.enc->supported_samplerates == nullptr) return {};
  std::vector<std::string> rates;
  for (const int* p = ost.enc->supported_samplerates; *p != 0; ++p)
    rates.push_back(std::to_string(*p));
  return Joined(rates);
}

std::string choose_channel_layouts(const OutputStream& ost) {
  // A layout that holds only a channel count has no mask and would fall through to the encoder's
  // list, which is why configure_output_audio_filter gives it a default layout first.
  if (const uint64_t mask = LayoutMask(ost.enc_ctx->ch_layout); mask != 0) {
    return Format("0x%" PRIx64, mask);
  }
  if (ost.enc == nullptr || ost.enc->ch_layouts == nullptr) return {};
  std::vector<std::string> layouts;
  for (const AVChannelLayout* p = ost.enc->ch_layouts; p->nb_channels != 0; ++p) {
    // Layouts outside native order have no mask to write and are left out; the list ends at the
    // entry with no channels.
    if (const uint64_t mask = LayoutMask(*p); mask != 0)
      layouts.push_back(Format("0x%" PRIx64, mask));
  }
  return Joined(layouts);
}

namespace {

int CreateFilter(AVFilterContext** filter, const char* kind, const std::string& name,
                 const char* args, AVFilterGraph* graph) {
  return av.avfilter_graph_create_filter(filter, av.avfilter_get_by_name(kind), name.c_str(), args,
                                         nullptr, graph);
}

}  // namespace

// Only records the description. The graph pointer stays null, which is how
// configure_complex_filters recognises the entry as still to be built.
void TAVConverter::opt_filter_complex(const std::string& description) {
  auto fg = std::make_unique<TAVFilterGraph>();
  fg->index = static_cast<int32_t>(tables_.filtergraphs.size());
  fg->graph_desc = description;
  tables_.filtergraphs.push_back(std::move(fg));
}

int TAVConverter::configure_complex_filters() {
  for (auto& fg : tables_.filtergraphs) {
    // Graphs that already exist are passed over, so a repeated call builds only the ones added
    // since.
    if (fg->graph != nullptr) continue;
    if (const int ret = configure_filtergraph(*fg); ret < 0) return ret;
  }
  return 0;
}

// Links one input stream and one output stream through a new graph record but builds nothing yet.
// The graph owns both ends; the streams hold plain pointers to them, which stay valid because the
// ends are heap objects that do not move with the table. The description stays empty, which marks
// the graph as simple.
TAVFilterGraph& TAVConverter::init_simple_filtergraph(InputStream& ist, OutputStream& ost) {
  auto fg = std::make_unique<TAVFilterGraph>();
  fg->index = static_cast<int32_t>(tables_.filtergraphs.size());
  auto input = std::make_unique<TInputFilter>();
  input->ist = &ist;
  input->graph = fg.get();
  auto output = std::make_unique<TOutputFilter>();
  output->ost = &ost;
  output->graph = fg.get();
  ost.filter = output.get();
  ist.filters.push_back(input.get());
  fg->inputs.push_back(std::move(input));
  fg->outputs.push_back(std::move(output));
  tables_.filtergraphs.push_back(std::move(fg));
  return *tables_.filtergraphs.back();
}

// Serves both the first build and every rebuild. The old graph is freed and the description parsed
// anew, while the input and output records survive and only have their filter pointers replaced.
int TAVConverter::configure_filtergraph(TAVFilterGraph& fg) {
  // A description of nothing but white space counts as simple. A blank complex description
  // therefore ends in EINVAL below, as it has no output record.
  const bool simple = fg.graph_desc.find_first_not_of(" \t\r\n") == std::string::npos;
  // Must be read before the graph is replaced; it decides whether a complex graph's inputs still
  // have to be matched to streams.
  const bool first = fg.graph == nullptr;
  if (simple && (fg.outputs.size() != 1 || fg.outputs[0]->ost == nullptr)) return AVERROR(EINVAL);
  const std::string description = simple ? fg.outputs[0]->ost->avfilter : fg.graph_desc;

  if (fg.graph != nullptr) av.avfilter_graph_free(&fg.graph);
  fg.graph = av.avfilter_graph_alloc();
  if (fg.graph == nullptr) throw ConvertError("Can not allocate memory for filter graph");

  if (simple) {
    const OutputStream& ost = *fg.outputs[0]->ost;
    // Set before parsing, because scale filters written in the description pick these flags up
    // when the parser creates them. A value of 4 becomes "flags=0x4". The graph owns the copied
    // string.
    fg.graph->scale_sws_opts =
        av.av_strdup(Format("flags=0x%X", static_cast<unsigned>(ost.sws_flags)).c_str());
    // Also has to come before the parser creates any filter, since libavfilter sets up the graph's
    // threads with the first one.
    if (const AVDictionaryEntry* threads =
            av.av_dict_get(ost.encoder_opts, "threads", nullptr, 0)) {
      av.av_opt_set(fg.graph, "threads", threads->value, 0);
    }
  }

  InOutList inputs;
  InOutList outputs;
  // The parser returns the pads that the description left unconnected; these are what the buffer
  // sources and sinks get linked to.
  if (const int ret =
          av.avfilter_graph_parse2(fg.graph, description.c_str(), &inputs.list, &outputs.list);
      ret < 0) {
    return ret;
  }
  // An encoder stream has one source and one sink, so a description such as "split", with two open
  // outputs, is refused.
  if (simple && (inputs.list == nullptr || inputs.list->next != nullptr ||
                 outputs.list == nullptr || outputs.list->next != nullptr)) {
    throw ConvertError("simple filtergraph does not have exactly one input and output");
  }
  if (!simple && first) {
    // Adds one record per open pad in list order, which lets the loop below pair pads and records
    // by position. A rebuild parses the same text and reuses the existing records.
    for (AVFilterInOut* cur = inputs.list; cur != nullptr; cur = cur->next)
      init_input_filter(fg, cur);
  }
  size_t i = 0;
  for (AVFilterInOut* cur = inputs.list; cur != nullptr; cur = cur->next, ++i) {
    if (i >= fg.inputs.size()) return AVERROR(EINVAL);
    if (const int ret = configure_input_filter(fg, *fg.inputs[i], cur); ret < 0) return ret;
  }
  av.avfilter_inout_free(&inputs.list);

  // Here every output has its stream, so the sinks can be attached and the whole graph negotiated
  // and validated.
  if (simple || !first) {
    i = 0;
    for (AVFilterInOut* cur = outputs.list; cur != nullptr; cur = cur->next, ++i) {
      if (i >= fg.outputs.size()) return AVERROR(EINVAL);
      if (const int ret = configure_output_filter(fg, *fg.outputs[i], cur); ret < 0) return ret;
    }
    av.avfilter_inout_free(&outputs.list);
    const int ret = av.avfilter_graph_config(fg.graph, nullptr);
    return ret < 0 ? ret : 0;
  }
  // First pass over a complex graph: the output streams do not exist yet. Each open pad is cut
  // from the list and parked in out_tmp until an output file claims it, and avfilter_graph_config
  // is not called on this path.
  while (outputs.list != nullptr) {
    AVFilterInOut* cur = outputs.list;
    outputs.list = cur->next;
    cur->next = nullptr;
    auto ofilter = std::make_unique<TOutputFilter>();
    ofilter->graph = &fg;
    ofilter->out_tmp = cur;
    fg.outputs.push_back(std::move(ofilter));
  }
  return 0;
}

// Picks the input stream for one open pad of a complex graph. A labelled pad names its stream; an
// unlabelled one takes the first stream of its type.
void TAVConverter::init_input_filter(TAVFilterGraph& fg, AVFilterInOut* in) {
  const AVMediaType type = av.avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx);
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
    throw ConvertError("Only video and audio filters supported currently.");
  }
  InputStream* ist = nullptr;
  if (in->name != nullptr && in->name[0] != '\0') {
    ist = tables_
              .input_streams[ResolveFilterLabel(in->name, type, tables_.input_files,
                                                tables_.input_streams)]
              .get();
  } else {
    for (auto& candidate : tables_.input_streams) {
      // Only streams still marked unused qualify, so two unlabelled video pads take the first and
      // the second video stream instead of sharing one.
      if (candidate->st->codecpar->codec_type == type && candidate->discard != 0) {
        ist = candidate.get();
        break;
      }
    }
    if (ist == nullptr)
      throw ConvertError("cannot find a matching stream for unlabeled input pad on filter");
  }
  // Both flags are cleared: ours marks the stream as used, and the demuxer's lets its packets
  // through. The counter asks for decoding, since a filter needs frames.
  ist->discard = 0;
  ist->decoding_needed += 1;
  ist->st->discard = AVDISCARD_DEFAULT;
  auto ifilter = std::make_unique<TInputFilter>();
  ifilter->ist = ist;
  ifilter->graph = &fg;
  ist->filters.push_back(ifilter.get());
  fg.inputs.push_back(std::move(ifilter));
}

// Gives a parked output of a complex graph its stream in `oc` and links the sink.
void TAVConverter::init_output_filter(TOutputFilter& ofilter, AVFormatContext* oc) {
  OutputStream* ost = nullptr;
  switch (av.avfilter_pad_get_type(ofilter.out_tmp->filter_ctx->output_pads,
                                   ofilter.out_tmp->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO:
      // A source of -1 tells new_output_stream that no input stream feeds this one directly, so
      // none is marked as used.
      ost = new_video_stream(oc, -1);
      break;
    case AVMEDIA_TYPE_AUDIO:
      ost = new_audio_stream(oc, -1);
      break;
    default:
      throw ConvertError("Only video and audio filters are supported");
  }
  ost->source_index = -1;
  ost->filter = &ofilter;
  // Has to be set before configure_output_filter, which returns EINVAL for an output without a
  // stream.
  ofilter.ost = ost;
  // Filters deliver raw frames, which cannot be written without an encoder, so a copy setting
  // conflicts with a graph output.
  if (ost->stream_copy) throw ConvertError("Stream copy requested for output stream");
  if (configure_output_filter(*ofilter.graph, ofilter, ofilter.out_tmp) < 0) {
    throw ConvertError("Error configuring filter.");
  }
  // The pad is linked now; freeing it also sets out_tmp to null.
  av.avfilter_inout_free(&ofilter.out_tmp);
}

int TAVConverter::configure_input_filter(TAVFilterGraph& fg, TInputFilter& ifilter,
                                         AVFilterInOut* in) {
  const InputStream& ist = *ifilter.ist;
  // add_input_streams accepts a stream without a decoder, so the missing decoder comes to light
  // here, once frames are needed from it.
  if (ist.dec == nullptr) {
    throw ConvertError(Format("No decoder for stream #%d:%d, filtering impossible", ist.file_index,
                              ist.st->index));
  }
  switch (av.avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO:
      return configure_input_video_filter(fg, ifilter, in);
    case AVMEDIA_TYPE_AUDIO:
      return configure_input_audio_filter(fg, ifilter, in);
    default:
      return -1;
  }
}

int TAVConverter::configure_input_video_filter(TAVFilterGraph& fg, TInputFilter& ifilter,
                                               AVFilterInOut* in) {
  const InputStream& ist = *ifilter.ist;
  const AVRational tb = ist.st->time_base;
  const AVRational fr = av.av_guess_frame_rate(
      tables_.input_files[static_cast<size_t>(ist.file_index)]->ctx, ist.st, nullptr);
  // The container's aspect ratio takes precedence over the codec's. A denominator of 0 is not a
  // valid ratio, so it becomes 0/1, FFmpeg's value for unknown.
  AVRational sar = ist.st->sample_aspect_ratio.num != 0 ? ist.st->sample_aspect_ratio
                                                        : ist.dec_ctx->sample_aspect_ratio;
  if (sar.den == 0) sar = AVRational{0, 1};
  // FFmpeg 5.1's buffer source has no scaler-flags argument.
  std::string args =
      Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", ist.resample_width,
             ist.resample_height, ist.resample_pix_fmt, tb.num, tb.den, sar.num, sar.den);
  // The frame rate is only a hint to the source and is left out when it could not be guessed.
  if (fr.num != 0 && fr.den != 0) args += Format(":frame_rate=%d/%d", fr.num, fr.den);
  const std::string name =
      Format("graph %d input from stream %d:%d", fg.index, ist.file_index, ist.st->index);
  if (const int ret = CreateFilter(&ifilter.filter, "buffer", name, args.c_str(), fg.graph);
      ret < 0)
    return ret;
  AVFilterContext* last = ifilter.filter;
  // Sits between the source and the description, so the user's filters already see deinterlaced
  // frames, in complex graphs as well.
  if (options_.VideoOptions().Deinterlace) {
    AVFilterContext* yadif = nullptr;
    const std::string yadif_name =
        Format("deinterlace input from stream %d:%d", ist.file_index, ist.st->index);
    if (const int ret = CreateFilter(&yadif, "yadif", yadif_name, "", fg.graph); ret < 0)
      return ret;
    if (const int ret = av.avfilter_link(last, 0, yadif, 0); ret < 0) return ret;
    last = yadif;
  }
  return av.avfilter_link(last, 0, in->filter_ctx, static_cast<unsigned>(in->pad_idx));
}

// Describes the source from the decoder context, not from the resample fields as the video side
// does. Its time base is one sample: 48 kHz stereo gives "time_base=1/48000:sample_rate=48000" and
// a layout of 0x3.
int TAVConverter::configure_input_audio_filter(TAVFilterGraph& fg, TInputFilter& ifilter,
                                               AVFilterInOut* in) {
  const InputStream& ist = *ifilter.ist;
  const AVCodecContext* dec = ist.dec_ctx;
  const char* sample_fmt = av.av_get_sample_fmt_name(dec->sample_fmt);
  std::string args = Format("time_base=%d/%d:sample_rate=%d:sample_fmt=%s", 1, dec->sample_rate,
                            dec->sample_rate, sample_fmt != nullptr ? sample_fmt : "none");
  // Without a mask only the channel count can be stated.
  if (const uint64_t mask = LayoutMask(dec->ch_layout); mask == 0) {
    args += Format(":channels=%d", dec->ch_layout.nb_channels);
  } else {
    args += Format(":channel_layout=0x%" PRIx64, mask);
  }
  const std::string name =
      Format("graph %d input from stream %d:%d", fg.index, ist.file_index, ist.st->index);
  if (const int ret = CreateFilter(&ifilter.filter, "abuffer", name, args.c_str(), fg.graph);
      ret < 0)
    return ret;
  return av.avfilter_link(ifilter.filter, 0, in->filter_ctx, static_cast<unsigned>(in->pad_idx));
}

int TAVConverter::configure_output_filter(TAVFilterGraph& fg, TOutputFilter& ofilter,
                                          AVFilterInOut* out) {
  if (ofilter.ost == nullptr) return AVERROR(EINVAL);
  switch (av.avfilter_pad_get_type(out->filter_ctx->output_pads, out->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO:
      return configure_output_video_filter(fg, ofilter, out);
    case AVMEDIA_TYPE_AUDIO:
      return configure_output_audio_filter(fg, ofilter, out);
    default:
      return -1;
  }
}

int TAVConverter::configure_output_video_filter(TAVFilterGraph& fg, TOutputFilter& ofilter,
                                                AVFilterInOut* out) {
  OutputStream& ost = *ofilter.ost;
  const std::string name = Format("output stream %d:%d", ost.file_index, ost.index);
  if (const int ret = CreateFilter(&ofilter.filter, "buffersink", name, nullptr, fg.graph); ret < 0)
    return ret;
  AVFilterContext* last = out->filter_ctx;
  unsigned pad = static_cast<unsigned>(out->pad_idx);
  // With both sizes 0 the picture keeps its size and no scaler is added. Otherwise the arguments
  // are width, height and flags, such as "1280:720:0x4".
  if (ost.enc_ctx->width != 0 || ost.enc_ctx->height != 0) {
    AVFilterContext* scale = nullptr;
    const std::string args = Format("%d:%d:0x%X", ost.enc_ctx->width, ost.enc_ctx->height,
                                    static_cast<unsigned>(ost.sws_flags));
    const std::string scale_name =
        Format("scaler for output stream %d:%d", ost.file_index, ost.index);
    if (const int ret = CreateFilter(&scale, "scale", scale_name, args.c_str(), fg.graph); ret < 0)
      return ret;
    if (const int ret = av.avfilter_link(last, pad, scale, 0); ret < 0) return ret;
    last = scale;
    pad = 0;
  }
  // Comes after the scaler, so the format limit applies to what reaches the sink. `last` and `pad`
  // track the open end of the chain.
  if (const std::string formats = choose_pix_fmts(ost); !formats.empty()) {
    AVFilterContext* format = nullptr;
    if (const int ret = CreateFilter(&format, "format", "format", formats.c_str(), fg.graph);
        ret < 0)
      return ret;
    if (const int ret = av.avfilter_link(last, pad, format, 0); ret < 0) return ret;
    last = format;
    pad = 0;
  }
  return av.avfilter_link(last, pad, ofilter.filter, 0);
}

int TAVConverter::configure_output_audio_filter(TAVFilterGraph& fg, TOutputFilter& ofilter,
                                                AVFilterInOut* out) {
  OutputStream& ost = *ofilter.ost;
  const std::string name = Format("output stream %d:%d", ost.file_index, ost.index);
  // The sink's option must be set before it is initialised.
  ofilter.filter = av.avfilter_graph_alloc_filter(fg.graph, av.avfilter_get_by_name("abuffersink"),
                                                  name.c_str());
  if (ofilter.filter == nullptr) return AVERROR(ENOMEM);
  // Lets the sink take any channel count; the option belongs to the filter's private part, hence
  // the search through children.
  av.av_opt_set_int(ofilter.filter, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN);
  if (const int ret = av.avfilter_init_str(ofilter.filter, nullptr); ret < 0) return ret;

  AVCodecContext* enc = ost.enc_ctx;
  // new_audio_stream stores only a channel count. The default layout turns 2 into stereo, whose
  // mask then restricts the format filter. The count is saved first because uninit clears it.
  if (enc->ch_layout.nb_channels != 0 && enc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    const int channels = enc->ch_layout.nb_channels;
    av.av_channel_layout_uninit(&enc->ch_layout);
    av.av_channel_layout_default(&enc->ch_layout, channels);
  }
  std::string args;
  if (const std::string formats = choose_sample_fmts(ost); !formats.empty())
    args += "sample_fmts=" + formats + ":";
  if (const std::string rates = choose_sample_rates(ost); !rates.empty())
    args += "sample_rates=" + rates + ":";
  if (const std::string layouts = choose_channel_layouts(ost); !layouts.empty()) {
    args += "channel_layouts=" + layouts + ":";
  }
  AVFilterContext* last = out->filter_ctx;
  unsigned pad = static_cast<unsigned>(out->pad_idx);
  // Each part ends in ":", for example "sample_fmts=fltp:sample_rates=44100|48000:". With nothing
  // to restrict, the description is linked straight to the sink.
  if (!args.empty()) {
    AVFilterContext* format = nullptr;
    const std::string format_name =
        Format("audio format for output stream %d:%d", ost.file_index, ost.index);
    if (const int ret = CreateFilter(&format, "aformat", format_name, args.c_str(), fg.graph);
        ret < 0)
      return ret;
    if (const int ret = av.avfilter_link(last, pad, format, 0); ret < 0) return ret;
    last = format;
    pad = 0;
  }
  return av.avfilter_link(last, pad, ofilter.filter, 0);
}

// Compares a decoded frame with the shape its graphs were last built for. The record is updated
// before the rebuild because the new buffer source is described from it.
void TAVConverter::ReconfigureFiltersOnChange(InputStream& ist, const AVFrame& decoded) {
  bool changed = false;
  switch (ist.st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      changed = decoded.width != ist.resample_width || decoded.height != ist.resample_height ||
                decoded.format != ist.resample_pix_fmt;
      // configure_input_video_filter reads exactly these three fields, so nothing in the decoder
      // context needs changing for video.
      if (changed) {
        ist.resample_width = decoded.width;
        ist.resample_height = decoded.height;
        ist.resample_pix_fmt = decoded.format;
      }
      break;
    case AVMEDIA_TYPE_AUDIO: {
      const uint64_t mask = LayoutMask(decoded.ch_layout);
      changed = decoded.format != ist.resample_sample_fmt ||
                decoded.sample_rate != ist.resample_sample_rate ||
                decoded.ch_layout.nb_channels != ist.resample_channels ||
                mask != ist.resample_channel_layout;
      if (changed) {
        ist.resample_sample_fmt = decoded.format;
        ist.resample_sample_rate = decoded.sample_rate;
        ist.resample_channels = decoded.ch_layout.nb_channels;
        ist.resample_channel_layout = mask;
        // The buffer source takes the decoder context's audio parameters.
        ist.dec_ctx->sample_fmt = static_cast<AVSampleFormat>(decoded.format);
        ist.dec_ctx->sample_rate = decoded.sample_rate;
        av.av_channel_layout_uninit(&ist.dec_ctx->ch_layout);
        av.av_channel_layout_copy(&ist.dec_ctx->ch_layout, &decoded.ch_layout);
      }
      break;
    }
    default:
      break;
  }
  if (!changed) return;
  // One stream may feed several graphs, and each of them has a source with the old parameters.
  for (TInputFilter* ifilter : ist.filters) {
    if (configure_filtergraph(*ifilter->graph) < 0)
      throw ConvertError("Error reinitializing filters");
  }
}

}  // namespace taliq::media::engine
