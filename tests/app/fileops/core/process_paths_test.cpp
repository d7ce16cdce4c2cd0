// The path arithmetic of the worker: destinations by prefix only, numbered
// names, and entries a contact sends, which never leave the receiving folder.
#include "app/fileops/core/process_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/mutation.h"

namespace taliq::fileops {
namespace {

TEST(ProcessPathsTest, CombineRewritesTheLeadingLinkOnly) {
  const std::vector<std::string> originals = {"/d/Photos", "/d/a.txt"};
  const std::vector<std::string> changed = {"/d/Photos (1)", "/d/a (1).txt"};
  struct Case {
    std::string source, item, destination, expected;
  };
  for (const Case& c : {
           Case{"/d/", "/d/Photos/x.jpg", "/d/", "/d/Photos (1)/x.jpg"},
           Case{"/d/", "/d/a.txt", "/d/", "/d/a (1).txt"},
           // Case matters, and a name that only begins like a link is not one.
           Case{"/d/", "/d/photos/x.jpg", "/d/", "/d/photos/x.jpg"},
           Case{"/d/", "/d/Photos2/x.jpg", "/d/", "/d/Photos2/x.jpg"},
           // A later occurrence of a link stays as it is.
           Case{"/s/", "/s/in/d/Photos/y", "/d/", "/d/in/d/Photos/y"},
           Case{"/s/", "/s/b.txt", "/out/", "/out/b.txt"},
       }) {
    EXPECT_EQ(CombineSourceToDestination(c.source, c.item, c.destination, originals, changed),
              c.expected)
        << c.item;
  }
}

TEST(ProcessPathsTest, NumberedNames) {
  EXPECT_EQ(NumberedName("/a/notes.md", 2), "/a/notes (2).md");
  EXPECT_EQ(NumberedName("/a/Music", 1), "/a/Music (1)");
  EXPECT_EQ(NumberedName("/a/archive.tar.gz", 3), "/a/archive.tar (3).gz");
  EXPECT_EQ(ExtractFilePathDropDelim("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(ExtractFilePathDropDelim("c.txt"), "");
}

TEST(ProcessPathsTest, ConfinedEntries) {
  struct Case {
    std::string entry;
    std::optional<std::string> expected;
  };
  for (const Case& c : {Case{"Album/Disc 1", "Album/Disc 1"}, Case{"a\\b\\c.txt", "a/b/c.txt"},
                        Case{"folder/", "folder"}, Case{"../x", std::nullopt},
                        Case{"a/../../x", std::nullopt}, Case{"/etc/passwd", std::nullopt},
                        Case{"\\server\\x", std::nullopt}, Case{"a//b", std::nullopt},
                        Case{"./a", std::nullopt}, Case{"", std::nullopt},
                        Case{std::string("a\0b", 3), std::nullopt}}) {
    EXPECT_EQ(ConfinedEntry(c.entry), c.expected) << c.entry;
  }
}

// Whatever a contact sends, an accepted entry is relative, has no empty,
// "." or ".." element and no NUL.
TEST(ProcessPathsMutationTest, ConfinedEntriesNeverEscape) {
  const std::vector<std::string> valid = {"Album/Disc 1/01 Intro.ogg", "a\\b\\..\\c",
                                          "notes/2024/plan.md", "../up", "x/./y"};
  test::RunMutations(valid, [](const std::string& entry) {
    const std::optional<std::string> confined = ConfinedEntry(entry);
    if (!confined) return;
    ASSERT_FALSE(confined->empty());
    EXPECT_NE(confined->front(), '/');
    EXPECT_EQ(confined->find('\0'), std::string::npos);
    EXPECT_EQ(confined->find('\\'), std::string::npos);
    size_t start = 0;
    while (start <= confined->size()) {
      size_t end = confined->find('/', start);
      if (end == std::string::npos) end = confined->size();
      const std::string element = confined->substr(start, end - start);
      EXPECT_TRUE(!element.empty() && element != "." && element != "..") << *confined;
      start = end + 1;
    }
  });
}

}  // namespace
}  // namespace taliq::fileops
