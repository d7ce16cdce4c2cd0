// The decrypted avatar pictures that every avatar control shares. A
// contact's picture shows in many places at once (history lines, the list,
// the footer, bubbles), and its avatar file costs an OpenPGP decryption and
// an image decode: one file is decrypted once, and its picture is kept
// while the file and the key stay the same.
//
// A picture is found again only for the same file path, the same file (its
// inode, size and modification time to the nanosecond) and the same key, so
// a new file or a new key is decrypted again; only a digest of the key is
// kept. At most kMaxSharedAvatarPictures pictures and kMaxSharedAvatarBytes
// of pixels are kept; the oldest go first. The suite applications drop them
// all when an account has signed out.
//
// Ownership: the process-wide table owns its pictures (QImage shares them
// with the controls that show them). Threads: main thread only.
#ifndef TALIQ_UI_WIDGETS_AVATAR_PICTURES_H_
#define TALIQ_UI_WIDGETS_AVATAR_PICTURES_H_

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace taliq::ui {

inline constexpr size_t kMaxSharedAvatarPictures = 256;
inline constexpr int64_t kMaxSharedAvatarBytes = int64_t{64} << 20;

// What identifies one version of an avatar file on disk; empty when the
// file does not exist.
struct AvatarFileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const AvatarFileStamp&) const = default;
};
std::optional<AvatarFileStamp> StampAvatarFile(const std::string& path);

// The picture kept for `path` when it was decrypted from the file `stamp`
// with `key`; a null image otherwise.
QImage FindSharedAvatarPicture(const std::string& path, const AvatarFileStamp& stamp,
                               const std::string& key);

// Keeps `picture` (not null) as the picture of `path` at `stamp` with `key`,
// replacing what was kept for the path.
void KeepSharedAvatarPicture(const std::string& path, const AvatarFileStamp& stamp,
                             const std::string& key, const QImage& picture);

// Drops what is kept for `path` (a file found bad, or deleted).
void ForgetSharedAvatarPicture(const std::string& path);

// Drops every kept picture (the account signed out).
void ForgetSharedAvatarPictures();

// How many pictures are kept.
size_t SharedAvatarPictureCount();

}  // namespace taliq::ui

#endif  // TALIQ_UI_WIDGETS_AVATAR_PICTURES_H_
