// Runs a test's subject without root's privileges, so checks of file permissions mean the same
// when the tests run as root (as in CI) as for a user.
//
// Thread safety: call from the test's main thread. The subject runs in a forked child, which
// must touch only what the subject needs (no locks that other threads of the test may hold).
#ifndef TALIQ_TESTS_SUPPORT_UNPRIVILEGED_H_
#define TALIQ_TESTS_SUPPORT_UNPRIVILEGED_H_

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <system_error>

namespace taliq::test {

// The user and group the subject runs as when the test runs as root ("nobody").
inline constexpr uid_t kUnprivilegedUser = 65534;
inline constexpr gid_t kUnprivilegedGroup = 65534;

// Runs `subject` and returns its result. As root, `tree` (every entry below it, links
// themselves, and the folder itself) first goes to the unprivileged user, and `subject` runs in
// a child process that dropped root for that user and group; the result is then the child's
// exit status (0..255), or -1 when the child could not drop root or did not end normally.
// Otherwise `subject` runs here.
inline int RunUnprivileged(const std::filesystem::path& tree, const std::function<int()>& subject) {
  if (::geteuid() != 0) return subject();
  std::error_code ec;
  // The folders above `tree` are root's temporary folders; the child must be able to reach it.
  for (std::filesystem::path up = tree.parent_path(); !up.empty() && up != up.root_path();
       up = up.parent_path()) {
    struct stat info {};
    if (::stat(up.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) != 0) continue;
    ::chmod(up.c_str(), (info.st_mode & 07777) | S_IXOTH);
  }
  (void)::lchown(tree.c_str(), kUnprivilegedUser, kUnprivilegedGroup);
  for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    (void)::lchown(it->path().c_str(), kUnprivilegedUser, kUnprivilegedGroup);
  }
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGroup) != 0 ||
        ::setuid(kUnprivilegedUser) != 0 || ::geteuid() == 0) {
      ::_exit(255);
    }
    ::_exit(subject() & 0xFF);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SUPPORT_UNPRIVILEGED_H_
