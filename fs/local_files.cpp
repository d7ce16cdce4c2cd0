/*
 * Provides stateless helpers that build download names, test names for sharing, split text into
 * lines, and measure, pad, list and delete local files. The folder routines get their entries from
 * LocalSearch and descend only into real folders. File deletion and folder removal are separate
 * steps: EraseDirectory and EraseDirRecursive unlink files and leave the folders, and
 * EraseEmptyDir removes folders that are already empty. Most failures end in a default result or
 * are passed over, but opening a file to parse and writing padding can throw.
 */
#include "fs/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/enum_names.h"
#include "foundation/paths.h"
#include "foundation/text_clean.h"
#include "foundation/text_utf8.h"
#include "fs/adapter_types.h"
#include "fs/local_adapter_search.h"
#include "fs/local_adapter_stream.h"

namespace taliq {
namespace {

// Counted in code points, so the name in UTF-8 can take more bytes than this.
constexpr size_t kMaxNameLength = 140;
constexpr size_t kMaxExtensionLength = 10;
constexpr uint8_t kMediaTypeVideo = 5;
constexpr size_t kLineBlock = 512;
constexpr size_t kPaddingBlock = 4096;

// Each extension, the last of a list included, must be followed by ";" because IsSharableExt
// searches for the two together.
constexpr std::array<std::string_view, 6> kSharableLists = {
    ".mp3; .vqf; .wav; .voc; .mod; .ra; .ram; .mid; .au; .ogg; .mp2; .mpc; .wma; .ape; .flac; "
    ".shn; .mmf; .m4p; .m4a; .aiff;",
    ".flv; .fla; .mp4; .mkv; .avi; .mov; .mpg; .swf; .3gp; .divx; .fli; .flc; .lsf; .m1v; .mpa; "
    ".mpe; .mpeg; .ogm; .qt; .rm; .ts; .viv; .vivo; .wmv; .wma; .asf; .m4p; .m4a;",
    ".bmp; .img; .gif; .jpeg; .jpg; .png; .psd; .psp; .tga; .tif; .tiff;",
    ".book; .doc; .lit; .pdf; .pps; .ppt; .ps; .rtf; .wri;",
    ".ace; .cab; .iso; .rar; .tar; .zip;",
    ".pgp; .torrent;",
};

constexpr std::array<std::string_view, 6> kSystemFolders = {
    "winnt", "windows", "system", "program files", "program files (x86)", "system32"};

bool IsFileNameBreak(std::string_view cp) {
  // A code point of several bytes is never a break, so accented and non-Latin letters survive.
  if (cp.size() != 1) return false;
  unsigned char c = static_cast<unsigned char>(cp[0]);
  return c < 32 ||
         std::string_view("\\/:*?\"<>|.").find(static_cast<char>(c)) != std::string_view::npos;
}

// `text` without its last `count` code points (empty when it has fewer).
std::string DropLastCodePoints(const std::string& text, size_t count) {
  size_t total = CodePointCount(text);
  if (count >= total) return {};
  // Cutting at a code point offset keeps a multi-byte UTF-8 character from being split.
  return text.substr(0, CodePointOffset(text, total - count));
}

// Uses lstat so that a dangling link still counts as occupying its name.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The folder entry `entry` of a walk, to be entered: a real folder, not a
// link to one.
bool IsWalkableFolder(const LocalSearchEntry& entry) {
  // Following links could carry the deleting walks outside their tree, or send a walk round a
  // cycle.
  return entry.is_directory() && !entry.is_symlink();
}

}  // namespace

std::string NormalizeFileName(std::string_view name) {
  const std::vector<std::string_view> cps = CodePoints(name);
  std::vector<std::string_view> out;
  for (size_t i = 0; i < cps.size(); ++i) {
    // The first two code points are kept as they are, so a start such as "C:" survives. "AC/DC:
    // Live.mp3" ends up as "AC DC Live mp3" once the double space is merged.
    out.push_back((i >= 2 && IsFileNameBreak(cps[i])) ? std::string_view(" ") : cps[i]);
  }
  std::vector<std::string_view> merged;
  for (std::string_view cp : out) {
    if (cp == " " && !merged.empty() && merged.back() == " ") continue;
    merged.push_back(cp);
  }
  // Trimming stops at one code point, so a name made only of spaces becomes a single space, not an
  // empty string.
  size_t begin = 0, end = merged.size();
  while (end - begin > 1 && merged[begin] == " ") ++begin;
  while (end - begin > 1 && merged[end - 1] == " ") --end;
  end = std::min(end, begin + kMaxNameLength);
  std::string result;
  for (size_t i = begin; i < end; ++i) result.append(merged[i]);
  return result;
}

void SeekSuitableFilename(const std::string& sync_folder, const std::string& filename,
                          const std::string& title, const std::string& artist,
                          const std::string& album, DownloadNaming& download) {
  std::string ext = AsciiLower(ExtractFileExt(filename));
  // A missing extension, or one of more than 10 code points with its dot, is replaced by ".raw".
  if (ext.empty() || CodePointCount(ext) > kMaxExtensionLength) ext = ".raw";

  std::string name = NormalizeFileName(filename);
  // A leading partial-download mark goes; the name keeps its letter case.
  if (AsciiLower(name.substr(0, 5)) == "sync_") name.erase(0, 5);
  // The two characters that the cleaning keeps could still hold a "/": the
  // name comes from another peer and must stay one file of the sync folder.
  if (name.find('/') != std::string::npos) {
    std::replace(name.begin(), name.end(), '/', ' ');
    // Cleaning again merges and trims the spaces that the replacement has just brought in.
    name = NormalizeFileName(name);
  }
  // The cleaning turned the extension's dot into a space, so the extension is cut off by length:
  // "Song.mp3" is "Song mp3" by now, and dropping 4 code points leaves "Song".
  if (!name.empty()) name = DropLastCodePoints(name, CodePointCount(ext));
  // Nothing usable is left of the file name, so the tags supply one, with the album used only when
  // title and artist are present too.
  if (name.empty()) {
    if (!album.empty() && !title.empty() && !artist.empty()) {
      name = artist + " - " + album + " - " + title;
    } else if (!title.empty() && !artist.empty()) {
      name = artist + " - " + title;
    } else {
      name = title;
    }
    std::replace(name.begin(), name.end(), '/', ' ');
  }

  // No separator is added, so `sync_folder` must already end with "/". The "sync_" prefix is what
  // IsUnsharableName looks for.
  const std::string stem = sync_folder + "sync_" + name;
  std::string candidate = stem + ext;
  // If "sync_Song.mp3" is taken, "sync_Song (1).mp3" is tried next, then (2), up to the first free
  // name. The file itself is not created here.
  for (int n = 1; Exists(candidate); ++n) candidate = stem + " (" + std::to_string(n) + ")" + ext;
  download.filename = candidate;
  download.tipo = ExtStrToMediaType(ext);
  // The flag is only ever set here; for the video type it keeps the value the caller gave it.
  if (download.tipo != kMediaTypeVideo) download.avi_not_avi = true;
}

// Matches anywhere in the text and by exact case, so the caller passes a lowercase name.
bool IsUnsharableName(std::string_view lown) { return lown.find("sync_") != std::string::npos; }

bool IsSharableExt(std::string_view ext) {
  // Also stops an empty extension, whose needle ";" would match every list.
  if (ext.size() < 3) return false;
  // The ";" forces a match at the end of an extension: ".mpe;" is not found inside ".mpeg;". Case
  // must match the lowercase lists.
  const std::string needle = std::string(ext) + ";";
  return std::any_of(kSharableLists.begin(), kSharableLists.end(),
                     [&needle](std::string_view list) { return list.find(needle) != list.npos; });
}

namespace {

// Appends `count` bytes to `pending` and moves every complete "\r\n" line
// out of it into `list`; a trailing part stays pending (and is dropped
// when the input ends without a line end).
void TakeLines(std::string& pending, const char* bytes, size_t count, TMyStringList& list) {
  pending.append(bytes, count);
  // A "\r" that ends one block waits in `pending` until the "\n" of the next arrives, so lines may
  // cross block borders.
  for (size_t eol; (eol = pending.find("\r\n")) != std::string::npos;) {
    list.Add(pending.substr(0, eol));
    pending.erase(0, eol + 2);
  }
}

}  // namespace

void ParseLines(std::istream& stream, TMyStringList& list) {
  std::string pending;
  std::array<char, kLineBlock> block;
  while (stream) {
    stream.read(block.data(), block.size());
    // The last read may fail and still deliver bytes, so the count decides, not the stream state.
    const size_t got = static_cast<size_t>(stream.gcount());
    if (got == 0) break;
    TakeLines(pending, block.data(), got, list);
    if (got < block.size()) break;
  }
}

void ParseFileLines(const std::string& fname, TMyStringList& list) {
  // Opened outside the try block: a missing file or a conflicting lock raises to the caller,
  // whereas later read errors do not.
  std::unique_ptr<tfs_local_file_stream> file =
      tfs_local_file_stream::Open(fname, O_RDONLY, TSBFileShareMode::ssmDenyWrite);
  std::string pending;
  std::array<char, kLineBlock> block;
  try {
    while (true) {
      const size_t got = file->Read(block.data(), block.size());
      if (got == 0) break;
      TakeLines(pending, block.data(), got, list);
      if (got < block.size()) break;
    }
  } catch (const std::exception&) {
    // A failed read ends the list where it stands.
  }
}

int64_t GetHugeFileSize(const std::string& file_name) {
  // The exact name: "?" and "*" are ordinary characters in a file name here.
  struct stat info {};
  // Follows links. A failure returns 0, the same answer as for an empty file.
  if (::stat(file_name.c_str(), &info) != 0) return 0;
  return static_cast<int64_t>(info.st_size);
}

void WritePadding(tfs_local_file_stream& stream, int64_t size) {
  static const std::array<char, kPaddingBlock> zeros{};
  while (size > 0) {
    // A size of 10000 is written as 4096, 4096 and 1808 bytes; zero or less writes nothing and
    // only flushes.
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(size, kPaddingBlock));
    // Write can return a short count without raising, so it is turned into an error here.
    if (stream.Write(zeros.data(), chunk) != chunk) {
      throw std::system_error(ENOSPC, std::generic_category(), "write");
    }
    size -= static_cast<int64_t>(chunk);
  }
  stream.Flush();
}

bool EraseDirectory(const std::string& dir) {
  bool all_gone = true;
  for (const LocalSearchEntry& entry : LocalSearch(dir + "/*.*", kSearchAnyFile).entries) {
    const std::string path = dir + "/" + entry.name;
    if (IsWalkableFolder(entry)) {
      EraseDirectory(path);
      continue;
    }
    if (Exists(path)) {
      unlink(path.c_str());
      // Checks the outcome and not unlink's result, so a file that something else removed in the
      // meantime counts as gone.
      if (Exists(path)) all_gone = false;
    }
  }
  return all_gone;
}

void EraseDirRecursive(const std::string& path) {
  for (const LocalSearchEntry& entry : LocalSearch(path + "/*.*", kSearchAnyFile).entries) {
    if (IsWalkableFolder(entry)) EraseDirectory(path + "/" + entry.name);
  }
  EraseDirectory(path);
}

void EraseEmptyDir(const std::string& path) {
  // Folders whose names start with "." are not returned under this filter. Plain files are, hence
  // the test inside the loop.
  for (const LocalSearchEntry& entry : LocalSearch(path + "/*.*", kAttrDirectory).entries) {
    if (IsWalkableFolder(entry)) EraseEmptyDir(path + "/" + entry.name);
  }
  // Runs after the subfolders so that a parent left empty can go too, `path` included. rmdir
  // refuses a folder that still holds anything, so files are not lost.
  rmdir(path.c_str());
}

int32_t NumDatInDir(const std::string& dir) {
  const LocalSearchResult found = LocalSearch(dir + "/*.dat", kSearchAnyFile);
  // A link to a folder has the folder bit and is not counted. A folder that cannot be read gives
  // 0.
  return static_cast<int32_t>(std::count_if(found.entries.begin(), found.entries.end(),
                                            [](const auto& e) { return !e.is_directory(); }));
}

void EraseRandomDat(const std::string& dir) {
  for (const LocalSearchEntry& entry : LocalSearch(dir + "/*.dat", kSearchAnyFile).entries) {
    if (entry.is_directory()) continue;
    // Results are sorted, so the file chosen is the first by name: of "b.dat" and "a.dat", "a.dat"
    // goes. One attempt is made, whether or not it succeeds.
    unlink((dir + "/" + entry.name).c_str());
    return;
  }
}

void GetSubdirs(TMyStringList& list, const std::string& dir) {
  try {
    for (const LocalSearchEntry& entry : LocalSearch(dir + "/*.*", kAttrDirectory).entries) {
      if (!IsWalkableFolder(entry)) continue;
      const std::string lower = AsciiLower(entry.name);
      // A matching folder is skipped with everything below it, at any depth and in any ASCII case.
      if (std::find(kSystemFolders.begin(), kSystemFolders.end(), lower) != kSystemFolders.end()) {
        continue;
      }
      const std::string path = dir + "/" + entry.name;
      // A path already listed is not added twice, but its subfolders are still visited. Parents
      // come before their children.
      if (list.IndexOf(path) < 0) list.Add(path);
      GetSubdirs(list, path);
    }
  } catch (const std::exception&) {
    // The walk ends quietly, as its callers expect.
  }
}

void CleanupApplicationFolder(const std::string& app_folder) {
  std::string folder = app_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (const LocalSearchEntry& entry : LocalSearch(folder + "/*", kSearchAnyFile).entries) {
    // Hidden entries and files with the ".uid" extension are kept.
    if (entry.name.front() == '.' || ExtractFileExt(entry.name) == ".uid") continue;
    const std::string path = folder + "/" + entry.name;
    struct stat st;
    // lstat makes a link to a folder count as a plain item, so the link is removed and its target
    // is untouched; real folders stay.
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    unlink(path.c_str());
  }
}

std::string GetAppName() {
  std::string buffer(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the returned count sets the length.
  buffer.resize(static_cast<size_t>(n));
  return ExtractFileName(buffer);
}

std::string FlashizeFilename(std::string_view filename) {
  std::string out = "file:///";
  for (char c : filename) {
    if (c == ':') c = '|';
    if (c == '\\') c = '/';
    out.push_back(c);
  }
  return out;
}

}  // namespace taliq
