// SDL 1.2 and SDL_mixer 1.2, loaded at run time, as the players' sound
// output: the device is opened once (44100 Hz, signed 16-bit, stereo,
// 512-byte chunks) and each player plays a silent chunk in an endless loop
// on a mixer channel of its own, whose effect overwrites the samples with the
// player's decoded sound. The mixer sums the channels.
//
// The audio driver is SDL's choice, steered by its environment
// (SDL_AUDIODRIVER: "pulse", "alsa", "dummy", "disk" with SDL_DISKAUDIOFILE).
//
// Ownership: every LoadSDLLibs is matched by one UnloadSDLLibs; after the
// last user the device is closed, SDL shut down and the libraries released,
// so closing or destroying one player never silences another.
// Threads: LoadSDLLibs, UnloadSDLLibs, MixerChannel's constructor and
// destructor from any thread (they serialise on one lock); an effect runs on
// SDL's audio thread inside AudioMixerLock().
#ifndef TALIQ_MEDIA_ENGINE_SDL_AUDIO_H_
#define TALIQ_MEDIA_ENGINE_SDL_AUDIO_H_

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

namespace taliq::media::engine {

using MixEffectFunc = void (*)(int channel, void* stream, int length, void* user);
using MixEffectDone = void (*)(int channel, void* user);

// The bound entry points; null while the libraries are not loaded.
struct SdlEntries {
  int (*SDL_Init)(uint32_t flags) = nullptr;
  char* (*SDL_GetError)() = nullptr;
  void (*SDL_Quit)() = nullptr;
  int (*Mix_OpenAudio)(int frequency, uint16_t format, int channels, int chunk_size) = nullptr;
  void (*Mix_CloseAudio)() = nullptr;
  void* (*Mix_QuickLoad_RAW)(uint8_t* samples, uint32_t length) = nullptr;
  void (*Mix_FreeChunk)(void* chunk) = nullptr;
  int (*Mix_PlayChannelTimed)(int channel, void* chunk, int loops, int ticks) = nullptr;
  int (*Mix_RegisterEffect)(int channel, MixEffectFunc effect, MixEffectDone done,
                            void* user) = nullptr;
  int (*Mix_UnregisterEffect)(int channel, MixEffectFunc effect) = nullptr;
  int (*Mix_HaltChannel)(int channel) = nullptr;
};
extern SdlEntries sdl;

inline constexpr char kSdlLibrary[] = "libSDL-1.2.so.0";
inline constexpr char kSdlMixerLibrary[] = "libSDL_mixer-1.2.so.0";
inline constexpr int kDeviceRate = 44100;
inline constexpr int kDeviceChannels = 2;
inline constexpr int kChunkBytes = 512;

// Loads FFmpeg (LoadLibs), then SDL and SDL_mixer when not loaded yet, and
// counts one user. Throws LibraryError as LoadLibs does; then nothing is
// counted.
void LoadSDLLibs();
// Ends one user; after the last: Mix_CloseAudio and SDL_Quit when the device
// was opened, the libraries released, then UnloadLibs.
void UnloadSDLLibs();
// Successful device opens of the process since the libraries were loaded.
int AudioOpenCount();

// Held while the mixer runs any player's effect.
std::mutex& AudioMixerLock();

// One player's channel: opens the device when it is not open yet, then plays
// the silent chunk in a loop on a free channel with `fill` as its effect. The
// destructor stops the channel at once; afterwards `fill` is not called.
// Throws std::runtime_error "Could not init SDL", "SDL_OpenAudio:<SDL's
// text>" or "no free channel available".
class MixerChannel {
 public:
  // Called on SDL's audio thread, inside AudioMixerLock, to fill `length`
  // bytes; must not throw.
  using Fill = std::function<void(uint8_t* stream, int length)>;

  explicit MixerChannel(Fill fill);
  ~MixerChannel();
  MixerChannel(const MixerChannel&) = delete;
  MixerChannel& operator=(const MixerChannel&) = delete;

  int channel() const { return channel_; }

 private:
  static void Effect(int channel, void* stream, int length, void* user);
  static void EffectDone(int channel, void* user);

  Fill fill_;
  std::array<uint8_t, kChunkBytes> chunk_buffer_{};
  void* chunk_ = nullptr;
  int channel_ = -1;
};

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_SDL_AUDIO_H_
