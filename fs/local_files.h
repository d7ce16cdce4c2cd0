// The local file routines: naming the file of a new download, deciding which
// files a library scan offers, reading CR LF line lists, measuring and
// padding files, and emptying and removing folder trees.
//
// tfs_local_adapter (fs/local_adapter.h) offers each of them under the
// runtime's names; the functions here take the facade's folders as
// arguments, so they need no adapter.
//
// Walks never follow symbolic links into folders: a link is handled as the
// link itself, so no routine reaches or deletes anything outside the tree it
// was given, and a link that points back up the tree cannot make a walk
// endless.
//
// Texts are UTF-8; 8-bit texts are bytes. Thread safety: no state; callable
// from any thread.
#ifndef TALIQ_FS_LOCAL_FILES_H_
#define TALIQ_FS_LOCAL_FILES_H_

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "foundation/string_list.h"

namespace taliq {

class tfs_local_file_stream;

// What seek_suitable_filename sets of a download: its file name, its media
// type and whether its video-header check state becomes "not an AVI".
struct DownloadNaming {
  std::string filename;
  uint8_t tipo = 0;
  bool avi_not_avi = false;
};

// Names the file of a download started from a magnet link: `sync_folder`
// (ending in "/") followed by "sync_", the cleaned name (or artist, album
// and title joined by " - ") and the lower-case extension (".raw" when it is
// empty or longer than 10 characters). When that file exists already, " (N)"
// with the smallest free N from 1 on goes before the extension.
void SeekSuitableFilename(const std::string& sync_folder, const std::string& filename,
                          const std::string& title, const std::string& artist,
                          const std::string& album, DownloadNaming& download);

// A name made safe for a file: from the third character on, each of
// \ / : * ? " < > | . and every control character becomes a blank; runs of
// blanks become one; leading and trailing blanks go (one character is
// always kept); at most 140 characters.
std::string NormalizeFileName(std::string_view name);

// True when "sync_" occurs anywhere in `lown` (a file being downloaded).
bool IsUnsharableName(std::string_view lown);

// False below 3 bytes; else true when `ext` followed by ";" occurs in one of
// the audio, video, image, document, archive and other lists (case-sensitive,
// anywhere in a list).
bool IsSharableExt(std::string_view ext);

// Adds the CR LF-ended lines read from the stream's position to `list`; a
// last line without CR LF is not added. Reads blocks of up to 512 bytes and
// stops after a shorter one.
void ParseLines(std::istream& stream, TMyStringList& list);

// ParseLines over the file `fname`, opened for reading with others denied
// writing. Raises std::system_error when the file cannot be opened; a read
// failure ends the reading quietly.
void ParseFileLines(const std::string& fname, TMyStringList& list);

// The size of the file named exactly `file_name` ("?" and "*" are plain
// characters); 0 when there is none.
int64_t GetHugeFileSize(const std::string& file_name);

// Writes `size` zero bytes at the stream's position in blocks of 4096 bytes,
// then flushes the file to the disk (also when nothing was written). Raises
// std::system_error when a write or the flush fails.
void WritePadding(tfs_local_file_stream& stream, int64_t size);

// Deletes every file below `dir`, keeping the folders. False when a file
// directly in `dir` stays; true otherwise, also for a folder that has no
// entries or cannot be searched.
bool EraseDirectory(const std::string& dir);

// EraseDirectory of every sub-folder of `path`, then of `path`.
void EraseDirRecursive(const std::string& path);

// Removes the folder tree bottom-up; only folders that are empty by then go.
// Hidden sub-folders are not visited.
void EraseEmptyDir(const std::string& path);

// The number of non-folder entries matching dir + "/*.dat".
int32_t NumDatInDir(const std::string& dir);

// Deletes the first (in name order) non-folder entry matching dir + "/*.dat".
void EraseRandomDat(const std::string& dir);

// Adds every folder below `dir` (not hidden ones, none named like a system
// folder) as dir + "/" + name to `list`, unless the list holds it already.
void GetSubdirs(TMyStringList& list, const std::string& dir);

// Deletes every non-folder entry directly in `app_folder` whose name does
// not begin with "." and whose extension is not ".uid"; failures are ignored.
void CleanupApplicationFolder(const std::string& app_folder);

// The file name of the running executable.
std::string GetAppName();

// "file:///" followed by `filename` with ":" turned into "|" and "\" into "/".
std::string FlashizeFilename(std::string_view filename);

}  // namespace taliq

#endif  // TALIQ_FS_LOCAL_FILES_H_
