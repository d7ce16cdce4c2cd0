// Media for the converter's tests, made once per test program by Debian's
// ffmpeg from its lavfi sources, and a message-box recorder.
#ifndef TALIQ_TESTS_MEDIA_ENGINE_CONVERTER_FIXTURES_H_
#define TALIQ_TESTS_MEDIA_ENGINE_CONVERTER_FIXTURES_H_

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "tests/media/engine/media_fixtures.h"

namespace taliq::media::engine::test {

// Records what goes through the message-box hook while it lives.
class MessageBoxRecorder {
 public:
  MessageBoxRecorder() {
    previous_ = platform::SetMessageBoxHook([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
    });
  }
  ~MessageBoxRecorder() { platform::SetMessageBoxHook(previous_); }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
  platform::MessageBoxHook previous_;
};

// The fixture files, in a folder that lives as long as the test program.
class ConverterMedia {
 public:
  static const ConverterMedia& Get() {
    static const ConverterMedia media;
    return media;
  }
  std::filesystem::path folder;
  std::string two_videos;     // 424x240 at 15/s, then 960x540 at 50/s (MKV)
  std::string two_audios;     // sine 22.05 kHz mono, then a chirp 48 kHz 5.1 (MKV)
  std::string with_subtitle;  // 424x240 video and an SRT subtitle (MKV)
  std::string four_streams;   // both videos and both audios (MKV)
  std::string programs;       // MPEG-TS: program 7 holds the video, 9 the audio

 private:
  ConverterMedia() {
    char pattern[] = "/tmp/taliq-converter-XXXXXX";
    folder = ::mkdtemp(pattern);
    const std::string small = "testsrc=size=424x240:rate=15:duration=1";
    const std::string large = "testsrc2=size=960x540:rate=50:duration=1";
    const std::string sine = "sine=frequency=440:sample_rate=22050:duration=1";
    const std::string chirp =
        "aevalsrc=sin(2*PI*(200+400*t)*t):sample_rate=48000:channel_layout=5.1:duration=1";
    two_videos = (folder / "two-videos.mkv").string();
    Ffmpeg({"-f", "lavfi", "-i", small, "-f", "lavfi", "-i", large, "-map", "0", "-map", "1",
            "-c:v", "mpeg4", two_videos});
    two_audios = (folder / "two-audios.mkv").string();
    Ffmpeg({"-f", "lavfi", "-i", sine, "-f", "lavfi", "-i", chirp, "-map", "0", "-map", "1", "-c:a",
            "pcm_s16le", two_audios});
    const std::filesystem::path srt = folder / "captions.srt";
    WriteFile(srt, "1\n00:00:00,000 --> 00:00:00,800\nHello\n\n");
    with_subtitle = (folder / "subtitle.mkv").string();
    Ffmpeg({"-f", "lavfi", "-i", small, "-i", srt.string(), "-map", "0", "-map", "1", "-c:v",
            "mpeg4", "-c:s", "srt", with_subtitle});
    four_streams = (folder / "four-streams.mkv").string();
    Ffmpeg({"-f",   "lavfi", "-i",   small,       "-f",        "lavfi", "-i",   large,
            "-f",   "lavfi", "-i",   sine,        "-f",        "lavfi", "-i",   chirp,
            "-map", "0",     "-map", "1",         "-map",      "2",     "-map", "3",
            "-c:v", "mpeg4", "-c:a", "pcm_s16le", four_streams});
    programs = (folder / "programs.ts").string();
    Ffmpeg({"-f",       "lavfi",
            "-i",       small,
            "-f",       "lavfi",
            "-i",       sine,
            "-map",     "0",
            "-map",     "1",
            "-c:v",     "mpeg2video",
            "-c:a",     "mp2",
            "-program", "program_num=7:st=0",
            "-program", "program_num=9:st=1",
            programs});
  }
  ~ConverterMedia() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace taliq::media::engine::test

#endif  // TALIQ_TESTS_MEDIA_ENGINE_CONVERTER_FIXTURES_H_
