/*
 * Checks how the icon file of an application bundle becomes PNG bytes. Helpers build icon families
 * byte by byte and write them into bundles below a temporary home. Run drives one processor to its
 * end while pumping the main loop and gathers the delivered images and the final status; reading
 * problems arrive separately through the error hook in errors_. Images are compared as raw bytes,
 * so a PNG header followed by filler is enough of a picture.
 */
#include "fs/thumbnail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// Highest byte first, as the icon format stores its lengths: 300 becomes 00 00 01 2C.
std::string Be32(uint32_t v) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
  return out;
}

// Each length includes the eight bytes of type and length in front of the data. An element with
// three data bytes gets length 11, and a family holding just that element gets 8 + 11 = 19. Types
// must be four characters long, or the offsets no longer fit.
std::string Family(const std::vector<std::pair<std::string, std::string>>& elements) {
  std::string body;
  for (const auto& [type, data] : elements) {
    body += type + Be32(static_cast<uint32_t>(data.size() + 8)) + data;
  }
  return "icns" + Be32(static_cast<uint32_t>(body.size() + 8)) + body;
}

std::string Png(char fill, size_t size) {
  // The 16 bytes are the PNG signature and the start of the header chunk; the length is explicit
  // because they contain NULs. The result is size + 16 bytes long, and the fill letter tells
  // pictures apart.
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(size, fill);
}

class ThumbnailTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    SetThumbnailErrorHook([this](const std::string& message) { errors_.push_back(message); });
  }
  void TearDown() override {
    // Workers stop before the hook is removed, because a running one could still report an error
    // into this fixture.
    StopThumbnailProcessors();
    SetThumbnailErrorHook(nullptr);
  }

  // A bundle with the given icon files in Contents/Resources/.
  std::string Bundle(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& icons) {
    std::string bundle = (home() / name).string();
    fsys::create_directories(bundle + "/Contents/Resources");
    for (const auto& [file, content] : icons) {
      test::WriteFile(bundle + "/Contents/Resources/" + file, content);
    }
    return bundle;
  }

  struct Outcome {
    std::vector<std::string> images;
    int32_t status = -1;
  };

  // The loop has to turn while the processor works, since the image callback is delivered there.
  // WaitFor joins the thread before the status is read and before the locals it refers to go away.
  // The checks are non-fatal because a fatal assertion cannot be used in a function that returns a
  // value.
  Outcome Run(const std::string& path) {
    Outcome outcome;
    TMacThumbnailProcessor processor(
        path, [&](const std::string& png) { outcome.images.push_back(png); });
    processor.Resume();
    EXPECT_TRUE(loop_.RunUntil([&] { return processor.Finished(); }, 10s));
    processor.WaitFor();
    EXPECT_EQ(processor.FatalException(), nullptr);
    outcome.status = processor.ThumbStatus();
    return outcome;
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread installed_{loop_};
  std::vector<std::string> errors_;
};

// The first four elements hold no PNG and must be passed over without a report. Of the two
// pictures, 416 and 516 bytes long, only the larger is delivered.
TEST_F(ThumbnailTest, LargestPngOfTheFamilyIsHandedOut) {
  std::string ic10 = Png('L', 500);
  std::string bundle = Bundle("Viewer.app", {{"AppIcon.icns", Family({{"TOC ", "toc"},
                                                                      {"icnV", "ver"},
                                                                      {"is32", "rgb"},
                                                                      {"s8mk", "mask"},
                                                                      {"ic07", Png('s', 400)},
                                                                      {"ic10", ic10}})}});
  Outcome outcome = Run(bundle);
  EXPECT_EQ(outcome.images, (std::vector<std::string>{ic10}));
  EXPECT_EQ(outcome.status, 2);
  EXPECT_TRUE(errors_.empty());
}

// The file is chosen first, by size: large.icns has 941 bytes and small.icns 432, while the 5000
// bytes of notes.txt do not count because it is no icon file. The picture then comes from the
// chosen file alone, even though the other one holds an ic10.
TEST_F(ThumbnailTest, OnlyTheLargerIconFileIsRead) {
  std::string from_large = Png('b', 900);
  std::string bundle =
      Bundle("Two.app", {{"small.icns", Family({{"ic10", Png('a', 400)}})},
                         {"large.icns", Family({{"ic07", from_large}, {"TOC ", "t"}})},
                         {"notes.txt", std::string(5000, 'n')}});
  EXPECT_EQ(TMacThumbnailProcessor::LargestIconFile(bundle),
            bundle + "/Contents/Resources/large.icns");
  EXPECT_EQ(Run(bundle).images, (std::vector<std::string>{from_large}));
}

// A bundle without a usable picture is still finished: one call with empty bytes, status 2, so
// a view can mark the item done. What is not a bundle gets no call.
TEST_F(ThumbnailTest, CasesWithoutThumbnail) {
  std::string plain = (home() / "file.app").string();
  test::WriteFile(plain, "not a bundle");
  struct Case {
    const char* what;
    std::string path;
    bool bundle;
  };
  // The bundles are created on disk while this list is built, before the first case runs. The
  // comma expression makes Bare.app and then yields its path. The tiny picture has 284 + 16 = 300
  // bytes and is refused, whereas other tests get 416-byte ones accepted.
  const std::vector<Case> cases = {
      {"raw icons only",
       Bundle("Raw.app", {{"i.icns", Family({{"it32", std::string(600, 'r')}, {"t8mk", "m"}})}}),
       true},
      {"icon too small", Bundle("Tiny.app", {{"i.icns", Family({{"ic10", Png('t', 284)}})}}),
       true},
      {"no icon file", Bundle("Empty.app", {}), true},
      {"no resources folder", (fsys::create_directories(home() / "Bare.app"),
                               (home() / "Bare.app").string()),
       true},
      {"plain file", plain, false},
      {"folder without the extension",
       Bundle("Folder", {{"i.icns", Family({{"ic10", Png('f', 400)}})}}), false},
      {"extension in capitals", Bundle("Caps.APP", {{"i.icns", Family({{"ic10", Png('c', 400)}})}}),
       false},
      {"missing path", (home() / "gone.app").string(), false},
  };
  for (const Case& c : cases) {
    Outcome outcome = Run(c.path);
    // A list with one empty string stands for one call without a picture, an empty list for no
    // call at all.
    EXPECT_EQ(outcome.images, c.bundle ? std::vector<std::string>{""} : std::vector<std::string>{})
        << c.what;
    EXPECT_EQ(outcome.status, c.bundle ? 2 : 0) << c.what;
  }
  EXPECT_TRUE(errors_.empty());
}

// The picture sits between unknown elements, so reading has to continue past the first one to find
// it.
TEST_F(ThumbnailTest, UnknownElementIsReportedAndTheRestIsRead) {
  std::string png = Png('u', 400);
  std::string bundle = Bundle(
      "Odd.app",
      {{"i.icns", Family({{"zzzz", "?"}, {"ic09", png}, {"zzzz", "!"}, {"yyyy", "."}})}});
  EXPECT_EQ(Run(bundle).images, (std::vector<std::string>{png}));
  // One report per file, naming the first unknown type.
  EXPECT_EQ(errors_, (std::vector<std::string>{"Unsupported \".HCNS\" format - zzzz"}));
}

TEST_F(ThumbnailTest, AFamilyOfManyUnknownTypesGivesOneReport) {
  std::string elements;
  // Each element is a bare eight-byte header with a type of its own. The family is 8 + 20000 * 8 =
  // 160008 bytes long, and reporting per type would give 20000 messages.
  for (uint32_t i = 0; i < 20000; ++i) elements += Be32(0x80000000u + i) + Be32(8);
  std::string family = "icns" + Be32(static_cast<uint32_t>(8 + elements.size())) + elements;
  Outcome outcome = Run(Bundle("Many.app", {{"i.icns", family}}));
  EXPECT_EQ(outcome.images, std::vector<std::string>{""});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(errors_.size(), 1u);
}

TEST_F(ThumbnailTest, MalformedFamilyGivesOneReportAndNoThumbnail) {
  // The unknown zzzz is worth a report by itself, yet each damaged variant must end with one
  // report in total.
  std::string good = Family({{"zzzz", "?"}, {"ic10", Png('m', 400)}});
  // The family header still claims 441 bytes while only 431 are left.
  std::string cut = good.substr(0, good.size() - 10);
  std::string bad_length = good;
  // Offset 12 is the first element's length field, after 8 bytes of family header and 4 of type. A
  // length of 3 is less than the element's own header; following it from offset 8 would lead to
  // 11, back inside that header.
  bad_length.replace(12, 4, Be32(3));
  for (const std::string& content : {cut, bad_length, std::string("ICNS") + good.substr(4)}) {
    errors_.clear();
    Outcome outcome = Run(Bundle("Broken.app", {{"i.icns", content}}));
    EXPECT_EQ(outcome.images, std::vector<std::string>{""});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(errors_.size(), 1u);
  }
}

TEST_F(ThumbnailTest, StartedWorkersDeliverOnTheMainThread) {
  std::string png = Png('w', 400);
  std::string bundle = Bundle("Async.app", {{"i.icns", Family({{"ic08", png}})}});
  std::vector<std::string> images;
  for (int i = 0; i < 3; ++i) {
    // The callbacks run on the loop's thread, so three workers can add to images without a lock.
    MacOSResourceToBitmap(bundle, [&](const std::string& image) { images.push_back(image); });
  }
  ASSERT_TRUE(loop_.RunUntil([&] { return images.size() == 3; }, 10s));
  EXPECT_EQ(images[2], png);
  // Stopping a worker that is still waiting delivers nothing.
  MacOSResourceToBitmap(bundle, [&](const std::string& image) { images.push_back(image); });
  // The loop has not been pumped since this worker started, so its image is still undelivered and
  // the stop must discard it. The 100 ms afterwards give a stray delivery time to show up as a
  // fourth image.
  StopThumbnailProcessors();
  loop_.RunUntil([] { return false; }, 100ms);
  EXPECT_EQ(images.size(), 3u);
}

}  // namespace
}  // namespace taliq
