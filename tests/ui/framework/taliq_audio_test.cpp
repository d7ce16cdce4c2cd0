// The interface sound player against a recording media player: silence with
// application id 0 or without a sound card, one sound at a time, looping by
// seeking back, and the in-memory stream that carries the store's bytes.
#include "ui/framework/taliq_audio.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "foundation/resource_packer.h"
#include "foundation/resource_store.h"
#include "tests/support/temp_home.h"

namespace taliq::ui {
namespace {

// What the player was asked to do, in order.
struct Recording {
  std::vector<std::string> calls;
  bool playing = false;
};

// Each call is appended as text to the Recording it shares with the fixture, so a test compares
// the whole order of calls at once. Only an unpaused open sets the playing flag. Closing and
// Finish clear it, and Seek leaves it as it was.
class RecordingPlayer : public IInterfaceMediaPlayer {
 public:
  explicit RecordingPlayer(Recording& log) : log_(log) {}
  void OpenMovie(const std::string& name, bool paused, bool block) override {
    // A name "stream:a.mp3" opened unpaused and blocking is logged as "open stream:a.mp3 block".
    log_.calls.push_back("open " + name + (paused ? " paused" : "") + (block ? " block" : ""));
    log_.playing = !paused;
  }
  void CloseMovie() override {
    log_.calls.push_back("close");
    log_.playing = false;
  }
  bool Playing() const override { return log_.playing; }
  // std::to_string writes six decimals, so a seek to the start is logged as "seek 0.000000".
  void Seek(double seconds) override { log_.calls.push_back("seek " + std::to_string(seconds)); }
  // The media reached its end.
  void Finish() {
    // The flag drops before the callback runs, so a handler that asks Playing() already sees a
    // finished sound.
    log_.playing = false;
    if (OnPlaybackFinished) OnPlaybackFinished();
  }

 private:
  Recording& log_;
};

// Puts a store of three sounds and the recording player behind the global hooks. The hooks capture
// this fixture, so the destructor has to clear them.
class TaliqAudioTest : public ::testing::Test {
 protected:
  TaliqAudioTest() {
    std::vector<TResourceEntry> entries = {{"audio", "question.mp3", "ID3-question-bytes"},
                                           {"audio", "incoming.mp3", "ID3-incoming-bytes"},
                                           {"audio", "error.mp3", "ID3-error"}};
    const std::string path = dir_.path() / "resources.bin";
    // The temporary stream closes at the end of this statement, which puts the bytes on disk
    // before Open reads them.
    std::ofstream(path, std::ios::binary) << PackResourceStore(std::move(entries));
    ResourceBin = std::make_unique<TResources>();
    ResourceBin->Open(path);
    MakeInterfaceMediaPlayer = [this] {
      auto player = std::make_unique<RecordingPlayer>(log_);
      // Taken before the return hands ownership to the caller. The pointer is good only while that
      // owner keeps the player.
      player_ = player.get();
      ++players_made_;
      return player;
    };
    // Reads the member at each call, so a test can still change it after the fixture is built.
    SoundCardAvailable = [this] { return sound_card_; };
    CurrentApplicationID = 1;
  }
  ~TaliqAudioTest() override {
    // Goes first, while the hooks and the store still exist, and also runs after tests that never
    // created the global player.
    FreeInterfaceSoundPlayer();
    MakeInterfaceMediaPlayer = nullptr;
    SoundCardAvailable = nullptr;
    CurrentApplicationID = 0;
    ResourceBin.reset();
  }

  std::string Opened(const TTaliqAudio& audio) const {
    return "open " + audio.StreamName() + " block";
  }

  test::TempDir dir_;
  Recording log_;
  RecordingPlayer* player_ = nullptr;
  int players_made_ = 0;
  bool sound_card_ = true;
};

TEST_F(TaliqAudioTest, ApplicationZeroIsSilent) {
  // Has to precede the construction below, because a TTaliqAudio asks for its media player when it
  // is built.
  CurrentApplicationID = 0;
  TTaliqAudio audio;
  audio.Play("question", false);
  audio.Stop();
  audio.CheckForRepeat();
  EXPECT_EQ(players_made_, 0);
  EXPECT_TRUE(log_.calls.empty());
  EXPECT_TRUE(audio.Stream().empty());

  CreateInterfaceSoundPlayer();
  EXPECT_EQ(TaliqAudio, nullptr);
  PlayInterfaceSound("question", false);
  StopInterfaceSound();
  EXPECT_TRUE(log_.calls.empty());
}

TEST_F(TaliqAudioTest, PlaysTheStoreFileFromMemory) {
  TTaliqAudio audio;
  EXPECT_EQ(players_made_, 1);
  audio.Play("question", false);
  EXPECT_EQ(audio.Stream(), "ID3-question-bytes");
  ASSERT_EQ(log_.calls, std::vector<std::string>{Opened(audio)});
  // rfind from position 0 can match only at the very start, so 0 means the name begins with
  // "stream:".
  EXPECT_EQ(audio.StreamName().rfind("stream:", 0), 0u);
  EXPECT_EQ(audio.StreamName().substr(audio.StreamName().size() - 4), ".mp3");

  // Not looped: the end of the sound stops it and nothing replays.
  player_->Finish();
  EXPECT_EQ(log_.calls.size(), 1u);
}

TEST_F(TaliqAudioTest, LoopReplaysUntilAnotherSoundEndsIt) {
  TTaliqAudio audio;
  audio.Play("incoming", true);
  player_->Finish();
  player_->Finish();
  EXPECT_EQ(log_.calls,
            (std::vector<std::string>{Opened(audio), "seek 0.000000", "seek 0.000000"}));

  // A later sound without loop stops the looping one first.
  log_.playing = true;
  // The recorder's Seek does not raise the playing flag, so it was set by hand to stand for the
  // replaying sound that this call must close.
  audio.Play("error", false);
  EXPECT_EQ(audio.Stream(), "ID3-error");
  EXPECT_FALSE(audio.Looping());
  player_->Finish();
  EXPECT_EQ(log_.calls, (std::vector<std::string>{Opened(audio), "seek 0.000000", "seek 0.000000",
                                                  "close", Opened(audio)}));
}

TEST_F(TaliqAudioTest, StopClosesOnlyWhatPlays) {
  TTaliqAudio audio;
  audio.Stop();
  EXPECT_TRUE(log_.calls.empty());
  audio.Play("question", false);
  audio.Stop();
  EXPECT_EQ(log_.calls, (std::vector<std::string>{Opened(audio), "close"}));
}

TEST_F(TaliqAudioTest, NoSoundCardMeansNoPlayback) {
  sound_card_ = false;
  TTaliqAudio audio;
  audio.Play("question", false);
  audio.CheckForRepeat();
  EXPECT_TRUE(log_.calls.empty());
}

TEST_F(TaliqAudioTest, UnknownNameStillOpensTheEmptyStream) {
  TTaliqAudio audio;
  // The name is in no store entry, yet the open is still logged, with nothing in the stream.
  audio.Play("no-such-sound", false);
  EXPECT_TRUE(audio.Stream().empty());
  EXPECT_EQ(log_.calls, std::vector<std::string>{Opened(audio)});
}

TEST_F(TaliqAudioTest, ProcessWidePlayer) {
  // No global player exists yet, so the call must do nothing instead of using a null TaliqAudio.
  PlayInterfaceSound("question", false);
  EXPECT_TRUE(log_.calls.empty());
  CreateInterfaceSoundPlayer();
  ASSERT_NE(TaliqAudio, nullptr);
  PlayInterfaceSound("question", false);
  StopInterfaceSound();
  EXPECT_EQ(log_.calls, (std::vector<std::string>{Opened(*TaliqAudio), "close"}));
}

TEST_F(TaliqAudioTest, NoMediaEngineMeansNoPlayer) {
  // With an empty hook Player() stays null, and each call below has to cope with that.
  MakeInterfaceMediaPlayer = nullptr;
  TTaliqAudio audio;
  audio.Play("question", false);
  audio.Stop();
  audio.CheckForRepeat();
  EXPECT_EQ(audio.Player(), nullptr);
}

}  // namespace
}  // namespace taliq::ui
