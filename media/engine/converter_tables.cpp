/*
 * Tears down the FFmpeg objects of a conversion in dependency order: graphs first, then output
 * streams, output files, input streams and input files. Streams belong to their format contexts,
 * so the records pointing at them go before the contexts do. With empty tables no library function
 * is called, which makes a second Release harmless.
 */
#include "media/engine/converter_tables.h"

#include "media/engine/avlib.h"

namespace taliq::media::engine {

void ReleaseVideoBuffer(OutputStream& ost) {
  if (ost.sws_ctx != nullptr) av.sws_freeContext(ost.sws_ctx);
  if (ost.sws_ctx_chg != nullptr) av.sws_freeContext(ost.sws_ctx_chg);
  // sws_freeContext takes the pointer by value, so the fields are cleared by hand; av_frame_free
  // and av_freep clear theirs themselves. A repeated call then finds nothing to free.
  ost.sws_ctx = nullptr;
  ost.sws_ctx_chg = nullptr;
  if (ost.frame_rgb != nullptr) av.av_frame_free(&ost.frame_rgb);
  if (ost.rgb_buf != nullptr) av.av_freep(&ost.rgb_buf);
  ost.bitmap.reset();
}

void ConversionTables::Release() {
  for (auto& fg : filtergraphs) {
    for (auto& output : fg->outputs) {
      if (output->out_tmp != nullptr) av.avfilter_inout_free(&output->out_tmp);
    }
    if (fg->graph != nullptr) av.avfilter_graph_free(&fg->graph);
  }
  filtergraphs.clear();

  for (auto& ost : output_streams) {
    ReleaseVideoBuffer(*ost);
    // The loop variable is a reference so that av_bsf_free clears the slot in the vector and not a
    // copy.
    for (AVBSFContext*& bsf : ost->bitstream_filters) av.av_bsf_free(&bsf);
    if (ost->enc_ctx != nullptr) {
      // Has to precede avcodec_free_context, which does not free stats_in and would take the last
      // pointer to it away.
      av.av_freep(&ost->enc_ctx->stats_in);  // a second pass's log, ours to free
      av.avcodec_free_context(&ost->enc_ctx);
    }
    if (ost->filtered_frame != nullptr) av.av_frame_free(&ost->filtered_frame);
    if (ost->parser != nullptr) av.av_parser_close(ost->parser);
    if (ost->logfile != nullptr) std::fclose(ost->logfile);
    av.av_dict_free(&ost->encoder_opts);
    av.av_dict_free(&ost->swr_opts);
    av.av_dict_free(&ost->resample_opts);
  }
  output_streams.clear();

  for (auto& of : output_files) {
    if (of->ctx != nullptr) {
      if (of->io) {
        of->ctx->pb = nullptr;  // the StreamIo owns it
      } else if ((of->ctx->oformat->flags & AVFMT_NOFILE) == 0 && of->ctx->pb != nullptr) {
        av.avio_close(of->ctx->pb);
        of->ctx->pb = nullptr;
      }
      av.avformat_free_context(of->ctx);
      of->ctx = nullptr;
    }
    av.av_dict_free(&of->opts);
    of->io.reset();
  }
  output_files.clear();
  stream_maps.clear();

  for (auto& ist : input_streams) {
    if (ist->dec_ctx != nullptr) av.avcodec_free_context(&ist->dec_ctx);
    if (ist->decoded_frame != nullptr) av.av_frame_free(&ist->decoded_frame);
    if (ist->filter_frame != nullptr) av.av_frame_free(&ist->filter_frame);
    if (ist->sub2video.frame != nullptr) av.av_frame_free(&ist->sub2video.frame);
    // got_output tells whether the saved subtitle holds rectangles that need freeing.
    if (ist->prev_sub.got_output != 0) av.avsubtitle_free(&ist->prev_sub.subtitle);
    av.av_dict_free(&ist->decoder_opts);
  }
  input_streams.clear();

  for (auto& file : input_files) {
    if (file->in_thread_queue != nullptr) av.av_thread_message_queue_free(&file->in_thread_queue);
    if (file->own) {
      // The reader owns the context, so avformat_close_input must not run on it as well.
      file->own.reset();  // frees its own context
    } else if (file->ctx != nullptr) {
      av.avformat_close_input(&file->ctx);
    }
    file->ctx = nullptr;
    // The I/O objects go after the context has been closed, since it reads through them until
    // then.
    file->io.reset();
    file->fifo.reset();
  }
  input_files.clear();
}

}  // namespace taliq::media::engine
