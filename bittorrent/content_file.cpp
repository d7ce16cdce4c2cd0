/*
 * Opens or makes one file of a torrent's content on disk, then reads and writes byte ranges in it.
 * The factory method builds the path, makes the folders and compares size and time with what the
 * caller expects, reporting mismatches through the owner's ferrorCode and finishedSeeding. A null
 * result comes with an error text. A file that has the wrong size, or is missing and may not be
 * made, still gives an object, but its stream is closed and reads and writes then set done to -1.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "bittorrent/transfer.h"

namespace taliq::bittorrent {
namespace {

// The file's modification time in Unix seconds; 0 when it cannot be read.
uint32_t ModificationTime(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_mtime) : 0;
}

bool MakeFolders(const std::string& folder, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // An error from create_directories counts only if the folder is still not there afterwards.
  if (ec && !std::filesystem::is_directory(folder)) {
    *error = "Cannot make the folder " + PrintableName(folder) + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<TBitTorrentFile> TBitTorrentFile::create(const std::string& root,
                                                         uint32_t modify_time, bool allow_create,
                                                         tBittorrentTransfer* owner, int64_t size,
                                                         int64_t offset, const std::string& name,
                                                         std::string* error) {
  auto file = std::make_unique<TBitTorrentFile>();
  std::string relative = name;
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  // The name has lost its leading slashes and the root gets one at its end if it lacks it, so root
  // /data and name //a/b give /data/a/b.
  file->ffilename = root;
  if (file->ffilename.empty() || file->ffilename.back() != '/') file->ffilename += '/';
  file->ffilename += relative;
  const size_t last = file->ffilename.rfind('/');
  if (!MakeFolders(file->ffilename.substr(0, last), error)) return nullptr;
  file->foffset = offset;
  file->fsize = size;
  file->fowner = owner;

  struct stat st;
  if (::stat(file->ffilename.c_str(), &st) == 0) {
    if (!file->_fstream.Open(file->ffilename, FileStream::Mode::kReadWrite)) {
      *error = "Cannot open " + PrintableName(file->ffilename) + ": " + std::strerror(errno);
      return nullptr;
    }
    if (file->_fstream.Size() != size) {
      owner->ferrorCode = kErrorFileWrongSize;
      file->_fstream.Close();
      if (!allow_create) owner->finishedSeeding = true;
    } else if (allow_create) {
      file->modify_date = static_cast<uint32_t>(st.st_mtime);
    } else {
      file->modify_date = modify_time;
      // While seeding, a file time that differs from the expected one suggests changed content, so
      // the transfer is marked even though the size matches.
      if (owner->fstate == TDownloadState::dlSeeding &&
          static_cast<uint32_t>(st.st_mtime) != modify_time) {
        owner->finishedSeeding = true;
      }
    }
  } else if (allow_create) {
    if (!file->_fstream.Open(file->ffilename, FileStream::Mode::kCreate) ||
        (size != 0 && !file->_fstream.Truncate(size))) {
      *error = "Cannot make " + PrintableName(file->ffilename) + ": " + std::strerror(errno);
      return nullptr;
    }
    file->modify_date = ModificationTime(file->ffilename);
  } else {
    owner->ferrorCode = kErrorFileMissing;
    owner->finishedSeeding = true;
  }
  return file;
}

void TBitTorrentFile::read(void* buffer, int64_t& done, int64_t count, int64_t offset) {
  done = 0;
  if (!_fstream.is_open()) {
    fowner->ferrorCode = kErrorFileNotOpen;
    done = -1;
    return;
  }
  // The range is cut at the end of the file: with fsize 100, offset 90 and count 20 leave 10
  // bytes. An offset at or past the end gives a count of 0 or less, and done stays 0.
  if (offset + count > fsize) count = fsize - offset;
  if (count <= 0 || !_fstream.Seek(offset)) return;
  const int64_t got = _fstream.Read(buffer, count);
  done = got > 0 ? got : 0;
}

void TBitTorrentFile::write(const void* buffer, int64_t& done, int64_t count, int64_t offset) {
  done = 0;
  if (!_fstream.is_open()) {
    fowner->ferrorCode = kErrorFileNotOpen;
    done = -1;
    return;
  }
  if (offset + count > fsize) count = fsize - offset;
  if (count <= 0 || !_fstream.Seek(offset)) return;
  // The result is the full count or 0; a failed write reports no partial length.
  if (_fstream.Write(buffer, count)) done = count;
}

void TBitTorrentFile::update_modify_date() { modify_date = ModificationTime(ffilename); }

void TBitTorrentFile::erase() {
  _fstream.Close();
  ::unlink(ffilename.c_str());
}

}  // namespace taliq::bittorrent
