// The thumbnail that a folder listing hands out with a local item: the
// bytes of a picture file, or, for one of the user's encrypted items
// (".qj"), the decrypted bytes of the picture it stands for, read through
// the identity store's registry of encrypted items.
//
// The registry is installed by the identity store at start-up; while none is
// installed, encrypted items list without a thumbnail.
//
// Ownership: the installer keeps the registry alive while it is installed.
// Threads: LoadItemThumbnail runs on listing threads; the registry's calls
// must be safe from any thread.
#ifndef TALIQ_FS_LISTING_THUMBNAIL_H_
#define TALIQ_FS_LISTING_THUMBNAIL_H_

#include <cstdint>
#include <string>

namespace taliq {

// Files larger than this get no thumbnail.
inline constexpr int64_t kMaxThumbnailFileSize = int64_t{32} * 1024 * 1024;

// One row of the registry of encrypted items: the location that holds the
// item, its plain name and its obfuscated name.
struct TZEMURIRegistry {
  std::string LocationID;
  std::string OriginalURI;
  std::string ResultURI;
};

class EncryptedItemRegistry {
 public:
  virtual ~EncryptedItemRegistry() = default;
  // The row id of the item named by the file name of `path` (plain or
  // obfuscated name); -1 when none.
  virtual int32_t uri_Path2ID(const std::string& path) = 0;
  // Reads row `id` into `result`; false, `result` unchanged, when there is
  // no such live row.
  virtual bool uri(int32_t id, TZEMURIRegistry& result) = 0;
  // Appends the plain content of the encrypted file `path` to `ms`; throws
  // when the file cannot be read.
  virtual void decrypt_file(const std::string& path, std::string& ms) = 0;
};

// Installs the identity store's registry (nullptr removes it).
void InstallEncryptedItemRegistry(EncryptedItemRegistry* registry);
EncryptedItemRegistry* InstalledEncryptedItemRegistry();

// Whether an item with extension `ext` (compared in lower case) is a picture
// the listing shows as thumbnail: ".bmp", ".gif", ".jpg" or ".png".
bool IsThumbnailExtension(const std::string& ext);

// The thumbnail of the local item `path` (a "/Volumes/" path is read from
// its volume), or empty for none:
// - an item with extension ".qj" while `signed_in` and a registry is
//   installed: the decrypted content of the encrypted file that the
//   registry names beside the item, when the item's plain name is a
//   picture; any failure gives none;
// - otherwise the file's own bytes when its extension is a picture.
// Files above kMaxThumbnailFileSize, and anything that is not a regular
// file, give none.
std::string LoadItemThumbnail(const std::string& path, bool signed_in);

}  // namespace taliq

#endif  // TALIQ_FS_LISTING_THUMBNAIL_H_
