/*
 * Runs a command-line player: it parses the options, opens a file, URL or in-memory copy in a
 * TAVPlayer and turns the player's callbacks into printed lines. The main loop runs until the
 * playback-finished callback has counted enough ends and quits it. Pictures go into one shared
 * bitmap, which can also be saved as numbered image files. The order of the locals in RunMediaPlay
 * matters, because the player uses the bitmap and the registered stream, and both must outlive it.
 */
#include "media/engine/media_play.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "media/engine/byte_stream.h"
#include "media/engine/handle_registry.h"
#include "media/engine/player.h"
#include "platform/plain_loop.h"

namespace taliq::media::engine {

namespace {

constexpr char kUsageLine[] =
    "usage: media-play [--paused] [--seek S] [--volume G] [--loop N] [--memory] "
    "[--audio-stream I] [--video-filter T] [--audio-filter T] [--frames DIR --every N] FILE|URL\n";

constexpr char kHelp[] =
    "\nPlays a media file, URL or (--memory) an in-memory copy of a file without a window,\n"
    "painting its pictures into a bitmap and its sound through SDL (SDL_AUDIODRIVER chooses\n"
    "the device; dummy or disk play without a sound card).\n\n"
    "  --paused          open paused; playing starts a second later\n"
    "  --seek S          start at S seconds\n"
    "  --volume G        sound gain (1 is unchanged)\n"
    "  --loop N          play N more times after the first end\n"
    "  --memory          read the whole file into memory and play it from there\n"
    "  --audio-stream I  play audio stream I\n"
    "  --video-filter T, --audio-filter T   FFmpeg filter chains\n"
    "  --frames DIR      write every Nth picture (--every N, default 1) as DIR/frame-NNNNNN.ppm\n"
    "  --help            this text\n\n"
    "Prints \"open\", \"start\", \"position\" each second, \"end K\" at each end once the last\n"
    "picture is shown and the last sound played, and \"dropped N\".\n"
    "Exit status: 0 played, 1 failed (the reason on stderr), 2 bad usage.\n";

// A usage problem, named in one line.
struct Usage {
  std::string problem;
};

// The optional fields tell "not given" from a real 0: audio stream 0 is a choice, while an absent
// one leaves the player's own.
struct PlayOptions {
  bool paused = false;
  std::optional<double> seek;
  double volume = 1.0;
  int loop = 0;
  bool memory = false;
  std::optional<int> audio_stream;
  std::string video_filter, audio_filter;
  std::string frames_dir;
  int every = 1;
  std::string input;
};

// The problem of the command line, or nothing when it is good.
std::optional<Usage> Parse(const std::vector<std::string>& args, PlayOptions& options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Unknown options are refused here, before anything is stored. This list and the chain below
    // must be kept in step: a name only in the chain is refused, and a name only in the list would
    // be taken as the input.
    if (arg.starts_with("--") && arg != "--paused" && arg != "--memory" && arg != "--seek" &&
        arg != "--volume" && arg != "--loop" && arg != "--audio-stream" &&
        arg != "--video-filter" && arg != "--audio-filter" && arg != "--frames" &&
        arg != "--every") {
      return Usage{"unknown option " + arg};
    }
    // An option without a value must be named here too, or it would be reported as lacking one
    // when it comes last.
    const bool flag = arg == "--paused" || arg == "--memory";
    if (arg.starts_with("--") && !flag && i + 1 >= args.size()) {
      return Usage{arg + " needs a value"};
    }
    try {
      // Each `++i` consumes the value, whatever it looks like, so "--seek --paused" is a bad value
      // for --seek. An argument that does not start with "--" is the input, and a second one is an
      // error.
      if (arg == "--paused") options.paused = true;
      else if (arg == "--memory") options.memory = true;
      else if (arg == "--seek") options.seek = std::stod(args[++i]);
      else if (arg == "--volume") options.volume = std::stod(args[++i]);
      else if (arg == "--loop") options.loop = std::stoi(args[++i]);
      else if (arg == "--audio-stream") options.audio_stream = std::stoi(args[++i]);
      else if (arg == "--video-filter") options.video_filter = args[++i];
      else if (arg == "--audio-filter") options.audio_filter = args[++i];
      else if (arg == "--frames") options.frames_dir = args[++i];
      else if (arg == "--every") options.every = std::stoi(args[++i]);
      else if (!options.input.empty()) return Usage{"more than one input: " + arg};
      else options.input = arg;
    } catch (const std::logic_error&) {
      // stod and stoi throw invalid_argument or out_of_range, both logic errors. By then `i` has
      // moved on, so args[i] is the bad value while `arg` still names the option.
      return Usage{"bad value for " + arg + ": " + args[i]};
    }
  }
  if (options.input.empty()) return Usage{"no input given"};
  if (options.every < 1) return Usage{"--every takes 1 or more"};
  if (options.loop < 0) return Usage{"--loop takes 0 or more"};
  return std::nullopt;
}

// The whole file at `path`, or the reason it cannot be read.
std::optional<std::string> ReadWhole(const std::string& path, std::string& contents) {
  // The result is reversed from the usual: a string is the reason for failure, and nothing means
  // `contents` is filled.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return error.message();
  // Checked separately because opening a folder as a stream can succeed on Linux, where only the
  // reading fails.
  if (status.type() == std::filesystem::file_type::directory) return "it is a folder";
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string(std::strerror(errno));
  try {
    contents.assign(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (in.bad()) return std::string("read error");
  return std::nullopt;
}

// Writes the bitmap's pixels as a binary PPM (the alpha byte dropped).
void WritePpm(Bitmap& bitmap, const std::string& path) {
  // Held until the function returns, so the picture is not repainted under the same lock while its
  // rows are written.
  std::lock_guard lock(bitmap.Lock());
  int32_t pitch = 0;
  const uint8_t* pixels = bitmap.Map(&pitch);
  if (!pixels) return;
  std::ofstream file(path, std::ios::binary);
  file << "P6\n" << bitmap.Width() << " " << bitmap.Height() << "\n255\n";
  // Rows start `pitch` bytes apart and pixels 4: with a pitch of 1280, pixel x = 2, y = 1 is at
  // byte 1288. The first three bytes of each pixel are written in the order they are stored.
  for (int32_t y = 0; y < bitmap.Height(); ++y)
    for (int32_t x = 0; x < bitmap.Width(); ++x)
      file.write(reinterpret_cast<const char*>(pixels + static_cast<ptrdiff_t>(y) * pitch + x * 4), 3);
  bitmap.Unmap();
}

}  // namespace

int RunMediaPlay(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Looked for before parsing, so --help wins wherever it stands, even beside options that are
  // wrong.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      out << kUsageLine << kHelp;
      return 0;
    }
  }
  PlayOptions options;
  if (const std::optional<Usage> usage = Parse(args, options)) {
    err << "media-play: " << usage->problem << " (see media-play --help)\n";
    return 2;
  }
  platform::PlainLoop loop;
  platform::ScopedMainThread installed(loop);

  // Declared before the handle and the player: locals go in reverse order, so the player goes
  // first, then the handle is unregistered, and only then are the bytes freed.
  MemoryByteStream memory;
  std::optional<RegisteredHandle> handle;
  std::string name = options.input;
  if (options.memory) {
    std::string contents;
    if (const std::optional<std::string> why = ReadWhole(options.input, contents)) {
      err << "Can not read " << options.input << ": " << *why << "\n";
      return 1;
    }
    memory = MemoryByteStream(std::move(contents));
    // Registered only after the contents have been moved in. The table keeps the address of
    // `memory`, so it must stay this very object.
    handle.emplace(HandleKind::kStream, &memory);
    // The file's extension is kept in the name: with handle 1, "clip.mp4" becomes "stream:1.mp4".
    name = "stream:" + std::to_string(handle->handle()) +
           std::filesystem::path(options.input).extension().string();
  }

  // The bitmap outlives the player that paints into it.
  PixelBitmap bitmap(0, 0);
  std::unique_ptr<TAVPlayer> player;
  try {
    player = std::make_unique<TAVPlayer>();
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
  player->SetVolume(options.volume);
  player->SetVideoFilters(options.video_filter);
  player->SetAudioFilters(options.audio_filter);
  int64_t painted = 0;
  // Pictures are always painted into one bitmap; --frames also saves them.
  player->RegisterBitmap(&bitmap);
  if (!options.frames_dir.empty()) {
    std::filesystem::create_directories(options.frames_dir);
    player->OnVideoDisplay = [&] {
      // `painted` counts every picture, saved or not. With --every 3, pictures 0, 3 and 6 are
      // saved.
      if (painted++ % options.every != 0) return;
      char file[32];
      // The counter has already moved on, so the picture's own number is painted - 1, and the file
      // names skip: frame-000000, frame-000003. Even a 19-digit number fits the 32 bytes, with 7
      // characters before it, 4 after it and the final null.
      std::snprintf(file, sizeof file, "/frame-%06lld.ppm", static_cast<long long>(painted - 1));
      WritePpm(bitmap, options.frames_dir + file);
    };
  }
  int ends = 0;
  player->OnPlaybackFinished = [&] {
    ++ends;
    out << "end " << ends << std::endl;
    // With --loop 2, ends 1 and 2 rewind and end 3 quits. Each repeat starts from 0, even when
    // --seek chose a later start for the first round.
    if (ends > options.loop)
      loop.Quit();
    else
      player->SetPosition(0);
  };
  player->OnStart = [&] {
    out << "start duration=" << player->Duration() << " video=" << player->VideoStreamCount()
        << " audio=" << player->AudioStreamCount() << std::endl;
  };

  out << "open " << options.input << std::endl;
  try {
    // The callbacks are set before this call, so an event raised while opening already finds them.
    player->OpenMovie(name, options.paused, true);
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
  // Stream choice and start position are applied to the opened movie, unlike volume and filters,
  // which are set before opening.
  if (options.audio_stream) player->SetAudioStreamIndex(*options.audio_stream);
  if (options.seek) player->SetPosition(*options.seek);
  if (options.paused)
    loop.StartTimer(std::chrono::seconds(1), [&] { player->Play(); });
  loop.StartTimer(std::chrono::seconds(1),
                  [&] { out << "position " << player->Position() << std::endl; });
  // Blocks until OnPlaybackFinished quits the loop; the dropped count is read before CloseMovie,
  // while the movie is still open.
  loop.Run();
  out << "dropped " << player->DroppedPictures() << std::endl;
  player->CloseMovie();
  return 0;
}

}  // namespace taliq::media::engine
