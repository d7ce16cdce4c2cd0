// Shared pieces of the piece-hash and partial-file tests: OpenSSL's SHA-1 as the oracle, file
// contents, received entries and downloads in a temporary home.
#ifndef TALIQ_TESTS_TRANSFER_PHASH_FIXTURE_H_
#define TALIQ_TESTS_TRANSFER_PHASH_FIXTURE_H_

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fs/folders.h"
#include "transfer/file.h"
#include "transfer/index.h"
#include "transfer/phash_format.h"
#include "transfer/piece_size.h"

namespace taliq::transfer::test {

inline std::string OpenSslSha1(std::string_view bytes) {
  unsigned char md[20];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

inline std::string Content(int64_t size, uint32_t seed = 1) {
  std::string s(static_cast<size_t>(size), '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The hashes of every piece of `content`, computed by OpenSSL.
inline std::string PieceHashes(std::string_view content, int64_t piece) {
  std::string out;
  const int64_t size = static_cast<int64_t>(content.size());
  for (int64_t i = 0; i < PieceCount(size, piece); ++i) {
    out += OpenSslSha1(content.substr(static_cast<size_t>(i * piece),
                                      static_cast<size_t>(PieceLength(size, piece, i))));
  }
  return out;
}

// A received entry: database header, entry header, hashes.
inline std::string ReceivedEntry(std::string_view sha1, std::string_view hashes) {
  return std::string(kDbHeader) + EntryHeader(static_cast<uint32_t>(hashes.size()), sha1) +
         std::string(hashes);
}

// A download of `content` named "sync_<name>" in the sync folder.
inline void PrepareDownload(tdownload& d, std::string_view content, const std::string& name) {
  d.size = static_cast<int64_t>(content.size());
  d.hash_sha1 = OpenSslSha1(content);
  d.FPieceSize = ICH_calc_chunk_size(d.size);
  d.filename = folders::GetSyncFolder() + "sync_" + name;
}

}  // namespace taliq::transfer::test

#endif  // TALIQ_TESTS_TRANSFER_PHASH_FIXTURE_H_
