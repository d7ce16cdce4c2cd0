/*
 * Checks how a user's option dictionary is narrowed to the options that one coder accepts, and how
 * single options are found. The generic options come from a codec context allocated without a
 * codec. A filtered dictionary belongs to the caller, so each test frees what it gets, while the
 * fixture frees the source dictionary.
 */
#include "media/engine/cmd_utils.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "media/engine/avlib.h"
#include "tests/media/engine/libs_held.h"

namespace taliq::media::engine {
namespace {

// The empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last one back
// moves on to the next. A null dictionary gives an empty map.
std::map<std::string, std::string> Entries(const AVDictionary* dict) {
  std::map<std::string, std::string> out;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av.av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) out[e->key] = e->value;
  return out;
}

class CmdUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { defaults_ = av.avcodec_alloc_context3(nullptr); }
  void TearDown() override {
    av.avcodec_free_context(&defaults_);
    av.av_dict_free(&options_);
  }
  std::span<AVCodecContext* const> defaults() { return {&defaults_, 1}; }
  test::LibsHeld libs_;
  AVCodecContext* defaults_ = nullptr;
  AVDictionary* options_ = nullptr;
};

TEST_F(CmdUtilsTest, FilterCodecOptsKeepsWhatTheCoderKnows) {
  for (auto [k, v] : {std::pair{"vb", "1M"}, {"huffman", "default"}, {"nonsense", "1"},
                      {"ab", "64k"}, {"g", "12"}}) {
    av.av_dict_set(&options_, k, v, 0);
  }
  // "vb" loses its media letter and arrives as "b", "huffman" is MJPEG's own option, and "g" is
  // generic. "ab" is for audio and "nonsense" is unknown, so both are dropped.
  AVDictionary* mjpeg = filter_codec_opts(options_, AV_CODEC_ID_MJPEG, true, defaults());
  EXPECT_EQ(Entries(mjpeg),
            (std::map<std::string, std::string>{{"b", "1M"}, {"huffman", "default"}, {"g", "12"}}));
  av.av_dict_free(&mjpeg);

  // An audio decoder takes the "a" prefixed one; no video key passes.
  AVDictionary* mp3 = filter_codec_opts(options_, AV_CODEC_ID_MP3, false, defaults());
  // FFmpeg marks "b" as an encoding option, so even "ab" yields nothing for a decoder.
  EXPECT_EQ(Entries(mp3), (std::map<std::string, std::string>{}));
  av.av_dict_free(&mp3);

  EXPECT_EQ(filter_codec_opts(options_, AV_CODEC_ID_NONE, false, defaults()), nullptr);
}

// A key the generic options know whole is passed on whole, even with the
// media type's letter in front.
TEST_F(CmdUtilsTest, WholeKeyWinsOverThePrefix) {
  // Without this the test would prove nothing: the key must be a generic option that begins with
  // the audio letter.
  ASSERT_NE(av.av_opt_find(defaults_, "aspect", nullptr, 0, 0), nullptr);
  av.av_dict_set(&options_, "aspect", "4/3", 0);
  AVDictionary* aac = filter_codec_opts(options_, AV_CODEC_ID_AAC, true, defaults());
  EXPECT_EQ(aac, nullptr);  // a video option, not for an audio coder
  AVDictionary* mjpeg = filter_codec_opts(options_, AV_CODEC_ID_MJPEG, true, defaults());
  EXPECT_EQ(Entries(mjpeg), (std::map<std::string, std::string>{{"aspect", "4/3"}}));
  av.av_dict_free(&mjpeg);
}

TEST_F(CmdUtilsTest, OptFindSkipsOptionsWithoutFlags) {
  EXPECT_NE(opt_find(defaults_, "b", nullptr, 0, 0), nullptr);
  EXPECT_EQ(opt_find(defaults_, "no_such_option", nullptr, 0, 0), nullptr);
}

}  // namespace
}  // namespace taliq::media::engine
