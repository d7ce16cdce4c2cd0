/*
 * Wraps positional reads and writes so that each call carries its own offset and no shared file
 * position is involved. Both loops advance a count of finished bytes until the request is met; a
 * read reports how far it got, while a write succeeds whole or fails. The two integer helpers work
 * on byte strings in memory and touch no file.
 */
#include "transfer/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace taliq::transfer {

std::unique_ptr<TFile> TFile::Open(const std::string& path, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead: flags |= O_RDONLY; break;
    case Mode::kReadWrite: flags |= O_RDWR; break;
    case Mode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::kOpenOrCreate: flags |= O_RDWR | O_CREAT; break;
  }
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  return std::make_unique<TFile>(platform::UniqueFd(fd));
}

size_t TFile::ReadAt(int64_t offset, void* data, size_t size) const {
  if (offset < 0) return 0;
  size_t done = 0;
  auto* p = static_cast<char*>(data);
  while (done < size) {
    ssize_t n = ::pread(fd_.get(), p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file and a negative count an error; both stop here with the bytes
    // already read.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool TFile::ReadExact(int64_t offset, std::string& out, size_t size) const {
  out.resize(size);
  size_t got = ReadAt(offset, out.data(), size);
  // Cutting to the count read keeps the zero padding of the first resize out of a partial result.
  out.resize(got);
  return got == size;
}

bool TFile::WriteAt(int64_t offset, const void* data, size_t size) {
  if (offset < 0) return false;
  size_t done = 0;
  const auto* p = static_cast<const char*>(data);
  while (done < size) {
    ssize_t n = ::pwrite(fd_.get(), p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int64_t TFile::Size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return -1;
  return st.st_size;
}

bool TFile::SetSize(int64_t size) {
  return size >= 0 && ::ftruncate(fd_.get(), static_cast<off_t>(size)) == 0;
}

bool TFile::Sync() { return ::fsync(fd_.get()) == 0; }

bool FileExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

bool DeleteFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

void PutLe(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

uint64_t GetLe(std::string_view in, size_t offset, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    const size_t at = offset + static_cast<size_t>(i);
    // Bytes past the end of the input count as zero: 34 12 read with bytes = 4 gives 0x1234.
    v = v << 8 | (at < in.size() ? static_cast<uint8_t>(in[at]) : 0u);
  }
  return v;
}

}  // namespace taliq::transfer
