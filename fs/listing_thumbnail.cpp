#include "fs/listing_thumbnail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <optional>
#include <string_view>

#include "foundation/paths.h"
#include "foundation/text_clean.h"
#include "fs/mac_shell.h"
#include "platform/volumes.h"

namespace taliq {
namespace {

std::atomic<EncryptedItemRegistry*> g_registry{nullptr};

// The local path behind an enumerator path; nothing for a "/Volumes/" path
// that no volume holds.
std::optional<std::string> LocalPath(const std::string& path) {
  std::string_view root(kVolumesRoot);
  if (!path.starts_with(root)) return path;
  return platform::ResolveVolumePath(std::string_view(path).substr(root.size()));
}

// The size of the regular file `path`; nothing when it is not one.
std::optional<int64_t> RegularFileSize(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<int64_t>(info.st_size);
}

// The whole content of a regular file of at most kMaxThumbnailFileSize
// bytes; empty on any failure.
std::string ReadSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string content;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxThumbnailFileSize) {
    content.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < content.size()) {
      ssize_t got = ::read(fd, content.data() + done, content.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    // A file that shrank or failed while being read gives no picture.
    if (done != content.size()) content.clear();
  }
  ::close(fd);
  return content;
}

std::string EncryptedThumbnail(const std::string& local_path, EncryptedItemRegistry& registry) {
  int32_t id = registry.uri_Path2ID(local_path);
  if (id < 0) return {};
  TZEMURIRegistry entry;
  if (!registry.uri(id, entry)) return {};
  if (!IsThumbnailExtension(ExtractFileExt(ExtractFileName(entry.OriginalURI)))) return {};
  std::string encrypted = ExtractFilePath(local_path) + ExtractFileName(entry.ResultURI);
  std::optional<int64_t> size = RegularFileSize(encrypted);
  if (!size || *size > kMaxThumbnailFileSize) return {};
  std::string plain;
  try {
    registry.decrypt_file(encrypted, plain);
  } catch (const std::exception&) {
    // The item is still listed, only without its picture.
    return {};
  }
  return plain;
}

}  // namespace

void InstallEncryptedItemRegistry(EncryptedItemRegistry* registry) { g_registry.store(registry); }

EncryptedItemRegistry* InstalledEncryptedItemRegistry() { return g_registry.load(); }

bool IsThumbnailExtension(const std::string& ext) {
  std::string lowered = AsciiLower(ext);
  return lowered == ".bmp" || lowered == ".gif" || lowered == ".jpg" || lowered == ".png";
}

std::string LoadItemThumbnail(const std::string& path, bool signed_in) {
  std::optional<std::string> local = LocalPath(path);
  if (!local) return {};
  std::string ext = ExtractFileExt(ExtractFileName(path));
  EncryptedItemRegistry* registry = InstalledEncryptedItemRegistry();
  if (signed_in && ext == ".qj") {
    return registry != nullptr ? EncryptedThumbnail(*local, *registry) : std::string();
  }
  if (!IsThumbnailExtension(ext)) return {};
  return ReadSmallFile(*local);
}

}  // namespace taliq
