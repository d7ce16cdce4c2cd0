/*
 * Tries one candidate name after another and lets the move itself report a taken one, so no other
 * process can claim a name between a check and the move.
 */
#include "fs/free_name_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace taliq {
namespace {

constexpr int kMaxVariants = 10000;

// 0, or -1 with errno; EEXIST when `to` is taken.
int MoveNoReplace(const std::string& from, const std::string& to) {
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  // EINVAL is the answer of a file system without RENAME_NOREPLACE. link also fails with EEXIST on
  // a taken name, so the caller's loop works unchanged.
  if (rc != 0 && errno == EINVAL) {
    rc = ::link(from.c_str(), to.c_str());
    if (rc == 0) ::unlink(from.c_str());
  }
  return rc;
}

}  // namespace

std::optional<std::string> RenameToFreeName(const std::string& from, const std::string& stem,
                                            const std::string& ext) {
  for (int n = 0; n < kMaxVariants; ++n) {
    const std::string target = stem + (n == 0 ? "" : " (" + std::to_string(n) + ")") + ext;
    if (MoveNoReplace(from, target) == 0) return target;
    if (errno != EEXIST) return std::nullopt;
  }
  // Set again so that running out of variants reads as a taken name.
  errno = EEXIST;
  return std::nullopt;
}

std::optional<std::string> RenameToFreeName(const std::string& from, const std::string& wanted) {
  const size_t slash = wanted.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = wanted.rfind('.');
  // "/d/a.tar.gz" splits into "/d/a.tar" and ".gz"; "/d/.profile" and "/a.b/file" have no
  // extension.
  const size_t ext_at = dot == std::string::npos || dot <= name_at ? wanted.size() : dot;
  return RenameToFreeName(from, wanted.substr(0, ext_at), wanted.substr(ext_at));
}

}  // namespace taliq
