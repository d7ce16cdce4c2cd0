#include "app/fileops/core/partial_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "fs/folders.h"
#include "platform/fd_io.h"

namespace taliq::fileops {
namespace {

constexpr std::string_view kPartialSuffix = ".part";
// mkstemps' six characters.
constexpr size_t kUniqueLength = 6;

std::string LastElement(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A record starts again from empty, while no partial file is open, once it
// holds this much.
constexpr int64_t kRecordRestart = 64 * 1024;

// The content of a record (the partial file's path); empty when unreadable.
std::string ReadRecord(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (size_t{64} << 20)) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Whether the process `pid` still runs (a process of another user counts).
bool Running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The empty partial files of the form `prefix` + six characters + ".part":
// what a process killed right after making one, before recording its name,
// left. Returns how many went.
int64_t RemoveAnnounced(const std::string& prefix) {
  const size_t slash = prefix.rfind('/');
  if (prefix.empty() || prefix.front() != '/' || slash == std::string::npos) return 0;
  const std::string folder = prefix.substr(0, slash + 1);
  const std::string start = prefix.substr(slash + 1);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return 0;
  int64_t removed = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.size() != start.size() + kUniqueLength + kPartialSuffix.size() ||
        !name.starts_with(start) || !IsPartialFileName(name)) {
      continue;
    }
    struct stat st;
    const std::string path = folder + name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
        ::unlink(path.c_str()) == 0) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace

std::string PartialFilesRecordFolder() { return folders::GetApplicationFolder() + "partial/"; }

bool IsPartialFileName(const std::string& name) {
  const size_t least = 1 + 1 + 1 + kUniqueLength + kPartialSuffix.size();
  return name.size() >= least && name.front() == '.' &&
         std::string_view(name).substr(name.size() - kPartialSuffix.size()) == kPartialSuffix &&
         name[name.size() - kPartialSuffix.size() - kUniqueLength - 1] == '.';
}

PartialFiles::~PartialFiles() {
  if (record_fd_ < 0) return;
  ::close(record_fd_);
  if (open_ == 0) ::unlink(record_.c_str());
}

bool PartialFiles::Note(char mark, const std::string& partial) {
  if (record_fd_ < 0) {
    try {
      folders::MakeFolder(record_folder_);
    } catch (const std::exception&) {
      if (errno == 0) errno = EACCES;
      return false;
    }
    static std::atomic<uint64_t> serial{0};
    char name[64];
    std::snprintf(name, sizeof name, "%ld-%llu", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(serial.fetch_add(1)));
    record_ = record_folder_ + name;
    record_fd_ = ::open(record_.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (record_fd_ < 0) return false;
  } else if (open_ == 0 && written_ > kRecordRestart) {
    if (::ftruncate(record_fd_, 0) == 0) written_ = 0;
  }
  const std::string line = std::string(1, mark) + partial + "\n";
  if (!platform::WriteAll(record_fd_, line)) return false;
  written_ += static_cast<int64_t>(line.size());
  return true;
}

std::string PartialFiles::Make(const std::string& destination) {
  const size_t slash = destination.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  const std::string prefix = folder + "." + LastElement(destination) + ".";
  // The name is announced before the file is made, so a process killed
  // between the two leaves a record that still finds it.
  if (!record_folder_.empty() && !Note('?', prefix)) return std::string();
  std::string path = prefix + "XXXXXX" + std::string(kPartialSuffix);
  const int fd = ::mkstemps(path.data(), static_cast<int>(kPartialSuffix.size()));
  if (fd < 0) return std::string();
  ::close(fd);
  if (record_folder_.empty()) return path;
  if (!Note('+', path)) {
    const int error = errno;
    ::unlink(path.c_str());
    errno = error;
    return std::string();
  }
  ++open_;
  return path;
}

void PartialFiles::Done(const std::string& partial) {
  if (record_folder_.empty() || partial.empty() || record_fd_ < 0) return;
  Note('-', partial);
  if (open_ > 0) --open_;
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
    // The partial files made and not done, in the order they were made, and
    // the name of one announced but not recorded as made.
    std::vector<std::string> open;
    std::string announced;
    const std::string text = ReadRecord(record);
    for (size_t at = 0; at < text.size();) {
      size_t stop = text.find('\n', at);
      if (stop == std::string::npos) break;  // a line cut by the kill
      const std::string path = text.substr(at + 1, stop - at - 1);
      if (text[at] == '?') announced = path;
      if (text[at] == '+') {
        open.push_back(path);
        announced.clear();
      }
      if (text[at] == '-') std::erase(open, path);
      at = stop + 1;
    }
    if (!announced.empty()) removed += RemoveAnnounced(announced);
    for (const std::string& partial : open) {
      struct stat st;
      if (!partial.empty() && partial.front() == '/' &&
          IsPartialFileName(LastElement(partial)) && ::lstat(partial.c_str(), &st) == 0 &&
          S_ISREG(st.st_mode) && ::unlink(partial.c_str()) == 0) {
        ++removed;
      }
    }
    ::unlink(record.c_str());
  }
  return removed;
}

}  // namespace taliq::fileops
