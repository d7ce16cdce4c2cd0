// The G.722.1 coder objects answer as a coder over an absent library: every geometry is
// refused with the not-available message and no data ever comes out.
#include "media/base/g7221.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace taliq::media {
namespace {

class Watching : public unaG7221Decoder {
 public:
  using unaG7221Decoder::unaG7221Decoder;
  int32_t notifications = 0;

 protected:
  void notify(const void*, int32_t) override { ++notifications; }
};

TEST(G7221, CodersAnswerNotAvailable) {
  EXPECT_FALSE(g7221Available());
  unaPtr<unaG7221Encoder> encoder(unaNew<unaG7221Encoder>(16000, 24000));
  unaPtr<Watching> decoder(unaNew<Watching>(16000, 24000));
  for (unaG7221Coder* coder :
       {static_cast<unaG7221Coder*>(encoder.get()), static_cast<unaG7221Coder*>(decoder.get())}) {
    EXPECT_EQ(coder->lastError(), "G.722.1 coding is not available");
    EXPECT_FALSE(coder->init(16000, 24000));
    EXPECT_FALSE(coder->init(32000, 48000));
    EXPECT_EQ(coder->chunkSize(), 0);
    EXPECT_EQ(coder->framesize(), 0);
    EXPECT_EQ(coder->number_of_16bit_words_per_frame(), 0);
    const std::vector<uint8_t> data(4000, 0x55);
    EXPECT_EQ(coder->write(data.data(), static_cast<int32_t>(data.size())), 0);
    EXPECT_EQ(coder->write(nullptr, 0), 0);
  }
  EXPECT_EQ(decoder->notifications, 0);
}

}  // namespace
}  // namespace taliq::media
