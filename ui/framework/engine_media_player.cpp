#include "ui/framework/engine_media_player.h"

#include <stdexcept>

#include "media/engine/player.h"

namespace taliq::ui {

namespace {

class EngineMediaPlayer : public IInterfaceMediaPlayer {
 public:
  EngineMediaPlayer() {
    player_.OnPlaybackFinished = [this] {
      if (OnPlaybackFinished) OnPlaybackFinished();
    };
  }
  void OpenMovie(const std::string& name, bool paused, bool block) override {
    try {
      player_.OpenMovie(name, paused, block);
    } catch (const std::runtime_error&) {
      // An interface sound that cannot be opened stays silent; the player
      // keeps the reason as its last error.
    }
  }
  void CloseMovie() override { player_.CloseMovie(); }
  bool Playing() const override { return player_.Playing(); }
  void Seek(double seconds) override { player_.SetPosition(seconds); }

 private:
  media::engine::TAVPlayer player_;
};

}  // namespace

std::unique_ptr<IInterfaceMediaPlayer> MakeEngineMediaPlayer() {
  try {
    return std::make_unique<EngineMediaPlayer>();
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

void UseEngineMediaPlayer() { MakeInterfaceMediaPlayer = MakeEngineMediaPlayer; }

}  // namespace taliq::ui
