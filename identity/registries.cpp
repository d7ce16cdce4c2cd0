// The URI and encrypted-block registries of the profile, the reader of encrypted items and the
// test whether a "zelk://" address names this device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <system_error>

#include "foundation/encodings.h"
#include "foundation/paths.h"
#include "foundation/sha1.h"
#include "foundation/text_clean.h"
#include "identity/profile_records.h"
#include "identity/profile_records_internal.h"
#include "identity/tuid.h"

namespace taliq::identity {

namespace {

using records::Now;

bool OpenAndSignedIn(tuid& u) { return u.RemoteQueryPresent() && u.SignedIn(); }

// Both addresses are cut to their file names because uri_Path2ID compares file names only:
// "/a/b/photo.jpg" is stored as "photo.jpg". The zero in "_del_" makes the row live.
Row UriRow(const TZEMURIRegistry& entry) {
  return {{"_upd_", Now()},
          {"_del_", 0},
          {"original", Value(ExtractFileName(entry.OriginalURI))},
          {"obfuscated", Value(ExtractFileName(entry.ResultURI))},
          {"location", Value(entry.LocationID)}};
}

Row CryptoRow(const TZEMCryptoRecord& block) {
  return {{"_upd_", Now()},
          {"_del_", 0},
          {"algorithm", block.Algorithm},
          {"original", Value(block.OriginalSHA1)},
          {"crypto", Value(block.CryptoSHA1)},
          {"key", Value(block.Key)},
          {"encrypted", block.Encrypted},
          {"size", block.Size}};
}

// Closes the descriptor it holds.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, and by then that number may belong to a file opened
  // by another thread.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The error comes in as a number, so errno is read at the call, before building the message can
// change it.
[[noreturn]] void ThrowFileError(int error, const std::string& path) {
  throw std::system_error(error, std::generic_category(), "cannot read " + path);
}

}  // namespace

int32_t ProfileRecords::uri_Path2ID(const std::string& path) {
  tuid& u = self();
  if (!OpenAndSignedIn(u)) return -1;
  const Value name(ExtractFileName(path));
  // One lock spans the search and the position, so no other thread can change the table in
  // between. It has to be re-entrant, as uri_add and uri_update already hold it when they call
  // here.
  auto lock = u.store().Lock();
  auto row = u.store().FindRow("uri", {{"original", name}, {"obfuscated", name}}, true,
                               RowFilter::kLive);
  return row ? PositionOf("uri", *row) : -1;
}

bool ProfileRecords::uri(int32_t index, TZEMURIRegistry& result) {
  tuid& u = self();
  if (!OpenAndSignedIn(u)) return false;
  auto lock = u.store().Lock();
  int64_t id = 0;
  if (!LiveRowAt("uri", index, &id)) return false;
  TableStore& store = u.store();
  result.LocationID = store.ReadCell("uri", id, "location").AsText();
  result.OriginalURI = store.ReadCell("uri", id, "original").AsText();
  result.ResultURI = store.ReadCell("uri", id, "obfuscated").AsText();
  return true;
}

void ProfileRecords::uri_add(const TZEMURIRegistry& entry) {
  tuid& u = self();
  auto lock = u.store().Lock();
  // -1 also stands for "signed out", so the sign-in is tested again before a row is written.
  if (uri_Path2ID(entry.OriginalURI) != -1 || !u.SignedIn() || !u.store().HasTable("uri")) return;
  u.store().AppendRow("uri", UriRow(entry));
}

void ProfileRecords::uri_update(const TZEMURIRegistry& entry) {
  tuid& u = self();
  auto lock = u.store().Lock();
  const int32_t index = uri_Path2ID(entry.OriginalURI);
  if (index == -1 || !u.SignedIn()) return;
  if (auto row = u.store().RowAt("uri", index, RowFilter::kAny)) {
    u.store().UpdateRow("uri", *row, UriRow(entry));
  }
}

void ProfileRecords::uri_delete(const TZEMURIRegistry& entry) {
  throw std::logic_error("the registry of encrypted items keeps its rows: cannot delete " +
                         entry.OriginalURI);
}

int32_t ProfileRecords::crypto_Hash2ID(std::string_view hash) {
  tuid& u = self();
  if (!OpenAndSignedIn(u)) return -1;
  auto lock = u.store().Lock();
  auto row = u.store().FindRow("crypto", {{"original", Value(hash)}, {"crypto", Value(hash)}},
                               true, RowFilter::kLive);
  return row ? PositionOf("crypto", *row) : -1;
}

bool ProfileRecords::crypto(int32_t index, TZEMCryptoRecord& result) {
  tuid& u = self();
  if (!OpenAndSignedIn(u)) return false;
  auto lock = u.store().Lock();
  int64_t id = 0;
  if (!LiveRowAt("crypto", index, &id)) return false;
  Row row = u.store().ReadRow("crypto", id);
  result.Algorithm = static_cast<uint16_t>(row["algorithm"].AsInt());
  result.OriginalSHA1 = row["original"].AsText();
  result.CryptoSHA1 = row["crypto"].AsText();
  result.Key = row["key"].AsText();
  result.Encrypted = row["encrypted"].AsBool();
  result.Size = row["size"].AsInt();
  return true;
}

void ProfileRecords::crypto_add(const TZEMCryptoRecord& block) {
  tuid& u = self();
  auto lock = u.store().Lock();
  if (crypto_Hash2ID(block.CryptoSHA1) != -1 || !u.SignedIn() || !u.store().HasTable("crypto")) {
    return;
  }
  u.store().AppendRow("crypto", CryptoRow(block));
}

void ProfileRecords::crypto_update(int32_t index, const TZEMCryptoRecord& block) {
  tuid& u = self();
  if (index == -1 || !u.SignedIn()) return;
  auto lock = u.store().Lock();
  int64_t id = 0;
  // The caller may have got the index before this lock was taken, so the row is tested again; if
  // it is no longer live, nothing is written.
  if (!LiveRowAt("crypto", index, &id)) return;
  u.store().UpdateRow("crypto", id, CryptoRow(block));
}

// Hashes the item size and the offset as decimal text, then the bytes: the block at offset 0 of a
// 10-byte item hashes "10", "0" and its bytes. Equal bytes at another offset therefore have
// another hash. With another order or number format, rows registered earlier would no longer be
// found.
std::string ProfileRecords::BlockHash(int64_t item_size, int64_t offset, std::string_view block) {
  Sha1 sha;
  sha.Transform(std::to_string(item_size));
  sha.Transform(std::to_string(offset));
  sha.Transform(block);
  sha.Complete();
  return SafeEncodeBase64(sha.HashValue());
}

// Appends the item to `ms`; on failure `ms` is cut back to what it held before. decrypt_mutex_ is
// taken first and the store's lock later, inside the look-ups, so a caller that already holds the
// store's lock could deadlock with another thread in here.
void ProfileRecords::decrypt_file(const std::string& path, std::string& ms) {
  std::lock_guard serial(decrypt_mutex_);
  tuid& u = self();
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) ThrowFileError(errno, path);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) ThrowFileError(errno, path);
  const int64_t size = info.st_size;
  // Read and deciphered in place at the end of `ms`: no second copy of the item.
  const size_t start = ms.size();
  ms.resize(start + static_cast<size_t>(size));
  try {
    for (int64_t offset = 0; offset < size;) {
      // With a block size of B, a file of 2B + 5 bytes is handled as blocks of B, B and 5 bytes.
      const int64_t length = std::min<int64_t>(kCryptoBlockSize, size - offset);
      char* block = ms.data() + start + offset;
      for (int64_t done = 0; done < length;) {
        const ssize_t n = ::pread(file.get(), block + done, static_cast<size_t>(length - done),
                                  offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowFileError(errno, path);
        // The file ended before the size that fstat gave, so it has shrunk since; without this
        // test the loop would never finish.
        if (n == 0) ThrowFileError(EIO, path);
        done += n;
      }
      const std::string_view bytes(block, static_cast<size_t>(length));
      TZEMCryptoRecord row;
      // Has to come before the deciphering, which overwrites the very bytes that are hashed.
      // `size` is that of the whole file, not of the block.
      const int32_t id = crypto_Hash2ID(BlockHash(size, offset, bytes));
      // A block without a live row, or whose row is not marked encrypted, stays as it was read. So
      // does every block when nobody is signed in, since the look-up then gives -1.
      if (id != -1 && crypto(id, row) && row.Encrypted) {
        // No progress dots: a listing thread reads pictures through here.
        const std::span<uint8_t> bytes_in_place(reinterpret_cast<uint8_t*>(block),
                                                static_cast<size_t>(length));
        u.aes.decrypt(row.Key, bytes_in_place, bytes_in_place, TBTAES128::Progress::kSilent);
      }
      offset += length;
    }
  } catch (...) {
    ms.resize(start);
    throw;
  }
}

// The prefix is compared without regard to case, the location id exactly. Only the 16 characters
// after the prefix count, so whatever follows them, such as a path, does not change the answer.
bool ProfileRecords::isCurrentZELK(std::string_view address) {
  static constexpr std::string_view kPrefix = "zelk://";
  const std::string text = RemoveQuotes(address);
  if (text.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kPrefix[i]) return false;
  }
  tuid& u = self();
  const std::string& device_id = u.options_.device_id;
  // Without a live row of its own the device has no location id, and an empty id names nothing.
  if (device_id.empty() || !location_exists(device_id)) return false;
  return text.substr(kPrefix.size(), 16) == u.GetLocationValue(device_id, "location_id").AsText();
}

}  // namespace taliq::identity
