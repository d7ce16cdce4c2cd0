/*
 * Keeps avatar pictures in a process-wide list, so that a later request for the same file and key
 * needs no new decryption. A lookup hits only when path, file stamp and key digest all match, and
 * moves the hit to the front. Adding puts the picture at the front and drops entries from the back
 * until the count and byte limits hold.
 */
#include "ui/widgets/avatar_pictures.h"

#include <sys/stat.h>

#include <list>

#include "foundation/sha1.h"

namespace taliq::ui {
namespace {

struct Kept {
  std::string path;
  AvatarFileStamp stamp;
  std::string key_digest;  // SHA-1 of the key: the key itself is not kept
  QImage picture;
};

// Newest first; a few hundred entries at most, so a walk is cheap beside a
// decryption.
std::list<Kept>& Table() {
  static std::list<Kept> table;
  return table;
}

int64_t PixelBytes(const QImage& picture) { return static_cast<int64_t>(picture.sizeInBytes()); }

}  // namespace

std::optional<AvatarFileStamp> StampAvatarFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The time is one count of nanoseconds: 5 s and 7 ns give 5000000007.
  return AvatarFileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                         static_cast<int64_t>(st.st_size),
                         static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                             static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

QImage FindSharedAvatarPicture(const std::string& path, const AvatarFileStamp& stamp,
                               const std::string& key) {
  std::list<Kept>& table = Table();
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it->path != path) continue;
    // A path has at most one entry, so the search ends here; a stale one stays until it is
    // replaced, forgotten or pushed off the back.
    if (!(it->stamp == stamp) || it->key_digest != Sha1Str(key)) return QImage();
    table.splice(table.begin(), table, it);
    return table.front().picture;
  }
  return QImage();
}

void KeepSharedAvatarPicture(const std::string& path, const AvatarFileStamp& stamp,
                             const std::string& key, const QImage& picture) {
  if (picture.isNull() || PixelBytes(picture) > kMaxSharedAvatarBytes) return;
  ForgetSharedAvatarPicture(path);
  std::list<Kept>& table = Table();
  table.push_front(Kept{path, stamp, Sha1Str(key), picture});
  int64_t bytes = 0;
  for (const Kept& kept : table) bytes += PixelBytes(kept.picture);
  // The new front fits the byte limit by itself, so that limit never removes it.
  while (table.size() > kMaxSharedAvatarPictures || bytes > kMaxSharedAvatarBytes) {
    bytes -= PixelBytes(table.back().picture);
    table.pop_back();
  }
}

void ForgetSharedAvatarPicture(const std::string& path) {
  Table().remove_if([&path](const Kept& kept) { return kept.path == path; });
}

void ForgetSharedAvatarPictures() { Table().clear(); }

size_t SharedAvatarPictureCount() { return Table().size(); }

}  // namespace taliq::ui
