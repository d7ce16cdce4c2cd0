#include "app/fileops/core/partial_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "fs/folders.h"

namespace taliq::fileops {
namespace {

constexpr std::string_view kPartialSuffix = ".part";
// mkstemps' six characters.
constexpr size_t kUniqueLength = 6;

std::string LastElement(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The content of a record (the partial file's path); empty when unreadable.
std::string ReadRecord(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 16 * sizeof chunk) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Whether the process `pid` still runs (a process of another user counts).
bool Running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::string PartialFilesRecordFolder() { return folders::GetApplicationFolder() + "partial/"; }

bool IsPartialFileName(const std::string& name) {
  const size_t least = 1 + 1 + 1 + kUniqueLength + kPartialSuffix.size();
  return name.size() >= least && name.front() == '.' &&
         std::string_view(name).substr(name.size() - kPartialSuffix.size()) == kPartialSuffix &&
         name[name.size() - kPartialSuffix.size() - kUniqueLength - 1] == '.';
}

std::string PartialFiles::RecordOf(const std::string& partial) const {
  char name[64];
  std::snprintf(name, sizeof name, "%ld-%016llx", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(Fnv1a(partial)));
  return record_folder_ + name;
}

std::string PartialFiles::Make(const std::string& destination) {
  const size_t slash = destination.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  std::string path = folder + "." + LastElement(destination) + ".XXXXXX" + std::string(kPartialSuffix);
  const int fd = ::mkstemps(path.data(), static_cast<int>(kPartialSuffix.size()));
  if (fd < 0) return std::string();
  ::close(fd);
  if (record_folder_.empty()) return path;
  // A process killed between the two calls leaves an empty partial file
  // without a record; anything with content is always recorded.
  try {
    folders::MakeFolder(record_folder_);
  } catch (const std::exception&) {
    const int error = errno != 0 ? errno : EACCES;
    ::unlink(path.c_str());
    errno = error;
    return std::string();
  }
  const std::string record = RecordOf(path);
  const int record_fd =
      ::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  const bool written = record_fd >= 0 && WriteAll(record_fd, path);
  const int error = errno;
  if (record_fd >= 0) ::close(record_fd);
  if (!written) {
    ::unlink(record.c_str());
    ::unlink(path.c_str());
    errno = error;
    return std::string();
  }
  return path;
}

void PartialFiles::Done(const std::string& partial) {
  if (!record_folder_.empty() && !partial.empty()) ::unlink(RecordOf(partial).c_str());
}

void PartialFiles::Drop(const std::string& partial) {
  if (partial.empty()) return;
  ::unlink(partial.c_str());
  Done(partial);
}

int64_t RemoveLeftoverPartialFiles(const std::string& record_folder) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(record_folder.c_str()));
  if (!dir) return 0;
  int64_t removed = 0;
  const pid_t own = ::getpid();
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (pid <= 0 || end == nullptr || *end != '-') continue;
    if (static_cast<pid_t>(pid) == own || Running(static_cast<pid_t>(pid))) continue;
    const std::string record = record_folder + name;
    const std::string partial = ReadRecord(record);
    struct stat st;
    if (!partial.empty() && partial.front() == '/' && IsPartialFileName(LastElement(partial)) &&
        ::lstat(partial.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::unlink(partial.c_str()) == 0) {
      ++removed;
    }
    ::unlink(record.c_str());
  }
  return removed;
}

}  // namespace taliq::fileops
