// The counting phase: one item, or one folder listing, per step; a run of
// listed files in one step.
#include <sys/stat.h>

#include <algorithm>

#include "app/fileops/core/file_process.h"
#include "app/fileops/core/process_paths.h"
#include "fs/adapter.h"
#include "fs/local_adapter_search.h"

namespace taliq::fileops {
namespace {

// A symbolic link on the local disk: counted as one item of its own and
// never entered, so that nothing beyond it is copied, moved or deleted.
// `size` is the size of the file it points at (0 for anything else).
bool LocalLink(const std::string& path, int64_t& size) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  struct stat target;
  size = ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) ? target.st_size : 0;
  return true;
}

}  // namespace

void TFileProcess::CountStep() {
  const int64_t index = work_.FileIndex;
  if (index < static_cast<int64_t>(work_.Files.size())) {
    TAdapterFileInfo& item = work_.Files[static_cast<size_t>(index)];
    tfs_taliq_adapter* adapter = item.Adapter != nullptr ? item.Adapter : LocalAdapter();
    int64_t link_size = 0;
    if (IsLocal(item) && LocalLink(item.FileName, link_size)) {
      item.isDirectory = false;
      item.isProcessed = true;
      item.FileSize = link_size;
      work_.TotalSize += link_size;
      ++work_.TotalFiles;
      ItemChanged(static_cast<size_t>(index));
    } else if (adapter != nullptr && adapter->DirectoryExists(item.FileName)) {
      item.isDirectory = true;
      ProcessDirectory(index);
    } else if (item.isProcessed) {
      while (work_.FileIndex < static_cast<int64_t>(work_.Files.size()) &&
             work_.Files[static_cast<size_t>(work_.FileIndex)].isProcessed) {
        work_.TotalSize += work_.Files[static_cast<size_t>(work_.FileIndex)].FileSize;
        ++work_.TotalFiles;
        ++work_.FileIndex;
      }
      --work_.FileIndex;
    } else if ((adapter != nullptr && adapter->FileExists(item.FileName)) ||
               work_.Type == TZEMProcessType::ptShare) {
      ProcessFile(item);
      ItemChanged(static_cast<size_t>(index));
    }
  }
  work_.FilesCount = static_cast<int64_t>(work_.Files.size());
  if (work_.FileIndex == work_.FilesCount) {
    work_.Initializing = false;
    work_.LastFileProgress = 0;
    switch (work_.Type) {
      case TZEMProcessType::ptDelete:
      case TZEMProcessType::ptDecrypt:
        RealignDirectoriesForDelete();
        break;
      case TZEMProcessType::ptMove:
        RealignDirectoriesForMove();
        break;
      default:
        break;
    }
    work_.FileIndex = -1;
    work_.TotalProgress = 0;
  }
}

void TFileProcess::ProcessFile(TAdapterFileInfo& item) {
  item.FileSize = FileSizeOf(item.FileName);
  item.isDirectory = false;
  item.isProcessed = true;
  work_.TotalSize += item.FileSize;
  ++work_.TotalFiles;
}

void TFileProcess::ProcessDirectory(int64_t index) {
  // Appending moves the items, so the folder's fields are taken first.
  const TAdapterFileInfo folder = work_.Files[static_cast<size_t>(index)];
  tfs_taliq_adapter* adapter = folder.Adapter != nullptr ? folder.Adapter : LocalAdapter();
  ItemChanged(static_cast<size_t>(index));
  adapter->DirectoryListing.clear();
  if (!adapter->DirectoryExists(folder.FileName)) {
    ProcessFile(work_.Files[static_cast<size_t>(index)]);
    return;
  }
  adapter->CollectEntries(folder.FileName);
  // Grown geometrically: a tree of many folders would move the whole list
  // at every listing if each reserved only what it adds.
  const size_t needed = work_.Files.size() + adapter->DirectoryListing.size();
  if (needed > work_.Files.capacity()) {
    work_.Files.reserve(std::max(needed, 2 * work_.Files.capacity()));
  }
  // The local adapter lists full paths, storage adapters bare names.
  std::string parent = folder.FileName;
  while (parent.size() > 1 && (parent.back() == '/' || parent.back() == '\\')) parent.pop_back();
  for (const TAdvancedSearchRec& entry : adapter->DirectoryListing) {
    TAdapterFileInfo listed;
    listed.FileName = IsPathPrefix(entry.Path, parent) && entry.Path != parent
                          ? entry.Path
                          : parent + adapter->PathSeparator() + entry.Path;
    listed.Source = folder.Source;
    listed.FileSize = entry.Size;
    listed.isDirectory = entry.isDirectory;
    listed.isProcessed = !entry.isDirectory;
    listed.DirectoryIndex = index;
    listed.Adapter = folder.Adapter;
    work_.Files.push_back(std::move(listed));
  }
  adapter->DirectoryListing.clear();
}

int64_t TFileProcess::FileSizeOf(const std::string& path) {
  const LocalSearchResult found = LocalLookup(path);
  if (found.entries.empty()) return work_.FileSize;
  return found.entries.front().size;
}

// A folder's contents stand after it, so the reversed list has every folder
// after everything it holds, and the selected items last.
void TFileProcess::RealignDirectoriesForDelete() {
  std::reverse(work_.Files.begin(), work_.Files.end());
  FilesChanged();
}

void TFileProcess::RealignDirectoriesForMove() { RealignDirectoriesForDelete(); }

}  // namespace taliq::fileops
