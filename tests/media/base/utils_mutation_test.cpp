// Seeded mutations of the lenient UTF-8 reader and the number parser: whatever the bytes, they
// stay within their input and agree with their own narrower forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/base/numbers.h"
#include "media/base/utf.h"
#include "tests/support/mutation.h"

namespace taliq::media {
namespace {

TEST(MediaUtilsMutation, Utf8Reader) {
  const std::vector<std::string> valid = {"plain ascii",
                                          "caf\xC3\xA9 \xE2\x82\xAC",
                                          "\xF0\x9F\x98\x80\xF0\x9F\x98\x81",
                                          "\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80",
                                          "\xFE\xFF\xC0\x80",
                                          ""};
  test::RunMutations(valid, [](const std::string& bytes) {
    const std::u16string units = UTF82UTF16(bytes);
    // At most one unit per byte, except four-byte leads that make two units.
    ASSERT_LE(units.size(), bytes.size());
    // Back to UTF-8: at most six bytes per unit.
    const std::string again = UTF162UTF8(units);
    ASSERT_LE(again.size(), units.size() * 6);
  });
}

TEST(MediaUtilsMutation, NumberParser) {
  const std::vector<std::string> valid = {"12345", " $1F ", "0x7fffffff",          "1Fh", "--5",
                                          "-+005", "12.5",  "9223372036854775807", "zz"};
  test::RunMutations(valid, [](const std::string& text) {
    for (uint32_t radix : {2u, 10u, 16u, 20u, 36u}) {
      for (bool ignore : {false, true}) {
        const int64_t wide = str2intInt64(text, -99, radix, ignore);
        ASSERT_EQ(str2intInt(text, -99, radix, ignore), static_cast<int32_t>(wide));
        ASSERT_EQ(str2intUnsigned(text, static_cast<uint32_t>(-99), radix, ignore),
                  static_cast<uint32_t>(wide));
        // A parse that succeeds without ignoring errors gives the same when ignoring them.
        const int64_t strict = str2intInt64(text, -98, radix, false);
        if (strict != -98 && !ignore) {
          ASSERT_EQ(str2intInt64(text, -98, radix, true), strict);
        }
      }
    }
  });
}

}  // namespace
}  // namespace taliq::media
