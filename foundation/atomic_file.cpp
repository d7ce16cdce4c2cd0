#include "foundation/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/held_temp_file.h"
#include "platform/unique_fd.h"

namespace taliq {

namespace {

using Fd = platform::UniqueFd;

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Replaces the file at `path` by a temporary file beside it that `fill`
// writes (false: it failed), flushed to disk first.
bool ReplaceAtomically(const std::string& path, const std::function<bool(int fd)>& fill) {
  const std::string folder = FolderOf(path);
  std::string temp = folder + "/.tmp-XXXXXX.part";
  // Held until it has its name, so another program's start-up clean-up leaves it alone; the
  // second descriptor keeps the hold past the close that may report a failed write.
  Fd fd = platform::CreateHeldTempFile(temp, 5);
  if (fd.get() < 0) return false;
  const Fd hold(::dup(fd.get()));
  const bool written = ::fchmod(fd.get(), 0600) == 0 && fill(fd.get()) &&
                       ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself is durable only once the folder is flushed.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

// The regular file at `path`, open for reading, and its size; -1 when it
// cannot be.
Fd OpenRegular(const std::string& path, uint64_t& size) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd(-1);
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

// Up to `size` bytes from `fd` into `buffer`, across short reads; how many,
// or -1.
ssize_t ReadUpTo(int fd, char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
  return ReplaceAtomically(path, [bytes](int fd) { return WriteAll(fd, bytes); });
}

bool CopyFileAtomically(const std::string& from, const std::string& to) {
  uint64_t size = 0;
  const Fd in = OpenRegular(from, size);
  if (in.get() < 0) return false;
  return ReplaceAtomically(to, [&in](int out) {
    // Until the end of the file as it is now, which may have grown.
    for (;;) {
      const ssize_t n = ::copy_file_range(in.get(), nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
    }
  });
}

bool SameFileContent(const std::string& a, const std::string& b) {
  uint64_t a_size = 0;
  uint64_t b_size = 0;
  const Fd a_fd = OpenRegular(a, a_size);
  const Fd b_fd = OpenRegular(b, b_size);
  if (a_fd.get() < 0 || b_fd.get() < 0 || a_size != b_size) return false;
  constexpr size_t kStep = 64 << 10;
  std::vector<char> a_bytes(kStep);
  std::vector<char> b_bytes(kStep);
  for (;;) {
    const ssize_t a_n = ReadUpTo(a_fd.get(), a_bytes.data(), kStep);
    const ssize_t b_n = ReadUpTo(b_fd.get(), b_bytes.data(), kStep);
    if (a_n < 0 || a_n != b_n) return false;
    if (a_n == 0) return true;
    if (std::memcmp(a_bytes.data(), b_bytes.data(), static_cast<size_t>(a_n)) != 0) return false;
  }
}

std::optional<std::string> ReadWholeFile(const std::string& path, uint64_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > limit) return std::nullopt;
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > limit) return std::nullopt;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace taliq
