// Seeded mutations of every fixture (bit flips, truncations, length-field edits, splices) and
// huge declared lengths, through every reader and the probe in both modes. Each family runs in
// a child process under a memory budget, and each read of a file by every reader must end
// within a time bound, without a sanitizer report; a failure names the seed to replay with
// TALIQ_MUTATION_SEED=<seed> (and TALIQ_MUTATION_ROUNDS=1).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "library/media/id3v2.h"
#include "library/media_probe.h"
#include "library/media_reading.h"
#include "tests/library/bounded_run.h"
#include "tests/library/media_fixtures.h"

namespace taliq {
namespace {

using test::Be;
using test::Le;
using test::MediaCorpus;

uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : fallback;
}

std::string Mutate(const std::string& in, const std::string& other, std::mt19937& rng) {
  std::string s = in;
  if (s.empty()) return s;
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  // Most headers and tags live in the first and last few KiB.
  auto where = [&]() {
    const size_t window = std::min<size_t>(s.size(), 8192);
    return pick(2) ? pick(window) : s.size() - 1 - pick(window);
  };
  switch (pick(4)) {
    case 0:
      for (int i = 0, n = 1 + static_cast<int>(pick(8)); i < n; ++i) s[where()] ^= static_cast<char>(1 << pick(8));
      break;
    case 1:
      s.resize(pick(s.size()));
      break;
    case 2: {
      static const uint32_t kValues[] = {0, 1, 7, 8, 0x7F, 0x80, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
      const uint32_t v = kValues[pick(std::size(kValues))];
      const size_t at = where();
      const std::string field = pick(2) ? Le(v, 4) : Be(v, 4);
      s.replace(at, std::min<size_t>(4, s.size() - at), field.substr(0, std::min<size_t>(4, s.size() - at)));
      break;
    }
    default: {
      const size_t cut = pick(s.size());
      const size_t from = other.empty() ? 0 : pick(other.size());
      s = s.substr(0, cut) + other.substr(from);
      break;
    }
  }
  return s;
}

// The memory every reader together may use on one file, and the time one file may take.
constexpr uint64_t kReaderBudget = 256ull << 20;
constexpr auto kReadLimit = std::chrono::seconds(20);
// A family's whole run.
constexpr auto kFamilyLimit = std::chrono::seconds(600);

// Runs `body` in a child under the readers' memory budget; fails the test when it did not end
// well.
void Bounded(const std::function<void()>& body) {
  const std::string verdict = test::RunBounded(body, kReaderBudget, kFamilyLimit);
  EXPECT_EQ(verdict, "");
}

// Every reader and both probe modes on `path`, whatever its extension, within kReadLimit.
void ReadEverything(const std::string& path, const std::string& ext) {
  const auto begun = std::chrono::steady_clock::now();
  MediaReaders readers;
  for (const char* e : {".mp3", ".aac", ".flac", ".ape", ".mpc", ".ogg", ".vqf", ".wav", ".wma",
                        ".jpg", ".psd", ".psp", ".mp4", ".mov", ".flv", ".avi"}) {
    ReadForLibrary(readers, path, e);
  }
  readers.aac.ReadFromFile(path);
  ProbeMediaFile(path, false).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  ProbeMediaFile(path, true).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)ext;
  EXPECT_LT(std::chrono::steady_clock::now() - begun, kReadLimit) << "the readers took too long";
}

// Mutates each of `names` for the configured number of rounds.
void MutateFixturesHere(const std::vector<std::string>& names) {
  MediaCorpus& c = MediaCorpus::Get();
  const uint32_t rounds = EnvNumber("TALIQ_MUTATION_ROUNDS", 20);
  const uint32_t base = EnvNumber("TALIQ_MUTATION_SEED", 20261214);
  std::vector<std::string> corpus;
  for (const std::string& name : names) corpus.push_back(test::ReadFileBytes(c[name]));
  test::TempDir dir;
  for (size_t f = 0; f < names.size(); ++f) {
    const std::string ext = names[f].substr(names[f].rfind('.'));
    const std::string path = dir / ("mutant" + ext);
    for (uint32_t round = 0; round < rounds; ++round) {
      const uint32_t seed = base + static_cast<uint32_t>(f) * 1000 + round;
      std::mt19937 rng(seed);
      test::WriteFileBytes(path, Mutate(corpus[f], corpus[(f + 1 + round) % corpus.size()], rng));
      SCOPED_TRACE("fixture " + names[f] + " seed " + std::to_string(seed));
      std::fprintf(stderr, "mutation %s seed %u\n", names[f].c_str(), seed);
      ReadEverything(path, ext);
    }
  }
}

// The same in a child under the readers' memory budget; the fixtures are made before it starts.
void MutateFixtures(const std::vector<std::string>& names) {
  MediaCorpus& c = MediaCorpus::Get();
  for (const std::string& name : names) c[name];
  Bounded([&] { MutateFixturesHere(names); });
}

// One test per family, so that each process makes only the fixtures it mutates.
TEST(MediaMutation, AudioFixtures) {
  MutateFixtures({"pcm.wav", "cbr_v23.mp3", "vbr_v1.mp3", "v24.mp3", "v23_v1.mp3", "adts.aac",
                  "first.flac", "last.flac", "vorbis.ogg", "audio.wma", "sv8.mpc"});
}

TEST(MediaMutation, ImageFixtures) {
  MutateFixtures({"image.png", "image.gif", "image.bmp", "image.pcx", "grey.tiff",
                  "grey_be.tiff", "photo.jpg", "image.psd"});
}

TEST(MediaMutation, VideoFixtures) {
  MutateFixtures({"front.mp4", "back.mp4", "front.mov", "video.flv", "video.avi"});
}

TEST(MediaMutation, EveryFixtureIsMutated) {
  std::vector<std::string> all = MediaCorpus::Get().names();
  EXPECT_EQ(all.size(), 11u + 8u + 5u + 1u) << "a new fixture needs a family above";
}

TEST(MediaMutation, HugeDeclaredLengths) {
  const std::string ff = Be(0xFFFFFFFFu, 4);
  const std::string frame = [] {
    std::string f("\xFF\xFB\x90\x64", 4);
    f.resize(417, 'x');
    return f;
  }();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"id3v2 frame size", std::string("ID3\x03\0\0\0\0\x10\0", 10) + "TIT2" + ff + std::string(2100, 'a')},
      {"id3v2 tag size", std::string("ID3\x04\0\x10\xFF\xFF\xFF\xFF", 10) + std::string(300, 'a')},
      {"ape item count", std::string(100, 'a') + "APETAGEX" + Le(2000, 4) + Le(32, 4) + ff + Le(0, 4) + std::string(8, '\0')},
      {"ape tag size", std::string(100, 'a') + "APETAGEX" + Le(2000, 4) + ff + Le(5, 4) + Le(0, 4) + std::string(8, '\0')},
      {"ape value size", Le(0xFFFFFFF0u, 4) + Le(0, 4) + "Title" + std::string(1, '\0') + "x" +
                             "APETAGEX" + Le(2000, 4) + Le(32 + 15, 4) + Le(1, 4) + Le(0, 4) + std::string(8, '\0')},
      {"flac blocks", "fLaC" + std::string("\x01\xFF\xFF\xFF", 4) + "fLaC" + std::string("\x84\x00\x00\x10", 4) + ff + ff + ff + ff},
      {"ogg comment count", "OggS" + std::string(22, '\0') + "\x01" + std::string(1, '\x1E') +
                                "\x01vorbis" + std::string(4, '\0') + "\x02" + Le(44100, 4) + std::string(14, '\0') +
                                "OggS" + std::string(22, '\0') + "\x01\x10" + "\x03vorbis" + Le(3, 4) + "abc" + ff +
                                Le(0xFFFFFF00u, 4) + "x"},
      {"wma object count", std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) +
                               Le(100, 8) + ff + "\0\0" + std::string(16, 'g') + ff + std::string(40, '\0')},
      {"mp4 box sizes", Be(1, 4) + "mdat" + Be(0xFFFFFFFFFFFFFFFFull, 8) + Be(0xFFFFFFFF, 4) + "moov"},
      {"mp4 uuid", Be(0x7FFFFFFF, 4) + "uuid" + std::string(300, 'u')},
      {"flv tag size", std::string("FLV\x01\x05\0\0\0\x09", 9) + Be(0, 4) + "\x12" + std::string("\xFF\xFF\xFF", 3) + std::string(7, '\0') + "\x02"},
      {"tiff entry count", "MM" + std::string("\0*", 2) + Be(8, 4) + Be(0xFFFF, 2) + std::string(40, '\0')},
      {"jpeg segment lengths", std::string("\xFF\xD8\xFF\xE1\xFF\xFF", 6) + std::string(100, '\xFF')},
      {"mpeg frames after huge tag", std::string("ID3\x03\0\0\x7F\x7F\x7F\x7F", 10) + frame + frame},
      {"twinvq chunk", "TWIN12345678" + ff + "COMM" + ff + std::string(16, '\0') + "NAME" + ff + "x"},
      {"monkey behind tag", std::string("ID3\x03\0\0\0\0\0\x0A", 10) + std::string(10, '\0') + "MAC " + ff + ff + ff + ff},
  };
  test::TempDir dir;
  Bounded([&] {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      const std::string path = dir / "huge.bin";
      test::WriteFileBytes(path, k.bytes);
      ReadEverything(path, ".bin");
    }
  });
}

}  // namespace
}  // namespace taliq
