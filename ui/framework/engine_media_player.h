// Fills MakeInterfaceMediaPlayer (taliq_audio.h) with the media engine's
// player, so that interface sounds play through SDL_mixer.
//
// Threads: main thread, with the process's main-thread loop installed.
#ifndef TALIQ_UI_FRAMEWORK_ENGINE_MEDIA_PLAYER_H_
#define TALIQ_UI_FRAMEWORK_ENGINE_MEDIA_PLAYER_H_

#include <memory>

#include "ui/framework/taliq_audio.h"

namespace taliq::ui {

// An interface-sound player over a new TAVPlayer; null when the media
// libraries (FFmpeg, SDL, SDL_mixer) cannot be loaded. A failed open is
// silent: the sound does not play and Playing() stays false.
std::unique_ptr<IInterfaceMediaPlayer> MakeEngineMediaPlayer();

// Sets MakeInterfaceMediaPlayer to MakeEngineMediaPlayer.
void UseEngineMediaPlayer();

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_ENGINE_MEDIA_PLAYER_H_
