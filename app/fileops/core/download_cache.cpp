/*
 * Builds the paths of decrypted copies and clears them all, both starting from the same cache
 * folder.
 */
#include "app/fileops/core/download_cache.h"

#include <filesystem>
#include <system_error>

#include "fs/folders.h"

namespace taliq::fileops {

std::string DecryptedDownloadsFolder() {
  return folders::GetApplicationCacheFolder() + "decrypted/";
}

std::string DecryptedDownloadPath(const std::string& source_key, const std::string& plain_name) {
  std::string name = plain_name.substr(plain_name.find_last_of("/\\") == std::string::npos
                                           ? 0
                                           : plain_name.find_last_of("/\\") + 1);
  // A name like "docs/.." leaves "..", which would point out of the copy's own folder.
  if (name.empty() || name == "." || name == "..") name = "plain";
  return DecryptedDownloadsFolder() + source_key + "/" + name;
}

void ClearDecryptedDownloads() {
  std::error_code ignored;
  // With an error code a failed removal does not throw.
  std::filesystem::remove_all(DecryptedDownloadsFolder(), ignored);
}

}  // namespace taliq::fileops
