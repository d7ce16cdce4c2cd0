// One packet's way through a conversion: reading and time-stamp correction,
// decoding into the filter graphs, stream copy, encoding with the video
// frame-rate synchronisation, and the one multiplexing routine every packet
// leaves through.
//
// Failures throw ConvertError with the message the user sees; FFmpeg's
// decoding errors come back as negative results, which the loop reports.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "media/engine/avlib.h"
#include "media/engine/converter.h"
#include "media/engine/converter_errors.h"

namespace taliq::media::engine {
namespace {

// Both limits are in AV_TIME_BASE units, so ten seconds and thirty hours. The first applies to
// formats flagged AVFMT_TS_DISCONT, where a jump moves the file's offset. The second applies to
// other formats, where a time that far off is erased instead.
constexpr int64_t kDiscontinuityThreshold = 10 * AV_TIME_BASE;
constexpr int64_t kErrorThreshold = 3600LL * 30 * AV_TIME_BASE;
// Formats whose flags meet this mask take equal consecutive dts.
constexpr int kNonStrictTimestamps = 0x8020000;
constexpr size_t kSubtitleBufferSize = 1024 * 1024;

// The values are compared as plain integers with what VideoSyncMethod() returns, so the numbers
// matter. A setting of -1 is not listed: it makes video_sync_method choose from the output format.
enum VideoSync { kPassthrough = 0, kCfr = 1, kVfr = 2, kDrop = 255, kStartSynchronised = 256 };

// av_packet_free also drops the packet's reference to its data, so a PacketPtr that leaves scope
// early, by return or by exception, leaks neither.
struct PacketFree {
  void operator()(AVPacket* pkt) const { av.av_packet_free(&pkt); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// Takes the converter lock itself, so the functions here call it before they take that lock. The
// result is not null: a failed allocation throws.
PacketPtr NewPacket() {
  AVPacket* pkt = nullptr;
  {
    std::lock_guard lock(AVConverterLock());
    pkt = av.av_packet_alloc();
  }
  if (pkt == nullptr) throw ConvertError("cannot allocate memory for frame");
  return PacketPtr(pkt);
}

}  // namespace

// Returns 0 when a packet was dealt with or draining gave output, AVERROR(EAGAIN) when there is
// nothing to handle now, and another negative value for a fault. The end of the file is also
// reported as EAGAIN, with eof_reached set to tell it apart.
int TAVConverter::process_input(int file_index) {
  InputFile& ifile = *tables_.input_files[static_cast<size_t>(file_index)];
  PacketPtr pkt = NewPacket();
  int ret = get_input_packet(ifile, pkt.get());
  if (ret == AVERROR(EAGAIN)) {
    ifile.eagain = true;
    return ret;
  }
  if (ret < 0) {
    // A read error other than the end is a fault of the input, not its end.
    if (ret != AVERROR_EOF) return ret;
    // Draining takes several calls. A stream whose decoder still gave output ends the call with 0
    // before eof_reached is set, and the next end-of-file read starts again from stream 0. With
    // video and audio both holding frames, the first call drains the video, the second the audio,
    // and the third finds nothing and finishes.
    for (int i = 0; i < ifile.nb_streams; ++i) {
      InputStream& ist = *tables_.input_streams[static_cast<size_t>(ifile.ist_index + i)];
      if (ist.decoding_needed != 0) {
        const int got = process_input_packet(ist, nullptr);
        if (got < 0) return got;
        if (got > 0) return 0;
      }
      // Copied and subtitle outputs end with their input, so both finished bits are set. Encoded
      // audio and video are left open, because their last frames may still be in the filters or
      // the encoder.
      for (auto& ost : tables_.output_streams) {
        if (ost->source_index == ifile.ist_index + i &&
            (ost->stream_copy || (ost->enc != nullptr && ost->enc->type == AVMEDIA_TYPE_SUBTITLE))) {
          ost->finished = 3;
        }
      }
    }
    ifile.eof_reached = true;
    return AVERROR(EAGAIN);
  }
  reset_eagain();
  // input_streams holds the streams of several files one after another. An index beyond this
  // file's count would reach into the next file's block or past the end, so the packet is dropped.
  if (pkt->stream_index >= ifile.nb_streams) return AVERROR(EAGAIN);
  InputStream& ist =
      *tables_.input_streams[static_cast<size_t>(ifile.ist_index + pkt->stream_index)];
  ++ist.nb_packets;
  if (ist.discard != 0) return 0;

  AVFormatContext* ic = ifile.ctx;
  const AVRational tb = ist.st->time_base;
  const bool discont = ic->iformat != nullptr && (ic->iformat->flags & AVFMT_TS_DISCONT) != 0;
  // Handles time stamps kept in fewer than 64 bits that began just before their counter wrapped.
  // The test on pts_wrap_bits also keeps the shifts below valid.
  if (ist.wrap_correction_done == 0 && ic->start_time != AV_NOPTS_VALUE &&
      ist.st->pts_wrap_bits < 64) {
    // Done for a stream's first packet while the offset is still the plain negated container
    // start. If the container starts at 1 s because of a discarded stream and the earliest used
    // one starts at 3 s, the offset goes from -1 s to -3 s, so the used streams begin at zero.
    if (ist.next_dts == AV_NOPTS_VALUE && ifile.ts_offset == -ic->start_time && discont) {
      int64_t new_start = kMaxInt64;
      for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        if (st->discard == AVDISCARD_ALL || st->start_time == AV_NOPTS_VALUE) continue;
        new_start = std::min(new_start, av.av_rescale_q(st->start_time, st->time_base,
                                                        AV_TIME_BASE_Q));
      }
      if (new_start != kMaxInt64 && new_start > ic->start_time) ifile.ts_offset = -new_start;
    }
    const int64_t stime = av.av_rescale_q(ic->start_time, AV_TIME_BASE_Q, tb);
    const int64_t stime2 = stime + (1ULL << ist.st->pts_wrap_bits);
    // The flag is cleared again when a correction was made, so checking goes on until a packet
    // arrives that needs none. With 33 bits and a start of 0, a dts of 2^33 - 100 lies above 2^32
    // and becomes -100.
    ist.wrap_correction_done = 1;
    if (stime2 > stime && pkt->dts != AV_NOPTS_VALUE &&
        pkt->dts > stime + (1LL << (ist.st->pts_wrap_bits - 1))) {
      pkt->dts -= 1ULL << ist.st->pts_wrap_bits;
      ist.wrap_correction_done = 0;
    }
    if (stime2 > stime && pkt->pts != AV_NOPTS_VALUE &&
        pkt->pts > stime + (1LL << (ist.st->pts_wrap_bits - 1))) {
      pkt->pts -= 1ULL << ist.st->pts_wrap_bits;
      ist.wrap_correction_done = 0;
    }
  }

  // ts_offset is kept in AV_TIME_BASE units for the whole file and converted to this stream's
  // ticks: -3 s is -270000 in a 1/90000 time base.
  const int64_t offset = av.av_rescale_q(ifile.ts_offset, AV_TIME_BASE_Q, tb);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
  // Scaling follows the offset, so times stretch around the shifted zero and not around the
  // container's own start. A scale of 0.0 leaves them unchanged.
  if (ist.ts_scale != 0.0) {
    if (pkt->pts != AV_NOPTS_VALUE) {
      pkt->pts = std::llround(static_cast<double>(pkt->pts) * ist.ts_scale);
    }
    if (pkt->dts != AV_NOPTS_VALUE) {
      pkt->dts = std::llround(static_cast<double>(pkt->dts) * ist.ts_scale);
    }
  }

  const bool subtitle = ist.st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
  // Takes a jump, in AV_TIME_BASE units, out of this packet and out of the file's offset. The
  // offset is shared, so later packets of the file's other streams move by the same amount and
  // stay in step. It needs a valid dts.
  const auto absorb = [&](int64_t delta) {
    ifile.ts_offset -= delta;
    const int64_t shift = av.av_rescale_q(delta, AV_TIME_BASE_Q, tb);
    pkt->dts -= shift;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= shift;
  };
  // The first packet of a stream has no prediction of its own, so it is measured against the last
  // time seen in the file. With last_ts at 100 s and a packet at 160 s, delta is 60 s and the
  // packet lands on 100 s. A last_ts of 0 counts as no reference.
  if (pkt->dts != AV_NOPTS_VALUE && ist.next_dts == AV_NOPTS_VALUE && discont &&
      ifile.last_ts != AV_NOPTS_VALUE && ifile.last_ts != 0) {
    const int64_t pkt_dts = av.av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
    const int64_t delta = pkt_dts - ifile.last_ts;
    // Subtitles may be far apart by nature, so a long step forward is not a discontinuity for
    // them. A step back still is.
    if (delta < -kDiscontinuityThreshold || (delta > kDiscontinuityThreshold && !subtitle)) {
      absorb(delta);
    }
  } else if (pkt->dts != AV_NOPTS_VALUE && ist.next_dts != AV_NOPTS_VALUE) {
    const int64_t pkt_dts = av.av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
    const int64_t delta = pkt_dts - ist.next_dts;
    // Besides the ten-second limit, a packet more than 0.1 s behind the stream's current clock
    // counts as a jump. Without this, a small step back would pass as ordinary time and reach the
    // output out of order.
    if (discont) {
      if (delta < -kDiscontinuityThreshold || (delta > kDiscontinuityThreshold && !subtitle) ||
          pkt_dts + AV_TIME_BASE / 10 < std::max(ist.pts, ist.dts)) {
        absorb(delta);
      }
    } else {
      // Without the discontinuity flag, a wild time says nothing about the rest of the file, so
      // the offset stays and just this packet's value is erased. process_input_packet then
      // continues from the predicted next_dts.
      if (delta < -kErrorThreshold || (delta > kErrorThreshold && !subtitle)) {
        pkt->dts = AV_NOPTS_VALUE;
      }
      // pts is judged separately from dts, so one may survive without the other. The extra 1
      // allows for a microsecond of rounding before a pts counts as lying behind the clock.
      if (pkt->pts != AV_NOPTS_VALUE) {
        const int64_t pkt_pts = av.av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q);
        const int64_t pts_delta = pkt_pts - ist.next_dts;
        if (pts_delta < -kErrorThreshold || (pts_delta > kErrorThreshold && !subtitle) ||
            pkt_pts + 1 < ist.pts) {
          pkt->pts = AV_NOPTS_VALUE;
        }
      }
    }
  }
  // Stored after the corrections, so the next stream to start is compared on the corrected time
  // line.
  if (pkt->dts != AV_NOPTS_VALUE) ifile.last_ts = av.av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);

  ret = process_input_packet(ist, pkt.get());
  {
    std::lock_guard lock(AVConverterLock());
    pkt.reset();
  }
  // A positive result, meaning decoded output, matters just to the draining loop above; here it
  // becomes 0.
  return ret < 0 ? ret : 0;
}

// Keeps the stream's clocks in AV_TIME_BASE units: pts and dts for the current packet, next_pts
// and next_dts for the predicted following one. A null packet drains the decoder. Returns 1 if
// something was decoded, 0 if not, negative on error.
int TAVConverter::process_input_packet(InputStream& ist, const AVPacket* pkt) {
  const AVRational tb = ist.st->time_base;
  if (ist.saw_first_ts == 0) {
    const AVRational rate = ist.st->avg_frame_rate;
    // Starts dts early by the decoder's reordering delay, so the first picture can be shown at
    // zero: two reordered frames at 25 fps give -80000.
    ist.dts = rate.num != 0 ? -std::llround(ist.dec_ctx->has_b_frames * 1000000.0 / av_q2d(rate))
                            : 0;
    ist.pts = 0;
    // A copied stream has no decoder to supply a presentation time, so its clock starts from the
    // packet's own pts.
    if (pkt != nullptr && pkt->pts != AV_NOPTS_VALUE && ist.decoding_needed == 0) {
      ist.dts += av.av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q);
      ist.pts = ist.dts;
    }
    ist.saw_first_ts = 1;
  }
  // Seeding next_dts also ends the stream's first-packet state, which process_input recognises by
  // AV_NOPTS_VALUE.
  if (ist.next_dts == AV_NOPTS_VALUE) ist.next_dts = ist.dts;
  if (ist.next_pts == AV_NOPTS_VALUE) ist.next_pts = ist.pts;

  // The decoder works on a reference of its own because decode_video overwrites the dts. The
  // caller's packet keeps its times for the stream copy below.
  PacketPtr avpkt = NewPacket();
  if (pkt != nullptr) {
    if (const int ret = av.av_packet_ref(avpkt.get(), pkt); ret < 0) return ret;
    if (pkt->dts != AV_NOPTS_VALUE) {
      ist.next_dts = ist.dts = av.av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
      // Packets of decoded video arrive in decoding order, so their dts says nothing exact about
      // presentation. pts is left for decode_video to set from the decoded frame.
      if (ist.st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || ist.decoding_needed == 0) {
        ist.next_pts = ist.pts = ist.dts;
      }
    }
  }

  bool got_any = false;
  if (ist.decoding_needed != 0) {
    // The clocks move to the prediction before decoding, so a packet without a dts still gets a
    // time.
    ist.pts = ist.next_pts;
    ist.dts = ist.next_dts;
    bool got_output = false;
    int ret = 0;
    switch (ist.st->codecpar->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        ret = decode_audio(ist, pkt != nullptr ? avpkt.get() : nullptr, got_output);
        break;
      case AVMEDIA_TYPE_VIDEO:
        ret = decode_video(ist, pkt != nullptr ? avpkt.get() : nullptr, got_output);
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        ret = transcode_subtitles(ist, pkt != nullptr ? avpkt.get() : nullptr, got_output);
        break;
      default:
        ret = -1;
        break;
    }
    if (ret < 0) return ret;
    got_any = got_output;
  } else {
    // With no decoded frames to measure, the clock advances by the packet's nominal length: 1024
    // samples at 48000 Hz give 21333, and a video packet without a duration at 25 fps gives 40000.
    ist.dts = ist.next_dts;
    const AVCodecParameters* par = ist.st->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0) {
      ist.next_dts += static_cast<int64_t>(AV_TIME_BASE) * par->frame_size / par->sample_rate;
    } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (pkt != nullptr && pkt->duration != 0) {
        ist.next_dts += av.av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
      } else if (ist.dec_ctx->framerate.num != 0) {
        ist.next_dts += av.av_rescale_q(1, av_inv_q(ist.dec_ctx->framerate), AV_TIME_BASE_Q);
      }
    }
    ist.pts = ist.dts;
    ist.next_pts = ist.next_dts;
  }

  // Copying follows the clock update because check_output_constraints and do_streamcopy compare
  // ist.pts with the start and recording times. Draining has no packet to copy.
  if (pkt != nullptr) {
    for (auto& ost : tables_.output_streams) {
      if (ost->encoding_needed || !check_output_constraints(ist, *ost)) continue;
      do_streamcopy(ist, *ost, pkt);
    }
  }
  return got_any ? 1 : 0;
}

// A null frame tells a buffer source that its input has ended, which lets the graph release what
// it still holds.
void TAVConverter::send_eof_to_filters(InputStream& ist) {
  for (TInputFilter* ifilter : ist.filters) {
    // A source closed already (a second drain) has nothing more to say.
    if (ifilter->filter != nullptr &&
        av.av_buffersrc_add_frame_flags(ifilter->filter, nullptr, AV_BUFFERSRC_FLAG_PUSH) < 0) {
      continue;
    }
  }
}

// The buffer source takes over the reference it is given and empties the frame. Every filter but
// the last therefore gets an extra reference through filter_frame, and the last takes the frame
// itself; giving the original away sooner would leave nothing for the others. A filter that
// already reached its end is not an error.
int TAVConverter::send_frame_to_filters(InputStream& ist, AVFrame* frame) {
  for (size_t i = 0; i < ist.filters.size(); ++i) {
    AVFilterContext* src = ist.filters[i]->filter;
    int ret = 0;
    if (i + 1 < ist.filters.size()) {
      if (av.av_frame_ref(ist.filter_frame, frame) < 0) return AVERROR(ENOMEM);
      ret = av.av_buffersrc_add_frame_flags(src, ist.filter_frame, AV_BUFFERSRC_FLAG_PUSH);
      av.av_frame_unref(ist.filter_frame);
    } else {
      ret = av.av_buffersrc_add_frame_flags(src, frame, AV_BUFFERSRC_FLAG_PUSH);
    }
    if (ret < 0 && ret != AVERROR_EOF) return ret;
  }
  return 0;
}

// Decodes what `pkt` holds (nullptr drains the decoder) and hands each frame
// to `take`; a drained decoder closes the stream's filter inputs.
template <typename Take>
static int DecodeFrames(InputStream& ist, AVPacket* pkt, bool& got_output, Take take) {
  got_output = false;
  // Both frames are allocated on first use and reused for the life of the stream. Their contents
  // are released after each frame, not the structures.
  if (ist.decoded_frame == nullptr) ist.decoded_frame = av.av_frame_alloc();
  if (ist.filter_frame == nullptr) ist.filter_frame = av.av_frame_alloc();
  if (ist.decoded_frame == nullptr || ist.filter_frame == nullptr) {
    throw ConvertError("cannot allocate memory for frame");
  }
  int ret = av.avcodec_send_packet(ist.dec_ctx, pkt);
  // AVERROR_EOF comes back when a drained decoder is drained again, which the repeated end-of-file
  // passes do. It is let through so the loop below can find that nothing is left.
  if (ret < 0 && ret != AVERROR_EOF) return ret;
  // One packet can yield no frame or several. Reading until EAGAIN also leaves the decoder ready
  // to accept the next packet.
  while (true) {
    ret = av.avcodec_receive_frame(ist.dec_ctx, ist.decoded_frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) return ret;
    got_output = true;
    ret = take(ist.decoded_frame);
    av.av_frame_unref(ist.decoded_frame);
    if (ret < 0) return ret;
  }
  return 0;
}

int TAVConverter::decode_video(InputStream& ist, AVPacket* pkt, bool& got_output) {
  // Gives the decoder the stream's corrected or predicted dts, back in stream ticks, so a packet
  // whose dts was missing or erased still carries one.
  if (pkt != nullptr) pkt->dts = av.av_rescale_q(ist.dts, AV_TIME_BASE_Q, ist.st->time_base);
  const int ret = DecodeFrames(ist, pkt, got_output, [&](AVFrame* frame) {
    // A negative setting keeps the field order the decoder reported.
    if (ist.top_field_first >= 0) frame->top_field_first = ist.top_field_first;
    // The decoder's best estimate replaces the frame's pts and sets the presentation clock, which
    // then stands for the picture shown and not the packet read.
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
      frame->pts = frame->best_effort_timestamp;
      ist.next_pts = ist.pts =
          av.av_rescale_q(frame->pts, ist.st->time_base, AV_TIME_BASE_Q);
    }
    ReconfigureFiltersOnChange(ist, *frame);
    // A numerator of 0 means the decoder knows no aspect ratio, so the container's value is used.
    if (frame->sample_aspect_ratio.num == 0) {
      frame->sample_aspect_ratio = ist.st->sample_aspect_ratio;
    }
    if (send_frame_to_filters(ist, frame) < 0) {
      throw ConvertError("Failed to inject frame into filter network");
    }
    return 0;
  });
  // Follows the decoding, so the decoder's last frames enter the filters ahead of the end marker.
  if (pkt == nullptr) send_eof_to_filters(ist);
  return ret;
}

// A positioned input is sought to the key frame before the start, so its
// first sound lies before the output's zero. Pictures before it are dropped
// by the video sync; sound would be encoded with negative times, and muxers
// that shift a file to start at zero would then move every other stream
// later by as much. Cuts the samples before zero from `frame` (whose pts is
// in samples); false when nothing is left of it.
bool TAVConverter::SkipSamplesBeforeStart(AVFrame& frame) {
  if (frame.pts + frame.nb_samples <= 0) return false;
  // Needs a negative pts, which the caller has checked. A pts of -300 on 1024 samples skips 300
  // and leaves 724 starting at 0.
  const int skip = static_cast<int>(-frame.pts);
  const int bytes = av.av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame.format));
  const bool planar = av.av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format)) != 0;
  const int channels = frame.ch_layout.nb_channels;
  const int planes = planar ? channels : 1;
  // Interleaved sound has one plane holding all channels, planar sound one plane per channel.
  // Skipping 300 samples of 16-bit stereo moves the interleaved plane by 1200 bytes, or each of
  // the two separate planes by 600.
  const int step = skip * bytes * (planar ? 1 : channels);
  for (int i = 0; i < planes; ++i) {
    frame.extended_data[i] += step;
    // extended_data covers the planes beyond the fixed size of data. The two must agree on the
    // planes they share; the buffers stay owned by the frame's references, so moving the pointers
    // frees nothing.
    if (i < AV_NUM_DATA_POINTERS) frame.data[i] = frame.extended_data[i];
  }
  frame.nb_samples -= skip;
  frame.pts = 0;
  return true;
}

int TAVConverter::decode_audio(InputStream& ist, AVPacket* pkt, bool& got_output) {
  const int ret = DecodeFrames(ist, pkt, got_output, [&](AVFrame* frame) {
    if (ist.dec_ctx->sample_rate <= 0) return -1;
    const int rate = frame->sample_rate;
    ist.next_pts += static_cast<int64_t>(AV_TIME_BASE) * frame->nb_samples / rate;
    ist.next_dts += static_cast<int64_t>(AV_TIME_BASE) * frame->nb_samples / rate;
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      // The channel count is saved first because uninit clears the layout. A count for which
      // FFmpeg has no default stays unspecified and is refused.
      const int channels = frame->ch_layout.nb_channels;
      av.av_channel_layout_uninit(&frame->ch_layout);
      av.av_channel_layout_default(&frame->ch_layout, channels);
      if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        throw ConvertError("Unable to find default channel layout for input stream");
      }
    }
    // Compared before the reconfiguration call, so the result reflects the values the stream held
    // when this frame arrived.
    const bool changed = frame->format != ist.resample_sample_fmt ||
                         frame->sample_rate != ist.resample_sample_rate ||
                         frame->ch_layout.nb_channels != ist.resample_channels;
    ReconfigureFiltersOnChange(ist, *frame);
    if (changed) {
      for (auto& ost : tables_.output_streams) {
        if (ost->filter == nullptr || ost->enc == nullptr || ost->enc->type != AVMEDIA_TYPE_AUDIO)
          continue;
        // Such encoders need a fixed number of samples per frame. The sink has to be told to cut
        // the sound to that size, otherwise it passes on frames of whatever length the filters
        // produce.
        if ((ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0) {
          av.av_buffersink_set_frame_size(ost->filter->filter,
                                          static_cast<unsigned>(ost->enc_ctx->frame_size));
        }
      }
    }
    const AVRational sample_tb{1, rate};
    // pts travels with its own unit: stream ticks when it comes from the frame, AV_TIME_BASE units
    // when the stream clock stands in.
    int64_t pts = AV_NOPTS_VALUE;
    AVRational pts_tb = ist.st->time_base;
    if (frame->pts != AV_NOPTS_VALUE) {
      pts = frame->pts;
      ist.dts = ist.next_dts = ist.pts = ist.next_pts =
          av.av_rescale_q(pts, pts_tb, AV_TIME_BASE_Q);
    } else if (ist.dts != AV_NOPTS_VALUE) {
      pts = ist.dts;
      pts_tb = AV_TIME_BASE_Q;
    }
    if (pts != AV_NOPTS_VALUE) {
      // Plain rescaling of coarse ticks would leave small gaps and overlaps. For 1024-sample
      // frames at 48000 Hz in a millisecond time base, times 0, 21 and 43 would become 0, 1008 and
      // 2064; with the running sample position they become 0, 1024 and 2048.
      frame->pts = av.av_rescale_delta(pts_tb, pts, sample_tb, frame->nb_samples,
                                       &ist.filter_in_rescale_delta_last, sample_tb);
      if (frame->pts < 0 && (options_.StartTime != 0 || options_.ForceSeek)) {
        if (!SkipSamplesBeforeStart(*frame)) return 0;
      }
    }
    return send_frame_to_filters(ist, frame);
  });
  if (pkt == nullptr) send_eof_to_filters(ist);
  return ret;
}

int TAVConverter::transcode_subtitles(InputStream& ist, AVPacket* pkt, bool& got_output) {
  got_output = false;
  if (pkt == nullptr) return 0;  // subtitle decoders hold nothing back
  AVSubtitle subtitle{};
  int got = 0;
  const int ret = av.avcodec_decode_subtitle2(ist.dec_ctx, &subtitle, &got, pkt);
  if (ret < 0 || got == 0) return ret;
  got_output = true;
  // An empty subtitle still counts as decoded output but is not sent to an encoder.
  if (subtitle.num_rects != 0) {
    for (auto& ost : tables_.output_streams) {
      if (!ost->encoding_needed || !check_output_constraints(ist, *ost)) continue;
      if (ost->enc == nullptr || ost->enc->type != AVMEDIA_TYPE_SUBTITLE) continue;
      do_subtitle_out(tables_.output_files[static_cast<size_t>(ost->file_index)]->ctx, *ost, ist,
                      subtitle);
    }
  }
  av.avsubtitle_free(&subtitle);
  return ret;
}

// The index is tested for a negative value before it is used. Either finished bit shuts the
// output, and until the stream clock reaches the file's start time the input is held back, not
// ended.
bool TAVConverter::check_output_constraints(const InputStream& ist, const OutputStream& ost) const {
  if (ost.source_index < 0 ||
      tables_.input_streams[static_cast<size_t>(ost.source_index)].get() != &ist ||
      ost.finished != 0) {
    return false;
  }
  const TOutputFile& of = *tables_.output_files[static_cast<size_t>(ost.file_index)];
  return of.start_time == AV_NOPTS_VALUE || ist.pts >= of.start_time;
}

// Compares the output's position since first_pts, in encoder ticks, with the limit in AV_TIME_BASE
// units. At 1/25 and a 10 s limit, ticks 0 to 249 pass and tick 250 stops. Setting just bit 1 ends
// the input, while packets still inside the encoder are written, since encode_and_write looks at
// bit 2.
bool TAVConverter::check_recording_time(OutputStream& ost) {
  const TOutputFile& of = *tables_.output_files[static_cast<size_t>(ost.file_index)];
  if (of.recording_time == kMaxInt64) return true;
  if (av.av_compare_ts(ost.sync_opts - ost.first_pts, ost.enc_ctx->time_base, of.recording_time,
                       AV_TIME_BASE_Q) >= 0) {
    ost.finished |= 1;
    return false;
  }
  return true;
}

// An explicit option wins. Otherwise formats with a variable rate keep gaps, formats without time
// stamps take frames as they come, and constant-rate formats fill gaps, except that an input file
// with a single stream just has its start aligned.
int TAVConverter::video_sync_method(const OutputStream& ost) const {
  int method = options_.VideoOptions().VideoSyncMethod();
  if (method != -1) return method;
  const AVOutputFormat* format = tables_.output_files[static_cast<size_t>(ost.file_index)]->ctx->oformat;
  if (std::strcmp(format->name, "avi") == 0) return kVfr;
  if ((format->flags & AVFMT_VARIABLE_FPS) != 0) {
    return (format->flags & AVFMT_NOTIMESTAMPS) != 0 ? kPassthrough : kVfr;
  }
  if (ost.source_index >= 0) {
    const InputStream& ist = *tables_.input_streams[static_cast<size_t>(ost.source_index)];
    if (tables_.input_files[static_cast<size_t>(ist.file_index)]->nb_streams == 1) {
      return kStartSynchronised;
    }
  }
  return kCfr;
}

void TAVConverter::do_video_out(AVFormatContext* /*s*/, OutputStream& ost, AVFrame* frame) {
  AVCodecContext* enc = ost.enc_ctx;
  double duration = 0.0;
  if (ost.source_index >= 0 && ost.frame_rate.num != 0) {
    const AVStream* in = tables_.input_streams[static_cast<size_t>(ost.source_index)]->st;
    if (in->start_time != AV_NOPTS_VALUE) {
      // The frame's length in encoder ticks: 25 fps with a time base of 1/25 gives 1. It stays 0
      // when the rate or the input's start time is unknown.
      duration = 1.0 / (av_q2d(ost.frame_rate) * av_q2d(enc->time_base));
    }
  }
  const double pts = frame->pts == AV_NOPTS_VALUE ? static_cast<double>(ost.sync_opts)
                                                  : static_cast<double>(frame->pts);
  // sync_opts is the next free output tick, so delta says how far the end of this frame lies
  // beyond it. A frame exactly on time, with a duration of 1, has a delta of 1.
  const double delta0 = pts - static_cast<double>(ost.sync_opts);
  const double delta = delta0 + duration;
  int64_t nb_frames = 1;
  switch (video_sync_method(ost)) {
    case kPassthrough:
    case kDrop:
      ost.sync_opts = std::llround(pts);
      break;
    // Keeps a frame on every tick by repeating or dropping. With sync_opts 10 and a duration of 1,
    // a frame at 12 has delta 3 and is written at 10, 11 and 12; one at 7 has delta -2 and is
    // dropped.
    case kCfr:
      if (delta < -1.1) {
        nb_frames = 0;
      } else if (delta > 1.1) {
        nb_frames = std::llround(delta);
      }
      break;
    // Drops late frames but does not repeat early ones: sync_opts jumps to the frame's time, so
    // the gap stays in the output.
    case kVfr:
      if (delta <= -0.6) {
        nb_frames = 0;
      } else if (delta > 0.6) {
        ost.sync_opts = std::llround(pts);
      }
      break;
    case kStartSynchronised:
      // Subtracting the duration leaves the plain distance to the first tick. Later frames take
      // one tick apiece whatever their own times say.
      if (ost.frame_number == 0 && delta - duration >= 0.5) ost.sync_opts = std::llround(pts);
      break;
    default:
      break;
  }
  nb_frames = std::min<int64_t>(nb_frames, ost.max_frames - ost.frame_number);
  if (nb_frames <= 0) return;
  // A gap needing more than 3,240,000 copies is not filled; the frame is passed over and sync_opts
  // stays where it was.
  if (nb_frames > 108000LL * 30) return;
  // The encoder takes its own reference, so the same frame can be sent repeatedly with a new pts.
  // The time limit is checked per copy, because repeats may cross it midway.
  for (int64_t i = 0; i < nb_frames; ++i) {
    frame->pts = ost.sync_opts;
    if (!check_recording_time(ost)) return;
    if ((enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) != 0 &&
        options_.VideoOptions().TopFieldFirst() >= 0) {
      frame->top_field_first = options_.VideoOptions().TopFieldFirst();
    }
    frame->quality = enc->global_quality;
    // Clears the picture type left by the decoder, which would otherwise force the encoder to
    // repeat the source's choice of key frames.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    encode_and_write(ost, frame, "Video encoding failed");
    ++ost.sync_opts;
    ++ost.frame_number;
  }
}

void TAVConverter::do_audio_out(AVFormatContext* /*s*/, OutputStream& ost, AVFrame* frame) {
  if (!check_recording_time(ost)) return;
  // With no pts, or with a negative sync method, the sound is laid end to end from the running
  // position. That position counts samples: a frame at 2048 with 1024 samples moves it to 3072.
  if (frame->pts == AV_NOPTS_VALUE || options_.AudioOptions().AudioSyncMethod < 0) {
    frame->pts = ost.sync_opts;
  }
  ost.sync_opts = frame->pts + frame->nb_samples;
  encode_and_write(ost, frame, "Audio encoding failed");
}

// Sends one frame, or null to drain, then writes whatever packets the encoder has ready, which may
// be none or several. Returns whether a packet was written. The lock covers the encoder calls but
// not write_frame, which takes it itself.
bool TAVConverter::encode_and_write(OutputStream& ost, AVFrame* frame, const char* failure) {
  AVCodecContext* enc = ost.enc_ctx;
  AVFormatContext* oc = tables_.output_files[static_cast<size_t>(ost.file_index)]->ctx;
  PacketPtr pkt = NewPacket();
  {
    std::lock_guard lock(AVConverterLock());
    const int ret = av.avcodec_send_frame(enc, frame);
    // Draining an encoder that is already drained reports AVERROR_EOF, which is harmless; with a
    // real frame it is a failure.
    if (ret < 0 && !(frame == nullptr && ret == AVERROR_EOF)) {
      throw ConvertError(std::string(failure) + ": " + ErrorText(ret));
    }
  }
  bool wrote = false;
  while (true) {
    int ret = 0;
    {
      std::lock_guard lock(AVConverterLock());
      ret = av.avcodec_receive_packet(enc, pkt.get());
    }
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) throw ConvertError(std::string(failure) + ": " + ErrorText(ret));
    if (ost.logfile != nullptr && enc->stats_out != nullptr) {
      std::fputs(enc->stats_out, ost.logfile);
    }
    // Read before writing, because the muxer takes the packet's contents and leaves it empty.
    const int size = pkt->size;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) AddVideoSize(size);
    // Once bit 2 is set, the packets are still taken out of the encoder but thrown away.
    if ((ost.finished & 2) != 0) {
      av.av_packet_unref(pkt.get());
      continue;
    }
    av.av_packet_rescale_ts(pkt.get(), enc->time_base, ost.st->time_base);
    write_frame(oc, pkt.get(), ost);
    wrote = true;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO && size > 0) do_video_stats(ost, size);
  }
  return wrote;
}

void TAVConverter::do_video_stats(OutputStream& ost, int frame_size) {
  if (!OnVideoStats || ost.enc_ctx->codec_type != AVMEDIA_TYPE_VIDEO) return;
  const AVCodecContext* enc = ost.enc_ctx;
  // The bit rate treats the frame as lasting one encoder tick: 5000 bytes at 1/25 give 1000
  // kbit/s. The average divides the total video size by the elapsed time and is 0 while no time
  // has passed.
  const double elapse = static_cast<double>(ost.sync_opts) * av_q2d(enc->time_base);
  const double bitrate = frame_size * 8.0 / av_q2d(enc->time_base) / 1000.0;
  const double average =
      elapse > 0 ? static_cast<double>(VideoSize()) * 8.0 / elapse / 1000.0 : 0.0;
  OnVideoStats(*this, enc->width, enc->height, bitrate, average, ost.frame_number, elapse);
}

void TAVConverter::do_subtitle_out(AVFormatContext* s, OutputStream& ost, InputStream& ist,
                                   AVSubtitle& sub) {
  if (sub.pts == AV_NOPTS_VALUE) throw ConvertError("Subtitle packets must have a pts");
  if (subtitle_out_.empty()) subtitle_out_.resize(kSubtitleBufferSize);
  AVCodecContext* enc = ost.enc_ctx;
  const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  const int passes = dvb ? 2 : 1;
  const TOutputFile& of = *tables_.output_files[static_cast<size_t>(ost.file_index)];
  int64_t pts = sub.pts;
  // Subtitles bypass the filters, so the file's start time is taken off here.
  if (of.start_time != AV_NOPTS_VALUE) pts -= of.start_time;
  const unsigned rects = sub.num_rects;
  for (int i = 0; i < passes; ++i) {
    ost.sync_opts = av.av_rescale_q(pts, AV_TIME_BASE_Q, enc->time_base);
    if (!check_recording_time(ost)) break;
    // Folds the display delay into the pts, so the end time becomes a duration. A start of 500 ms
    // and an end of 2500 ms add 500000 to the pts and leave 0 and 2000.
    sub.pts = pts + av.av_rescale_q(sub.start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
    sub.end_display_time -= sub.start_display_time;
    sub.start_display_time = 0;
    if (i == 1) sub.num_rects = 0;  // the second DVB pass clears the screen
    int size = 0;
    {
      std::lock_guard lock(AVConverterLock());
      size = av.avcodec_encode_subtitle(enc, subtitle_out_.data(),
                                        static_cast<int>(subtitle_out_.size()), &sub);
    }
    // The count is restored because avsubtitle_free walks the rectangles by it, and further
    // outputs may still encode them.
    if (i == 1) sub.num_rects = rects;
    if (size < 0) throw ConvertError("Subtitle encoding failed");
    PacketPtr pkt = NewPacket();
    if (av.av_new_packet(pkt.get(), size) < 0) throw ConvertError("Can not alloc buffer");
    std::memcpy(pkt->data, subtitle_out_.data(), static_cast<size_t>(size));
    pkt->pts = av.av_rescale_q(sub.pts, AV_TIME_BASE_Q, ost.st->time_base);
    pkt->duration =
        av.av_rescale_q(sub.end_display_time, AVRational{1, 1000}, ost.st->time_base);
    if (dvb) {
      // 90 ticks per millisecond matches a stream time base of 1/90000. The clearing packet is
      // moved to the end of the display time: 2000 ms adds 180000.
      pkt->pts += 90 * static_cast<int64_t>(i == 0 ? sub.start_display_time : sub.end_display_time);
    }
    pkt->dts = pkt->pts;
    write_frame(s, pkt.get(), ost);
  }
  (void)ist;
}

void TAVConverter::do_streamcopy(InputStream& ist, OutputStream& ost, const AVPacket* pkt) {
  const TOutputFile& of = *tables_.output_files[static_cast<size_t>(ost.file_index)];
  const InputFile& ifile = *tables_.input_files[static_cast<size_t>(ist.file_index)];
  const int64_t start = of.start_time == AV_NOPTS_VALUE ? 0 : of.start_time;
  const int64_t ost_tb_start_time = av.av_rescale_q(start, AV_TIME_BASE_Q, ost.st->time_base);
  // A copy that began between key frames could not be decoded from its start, so packets are
  // skipped until the first key frame unless the option allows them.
  if (ost.frame_number == 0 && (pkt->flags & AV_PKT_FLAG_KEY) == 0 &&
      !options_.CopyInitialNonkeyframes) {
    return;
  }
  // ist.pts still includes the start time, so it is added to the limit: 10 s of recording from 5 s
  // ends at 15 s. The input file's own limit below works the same way, with 0 meaning none.
  if (of.recording_time != kMaxInt64 && ist.pts >= of.recording_time + start) {
    ost.finished |= 1;
    return;
  }
  if (ifile.recording_time != 0 && ifile.recording_time != kMaxInt64 &&
      ist.pts >= ifile.recording_time + ifile.start_time) {
    ost.finished |= 1;
    return;
  }
  const AVMediaType type = ost.st->codecpar->codec_type;
  if (type == AVMEDIA_TYPE_VIDEO) {
    AddVideoSize(pkt->size);
    // No encoder drives this stream, so sync_opts simply counts packets for the statistics.
    ++ost.sync_opts;
    do_video_stats(ost, pkt->size);
  }
  // write_frame gives its packet away to the muxer, while the caller's may still be needed for
  // other outputs. The new reference shares the data and carries its own times.
  PacketPtr opkt = NewPacket();
  if (av.av_packet_ref(opkt.get(), pkt) < 0) throw ConvertError("Can not alloc buffer");
  const AVRational in_tb = ist.st->time_base;
  const AVRational out_tb = ost.st->time_base;
  opkt->pts = pkt->pts == AV_NOPTS_VALUE
                  ? AV_NOPTS_VALUE
                  : av.av_rescale_q(pkt->pts, in_tb, out_tb) - ost_tb_start_time;
  // A missing dts is filled from the stream clock, whereas a missing pts stays missing.
  opkt->dts = (pkt->dts == AV_NOPTS_VALUE ? av.av_rescale_q(ist.dts, AV_TIME_BASE_Q, out_tb)
                                          : av.av_rescale_q(pkt->dts, in_tb, out_tb)) -
              ost_tb_start_time;
  // Audio times are rebuilt from dts through a running sample position, as in decode_audio, to
  // keep rounding from opening gaps. pts and dts become equal. If the duration cannot be told from
  // the packet size, the decoder's frame size is used.
  if (type == AVMEDIA_TYPE_AUDIO && pkt->dts != AV_NOPTS_VALUE &&
      ost.st->codecpar->sample_rate > 0) {
    int duration = av.av_get_audio_frame_duration(ist.dec_ctx, pkt->size);
    if (duration == 0) duration = ist.dec_ctx->frame_size;
    const AVRational sample_tb{1, ost.st->codecpar->sample_rate};
    opkt->dts = opkt->pts = av.av_rescale_delta(in_tb, pkt->dts, sample_tb, duration,
                                                &ist.filter_in_rescale_delta_last, out_tb) -
                            ost_tb_start_time;
  }
  opkt->duration = av.av_rescale_q(pkt->duration, in_tb, out_tb);
  write_frame(tables_.output_files[static_cast<size_t>(ost.file_index)]->ctx, opkt.get(), ost);
}

// Takes over the packet's contents; on return the caller holds an empty packet. Expects times in
// the stream's time base.
void TAVConverter::write_frame(AVFormatContext* s, AVPacket* pkt, OutputStream& ost) {
  const AVMediaType type = ost.st->codecpar->codec_type;
  if ((type == AVMEDIA_TYPE_VIDEO && options_.VideoOptions().VideoSyncMethod() == kDrop) ||
      (type == AVMEDIA_TYPE_AUDIO && options_.AudioOptions().AudioSyncMethod < 0)) {
    pkt->pts = pkt->dts = AV_NOPTS_VALUE;
  }
  // do_video_out has already limited and counted encoded video frames, so counting them here would
  // double the number. Other packets are limited and counted at this point.
  if (!(type == AVMEDIA_TYPE_VIDEO && ost.encoding_needed)) {
    if (ost.frame_number >= ost.max_frames) {
      av.av_packet_unref(pkt);
      return;
    }
    ++ost.frame_number;
  }
  if (!ost.bitstream_filters.empty()) {
    // The lock is held for the whole chain, so the copies are allocated directly and not through
    // NewPacket, which would take it again. Each filter works on the result of the one before.
    std::lock_guard lock(AVConverterLock());
    for (AVBSFContext* bsf : ost.bitstream_filters) {
      // A filter that fails leaves the packet as it was.
      PacketPtr copy(av.av_packet_alloc());
      if (!copy || av.av_packet_ref(copy.get(), pkt) < 0) continue;
      // A successful send empties the copy, which is then reused to receive the filtered packet.
      if (av.av_bsf_send_packet(bsf, copy.get()) < 0) continue;
      if (av.av_bsf_receive_packet(bsf, copy.get()) < 0) continue;
      av.av_packet_unref(pkt);
      av.av_packet_move_ref(pkt, copy.get());
    }
  }
  const int flags = s->oformat->flags;
  if ((flags & AVFMT_NOTIMESTAMPS) == 0 &&
      (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO)) {
    if (pkt->dts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->dts > pkt->pts) {
      // A decoding time after the presentation time cannot be muxed, and a
      // packet without times is refused or dropped by most muxers: both take
      // the middle one of pts, dts and the next free dts.
      const int64_t next = ost.last_mux_dts == AV_NOPTS_VALUE ? pkt->pts : ost.last_mux_dts + 1;
      // With pts 100, dts 105 and a last written dts of 102, next is 103 and both become 103. For
      // a stream's first packet next equals pts, so both take the pts.
      const int64_t a = pkt->pts;
      const int64_t b = pkt->dts;
      pkt->pts = pkt->dts = std::max(std::min(a, b), std::min(std::max(a, b), next));
    }
    if (pkt->dts != AV_NOPTS_VALUE && ost.last_mux_dts != AV_NOPTS_VALUE) {
      // Keeps dts rising from packet to packet. After a dts of 103, another 103 becomes 104 in a
      // strict format, and a pts below 104 is raised with it so that it does not fall behind dts;
      // a non-strict format accepts the equal value.
      const int64_t max = ost.last_mux_dts + ((flags & kNonStrictTimestamps) != 0 ? 0 : 1);
      if (pkt->dts < max) {
        if (pkt->pts != AV_NOPTS_VALUE && pkt->pts >= pkt->dts) pkt->pts = std::max(pkt->pts, max);
        pkt->dts = max;
      }
    }
  }
  ost.last_mux_dts = pkt->dts;
  pkt->stream_index = ost.index;
  // Buffers packets as needed to interleave the streams by dts, and takes ownership of the
  // reference even when it fails.
  if (const int ret = av.av_interleaved_write_frame(s, pkt); ret < 0) {
    throw ConvertError("av_interleaved_write_frame() " + ErrorText(ret));
  }
}

// Belongs after the last frame has been encoded, since a drained encoder accepts no more. Audio
// encoders with a frame size of 0 or 1 are passed over, as are subtitle encoders.
void TAVConverter::flush_encoders() {
  for (auto& ost : tables_.output_streams) {
    if (!ost->encoding_needed) continue;
    const AVCodecContext* enc = ost->enc_ctx;
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO && enc->frame_size <= 1) continue;
    if (enc->codec_type != AVMEDIA_TYPE_AUDIO && enc->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    encode_and_write(*ost, nullptr, "encoding failed");
  }
}

}  // namespace taliq::media::engine
