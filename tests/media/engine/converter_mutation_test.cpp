// Seeded mutation tests of the converter's readers of caller-given text:
// stream map lines, the input labels of complex filter graphs, and whole
// complex graph descriptions through a set-up. Run in the AddressSanitizer
// stage; a failure names its seed (tests/support/mutation.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/engine/avlib.h"
#include "media/engine/converter_specifiers.h"
#include "tests/media/engine/converter_fixtures.h"
#include "tests/media/engine/converter_probe.h"
#include "tests/media/engine/libs_held.h"
#include "tests/support/mutation.h"

namespace taliq::media::engine {
namespace {

// Opens the four-stream fixture once for each test and builds the tables that the label reader
// expects, without a converter. The context belongs to ctx_; the file and stream entries only
// borrow from it.
class ConverterMutationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(av.avformat_open_input(&ctx_, test::ConverterMedia::Get().four_streams.c_str(),
                                     nullptr, nullptr),
              0);
    // Stream kinds and other parameters may be incomplete after opening; this reads ahead to fill
    // them in before specifiers are matched against them.
    ASSERT_GE(av.avformat_find_stream_info(ctx_, nullptr), 0);
    files_.push_back(std::make_unique<InputFile>());
    files_[0]->ctx = ctx_;
    for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
      streams_.push_back(std::make_unique<InputStream>());
      streams_.back()->st = ctx_->streams[i];
    }
  }
  void TearDown() override {
    // Detaches the borrowed context before it is closed, because files_ is destroyed only after
    // TearDown and would otherwise still point to freed memory.
    files_[0]->ctx = nullptr;
    av.avformat_close_input(&ctx_);
  }
  // Declared first, so it is constructed before the other members and destroyed after them.
  test::LibsHeld libs_;
  AVFormatContext* ctx_ = nullptr;
  std::vector<std::unique_ptr<InputFile>> files_;
  std::vector<std::unique_ptr<InputStream>> streams_;
};

TEST_F(ConverterMutationTest, StreamMapLines) {
  const std::vector<std::string> valid = {
      "0",           "0:a",     "0:v:1", "0x0:a:0",        "00:V", "0:#0x2",
      "0:m:title:x", "0:p:1:v", "0:i:3", "0:disp:default", "0:u",  "0:a:#1"};
  // There is a single input, so 0 is the only file index that a mutated line can use with success.
  AVFormatContext* const inputs[] = {ctx_};
  taliq::test::RunMutations(valid, [&](const std::string& line) {
    std::vector<AVStreamMap> maps;
    try {
      ResolveStreamMapLine(line, inputs, maps);
    } catch (const ConvertError& e) {
      // A bad file index is the only refusal allowed, and rfind at position 0 tests for the
      // prefix. Any other kind of exception escapes and fails the test.
      EXPECT_EQ(std::string(e.what()).rfind("Invalid input file index:", 0), 0u) << line;
      return;
    }
    // A line may match nothing or several streams, but not the same one twice: with four streams
    // the limit is four maps.
    EXPECT_LE(maps.size(), ctx_->nb_streams) << line;
    for (const AVStreamMap& map : maps) {
      EXPECT_EQ(map.file_index, 0);
      // The cast turns a negative index into a very large number, so one comparison covers both
      // ends of the range.
      EXPECT_LT(static_cast<unsigned>(map.stream_index), ctx_->nb_streams);
      EXPECT_EQ(map.stream_index, map.sync_stream_index);
    }
  });
}

TEST_F(ConverterMutationTest, FilterLabels) {
  const std::vector<std::string> valid = {"0:v", "0:a:1",         "0x0:v:0", "0:v:#1",
                                          "0",   "0:a:m:title:x", "0:#3"};
  taliq::test::RunMutations(valid, [&](const std::string& label) {
    // Each label is tried for both kinds. "0:v" asked for as audio, for instance, can pass only by
    // throwing, since a returned stream must have the requested type.
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
      try {
        const size_t index = ResolveFilterLabel(label, type, files_, streams_);
        ASSERT_LT(index, streams_.size()) << label;
        EXPECT_EQ(streams_[index]->st->codecpar->codec_type, type) << label;
      } catch (const ConvertError& e) {
        const std::string message = e.what();
        EXPECT_TRUE(message == "Invalid file index in filtergraph description" ||
                    message == "Steram specifier in filtergraph description")
            << message;
      }
    }
  });
}

// Whole descriptions through the set-up and a full configuration: every
// outcome is a completed set-up or one reported error, and the converter
// stays usable.
TEST(ConverterGraphMutationTest, ComplexDescriptions) {
  const test::ConverterMedia& media = test::ConverterMedia::Get();
  // One converter takes all the mutated descriptions in turn, so state left behind by a failed
  // set-up would disturb the ones that follow.
  test::ProbedConverter c;
  c.InputFiles() = {media.four_streams};
  c.OutputFiles() = {(media.folder / "mutated.mkv").string()};
  c.at_transcode = [](test::ProbedConverter& p) {
    for (auto& fg : p.Tables().filtergraphs) {
      // A graph is configured only when all its outputs have an output stream. The return value is
      // ignored because a mutated description may well fail here; the test looks for memory errors
      // and lost outcomes.
      bool bound = true;
      for (auto& output : fg->outputs) bound = bound && output->ost != nullptr;
      if (bound) p.configure_filtergraph(*fg);
    }
  };
  const std::vector<std::string> valid = {"[0:v:1]scale=212:120",
                                          "[0:a:0][0:a:1]amix=inputs=2",
                                          "[0:v]split[a][b];[a][b]hstack",
                                          "hflip",
                                          "[0:v:0]null[out]",
                                          "anullsrc=sample_rate=8000"};
  taliq::test::RunMutations(
      valid,
      [&](const std::string& description) {
        c.ConvertOptions().FilterOptions().ComplexFilters = {description};
        const size_t errors = c.errors().size();
        const int completions = c.completions();
        ASSERT_TRUE(c.RunToEnd()) << description;
        // Each run must add exactly one outcome. With 5 errors and 10 completions before, the sum
        // afterwards has to be 16, so a run that reports nothing, or both an error and a
        // completion, fails.
        EXPECT_EQ(c.errors().size() + static_cast<size_t>(c.completions()),
                  errors + static_cast<size_t>(completions) + 1)
            << description;
      },
      1500);
}

}  // namespace
}  // namespace taliq::media::engine
