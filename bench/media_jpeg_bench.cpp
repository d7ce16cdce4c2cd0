// The JPEG fallback of the image reader over a 256 MiB file named ".jpg" that holds no image
// (it reads the whole file looking for a start marker), beside plain 64 KiB reads of the
// same file. The fallback prints "vs_plain_reads": the plain reads' time over its own; the
// bar is 0.5 (at least half their speed).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "library/media/image_info.h"

namespace {

constexpr size_t kFileSize = size_t{256} << 20;

// The benchmark file, made once and removed at exit.
const std::string& NoImageFile() {
  static const std::string path = [] {
    char name[] = "/tmp/media_jpeg_benchXXXXXX.jpg";
    const int fd = ::mkstemps(name, 4);
    if (fd < 0) std::abort();
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(0x20 + (i * 7) % 90);
    for (size_t done = 0; done < kFileSize; done += block.size()) {
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    }
    ::close(fd);
    std::string p = name;
    std::atexit([] { std::remove(NoImageFile().c_str()); });
    return p;
  }();
  return path;
}

void BM_JpegFallbackScan(benchmark::State& state) {
  const std::string& path = NoImageFile();
  taliq::TDCImageInfo info;
  info.ReadFile(path);  // warm the page cache
  const double seconds = taliq::bench::TimeLoop(state, [&] {
    info.ReadFile(path);
    benchmark::DoNotOptimize(info.FWidth);
  });
  taliq::bench::ReportRatio(state, "vs_plain_reads", "plain reads", seconds);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_Plain64KiBReads(benchmark::State& state) {
  const std::string& path = NoImageFile();
  std::vector<char> buffer(64 * 1024);
  taliq::bench::Record("plain reads", taliq::bench::TimeLoop(state, [&] {
                         const int fd = ::open(path.c_str(), O_RDONLY);
                         size_t total = 0;
                         ssize_t n;
                         while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
                           total += static_cast<size_t>(n);
                         }
                         ::close(fd);
                         benchmark::DoNotOptimize(total);
                       }));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The plain reads first, so that the fallback finds their figure.
BENCHMARK(BM_Plain64KiBReads)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(BM_JpegFallbackScan)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

}  // namespace
