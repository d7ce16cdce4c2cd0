// The supernode server's shared-file index: 100,000 files of 20 keywords each added, and
// 10,000 one-keyword searches answered (every file of the keyword, at most the local budget of
// 200), beside an std::unordered_multimap keyed by keyword doing the same inserts and lookups
// in the same run. The counters "vs_multimap" are the multimap's time over the index's, so
// above 1 the index is faster.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/ratio.h"
#include "foundation/checksums.h"
#include "overlay/server/hash_requests.h"
#include "overlay/server/keyword_search.h"
#include "overlay/server/user_record.h"
#include "overlay/wire_fields.h"

namespace {

using namespace taliq::overlay::server;
namespace wire = taliq::overlay::wire;

// With 20 distinct words a file, the corpus holds 2,000,000 keyword entries; spread evenly over
// 50,000 words that is about 40 files a word, so an average search ends well below the budget of
// 200.
constexpr uint32_t kFiles = 100000;
constexpr int kKeywordsPerFile = 20;
constexpr uint32_t kVocabulary = 50000;
constexpr int kSearches = 10000;

// The announcements (105 payloads) of every file and the words they use.
struct Corpus {
  std::vector<std::string> words;
  std::vector<std::vector<uint32_t>> file_words;
  std::vector<std::string> payloads;
  std::vector<uint32_t> searched;

  Corpus() {
    std::mt19937 random(1234);
    // The modulus is prime and larger than the vocabulary, so no two words are equal: i = 127
    // gives 1005713 % 1000003 = 5710, "word5710". The product stays below 2^32 for every i here; a
    // much larger vocabulary would wrap.
    for (uint32_t i = 0; i < kVocabulary; ++i) words.push_back("word" + std::to_string(i * 7919 % 1000003));
    std::uniform_int_distribution<uint32_t> pick(0, kVocabulary - 1);
    for (uint32_t file = 0; file < kFiles; ++file) {
      std::vector<uint32_t> chosen;
      // Draws again on a repeat, so a file never names a word twice and both sides store exactly
      // 20 entries for it.
      while (chosen.size() < kKeywordsPerFile) {
        const uint32_t word = pick(random);
        if (std::find(chosen.begin(), chosen.end(), word) == chosen.end()) chosen.push_back(word);
      }
      std::string block;
      // An entry is a byte, the word's hash, its length and its bytes. The length must fit in 8
      // bits and the whole block in 16: the longest word has 11 characters, so a block is at most
      // 20 * 15 = 300 bytes.
      for (uint32_t word : chosen) {
        wire::PutU8(block, 1);
        wire::PutU16(block, taliq::QrpHash(words[word]));
        wire::PutU8(block, static_cast<uint8_t>(words[word].size()));
        block += words[word];
      }
      std::string payload;
      wire::PutU16(payload, static_cast<uint16_t>(block.size()));
      payload += block;
      for (int i = 0; i < 3; ++i) wire::PutU32(payload, 0);
      wire::PutU8(payload, 6);
      wire::PutU32(payload, 1000 + file);
      // The multiplier is odd, so different file numbers give different first values modulo 2^32,
      // and no two files share these five words.
      for (int i = 0; i < 5; ++i) wire::PutU32(payload, file * 2654435761u + static_cast<uint32_t>(i));
      // The explicit length keeps the embedded zero bytes (4 + 1 + 1 + 5 + 1 = 12); without it the
      // string would end after ".pdf".
      payload += std::string(".pdf\0\x01title\0", 12);
      payloads.push_back(std::move(payload));
      file_words.push_back(std::move(chosen));
    }
    for (int i = 0; i < kSearches; ++i) searched.push_back(pick(random));
  }
};

const Corpus& Shared() {
  // Built on the first call, which every benchmark makes before its loop, so no timed span
  // includes it and both sides read the same data.
  static const Corpus corpus;
  return corpus;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The index with every file of the corpus, and the user who shares them.
struct Index {
  // Members are destroyed in reverse order: the shares first, then the owner and the tables they
  // were indexed with. Keep this order.
  IndexTables tables;
  tlocal owner;
  std::vector<std::unique_ptr<record_user_share>> shares;

  // Adds every file; false when one was refused.
  bool Fill(const Corpus& corpus) {
    shares.reserve(corpus.payloads.size());
    for (const std::string& payload : corpus.payloads) {
      // Decoding the payload is part of the index's time, whereas the multimap gets its words
      // ready to insert.
      SharedFileAnnounce file;
      if (ReadSharedFile(payload, false, &file) != taliq::overlay::WireError::kOk) return false;
      auto share = IndexSharedFile(tables, file, &owner);
      if (!share) return false;
      shares.push_back(std::move(share));
    }
    return true;
  }
};

using Multimap = std::unordered_multimap<std::string, uint32_t>;

void FillMultimap(const Corpus& corpus, Multimap& map) {
  // Nothing is reserved, so the map's rehashing while it grows counts in its time.
  for (uint32_t file = 0; file < corpus.file_words.size(); ++file) {
    for (uint32_t word : corpus.file_words[file]) map.emplace(corpus.words[word], file);
  }
}

void BM_MultimapAdd(benchmark::State& state) {
  const Corpus& corpus = Shared();
  double total = 0;
  for (auto _ : state) {
    // A new map for each iteration; making and destroying it fall outside the span between `start`
    // and `seconds`.
    auto map = std::make_unique<Multimap>();
    const auto start = std::chrono::steady_clock::now();
    FillMultimap(corpus, *map);
    const double seconds = Seconds(start);
    benchmark::DoNotOptimize(map->size());
    state.SetIterationTime(seconds);
    total += seconds;
  }
  // BM_IndexAdd looks this name up, so this benchmark has to run first; with nothing recorded,
  // ReportRatio sets no ratio.
  taliq::bench::Record("multimap_add", total / static_cast<double>(state.iterations()));
}

void BM_IndexAdd(benchmark::State& state) {
  const Corpus& corpus = Shared();
  double total = 0;
  for (auto _ : state) {
    auto index = std::make_unique<Index>();
    const auto start = std::chrono::steady_clock::now();
    if (!index->Fill(corpus)) state.SkipWithError("a file was refused");
    const double seconds = Seconds(start);
    benchmark::DoNotOptimize(index->tables.keyword_entries());
    state.SetIterationTime(seconds);
    total += seconds;
  }
  taliq::bench::ReportRatio(state, "vs_multimap", "multimap_add",
                            total / static_cast<double>(state.iterations()));
}

void BM_MultimapSearch(benchmark::State& state) {
  const Corpus& corpus = Shared();
  Multimap map;
  FillMultimap(corpus, map);
  uint64_t hits = 0;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t word : corpus.searched) {
      auto [first, last] = map.equal_range(corpus.words[word]);
      // The budget starts afresh for each word, and summing the values makes the loop read every
      // entry it counts.
      for (uint32_t budget = kLocalHitBudget; first != last && budget > 0; ++first, --budget) {
        hits += first->second;
      }
    }
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  benchmark::DoNotOptimize(hits);
  taliq::bench::Record("multimap_search", total / static_cast<double>(state.iterations()));
}

void BM_IndexSearch(benchmark::State& state) {
  const Corpus& corpus = Shared();
  Index index;
  if (!index.Fill(corpus)) state.SkipWithError("a file was refused");
  tsearch search;
  uint64_t hits = 0;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t word : corpus.searched) {
      // One search object serves all words; clearing it keeps the keyword before from joining this
      // one. Clearing, setting up and hashing are all timed.
      search.clear();
      search.amime = 255;
      search._strict = false;
      search.keywords_generali.AddCmd(taliq::QrpHash(corpus.words[word]), corpus.words[word]);
      WalkSearch(
          index.tables, search, nullptr, kLocalHitBudget,
          [&](const record_user_share& share) { hits += share.size; }, nullptr);
    }
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  benchmark::DoNotOptimize(hits);
  taliq::bench::ReportRatio(state, "vs_multimap", "multimap_search",
                            total / static_cast<double>(state.iterations()));
}

// Benchmarks run in the order registered here, so each multimap row must stay above the index row
// that divides by its time. Manual time makes the report use the measured spans alone.
BENCHMARK(BM_MultimapAdd)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexAdd)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultimapSearch)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexSearch)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
