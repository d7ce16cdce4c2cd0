#include "setup/uninstall.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "foundation/application_table.h"
#include "foundation/text_clean.h"
#include "foundation/atomic_file.h"
#include "foundation/ini_file.h"
#include "setup/engine/placement.h"

namespace taliq::setup {
namespace {

namespace fsys = std::filesystem;

constexpr uint64_t kIniLimit = 1 << 20;

std::string Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(begin, end - begin + 1));
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Keeps the first failure of a removal.
void Note(UninstallFailure& failure, std::string_view action, const fsys::path& path,
          const std::error_code& error) {
  if (failure.failed()) return;
  failure.kind = "filesystem_error";
  failure.message =
      "Cannot " + std::string(action) + " \"" + path.string() + "\": " + error.message();
}

}  // namespace

std::string WithoutIniSection(std::string_view text, std::string_view section) {
  std::istringstream in{std::string(text)};
  std::string result;
  bool skipping = false;
  for (std::string line; std::getline(in, line);) {
    const std::string trimmed = Trim(line);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      skipping = SameName(Trim(std::string_view(trimmed).substr(1, trimmed.size() - 2)), section);
    }
    if (!skipping) result += line + "\n";
  }
  return result;
}

UninstallFailure UninstallApplication(const UpdateFolders& folders, std::string_view key,
                                      std::string_view display_name) {
  UninstallFailure failure;
  // The record is read and checked first: one that cannot be read stops the uninstall before
  // anything is removed, so the bundle and its record never part ways.
  const std::string ini = folders.VersionIni();
  std::optional<std::string> record_text;
  IniFile record;
  switch (record.Read(ini)) {
    case IniStatus::kMissing:
      break;
    case IniStatus::kUnreadable:
      Note(failure, "read", ini, std::make_error_code(std::errc::io_error));
      return failure;
    case IniStatus::kRead:
      record_text = ReadWholeFile(ini, kIniLimit);
      if (!record_text) {
        Note(failure, "read", ini, std::make_error_code(std::errc::io_error));
        return failure;
      }
      break;
  }

  // The record goes first, then the bundle leaves its name in one rename, then its bytes go: a
  // kill at any point leaves the bundle whole or gone, never half-removed under its name nor
  // recorded once it is gone, and the next start removes what was set aside.
  if (record_text) {
    const std::string rest = WithoutIniSection(*record_text, key);
    if (rest != *record_text && !WriteFileAtomically(ini, rest)) {
      Note(failure, "write", ini, std::make_error_code(std::errc::io_error));
      return failure;
    }
  }
  std::error_code error;
  const fsys::path bundle = DesktopBundlePath(folders.desktop, display_name);
  const fsys::path aside = SetAsideForRemoval(bundle, error);
  if (error) Note(failure, "remove", bundle, error);
  if (!aside.empty()) {
    fsys::remove_all(aside, error);
    if (error) Note(failure, "remove", aside, error);
  }
  return failure;
}

bool AnyApplicationRecorded(const UpdateFolders& folders) {
  IniFile record;
  switch (record.Read(folders.VersionIni())) {
    case IniStatus::kMissing:
      return false;
    case IniStatus::kUnreadable:
      return true;
    case IniStatus::kRead:
      break;
  }
  for (const TZEMApplication& row : Applications) {
    if (row.id >= 1 && row.id <= 5 && record.SectionExists(row.key)) return true;
  }
  return false;
}

UninstallFailure RemoveProductFiles(const UpdateFolders& folders) {
  UninstallFailure failure;
  std::error_code error;
  const fsys::path product = folders.product;
  if (!fsys::exists(product, error)) return failure;
  // Everything leaves its name before anything is deleted, the record of installed versions
  // first: a kill part-way leaves nothing recorded and nothing half-removed under its own name
  // (the updater above all), and the next start removes what was set aside.
  std::vector<fsys::path> entries;
  for (const fsys::directory_entry& entry : fsys::directory_iterator(product, error)) {
    const std::string name = entry.path().filename().string();
    if (name == "sync" || name == "cache") continue;
    entries.push_back(entry.path());
  }
  if (error) Note(failure, "read", product, error);
  std::stable_partition(entries.begin(), entries.end(), [&](const fsys::path& path) {
    return path.string() == folders.VersionIni();
  });
  std::vector<fsys::path> set_aside;
  for (const fsys::path& path : entries) {
    std::error_code move_error;
    const fsys::path aside = path.filename().string().starts_with(kRemovingPrefix)
                                 ? path
                                 : SetAsideForRemoval(path, move_error);
    if (move_error) {
      Note(failure, "remove", path, move_error);
    } else if (!aside.empty()) {
      set_aside.push_back(aside);
    }
  }
  for (const fsys::path& path : set_aside) {
    std::error_code remove_error;
    fsys::remove_all(path, remove_error);
    if (remove_error) Note(failure, "remove", path, remove_error);
  }
  if (fsys::is_empty(product, error)) fsys::remove(product, error);
  return failure;
}

}  // namespace taliq::setup
