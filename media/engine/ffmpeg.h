// FFmpeg 5.1's public declarations, as Debian 12's libav*-dev headers give
// them. The engine links none of the libraries: the declarations serve the
// types and, through decltype, the prototypes of the bound entry points
// (av_entries.h).
#ifndef TALIQ_MEDIA_ENGINE_FFMPEG_H_
#define TALIQ_MEDIA_ENGINE_FFMPEG_H_

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/aes.h>
#include <libavutil/channel_layout.h>
#include <libavutil/common.h>
#include <libavutil/dict.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/threadmessage.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#endif  // TALIQ_MEDIA_ENGINE_FFMPEG_H_
