/*
 * Plays one sound at a time from memory: Play closes the previous sound, loads the file into ms_
 * and has the player open it under the name made from the stream's handle. When the sound ends,
 * the player calls CheckForRepeat, which rewinds or closes it.
 */
#include "ui/framework/taliq_audio.h"

#include "foundation/application_table.h"
#include "foundation/process.h"

namespace taliq::ui {

TTaliqAudio::TTaliqAudio() {
  if (CurrentApplicationID.load() != 0) EnsurePlayer();
}

TTaliqAudio::~TTaliqAudio() {
  // The player must not call back into a half-destroyed object.
  if (player_) player_->OnPlaybackFinished = nullptr;
  player_.reset();
}

bool TTaliqAudio::Active() const { return CurrentApplicationID.load() != 0; }

void TTaliqAudio::EnsurePlayer() {
  // Called again before each use, so a factory that is filled after construction still yields a
  // player.
  if (player_ || !MakeInterfaceMediaPlayer) return;
  player_ = MakeInterfaceMediaPlayer();
  if (player_) player_->OnPlaybackFinished = [this] { CheckForRepeat(); };
}

std::string TTaliqAudio::StreamName() const {
  return "stream:" + std::to_string(ms_handle_.handle()) + ".mp3";
}

void TTaliqAudio::ExtractMS(const std::string& audio_file) {
  std::string bytes;
  if (ResourceBin) ResourceBin->ExtractStream(bytes, kInterfaceSoundFolder, audio_file + ".mp3");
  // Assigned into the same member, because the registered handle points at ms_; the stream name
  // therefore stays the same for each sound.
  ms_ = media::engine::MemoryByteStream(std::move(bytes));
}

void TTaliqAudio::Play(const std::string& audio_file, bool loop) {
  if (!Active() || !SoundCardAvailable || !SoundCardAvailable()) return;
  EnsurePlayer();
  // The old sound is closed before ExtractMS replaces the bytes it plays from.
  Stop();
  loop_ = loop;
  ExtractMS(audio_file);
  if (player_) player_->OpenMovie(StreamName(), false, true);
}

void TTaliqAudio::Stop() {
  if (!Active()) return;
  EnsurePlayer();
  if (player_ && player_->Playing()) player_->CloseMovie();
}

void TTaliqAudio::CheckForRepeat() {
  if (!Active() || !SoundCardAvailable || !SoundCardAvailable()) return;
  EnsurePlayer();
  if (loop_) {
    // The stream is still open, so a repeat reads nothing from the store.
    if (player_) player_->Seek(0);
  } else {
    Stop();
  }
}

void CreateInterfaceSoundPlayer() {
  if (TaliqAudio || CurrentApplicationID.load() == 0) return;
  TaliqAudio = std::make_unique<TTaliqAudio>();
}

void FreeInterfaceSoundPlayer() { TaliqAudio.reset(); }

void PlayInterfaceSound(const std::string& audio_file, bool loop) {
  if (TaliqAudio) TaliqAudio->Play(audio_file, loop);
}

void StopInterfaceSound() {
  if (TaliqAudio) TaliqAudio->Stop();
}

}  // namespace taliq::ui
