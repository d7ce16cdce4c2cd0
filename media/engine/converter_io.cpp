// Opening the inputs and outputs of a conversion, the stream maps, and the
// output streams with their encoders.
#include <strings.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "media/engine/avlib.h"
#include "media/engine/cmd_utils.h"
#include "media/engine/converter.h"
#include "media/engine/converter_errors.h"
#include "media/engine/converter_formats.h"
#include "media/engine/converter_specifiers.h"
#include "media/engine/fifo_input.h"

namespace taliq::media::engine {
namespace {

// Opens the files of a conversion and fills its tables. Inputs come first: each is opened, probed
// and positioned, and its streams are appended to one list shared by all inputs, every stream
// marked unused. opt_map then resolves the stream maps against the opened inputs. Each output next
// claims unlabelled outputs of complex graphs, selects its remaining streams by map or by best
// match, and opens its file. Creating an output stream picks the encoder, fills its context from
// the options and marks the source stream as used.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Whether the input format's private options hold `name`.
bool PrivateOptionKnown(const AVInputFormat* format, const char* name) {
  // False without a forced FFmpeg format too, so the options that depend on this test are set only
  // when the user named the input format.
  if (format == nullptr || format->priv_class == nullptr) return false;
  // The class pointer stands in for a real object, which the fake-object flag permits: only option
  // definitions are searched and no value is read.
  return opt_find(const_cast<AVClass**>(&format->priv_class), name, nullptr, 0,
                  AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

int32_t Channels(const AVCodecParameters* par) { return par->ch_layout.nb_channels; }

// Replaces a bare channel count by FFmpeg's default layout for it, so 2 becomes stereo. Returns
// false when there are no channels or the count has no default layout.
bool guess_input_channel_layout(InputStream& ist) {
  AVCodecContext* dec = ist.dec_ctx;
  if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    const int channels = dec->ch_layout.nb_channels;
    if (channels <= 0) return false;
    av.av_channel_layout_uninit(&dec->ch_layout);
    av.av_channel_layout_default(&dec->ch_layout, channels);
  }
  return dec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC;
}

// Device and inode of the file `name` designates, links followed; nothing
// when it names no local file that exists.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string& name) {
  const std::string path = LocalPath(name);
  struct stat info {};
  // stat follows links, so a symbolic link, a hard link or another spelling of the same path gives
  // the same pair.
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

}  // namespace

// Has to run before the output is opened, because opening for writing empties the file.
void TAVConverter::RefuseOutputOverInput(const std::string& name, const AVOutputFormat* format) {
  std::vector<std::string> written = {name};
  if ((format->flags & AVFMT_NEEDNUMBER) != 0) {
    // An image sequence writes its numbered names; the first is number 1.
    char first[4096];
    // "img%03d.png" gives "img001.png". A nonzero result, such as for a name without a number
    // pattern, leaves only the plain name to check.
    if (av.av_get_frame_filename(first, sizeof first, name.c_str(), 1) == 0) {
      written.emplace_back(first);
    }
  }
  for (const std::string& out : written) {
    const auto out_id = FileIdentity(out);
    // An output that does not exist yet cannot be one of the inputs.
    if (!out_id) continue;
    // Goes through all input names of the conversion, not just one file, and an input without an
    // identity never equals an existing output.
    for (const std::string& in : input_files_.Lines()) {
      if (FileIdentity(in) == out_id) {
        throw ConvertError("The output " + out + " is the input " + in +
                           "; writing it would destroy the input");
      }
    }
  }
}

// Opens input `index` and adds it and its streams to the tables. The order matters: the options
// must be ready before the open, the streams known before the seek, and the streams added before
// ist_index is worked out.
void TAVConverter::open_input_file(int index) {
  const std::string& name = input_files_[static_cast<size_t>(index)];
  const TAudioOptions& audio = options_.AudioOptions();
  const TVideoOptions& video = options_.VideoOptions();

  // 2. A forced format: one of the engine's own inputs, or FFmpeg's.
  std::string forced;
  const AVInputFormat* file_iformat = nullptr;
  bool own_input = false;
  // The format list may be shorter than the input list, and a blank entry means the same as a
  // missing one: FFmpeg detects the format.
  if (static_cast<size_t>(index) < options_.InputFormats.Count() &&
      !Trimmed(options_.InputFormats[static_cast<size_t>(index)]).empty()) {
    forced = options_.InputFormats[static_cast<size_t>(index)];
    // Asked only to learn whether the name belongs to an input of the engine; the reader that is
    // really used is made further down.
    own_input = MakeOwnInput(forced) != nullptr;
    if (!own_input) {
      file_iformat = av.av_find_input_format(forced.c_str());
      if (file_iformat == nullptr) throw ConvertError("Unknow input format " + forced);
    }
  }

  // 3. Format options of the input.
  if (audio.AudioSampleRate != 0) {
    av.av_dict_set(&format_opts_, "sample_rate", std::to_string(audio.AudioSampleRate).c_str(), 0);
  }
  // Only for a forced format that knows the option. The sample rate, picture size and pixel format
  // are set without that test, since whatever the input ignores is dropped after the open.
  if (audio.AudioChannels != 0 && PrivateOptionKnown(file_iformat, "channels")) {
    av.av_dict_set(&format_opts_, "channels", std::to_string(audio.AudioChannels).c_str(), 0);
  }
  if (video.InputFrameRate.num != 0 && PrivateOptionKnown(file_iformat, "framerate")) {
    const std::string rate =
        std::to_string(video.InputFrameRate.num) + "/" + std::to_string(video.InputFrameRate.den);
    av.av_dict_set(&format_opts_, "framerate", rate.c_str(), 0);
  }
  // A picture size needs both sides; one alone is not passed on.
  if (frame_width_ != 0 && frame_height_ != 0) {
    const std::string size = std::to_string(frame_width_) + "x" + std::to_string(frame_height_);
    av.av_dict_set(&format_opts_, "video_size", size.c_str(), 0);
  }
  if (video.FramePixFormat() != -1) {
    if (const char* pix =
            av.av_get_pix_fmt_name(static_cast<AVPixelFormat>(video.FramePixFormat()))) {
      av.av_dict_set(&format_opts_, "pixel_format", pix, 0);
    }
  }

  // 4, 5. Open it; the record is in the table from here on, so a failure
  // later in the set-up closes it with the rest.
  auto file = std::make_unique<InputFile>();
  AVFormatContext* ic = nullptr;
  int result = 0;
  // The engine's own inputs supply a ready context through their reader, which is kept in the file
  // record so that it lives as long as the context is used.
  if (own_input) {
    file->own = std::make_unique<OwnInputReader>();
    result = file->own->Open(forced, name);
    if (result >= 0) ic = file->own->context();
  } else {
    ic = av.avformat_alloc_context();
    if (ic == nullptr) {
      throw ConvertError("Could not open file:" + name + " error(-12)! " +
                         ErrorReason(AVERROR(ENOMEM)));
    }
    // No codec is forced on the demuxer; the ids found in the file decide.
    ic->video_codec_id = AV_CODEC_ID_NONE;
    ic->audio_codec_id = AV_CODEC_ID_NONE;
    ic->subtitle_codec_id = AV_CODEC_ID_NONE;
    // A stop reaches an open or a read that waits on a network source or a pipe.
    ic->interrupt_callback = AVIOInterruptCB{&TAVConverter::StopAsked, this};
    // A named pipe is read through its own I/O context. The custom I/O flag tells libavformat that
    // it does not own `pb`, so the record has to keep the fifo alive.
    if (IsFifoPath(name)) {
      file->fifo = FifoIo::Open(LocalPath(name), ic->interrupt_callback, &result);
      if (file->fifo) {
        ic->pb = file->fifo->context();
        ic->flags |= AVFMT_FLAG_CUSTOM_IO;
      }
    }
    if (result >= 0) {
      result = OpenInput(&ic, name.c_str(), file_iformat, &format_opts_, &file->io);
      if (result < 0) ic = nullptr;  // freed by the failed open
    } else {
      // libavformat has not seen this context yet, so unlike after a failed open it must be freed
      // here.
      av.avformat_free_context(ic);
      ic = nullptr;
    }
  }
  if (result < 0) {
    throw ConvertError("Could not open file:" + name + " error(" + std::to_string(result) + ")! " +
                       ErrorReason(result));
  }
  file->ctx = ic;
  // The reference stays good after the move, because only the owning pointer goes into the table
  // and the record itself stays put.
  InputFile& in = *file;
  tables_.input_files.push_back(std::move(file));

  // 6. Whatever the input did not take is dropped.
  av.av_dict_free(&format_opts_);

  // Without a header, streams turn up only as packets are read, so probing gets ten times the
  // room: a probesize of 5000000 becomes 50000000.
  if (!own_input && (ic->ctx_flags & AVFMTCTX_NOHEADER) != 0) {
    ic->probesize *= 10;
    ic->max_analyze_duration *= 10;
  }

  // 8. One program only.
  if (options_.ProgramID != 0) {
    // Everything is switched off first and the chosen program's streams are switched on again.
    // Other programs are discarded as programs only, so a stream they share with the chosen one
    // stays on.
    for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
    bool found = false;
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
      AVProgram* program = ic->programs[p];
      if (program->id == options_.ProgramID) {
        for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
          ic->streams[program->stream_index[k]]->discard = AVDISCARD_DEFAULT;
        }
        found = true;
      } else {
        program->discard = AVDISCARD_ALL;
      }
    }
    // The input is already in the table at this point, so the throw leaves its closing to the
    // table's owner.
    if (!found) throw ConvertError("Specified program id not found");
  }

  // 9. Stream information (the engine's own inputs describe their streams
  // when they open).
  std::vector<AVDictionary*> stream_opts =
      setup_find_stream_info_opts(ic, codec_opts_, avcodec_opts_);
  // One option dictionary per stream is passed in, and all of them have to be freed on each way
  // out, including the throw.
  if (!own_input) {
    const int found =
        av.avformat_find_stream_info(ic, stream_opts.empty() ? nullptr : stream_opts.data());
    // A failed probe is tolerated as long as some stream was found, since its parameters may still
    // be good enough.
    if (found < 0 && ic->nb_streams == 0) {
      for (AVDictionary*& d : stream_opts) av.av_dict_free(&d);
      throw ConvertError("Could not find codec parameters:" + std::to_string(found) + "! " +
                         ErrorReason(found));
    }
  }
  for (AVDictionary*& d : stream_opts) av.av_dict_free(&d);

  // 10. Start position.
  int64_t timestamp = options_.StartTime;
  temp_start_time_ = options_.StartTime;
  // A file's clock need not start at 0. With a StartTime of 10000000 (10 s) and a file start of
  // 1400000, the seek goes to 11400000, and ts_offset below becomes -11400000, which moves that
  // point to zero.
  if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
  if (options_.StartTime != 0 || options_.ForceSeek) {
    // Stream -1 means the time is in microseconds, and the backward flag lands on a key frame at
    // or before it. The result is not looked at, so an input that cannot seek is read from where
    // it stands.
    if (!own_input) av.av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD);
    temp_start_time_ = 0;
  }

  // Microseconds to seconds: 90000000 gives 90.0. An unknown duration is not reported.
  if (ic->duration != AV_NOPTS_VALUE) SetDuration(static_cast<double>(ic->duration) / 1000000.0);

  add_input_streams(ic, index);

  // Position of this file's first stream in the shared list. If the first input has 2 streams and
  // the second 3, the second gets 5 - 3 = 2. This holds only while this file's streams are the
  // last ones added.
  in.ist_index =
      static_cast<int32_t>(tables_.input_streams.size()) - static_cast<int32_t>(ic->nb_streams);
  in.ts_offset = options_.InputTSOffset - timestamp;
  in.nb_streams = static_cast<int32_t>(ic->nb_streams);
  in.rate_emu = options_.RateEmu;
  // A recording time of 0 means no limit.
  in.recording_time = options_.RecordingTime == 0 ? kMaxInt64 : options_.RecordingTime;

  uninit_opts();
  init_opts();
}

// Adds one record per stream, in file order, which lets ist_index plus a stream's own index find
// it. The stream starts as unused and discarded; new_output_stream or init_input_filter turns it
// on when something needs it.
void TAVConverter::add_input_streams(AVFormatContext* ic, int file_index) {
  const std::string& subtitle_codec = options_.SubtitleOptions().SubtitleCodecName;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    AVCodecParameters* par = st->codecpar;
    tables_.input_streams.push_back(std::make_unique<InputStream>());
    InputStream& ist = *tables_.input_streams.back();
    ist.st = st;
    ist.file_index = file_index;
    ist.discard = 1;
    ist.ts_scale = 1.0;
    st->discard = AVDISCARD_ALL;
    // May be null for a codec FFmpeg cannot decode. That is no error here, since the stream may be
    // copied or never used.
    ist.dec = av.avcodec_find_decoder(par->codec_id);
    ist.decoder_opts = filter_codec_opts(codec_opts_, par->codec_id, false, avcodec_opts_);
    ist.filter_in_rescale_delta_last = AV_NOPTS_VALUE;
    ist.dec_ctx = av.avcodec_alloc_context3(ist.dec);
    if (ist.dec_ctx == nullptr) throw ConvertError("Error allocating the decoder context.");
    if (av.avcodec_parameters_to_context(ist.dec_ctx, par) < 0) {
      throw ConvertError("Error initializing the decoder context.");
    }
    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        if (ist.dec == nullptr) ist.dec = av.avcodec_find_decoder(par->codec_id);
        // Starting values for the comparison in ReconfigureFiltersOnChange; they also describe the
        // first video buffer source.
        ist.resample_width = ist.dec_ctx->width;
        ist.resample_height = ist.dec_ctx->height;
        ist.resample_pix_fmt = ist.dec_ctx->pix_fmt;
        ist.top_field_first = -1;
        ist.hwaccel_id = HWAccelID::HWACCEL_AUTO;
        ist.hwaccel_pix_fmt = -1;
        break;
      case AVMEDIA_TYPE_AUDIO:
        // Runs before the layout is recorded, so a stream that only states 2 channels is stored as
        // stereo, with mask 0x3.
        guess_input_channel_layout(ist);
        ist.resample_sample_fmt = ist.dec_ctx->sample_fmt;
        ist.resample_sample_rate = ist.dec_ctx->sample_rate;
        ist.resample_channels = ist.dec_ctx->ch_layout.nb_channels;
        ist.resample_channel_layout = LayoutMask(ist.dec_ctx->ch_layout);
        break;
      case AVMEDIA_TYPE_DATA:
      case AVMEDIA_TYPE_SUBTITLE: {
        // A subtitle codec named in the options is tried as a decoder first. An unknown name gives
        // null and falls back to the decoder for the stream's codec id.
        const AVCodec* named = subtitle_codec.empty()
                                   ? nullptr
                                   : av.avcodec_find_decoder_by_name(subtitle_codec.c_str());
        ist.dec = named != nullptr ? named : av.avcodec_find_decoder(par->codec_id);
        break;
      }
      default:
        break;
    }
  }
}

// Needs all inputs open, because the map lines are resolved against their streams. The contexts
// are listed in table order, so a position in the list equals the file index. Clearing first keeps
// a second call from doubling the maps.
void TAVConverter::opt_map() {
  tables_.stream_maps.clear();
  std::vector<AVFormatContext*> inputs;
  for (const auto& file : tables_.input_files) inputs.push_back(file->ctx);
  for (const std::string& line : options_.StreamMaps.Lines()) {
    ResolveStreamMapLine(line, inputs, tables_.stream_maps);
  }
}

// Sets up output `index`: container, streams, metadata and file, in that order. The disable flags
// are local copies because a graph output may switch off a media type for this file only.
void TAVConverter::open_output_file(int index) {
  const std::string& name = output_files_[static_cast<size_t>(index)];
  bool video_disable = options_.VideoOptions().VideoDisable;
  bool audio_disable = options_.AudioOptions().AudioDisable;
  bool subtitle_disable = options_.SubtitleOptions().SubtitleDisable;
  const bool data_disable = options_.DataOptions().DataDisable;
  InitOutputParams();

  auto file = std::make_unique<TOutputFile>();
  // Taken before any stream is added, so it is the position of this file's first stream in the
  // shared output list.
  file->ost_index = static_cast<int32_t>(tables_.output_streams.size());
  file->recording_time = options_.RecordingTime == 0 ? kMaxInt64 : options_.RecordingTime;
  // No output-side cut: a copied stream keeps its packets before time zero
  // (the B-frame delay of H.264, the first GOP of MPEG-2), which a start of
  // 0 would drop together with every packet up to the next key frame.
  file->start_time = AV_NOPTS_VALUE;
  file->limit_filesize = options_.LimitFileSize;
  av.av_dict_copy(&file->opts, format_opts_, 0);

  // A blank format lets FFmpeg choose the container from the file name.
  const std::string format = Trimmed(options_.OutputFormat);
  AVFormatContext* oc = nullptr;
  if (av.avformat_alloc_output_context2(&oc, nullptr,
                                        format.empty() ? nullptr : options_.OutputFormat.c_str(),
                                        name.c_str()) < 0 ||
      oc == nullptr) {
    // The record has not reached the table yet, so its copied options are released here.
    av.av_dict_free(&file->opts);
    throw ConvertError("Unable to find a suitable output format for " + name);
  }
  file->ctx = oc;
  TOutputFile& of = *file;
  // Must precede the creation of streams: new_output_stream takes the last entry of this table as
  // the file it works for.
  tables_.output_files.push_back(std::move(file));
  file_oformat_ = oc->oformat;
  // Done ahead of every step that could create or empty the output.
  if (!IsStreamUrl(name)) RefuseOutputOverInput(name, oc->oformat);

  // 4. Unlabelled outputs of complex graphs are bound to the first output
  // file that comes.
  for (auto& fg : tables_.filtergraphs) {
    for (auto& ofilter : fg->outputs) {
      // An output already bound belongs to an earlier file, so each graph output ends up in one
      // file. Labelled outputs are left alone here.
      if (ofilter->ost != nullptr || ofilter->out_tmp == nullptr) continue;
      if (ofilter->out_tmp->name != nullptr && ofilter->out_tmp->name[0] != '\0') continue;
      switch (av.avfilter_pad_get_type(ofilter->out_tmp->filter_ctx->output_pads,
                                       ofilter->out_tmp->pad_idx)) {
        case AVMEDIA_TYPE_VIDEO:
          // The graph supplies this type, so neither a map nor the automatic choice adds another.
          // With one unlabelled video output, the file takes its video from the graph and its
          // audio still from the inputs.
          video_disable = true;
          break;
        case AVMEDIA_TYPE_AUDIO:
          audio_disable = true;
          break;
        case AVMEDIA_TYPE_SUBTITLE:
          subtitle_disable = true;
          break;
        default:
          break;
      }
      init_output_filter(*ofilter, oc);
    }
  }

  // 5. Stream selection.
  if (!options_.StreamMaps.Empty()) {
    // Limited by both counts, so `k` cannot run past the end of the resolved maps.
    const size_t n = std::min(options_.StreamMaps.Count(), tables_.stream_maps.size());
    for (size_t k = 0; k < n; ++k) {
      const AVStreamMap& map = tables_.stream_maps[k];
      // From file and stream number to the shared list: a file whose ist_index is 2 and its stream
      // 1 give 3.
      const int source =
          tables_.input_files[static_cast<size_t>(map.file_index)]->ist_index + map.stream_index;
      const InputStream& ist = *tables_.input_streams[static_cast<size_t>(source)];
      switch (ist.st->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
          if (!video_disable) new_video_stream(oc, source);
          break;
        case AVMEDIA_TYPE_AUDIO:
          if (!audio_disable) new_audio_stream(oc, source);
          break;
        case AVMEDIA_TYPE_DATA:
          if (!data_disable) new_data_stream(oc, source);
          break;
        case AVMEDIA_TYPE_SUBTITLE:
          if (!subtitle_disable) new_subtitle_stream(oc, source);
          break;
        case AVMEDIA_TYPE_ATTACHMENT:
          new_attachment_stream(oc, source);
          break;
        default:
          break;
      }
    }
  } else {
    const auto& streams = tables_.input_streams;
    // Without maps, a stream type is considered only if the container has a default codec for it.
    if (!video_disable && av.av_guess_codec(oc->oformat, nullptr, oc->url, nullptr,
                                            AVMEDIA_TYPE_VIDEO) != AV_CODEC_ID_NONE) {
      // FFmpeg answers with the tag APIC when the container takes this codec only as an attached
      // picture, as MP3 does for cover art. Then only attached pictures qualify.
      const int qcr = av.avformat_query_codec(oc->oformat, oc->oformat->video_codec, 0);
      const bool apic = qcr == static_cast<int>(MKTAG('A', 'P', 'I', 'C'));
      int64_t area_max = 0;
      int best = -1;
      for (size_t i = 0; i < streams.size(); ++i) {
        const AVStream* st = streams[i]->st;
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        const bool attached = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        int64_t area = static_cast<int64_t>(st->codecpar->width) * st->codecpar->height;
        // Elsewhere a cover counts as one pixel: a 1920x1080 video scores 2073600 and wins, yet a
        // cover is still taken if there is nothing else.
        if (!apic && attached) area = 1;
        if (apic && !attached) continue;
        // The strict comparison keeps the first of equally large streams and never picks one whose
        // size is 0.
        if (area > area_max) {
          area_max = area;
          best = static_cast<int>(i);
        }
      }
      if (best >= 0) new_video_stream(oc, best);
    }
    if (!audio_disable && av.av_guess_codec(oc->oformat, nullptr, oc->url, nullptr,
                                            AVMEDIA_TYPE_AUDIO) != AV_CODEC_ID_NONE) {
      // Takes the stream with the most channels, the first one on a tie. Starting at -1 lets even
      // a stream with an unknown count of 0 be chosen.
      int channels_max = -1;
      int best = -1;
      for (size_t i = 0; i < streams.size(); ++i) {
        const AVCodecParameters* par = streams[i]->st->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (Channels(par) > channels_max) {
          channels_max = Channels(par);
          best = static_cast<int>(i);
        }
      }
      if (best >= 0) new_audio_stream(oc, best);
    }
    const std::string& subtitle_codec = options_.SubtitleOptions().SubtitleCodecName;
    const AVCodec* subtitle_encoder = av.avcodec_find_encoder(oc->oformat->subtitle_codec);
    // A container without a default subtitle encoder still gets subtitles if the user named a
    // codec.
    if (!subtitle_disable && (subtitle_encoder != nullptr || !subtitle_codec.empty())) {
      constexpr int kSubtitleProps = AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB;
      const AVCodecDescriptor* out_desc =
          subtitle_encoder != nullptr ? av.avcodec_descriptor_get(subtitle_encoder->id) : nullptr;
      const int out_props = out_desc != nullptr ? out_desc->props : 0;
      for (size_t i = 0; i < streams.size(); ++i) {
        const AVCodecParameters* par = streams[i]->st->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
        const AVCodecDescriptor* in_desc = av.avcodec_descriptor_get(par->codec_id);
        const int in_props = in_desc != nullptr ? in_desc->props : 0;
        // Text subtitles go to text encoders and bitmap ones to bitmap encoders, as there is no
        // conversion between the two. The test is skipped when a codec was named or when either
        // side's kind is unknown. Only the first match is taken.
        if (!subtitle_codec.empty() || (in_props & out_props & kSubtitleProps) != 0 ||
            in_props == 0 || out_props == 0) {
          new_subtitle_stream(oc, static_cast<int>(i));
          break;
        }
      }
    }
  }

  // 6. Metadata.
  for (const std::string& line : options_.MetaData.Lines()) {
    // Splits at the first "=", so "title=a=b" stores "a=b" under "title". Lines without one are
    // passed over.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    av.av_dict_set(&oc->metadata, line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 0);
  }

  // A muxer that writes numbered files needs a pattern in the name: "img%03d.png" passes and
  // "img.png" is refused.
  if ((oc->oformat->flags & AVFMT_NEEDNUMBER) != 0 && av.av_filename_number_test(oc->url) == 0) {
    throw ConvertError("unexpected error");
  }

  // 8. The output's folder and file. In-memory outputs make no folder.
  if ((oc->oformat->flags & AVFMT_NOFILE) == 0) {
    // Stream addresses are written through StreamIo. The record keeps it alive, and the flag tells
    // libavformat that it does not own `pb`.
    if (IsStreamUrl(name)) {
      int error = 0;
      of.io = StreamIo::Open(name, true, &error);
      if (!of.io) throw ConvertError("Could not write to file " + name + ": " + ErrorText(error));
      oc->pb = of.io->context();
      oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    } else {
      const std::filesystem::path folder = std::filesystem::path(name).parent_path();
      // A bare file name has no folder to make, and rfind from position 0 acts as a test for the
      // prefix.
      if (!folder.empty() && folder.string().rfind("stream", 0) != 0) {
        std::error_code ignored;  // the open below reports a folder that could not be made
        std::filesystem::create_directories(folder, ignored);
      }
      if (const int opened = av.avio_open2(&oc->pb, name.c_str(), AVIO_FLAG_WRITE,
                                           &oc->interrupt_callback, nullptr);
          opened < 0) {
        throw ConvertError("Could not write to file " + name + ": " + ErrorText(opened));
      }
    }
  }

  if (options_.MuxerOptions().MuxPreload != 0.0f) {
    // Seconds to the microseconds the muxer expects: 0.5 becomes 500000.
    av.av_dict_set_int(
        &of.opts, "preload",
        std::llround(static_cast<double>(options_.MuxerOptions().MuxPreload) * 1000000.0), 0);
  }
  oc->max_delay = 700000;
  uninit_opts();
  init_opts();
}

// The part common to all stream types. The typed functions call it first and then adjust the
// encoder context. `source` is a position in the shared input list, or -1 for a stream fed by a
// complex graph.
OutputStream* TAVConverter::new_output_stream(AVFormatContext* oc, AVMediaType type, int source) {
  AVStream* st = av.avformat_new_stream(oc, nullptr);
  if (st == nullptr) throw ConvertError("Could not alloc stream.");
  tables_.output_streams.push_back(std::make_unique<OutputStream>());
  OutputStream& ost = *tables_.output_streams.back();
  // Both numbers are taken right after the additions, so subtracting 1 gives the last file and
  // this new stream.
  ost.file_index = static_cast<int32_t>(tables_.output_files.size()) - 1;
  ost.index = static_cast<int32_t>(oc->nb_streams) - 1;
  ost.st = st;
  // choose_encoder reads the type from here, so it has to be set before that call.
  st->codecpar->codec_type = type;

  std::string codec_name;
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      codec_name = options_.VideoOptions().VideoStreamCopy
                       ? "copy"
                       : options_.VideoOptions().VideoCodecName();
      break;
    case AVMEDIA_TYPE_AUDIO:
      codec_name = options_.AudioOptions().AudioStreamCopy
                       ? "copy"
                       : options_.AudioOptions().AudioCodecName();
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      codec_name = options_.SubtitleOptions().SubtitleCodecName;
      break;
    // Data and attachment streams have no codec option; the empty name makes choose_encoder take
    // the container's default.
    default:
      break;
  }
  choose_encoder(oc, ost, codec_name);

  // `enc` is null for a copied stream, which yields a context with general defaults instead of a
  // codec's.
  ost.enc_ctx = av.avcodec_alloc_context3(ost.enc);
  if (ost.enc_ctx == nullptr) throw ConvertError("Error allocating the encoding context.\\n");
  ost.enc_ctx->codec_type = type;
  ost.max_frames = kMaxInt64;
  ost.encoder_opts = filter_codec_opts(
      codec_opts_, ost.enc != nullptr ? ost.enc->id : AV_CODEC_ID_NONE, true, avcodec_opts_);

  std::string bsfs;
  if (type == AVMEDIA_TYPE_VIDEO) bsfs = options_.FilterOptions().VideoBitstreamFilters;
  if (type == AVMEDIA_TYPE_AUDIO) bsfs = options_.FilterOptions().AudioBitstreamFilters;
  // Splits the list at commas and keeps the filters in the order written. An empty piece, as after
  // a trailing comma, is looked up as a filter name and fails like any unknown one. The filters
  // are only allocated here, not initialised.
  if (!bsfs.empty()) {
    size_t start = 0;
    while (true) {
      const size_t comma = bsfs.find(',', start);
      const std::string bsf_name =
          bsfs.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const AVBitStreamFilter* filter = av.av_bsf_get_by_name(bsf_name.c_str());
      AVBSFContext* context = nullptr;
      if (filter == nullptr || av.av_bsf_alloc(filter, &context) < 0) {
        throw ConvertError("Unknown bitstream filter");
      }
      ost.bitstream_filters.push_back(context);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }

  // Such containers store the codec headers once in the file header, so the encoder must hand them
  // over separately instead of repeating them in the packets.
  if ((oc->oformat->flags & AVFMT_GLOBALHEADER) != 0)
    ost.enc_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int64_t flags = 0;
  // Kept per stream because configure_filtergraph and configure_output_video_filter write these
  // flags into their scaler arguments.
  if (sws_opts_ != nullptr && av.av_opt_get_int(sws_opts_, "sws_flags", 0, &flags) >= 0)
    ost.sws_flags = flags;
  av.av_dict_copy(&ost.swr_opts, swr_opts_, 0);
  // 24-bit PCM encoders take 32-bit samples, so the resampler is told how many of those bits
  // count.
  if (ost.enc != nullptr && av.av_get_exact_bits_per_sample(ost.enc->id) == 24) {
    av.av_dict_set(&ost.swr_opts, "output_sample_bits", "24", 0);
  }
  av.av_dict_copy(&ost.resample_opts, resample_opts_, 0);

  ost.source_index = source;
  // A direct source is marked as used on both levels; without the second flag the demuxer would go
  // on dropping its packets.
  if (source >= 0) {
    InputStream& ist = *tables_.input_streams[static_cast<size_t>(source)];
    ost.sync_ist = &ist;
    ist.discard = 0;
    ist.st->discard = AVDISCARD_DEFAULT;
  }
  ost.last_mux_dts = AV_NOPTS_VALUE;
  return &ost;
}

// Settles encoder and codec id from the name. No name means the container's default, which can
// leave `enc` null; "copy" in any letter case means no encoder; anything else must be an encoder
// of the stream's own type.
void TAVConverter::choose_encoder(AVFormatContext* oc, OutputStream& ost, const std::string& name) {
  const AVMediaType type = ost.st->codecpar->codec_type;
  if (name.empty()) {
    ost.st->codecpar->codec_id = av.av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type);
    ost.enc = av.avcodec_find_encoder(ost.st->codecpar->codec_id);
    return;
  }
  if (strcasecmp(name.c_str(), "copy") == 0) {
    ost.stream_copy = true;
    return;
  }
  const AVCodec* codec = av.avcodec_find_encoder_by_name(name.c_str());
  // Encoder names are looked up, not codec names, so several encoders for one codec can be told
  // apart.
  if (codec == nullptr) throw ConvertError("Unknown Codec Name " + name);
  if (codec->type != type) throw ConvertError("Invalid codec type");
  ost.enc = codec;
  // choose_pixel_fmt later picks the JPEG lists by this id.
  ost.st->codecpar->codec_id = codec->id;
}

OutputStream* TAVConverter::new_video_stream(AVFormatContext* oc, int source) {
  OutputStream* ost = new_output_stream(oc, AVMEDIA_TYPE_VIDEO, source);
  const TVideoOptions& video = options_.VideoOptions();
  // A copied stream is not encoded, so the size, quality and filter settings below do not apply to
  // it.
  if (video.VideoStreamCopy) return ost;
  AVCodecContext* enc = ost->enc_ctx;
  if (video.FrameAspectRatio != 0.0f) {
    int num = 0;
    int den = 0;
    // Finds the closest fraction with terms up to 255: 1.7777778 becomes 1777778/1000000 and
    // reduces to 16/9.
    av.av_reduce(&num, &den, std::llround(static_cast<double>(video.FrameAspectRatio) * 1000000.0),
                 1000000, 255);
    ost->frame_aspect_ratio = AVRational{num, den};
  }
  if (video.FrameRate.num != 0)
    ost->frame_rate = AVRational{video.FrameRate.num, video.FrameRate.den};
  // These values steer the filter graph as well: a size adds a scaler and a pixel format narrows
  // the format filter, while 0 and -1 leave the decoder's values.
  enc->width = frame_width_;
  enc->height = frame_height_;
  enc->pix_fmt = static_cast<AVPixelFormat>(video.FramePixFormat());
  enc->bits_per_raw_sample = 0;
  ost->st->sample_aspect_ratio = enc->sample_aspect_ratio;
  // A group of pictures of 0 makes every frame a key frame.
  if (video.IntraOnly) enc->gop_size = 0;
  if (video.VideoQscale != 0.0f) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    // Encoders count quality in lambda units, 118 to one quantiser step, so a scale of 2 gives
    // 236.
    enc->global_quality = static_cast<int>(video.VideoQscale * FF_QP2LAMBDA);
  }
  enc->rc_override_count = 0;
  // FFmpeg 5.1 has no motion-estimation threshold; MeThreshold is carried only.
  if ((video.Pass() & 1) != 0) {
    enc->flags |= AV_CODEC_FLAG_PASS1;
    av.av_dict_set(&ost->encoder_opts, "flags", "+pass1", AV_DICT_APPEND);
  }
  if ((video.Pass() & 2) != 0) {
    enc->flags |= AV_CODEC_FLAG_PASS2;
    av.av_dict_set(&ost->encoder_opts, "flags", "+pass2", AV_DICT_APPEND);
  }
  // A simple graph needs a description with one input and one output; "null" passes pictures
  // through unchanged.
  ost->avfilter = options_.FilterOptions().VideoFilters.empty()
                      ? "null"
                      : options_.FilterOptions().VideoFilters;
  return ost;
}

OutputStream* TAVConverter::new_audio_stream(AVFormatContext* oc, int source) {
  OutputStream* ost = new_output_stream(oc, AVMEDIA_TYPE_AUDIO, source);
  const TAudioOptions& audio = options_.AudioOptions();
  AVCodecContext* enc = ost->enc_ctx;
  enc->codec_type = AVMEDIA_TYPE_AUDIO;
  // Stands before the copy test on purpose of effect: a requested tag reaches copied streams too.
  if (audio.AudioCodecTag != 0) enc->codec_tag = static_cast<unsigned>(audio.AudioCodecTag);
  if (audio.AudioStreamCopy) return ost;
  // -99999 marks a quality that was not given, as 0 and small negative values are usable settings.
  if (audio.AudioQScale > -99999.0f) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = static_cast<int>(audio.AudioQScale * FF_QP2LAMBDA);
  }
  if (audio_channels_ != 0) {
    av.av_channel_layout_uninit(&enc->ch_layout);
    // Only the count is known here. configure_output_audio_filter turns it into a default layout
    // when the graph is built.
    enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    enc->ch_layout.nb_channels = audio_channels_;
  }
  if (audio_sample_fmt_ != -1) enc->sample_fmt = static_cast<AVSampleFormat>(audio_sample_fmt_);
  if (audio_sample_rate_ != 0) enc->sample_rate = audio_sample_rate_;
  // "anull" is the audio counterpart of the pass-through used for video.
  ost->avfilter = options_.FilterOptions().AudioFilters.empty()
                      ? "anull"
                      : options_.FilterOptions().AudioFilters;
  return ost;
}

OutputStream* TAVConverter::new_subtitle_stream(AVFormatContext* oc, int source) {
  OutputStream* ost = new_output_stream(oc, AVMEDIA_TYPE_SUBTITLE, source);
  ost->enc_ctx->codec_type = AVMEDIA_TYPE_SUBTITLE;
  return ost;
}

OutputStream* TAVConverter::new_data_stream(AVFormatContext* oc, int source) {
  OutputStream* ost = new_output_stream(oc, AVMEDIA_TYPE_DATA, source);
  // Data has no encoder step, so it is copied whatever the options say.
  ost->stream_copy = true;
  return ost;
}

OutputStream* TAVConverter::new_attachment_stream(AVFormatContext* oc, int source) {
  OutputStream* ost = new_output_stream(oc, AVMEDIA_TYPE_ATTACHMENT, source);
  ost->stream_copy = true;
  // An attachment has no packets of its own, so the stream counts as finished from the start.
  ost->finished = 1;
  return ost;
}

}  // namespace taliq::media::engine
