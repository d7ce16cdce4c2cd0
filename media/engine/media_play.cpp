#include "media/engine/media_play.h"

#include <cstdio>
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

constexpr char kUsage[] =
    "usage: media-play [--paused] [--seek S] [--volume G] [--loop N] [--memory] "
    "[--audio-stream I] [--video-filter T] [--audio-filter T] [--frames DIR --every N] FILE|URL\n";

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

bool Parse(const std::vector<std::string>& args, PlayOptions& options) {
  try {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      auto value = [&]() -> const std::string& {
        if (i + 1 >= args.size()) throw std::invalid_argument(arg);
        return args[++i];
      };
      if (arg == "--paused") options.paused = true;
      else if (arg == "--memory") options.memory = true;
      else if (arg == "--seek") options.seek = std::stod(value());
      else if (arg == "--volume") options.volume = std::stod(value());
      else if (arg == "--loop") options.loop = std::stoi(value());
      else if (arg == "--audio-stream") options.audio_stream = std::stoi(value());
      else if (arg == "--video-filter") options.video_filter = value();
      else if (arg == "--audio-filter") options.audio_filter = value();
      else if (arg == "--frames") options.frames_dir = value();
      else if (arg == "--every") options.every = std::stoi(value());
      else if (arg.starts_with("--") || !options.input.empty()) return false;
      else options.input = arg;
    }
  } catch (const std::exception&) {
    return false;
  }
  return !options.input.empty() && options.every >= 1 && options.loop >= 0;
}

// Writes the bitmap's pixels as a binary PPM (the alpha byte dropped).
void WritePpm(Bitmap& bitmap, const std::string& path) {
  std::lock_guard lock(bitmap.Lock());
  int32_t pitch = 0;
  const uint8_t* pixels = bitmap.Map(&pitch);
  if (!pixels) return;
  std::ofstream file(path, std::ios::binary);
  file << "P6\n" << bitmap.Width() << " " << bitmap.Height() << "\n255\n";
  for (int32_t y = 0; y < bitmap.Height(); ++y)
    for (int32_t x = 0; x < bitmap.Width(); ++x)
      file.write(reinterpret_cast<const char*>(pixels + static_cast<ptrdiff_t>(y) * pitch + x * 4), 3);
  bitmap.Unmap();
}

}  // namespace

int RunMediaPlay(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  PlayOptions options;
  if (!Parse(args, options)) {
    err << kUsage;
    return 2;
  }
  platform::PlainLoop loop;
  platform::ScopedMainThread installed(loop);

  MemoryByteStream memory;
  std::optional<RegisteredHandle> handle;
  std::string name = options.input;
  if (options.memory) {
    std::ifstream in(options.input, std::ios::binary);
    if (!in) {
      err << "Can not read " << options.input << "\n";
      return 1;
    }
    memory = MemoryByteStream(std::string(std::istreambuf_iterator<char>(in), {}));
    handle.emplace(HandleKind::kStream, &memory);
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
      if (painted++ % options.every != 0) return;
      char file[32];
      std::snprintf(file, sizeof file, "/frame-%06lld.ppm", static_cast<long long>(painted - 1));
      WritePpm(bitmap, options.frames_dir + file);
    };
  }
  int ends = 0;
  player->OnPlaybackFinished = [&] {
    ++ends;
    out << "end " << ends << std::endl;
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
    player->OpenMovie(name, options.paused, true);
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
  if (options.audio_stream) player->SetAudioStreamIndex(*options.audio_stream);
  if (options.seek) player->SetPosition(*options.seek);
  if (options.paused)
    loop.StartTimer(std::chrono::seconds(1), [&] { player->Play(); });
  loop.StartTimer(std::chrono::seconds(1),
                  [&] { out << "position " << player->Position() << std::endl; });
  loop.Run();
  out << "dropped " << player->DroppedPictures() << std::endl;
  player->CloseMovie();
  return 0;
}

}  // namespace taliq::media::engine
