// The optional codec bindings without their libraries (an empty override of the default file
// name, the way a machine without them looks) and what binding does with the installed ones:
// every entry point of Debian's libmpg123 and libspeex found, references counted, a library
// without the entries refused, the CELT bit-rate and frame arithmetic that needs no library.
#include "media/base/codec_library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/base/celt_coder.h"
#include "media/base/lame_encoder.h"
#include "media/base/mpg123_decoder.h"
#include "media/base/speex_coder.h"
#include "tests/support/run_tool.h"

namespace taliq::media {
namespace {

// Googletest builds a fresh fixture for each test, so these overrides are in place before the body
// creates its first codec object and outlive every object local to that body.
class AbsentLibraries : public ::testing::Test {
 protected:
  unaCodecLibraryOverride lame_{unaCodecLibrary::lame, ""};
  unaCodecLibraryOverride speex_{unaCodecLibrary::speex, ""};
  unaCodecLibraryOverride mpg123_{unaCodecLibrary::mpg123, ""};
  unaCodecLibraryOverride celt_{unaCodecLibrary::celt, ""};
};

TEST_F(AbsentLibraries, LameAnswersFourAndStaysInactive) {
  unaLameEncoder encoder;
  EXPECT_FALSE(encoder.libOK());
  EXPECT_EQ(encoder.open(64, true, -1, -1), 4);
  EXPECT_FALSE(encoder.active());
  EXPECT_EQ(encoder.openVBR(32, 128, 4), 4);
  const int16_t pcm[4] = {1, 2, 3, 4};
  EXPECT_EQ(encoder.encode(pcm, sizeof pcm), 4);
  // With nothing open, flush answers 0, unlike encode and both open calls, which answer 4.
  EXPECT_EQ(encoder.flush(), 0);
  BE_VERSION version;
  // The 77 is a marker: getVer must leave the caller's structure as it was when there is no
  // library to ask.
  version.byMajorVersion = 77;
  encoder.getVer(version);
  EXPECT_EQ(version.byMajorVersion, 77);
}

TEST_F(AbsentLibraries, SpeexOpensNothingAndDecodesNothing) {
  unaSpeexLib lib;
  EXPECT_FALSE(lib.libOK());
  EXPECT_NE(lib.lastError(), 0);
  // The decoder is given the address of lib, so lib is declared first and destroyed last.
  unaSpeexDecoder decoder(&lib, 1);
  EXPECT_FALSE(decoder.open());
  EXPECT_FALSE(decoder.active());
  EXPECT_EQ(decoder.mode(), 0) << "the mode is set only with the library";
  const uint8_t packet[20] = {};
  EXPECT_EQ(decoder.decode(packet, sizeof packet), 0);
  EXPECT_EQ(decoder.frameSize(), 0);
  EXPECT_EQ(decoder.samplingRate(), 0);
  EXPECT_EQ(decoder.modeInfo(), nullptr);
}

TEST_F(AbsentLibraries, Mpg123AnswersMinusOne) {
  unaLibmpg123Decoder decoder;
  EXPECT_FALSE(decoder.libOK());
  EXPECT_EQ(decoder.open(), -1);
  EXPECT_EQ(decoder.open("/nonexistent.mp3"), -1);
  const uint8_t data[8] = {0xFF, 0xFB};
  EXPECT_EQ(decoder.feed(data, sizeof data), -1);
  uint8_t out[64];
  // The size goes in as the room, 64, and must come back as 0, so a caller that looks only at the
  // size finds no bytes to use.
  size_t size = sizeof out;
  EXPECT_EQ(decoder.read(out, size), -1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(decoder.bitrate(), 0);
  EXPECT_TRUE(decoder.getDecoderNames(true).empty());
  EXPECT_EQ(decoder.proto().r_libName, "") << "the empty override is the name looked for";
}

TEST_F(AbsentLibraries, CeltAnswersItsCodes) {
  unaPtr<unaLibCELTencoder> encoder = unaMake<unaLibCELTencoder>(48000, 480, 1);
  unaPtr<unaLibCELTdecoder> decoder = unaMake<unaLibCELTdecoder>(48000, 480, 1);
  EXPECT_FALSE(encoder->libOK());
  EXPECT_EQ(encoder->open(), -2);
  // A frame size of 2000 gets the same -2 as the constructor's 480: without the library the
  // arguments do not change the answer.
  EXPECT_EQ(encoder->open(48000, 2000, 1), -2);
  EXPECT_EQ(encoder->IOCTL(4, 0), -3);
  // Read straight after IOCTL, before another call could replace the stored code.
  EXPECT_EQ(encoder->lastError(), -3);
  std::vector<int16_t> pcm(960);
  // 1920 bytes is the whole vector, 960 samples of 2 bytes, or two mono frames of 480.
  EXPECT_EQ(encoder->encode(pcm.data(), 1920), 0);
  EXPECT_EQ(decoder->decode(pcm.data(), 80), 0);
  EXPECT_FALSE(encoder->active());
  unaLibCELTAPI api;
  EXPECT_EQ(celt_loadDLL(api), 2) << "no library: ENOENT";
  EXPECT_EQ(api.r_moduleRefCount, 0);
}

// The bit-rate clamps and the coded frame's size need no library.
TEST(CeltArithmetic, BitRateClampsAndFrameBytes) {
  // Keeps the arithmetic independent of whether the machine has a CELT library.
  unaCodecLibraryOverride absent(unaCodecLibrary::celt, "");
  // The stereo row at 2000 is cut to 1024, and 1024 * 128 / 100 = 1310.72 truncates to 1310,
  // already even. In the last row 5 is raised to 12, where the mono row's 3 is raised only to 6.
  struct Case {
    int32_t channels, frameSize, bitrate, wantBitrate, wantBytes;
  } cases[] = {
      {1, 480, 64, 64, 80},  // 64 * 128 / 100 = 81.92: truncated and made even
      {1, 480, 3, 6, 6},     // 6 * 128 / 100 = 7.68 → 7 → 6
      {2, 480, 2000, 1024, 1310},
      {2, 960, 5, 12, 30},
  };
  for (const Case& c : cases) {
    unaPtr<unaLibCELTencoder> encoder = unaMake<unaLibCELTencoder>(48000, c.frameSize, c.channels);
    encoder->setBitrate(c.bitrate);
    EXPECT_EQ(encoder->bitrate(), c.wantBitrate) << c.bitrate;
    EXPECT_EQ(encoder->compressedFrameBytes(), c.wantBytes) << c.bitrate;
    // Size of the uncoded frame at 2 bytes a sample: 480 * 2 * 2 = 1920 for stereo. The bit rate
    // plays no part in it.
    EXPECT_EQ(encoder->frameSizeBytes(), c.frameSize * 2 * c.channels);
  }
}

TEST(CodecBinding, EveryLibmpg123EntryTheDecoderNamesIsInDebiansLibrary) {
  libmpg123_proto proto;
  ASSERT_EQ(loadLibmpg123(proto), 0);
  EXPECT_EQ(proto.r_libName, "libmpg123.so.0");
  // Stops the test on a wrong count, since the loop below indexes r_entries up to
  // kLibmpg123EntryCount.
  ASSERT_EQ(proto.r_entries.size(), kLibmpg123EntryCount);
  const std::string exported = test::MustRun(
      {"nm", "-D", "--defined-only", "/usr/lib/x86_64-linux-gnu/libmpg123.so.0"});
  for (size_t i = 0; i < kLibmpg123EntryCount; ++i) {
    const std::string name = libmpg123EntryName(i);
    // The space before and the newline after make the whole name match, so mpg123_open is not
    // found inside mpg123_open_feed.
    const bool listed = exported.find(" " + name + "\n") != std::string::npos;
    // Checked both ways: an entry may be null only if nm does not list it, and a listed one must
    // be bound.
    EXPECT_EQ(proto.r_entries[i] != nullptr, listed) << name;
  }
  // A second load of the same proto adds a reference, so the first unload leaves it bound and the
  // second releases the module and empties the entries.
  EXPECT_EQ(loadLibmpg123(proto), 0);
  EXPECT_EQ(proto.r_moduleRefCount, 2);
  unloadLibmpg123(proto);
  EXPECT_TRUE(proto.bound());
  unloadLibmpg123(proto);
  EXPECT_FALSE(proto.bound());
  EXPECT_TRUE(proto.r_entries.empty());

  libmpg123_proto broken;
  broken.r_moduleRefCount = 1;
  EXPECT_EQ(loadLibmpg123(broken), -10) << "a count without a module";
}

TEST(CodecBinding, ALibraryWithoutTheEntriesIsRefusedAndReleased) {
  // libspeexdsp is a real library that lacks the decoder's entry points.
  libmpg123_proto proto;
  EXPECT_EQ(loadLibmpg123(proto, "libspeexdsp.so.1"), 5);
  EXPECT_FALSE(proto.bound());
  tSpeexLibrary_proc speex;
  // The padded name gets the same 5 as the plain one above, so blanks around a name do no harm.
  EXPECT_EQ(speex_loadDLL(speex, " libspeexdsp.so.1 "), 5);
  unaLibCELTAPI celt;
  // The CELT loader has its own code for missing entries, -1, distinct from the 2 it gives when no
  // library is found.
  EXPECT_EQ(celt_loadDLL(celt, "libspeex.so.1"), -1);
  EXPECT_EQ(unaLibmpg123Decoder("libnothing-here.so.9").libOK(), false);
}

TEST(CodecBinding, DebiansLibrariesBindWhole) {
  unaSpeexLib speex;
  EXPECT_TRUE(speex.libOK());
  EXPECT_EQ(speex.lastError(), 0);
  // This loop would pass on an empty list, so the count on the next line is needed to prove that
  // the entries are there.
  for (void* entry : speex.api().r_entries) EXPECT_NE(entry, nullptr);
  EXPECT_EQ(speex.api().r_entries.size(), kSpeexEntryCount);
  unaLameEncoder lame;
  EXPECT_TRUE(lame.libOK());
  BE_VERSION version;
  lame.getVer(version);
  // Pins LAME 3.100; a machine with another release fails here even if every entry binds.
  EXPECT_EQ(version.byMajorVersion, 3);
  EXPECT_EQ(version.byMinorVersion, 100);
  unaLibmpg123Decoder mpg;
  EXPECT_TRUE(mpg.libOK());
  EXPECT_FALSE(mpg.getDecoderNames(true).empty());
}

}  // namespace
}  // namespace taliq::media
