// The genre table of the library thread and the genre text of an audio record.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "library/scan_run.h"
#include "tests/library/scan_fixture.h"

namespace taliq::library {
namespace {

class GenreTest : public test_support::ScanFixture {
 protected:
  // Members are built in the order they are declared, so options_ and thread_ exist before run_
  // receives them. Keep that order.
  GenreTest() : thread_(*node_, Options(Scan())), run_(thread_, *node_, options_) {}
  LibraryScanOptions options_ = Options(Scan());
  tsync thread_;
  ScanRun run_;
};

// The set drops repeats, so a size of 5 proves five different artists. Empty text gives an empty
// set.
std::set<std::string> Split(const std::string& text) {
  std::set<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) out.insert(part);
  return out;
}

TEST_F(GenreTest, SerialisedArtistsOfAGenre) {
  run_.add_keyword_genre("Jazz", "Solo Artist");
  // The only artist of the genre is the one asked about, who is left out, so nothing remains. Case
  // is ignored for both names.
  EXPECT_EQ(run_.serialize_top_keyword_genre("jazz", "solo artist"), "");

  const std::set<std::string> others = {"a1", "a2", "a3", "a4", "a5", "a6", "a7"};
  for (const std::string& artist : others) run_.add_keyword_genre("Rock", artist);
  run_.add_keyword_genre("Rock", "Me");
  // Both spellings join into one entry with count 2, which moves ahead of the seven artists added
  // once each. Jazz came first, so this genre has index 1.
  run_.add_keyword_genre("ROCK", "me");
  ASSERT_EQ(run_.keywords_genre.size(), 2u);
  EXPECT_EQ(run_.keywords_genre[1].artists.front().text, "me");
  EXPECT_EQ(run_.keywords_genre[1].artists.front().count, 2u);
  std::set<std::string> seen;
  for (int i = 0; i < 40; ++i) {
    const auto picked = Split(run_.serialize_top_keyword_genre("Rock", "Me"));
    ASSERT_EQ(picked.size(), 5u);
    for (const std::string& artist : picked) {
      EXPECT_TRUE(others.count(artist)) << artist;
      seen.insert(artist);
    }
  }
  EXPECT_GT(seen.size(), 5u);  // the five change from call to call

  struct Ignored {
    std::string genre, artist;
  };
  // One-character names and "unknown" in any case are refused, for genre and artist alike. Both
  // Pop rows fail by their artist, so no empty Pop genre is made and the count stays 2.
  const Ignored ignored[] = {{"x", "Long Name"}, {"Pop", "y"}, {"Unknown", "Band"}, {"Pop", "UNKNOWN"}};
  for (const Ignored& i : ignored) run_.add_keyword_genre(i.genre, i.artist);
  EXPECT_EQ(run_.keywords_genre.size(), 2u);
  EXPECT_EQ(run_.serialize_top_keyword_genre("unknown", "a1"), "");
}

}  // namespace
}  // namespace taliq::library
