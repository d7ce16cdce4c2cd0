/*
 * Moves the bytes of a share between disk and memory, one chunk per call, with no state kept
 * between calls. Writing resolves each name beneath a base folder through openat2, while the
 * reading calls take plain paths and follow links. The check made before opening a received file
 * looks at its mode, its ending and then its first bytes, fetched with the same chunk reader.
 */
#include "app/fileops/core/share_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string_view>

#include "app/fileops/core/process_paths.h"

namespace taliq::fileops {
namespace {

// An open descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    // A failed open leaves a negative value here, which must not reach close.
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

int WriteBeneath(const std::string& base, std::string_view relative, uint64_t offset,
                 std::string_view bytes) {
  const size_t slash = relative.rfind('/');
  if (slash != std::string_view::npos) {
    // O_CREAT makes only the last component, so for "a/b/c.txt" the folder "a/b" has to exist
    // first.
    if (const int error = MakeFolderBeneath(base, relative.substr(0, slash)); error != 0) {
      return error;
    }
  }
  const Descriptor folder(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // The result copies errno before the destructors run close, which could change it.
  if (folder.get() < 0) return errno;
  open_how how{};
  // There is no O_TRUNC because each chunk reopens the file, and truncating would drop the chunks
  // written before.
  how.flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  how.mode = 0666;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string name(relative);
  const Descriptor file(
      static_cast<int>(::syscall(SYS_openat2, folder.get(), name.c_str(), &how, sizeof(how))));
  if (file.get() < 0) return errno;
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  size_t written = 0;
  // pwrite may take less than asked: if 40000 of 65400 bytes go in at offset 65400, the next turn
  // writes 25400 at 105400.
  while (written < bytes.size()) {
    const ssize_t n = ::pwrite(file.get(), bytes.data() + written, bytes.size() - written,
                               static_cast<off_t>(offset + written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<size_t>(n);
  }
  return 0;
}

int64_t SharedFileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

bool ReadShared(const std::string& path, uint64_t offset, uint32_t length, std::string& out) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return false;
  out.resize(length);
  size_t got = 0;
  while (got < length) {
    const ssize_t n =
        ::pread(file.get(), out.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // End of file: `out` is cut to what was read, so an offset at or past the end gives true with
    // an empty `out`.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return true;
}

bool SafeToOpen(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return false;
  static constexpr std::string_view kRefused[] = {
      ".desktop", ".sh",  ".bash", ".zsh", ".csh", ".ksh", ".fish", ".py",  ".pyw",
      ".pl",      ".rb",  ".php",  ".js",  ".mjs", ".jar", ".run",  ".bin", ".appimage",
      ".exe",     ".msi", ".bat",  ".cmd", ".com", ".ps1", ".vbs",  ".scr", ".command",
      ".deb",     ".rpm", ".elf",  ".so",  ".out", ".lua", ".tcl",  ".awk"};
  std::string lower = path;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view ending : kRefused) {
    if (lower.ends_with(ending)) return false;
  }
  std::string head;
  if (!ReadShared(path, 0, 2, head)) return false;
  // A file under two bytes gives a shorter head, which cannot match.
  return head != "#!";
}

}  // namespace taliq::fileops
