/*
 * Binds SDL and SDL_mixer at run time and gives a player a looping mixer channel whose samples its
 * own callback replaces. LoadSDLLibs has to succeed before a MixerChannel is built, since the
 * constructor calls through the table `sdl`. One lock, SdlLock, covers the user count, the library
 * handles and the device state; a second, AudioMixerLock, covers the set of live channels that the
 * audio thread consults. The last UnloadSDLLibs closes the device and empties the table, so
 * channels must be destroyed before it.
 */
#include "media/engine/sdl_audio.h"

#include <dlfcn.h>

#include <set>
#include <stdexcept>
#include <string>

#include "media/engine/avlib.h"

namespace taliq::media::engine {

SdlEntries sdl;

namespace {

// Only the audio subsystem: nothing here uses SDL's timers, and SDL 1.2's
// timer subsystem runs a thread that wakes every millisecond.
constexpr uint32_t kInitAudio = 0x10;
constexpr uint16_t kAudioS16Lsb = 0x8010;

std::mutex& SdlLock() {
  static std::mutex lock;
  return lock;
}

// Guarded by SdlLock().
int sdl_users = 0;
// Grows with each channel built and is not lowered when one is destroyed; zero means the device
// still has to be opened.
int audio_open_count = 0;
void* sdl_handle = nullptr;
void* mixer_handle = nullptr;

template <typename Slot>
void Bind(void* handle, const char* name, Slot& slot) {
  slot = reinterpret_cast<Slot>(SafeGetProcAddress(handle, name));
}

// Needs SdlLock held. The two libraries are bound separately, so if the mixer fails after SDL was
// bound, SDL stays bound and the next call resumes with the mixer.
void BindLocked() {
  if (!sdl_handle) {
    void* handle = MySafeLoadLibrary(kSdlLibrary);
    // Entries are gathered in a local table first, so a missing symbol leaves the shared one
    // untouched.
    SdlEntries entries;
    try {
      Bind(handle, "SDL_Init", entries.SDL_Init);
      Bind(handle, "SDL_GetError", entries.SDL_GetError);
      Bind(handle, "SDL_Quit", entries.SDL_Quit);
    } catch (...) {
      dlclose(handle);
      throw;
    }
    sdl_handle = handle;
    sdl.SDL_Init = entries.SDL_Init;
    sdl.SDL_GetError = entries.SDL_GetError;
    sdl.SDL_Quit = entries.SDL_Quit;
  }
  if (!mixer_handle) {
    void* handle = MySafeLoadLibrary(kSdlMixerLibrary);
    SdlEntries entries;
    try {
      Bind(handle, "Mix_OpenAudio", entries.Mix_OpenAudio);
      Bind(handle, "Mix_CloseAudio", entries.Mix_CloseAudio);
      Bind(handle, "Mix_QuickLoad_RAW", entries.Mix_QuickLoad_RAW);
      Bind(handle, "Mix_FreeChunk", entries.Mix_FreeChunk);
      Bind(handle, "Mix_PlayChannelTimed", entries.Mix_PlayChannelTimed);
      Bind(handle, "Mix_RegisterEffect", entries.Mix_RegisterEffect);
      Bind(handle, "Mix_UnregisterEffect", entries.Mix_UnregisterEffect);
      Bind(handle, "Mix_HaltChannel", entries.Mix_HaltChannel);
    } catch (...) {
      dlclose(handle);
      throw;
    }
    mixer_handle = handle;
    // The whole table is replaced below, so SDL's three entries are carried over or they would
    // become null.
    entries.SDL_Init = sdl.SDL_Init;
    entries.SDL_GetError = sdl.SDL_GetError;
    entries.SDL_Quit = sdl.SDL_Quit;
    sdl = entries;
  }
}

std::string SdlErrorText() { return sdl.SDL_GetError ? sdl.SDL_GetError() : ""; }

// The channels whose effects may run, guarded by AudioMixerLock(). An effect
// that SDL_mixer still calls for a channel being closed finds it gone.
std::set<const MixerChannel*>& LiveChannels() {
  static std::set<const MixerChannel*> live;
  return live;
}

}  // namespace

void LoadSDLLibs() {
  LoadLibs();
  std::lock_guard lock(SdlLock());
  try {
    BindLocked();
  } catch (...) {
    // Gives back the hold LoadLibs took, as a failed load counts no user.
    UnloadLibs();
    throw;
  }
  ++sdl_users;
}

void UnloadSDLLibs() {
  {
    std::lock_guard lock(SdlLock());
    // An unmatched call leaves here, before UnloadLibs, so it cannot take away a hold that belongs
    // to someone else.
    if (sdl_users == 0) return;
    if (--sdl_users == 0) {
      if (audio_open_count >= 1) {
        sdl.Mix_CloseAudio();
        sdl.SDL_Quit();
      }
      audio_open_count = 0;
      if (mixer_handle) dlclose(mixer_handle);
      if (sdl_handle) dlclose(sdl_handle);
      mixer_handle = sdl_handle = nullptr;
      sdl = SdlEntries{};
    }
  }
  UnloadLibs();
}

int AudioOpenCount() {
  std::lock_guard lock(SdlLock());
  return audio_open_count;
}

std::mutex& AudioMixerLock() {
  static std::mutex lock;
  return lock;
}

MixerChannel::MixerChannel(Fill fill) : fill_(std::move(fill)) {
  std::lock_guard lock(SdlLock());
  if (!sdl.Mix_OpenAudio) throw std::runtime_error("Could not init SDL");
  if (audio_open_count == 0) {
    if (sdl.SDL_Init(kInitAudio) != 0) throw std::runtime_error("Could not init SDL");
    if (sdl.Mix_OpenAudio(kDeviceRate, kAudioS16Lsb, kDeviceChannels, kChunkBytes) < 0) {
      // The text is copied before SDL_Quit shuts SDL down.
      std::string text = "SDL_OpenAudio:" + SdlErrorText();
      sdl.SDL_Quit();
      throw std::runtime_error(text);
    }
  }
  chunk_ = sdl.Mix_QuickLoad_RAW(chunk_buffer_.data(), kChunkBytes);
  // Takes the first free channel (-1), loops without end (-1) and sets no time limit (-1).
  channel_ = chunk_ ? sdl.Mix_PlayChannelTimed(-1, chunk_, -1, -1) : -1;
  if (channel_ < 0) {
    if (chunk_) sdl.Mix_FreeChunk(chunk_);
    // At zero this constructor opened the device itself and closes it again; otherwise earlier
    // channels may still be playing on it.
    if (audio_open_count == 0) {
      sdl.Mix_CloseAudio();
      sdl.SDL_Quit();
    }
    throw std::runtime_error("no free channel available");
  }
  {
    std::lock_guard live(AudioMixerLock());
    LiveChannels().insert(this);
  }
  // Called after AudioMixerLock is released: the audio thread holds the device's lock when it
  // enters Effect and waits for AudioMixerLock, so taking the two in the opposite order here could
  // deadlock.
  sdl.Mix_RegisterEffect(channel_, &MixerChannel::Effect, &MixerChannel::EffectDone, this);
  ++audio_open_count;
}

MixerChannel::~MixerChannel() {
  {
    // Waits out an effect running now; later ones find the channel gone.
    std::lock_guard live(AudioMixerLock());
    LiveChannels().erase(this);
  }
  std::lock_guard lock(SdlLock());
  // SDL_mixer takes the device's lock inside these calls, so once they
  // return the effect is not running and will not run again.
  sdl.Mix_UnregisterEffect(channel_, &MixerChannel::Effect);
  sdl.Mix_HaltChannel(channel_);
  sdl.Mix_FreeChunk(chunk_);
}

void MixerChannel::Effect(int /*channel*/, void* stream, int length, void* user) {
  std::lock_guard lock(AudioMixerLock());
  auto* channel = static_cast<MixerChannel*>(user);
  // The pointer is only looked up until the set confirms it, so a destroyed channel is not
  // dereferenced and its silent samples stay as they are.
  if (LiveChannels().count(channel)) channel->fill_(static_cast<uint8_t*>(stream), length);
}

void MixerChannel::EffectDone(int /*channel*/, void* /*user*/) {}

}  // namespace taliq::media::engine
