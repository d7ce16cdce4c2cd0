// A tree of generated files for package benchmarks: the same names and bytes
// on every machine (a fixed seed through FixedSequence), so that figures
// taken on different machines measure the same work.
//
// The mix is that of an application's installed files: most files a few
// KiB, a few of several MiB; about two thirds text-like (words of a skewed
// vocabulary, which deflate shrinks about 3:1), a quarter random bytes
// (images and archives, which nothing shrinks) and the rest binary-like
// (tables of small numbers, zero runs and random stretches, about 2:1).
//
// Thread safety: plain functions over the file system.
#ifndef TALIQ_BENCH_GENERATED_FILES_H_
#define TALIQ_BENCH_GENERATED_FILES_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/random.h"

namespace taliq::bench {

enum class Content { kText, kRandom, kBinary };

struct GeneratedFile {
  std::filesystem::path relative;  // below the tree's root
  uint64_t size = 0;
  Content content = Content::kText;
};

// A number in [0, 1) from the sequence.
inline double Unit(FixedSequence& sequence) {
  return static_cast<double>(sequence.Next() >> 11) * 0x1.0p-53;
}

// A size drawn evenly on a log scale between `low` and `high`.
inline uint64_t LogUniform(FixedSequence& sequence, double low, double high) {
  return static_cast<uint64_t>(std::exp(std::log(low) + Unit(sequence) * std::log(high / low)));
}

// The `count` files of the tree of `seed`: 1 in 200 between 64 KiB and
// 8 MiB, the rest between 32 bytes and 64 KiB (about 17 KiB a file on
// average), spread over a few hundred folders up to four deep below four
// top-level ones.
inline std::vector<GeneratedFile> PlanGeneratedFiles(size_t count, uint64_t seed) {
  FixedSequence sequence(seed);
  // An application's few top-level folders, as a package holds them.
  std::vector<std::string> folders = {"bin/", "lib/", "share/", "plugins/"};
  for (size_t i = 0; folders.size() < count / 30 + 1; ++i) {
    const std::string parent = folders[sequence.Next() % folders.size()];
    if (std::count(parent.begin(), parent.end(), '/') >= 4) continue;
    folders.push_back(parent + "dir" + std::to_string(i) + "/");
  }
  std::vector<GeneratedFile> files;
  files.reserve(count);
  static constexpr const char* kExtensions[] = {".txt", ".dat", ".bin"};
  for (size_t i = 0; i < count; ++i) {
    const bool large = sequence.Next() % 200 == 0;
    const uint64_t size =
        large ? LogUniform(sequence, 64 << 10, 8 << 20) : LogUniform(sequence, 32, 64 << 10);
    const uint64_t kind = sequence.Next() % 100;
    const Content content = kind < 65   ? Content::kText
                            : kind < 90 ? Content::kRandom
                                        : Content::kBinary;
    const std::string& folder = folders[sequence.Next() % folders.size()];
    files.push_back({folder + "file" + std::to_string(i) + kExtensions[static_cast<int>(content)],
                     size, content});
  }
  return files;
}

// Appends `size` bytes of `content` to `out`, drawn from `sequence`.
inline void GenerateBytes(FixedSequence& sequence, Content content, uint64_t size,
                          std::string& out) {
  const size_t end = out.size() + size;
  out.reserve(end);
  switch (content) {
    case Content::kRandom:
      while (out.size() < end) {
        const uint64_t word = sequence.Next();
        out.append(reinterpret_cast<const char*>(&word), std::min<size_t>(8, end - out.size()));
      }
      break;
    case Content::kText: {
      // A vocabulary of made-up words; the square of a uniform number
      // favours the first ones, as common words are.
      static const std::vector<std::string> words = [] {
        FixedSequence letters(0x7a11c0de);
        std::vector<std::string> made(4096);
        for (std::string& word : made) {
          const size_t length = 2 + letters.Next() % 9;
          for (size_t i = 0; i < length; ++i) word += static_cast<char>('a' + letters.Next() % 26);
        }
        return made;
      }();
      size_t line = 0;
      while (out.size() < end) {
        const double u = Unit(sequence);
        const std::string& word =
            words[static_cast<size_t>(u * u * static_cast<double>(words.size()))];
        out.append(word, 0, std::min(word.size(), end - out.size()));
        line += word.size() + 1;
        if (out.size() < end) out += line > 72 ? (line = 0, '\n') : ' ';
      }
      break;
    }
    case Content::kBinary:
      while (out.size() < end) {
        const uint64_t pick = sequence.Next();
        const size_t run = std::min<size_t>(16 + (pick >> 8) % 240, end - out.size());
        switch (pick % 4) {
          case 0:
            out.append(run, '\0');
            break;
          case 3:
            GenerateBytes(sequence, Content::kRandom, run, out);
            break;
          default:
            for (size_t i = 0; i < run; ++i) out += static_cast<char>(sequence.Next() % 8);
            break;
        }
      }
      break;
  }
}

// Writes the files of PlanGeneratedFiles(count, seed) below `root`; their
// bytes in all.
inline uint64_t WriteGeneratedFiles(const std::filesystem::path& root, size_t count,
                                    uint64_t seed) {
  FixedSequence sequence(seed ^ 0x5eed5eed5eed5eedull);
  uint64_t total = 0;
  std::string bytes;
  for (const GeneratedFile& file : PlanGeneratedFiles(count, seed)) {
    const std::filesystem::path path = root / file.relative;
    std::filesystem::create_directories(path.parent_path());
    bytes.clear();
    GenerateBytes(sequence, file.content, file.size, bytes);
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    total += file.size;
  }
  return total;
}

// Writes one file of exactly `size` bytes to `path`: the contents of the
// files of PlanGeneratedFiles(count, seed) one after the other, the plan
// taken again from its start while bytes are missing.
inline void WriteGeneratedBundle(const std::filesystem::path& path, uint64_t size, size_t count,
                                 uint64_t seed) {
  FixedSequence sequence(seed ^ 0xb0d1eb0d1eb0d1eull);
  const std::vector<GeneratedFile> plan = PlanGeneratedFiles(count, seed);
  std::ofstream out(path, std::ios::binary);
  std::string bytes;
  for (uint64_t done = 0, i = 0; done < size; ++i) {
    const GeneratedFile& file = plan[i % plan.size()];
    bytes.clear();
    GenerateBytes(sequence, file.content, std::min(file.size, size - done), bytes);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    done += bytes.size();
  }
}

}  // namespace taliq::bench

#endif  // TALIQ_BENCH_GENERATED_FILES_H_
