// TMacShell: lists one local folder into memory and serves its entries through
// a cursor, with the questions the file views and the listing filter ask about
// an entry. Besides plain folders it knows the Desktop and the mounted volumes
// ("/Volumes/", the table of platform/volumes.h): "/Volumes/" lists the
// volumes as folders, and a path below it is read from the volume's local
// folder while entries keep their "/Volumes/..." names.
//
// Cursor rule: every read of the current entry (and SetobjectName) finds no
// entry when the cursor is below -1, the list is empty or the cursor is past
// the end, and then gives its empty value; with the cursor at -1 and a
// non-empty list, the first entry becomes current.
//
// Ownership: the enumerator owns its entries. Threads: one thread at a time.
#ifndef TALIQ_FS_MAC_SHELL_H_
#define TALIQ_FS_MAC_SHELL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace taliq {

// Special-folder kinds of a shell element; only the Desktop and drive kinds
// are served. The members between the named ones have no use here.
enum TJamShellFolder : uint8_t {
  SF_FILESYSTEMFOLDER = 0,
  SF_BITBUCKET = 1,
  SF_CONTROLS = 2,
  SF_DESKTOP = 3,
  SF_DESKTOPDIRECTORY = 4,
  SF_DRIVES = 5,
  SF_NETHOOD = 7,
  SF_NETWORK = 8,
  SF_INVALID = 51,
};

// The virtual root of the mounted volumes.
inline constexpr char kVolumesRoot[] = "/Volumes/";

struct TMacItem {
  std::string Name;        // full path: the enumerated folder + the entry's name
  std::string ObjectName;  // display name: the entry's name
  int64_t Size = 0;
  double LastModified = 0;  // days since 30 December 1899
  bool Isfolder = false;    // application bundles (".app") count as files
  bool IsHidden = false;    // the name begins with "."
  bool IsLink = false;
  bool HasSubFolders = false;
  bool HasSubFiles = false;
  TJamShellFolder SpecialFolder = SF_FILESYSTEMFOLDER;
  TJamShellFolder SpecialObject = SF_FILESYSTEMFOLDER;
};

class TMacShell {
 public:
  TMacShell() = default;

  // The folder to enumerate by the next BrowseObject; nothing is read yet.
  void SetFolder(const std::string& folder) { fFullPath = folder; }
  // The folder part of the current entry's path, with its trailing "/".
  std::string GetFolder();

  // Empties the enumerator (cursor -1); `path` itself is not kept.
  void SetFullPath(const std::string& path);
  // The current entry's full path.
  std::string GetFullPath();

  std::string GetobjectName();
  std::string GetShellObjectName() { return GetobjectName(); }
  // Renames the current entry's display name; nothing without a current entry.
  void SetobjectName(const std::string& name);

  // SF_DESKTOP and SF_DESKTOPDIRECTORY set the folder to the Desktop folder,
  // SF_DRIVES to "/Volumes/"; returns true. Any other kind changes nothing
  // and returns false.
  bool SetSpecialFolder(TJamShellFolder kind);
  bool SetSpecialObject(TJamShellFolder kind) { return SetSpecialFolder(kind); }
  TJamShellFolder GetSpecialFolder();

  bool HasSubFolders();
  bool HasSubFiles();
  bool IsFolder();
  bool IsHidden();
  bool IsLink();
  int64_t GetFileSize();
  double GetLastChangeDate();

  // Enumerates the folder, replacing the entries, and puts the cursor before
  // the first entry. A missing or unreadable folder gives no entries.
  void BrowseObject();

  // Moves onto the next entry and returns true; false, cursor unchanged, when
  // there is none.
  bool Next();
  // Puts the cursor on `index` (-1: before the first entry) and returns
  // true; an index outside [-1, entries) leaves the cursor and returns false.
  bool SetItemIndex(int32_t index);

  // The folder given to SetFolder (with the "/" that BrowseObject appends).
  const std::string& folder() const { return fFullPath; }
  const std::vector<TMacItem>& items() const { return fItems; }
  int32_t item_index() const { return fItemIndex; }

  // Set off by every creator; the enumeration does not consult them.
  bool FileSystemOnly = false;
  bool ShowErrorMessages = false;

 private:
  // The current entry under the cursor rule; nullptr when there is none.
  TMacItem* Current();

  std::string fFullPath;
  std::vector<TMacItem> fItems;
  int32_t fItemIndex = -1;
};

}  // namespace taliq

#endif  // TALIQ_FS_MAC_SHELL_H_
