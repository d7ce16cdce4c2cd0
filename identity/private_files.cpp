/*
 * Reads files whole and replaces them so that the old content stays in place until the new is
 * complete. A replacement is written to a temporary file beside its target, synced and closed, and
 * only then renamed over it.
 */
#include "identity/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace taliq::identity {

using platform::UniqueFd;

std::optional<std::string> ReadWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  return ReadRest(fd.get());
}

std::optional<std::string> ReadRest(int fd) {
  std::string bytes;
  struct stat st {};
  // The size only saves reallocations. The loop reads until end of file, so a file that grows or
  // reports size 0 is still read to its end.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

ReplacementFile::ReplacementFile(const std::string& path) : path_(path), temp_(path + ".XXXXXX") {
  fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd_ < 0) return;
  // mkostemp already makes it 0600; the mode is set again so no umask or filesystem default
  // can widen it.
  if (::fchmod(fd_, 0600) != 0) {
    ::close(fd_);
    ::unlink(temp_.c_str());
    fd_ = -1;
  }
}

ReplacementFile::~ReplacementFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_.c_str());
}

bool ReplacementFile::Commit() {
  if (fd_ < 0) return false;
  bool ok = ::fsync(fd_) == 0;
  // std::exchange gives up the descriptor whatever close returns, so the destructor does not close
  // it again. `&& ok` comes last so that the close runs even after a failed fsync.
  ok = ::close(std::exchange(fd_, -1)) == 0 && ok;
  ok = ok && ::rename(temp_.c_str(), path_.c_str()) == 0;
  if (!ok) {
    ::unlink(temp_.c_str());
    return false;
  }
  // "a/b" gives "a/", and a bare "b" gives ".". The folder sync does not affect the result, since
  // the new file is already in place.
  const size_t slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

bool ReplaceFile(const std::string& path, std::string_view bytes) {
  ReplacementFile file(path);
  return file.ok() && platform::WriteAll(file.fd(), bytes) && file.Commit();
}

}  // namespace taliq::identity
