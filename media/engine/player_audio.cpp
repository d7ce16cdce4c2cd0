// TAVPlayer's sound: the player's mixer channel, decoding and resampling on
// the sound card's schedule, the nudge towards the master clock and the
// audio clock.
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "media/engine/avlib.h"
#include "media/engine/player.h"
#include "media/engine/sdl_audio.h"

namespace taliq::media::engine {

namespace {

// Number of differences synchronize_audio collects before it trusts their average.
constexpr int kAudioDiffAvgNb = 20;
// In seconds: from this difference on, or when it is NaN, the sound is left as it is and the
// averaging starts over.
constexpr double kNoSyncThreshold = 10.0;
constexpr int kSampleCorrectionPercentMax = 10;

// Whether two sample formats differ, packed forms compared for mono.
bool cmp_audio_fmts(AVSampleFormat fmt1, int64_t channels1, AVSampleFormat fmt2, int64_t channels2) {
  // With a single channel, planar and packed samples lie in memory the same way, so S16 against
  // S16P must not cause a rebuild of the filter chain.
  if (channels1 == 1 && channels2 == 1)
    return av.av_get_packed_sample_fmt(fmt1) != av.av_get_packed_sample_fmt(fmt2);
  return channels1 != channels2 || fmt1 != fmt2;
}

// Gives the channel mask, or 0 for layouts that carry none; callers treat 0 as unknown and must
// not read the union's mask for the other orders.
int64_t FrameLayout(const AVFrame* frame) {
  return frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
             ? static_cast<int64_t>(frame->ch_layout.u.mask) : 0;
}

}  // namespace

// Sets the device format and resets the decoding and synchronization state before the channel
// exists, since its callback reads these fields on SDL's thread. Needs an open audio decoder and
// throws when the rate, channel count or buffer sizes are unusable.
void TAVPlayer::audio_open() {
  if (FAudioCodecCtx->sample_rate <= 0 || FAudioCodecCtx->ch_layout.nb_channels <= 0)
    throw std::runtime_error("Invalid sample rate or channel count");
  if (AVStream* stream = FAudioStream) stream->discard = AVDISCARD_DEFAULT;
  audio_diff_avg_coef = std::exp(std::log2(0.01) / kAudioDiffAvgNb);
  audio_diff_avg_count = 0;
  audio_diff_cum = 0;
  // The device's own buffer (the mixer's chunk of kChunkBytes frames): the
  // sound handed over in a callback is heard about two such buffers later.
  FAudioHWBufSize = kChunkBytes * kDeviceChannels * 2;
  audio_tgt.freq = kDeviceRate;
  audio_tgt.fmt = AV_SAMPLE_FMT_S16;
  audio_tgt.channel_layout = AV_CH_LAYOUT_STEREO;
  audio_tgt.channels = kDeviceChannels;
  audio_tgt.frame_size = av.av_samples_get_buffer_size(nullptr, audio_tgt.channels, 1, audio_tgt.fmt, 1);
  // The size of one second of sound, used below and in the callback to turn byte counts into
  // seconds.
  audio_tgt.bytes_per_sec =
      av.av_samples_get_buffer_size(nullptr, audio_tgt.channels, audio_tgt.freq, audio_tgt.fmt, 1);
  if (audio_tgt.bytes_per_sec <= 0 || audio_tgt.frame_size <= 0)
    throw std::runtime_error("av_samples_get_buffer_size failed");
  // One device buffer expressed in seconds; an average drift smaller than this is not corrected.
  audio_diff_threshold = static_cast<double>(FAudioHWBufSize) / audio_tgt.bytes_per_sec;
  FAudioBufSize = audio_buf_index = 0;
  audio_packet_pending_ = audio_buf_frames_pending = false;
  audio_frame_next_pts = kNoTime;
  audio_clock = std::numeric_limits<double>::quiet_NaN();
  audio_failed_ = false;
  mixer_channel_ =
      std::make_unique<MixerChannel>([this](uint8_t* stream, int length) { sdl_audio_callback(stream, length); });
}

void TAVPlayer::CloseAudio() {
  // The channel goes first because its callback uses the resampler freed next.
  mixer_channel_.reset();
  FreeSwrCtx();
}

void TAVPlayer::FreeSwrCtx() {
  // swr_free also nulls the pointer, and a null FSwrCtx is what makes audio_decode_frame hand over
  // the chain's samples unconverted.
  if (FSwrCtx) av.swr_free(&FSwrCtx);
}

// Fills exactly `len` bytes, decoding another block whenever the current one is used up. A block
// may span callbacks: with 3000 bytes left and 4096 wanted, 3000 are copied, a new block is
// decoded for the other 1096, and its rest waits at audio_buf_index.
void TAVPlayer::sdl_audio_callback(uint8_t* stream, int len) {
  // Taken before decoding, so that the time spent decoding does not shift the audio clock.
  const double callback_time = Now();
  while (len > 0) {
    bool ready = true;
    if (audio_buf_index >= FAudioBufSize) {
      int size = -1;
      // After a failure the chain is not touched again until audio_open clears the flag.
      if (!audio_failed_) {
        try {
          size = audio_decode_frame();
        } catch (const std::exception& e) {
          // Nothing may leave SDL's thread: the chain plays silence from now on.
          audio_failed_ = true;
          DoLog(AV_LOG_ERROR, e.what());
        }
      }
      audio_idle_ = size < 0;
      if (size < 0) {
        ready = false;
        FAudioBuf = FSilenceBuf.data();
        // Rounded down to whole sample frames so the channels stay aligned; with 4-byte frames all
        // 512 bytes are used.
        FAudioBufSize = static_cast<uint32_t>(512 / audio_tgt.frame_size * audio_tgt.frame_size);
      } else {
        FAudioBufSize = static_cast<uint32_t>(size);
      }
      audio_buf_index = 0;
    }
    const int n = std::min(static_cast<int>(FAudioBufSize - audio_buf_index), len);
    if (ready && OnAudioBuffer) OnAudioBuffer(FAudioBuf + audio_buf_index, n);
    std::memcpy(stream, FAudioBuf + audio_buf_index, static_cast<size_t>(n));
    len -= n;
    stream += n;
    audio_buf_index += static_cast<uint32_t>(n);
  }
  audio_write_buf_size = static_cast<int>(FAudioBufSize - audio_buf_index);
  // audio_clock is the time at the end of the decoded block, so what is still unheard is
  // subtracted: two device buffers plus the unread rest. With 8192-byte buffers, 1616 bytes left
  // and 180000 bytes per second, that is 18000 / 180000 = 0.1 s. A NaN time leaves the clocks as
  // they were.
  if (!std::isnan(audio_clock)) {
    set_clock_at(audclk,
                 audio_clock - static_cast<double>(2 * FAudioHWBufSize + audio_write_buf_size) /
                                   audio_tgt.bytes_per_sec,
                 audio_clock_serial, callback_time);
    sync_clock_to_slave(extclk, audclk, callback_time);
  }
}

// Returns how many samples the block should last for, in samples at the source rate. When sound is
// ahead of the master the count grows and the block plays longer; when it lags, the count shrinks.
int TAVPlayer::synchronize_audio(int nb_samples) {
  if (get_master_sync_type() == 0) return nb_samples;
  const double diff = get_clock(audclk, Now()) - get_master_clock();
  if (std::isnan(diff) || std::fabs(diff) >= kNoSyncThreshold) {
    audio_diff_avg_count = 0;
    audio_diff_cum = 0;
    return nb_samples;
  }
  // A geometrically weighted sum. Multiplied by (1 - coefficient) below it becomes an average: a
  // constant difference d sums towards d / (1 - coefficient), which gives d back.
  audio_diff_cum = diff + audio_diff_avg_coef * audio_diff_cum;
  if (audio_diff_avg_count < kAudioDiffAvgNb) {
    ++audio_diff_avg_count;
    return nb_samples;
  }
  const double avg = audio_diff_cum * (1.0 - audio_diff_avg_coef);
  if (std::fabs(avg) < audio_diff_threshold) return nb_samples;
  // The average decides whether to correct, the latest difference by how much. For 1024 samples at
  // 48000 Hz and 0.05 s ahead, 1024 + 2400 = 3424 is wanted, but the 10 percent limits of 921 and
  // 1126 cut it to 1126, so the change in speed stays small.
  const int wanted = nb_samples + static_cast<int>(diff * audio_src.freq);
  const int min_samples = nb_samples * (100 - kSampleCorrectionPercentMax) / 100;
  const int max_samples = nb_samples * (100 + kSampleCorrectionPercentMax) / 100;
  return std::clamp(wanted, min_samples, max_samples);
}

// Produces one block in FAudioBuf and returns its size in bytes, or a negative value when there is
// nothing to play. The inner loop empties the filter chain, then the decoder; the outer loop
// fetches the next packet once both are empty. The two pending flags keep the place between calls.
int TAVPlayer::audio_decode_frame() {
  auto queue = AudioQ();
  if (!queue || !FAudioCodecCtx) return -1;
  if (!FAudioFrame && !(FAudioFrame = av.av_frame_alloc())) return -1;
  AVFrame* frame = FAudioFrame;
  for (;;) {
    while (audio_packet_pending_ || audio_buf_frames_pending) {
      // The queue has moved to a new serial, so what remains of the old packet is dropped.
      if (queue->Serial() != audio_pkt_temp_serial) {
        audio_packet_pending_ = audio_buf_frames_pending = false;
        break;
      }
      // The pending flags stay set, so playback resumes with the same packet.
      if (FPaused) return -1;
      if (!audio_buf_frames_pending) {
        av.av_frame_unref(frame);
        const int received = av.avcodec_receive_frame(FAudioCodecCtx, frame);
        if (received < 0) {
          // The decoder is fully drained. Its serial is recorded, and the flush is needed because
          // a drained decoder accepts no more packets. Other negative results, such as a need for
          // more input, just end this packet.
          if (received == AVERROR_EOF) {
            audio_finished = audio_pkt_temp_serial;
            av.avcodec_flush_buffers(FAudioCodecCtx);
          }
          audio_packet_pending_ = false;
          continue;
        }
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
          av.av_channel_layout_default(&frame->ch_layout, frame->ch_layout.nb_channels);
        const AVRational tb{1, frame->sample_rate};
        // Times are converted to units of one sample. A frame without a time continues where the
        // previous one ended: at 44100 Hz, pts 44100 with 1024 samples predicts 45124 for the
        // next.
        if (frame->pts != AV_NOPTS_VALUE)
          frame->pts = av.av_rescale_q(frame->pts, FAudioCodecCtx->pkt_timebase, tb);
        else if (audio_frame_next_pts != kNoTime)
          frame->pts = av.av_rescale_q(audio_frame_next_pts, AVRational{1, audio_filter_src.freq}, tb);
        if (frame->pts != AV_NOPTS_VALUE) audio_frame_next_pts = frame->pts + frame->nb_samples;

        const auto format = static_cast<AVSampleFormat>(frame->format);
        const int channels = frame->ch_layout.nb_channels;
        int64_t layout = FrameLayout(frame);
        // A mask that disagrees with the channel count, such as two bits for six channels, counts
        // as unknown.
        if (layout && __builtin_popcountll(static_cast<uint64_t>(layout)) != channels) layout = 0;
        if (cmp_audio_fmts(audio_filter_src.fmt, audio_filter_src.channels, format, channels) ||
            audio_filter_src.channel_layout != layout || audio_filter_src.freq != frame->sample_rate ||
            FAudioFiltersChanged) {
          // Cleared before the rebuild, so a filter change made meanwhile causes another one at
          // the next frame.
          FAudioFiltersChanged = false;
          audio_filter_src.fmt = format;
          audio_filter_src.channels = channels;
          audio_filter_src.channel_layout = layout;
          audio_filter_src.freq = frame->sample_rate;
          audio_last_serial = audio_pkt_temp_serial;
          if (configure_audio_filters(true) < 0)
            throw std::runtime_error("error configure audio filter");
        }
        // The source takes over the frame's reference and resets the frame, which is why the same
        // frame can receive the chain's output below.
        if (av.av_buffersrc_add_frame(in_audio_filter, frame) < 0)
          throw std::runtime_error("error add audio frame " + LastErrorMessage());
      }
      // The exchange takes a request once, and applying it here keeps the running chain in the
      // hands of this thread.
      if (volume_changed_.exchange(false) && FVolumeCtx) {
        const std::string gain = std::to_string(volume_.load());
        av.avfilter_process_command(FVolumeCtx, "volume", gain.c_str(), nullptr, 0, 0);
      }
      const int taken = av.av_buffersink_get_frame_flags(out_audio_filter, frame, 0);
      // The chain wants more input; the loop then asks the decoder again if its packet may still
      // give frames.
      if (taken == AVERROR(EAGAIN)) {
        audio_buf_frames_pending = false;
        continue;
      }
      if (taken == AVERROR_EOF) {
        audio_finished = audio_pkt_temp_serial;
        return taken;
      }
      if (taken < 0) return taken;
      // One input frame can yield several output frames, so the next call asks the chain again
      // before the decoder.
      audio_buf_frames_pending = true;

      const AVRational tb = out_audio_filter->inputs[0]->time_base;
      const auto format = static_cast<AVSampleFormat>(frame->format);
      const int channels = frame->ch_layout.nb_channels;
      const int data_size = av.av_samples_get_buffer_size(nullptr, channels, frame->nb_samples, format, 1);
      int64_t dec_layout = FrameLayout(frame);
      if (!dec_layout || __builtin_popcountll(static_cast<uint64_t>(dec_layout)) != channels)
        dec_layout = av.av_get_default_channel_layout(channels);
      const int wanted = synchronize_audio(frame->nb_samples);

      // The resampler is rebuilt when the chain's output format changes, and also created when a
      // corrected sample count needs one to stretch or shrink the block.
      if (format != audio_src.fmt || dec_layout != audio_src.channel_layout ||
          frame->sample_rate != audio_src.freq || (wanted != frame->nb_samples && !FSwrCtx)) {
        FreeSwrCtx();
        FSwrCtx = av.swr_alloc_set_opts(nullptr, audio_tgt.channel_layout, audio_tgt.fmt, audio_tgt.freq,
                                        dec_layout, format, frame->sample_rate, 0, nullptr);
        if (!FSwrCtx || av.swr_init(FSwrCtx) < 0) {
          FreeSwrCtx();
          audio_buf_frames_pending = audio_packet_pending_ = false;
          break;
        }
        audio_src.channel_layout = dec_layout;
        audio_src.channels = channels;
        audio_src.freq = frame->sample_rate;
        audio_src.fmt = format;
      }
      int block_size = data_size;
      if (FSwrCtx) {
        // The 256 extra samples leave room for what the resampler holds back. From 48000 to 44100
        // Hz, 1024 samples give 940 + 256 = 1196.
        const int out_count =
            static_cast<int>(static_cast<int64_t>(wanted) * audio_tgt.freq / frame->sample_rate + 256);
        const int out_size =
            av.av_samples_get_buffer_size(nullptr, audio_tgt.channels, out_count, audio_tgt.fmt, 0);
        if (out_size < 0) {
          audio_buf_frames_pending = audio_packet_pending_ = false;
          break;
        }
        // Spreads the correction over the block, in output samples: 1126 wanted from 1024 at equal
        // rates means 102 extra over a distance of 1126.
        if (wanted != frame->nb_samples &&
            av.swr_set_compensation(
                FSwrCtx, (wanted - frame->nb_samples) * audio_tgt.freq / frame->sample_rate,
                wanted * audio_tgt.freq / frame->sample_rate) < 0) {
          audio_buf_frames_pending = audio_packet_pending_ = false;
          break;
        }
        if (FAudioBuf1.size() < static_cast<size_t>(out_size)) FAudioBuf1.resize(static_cast<size_t>(out_size));
        uint8_t* out[] = {FAudioBuf1.data()};
        const int converted = av.swr_convert(FSwrCtx, out, out_count,
                                             const_cast<const uint8_t**>(frame->extended_data),
                                             frame->nb_samples);
        if (converted < 0) {
          audio_buf_frames_pending = audio_packet_pending_ = false;
          break;
        }
        // A completely filled output suggests that more is waiting inside; initializing again
        // discards that backlog instead of letting the delay grow.
        if (converted == out_count && av.swr_init(FSwrCtx) < 0) FreeSwrCtx();
        FAudioBuf = FAudioBuf1.data();
        block_size = converted * audio_tgt.channels * av.av_get_bytes_per_sample(audio_tgt.fmt);
      } else {
        // Points into the frame itself, which must stay intact until the block is used up; the
        // callback asks for a new block only then.
        FAudioBuf = frame->data[0];
      }
      // The end of the block, not its start: pts 48000 in units of 1/48000 with 1024 samples gives
      // about 1.021 s.
      audio_clock = frame->pts == AV_NOPTS_VALUE
                        ? std::numeric_limits<double>::quiet_NaN()
                        : static_cast<double>(frame->pts) * av_q2d(tb) +
                              static_cast<double>(frame->nb_samples) / frame->sample_rate;
      audio_clock_serial = audio_pkt_temp_serial;
      // Without video, one block of sound completes a step.
      if (FStep && !FPaused && !FVideoStream.load()) CheckStep();
      return block_size;
    }

    if (queue->AbortRequest()) return -1;
    // Wakes the read thread, as the queue has run empty.
    if (queue->NbPackets() == 0) continue_read_thread.notify_all();
    AVPacket* packet = av.av_packet_alloc();
    if (!packet) return -1;
    // Does not wait for a packet, since the sound card's thread must not block; an empty queue
    // gives silence instead.
    const int got = queue->Get(packet, false, &audio_pkt_temp_serial);
    if (got < 0) {
      av.av_packet_free(&packet);
      return -1;
    }
    if (queue->IsEof(packet)) {
      packet->data = nullptr;
      av.av_packet_free(&packet);
      // Only sets the flag; the state timer acts on it on the main thread.
      DoPlaybackFinished();
      continue;
    }
    if (queue->IsFlush(packet)) {
      packet->data = nullptr;
      av.av_packet_free(&packet);
      av.avcodec_flush_buffers(FAudioCodecCtx);
      audio_buf_frames_pending = audio_packet_pending_ = false;
      // Positions may jump at a flush, so the predicted time of the old sound no longer holds.
      audio_frame_next_pts = kNoTime;
      const AVInputFormat* format = FIc->iformat;
      AVStream* stream = FAudioStream;
      if ((format->flags & (AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK)) &&
          !format->read_seek && stream)
        audio_frame_next_pts = stream->start_time;
      continue;
    }
    // An empty packet is sent as null, which starts draining: the decoder gives up its held frames
    // and then reports the end handled in the inner loop.
    const bool empty = packet->data == nullptr && packet->size == 0;
    av.avcodec_send_packet(FAudioCodecCtx, empty ? nullptr : packet);
    av.av_packet_free(&packet);
    audio_packet_pending_ = true;
  }
}

}  // namespace taliq::media::engine
