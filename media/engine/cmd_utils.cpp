/*
 * Sorts a mixed set of options out to the coders that know them. setup_find_stream_info_opts runs
 * filter_codec_opts once per stream in decoder mode, and that function tests each entry against
 * FFmpeg's option tables and copies the accepted ones into a new dictionary. The source dictionary
 * is left as it was, so it can serve several coders.
 */
#include "media/engine/cmd_utils.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "media/engine/av_log_bridge.h"
#include "media/engine/avlib.h"

namespace taliq::media::engine {

const AVOption* opt_find(void* object, const char* name, const char* unit, int option_flags,
                         int search_flags) {
  const AVOption* option = av.av_opt_find(object, name, unit, option_flags, search_flags);
  if (option != nullptr && option->flags == 0) return nullptr;
  return option;
}

int check_stream_specifier(AVFormatContext* context, AVStream* stream, const char* specifier) {
  // The silence lasts for this scope, so a bad specifier shows in the negative result alone.
  ScopedLogSilence quiet;
  return av.avformat_match_stream_specifier(context, stream, specifier);
}

AVDictionary* filter_codec_opts(const AVDictionary* options, AVCodecID codec_id, bool encoder,
                                std::span<AVCodecContext* const> defaults) {
  const AVCodec* codec =
      encoder ? av.avcodec_find_encoder(codec_id) : av.avcodec_find_decoder(codec_id);
  if (codec == nullptr) return nullptr;
  // av_opt_find accepts an option that carries all of these flags, so one generic context can be
  // searched for video, audio and subtitle coders alike.
  int flags = encoder ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  char prefix = 0;
  switch (codec->type) {
    case AVMEDIA_TYPE_VIDEO:
      flags |= AV_OPT_FLAG_VIDEO_PARAM;
      prefix = 'v';
      break;
    case AVMEDIA_TYPE_AUDIO:
      flags |= AV_OPT_FLAG_AUDIO_PARAM;
      prefix = 'a';
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
      prefix = 's';
      break;
    default:
      break;
  }
  // Without a default context, private options alone can match and the prefix form below is off.
  void* generic = defaults.empty() ? nullptr : defaults[0];
  AVDictionary* result = nullptr;
  const AVDictionaryEntry* entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches each entry in turn, which makes this a walk
  // over the whole dictionary.
  while ((entry = av.av_dict_get(options, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    const bool known =
        (generic != nullptr && av.av_opt_find(generic, entry->key, nullptr, flags, 0) != nullptr) ||
        (codec->priv_class != nullptr &&
         av.av_opt_find(const_cast<AVClass**>(&codec->priv_class), entry->key, nullptr, flags,
                        AV_OPT_SEARCH_FAKE_OBJ) != nullptr);
    // A plain "b" is the video bit rate, as on FFmpeg's command line; audio
    // takes its rate from "ab" only, which must not be overwritten by it.
    const bool video_rate = prefix == 'a' && std::strcmp(entry->key, "b") == 0;
    if (known && !video_rate) {
      av.av_dict_set(&result, entry->key, entry->value, 0);
    } else if (prefix != 0 && entry->key[0] == prefix && generic != nullptr &&
               av.av_opt_find(generic, entry->key + 1, nullptr, flags, 0) != nullptr) {
      // A video coder given "vg" gets here when "vg" itself is unknown and "g" is a generic
      // option; the entry is stored as "g".
      av.av_dict_set(&result, entry->key + 1, entry->value, 0);
    }
  }
  return result;
}

std::vector<AVDictionary*> setup_find_stream_info_opts(AVFormatContext* context,
                                                       const AVDictionary* options,
                                                       std::span<AVCodecContext* const> defaults) {
  std::vector<AVDictionary*> result;
  if (context->nb_streams == 0) return result;
  try {
    result.assign(context->nb_streams, nullptr);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("Could not alloc memory for stream options.");
  }
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    result[i] = filter_codec_opts(options, context->streams[i]->codecpar->codec_id, false,
                                  defaults);
  }
  return result;
}

}  // namespace taliq::media::engine
