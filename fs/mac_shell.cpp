/*
 * Reads one folder, or the table of mounted volumes, into a vector of entries and answers
 * questions about the entry under a cursor. SetFolder or SetSpecialFolder stores the path,
 * BrowseObject then replaces the entries and resets the cursor, and Next or SetItemIndex moves it.
 * The getters go through Current, which can itself move the cursor. Paths under /Volumes/ have two
 * forms: the shell name kept in the entries and the local path used for disk access.
 */
#include "fs/mac_shell.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include "foundation/paths.h"
#include "foundation/time_convert.h"
#include "fs/folders.h"
#include "platform/volumes.h"

namespace taliq {
namespace {

// stat follows symbolic links, so a link to a folder counts as a folder, while a dangling link or
// an unreachable path gives false.
bool IsExistingFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The local folder that a shell folder stands for: itself, or for a path below
// "/Volumes/" the volume's folder. Nothing for the volume root itself and for
// a path that no volume holds.
std::optional<std::string> LocalFolder(const std::string& folder) {
  std::string_view root(kVolumesRoot);
  if (!folder.starts_with(root)) return folder;
  // The path is looked up without the root: "/Volumes/Data/docs/" is resolved as "Data/docs/". The
  // result gets a closing "/" so that BrowseObject can append an entry name directly.
  std::optional<std::string> resolved =
      platform::ResolveVolumePath(std::string_view(folder).substr(root.size()));
  if (!resolved) return std::nullopt;
  return *resolved + "/";
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Whether `folder` holds at least one folder and at least one other entry;
// stops as soon as both are seen.
void ScanSubItems(const std::string& folder, bool& has_folders, bool& has_files) {
  has_folders = false;
  has_files = false;
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (IsExistingFolder(folder + "/" + std::string(name))) {
      has_folders = true;
    } else {
      has_files = true;
    }
    if (has_folders && has_files) return;
  }
}

// Fills the entry's file facts from `local` (the entry's local path).
void ReadEntry(const std::string& local, TMacItem& item) {
  struct stat info {};
  bool linked = lstat(local.c_str(), &info) == 0;
  item.IsLink = linked && S_ISLNK(info.st_mode);
  struct stat target {};
  const struct stat* facts = nullptr;
  // The target's facts win over the link's own. For a dangling link stat fails and lstat succeeds,
  // so size and date describe the link itself, and the facts == &target test below keeps it from
  // being a folder.
  if (stat(local.c_str(), &target) == 0) {
    facts = &target;
  } else if (linked) {
    facts = &info;
  }
  if (facts != nullptr) {
    item.Size = static_cast<int64_t>(facts->st_size);
    item.LastModified = UnixTimeToDateTime(static_cast<int64_t>(facts->st_mtim.tv_sec));
  }
  item.Isfolder =
      ExtractFileExt(item.ObjectName) != ".app" && facts == &target && S_ISDIR(target.st_mode);
  // Costs one more directory scan per folder; ".app" bundles are not scanned and keep both flags
  // false.
  if (item.Isfolder) ScanSubItems(local, item.HasSubFolders, item.HasSubFiles);
}

}  // namespace

TMacItem* TMacShell::Current() {
  if (fItemIndex < -1 || fItems.empty() || fItemIndex >= static_cast<int32_t>(fItems.size())) {
    return nullptr;
  }
  // This moves the cursor for good: after BrowseObject, a read through a getter makes entry 0
  // current, so a following Next goes to entry 1 and a loop over Next would miss entry 0.
  if (fItemIndex == -1) fItemIndex = 0;
  return &fItems[fItemIndex];
}

std::string TMacShell::GetFolder() {
  TMacItem* item = Current();
  return item ? ExtractFilePath(item->Name) : std::string();
}

void TMacShell::SetFullPath(const std::string&) {
  fItems.clear();
  fItemIndex = -1;
}

std::string TMacShell::GetFullPath() {
  TMacItem* item = Current();
  return item ? item->Name : std::string();
}

std::string TMacShell::GetobjectName() {
  TMacItem* item = Current();
  return item ? item->ObjectName : std::string();
}

void TMacShell::SetobjectName(const std::string& name) {
  if (TMacItem* item = Current()) item->ObjectName = name;
}

bool TMacShell::SetSpecialFolder(TJamShellFolder kind) {
  switch (kind) {
    case SF_DESKTOP:
    case SF_DESKTOPDIRECTORY:
      SetFolder(folders::GetDesktopFolder());
      return true;
    case SF_DRIVES:
      SetFolder(kVolumesRoot);
      return true;
    default:
      return false;
  }
}

TJamShellFolder TMacShell::GetSpecialFolder() {
  TMacItem* item = Current();
  return item ? item->SpecialFolder : SF_FILESYSTEMFOLDER;
}

bool TMacShell::HasSubFolders() {
  TMacItem* item = Current();
  return item && item->HasSubFolders;
}

bool TMacShell::HasSubFiles() {
  TMacItem* item = Current();
  return item && item->HasSubFiles;
}

bool TMacShell::IsFolder() {
  TMacItem* item = Current();
  return item && item->Isfolder;
}

bool TMacShell::IsHidden() {
  TMacItem* item = Current();
  return item && item->IsHidden;
}

bool TMacShell::IsLink() {
  TMacItem* item = Current();
  return item && item->IsLink;
}

int64_t TMacShell::GetFileSize() {
  TMacItem* item = Current();
  return item ? item->Size : 0;
}

double TMacShell::GetLastChangeDate() {
  TMacItem* item = Current();
  return item ? item->LastModified : 0;
}

void TMacShell::BrowseObject() {
  fItems.clear();
  fItemIndex = -1;
  if (fFullPath.empty()) return;
  std::string shell_folder = fFullPath.back() == '/' ? fFullPath : fFullPath + "/";

  if (shell_folder == kVolumesRoot) {
    fFullPath = shell_folder;
    for (const platform::Volume& volume : platform::volumes()) {
      // Volumes whose folder is gone are left out. The facts are read from volume.path, while the
      // entry's name stays under /Volumes/.
      if (!IsExistingFolder(volume.path)) continue;
      TMacItem item;
      item.Name = shell_folder + volume.name;
      item.ObjectName = volume.name;
      item.IsHidden = volume.name.starts_with(".");
      ReadEntry(volume.path, item);
      fItems.push_back(std::move(item));
    }
    return;
  }

  std::optional<std::string> local = LocalFolder(shell_folder);
  // For a missing folder fFullPath keeps the text it was given; the closing "/" is stored only
  // once the folder is known to exist.
  if (!local || !IsExistingFolder(*local)) return;
  fFullPath = shell_folder;
  std::unique_ptr<DIR, DirCloser> dir(opendir(local->c_str()));
  if (!dir) return;
  // readdir promises no sorted order, so the entries stand as the file system returns them.
  while (dirent* entry = readdir(dir.get())) {
    std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    TMacItem item;
    item.Name = shell_folder + name;
    item.ObjectName = name;
    item.IsHidden = name.starts_with(".");
    ReadEntry(*local + name, item);
    fItems.push_back(std::move(item));
  }
}

bool TMacShell::Next() {
  // With 3 entries and the cursor at 2, 2 + 1 < 3 is false and the cursor stays on the last entry.
  if (fItemIndex + 1 < static_cast<int32_t>(fItems.size()) && fItemIndex >= -1) {
    ++fItemIndex;
    return true;
  }
  return false;
}

bool TMacShell::SetItemIndex(int32_t index) {
  if (index < -1 || index >= static_cast<int32_t>(fItems.size())) return false;
  fItemIndex = index;
  return true;
}

}  // namespace taliq
