/*
 * Reads the registration file once, on first use, into a hash map for lookups and a vector that
 * fixes the order for copying. A new claim goes to the file before it enters either structure, so
 * a failed write leaves the table in memory unchanged. Map and vector gain a PIN together, which
 * lets Entry take a PIN from the vector and rely on finding its key in the map.
 */
#include "overlay/server/pin_keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "fs/folders.h"
#include "identity/account_keys.h"
#include "identity/private_files.h"
#include "platform/fd_io.h"

namespace taliq::overlay::server {
namespace {

constexpr std::string_view kFileName = "pin-keys";

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

// `file_` is built from `folder_`, so `folder_` has to stay declared first in the class.
PinKeyTable::PinKeyTable(std::string folder)
    : folder_(WithSlash(std::move(folder))), file_(folder_ + std::string(kFileName)) {}

bool PinKeyTable::Load() {
  // The first outcome is kept: after a failed read, later calls return false without trying again.
  if (loaded_) return usable_;
  loaded_ = true;
  std::optional<std::string> data = identity::ReadWholeFile(file_);
  if (!data) {
    // A missing file is an empty table, but one that exists and cannot be read is a failure;
    // treating it as empty would let owned PINs be registered to new keys.
    if (std::filesystem::exists(file_)) return false;
    data.emplace();
  }
  std::string_view rest = *data;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view pin = line.substr(0, space);
    const auto key = identity::ReadKeyText(line.substr(space + 1));
    if (!identity::pin_validate(pin) || !key) continue;
    // `emplace` keeps an existing entry, so a second line for a PIN changes neither its key nor
    // its place in the order.
    if (keys_.emplace(std::string(pin), *key).second) order_.emplace_back(pin);
  }
  usable_ = true;
  return true;
}

PinKeyTable::ClaimResult PinKeyTable::Claim(std::string_view pin, const identity::PublicKey& key,
                                            bool durable) {
  if (!Load()) return ClaimResult::kFailed;
  const auto found = keys_.find(std::string(pin));
  if (found != keys_.end()) {
    return found->second == key ? ClaimResult::kMatches : ClaimResult::kConflict;
  }
  // Load skips lines whose PIN fails this same check, so such a registration would be lost at the
  // next start.
  if (!identity::pin_validate(pin)) return ClaimResult::kFailed;
  if (append_.get() < 0) {
    // The folder is made by the first registration only: a server nobody proved a PIN to
    // leaves no files behind.
    try {
      folders::MakeFolder(folder_);
    } catch (const folders::FolderError&) {
      return ClaimResult::kFailed;
    }
    append_ = platform::UniqueFd(
        ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (append_.get() < 0) return ClaimResult::kFailed;
  }
  const std::string line = std::string(pin) + " " + identity::KeyText(key) + "\n";
  if (!platform::WriteAll(append_.get(), line) || (durable && ::fsync(append_.get()) != 0)) {
    return ClaimResult::kFailed;
  }
  keys_.emplace(std::string(pin), key);
  order_.emplace_back(pin);
  return ClaimResult::kRegistered;
}

void PinKeyTable::Sync() {
  if (append_.get() >= 0) ::fsync(append_.get());
}

std::optional<identity::PublicKey> PinKeyTable::Find(std::string_view pin) {
  if (!Load()) return std::nullopt;
  const auto found = keys_.find(std::string(pin));
  if (found == keys_.end()) return std::nullopt;
  return found->second;
}

size_t PinKeyTable::size() {
  // The result can be ignored: a failed load leaves `order_` empty, and the size is 0.
  Load();
  return order_.size();
}

std::string PinKeyTable::Entry(size_t index) {
  if (!Load() || index >= order_.size()) return {};
  const std::string& pin = order_[index];
  const identity::PublicKey& key = keys_.at(pin);
  return pin + std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

}  // namespace taliq::overlay::server
