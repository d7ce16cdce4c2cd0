#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace taliq::platform {
namespace {

constexpr size_t kMaxInfoPlistBytes = 64 * 1024;

std::mutex opener_mutex;
std::string opener = "xdg-open";

// Owns the attribute and file-action objects of one posix_spawn call.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    // A session of its own: the child survives our terminal and our process
    // group. The child also starts with default signal handling and an
    // empty mask, whatever this process ignores or blocks (SIGPIPE).
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// Starts the program and returns its process id, or nothing when it could
// not be started.
std::optional<pid_t> Spawn(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty()) return std::nullopt;
  std::string path = BundleExecutable(program);
  if (path.empty()) path = program;

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(path.data());
  std::vector<std::string> copies(args);
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  pid_t pid = -1;
  // posix_spawnp searches PATH only for a name without "/"; glibc reports a
  // failed exec here, not as a child that exits 127.
  if (posix_spawnp(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ) != 0) {
    return std::nullopt;
  }
  return pid;
}

int WaitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kProgramNotStarted;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kProgramNotStarted;
}

std::string BundleInfoExecutable(const std::string& bundle) {
  const std::string plist = bundle + "/Contents/Info.plist";
  const int fd = open(plist.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // Info files are a few kilobytes; a larger one is not read.
  std::string text(kMaxInfoPlistBytes, '\0');
  size_t used = 0;
  for (ssize_t n; used < text.size() && (n = read(fd, text.data() + used, text.size() - used)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    used += size_t(n);
  }
  close(fd);
  text.resize(used);
  const std::string key = "<key>CFBundleExecutable</key>";
  size_t at = text.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  const std::string open_tag = "<string>";
  if (text.compare(at, open_tag.size(), open_tag) != 0) return {};
  at += open_tag.size();
  const size_t end = text.find("</string>", at);
  if (end == std::string::npos) return {};
  std::string name = text.substr(at, end - at);
  // Only a plain file name inside Contents/MacOS.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return {};
  }
  return name;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string BundleExecutable(const std::string& path) {
  std::string executable = BundleExecutableFile(path);
  if (executable.empty() || !IsExecutableFile(executable)) return {};
  return executable;
}

std::string BundleExecutableFile(const std::string& path) {
  std::string bundle = path;
  while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
  const std::string suffix = ".app";
  if (bundle.size() <= suffix.size() || !bundle.ends_with(suffix)) return {};
  const size_t slash = bundle.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::string stem = bundle.substr(name_start, bundle.size() - suffix.size() - name_start);
  if (stem.empty()) return {};

  struct stat st;
  if (stat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  // A renamed bundle keeps its executable; its info file names it.
  std::string name = BundleInfoExecutable(bundle);
  if (name.empty()) name = stem;
  std::string executable = bundle + "/Contents/MacOS/" + name;
  if (stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return executable;
}

bool StartProgram(const std::string& program, const std::vector<std::string>& args) {
  std::optional<pid_t> pid = Spawn(program, args);
  if (!pid) return false;
  try {
    std::thread([child = *pid] { WaitForChild(child); }).detach();
  } catch (const std::system_error&) {
    // Without a thread to reap it later, reaping now is the only way not to
    // leave a zombie behind.
    WaitForChild(*pid);
  }
  return true;
}

int RunProgram(const std::string& program, const std::vector<std::string>& args) {
  std::optional<pid_t> pid = Spawn(program, args);
  if (!pid) return kProgramNotStarted;
  return WaitForChild(*pid);
}

bool OpenWithDefault(const std::string& target) {
  if (target.empty()) return false;
  std::string executable = BundleExecutable(target);
  if (!executable.empty()) return StartProgram(executable, {});
  return StartProgram(Opener(), {target.front() == '-' ? "./" + target : target});
}

void SetOpener(std::string program) {
  std::lock_guard lock(opener_mutex);
  opener = std::move(program);
}

std::string Opener() {
  std::lock_guard lock(opener_mutex);
  return opener;
}

}  // namespace taliq::platform
