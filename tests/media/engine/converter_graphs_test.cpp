// Filter graphs of conversions: simple graphs with and without descriptions,
// complex graphs from the options with their labels and errors, the formats
// offered to encoders, channel layouts, rebuilds, and the RGBA round trip of
// the video buffer event.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "media/engine/avlib.h"
#include "media/engine/converter_formats.h"
#include "tests/media/engine/converter_fixtures.h"
#include "tests/media/engine/converter_probe.h"

namespace taliq::media::engine {
namespace {

using test::ConverterMedia;
using test::ProbedConverter;

// Collects names into a set, so the tests compare which filters a graph holds and not their order.
// Names starting with "auto_" are left out because libavfilter inserts those converters by itself
// when two linked filters disagree on a format.
std::set<std::string> FilterNames(const AVFilterGraph* graph) {
  std::set<std::string> names;
  for (unsigned i = 0; i < graph->nb_filters; ++i) {
    const std::string name = graph->filters[i]->name;
    if (!name.starts_with("auto_")) names.insert(name);  // FFmpeg's own conversions
  }
  return names;
}

// Looks a filter up by its exact instance name, such as "Parsed_scale_0", and returns nullptr when
// there is none. The graph owns the context, so the pointer must not be used after the graph is
// rebuilt or freed.
AVFilterContext* FindFilter(const AVFilterGraph* graph, const std::string& name) {
  for (unsigned i = 0; i < graph->nb_filters; ++i) {
    if (name == graph->filters[i]->name) return graph->filters[i];
  }
  return nullptr;
}

// Copies FFmpeg's text description of the graph before releasing it. The dump is allocated by the
// library and has to go back through av_free; a null result becomes an empty string.
std::string Dump(AVFilterGraph* graph) {
  char* text = av.avfilter_graph_dump(graph, nullptr);
  std::string out = text != nullptr ? text : "";
  av.av_free(text);
  return out;
}

// Shared set-up for the graph tests. One converter serves a whole test, so options set for one Run
// stay in force for the next until the test changes them.
class ConverterGraphsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = &ConverterMedia::Get();
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a string literal.
    char pattern[] = "/tmp/taliq-convert-graphs-XXXXXX";
    out_ = ::mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(out_); }

  // Runs a set-up whose transcoding step is `step`; the errors reported.
  std::vector<std::string> Run(const std::function<void(ProbedConverter&)>& step) {
    bool ran = false;
    // The hook captures locals of this call by reference. Each Run installs a new hook before it
    // starts the converter, so an earlier one is not called again after its locals are gone.
    converter_.at_transcode = [&](ProbedConverter& c) {
      ran = true;
      step(c);
    };
    // The converter keeps its errors across runs. Remembering the count and cutting off that many
    // from the front leaves only the errors of this run.
    const size_t before = converter_.errors().size();
    // True here does not mean that the conversion succeeded: the tests that expect an error
    // message also pass through this check.
    EXPECT_TRUE(converter_.RunToEnd());
    std::vector<std::string> errors = converter_.errors();
    errors.erase(errors.begin(), errors.begin() + static_cast<long>(before));
    // An error may end the set-up before the transcoding step. Without an error the step must have
    // run, or its checks would be skipped and the test would pass without testing anything.
    if (errors.empty()) {
      EXPECT_TRUE(ran);
    }
    return errors;
  }
  // The simple graph of output stream `index`, configured; its result in *ret.
  static TAVFilterGraph& SimpleGraph(ProbedConverter& c, size_t index, int* ret) {
    // The at() calls turn a bad index into an exception. An output fed by a complex graph has
    // source_index -1, which becomes a huge size_t and throws, so this helper suits only outputs
    // with an input stream of their own.
    OutputStream& ost = *c.Tables().output_streams.at(index);
    InputStream& ist = *c.Tables().input_streams.at(static_cast<size_t>(ost.source_index));
    TAVFilterGraph& fg = c.init_simple_filtergraph(ist, ost);
    *ret = c.configure_filtergraph(fg);
    // A failed configuration is handed back as a negative *ret, while an exception leaves *ret as
    // the caller set it. That is why callers start it at -1 when they expect success and at 0 when
    // they expect failure.
    return fg;
  }
  std::string Out(const std::string& name) { return (out_ / name).string(); }

  const ConverterMedia* media_ = nullptr;
  std::filesystem::path out_;
  ProbedConverter converter_;
};

// Runs a series of set-ups on one converter, each adding to or replacing the options of the one
// before. With no stream map the larger video is picked, 960x540 over 424x240, so the graph's
// input is stream 0:1.
TEST_F(ConverterGraphsTest, SimpleVideoGraphs) {
  converter_.InputFiles() = {media_->two_videos};
  converter_.OutputFiles() = {Out("v.mkv")};
  converter_.ConvertOptions().VideoOptions().SetEncoderVideoCodecName("mpeg4");
  EXPECT_EQ(Run([](ProbedConverter& c) {
              int ret = -1;
              TAVFilterGraph& fg = SimpleGraph(c, 0, &ret);
              // ASSERT_ macros return from the step lambda only. They protect the lines below from
              // an unconfigured graph, but the test itself goes on after Run.
              ASSERT_EQ(ret, 0);
              // The numbers in the names are the graph index and then file:stream. Filters from a
              // description are called Parsed_, the filter name and their position, so
              // "Parsed_null_0" shows that a missing description became the pass-through filter
              // "null".
              EXPECT_EQ(FilterNames(fg.graph),
                        (std::set<std::string>{"graph 0 input from stream 0:1", "Parsed_null_0",
                                               "format", "output stream 0:0"}));
              EXPECT_EQ(choose_pix_fmts(*c.Tables().output_streams[0]), "yuv420p");
              const std::string dump = Dump(fg.graph);
              EXPECT_NE(dump.find("960x540"), std::string::npos) << dump;
              // Compares addresses, since the links must lead to the converter's own table
              // entries: the graph input to its input stream, and the output stream to the graph
              // output that feeds it.
              EXPECT_EQ(fg.inputs.at(0)->ist, c.Tables().input_streams[1].get());
              EXPECT_EQ(c.Tables().output_streams[0]->filter, fg.outputs.at(0).get());
            }),
            std::vector<std::string>{});

  // A description of its own, and an output size: the scaler comes before the format.
  converter_.ConvertOptions().FilterOptions().VideoFilters = "scale=212:120,hflip";
  // The requested size differs from the description's 212x120 on purpose, so that the two scaling
  // steps can be told apart in the finished graph.
  converter_.ConvertOptions().VideoOptions().FrameWidth = 320;
  converter_.ConvertOptions().VideoOptions().FrameHeight = 180;
  EXPECT_EQ(Run([](ProbedConverter& c) {
              int ret = -1;
              TAVFilterGraph& fg = SimpleGraph(c, 0, &ret);
              ASSERT_EQ(ret, 0);
              EXPECT_EQ(FilterNames(fg.graph),
                        (std::set<std::string>{"graph 0 input from stream 0:1", "Parsed_scale_0",
                                               "Parsed_hflip_1", "scaler for output stream 0:0",
                                               "format", "output stream 0:0"}));
              AVFilterContext* sink = fg.outputs.at(0)->filter;
              ASSERT_NE(sink, nullptr);
              // The link into the sink carries what the encoder would receive: 320x180 from the
              // added scaler. The description's own scale filter still gives 212 wide frames
              // further up the chain.
              EXPECT_EQ(sink->inputs[0]->w, 320);
              EXPECT_EQ(sink->inputs[0]->h, 180);
              EXPECT_EQ(FindFilter(fg.graph, "Parsed_scale_0")->outputs[0]->w, 212);
            }),
            std::vector<std::string>{});

  // Deinterlacing puts yadif right after the source.
  converter_.ConvertOptions().VideoOptions().Deinterlace = true;
  // The description and the output size from the previous set-up still apply here, so yadif has to
  // sit before the caller's scale and hflip. Its first input link must come straight from the
  // buffer source.
  EXPECT_EQ(Run([](ProbedConverter& c) {
              int ret = -1;
              TAVFilterGraph& fg = SimpleGraph(c, 0, &ret);
              ASSERT_EQ(ret, 0);
              AVFilterContext* yadif = FindFilter(fg.graph, "deinterlace input from stream 0:1");
              ASSERT_NE(yadif, nullptr);
              EXPECT_EQ(yadif->inputs[0]->src, fg.inputs.at(0)->filter);
            }),
            std::vector<std::string>{});
  converter_.ConvertOptions().VideoOptions().Deinterlace = false;

  // A graph with two outputs is no simple graph.
  converter_.ConvertOptions().FilterOptions().VideoFilters = "split";
  // "split" has one input and two outputs by default, and an output stream can take only one of
  // them.
  EXPECT_EQ(
      Run([](ProbedConverter& c) {
        int ret = 0;
        SimpleGraph(c, 0, &ret);
      }),
      std::vector<std::string>{"simple filtergraph does not have exactly one input and output"});
  // An unknown filter in a simple graph shows up as a negative return value and no reported error.
  // The same mistake in a complex graph ends the set-up with a message, as ComplexGraphs checks.
  converter_.ConvertOptions().FilterOptions().VideoFilters = "no_such_filter";
  EXPECT_EQ(Run([](ProbedConverter& c) {
              int ret = 0;
              SimpleGraph(c, 0, &ret);
              EXPECT_LT(ret, 0);
            }),
            std::vector<std::string>{});
}

TEST_F(ConverterGraphsTest, MjpegBelowNormalComplianceOffersTheJpegList) {
  converter_.InputFiles() = {media_->two_videos};
  converter_.OutputFiles() = {Out("v.mkv")};
  converter_.ConvertOptions().VideoOptions().SetEncoderVideoCodecName("mjpeg");
  // Lives outside the step so that the list chosen inside the converter's callback can be checked
  // after each of the two runs.
  std::string offered;
  const auto step = [&](ProbedConverter& c) {
    int ret = -1;
    TAVFilterGraph& fg = SimpleGraph(c, 0, &ret);
    ASSERT_EQ(ret, 0);
    offered = choose_pix_fmts(*c.Tables().output_streams[0]);
    EXPECT_NE(FindFilter(fg.graph, "format"), nullptr);
  };
  EXPECT_EQ(Run(step), std::vector<std::string>{});
  // At normal compliance the encoder refuses the limited-range formats it
  // lists, so only the full-range ones are offered.
  EXPECT_EQ(offered, "yuvj420p|yuvj422p|yuvj444p");
  // The option line sets the encoder's strictness to -1, one below the normal level 0. The
  // limited-range yuv420p and yuv422p then join the list, and yuvj444p is no longer in it.
  converter_.ConvertOptions().OutputOptions = {"strict=-1"};
  EXPECT_EQ(Run(step), std::vector<std::string>{});
  EXPECT_EQ(offered, "yuvj420p|yuvj422p|yuv420p|yuv422p");
}

// The input holds a mono stream and a 5.1 stream. The 5.1 stream, 0:1, is picked, so the graph has
// to bring six channels at 48000 Hz down to two at 22050 Hz.
TEST_F(ConverterGraphsTest, AudioGraphsAndTheStereoLayout) {
  converter_.InputFiles() = {media_->two_audios};
  converter_.OutputFiles() = {Out("a.mkv")};
  converter_.ConvertOptions().AudioOptions().SetEncoderAudioCodecName("pcm_s16le");
  converter_.ConvertOptions().AudioOptions().AudioChannels = 2;
  converter_.ConvertOptions().AudioOptions().AudioSampleRate = 22050;
  EXPECT_EQ(Run([](ProbedConverter& c) {
              int ret = -1;
              TAVFilterGraph& fg = SimpleGraph(c, 0, &ret);
              ASSERT_EQ(ret, 0);
              const AVCodecContext* enc = c.Tables().output_streams[0]->enc_ctx;
              // A channel count of 2 alone would not say which speakers are meant. The native
              // order with the stereo mask shows that the count was turned into a real layout.
              EXPECT_EQ(enc->ch_layout.order, AV_CHANNEL_ORDER_NATIVE);
              EXPECT_EQ(enc->ch_layout.u.mask, AV_CH_LAYOUT_STEREO);
              EXPECT_EQ(FilterNames(fg.graph),
                        (std::set<std::string>{"graph 0 input from stream 0:1", "Parsed_anull_0",
                                               "audio format for output stream 0:0",
                                               "output stream 0:0"}));
              const OutputStream& ost = *c.Tables().output_streams[0];
              // Each list has a single entry here: the rate and the layout because the options fix
              // them, and the sample format because pcm_s16le takes only s16. The layout is the
              // mask in hexadecimal, front left 0x1 plus front right 0x2.
              EXPECT_EQ(choose_sample_rates(ost), "22050");
              EXPECT_EQ(choose_sample_fmts(ost), "s16");
              EXPECT_EQ(choose_channel_layouts(ost), "0x3");
              AVFilterContext* sink = fg.outputs.at(0)->filter;
              // Read from the link into the sink, so this checks the negotiated result and not
              // just the values that were offered.
              EXPECT_EQ(sink->inputs[0]->ch_layout.nb_channels, 2);
              EXPECT_EQ(sink->inputs[0]->sample_rate, 22050);
            }),
            std::vector<std::string>{});
}

TEST_F(ConverterGraphsTest, RebuildWhenTheDecodedSizeChanges) {
  converter_.InputFiles() = {media_->two_videos};
  converter_.OutputFiles() = {Out("v.mkv")};
  // Maps the 424x240 stream explicitly; otherwise the larger one would be picked and the sizes
  // below would not fit.
  converter_.ConvertOptions().StreamMaps = {"0:v:0"};
  EXPECT_EQ(Run([](ProbedConverter& c) {
              int ret = -1;
              TAVFilterGraph& fg = SimpleGraph(c, 0, &ret);
              ASSERT_EQ(ret, 0);
              InputStream& ist = *c.Tables().input_streams[0];
              EXPECT_EQ(fg.inputs[0]->filter->outputs[0]->w, 424);
              // The frame gets no picture data. The calls below are given only a size and a pixel
              // format, the values that decide whether the graph still fits.
              AVFrame* frame = av.av_frame_alloc();
              frame->width = 424;
              frame->height = 240;
              frame->format = ist.resample_pix_fmt;
              const AVFilterGraph* before = fg.graph;
              c.ReconfigureFiltersOnChange(ist, *frame);
              EXPECT_EQ(fg.graph, before);  // nothing changed, nothing rebuilt
              // 212x120 no longer matches the recorded 424x240, so the graph is built again. The
              // new size is also stored in the input stream, where the next frame is compared with
              // it.
              frame->width = 212;
              frame->height = 120;
              c.ReconfigureFiltersOnChange(ist, *frame);
              EXPECT_EQ(fg.inputs[0]->filter->outputs[0]->w, 212);
              EXPECT_EQ(fg.inputs[0]->filter->outputs[0]->h, 120);
              EXPECT_EQ(ist.resample_width, 212);
              frame->format = AV_PIX_FMT_NONE;  // a decoder output no buffer takes
              // A failed rebuild throws instead of returning a code. The step catches the
              // exception itself, so the frame is still freed and Run sees no reported error.
              try {
                c.ReconfigureFiltersOnChange(ist, *frame);
                ADD_FAILURE();
              } catch (const ConvertError& e) {
                EXPECT_STREQ(e.what(), "Error reinitializing filters");
              }
              av.av_frame_free(&frame);
            }),
            std::vector<std::string>{});
}

TEST_F(ConverterGraphsTest, ComplexGraphs) {
  converter_.InputFiles() = {media_->four_streams};
  converter_.OutputFiles() = {Out("c.mkv")};
  converter_.ConvertOptions().FilterOptions().ComplexFilters = {"[0:v:1]scale=212:120"};
  EXPECT_EQ(Run([](ProbedConverter& c) {
              ConversionTables& t = c.Tables();
              ASSERT_EQ(t.filtergraphs.size(), 1u);
              ASSERT_EQ(t.output_streams.size(), 2u);
              // The graph's output is the file's video; the audio is chosen as usual.
              EXPECT_EQ(t.output_streams[0]->source_index, -1);
              // A source_index of -1 marks an output that no input stream feeds directly. Its kind
              // comes from the graph's output pad instead.
              EXPECT_EQ(t.output_streams[0]->st->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
              EXPECT_EQ(t.output_streams[0]->filter, t.filtergraphs[0]->outputs.at(0).get());
              EXPECT_EQ(t.output_streams[1]->source_index, 3);
              // No output names stream 1 as its source, yet the graph needs its frames. Binding
              // the label must therefore switch on decoding and keep the stream from being
              // discarded while reading.
              EXPECT_EQ(t.input_streams[1]->decoding_needed, 1);
              EXPECT_EQ(t.input_streams[1]->st->discard, AVDISCARD_DEFAULT);
              // Configured as a whole, as the transcoding start does.
              ASSERT_EQ(c.configure_filtergraph(*t.filtergraphs[0]), 0);
              EXPECT_EQ(FilterNames(t.filtergraphs[0]->graph),
                        (std::set<std::string>{"graph 0 input from stream 0:1", "Parsed_scale_0",
                                               "format", "output stream 0:0"}));
            }),
            std::vector<std::string>{});

  // Unlabelled inputs take the first stream of their kind that is still free.
  converter_.ConvertOptions().FilterOptions().ComplexFilters = {"[0:v:1]null", "hflip", "anull"};
  EXPECT_EQ(Run([](ProbedConverter& c) {
              ConversionTables& t = c.Tables();
              ASSERT_EQ(t.filtergraphs.size(), 3u);
              // The first graph has already taken video 1, so hflip gets video 0, and anull gets
              // stream 2, the first audio. The graphs supply both kinds, so no further stream is
              // added and three outputs remain.
              EXPECT_EQ(t.filtergraphs[1]->inputs.at(0)->ist, t.input_streams[0].get());
              EXPECT_EQ(t.filtergraphs[2]->inputs.at(0)->ist, t.input_streams[2].get());
              EXPECT_EQ(t.output_streams.size(), 3u);
            }),
            std::vector<std::string>{});

  // With one input file, index 1 is out of range; "x" is no stream label; there is no eighth
  // video; and the third null finds both videos taken. The messages are compared whole, so they
  // must equal the converter's strings letter for letter.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"[1:v]null", "Invalid file index in filtergraph description"},
      {"[x]null", "Steram specifier in filtergraph description"},
      {"[0:v:7]null", "Steram specifier in filtergraph description"},
      {"[0:v:0]null;[0:v:1]null;null",
       "cannot find a matching stream for unlabeled input pad on filter"},
      {"[0:v]no_such_filter", "Error configuring filters."},
  };
  for (const auto& [line, message] : failures) {
    converter_.ConvertOptions().FilterOptions().ComplexFilters = {line};
    EXPECT_EQ(Run([](ProbedConverter&) {}), std::vector<std::string>{message}) << line;
  }
  converter_.ConvertOptions().FilterOptions().ComplexFilters = {"[0:v]null"};
  // Stream copy passes packets on without decoding or encoding them, so an output fed by a filter
  // graph cannot use it.
  converter_.ConvertOptions().VideoOptions().VideoStreamCopy = true;
  EXPECT_EQ(Run([](ProbedConverter&) {}),
            std::vector<std::string>{"Stream copy requested for output stream"});
}

TEST_F(ConverterGraphsTest, VideoBufferRoundTrip) {
  converter_.InputFiles() = {media_->two_videos};
  converter_.OutputFiles() = {Out("v.mkv")};
  int seen = 0;
  double stamp = 0;
  // Switches the handler between looking only and painting. The handler holds it by reference, so
  // the step can change it between two calls.
  bool modify = false;
  converter_.OnVideoBuffer = [&](TAVConverter&, TAVBitmap& bitmap, double time_stamp,
                                 bool& modified) {
    ++seen;
    stamp = time_stamp;
    EXPECT_EQ(bitmap.FVideoWidth, 64);
    EXPECT_EQ(bitmap.FVideoHeight, 48);
    auto* pixels = static_cast<uint8_t*>(bitmap.FBuffer);
    EXPECT_GT(pixels[0], 200);  // red, green, blue, alpha
    EXPECT_LT(pixels[1], 40);
    EXPECT_LT(pixels[2], 40);
    if (!modify) return;
    // Paints 64 * 48 = 3072 pixels of four bytes each, rows following one another without padding.
    // Alpha is left as it was.
    for (int i = 0; i < 64 * 48; ++i) {
      pixels[i * 4] = 0;
      pixels[i * 4 + 1] = 255;
      pixels[i * 4 + 2] = 0;
    }
    modified = true;
  };
  EXPECT_EQ(Run([&](ProbedConverter& c) {
              OutputStream& ost = *c.Tables().output_streams[0];
              // The size and format must be in place before PrepareVideoBuffer, and they have to
              // match the hand-made frame below; the handler checks that it sees the same 64x48.
              ost.enc_ctx->width = 64;
              ost.enc_ctx->height = 48;
              ost.enc_ctx->pix_fmt = AV_PIX_FMT_YUV420P;
              ASSERT_TRUE(c.PrepareVideoBuffer(ost));
              AVFrame* frame = av.av_frame_alloc();
              ASSERT_GE(
                  av.av_image_alloc(frame->data, frame->linesize, 64, 48, AV_PIX_FMT_YUV420P, 32),
                  0);
              // In YUV420P the two colour planes have half the height, 24 rows. Filling by
              // linesize covers any padding at the end of a row as well.
              const auto fill = [&] {
                std::fill_n(frame->data[0], frame->linesize[0] * 48, 81);  // red in studio range
                std::fill_n(frame->data[1], frame->linesize[1] * 24, 90);
                std::fill_n(frame->data[2], frame->linesize[2] * 24, 240);
              };
              fill();
              c.VideoBufferRoundTrip(ost, frame, 1.5);
              EXPECT_EQ(frame->data[0][0], 81);  // not modified: the frame stays
              modify = true;
              c.VideoBufferRoundTrip(ost, frame, 2.5);
              // Pure green in BT.601 studio range is about Y 145, U 54 and V 34. The tolerance of
              // 4 leaves room for rounding in the conversions.
              EXPECT_NEAR(frame->data[0][10], 145, 4);  // green
              EXPECT_NEAR(frame->data[1][5], 54, 4);
              EXPECT_NEAR(frame->data[2][5], 34, 4);
              // av_image_alloc puts all planes in one block that starts at data[0]. The frame
              // holds no buffer reference to it, so av_frame_free would not release it.
              av.av_freep(&frame->data[0]);
              av.av_frame_free(&frame);
            }),
            std::vector<std::string>{});
  // The handler is called for both frames, whether or not it reports a change.
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(stamp, 2.5);
}

}  // namespace
}  // namespace taliq::media::engine
