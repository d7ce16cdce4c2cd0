// The FFmpeg entry points the engine binds by name, library by library, in
// binding order. Each list is an X-macro: X(name) for every entry that Debian
// 12's FFmpeg 5.1 exports. The entries of the original binding that 5.1 no
// longer exports are not bound; absent_entries.h names each with the current
// call that takes its place, and the REPLACEMENTS lists bind those calls; the
// ADDITIONS lists bind calls the original did not use.
//
// Threads: the lists are constants.
#ifndef TALIQ_MEDIA_ENGINE_AV_ENTRIES_H_
#define TALIQ_MEDIA_ENGINE_AV_ENTRIES_H_

// Each name is used twice: avlib.h turns it into a slot of AvEntries typed from FFmpeg's own
// declaration, and avlib.cpp turns it into the string looked up in the library. So a name must be
// declared by the included FFmpeg headers and exported at run time; one missing export makes
// LoadLibs throw. The lists share one struct, so a name may stand in one list only. Keep line
// comments out of a list: the backslashes join its lines first, and the comment would swallow the
// entries after it.
#define TALIQ_AVUTIL_ENTRIES(X)                                                                   \
  X(av_get_channel_layout_string) X(av_aes_alloc) X(av_aes_init) X(av_aes_crypt)                  \
  X(av_int_list_length_for_size) X(av_malloc) X(av_realloc) X(av_realloc_f) X(av_free)            \
  X(av_mallocz) X(av_strdup) X(av_freep) X(av_fast_malloc) X(av_fifo_alloc) X(av_fifo_free)       \
  X(av_fifo_reset) X(av_fifo_size) X(av_fifo_space) X(av_fifo_generic_read)                      \
  X(av_fifo_generic_write) X(av_fifo_realloc2) X(av_rescale) X(av_rescale_q) X(av_compare_ts)     \
  X(av_rescale_delta) X(av_reduce) X(av_find_nearest_q_idx) X(av_log_set_callback) X(av_log)      \
  X(av_default_item_name) X(av_log_set_flags) X(av_opt_set_dict) X(av_opt_find) X(av_opt_find2)  \
  X(av_opt_next) X(av_opt_set) X(av_opt_set_int) X(av_opt_set_double) X(av_opt_set_bin)          \
  X(av_opt_get) X(av_opt_get_int) X(av_opt_get_double) X(av_opt_ptr) X(av_image_copy)            \
  X(av_image_check_size) X(av_dict_get) X(av_dict_set) X(av_dict_set_int) X(av_dict_copy)         \
  X(av_dict_free) X(av_get_bytes_per_sample) X(av_get_sample_fmt_name)                           \
  X(av_get_packed_sample_fmt) X(av_sample_fmt_is_planar) X(av_samples_get_buffer_size)           \
  X(av_samples_fill_arrays) X(av_get_pix_fmt) X(av_get_pix_fmt_name) X(av_pix_fmt_desc_get)      \
  X(av_get_channel_layout_nb_channels) X(av_get_default_channel_layout) X(av_image_alloc)        \
  X(av_gettime) X(av_gettime_relative) X(av_usleep) X(av_parse_video_rate) X(av_frame_alloc)      \
  X(av_frame_free) X(av_frame_ref) X(av_frame_unref) X(av_frame_clone) X(av_buffer_create)        \
  X(av_buffer_default_free) X(av_thread_message_queue_alloc) X(av_thread_message_queue_free)     \
  X(av_thread_message_queue_send) X(av_thread_message_queue_recv)                                \
  X(av_thread_message_queue_set_err_send) X(av_thread_message_queue_set_err_recv)

// Bound from the same handle straight after the avutil entries, so a missing name here fails the
// load just as one above does. AvErrorText depends on av_strerror from this list. A layout filled
// by av_channel_layout_default or av_channel_layout_copy is released with
// av_channel_layout_uninit.
#define TALIQ_AVUTIL_REPLACEMENTS(X)                                                              \
  X(av_image_fill_arrays) X(av_image_get_buffer_size) X(av_pix_fmt_get_chroma_sub_sample)        \
  X(av_frame_copy_props) X(av_find_best_pix_fmt_of_2) X(av_channel_layout_default) X(av_channel_layout_uninit) X(av_strerror) \
  X(av_channel_layout_copy) X(av_frame_make_writable)

// AvEntries and Bindings each expand this list for swresample. A list that gets expanded in only
// one of them yields either a slot that stays null or a binding that does not compile, so a new
// list has to be added in both places. A context from swr_alloc_set_opts needs swr_init before
// swr_convert can use it.
#define TALIQ_SWRESAMPLE_ENTRIES(X)                                                               \
  X(swr_init) X(swr_alloc_set_opts) X(swr_free) X(swr_convert) X(swr_set_compensation)

#define TALIQ_SWRESAMPLE_REPLACEMENTS(X)

// sws_getCachedContext may free the context it is given and return another, so callers must go on
// with the returned pointer. sws_freeContext takes the pointer itself and cannot null the caller's
// copy.
#define TALIQ_SWSCALE_ENTRIES(X)                                                                  \
  X(sws_freeContext) X(sws_getContext) X(sws_scale) X(sws_getCachedContext)

#define TALIQ_SWSCALE_REPLACEMENTS(X)

// Beyond the original binding: the player converts each picture into its
// bitmap with the picture's own colour matrix and range.
#define TALIQ_SWSCALE_ADDITIONS(X)                                                                \
  X(sws_getCoefficients) X(sws_getColorspaceDetails) X(sws_setColorspaceDetails)

// The prefix does not tell the library: the av_packet_ and av_parser_ calls belong to avcodec, not
// avutil. The list matters even where a lookup would succeed elsewhere, because dlsym also
// searches a library's dependencies: an avutil name placed here could still bind, but its slot
// would be cleared with avcodec.
#define TALIQ_AVCODEC_ENTRIES(X)                                                                  \
  X(av_init_packet) X(av_new_packet) X(av_packet_new_side_data) X(av_packet_get_side_data)       \
  X(avcodec_find_encoder) X(avcodec_find_encoder_by_name) X(av_packet_rescale_ts)                \
  X(avcodec_find_decoder) X(avcodec_find_decoder_by_name) X(avcodec_default_get_buffer2)         \
  X(avcodec_get_class) X(avcodec_get_frame_class) X(avcodec_alloc_context3)                      \
  X(avcodec_free_context) X(avcodec_align_dimensions) X(avcodec_align_dimensions2)               \
  X(avcodec_open2) X(avcodec_decode_subtitle2) X(avsubtitle_free) X(avcodec_encode_subtitle)     \
  X(avcodec_close) X(avcodec_default_get_format) X(avcodec_fill_audio_frame)                     \
  X(avcodec_flush_buffers) X(av_get_bits_per_sample) X(av_get_exact_bits_per_sample)            \
  X(av_get_audio_frame_duration) X(av_parser_init) X(av_parser_close) X(avcodec_is_open)         \
  X(avcodec_descriptor_get)

// Decoding and encoding are split into a send and a receive call. One send may yield no output or
// several, so callers have to receive in a loop until FFmpeg asks for more input. The av_bsf_
// calls for bitstream filters follow the same pattern.
#define TALIQ_AVCODEC_REPLACEMENTS(X)                                                             \
  X(av_packet_alloc) X(av_packet_free) X(av_packet_ref) X(av_packet_unref) X(av_packet_move_ref) \
  X(av_packet_make_refcounted) X(av_packet_copy_props) X(avcodec_send_packet)                    \
  X(avcodec_receive_frame) X(avcodec_send_frame) X(avcodec_receive_packet)                       \
  X(avcodec_parameters_to_context) X(avcodec_parameters_from_context) X(av_bsf_init)                            \
  X(av_parser_parse2) X(av_bsf_get_by_name) X(av_bsf_alloc)    \
  X(av_bsf_send_packet) X(av_bsf_receive_packet) X(av_bsf_free)

// avformat_network_init and avformat_network_deinit must stay listed: SetUpOnce calls the first
// and Release the second while this library's slots are still filled. avio_printf is variadic, and
// its slot keeps that type because it is taken from the declaration, so it is called like the
// function itself.
#define TALIQ_AVFORMAT_ENTRIES(X)                                                                 \
  X(avformat_network_init) X(avformat_network_deinit) X(av_guess_format) X(av_guess_codec)       \
  X(av_format_inject_global_side_data) X(av_stream_get_end_pts) X(av_stream_get_parser)          \
  X(av_codec_get_id) X(av_codec_get_tag) X(av_codec_get_tag2) X(av_find_input_format)            \
  X(avformat_open_input) X(avformat_alloc_context) X(avformat_alloc_output_context2)             \
  X(avformat_find_stream_info) X(av_find_best_stream) X(av_read_frame) X(av_seek_frame)          \
  X(avformat_seek_file) X(av_read_play) X(av_read_pause) X(avformat_close_input)                 \
  X(avformat_free_context) X(avformat_get_class) X(avformat_new_stream)                          \
  X(avformat_write_header) X(av_interleaved_write_frame) X(av_write_trailer)                     \
  X(av_filename_number_test) X(avformat_query_codec) X(av_guess_sample_aspect_ratio)             \
  X(av_guess_frame_rate) X(avformat_match_stream_specifier) X(avio_w8) X(avio_wb32) X(avio_seek) \
  X(avio_size) X(avio_feof) X(avio_printf) X(avio_open) X(avio_open2) X(avio_alloc_context)      \
  X(avio_close) X(avio_open_dyn_buf) X(avio_close_dyn_buf)

// avio_context_free releases a context made by avio_alloc_context in the list above.
#define TALIQ_AVFORMAT_REPLACEMENTS(X) X(avio_context_free) X(avio_flush)

// Beyond the original binding: the converter checks the numbered files of an
// image sequence before writing any.
#define TALIQ_AVFORMAT_ADDITIONS(X) X(av_get_frame_filename)

// The av_buffersink_ and av_buffersrc_ calls are exported by avfilter despite their av_ prefix.
// Several entries here are marked deprecated in FFmpeg's headers, which is why avlib.h silences
// that warning around AvEntries.
#define TALIQ_AVFILTER_ENTRIES(X)                                                                 \
  X(avfilter_graph_alloc) X(avfilter_graph_create_filter) X(avfilter_graph_config)               \
  X(avfilter_graph_free) X(avfilter_pad_get_name) X(avfilter_pad_get_type) X(avfilter_link)      \
  X(avfilter_get_by_name) X(avfilter_free) X(avfilter_graph_parse) X(avfilter_graph_parse_ptr)   \
  X(avfilter_inout_alloc) X(avfilter_inout_free) X(av_buffersink_set_frame_size)                 \
  X(av_buffersink_get_frame_rate) X(av_buffersink_get_frame) X(av_buffersrc_add_frame)           \
  X(av_buffersrc_add_frame_flags) X(avfilter_graph_parse2) X(avfilter_graph_request_oldest)      \
  X(av_buffersink_get_frame_flags) X(av_buffersrc_get_nb_failed_requests)                        \
  X(av_buffersrc_write_frame) X(av_abuffersink_params_alloc) X(av_buffersink_params_alloc)

// avfilter_graph_alloc_filter and avfilter_init_str split what avfilter_graph_create_filter does
// in one call, so options can be set on the filter between the two.
#define TALIQ_AVFILTER_REPLACEMENTS(X)                                                            \
  X(avfilter_graph_alloc_filter) X(avfilter_init_str) X(av_buffersink_get_ch_layout) \
  X(avfilter_graph_dump) X(avfilter_process_command)

// SetUpOnce calls this entry through `av`, so avdevice has to be bound before the set-up runs,
// although it is the last library loaded.
#define TALIQ_AVDEVICE_ENTRIES(X) X(avdevice_register_all)

#define TALIQ_AVDEVICE_REPLACEMENTS(X)

#endif  // TALIQ_MEDIA_ENGINE_AV_ENTRIES_H_
