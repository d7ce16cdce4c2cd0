// The microphone and speaker pipes without a sound device: settings kept, sampling parameters
// read back 0, the speaker never active and never fed, and applyFormat's edges.
#include "media/streaming/wave_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace taliq::media {
namespace {

// A provider that hands its data to its active consumers.
class Source : public unavclInOutPipe {
 public:
  using unavclInOutPipe::unavclInOutPipe;
  // Passes itself as the provider, so the data takes the same path to consumers as that of a real
  // pipe.
  void emit(const std::string& data) {
    onNewData(data.data(), static_cast<uint32_t>(data.size()), this);
  }
  std::vector<uint8_t> format;
  // Applies a format block to this pipe's consumers as a format provider would.
  bool pushFormat(const std::vector<uint8_t>& block, bool restoreActive) {
    return applyFormatOnConsumers(block.data(), static_cast<uint32_t>(block.size()), this,
                                  restoreActive);
  }

 protected:
  // Claims the whole length and drops the data; what consumers get comes from emit() alone.
  uint32_t doWrite(const void*, uint32_t len, unavclInOutPipe*) override { return len; }
  uint32_t doRead(void*, uint32_t) override { return 0; }
  uint32_t getAvailableDataLen(int32_t) override { return 0; }
  // The base class runs first, and this pipe then counts as open whatever the base returned.
  bool doOpen() override {
    unavclInOutPipe::doOpen();
    open_ = true;
    return true;
  }
  void doClose() override {
    unavclInOutPipe::doClose();
    open_ = false;
  }
  // Activity follows `open_` alone, so it changes only through doOpen() and doClose().
  bool isActive() override { return open_; }

 private:
  std::atomic<bool> open_{false};
};

// A format block: 20 bytes of wave format, 4 more, then the driver library's name.
std::vector<uint8_t> FormatBlock(const std::string& driver, size_t size = 0) {
  // The driver name starts at byte 24. A nonzero `size` then cuts the block or pads it with 'x',
  // which can remove the terminating zero; 0 keeps the natural length.
  std::string bytes(24, '\0');
  bytes[0] = 1;  // PCM
  bytes += driver;
  bytes += '\0';
  if (size != 0) bytes.resize(size, 'x');
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

struct Notifications {
  int before = 0;
  int after = 0;
  // While set, each format change is vetoed from the before notification, which is still counted.
  bool refuse = false;
  // The callbacks hold `this`, so the object must stay in place for as long as the pipe can raise
  // a format change.
  void attach(unavclInOutPipe& pipe) {
    pipe.setOnFormatChangeBefore(
        [this](unaComponent*, unaComponent*, const void*, uint32_t, bool& allow) {
          ++before;
          allow = !refuse;
        });
    pipe.setOnFormatChangeAfter(
        [this](unaComponent*, unaComponent*, const void*, uint32_t) { ++after; });
  }
};

TEST(WavePipe, StartsWithTheDeviceDefaultsAndKeepsNoSamplingParameters) {
  unaPtr<unavclWaveInDevice> mic = unaMake<unavclWaveInDevice>();
  EXPECT_EQ(mic->deviceId(), -1);
  EXPECT_EQ(mic->overNum(), 6u);
  EXPECT_TRUE(mic->inputIsPcm());
  EXPECT_TRUE(mic->startDeviceOnOpen());
  EXPECT_TRUE(mic->isFormatProvider());
  EXPECT_FALSE(mic->calcVolume());
  EXPECT_FALSE(mic->active());
  EXPECT_EQ(mic->chunkSize(), 0u);
  EXPECT_EQ(mic->dstChunkSize(), 0u);
  EXPECT_EQ(mic->waveError(), 0);
  EXPECT_EQ(mic->waveErrorAsString(), "");
  // Read before any setter has run, so the 0 comes from construction alone.
  EXPECT_EQ(mic->pcm_channelMask(), 0u) << "the constructor's mask is not kept";
  for (int32_t index = 0; index < 4; ++index) {
    // The setter is accepted for each index, yet the value reads back as 0; callers cannot use
    // these parameters as storage.
    mic->setSamplingParam(index, 8000);
    EXPECT_EQ(mic->getSamplingParam(index), 0u) << index;
  }
  EXPECT_EQ(mic->pcm_samplesPerSec(), 0u);
  // Setting a volume has no visible effect either: the plain, unaltered and logarithmic readings
  // all stay 0.
  mic->setVolume100(50);
  EXPECT_EQ(mic->getVolume(), 0u);
  EXPECT_EQ(mic->getUnVolume(1), 0u);
  EXPECT_EQ(mic->getLogVolume(), 0u);

  // Unlike the sampling parameters, these settings are stored and read back. Each value differs
  // from 0 or false, so a setter that did nothing would show.
  mic->setMinVolLevel(7);
  mic->setMinActiveTime(300);
  mic->setOverNum(3);
  mic->setCalcVolume(true);
  mic->setLoop(true);
  mic->setAddSilence(true);
  EXPECT_EQ(mic->minVolumeLevel(), 7u);
  EXPECT_EQ(mic->minActiveTime(), 300u);
  EXPECT_EQ(mic->overNum(), 3u);
  EXPECT_TRUE(mic->calcVolume() && mic->loop() && mic->addSilence());

  unaPtr<unavclWaveOutDevice> speaker = unaMake<unavclWaveOutDevice>();
  EXPECT_FALSE(speaker->inputIsPcm());
  EXPECT_FALSE(speaker->isFormatProvider());
  // A set is compared, so these two options must be on and no others.
  EXPECT_EQ(speaker->playbackOptions(),
            (std::set<unavcPlaybackOption>{unapo_smoothStartup, unapo_jitterRepeat}));
}

TEST(WavePipe, DeviceIsMarkedCreatedOnlyByTheFirstFormatTag) {
  unaPtr<unavclWaveInDevice> mic = unaMake<unavclWaveInDevice>();
  // Order matters in this test: each step before the tag change must leave the device unmarked.
  mic->setDeviceId(3);
  EXPECT_EQ(mic->deviceId(), 3);
  EXPECT_FALSE(mic->deviceWasCreated()) << "a device id alone only stores the id";
  mic->setInputIsPcm(false);
  EXPECT_FALSE(mic->deviceWasCreated());
  // The tag starts at 0, so this call is no change and must not mark the device as created.
  mic->setFormatTag(0);
  EXPECT_FALSE(mic->deviceWasCreated()) << "an unchanged tag does nothing";
  // The first real change, from 0 to 0x55, is what marks the device.
  mic->setFormatTag(0x55);
  EXPECT_TRUE(mic->deviceWasCreated());
  // A later id and tag are both stored, and the created mark stays set.
  mic->setDeviceId(1);
  mic->setFormatTag(1);
  EXPECT_TRUE(mic->deviceWasCreated());
  EXPECT_EQ(mic->formatTag(), 1u);
  EXPECT_EQ(mic->deviceId(), 1);
}

TEST(WavePipe, MicrophoneOpensAndClosesAndTakesNoData) {
  unaPtr<unavclWaveInDevice> mic = unaMake<unavclWaveInDevice>();
  // The second round shows that closing leaves the pipe fit to be opened again.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(mic->open());
    EXPECT_TRUE(mic->active());
    // Zero bytes are taken even while the pipe is active, so a caller must not read 0 as a sign
    // that it is closed.
    EXPECT_EQ(mic->write(std::string("pcm")), 0u);
    EXPECT_EQ(mic->read(), "");
    EXPECT_EQ(mic->getPosition(), 0);
    mic->close();
    EXPECT_FALSE(mic->active());
  }
  // Opens the pipe a third time, now through the property instead of open().
  mic->setActive(true);
  EXPECT_TRUE(mic->active());
}

TEST(WavePipe, SpeakerOpensWithoutBecomingActiveAndIsNeverFed) {
  unaPtr<Source> source = unaMake<Source>();
  unaPtr<unavclWaveOutDevice> speaker = unaMake<unavclWaveOutDevice>();
  // Both feed callbacks raise this one counter, so a single check for 0 covers the two.
  int fed = 0;
  speaker->setOnFeedChunk([&](unaComponent*, void*, uint32_t) { ++fed; });
  speaker->setOnFeedDone([&](unaComponent*, void*, uint32_t) { ++fed; });
  int dataSeen = 0;
  speaker->setOnDataDSP([&](unaComponent*, void*, uint32_t) { ++dataSeen; });
  ASSERT_TRUE(source->addConsumer(speaker.get()));
  // open() reports failure and the speaker stays inactive; code that waits for it to become active
  // would wait forever.
  EXPECT_FALSE(speaker->open());
  EXPECT_FALSE(speaker->active());
  // Opening the provider is the second way a consumer could be activated, so it is tried as well.
  EXPECT_TRUE(source->open());
  EXPECT_FALSE(speaker->active()) << "auto-activation does not make it active either";
  source->emit("sixteen-bit pcm!");
  // The data is turned away before it is counted, and the data callback stays silent too.
  EXPECT_EQ(speaker->getInBytes(0), 0u);
  EXPECT_EQ(dataSeen, 0);
  EXPECT_EQ(fed, 0);
  speaker->setEnableDP(false);
  EXPECT_FALSE(speaker->enableDataProcessing());
}

TEST(WavePipe, ApplyFormatTakesTheDriverLibraryAndRestoresActivity) {
  unaPtr<Source> source = unaMake<Source>();
  unaPtr<unavclWaveInDevice> mic = unaMake<unavclWaveInDevice>();
  Notifications seen;
  seen.attach(*mic);
  ASSERT_TRUE(source->addConsumer(mic.get(), false));
  source->setIsFormatProvider(true);
  // The microphone is opened directly; the source is never opened here, so pushing a format does
  // not depend on an active provider.
  ASSERT_TRUE(mic->open());
  // Baselines are taken after the setup, so notifications raised by connecting or opening do not
  // disturb the counts below.
  const int baseBefore = seen.before;
  const int baseAfter = seen.after;

  // Active with restore: closed and opened again, the name taken.
  EXPECT_TRUE(source->pushFormat(FormatBlock("driver-one.so"), true));
  EXPECT_TRUE(mic->active());
  EXPECT_EQ(mic->driverLibrary(), "driver-one.so");
  // One push gives one pair of notifications, even though the pipe is closed and reopened in
  // between.
  EXPECT_EQ(seen.before - baseBefore, 1);
  EXPECT_EQ(seen.after - baseAfter, 1);

  // Active without restore: left closed.
  EXPECT_TRUE(source->pushFormat(FormatBlock("driver-two.so"), false));
  EXPECT_FALSE(mic->active());
  EXPECT_EQ(mic->driverLibrary(), "driver-two.so");
  // The last push left the pipe closed, and the next two cases need it open to show that a refusal
  // does not close it.
  ASSERT_TRUE(mic->open());

  // 19 bytes: refused, the pipe left open, the after notification still raised.
  const int after = seen.after;
  // One byte less than the 20-byte wave format, the shortest block that is accepted.
  EXPECT_FALSE(source->pushFormat(std::vector<uint8_t>(19, 1), true));
  EXPECT_TRUE(mic->active());
  // The after notification therefore does not prove that a format was applied; the return value
  // tells that.
  EXPECT_EQ(seen.after, after + 1);
  EXPECT_EQ(mic->driverLibrary(), "driver-two.so");

  // A refused before notification: false, no after notification, nothing changed.
  seen.refuse = true;
  EXPECT_FALSE(source->pushFormat(FormatBlock("driver-three.so"), true));
  // The count still includes the one from the short block, so the same sum means nothing new was
  // raised.
  EXPECT_EQ(seen.after, after + 1);
  EXPECT_EQ(mic->driverLibrary(), "driver-two.so");
  EXPECT_TRUE(mic->active());
}

TEST(WavePipe, DriverNameIsBoundedByTheBlockAndTheLimit) {
  unaPtr<Source> source = unaMake<Source>();
  unaPtr<unavclWaveInDevice> mic = unaMake<unavclWaveInDevice>();
  // The microphone is never opened in this test, so an inactive consumer takes the driver name as
  // well.
  ASSERT_TRUE(source->addConsumer(mic.get(), false));
  source->setIsFormatProvider(true);
  struct Case {
    // At size 27 the name has 27 - 24 = 3 bytes and no terminating zero, so reading must stop at
    // the block's end and yield "abc".
    std::vector<uint8_t> block;
    std::string want;
  } cases[] = {
      {std::vector<uint8_t>(20, 0), ""},                        // no room for a name
      {FormatBlock("abcdef", 27), "abc"},                       // cut by the block's end
      {FormatBlock(std::string(200, 'n')), std::string(130, 'n')},  // at most 130 bytes
      {FormatBlock("caf\xC3\xA9.so"), "caf\xC3\xA9.so"},        // UTF-8 kept
  };
  // The cases share one microphone, so each name must fully replace the one before: the short last
  // name follows one of 130 bytes and may keep nothing of it.
  for (const Case& c : cases) {
    // A heap copy of exactly the block's size, so a read past it shows under ASan.
    std::vector<uint8_t> exact(c.block);
    exact.shrink_to_fit();
    // A block without room for a name is still accepted and simply leaves the name empty.
    EXPECT_TRUE(source->pushFormat(exact, true));
    EXPECT_EQ(mic->driverLibrary(), c.want);
  }
}

}  // namespace
}  // namespace taliq::media
