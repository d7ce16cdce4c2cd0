// Test helpers of the FTP and SFTP adapter suites: a file operation that
// records the progress reports of a transfer (and can cancel it after a
// number of chunks), and the SHA-256 of a local file. Test data comes from
// PatternBytes of tests/servers/socks_servers.h.
#ifndef TALIQ_TESTS_FS_FTP_TRANSFER_FAKES_H_
#define TALIQ_TESTS_FS_FTP_TRANSFER_FAKES_H_

#include <openssl/evp.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fs/adapter_transfer.h"

namespace taliq::test {

class RecordingOperation : public FileOperationLink {
 public:
  // Terminating after `cancel_after` reports past the start (0: never).
  explicit RecordingOperation(int cancel_after = 0) : cancel_after_(cancel_after) {}

  bool Terminating() const override {
    std::lock_guard lock(mutex_);
    return cancel_after_ > 0 && static_cast<int>(reports_.size()) > cancel_after_;
  }
  void ReportTransfer(int64_t position, int64_t size) override {
    std::lock_guard lock(mutex_);
    reports_.emplace_back(position, size);
  }
  std::optional<TransferFileRecord> FileRecord(int32_t) const override {
    return TransferFileRecord{false, 0};
  }
  std::vector<std::pair<int64_t, int64_t>> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  const int cancel_after_;
  std::vector<std::pair<int64_t, int64_t>> reports_;
};

// Installs `operation` as file operation 1 for the life of the object.
class OperationInstaller {
 public:
  explicit OperationInstaller(std::shared_ptr<RecordingOperation> operation) {
    SetFileOperationLookup([operation](FileOperationId id) -> std::shared_ptr<FileOperationLink> {
      return id.value == 1 ? operation : nullptr;
    });
  }
  ~OperationInstaller() { SetFileOperationLookup(nullptr); }
  OperationInstaller(const OperationInstaller&) = delete;
  OperationInstaller& operator=(const OperationInstaller&) = delete;
};

inline std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

inline std::string FileSha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return Sha256Hex(content.str());
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_FS_FTP_TRANSFER_FAKES_H_
