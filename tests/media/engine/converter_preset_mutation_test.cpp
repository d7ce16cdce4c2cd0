// Seeded mutation test of stored profiles: damaged preset files read into
// custom profiles and applied to a converter's options. Run in the
// AddressSanitizer stage; a failure names its seed (tests/support/mutation.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/engine/converter.h"
#include "media/engine/converter_presets.h"
#include "tests/support/mutation.h"

namespace taliq::media::engine {
namespace {

TEST(PresetFileMutationTest, StoredProfilesReadAndApplied) {
  const std::vector<std::string> valid = {
      "[Profile]\nDescription0=Voice\nExtension0=.mp3\nCategory0=Audio\nIsVideo0=0\n"
      "SampleRate0=22050\nAudioEncoder0=4\nAudioChannels0=0\nAudioBitrate0=64.5\nFormat0=0\n"
      "Options0=\"title=a \"\"b\"\"\",x=1,,y\n",
      "[Profile]\nDescription3=Web\nIsVideo3=1\nSampleRate3=48000\nAudioEncoder3=8\n"
      "AudioChannels3=1\nAudioBitrate3=128\nFormat3=15\nOptions3=\nFrameWidth3=640\n"
      "FrameHeight3=360\nVideoEncoder3=9\nFrameRate3=7\nVideoBitrate3=900\n",
      "; presets\n[Other]\nk=v\n[Profile]\nVideoEncoder3=1\nOptions3= \"a,b\" c ,\"\"\n",
  };
  taliq::test::RunMutations(valid, [](const std::string& text) {
    IniFile ini;
    if (!ini.Parse(text)) return;
    for (const int32_t index : {0, 3}) {
      TAVCustomVideoProfile video;
      video.LoadFromFile(ini, index);
      TAVCustomAudioProfile audio;
      audio.LoadFromFile(ini, index);
      for (TAVCustomAudioProfile* p : {static_cast<TAVCustomAudioProfile*>(&video), &audio}) {
        TAVConvertOptions options;
        try {
          EXPECT_TRUE(p->ApplyProfile(options));
        } catch (const ConvertError& e) {
          EXPECT_EQ(std::string(e.what()).rfind("Invalid ", 0), 0u) << e.what();
        }
        // What was read goes back into a file and reads back the same.
        IniFile again;
        if (!p->SaveToFile(again, index)) continue;
        TAVCustomVideoProfile back;
        back.LoadFromFile(again, index);
        EXPECT_EQ(back.Options().Lines(), p->Options().Lines());
        EXPECT_EQ(back.Description(), p->Description());
      }
    }
  }, 4000);
}

}  // namespace
}  // namespace taliq::media::engine
