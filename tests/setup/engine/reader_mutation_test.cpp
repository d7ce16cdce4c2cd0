// Seeded mutations of the readers of outside input: the catalogue, the
// "version.ini" record and the release notes' fix-up. Each mutant (bit
// flips, truncations, number edits, splices, deep nesting) must be read
// without a crash (the sanitizer stage runs this suite) and whatever is
// taken must still pass the checks. A failure names its seed; set
// TALIQ_MUTATION_SEED to replay one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "setup/engine/catalogue.h"
#include "foundation/ini_file.h"
#include "setup/engine/version_rules.h"

namespace taliq::setup {
namespace {

// Number of seeds tried by each test when no replay seed is set: 0 up to 2999.
constexpr uint32_t kMutants = 3000;

// Pieces of both formats, XML and ini, so one mutator serves every test. The closing and opening
// tags land in odd places and make the nesting uneven.
const char* const kTokens[] = {
    "<software>", "</software>", "<application ", "</application>", "<description>",
    "</description>", "id=\"", "size_mac=\"", "macsize=\"", "filename_mac=\"", "\"", ">",
    "&lt;", "&gt;", "&amp;", "<img src=\"/dev/zero\">", "[", "]", "=", "\n", "\r\n",
    "<!--", "-->", "<![CDATA[", "]]>", "99999999999", "-1", "0",
};

// One mutant of `base`, chosen by `rng`.
std::string Mutate(const std::string& base, std::mt19937& rng) {
  // The same seed gives the same mutant, as the sequence of mt19937 is fixed by the standard.
  // Adding, removing or reordering a draw from rng changes what every recorded seed stands for.
  std::string text = base;
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    // Read again for each edit, since the one before may have changed the length. Empty text gets
    // position 0, because a remainder by zero is undefined.
    const size_t size = text.size();
    const size_t at = size == 0 ? 0 : rng() % size;
    switch (rng() % 6) {
      case 0:  // bit flip
        if (size > 0) text[at] = static_cast<char>(text[at] ^ (1 << (rng() % 8)));
        break;
      case 1:  // truncation
        // Keeps the first at bytes, so at least one byte goes unless the text is already empty;
        // position 0 leaves nothing.
        text.resize(at);
        break;
      case 2: {  // a number made huge, negative or empty
        // The search runs forward from at, so a hit inside a number replaces only its tail: "1200"
        // entered at its third digit can become "12-7". With no digit ahead the edit does nothing.
        const size_t digit = text.find_first_of("0123456789", at);
        if (digit == std::string::npos) break;
        const size_t end = text.find_first_not_of("0123456789", digit);
        // 4294967296 is one more than 32 unsigned bits hold, and the last number is too large for
        // 64 bits.
        static const char* const kNumbers[] = {"", "0", "-7", "4294967296", "99999999999999999999"};
        text.replace(digit, (end == std::string::npos ? text.size() : end) - digit,
                     kNumbers[rng() % 5]);
        break;
      }
      case 3: {  // splice: a piece of the text copied elsewhere
        if (size == 0) break;
        const size_t from = rng() % size;
        // The length runs from 0 to all that is left after from, so the copy stays within the
        // text.
        const size_t length = rng() % (size - from + 1);
        text.insert(rng() % (text.size() + 1), text.substr(from, length));
        break;
      }
      case 4: {  // a token of the formats
        // One time in eight a single NUL byte goes in. It is built by count, because a string made
        // from a C literal would end before it.
        const std::string token = rng() % 8 == 0 ? std::string(1, '\0')
                                                 : std::string(kTokens[rng() % std::size(kTokens)]);
        text.insert(at, token);
        break;
      }
      default: {  // a range removed
        if (size == 0) break;
        text.erase(at, rng() % (size - at + 1));
        break;
      }
    }
  }
  return text;
}

// The seeds to run: one replayed seed, or all of them.
std::vector<uint32_t> Seeds() {
  // A replay runs this one seed, which may lie beyond the usual range. Text that does not start
  // with a number reads as 0.
  if (const char* replay = std::getenv("TALIQ_MUTATION_SEED")) {
    return {static_cast<uint32_t>(std::strtoul(replay, nullptr, 10))};
  }
  std::vector<uint32_t> seeds(kMutants);
  for (uint32_t i = 0; i < kMutants; ++i) seeds[i] = i;
  return seeds;
}

// Holds applications at three depths: directly in the root, in a nested software element and under
// an unrelated element. The last one has no full name and no description.
const std::string kCatalogue =
    "<?xml version=\"1.0\"?><software>"
    "<application id=\"0\" name=\"update\" fullname=\"&lt;b&gt;Taliq Software&lt;/b&gt; Update\" "
    "version=\"1.3.0\" filename_mac=\"setup.zip\" size_mac=\"1200\" macsize=\"4000\">"
    "<description>&lt;b&gt;Update&lt;/b&gt; notes</description></application>"
    "<software><application id=\"5\" name=\"files\" fullname=\"Files\" version=\"1.3.7\" "
    "filename_mac=\"files.zip\" size_mac=\"300\" macsize=\"900\"><description><p>x</p>"
    "</description></application></software>"
    "<other><application id=\"2\" name=\"contacts\" version=\"1.0.0\" filename_mac=\"c.zip\" "
    "size_mac=\"1\" macsize=\"1\"/></other></software>";

TEST(ReaderMutationTest, CatalogueEntriesAlwaysPassTheChecks) {
  // The unchanged text must be accepted; otherwise the mutants could all be refused and the loop
  // would check nothing.
  ASSERT_TRUE(ParseCatalogue(kCatalogue).ok);
  for (const uint32_t seed : Seeds()) {
    std::mt19937 rng(seed);
    const std::string mutant = Mutate(kCatalogue, rng);
    const CatalogueResult r = ParseCatalogue(mutant);
    for (const TRemoteApplicationInfo& entry : r.entries) {
      const TZEMApplication* row = FindApplication(entry.id);
      // Ends the whole test on a null row, since the next check reads through it.
      ASSERT_NE(row, nullptr) << "seed " << seed;
      EXPECT_EQ(entry.Name, row->key) << "seed " << seed;
      EXPECT_TRUE(ParseVersion(entry.Version)) << "seed " << seed;
      EXPECT_TRUE(IsPlainFileName(entry.Filename)) << "seed " << seed;
      EXPECT_FALSE(IsEngineFileName(entry.Filename)) << "seed " << seed;
      EXPECT_GT(entry.FileSize, 0) << "seed " << seed;
      EXPECT_LE(entry.FileSize, INT32_MAX) << "seed " << seed;
      EXPECT_GE(entry.OriginalSize, 0) << "seed " << seed;
      // Run only to see that it survives notes from a mutant; the result is not looked at.
      FixupHTML(entry.UpdateNotes);
    }
    // A refusal must be complete: no entries kept, and a reason given.
    if (!r.ok) {
      EXPECT_TRUE(r.entries.empty()) << "seed " << seed;
      EXPECT_FALSE(r.error.empty()) << "seed " << seed;
    }
    // Stops at the first bad seed, so that one fault does not fill the log with thousands of
    // reports.
    if (HasFailure()) {
      std::fprintf(stderr, "failing seed %u (TALIQ_MUTATION_SEED=%u)\n", seed, seed);
      return;
    }
  }
}

TEST(ReaderMutationTest, IniReadsAndWritesBackWhatItTook) {
  // Mixes both line endings, spaces around the equals sign and a comment.
  const std::string base =
      "; record\n[update]\nid=0\nversion=1.3.0\n\n[files]\r\nid = 5\r\nversion=1.2.0\r\n"
      "[setup]\nversion=1.0.0\n";
  for (const uint32_t seed : Seeds()) {
    std::mt19937 rng(seed);
    const std::string mutant = Mutate(base, rng);
    IniFile ini;
    if (!ini.Parse(mutant)) {
      EXPECT_TRUE(ini.Sections().empty()) << "seed " << seed;
    } else {
      // What was taken writes out and reads back the same.
      IniFile back;
      EXPECT_TRUE(back.Parse(ini.Text())) << "seed " << seed;
      // Compares the two written forms and not the mutant, so the layout of the input need not
      // survive, only what was taken from it.
      EXPECT_EQ(back.Text(), ini.Text()) << "seed " << seed;
      // The base already has an update section, so the rename usually meets a name in use. Only
      // survival is tested here.
      ini.RenameSection("setup", "update");
    }
    if (HasFailure()) {
      std::fprintf(stderr, "failing seed %u (TALIQ_MUTATION_SEED=%u)\n", seed, seed);
      return;
    }
  }
}

TEST(ReaderMutationTest, NotesFixupNeverGrows) {
  const std::string base =
      "<description>&lt;b&gt;Files&lt;/b&gt; 1.3.0&lt;br&gt;&lt;img src=\"x\"&gt;&amp;lt;"
      "</description>";
  for (const uint32_t seed : Seeds()) {
    std::mt19937 rng(seed);
    const std::string mutant = Mutate(base, rng);
    const std::string fixed = FixupHTML(mutant);
    // Unescaping shortens text: four characters of an escaped less-than sign become one.
    EXPECT_LE(fixed.size(), mutant.size()) << "seed " << seed;
    // Covers the doubly escaped sign at the end of the base too: undoing only its outer layer
    // would leave an escaped one behind and fail here.
    EXPECT_EQ(fixed.find("&lt;"), std::string::npos) << "seed " << seed;
    if (HasFailure()) {
      std::fprintf(stderr, "failing seed %u (TALIQ_MUTATION_SEED=%u)\n", seed, seed);
      return;
    }
  }
}

}  // namespace
}  // namespace taliq::setup
