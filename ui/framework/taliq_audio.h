// `TTaliqAudio`: the player of the suite's short interface sounds (message
// boxes, notifications, calls), MP3 files of the packed image store's folder
// "audio". It plays through the media player that `MakeInterfaceMediaPlayer`
// makes (engine_media_player.h fills it with the media engine's player);
// while it is empty, and with no sound card, the player is silent.
//
// The process-wide instance `TaliqAudio` is made by the media manager
// (CreateInterfaceSoundPlayer) and stays empty while the current
// application id is 0, so the setup program never sounds. Everyone plays
// through PlayInterfaceSound and StopInterfaceSound, which do nothing while
// it is empty.
//
// Ownership: a TTaliqAudio owns its player and the in-memory stream of the
// sound being played, registered in the media engine's handle registry for
// the TTaliqAudio's life. Threads: main thread only; the player reports the end of a sound
// on the main thread.
#ifndef TALIQ_UI_FRAMEWORK_TALIQ_AUDIO_H_
#define TALIQ_UI_FRAMEWORK_TALIQ_AUDIO_H_

#include <functional>
#include <memory>
#include <string>

#include "media/engine/byte_stream.h"
#include "media/engine/handle_registry.h"

namespace taliq::ui {

// What the interface sounds need of the media player.
class IInterfaceMediaPlayer {
 public:
  virtual ~IInterfaceMediaPlayer() = default;

  // Opens the media `name` and plays it unless `paused`; with `block` the
  // call returns once the media is open.
  virtual void OpenMovie(const std::string& name, bool paused, bool block) = 0;
  // Closes the media; playback ends without raising OnPlaybackFinished.
  virtual void CloseMovie() = 0;
  virtual bool Playing() const = 0;
  virtual void Seek(double seconds) = 0;

  // Raised on the main thread when the media has played to its end.
  std::function<void()> OnPlaybackFinished;
};

// Makes a media player without owner or output window; filled by the media
// engine. Empty: no player, so nothing sounds.
inline std::function<std::unique_ptr<IInterfaceMediaPlayer>()> MakeInterfaceMediaPlayer;

// Whether the media manager found a sound card; filled by the media
// manager. Empty: no sound card.
inline std::function<bool()> SoundCardAvailable;

// The store folder of the interface sounds.
inline constexpr char kInterfaceSoundFolder[] = "audio";

class TTaliqAudio {
 public:
  // Makes the player (when the current application id is not 0).
  TTaliqAudio();
  ~TTaliqAudio();
  TTaliqAudio(const TTaliqAudio&) = delete;
  TTaliqAudio& operator=(const TTaliqAudio&) = delete;

  // Stops the sound playing and plays the store file "audio/<name>.mp3",
  // again from its start each time it ends while `loop`. Nothing while the
  // application id is 0 or there is no sound card. A name the store lacks
  // gives an empty stream, which the player is still asked to open.
  void Play(const std::string& audio_file, bool loop);
  // Closes the sound playing, if any. Nothing while the id is 0.
  void Stop();
  // The player's end-of-sound handler: replays a looped sound, otherwise
  // stops.
  void CheckForRepeat();

  // The bytes of the sound being played, and the in-memory media name under
  // which the player opens them ("stream:" + the stream's handle + ".mp3").
  const std::string& Stream() const { return ms_.bytes(); }
  std::string StreamName() const;
  bool Looping() const { return loop_; }
  IInterfaceMediaPlayer* Player() const { return player_.get(); }

 private:
  bool Active() const;
  void EnsurePlayer();
  // Loads the named sound into the stream.
  void ExtractMS(const std::string& audio_file);

  media::engine::MemoryByteStream ms_;
  media::engine::RegisteredHandle ms_handle_{media::engine::HandleKind::kStream, &ms_};
  std::unique_ptr<IInterfaceMediaPlayer> player_;
  bool loop_ = false;
};

// The process-wide player; empty in the setup program.
inline std::unique_ptr<TTaliqAudio> TaliqAudio;

// Makes TaliqAudio unless it exists or the current application id is 0.
void CreateInterfaceSoundPlayer();
// Frees TaliqAudio.
void FreeInterfaceSoundPlayer();

// Plays or stops through TaliqAudio; nothing while it is empty.
void PlayInterfaceSound(const std::string& audio_file, bool loop);
void StopInterfaceSound();

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_TALIQ_AUDIO_H_
