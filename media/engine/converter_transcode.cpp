// The transcoding phase of a conversion, which takes over where the set-up
// ends: the tables are filled, the complex graphs parsed, the outputs open
// and AVConverterLock free.
//
// transcode() starts the encoders and writes the headers, then runs steps
// until no output stream needs more, a stop is asked or a step fails. Every
// failure leaves as a ConvertError with FFmpeg's text, which the conversion
// thread reports through OnError without a completion; a stop and the end of
// the inputs drain the decoders and encoders and write the trailers, so the
// outputs are whole.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fstream>
#include <iterator>
#include <thread>

#include "media/engine/avlib.h"
#include "media/engine/converter.h"
#include "media/engine/converter_errors.h"

namespace taliq::media::engine {
namespace {

// One packet of an input: the engine's own inputs are read through their reader, since
// FFmpeg has no demuxer behind their contexts.
int ReadInputPacket(InputFile& file, AVPacket* pkt) {
  // Read reports a size, and any size from 0 up is folded to 0 so that callers see the same
  // convention as av_read_frame: 0 for a packet, negative for an error or the end.
  if (file.own != nullptr) {
    const int size = file.own->Read(pkt);
    return size < 0 ? size : 0;
  }
  return av.av_read_frame(file.ctx, pkt);
}

}  // namespace

// The reading threads of a conversion with several inputs: one per input
// file, each handing its packets over a queue of 8. Stopped and joined when
// this goes, whatever way the loop ends.
class TAVConverter::InputThreads {
 public:
  explicit InputThreads(ConversionTables& tables) : tables_(tables) {}
  ~InputThreads() { Stop(); }
  InputThreads(const InputThreads&) = delete;
  InputThreads& operator=(const InputThreads&) = delete;

  int Start() {
    // Threads are started in table order, one per file, so threads_[i] serves input_files[i]; Stop
    // relies on that pairing. When a queue cannot be allocated the threads already running stay in
    // threads_, and the destructor stops them.
    for (auto& file : tables_.input_files) {
      AVFormatContext* ic = file->ctx;
      const bool lavfi = ic->iformat != nullptr && std::string(ic->iformat->name) == "lavfi";
      // Chooses how get_input_packet waits on an empty queue. An input whose I/O cannot seek, such
      // as a pipe, or one without an I/O context other than lavfi, is polled, so a slow source
      // does not hold up the other inputs.
      file->non_blocking = (ic->pb == nullptr && !lavfi) ||
                           (ic->pb != nullptr && (ic->pb->seekable & AVIO_SEEKABLE_NORMAL) == 0);
      if (const int ret = av.av_thread_message_queue_alloc(&file->in_thread_queue, 8,
                                                           sizeof(AVPacket*));
          ret < 0) {
        return ret;
      }
      // The raw pointer stays valid for the thread because the record is held by a unique_ptr and
      // the thread is joined before the tables are released.
      InputFile* in = file.get();
      threads_.emplace_back([in] { Read(*in); });
    }
    return 0;
  }

  void Stop() {
    for (size_t i = 0; i < threads_.size(); ++i) {
      InputFile& file = *tables_.input_files[i];
      // The order matters. The send error makes the reader's next send fail, and emptying the
      // queue frees a slot for a reader blocked on a full one. Only then can the join return, and
      // it still waits for a read in progress to finish.
      av.av_thread_message_queue_set_err_send(file.in_thread_queue, AVERROR_EOF);
      AVPacket* pkt = nullptr;
      while (av.av_thread_message_queue_recv(file.in_thread_queue, &pkt,
                                             AV_THREAD_MESSAGE_NONBLOCK) >= 0) {
        av.av_packet_free(&pkt);
      }
      threads_[i].join();
      file.joined = true;
      // Packets sent between the drain and the thread's end.
      while (av.av_thread_message_queue_recv(file.in_thread_queue, &pkt,
                                             AV_THREAD_MESSAGE_NONBLOCK) >= 0) {
        av.av_packet_free(&pkt);
      }
      // The queue has no free function for its messages, so packets left inside would leak; both
      // drains come first. Freeing also sets the pointer to null, which keeps Release from freeing
      // the queue again.
      av.av_thread_message_queue_free(&file.in_thread_queue);
    }
    threads_.clear();
  }

 private:
  static void Read(InputFile& file) {
    while (true) {
      AVPacket* pkt = av.av_packet_alloc();
      if (pkt == nullptr) {
        // A receive error is handed out once the queue is empty, so the conversion thread still
        // gets the packets queued before it. The same holds for the end of the file and read
        // errors below.
        av.av_thread_message_queue_set_err_recv(file.in_thread_queue, AVERROR(ENOMEM));
        return;
      }
      int ret = ReadInputPacket(file, pkt);
      // EAGAIN means no data yet and not a failure, so the thread waits 10 ms and tries again with
      // a new packet.
      if (ret == AVERROR(EAGAIN)) {
        av.av_packet_free(&pkt);
        av.av_usleep(10000);
        continue;
      }
      if (ret < 0) {
        av.av_packet_free(&pkt);
        av.av_thread_message_queue_set_err_recv(file.in_thread_queue, ret);
        return;
      }
      // A demuxer may return data that is valid just until its next read. The packet needs its own
      // reference before it crosses to the other thread while this one reads on.
      ret = av.av_packet_make_refcounted(pkt);
      // The queue carries the pointer, so a successful send passes ownership to the receiver.
      // After a failed one the packet is still ours and is freed below. The send blocks while 8
      // packets are waiting, which bounds how far an input reads ahead.
      if (ret >= 0) ret = av.av_thread_message_queue_send(file.in_thread_queue, &pkt, 0);
      if (ret < 0) {
        av.av_packet_free(&pkt);
        av.av_thread_message_queue_set_err_recv(file.in_thread_queue, ret);
        return;
      }
    }
  }

  ConversionTables& tables_;
  std::vector<std::thread> threads_;
};

void TAVConverter::transcode() {
  Reset();
  {
    // Held while codecs and graphs are opened and released before the loop, so other conversions
    // can set up meanwhile. The inner scope also keeps this guard from overlapping the one taken
    // at the end.
    std::lock_guard lock(AVConverterLock());
    if (const int ret = transcode_init(); ret < 0) throw ConvertError(ErrorText(ret));
  }
  if (!options_.StreamMaps.Empty() &&
      options_.StreamMaps.Count() != tables_.output_streams.size()) {
    throw ConvertError("Number of stream maps must match number of output streams");
  }
  SetStartTime(av.av_gettime_relative());
  {
    // The scope ends before the decoders are drained, so the reading threads are joined by then,
    // also when the loop leaves by an exception.
    InputThreads threads(tables_);
    // A single input is read directly on this thread: without a queue, get_input_packet falls back
    // to ReadInputPacket.
    if (input_files_.Count() != 1) {
      if (const int ret = threads.Start(); ret < 0) throw ConvertError(ErrorText(ret));
    }
    while (need_output()) {
      const int ret = transcode_step();
      if (ret >= 0) {
        DoProgress();
        if (HonourPauseAndStop()) break;
        print_report(false);
        continue;
      }
      // transcode_step returns AVERROR_EOF when no output can be chosen and none is merely
      // waiting. Every output is then finished, so the next need_output returns false and ends the
      // loop.
      if (ret == AVERROR_EOF || ret == AVERROR(EAGAIN)) continue;
      // A read the stop interrupted: the outputs are finished like after any stop.
      if (StopAsked(this) != 0 && HonourPauseAndStop()) break;
      throw ConvertError(ErrorText(ret));
    }
  }
  for (auto& ist : tables_.input_streams) {
    if (ist->decoding_needed == 0) continue;
    if (tables_.input_files[static_cast<size_t>(ist->file_index)]->eof_reached) continue;
    // A null packet tells the decoder to give up the frames it still holds. Files that reached
    // their end are passed over; this covers the ones a stop or a limit cut short.
    if (const int ret = process_input_packet(*ist, nullptr); ret < 0) {
      throw ConvertError(ErrorText(ret));
    }
  }
  // The last decoded frames have to leave the graphs before the encoders are flushed, because a
  // flushed encoder takes no more frames. The trailers follow once the final packets have been
  // handed on.
  reap_filters();
  flush_encoders();
  for (auto& of : tables_.output_files) {
    if (const int ret = av.av_write_trailer(of->ctx); ret < 0) throw ConvertError(ErrorText(ret));
  }
  print_report(true);
  std::lock_guard lock(AVConverterLock());
  for (auto& ist : tables_.input_streams) {
    // Closes the codecs under the lock but keeps the contexts, which Release frees later.
    if (ist->decoding_needed != 0 && ist->dec_ctx != nullptr) av.avcodec_close(ist->dec_ctx);
  }
}

int TAVConverter::transcode_init() {
  for (auto& fg : tables_.filtergraphs) {
    // A graph fed by a single stream has a clear source, so its outputs get that stream's index
    // and can inherit its disposition and raw sample depth below. With several inputs source_index
    // stays -1.
    if (fg->inputs.size() != 1) continue;
    for (auto& ofilter : fg->outputs) {
      if (ofilter->ost == nullptr || ofilter->ost->source_index >= 0) continue;
      const InputStream* ist = fg->inputs[0]->ist;
      for (size_t i = 0; i < tables_.input_streams.size(); ++i) {
        if (tables_.input_streams[i].get() == ist) {
          ofilter->ost->source_index = static_cast<int32_t>(i);
        }
      }
    }
  }
  if (options_.RateEmu) {
    // Notes the wall-clock start that get_input_packet compares with each stream's dts to hold
    // reading to real time.
    for (auto& ist : tables_.input_streams) ist->start = av.av_gettime_relative();
  }
  for (auto& of : tables_.output_files) {
    // Some formats are valid without streams and carry AVFMT_NOSTREAMS; others would fail at the
    // header.
    if (of->ctx->nb_streams == 0 && (of->ctx->oformat->flags & AVFMT_NOSTREAMS) == 0) {
      throw ConvertError("Output file does not contain any stream");
    }
  }
  for (auto& fg : tables_.filtergraphs) {
    // Graphs are configured before the encoders are set up, since init_output_stream_encode copies
    // size, format and rate from the link into each sink. Simple graphs do not exist yet; they are
    // made and configured there.
    if (const int ret = configure_filtergraph(*fg); ret < 0) return ret;
  }

  for (size_t i = 0; i < tables_.output_streams.size(); ++i) {
    OutputStream& ost = *tables_.output_streams[i];
    InputStream* ist = ost.source_index >= 0
                           ? tables_.input_streams[static_cast<size_t>(ost.source_index)].get()
                           : nullptr;
    AVCodecContext* enc = ost.enc_ctx;
    if (ist != nullptr) {
      ost.st->disposition = ist->st->disposition;
      enc->bits_per_raw_sample = ist->dec_ctx->bits_per_raw_sample;
      enc->chroma_sample_location = ist->dec_ctx->chroma_sample_location;
    } else {
      const AVFormatContext* oc = tables_.output_files[static_cast<size_t>(ost.file_index)]->ctx;
      // A graph output has no source to take a disposition from, so it becomes the default stream
      // if it is the one video or audio stream of its kind in the file.
      bool alone = true;
      for (unsigned j = 0; j < oc->nb_streams; ++j) {
        if (oc->streams[j] != ost.st &&
            oc->streams[j]->codecpar->codec_type == ost.st->codecpar->codec_type) {
          alone = false;
        }
      }
      const AVMediaType type = ost.st->codecpar->codec_type;
      if (alone && (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)) {
        ost.st->disposition = AV_DISPOSITION_DEFAULT;
      }
    }
    if (ost.stream_copy) {
      // Copying passes on packets, and a graph output has no source packets to pass.
      if (ist == nullptr) throw ConvertError("Stream copy requested for output stream");
      init_output_stream_copy(ost, ist);
    } else {
      init_output_stream_encode(ost, ist);
      init_two_pass(ost, static_cast<int>(i));
    }
  }

  for (auto& ost_ptr : tables_.output_streams) {
    OutputStream& ost = *ost_ptr;
    if (ost.encoding_needed) {
      InputStream* ist = ost.source_index >= 0
                             ? tables_.input_streams[static_cast<size_t>(ost.source_index)].get()
                             : nullptr;
      if (ist != nullptr && ist->dec_ctx->subtitle_header != nullptr) {
        const int size = ist->dec_ctx->subtitle_header_size;
        // The extra zeroed byte terminates the header text beyond its stated size. The memory
        // comes from av_mallocz because the encoder context takes it over and avcodec_free_context
        // frees it.
        ost.enc_ctx->subtitle_header = static_cast<uint8_t*>(av.av_mallocz(size + 1));
        if (ost.enc_ctx->subtitle_header == nullptr) {
          throw ConvertError("can not alloc subtitle header");
        }
        std::memcpy(ost.enc_ctx->subtitle_header, ist->dec_ctx->subtitle_header,
                    static_cast<size_t>(size));
        ost.enc_ctx->subtitle_header_size = size;
      }
      // Sets automatic threading just where the caller's options leave the count open.
      if (av.av_dict_get(ost.encoder_opts, "threads", nullptr, 0) == nullptr) {
        av.av_dict_set(&ost.encoder_opts, "threads", "auto", 0);
      }
      if (av.avcodec_open2(ost.enc_ctx, ost.enc, &ost.encoder_opts) < 0) {
        throw ConvertError(
            "Error while opening codec for output stream - maybe incorrect parameters such as "
            "bit_rate, rate, width or height:" +
            LastErrorMessage());
      }
      if (ost.enc->type == AVMEDIA_TYPE_AUDIO && ost.filter != nullptr &&
          (ost.enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0) {
        // Encoders with a fixed frame size need exactly that many samples per frame, for example
        // 1024 for common AAC. The size is known once the encoder is open, so the sink is told
        // here to cut its frames to it.
        av.av_buffersink_set_frame_size(ost.filter->filter,
                                        static_cast<unsigned>(ost.enc_ctx->frame_size));
      }
    } else if (av.av_opt_set_dict(ost.enc_ctx, &ost.encoder_opts) < 0) {
      throw ConvertError("Error setting up codec context options.");
    }
    // Copied after avcodec_open2 because opening can fill in extradata and other parameters the
    // muxer needs. Stream copies already had theirs set from the input.
    if (!ost.stream_copy &&
        av.avcodec_parameters_from_context(ost.st->codecpar, ost.enc_ctx) < 0) {
      throw ConvertError("Error initializing the output stream codec context.");
    }
    if (!ost.stream_copy) ost.st->time_base = ost.enc_ctx->time_base;
    // A bitstream filter that cannot start is left out; the packets pass as
    // they are.
    std::erase_if(ost.bitstream_filters, [&](AVBSFContext* bsf) {
      bool ok = av.avcodec_parameters_from_context(bsf->par_in, ost.enc_ctx) >= 0;
      if (ok) {
        bsf->time_base_in = ost.st->time_base;
        ok = av.av_bsf_init(bsf) >= 0;
      }
      // `bsf` is a by-value copy, so freeing it leaves a dangling pointer in the vector, which
      // erase_if removes because the lambda returns true.
      if (!ok) av.av_bsf_free(&bsf);
      return !ok;
    });
  }

  // Has to follow the output set-up, which counts up decoding_needed; a decoder is opened just for
  // streams with a count above 0.
  for (auto& ist : tables_.input_streams) init_input_stream(*ist);

  for (auto& file : tables_.input_files) {
    AVFormatContext* ic = file->ctx;
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
      AVProgram* program = ic->programs[p];
      bool used = false;
      for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
        const size_t index = static_cast<size_t>(file->ist_index) + program->stream_index[k];
        if (index < tables_.input_streams.size() && tables_.input_streams[index]->discard == 0) {
          used = true;
        }
      }
      // A program with no stream in use is marked for discarding, so the demuxer can skip its
      // packets.
      if (!used) program->discard = AVDISCARD_ALL;
    }
  }

  // Comes last because the header is written from the codec parameters and time bases filled in
  // above.
  for (auto& of : tables_.output_files) {
    if (av.avformat_write_header(of->ctx, &of->opts) < 0) {
      throw ConvertError("Could not write header for output file  (incorrect codec parameters ?)");
    }
  }
  return 0;
}

void TAVConverter::init_output_stream_copy(OutputStream& ost, InputStream* ist) {
  const AVFormatContext* oc = tables_.output_files[static_cast<size_t>(ost.file_index)]->ctx;
  AVCodecParameters* par = ost.st->codecpar;
  // Saved first, since the parameter copy below overwrites the tag already set on the output
  // stream.
  const uint32_t own_tag = par->codec_tag;
  if (av.avcodec_parameters_to_context(ost.enc_ctx, ist->st->codecpar) < 0 ||
      av.avcodec_parameters_from_context(par, ost.enc_ctx) < 0) {
    throw ConvertError("failed to allocate extradata");
  }
  const uint32_t tag = ist->st->codecpar->codec_tag;
  const AVCodecTag* const* tags = oc->oformat->codec_tag;
  // A tag set beforehand wins. Otherwise the source's tag is kept if the container has no tag
  // table, maps that tag to the same codec, or knows no tag for the codec. In the remaining case,
  // such as a tag the table assigns to another codec, 0 leaves the choice to the muxer.
  if (own_tag != 0) {
    par->codec_tag = own_tag;
  } else if (tags == nullptr || av.av_codec_get_id(tags, tag) == par->codec_id ||
             av.av_codec_get_tag(tags, par->codec_id) == 0) {
    par->codec_tag = tag;
  } else {
    par->codec_tag = 0;
  }
  ost.st->time_base = ist->st->time_base;
  ost.st->avg_frame_rate = ist->st->avg_frame_rate;
  switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      // Changing the volume needs decoded samples, which a copy does not have, so any value but
      // 256 is refused.
      if (options_.AudioOptions().AudioVolume != 256) {
        throw ConvertError("-acodec copy and -vol are incompatible (frames are not decoded)");
      }
      if ((par->block_align == 1 || par->block_align == 1152 || par->block_align == 576) &&
          par->codec_id == AV_CODEC_ID_MP3) {
        par->block_align = 0;
      }
      if (par->codec_id == AV_CODEC_ID_AC3) par->block_align = 0;
      break;
    case AVMEDIA_TYPE_VIDEO: {
      AVRational sar = ist->st->sample_aspect_ratio.num != 0 ? ist->st->sample_aspect_ratio
                                                             : ist->dec_ctx->sample_aspect_ratio;
      // A requested display aspect is turned into a pixel aspect. For 16:9 at 720x576 that is
      // 16*576 : 9*720 = 9216:6480, reduced to 64:45. The products are formed in 64 bits to avoid
      // overflow, and both terms are kept to 255 at most.
      if (ost.frame_aspect_ratio.num != 0 && par->width > 0) {
        av.av_reduce(&sar.num, &sar.den,
                     static_cast<int64_t>(ost.frame_aspect_ratio.num) * par->height,
                     static_cast<int64_t>(ost.frame_aspect_ratio.den) * par->width, 255);
      }
      par->sample_aspect_ratio = sar;
      ost.st->sample_aspect_ratio = sar;
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
      break;
    default:
      throw ConvertError("unknown codec type");
  }
  // Null when FFmpeg has no parser for the codec; Release closes the parser if there is one.
  ost.parser = av.av_parser_init(par->codec_id);
}

void TAVConverter::init_output_stream_encode(OutputStream& ost, InputStream* ist) {
  AVCodecContext* enc = ost.enc_ctx;
  if (ost.enc == nullptr) ost.enc = av.avcodec_find_encoder(ost.st->codecpar->codec_id);
  if (ost.enc == nullptr) throw ConvertError("Encoder codec not found for output stream");
  // Works as a count of the encoders fed by this stream. Any value above 0 makes init_input_stream
  // open the decoder and transcode drain it at the end.
  if (ist != nullptr) ist->decoding_needed += 1;
  ost.encoding_needed = true;
  const AVMediaType type = enc->codec_type;
  // Audio and video reach the encoder through a graph in every case, so a stream without a complex
  // one gets a simple graph here. That needs a source stream to feed it.
  if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && ost.filter == nullptr) {
    if (ist == nullptr) throw ConvertError("Error opening filters");
    TAVFilterGraph& fg = init_simple_filtergraph(*ist, ost);
    if (configure_filtergraph(fg) != 0) throw ConvertError("Error opening filters");
  }
  // The link into the sink describes the frames as they leave the graph, and the encoder is
  // configured from it and not from the decoder, since filters may have changed size, format or
  // rate.
  const AVFilterLink* link = ost.filter != nullptr && ost.filter->filter != nullptr
                                 ? ost.filter->filter->inputs[0]
                                 : nullptr;
  switch (type) {
    case AVMEDIA_TYPE_AUDIO:
      if (link == nullptr) throw ConvertError("Error opening filters");
      enc->sample_fmt = static_cast<AVSampleFormat>(link->format);
      enc->sample_rate = link->sample_rate;
      av.av_channel_layout_uninit(&enc->ch_layout);
      av.av_channel_layout_copy(&enc->ch_layout, &link->ch_layout);
      // Timestamps then count samples: at 48000 Hz, one second is 48000 ticks.
      enc->time_base = AVRational{1, enc->sample_rate};
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      enc->time_base = AVRational{1, 1000};
      // Gives the subtitle encoder the source's canvas size unless a width was already set.
      if (ist != nullptr && enc->width == 0) {
        enc->width = ist->dec_ctx->width;
        enc->height = ist->dec_ctx->height;
      }
      break;
    case AVMEDIA_TYPE_VIDEO: {
      if (link == nullptr) throw ConvertError("Error opening filters");
      AVRational rate = ost.frame_rate;
      // The rate is taken from the caller, then the graph, then the source stream, and is 25 if
      // none of them knows it. An encoder with a fixed list then gets the nearest rate it
      // supports.
      if (rate.num == 0) rate = av.av_buffersink_get_frame_rate(ost.filter->filter);
      if (rate.num == 0 && ist != nullptr) rate = ist->st->r_frame_rate;
      if (rate.num == 0 || rate.den == 0) rate = AVRational{25, 1};
      if (ost.enc->supported_framerates != nullptr) {
        rate = ost.enc->supported_framerates[av.av_find_nearest_q_idx(
            rate, ost.enc->supported_framerates)];
      }
      if (ost.enc->id == AV_CODEC_ID_MPEG4) {
        // MPEG-4 stores its clock resolution in 16 bits, so neither term of the rate may exceed
        // 65535.
        av.av_reduce(&rate.num, &rate.den, rate.num, rate.den, 65535);
      }
      ost.frame_rate = rate;
      // One tick lasts one frame: a rate of 25/1 gives a time base of 1/25.
      enc->time_base = av_inv_q(rate);
      if (enc->time_base.num == 0 && link->time_base.den != 0) enc->time_base = link->time_base;
      enc->width = link->w;
      enc->height = link->h;
      AVRational sar = link->sample_aspect_ratio;
      if (ost.frame_aspect_ratio.num != 0 && enc->width > 0) {
        av.av_reduce(&sar.num, &sar.den,
                     static_cast<int64_t>(ost.frame_aspect_ratio.num) * enc->height,
                     static_cast<int64_t>(ost.frame_aspect_ratio.den) * enc->width, 255);
      }
      ost.st->sample_aspect_ratio = sar;
      enc->sample_aspect_ratio = sar;
      enc->pix_fmt = static_cast<AVPixelFormat>(link->format);
      enc->framerate = rate;
      ost.st->avg_frame_rate = rate;
      // transcode_init copied the raw sample depth from the decoder. It holds just while the
      // picture is passed on with the same size and pixel format, so it is cleared after any
      // change.
      if (ist == nullptr || enc->width != ist->dec_ctx->width ||
          enc->height != ist->dec_ctx->height || enc->pix_fmt != ist->dec_ctx->pix_fmt) {
        enc->bits_per_raw_sample = 0;
      }
      // Made only when a handler will see the frames: without one no frame
      // is converted to RGBA and back.
      if (OnVideoBuffer && !PrepareVideoBuffer(ost)) {
        throw ConvertError("Error opening filters");
      }
      break;
    }
    default:
      throw ConvertError("Invalid Media Type");
  }
  // Streams other than video and audio have no frame limit; need_output compares this value with
  // frame_number.
  ost.max_frames = type == AVMEDIA_TYPE_VIDEO   ? options_.VideoOptions().MaxFrames
                   : type == AVMEDIA_TYPE_AUDIO ? options_.AudioOptions().MaxFrames
                                                : kMaxInt64;
}

void TAVConverter::init_two_pass(OutputStream& ost, int index) {
  AVCodecContext* enc = ost.enc_ctx;
  if ((enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) == 0) return;
  // Beside the first output file; in-memory outputs get a private folder.
  const std::string& first = output_files_[0];
  std::filesystem::path folder;
  if (IsStreamUrl(first)) {
    // The folder is made once and remembered, so further streams of the conversion put their logs
    // in the same place. mkdtemp replaces the X characters inside `pattern` itself.
    if (pass_log_folder_.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "taliq-pass-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw ConvertError(std::strerror(errno));
      pass_log_folder_ = pattern;
    }
    folder = pass_log_folder_;
  } else {
    // Made absolute first because a bare name such as "out.mp4" has an empty parent path.
    folder = std::filesystem::absolute(first).parent_path();
  }
  char name[64];
  // The name depends on the output stream's index alone, so both passes must list their streams in
  // the same order to meet at the same log.
  std::snprintf(name, sizeof(name), "ffmpeg2pass-%d.log", index);
  const std::string log = (folder / name).string();
  if (std::string(ost.enc->name) == "libx264") {
    // libx264 reads and writes its statistics file itself and just needs the path. A path the
    // caller has set is kept.
    av.av_dict_set(&ost.encoder_opts, "stats", log.c_str(), AV_DICT_DONT_OVERWRITE);
    return;
  }
  // Reading comes before the first-pass branch, which truncates the same file when both flags are
  // set.
  if ((enc->flags & AV_CODEC_FLAG_PASS2) != 0) {
    std::ifstream in(log, std::ios::binary);
    if (!in) throw ConvertError("Cannot read file '" + log + "': " + std::strerror(errno));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Allocated with av_malloc because Release frees stats_in with av_freep. The added zero byte
    // is needed as the encoder reads the log as a C string.
    char* buffer = static_cast<char*>(av.av_malloc(text.size() + 1));
    if (buffer == nullptr) throw ConvertError("Could not allocate log buffer");
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    enc->stats_in = buffer;
  }
  if ((enc->flags & AV_CODEC_FLAG_PASS1) != 0) {
    ost.logfile = std::fopen(log.c_str(), "wb");
    if (ost.logfile == nullptr) {
      throw ConvertError("Cannot write log file '" + log + "': " + std::strerror(errno));
    }
  }
}

void TAVConverter::init_input_stream(InputStream& ist) {
  if (ist.decoding_needed != 0) {
    if (ist.dec == nullptr) throw ConvertError("Decoder not found for input stream");
    if (ist.dec->id == AV_CODEC_ID_DVB_SUBTITLE) {
      av.av_dict_set(&ist.decoder_opts, "compute_edt", "1", AV_DICT_DONT_OVERWRITE);
    }
    if (av.av_dict_get(ist.decoder_opts, "threads", nullptr, 0) == nullptr) {
      av.av_dict_set(&ist.decoder_opts, "threads", "auto", 0);
    }
    // Set before opening so that the decoder can interpret packet timestamps from the start.
    ist.dec_ctx->pkt_timebase = ist.st->time_base;
    if (av.avcodec_open2(ist.dec_ctx, ist.dec, &ist.decoder_opts) < 0) {
      throw ConvertError("Error while opening decoder for input stream");
    }
  }
  // Marks both clocks as unset until packets supply a time; 0 would pass for a real timestamp.
  ist.next_pts = AV_NOPTS_VALUE;
  ist.next_dts = AV_NOPTS_VALUE;
}

bool TAVConverter::need_output() {
  for (auto& ost : tables_.output_streams) {
    if (ost->finished != 0) continue;
    TOutputFile& of = *tables_.output_files[static_cast<size_t>(ost->file_index)];
    // A stream whose file has reached its size limit gives no reason to continue, though it is not
    // marked finished. Other files can still keep the loop running.
    if (of.ctx->pb != nullptr && of.limit_filesize != kMaxInt64 &&
        av.avio_size(of.ctx->pb) >= of.limit_filesize) {
      continue;
    }
    if (ost->frame_number < ost->max_frames) return true;
    // Reaching the frame limit in one stream ends every stream of the same file, so with a limit
    // of 100 video frames the audio beside them stops as well.
    for (auto& other : tables_.output_streams) {
      if (other->file_index == ost->file_index) other->finished |= 1;
    }
  }
  return false;
}

OutputStream* TAVConverter::Choose_output() {
  OutputStream* best = nullptr;
  int64_t best_ts = kMaxInt64;
  for (auto& ost : tables_.output_streams) {
    if (ost->finished != 0 || ost->unavailable) continue;
    // Positions are compared in microseconds because time bases differ: dts 50 at 1/25 is 2.0 s
    // and dts 72000 at 1/48000 is 1.5 s, so the second stream is served next. A stream that has
    // written nothing sorts before all others. Serving the one furthest behind keeps the outputs
    // interleaved.
    const int64_t ts =
        ost->last_mux_dts == AV_NOPTS_VALUE
            ? std::numeric_limits<int64_t>::min()
            : av.av_rescale_q(ost->last_mux_dts, ost->st->time_base, AV_TIME_BASE_Q);
    if (best == nullptr || ts < best_ts) {
      best = ost.get();
      best_ts = ts;
    }
  }
  return best;
}

bool TAVConverter::got_eagain() const {
  for (const auto& ost : tables_.output_streams) {
    if (ost->unavailable) return true;
  }
  return false;
}

void TAVConverter::reset_eagain() {
  for (auto& file : tables_.input_files) file->eagain = false;
  for (auto& ost : tables_.output_streams) ost->unavailable = false;
}

int TAVConverter::transcode_step() {
  OutputStream* ost = Choose_output();
  if (ost == nullptr) {
    // No candidate but some unavailable means the inputs are just slow. The marks are cleared and
    // the step sleeps 10 ms, and returning 0 lets the loop handle progress, pause and stop before
    // trying again.
    if (got_eagain()) {
      reset_eagain();
      av.av_usleep(10000);
      return 0;
    }
    return AVERROR_EOF;
  }
  // The maximum keeps the reported time from jumping back when the chosen output lags behind
  // another.
  SetConvertedDuration(std::max(ConvertedDuration(), get_current_pts(*ost)));
  InputStream* ist = nullptr;
  if (ost->filter != nullptr) {
    if (const int ret = transcode_from_filter(*ost->filter->graph, &ist); ret < 0) return ret;
    // No input stream was named, so nothing needs reading in this step: the graph gave frames, has
    // ended, or waits for inputs that have no data.
    if (ist == nullptr) return 0;
  } else {
    if (ost->source_index < 0) return AVERROR(EINVAL);
    ist = tables_.input_streams[static_cast<size_t>(ost->source_index)].get();
  }
  const int ret = process_input(ist->file_index);
  if (ret == AVERROR(EAGAIN)) {
    // Takes this output out of the choice until reset_eagain, so that the others can advance
    // meanwhile.
    if (tables_.input_files[static_cast<size_t>(ist->file_index)]->eagain) ost->unavailable = true;
    return 0;
  }
  // The end of one input does not end the conversion, as other inputs may still feed outputs. The
  // loop stops through need_output.
  if (ret < 0) return ret == AVERROR_EOF ? 0 : ret;
  return reap_filters();
}

int TAVConverter::transcode_from_filter(TAVFilterGraph& fg, InputStream** best_ist) {
  *best_ist = nullptr;
  const int ret = av.avfilter_graph_request_oldest(fg.graph);
  if (ret >= 0) return reap_filters();
  if (ret == AVERROR_EOF) {
    // Frames still in the sinks are collected before the outputs are marked finished, because
    // reap_filters throws away frames of finished outputs.
    const int reaped = reap_filters();
    for (auto& ofilter : fg.outputs) {
      if (ofilter->ost != nullptr) ofilter->ost->finished |= 1;
    }
    return reaped;
  }
  // EAGAIN means the graph lacks input. The source with the most failed requests is holding it up,
  // so its stream is read next; files that have ended or have no data now are left out.
  if (ret != AVERROR(EAGAIN)) return ret;
  unsigned most = 0;
  for (auto& ifilter : fg.inputs) {
    InputStream* ist = ifilter->ist;
    const InputFile& file = *tables_.input_files[static_cast<size_t>(ist->file_index)];
    if (file.eagain || file.eof_reached) continue;
    const unsigned failed = av.av_buffersrc_get_nb_failed_requests(ifilter->filter);
    // The null test accepts the first usable stream even with 0 failed requests, so one is found
    // whenever any can be read.
    if (*best_ist == nullptr || failed > most) {
      most = failed;
      *best_ist = ist;
    }
  }
  // Nothing can be read for this graph now, so its outputs wait until the marks are cleared.
  if (*best_ist == nullptr) {
    for (auto& ofilter : fg.outputs) {
      if (ofilter->ost != nullptr) ofilter->ost->unavailable = true;
    }
  }
  return 0;
}

int TAVConverter::reap_filters() {
  for (auto& ost_ptr : tables_.output_streams) {
    OutputStream& ost = *ost_ptr;
    if (ost.filter == nullptr || ost.filter->filter == nullptr) continue;
    AVFormatContext* oc = tables_.output_files[static_cast<size_t>(ost.file_index)]->ctx;
    // Allocated once and reused for each frame of this output; Release frees it.
    if (ost.filtered_frame == nullptr) {
      ost.filtered_frame = av.av_frame_alloc();
      if (ost.filtered_frame == nullptr) throw ConvertError("cannot allocate frame for filtergraph");
    }
    AVFrame* frame = ost.filtered_frame;
    AVFilterContext* sink = ost.filter->filter;
    while (true) {
      // NO_REQUEST takes what the sink already holds without asking the graph to produce more, so
      // this call triggers no further filtering.
      const int ret = av.av_buffersink_get_frame_flags(sink, frame, AV_BUFFERSINK_FLAG_NO_REQUEST);
      if (ret < 0) break;  // nothing ready, or the end: drained later
      // Frames of a finished output are still taken out and dropped, so they do not pile up in the
      // sink.
      if (ost.finished != 0) {
        av.av_frame_unref(frame);
        continue;
      }
      if (frame->pts != AV_NOPTS_VALUE) {
        // Moves the time from the sink's clock to the encoder's: pts 180000 at 1/90000 becomes 50
        // at 1/25.
        frame->pts = av.av_rescale_q(frame->pts, sink->inputs[0]->time_base, ost.enc_ctx->time_base);
      }
      switch (sink->inputs[0]->type) {
        case AVMEDIA_TYPE_VIDEO:
          VideoBufferRoundTrip(ost, frame,
                               frame->pts == AV_NOPTS_VALUE
                                   ? 0.0
                                   : static_cast<double>(frame->pts) * av_q2d(ost.enc_ctx->time_base));
          // Without a requested aspect the encoder context follows each frame, so a change within
          // the input carries over.
          if (ost.frame_aspect_ratio.num == 0) {
            ost.enc_ctx->sample_aspect_ratio = frame->sample_aspect_ratio;
          }
          do_video_out(oc, ost, frame);
          break;
        case AVMEDIA_TYPE_AUDIO:
          // An encoder that cannot change parameters midway would fail on another channel count,
          // so the frame is dropped. The break leaves the switch, not the loop.
          if ((ost.enc->capabilities & AV_CODEC_CAP_PARAM_CHANGE) == 0 &&
              frame->ch_layout.nb_channels != ost.enc_ctx->ch_layout.nb_channels) {
            av.av_frame_unref(frame);
            break;
          }
          if (OnAudioBuffer) {
            const int size = av.av_samples_get_buffer_size(
                nullptr, frame->ch_layout.nb_channels, frame->nb_samples,
                static_cast<AVSampleFormat>(frame->format), 1);
            OnAudioBuffer(*this, frame->data[0], size);
          }
          do_audio_out(oc, ost, frame);
          break;
        default:
          break;
      }
      // Drops the frame's buffers before the next round fills the same AVFrame.
      av.av_frame_unref(frame);
    }
  }
  return 0;
}

double TAVConverter::get_current_pts(const OutputStream& ost) const {
  // With a source stream the position is its last pts after the start time: 3500000 with a start
  // of 1000000 gives 2.5 s. Outputs of multi-input graphs use the encoder's clock instead, where
  // 75 ticks of 1/25 are 3.0 s.
  if (ost.source_index >= 0) {
    const InputStream& ist = *tables_.input_streams[static_cast<size_t>(ost.source_index)];
    if (ist.pts == AV_NOPTS_VALUE) return 0.0;
    return static_cast<double>(ist.pts - temp_start_time_) / 1000000.0;
  }
  return static_cast<double>(ost.sync_opts) * av_q2d(ost.enc_ctx->time_base);
}

void TAVConverter::print_report(bool last) {
  const int64_t now = av.av_gettime_relative();
  if (!last) {
    // The first call just records the time and leaves the figures as they are. Later calls pass at
    // most every 500000 microseconds, while the final report skips both checks.
    if (LastTime() == 0) {
      SetStatistics(TargetFileSize(), SourceFileSize(), Bitrate(), now);
      return;
    }
    if (now - LastTime() < 500000) return;
  }
  int64_t target = 0;
  if (!tables_.output_files.empty() && tables_.output_files[0]->ctx->pb != nullptr) {
    AVIOContext* pb = tables_.output_files[0]->ctx->pb;
    target = av.avio_size(pb);
    // avio_size fails on outputs that cannot tell their size, and the write position stands in for
    // it.
    if (target < 0) target = pb->pos;
    if (target < 0) target = 0;
  }
  int64_t source = -1;
  if (!tables_.input_files.empty() && tables_.input_files[0]->ctx->pb != nullptr) {
    source = av.avio_size(tables_.input_files[0]->ctx->pb);
  }
  // Takes the output that is least advanced but has begun. If none has, 1e10 stays and the rate
  // comes out near 0.
  double t = 1e10;
  for (const auto& ost : tables_.output_streams) {
    const double pts = static_cast<double>(ost->sync_opts) * av_q2d(ost->enc_ctx->time_base);
    if (pts > 0 && pts < t) t = pts;
  }
  // Bits per second over 1000: 1000000 bytes in 8 s give 1000. The lower bound of 0.01 s keeps the
  // first moments from producing huge values.
  const double bitrate = static_cast<double>(target) * 8.0 / (t < 0.01 ? 0.01 : t) / 1000.0;
  SetStatistics(target, source, bitrate, now);
}

int TAVConverter::get_input_packet(InputFile& file, AVPacket* pkt) {
  if (file.rate_emu) {
    for (int i = 0; i < file.nb_streams; ++i) {
      const InputStream& ist = *tables_.input_streams[static_cast<size_t>(file.ist_index + i)];
      // The file waits as soon as one of its streams is ahead of the clock: a dts of 2000000 only
      // 1.5 s after the start returns EAGAIN, and the packet is read in a later step.
      if (ist.dts != AV_NOPTS_VALUE && ist.dts > av.av_gettime_relative() - ist.start) {
        return AVERROR(EAGAIN);
      }
    }
  }
  if (file.in_thread_queue == nullptr) return ReadInputPacket(file, pkt);
  AVPacket* queued = nullptr;
  // On an empty queue a non-blocking input returns EAGAIN at once, while the others wait for their
  // thread. The reader's end or error code arrives here too, after the queued packets.
  const int ret = av.av_thread_message_queue_recv(
      file.in_thread_queue, &queued, file.non_blocking ? AV_THREAD_MESSAGE_NONBLOCK : 0);
  if (ret < 0) return ret;
  // The payload moves into the caller's packet, so just the empty shell that the reading thread
  // allocated is freed.
  av.av_packet_move_ref(pkt, queued);
  av.av_packet_free(&queued);
  return 0;
}

}  // namespace taliq::media::engine
