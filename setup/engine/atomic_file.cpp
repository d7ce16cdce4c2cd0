/*
 * Replaces files whole and reads them back under a size limit. Writing goes to a temporary file
 * beside the target, which is flushed and then renamed over it, so readers see the old content or
 * the new, never a part. On failure both directions give a plain result, without the reason.
 */
#include "setup/engine/atomic_file.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace taliq::setup {

namespace {

using Fd = platform::UniqueFd;

// write may take fewer bytes than offered, so the rest is offered again; an interrupted call is
// repeated.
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

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
  const std::string folder = FolderOf(path);
  // The same folder means the same file system, which rename needs.
  std::string pattern = folder + "/.tmp-XXXXXX.part";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Fd fd(::mkstemps(name.data(), 5));
  if (fd.get() < 0) return false;
  const std::string temp(name.data());
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete content. release hands the descriptor over, so it is closed once and its error is
  // seen.
  const bool written = ::fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), bytes) &&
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

std::optional<std::string> ReadWholeFile(const std::string& path, uint64_t limit) {
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer; the regular-file test then
  // refuses it.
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
    // Checked again because the file may grow after fstat; exactly `limit` bytes are still
    // accepted.
    if (data.size() + static_cast<size_t>(n) > limit) return std::nullopt;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace taliq::setup
