// Seeded mutations of regular-expression patterns: whatever the pattern, compiling either
// succeeds or gives one of the compile errors, and a compiled pattern's matches and rewrites
// stay within the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/base/re.h"
#include "media/base/utf.h"
#include "tests/support/mutation.h"

namespace taliq::media::re {
namespace {

bool IsCompileError(int32_t code) {
  return code == kReNoOuterGroup || (code <= kReOpenBrace && code >= kReEmptyClass);
}

TEST(MediaRegexMutation, Compiler) {
  const std::vector<std::string> valid = {
      ".*server_port=([0-9]*)-([0-9]*)",
      "\\*(.*)\\*(.*)\\*(.*)",
      "[0-9]*",
      "-[0-9]*",
      "=.*",
      "^(a|bc|[^x-z]){2,3}\\1$",
      "x{ 1 , 4 }[]a-]?\\.\\{\\|",
      "((a)b|c+)*d\\2",
  };
  const std::u16string texts[] = {
      u"RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971",
      u"*/live*5GK2JQ0*rtp://127.0.0.7:5004/",
      u"abcbcaxyzd{|.",
      u"",
  };
  test::RunMutations(valid, [&](const std::string& bytes) {
    const std::u16string pattern = UTF82UTF16(bytes);
    unaExpression expression;
    const int32_t code = parse(pattern, expression);
    if (code != 0) {
      ASSERT_TRUE(IsCompileError(code)) << code;
      return;
    }
    for (const std::u16string& text : texts) {
      int32_t length = -1;
      const int32_t at = rematch(expression.get(), text, length, 1);
      if (at == kReNoMatch) continue;
      ASSERT_GE(at, 1);
      ASSERT_GE(length, 0);
      ASSERT_LE(at - 1 + length, static_cast<int32_t>(text.size()));
      std::u16string result;
      replace(expression.get(), text, u"<\\1|\\2|\\9|\\x>", result, true, 1);
      // Each replaced match is at least one unit long and the template adds at most the text
      // twice over plus its own 12 units.
      ASSERT_LE(result.size(), text.size() * 3 + 12 * (text.size() + 1));
    }
  });
}

}  // namespace
}  // namespace taliq::media::re
