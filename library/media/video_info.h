// Readers of video and image file headers that return a `record_audioinfo`: QuickTime
// (ricava_dati_mov), Flash video (get_flv_infos), AVI (ricava_dati_avi), Paint Shop Pro
// (ricava_dati_psp) and Photoshop (ricava_dati_psd) files.
//
// For these files the record's places hold width (`bitrate`), height (`frequency`), a third
// number (`duration`: seconds for videos, bits for images) and, for FLV and AVI, a codec
// name. Each routine starts from zeros, opens the file, reads a bounded amount of it and
// closes it; a file that is missing, too short or not of the format leaves zeros.
//
// Thread safety: pure functions over the file; callable from any thread.
#ifndef TALIQ_LIBRARY_MEDIA_VIDEO_INFO_H_
#define TALIQ_LIBRARY_MEDIA_VIDEO_INFO_H_

#include <cstdint>
#include <string>

namespace taliq {

struct record_audioinfo {
  uint32_t bitrate = 0;
  uint32_t frequency = 0;
  int32_t duration = 0;
  std::string codec;
};

// QuickTime: duration from "mvhd" and the first track's size from "tkhd", both looked for in
// the first 1,024 bytes only.
void ricava_dati_mov(const std::string& path, record_audioinfo& info);
// Flash video: size and codec from the first key frame, duration and size from the metadata,
// or the duration from the last video time stamp.
void get_flv_infos(const std::string& path, record_audioinfo& info);
// AVI: from the main AVI header; the codec is the first stream's handler code.
void ricava_dati_avi(const std::string& path, record_audioinfo& info);
// Paint Shop Pro image attributes: width, height, bits per pixel.
void ricava_dati_psp(const std::string& path, record_audioinfo& info);
// Photoshop header: width, height, bits per channel.
void ricava_dati_psd(const std::string& path, record_audioinfo& info);

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_VIDEO_INFO_H_
