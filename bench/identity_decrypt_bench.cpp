// Reading a 64 MiB encrypted item back (every 1 MiB block enciphered and registered) with the
// identity store's decrypt_file, which deciphers with foundation's AES-128 and hashes with its
// SHA-1, beside the same work done with OpenSSL: AES-128-ECB decryption and SHA-1 over each
// block with its size and offset, timed in turns in the same run. Ours prints "vs_openssl":
// OpenSSL's time over ours (at least 1.0 is the goal).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "bench/silence_stdout.h"
#include "foundation/aes128.h"
#include "identity/tuid.h"

namespace {

using taliq::identity::kCryptoBlockSize;

constexpr double kWarmUpSeconds = 0.5;
constexpr int64_t kItemSize = int64_t{64} << 20;
constexpr char kKeyText[] = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                              0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// A signed-in store in a private folder, holding one encrypted item and its block rows.
struct Fixture {
  std::filesystem::path folder;
  std::unique_ptr<taliq::tuid> uid;
  std::string item;
  std::string stored;

  Fixture() {
    std::string name = (std::filesystem::temp_directory_path() / "decrypt_benchXXXXXX").string();
    folder = ::mkdtemp(name.data());
    uid = std::make_unique<taliq::tuid>(taliq::IdentityOptions{
        .settings_file = (folder / "settings.vfs").string(), .application_id = 1});
    uid->OpenProfileDatabase((folder / "profile.vfs").string());
    uid->login_elevation_state = 9;
    uid->set_fauth(true);
    uid->fPersonalPIN = "1a2b3c4d";
    stored.resize(static_cast<size_t>(kItemSize));
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<char>(i * 131 + 7);
    const taliq::bench::SilenceStdout silence;
    taliq::TBTAES128 aes;
    for (int64_t offset = 0; offset < kItemSize; offset += kCryptoBlockSize) {
      std::string block = stored.substr(static_cast<size_t>(offset), kCryptoBlockSize);
      aes.encrypt(kKeyText, block, block);
      stored.replace(static_cast<size_t>(offset), kCryptoBlockSize, block);
      const std::string hash = taliq::identity::ProfileRecords::BlockHash(kItemSize, offset, block);
      uid->crypto_add({.Algorithm = 1,
                       .OriginalSHA1 = "plain" + std::to_string(offset),
                       .CryptoSHA1 = hash,
                       .Key = kKeyText,
                       .Encrypted = true,
                       .Size = kCryptoBlockSize});
    }
    item = (folder / "item.qj").string();
    std::ofstream(item, std::ios::binary).write(stored.data(), static_cast<std::streamsize>(stored.size()));
  }
  ~Fixture() {
    uid.reset();
    std::filesystem::remove_all(folder);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// The same file read, then per block the hash of the stored bytes and the decryption.
void OpensslDecryptAndHash(const Fixture& f, EVP_CIPHER_CTX* ctx, EVP_MD_CTX* md,
                           std::string& out) {
  std::ifstream in(f.item, std::ios::binary);
  out.assign(static_cast<size_t>(kItemSize), '\0');
  in.read(out.data(), kItemSize);
  for (int64_t offset = 0; offset < kItemSize; offset += kCryptoBlockSize) {
    auto* block = reinterpret_cast<unsigned char*>(out.data() + offset);
    const std::string prefix = std::to_string(kItemSize) + std::to_string(offset);
    EVP_DigestInit_ex(md, EVP_sha1(), nullptr);
    EVP_DigestUpdate(md, prefix.data(), prefix.size());
    EVP_DigestUpdate(md, block, kCryptoBlockSize);
    unsigned char digest[SHA_DIGEST_LENGTH];
    EVP_DigestFinal_ex(md, digest, nullptr);
    benchmark::DoNotOptimize(digest);
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int len = 0;
    EVP_DecryptUpdate(ctx, block, &len, block, static_cast<int>(kCryptoBlockSize));
  }
  benchmark::DoNotOptimize(out.data());
}

// OpenSSL's work and decrypt_file in turns, after one untimed run of each, on the thread's CPU
// clock; reports decrypt_file's time and "vs_openssl": OpenSSL's time over ours.
void BM_DecryptFile(benchmark::State& state) {
  Fixture& f = Shared();
  const taliq::bench::SilenceStdout silence;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string reference;
  std::string out;
  const auto openssl = [&] { OpensslDecryptAndHash(f, ctx.get(), md.get(), reference); };
  const auto ours = [&] {
    out.clear();
    f.uid->decrypt_file(f.item, out);
    benchmark::DoNotOptimize(out.data());
  };
  openssl();
  ours();
  if (out != reference) {
    state.SkipWithError("decrypt_file gave other bytes than OpenSSL");
    return;
  }
  using taliq::bench::Clock;
  double openssl_total = 0;
  double ours_total = 0;
  for (auto _ : state) {
    double start = taliq::bench::Now(Clock::kThreadCpu);
    openssl();
    const double middle = taliq::bench::Now(Clock::kThreadCpu);
    ours();
    const double end = taliq::bench::Now(Clock::kThreadCpu);
    openssl_total += middle - start;
    ours_total += end - middle;
    state.SetIterationTime(end - middle);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kItemSize);
  state.counters["vs_openssl"] = openssl_total / ours_total;
}

BENCHMARK(BM_DecryptFile)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
