// Piece-hash databases, library and upload sides: the directory of "index.db", the scan's
// "local_index.db" and "hash.tmp", the replacement of "index.db" at the end of a scan, and
// the extracts and replies that carry one file's entry to a peer.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>

#include "foundation/checksums.h"
#include "foundation/encodings.h"
#include "foundation/random.h"
#include "foundation/sha1.h"
#include "platform/main_thread.h"
#include "transfer/index.h"
#include "transfer/phash_format.h"
#include "transfer/piece_size.h"

namespace taliq::transfer {
namespace {

// Entry offsets are kept in 32 bits, in the records as well as in the moves, so no entry may start
// beyond this.
constexpr int64_t kMaxOffset = std::numeric_limits<uint32_t>::max();

// Copies `len` bytes from `from` at `src` to `to` at `dst`; the count copied (short when the
// source ends or a write fails).
int64_t CopyRange(const TFile& from, int64_t src, TFile& to, int64_t dst, int64_t len) {
  std::string buf(tindex::kReadBuffer, '\0');
  int64_t done = 0;
  while (done < len) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(len - done, tindex::kReadBuffer));
    const size_t got = from.ReadAt(src + done, buf.data(), want);
    // A round whose write fails is not counted, so callers that need the whole range compare the
    // result with `len`.
    if (got == 0 || !to.WriteAt(dst + done, buf.data(), got)) break;
    done += static_cast<int64_t>(got);
  }
  return done;
}

// Opens (creating when missing) a database for appending; writes the header into an empty
// one. Its length, the offset of the next entry, goes to `end`.
std::unique_ptr<TFile> OpenDbForAppend(const std::string& path, int64_t& end) {
  auto db = path.empty() ? nullptr : TFile::Open(path, TFile::Mode::kOpenOrCreate);
  if (!db) return nullptr;
  end = db->Size();
  // A new file is empty and gets the header here, so the first entry starts right behind it and no
  // entry ever has offset 0.
  if (end == 0) {
    if (!db->WriteAt(0, kDbHeader)) return nullptr;
    end = static_cast<int64_t>(kDbHeader.size());
  }
  return end < 0 ? nullptr : std::move(db);
}

bool HasDbHeader(const TFile& f) {
  std::string head;
  return f.ReadExact(0, head, kDbHeader.size()) && head == kDbHeader;
}

// Forces a folder's entries (a rename) to the disk.
void SyncFolderOf(const std::string& path) {
  // Keeps the trailing slash. A path without one gives an empty folder name, the open fails and
  // nothing is synced; a failure here is not reported.
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

// ---- Library side ------------------------------------------------------------------------

void tindex::ICH_init_phash_indexs() {
  // Starts a scan from nothing: the records in memory go, and so do the scan's two files, because
  // later copies append to whatever "local_index.db" holds. "index.db" itself stays.
  Free(DB_INDEXS_PHASH);
  DeleteFile(LocalIndexDbPath());
  DeleteFile(HashTmpPath());
}

void tindex::ICH_load_phash_indexs() {
  std::lock_guard lock(index_db_mutex_);
  scan_base_length_ = -1;
  const std::string path = IndexDbPath();
  auto db = path.empty() ? nullptr : TFile::Open(path, TFile::Mode::kRead);
  if (!db) return;
  const int64_t size = db->Size();
  // Remembers how long "index.db" was when the scan's records were read. Entries appended after
  // this point are unknown to the scan, and CarryOverAppended starts from here to save them. It
  // stays -1 when the file could not be opened.
  scan_base_length_ = size;
  if (!HasDbHeader(*db)) return;
  int64_t pos = static_cast<int64_t>(kDbHeader.size());
  std::string head;
  while (pos <= kMaxOffset && db->ReadExact(pos, head, kEntryHeaderSize)) {
    const auto entry = ParseEntryHeader(head);
    if (!entry) break;
    const int64_t next = pos + static_cast<int64_t>(kEntryHeaderSize) + entry->len;
    // An entry that claims more bytes than the file has ends the walk, as there is no way to find
    // the start of the next one. The records read so far are kept.
    if (next > size) break;
    auto rec = std::make_unique<record_phash_index>();
    rec->db_point_on_disk = static_cast<uint32_t>(pos);
    rec->len_on_disk = entry->len;
    rec->hash_sha1 = entry->sha1;
    rec->crcsha1 = CrcString(entry->sha1);
    Insert(DB_INDEXS_PHASH, std::move(rec));
    pos = next;
  }
}

record_phash_index* tindex::ICH_find_phash_index(std::string_view hash_sha1,
                                                 uint16_t crcsha1) const {
  return Find(DB_INDEXS_PHASH, hash_sha1, crcsha1);
}

void tindex::ICH_copyEntry_to_tmp_db(record_phash_index& phash_indx) {
  std::lock_guard lock(index_db_mutex_);
  const std::string path = IndexDbPath();
  auto db = path.empty() ? nullptr : TFile::Open(path, TFile::Mode::kRead);
  if (!db) return;
  int64_t end = 0;
  auto local = OpenDbForAppend(LocalIndexDbPath(), end);
  if (!local || end > kMaxOffset) return;
  std::string head;
  if (!db->ReadExact(phash_indx.db_point_on_disk, head, kEntryHeaderSize)) return;
  const auto entry = ParseEntryHeader(head);
  // Makes sure the offset still leads to this record's entry; otherwise another file's hashes
  // would be copied under it.
  if (!entry || entry->sha1 != phash_indx.hash_sha1) return;
  if (!local->WriteAt(end, head)) return;
  CopyRange(*db, phash_indx.db_point_on_disk + static_cast<int64_t>(kEntryHeaderSize), *local,
            end + static_cast<int64_t>(kEntryHeaderSize), entry->len);
  // From here the offset counts in "local_index.db", no longer in "index.db". It fits the latter
  // again once ICH_replace_index_db has put the local file in its place.
  phash_indx.db_point_on_disk = static_cast<uint32_t>(end);
}

// Hashes "hash.tmp" piece by piece, so its size does not matter for memory. An empty result means
// the file could not be opened; an empty file still gives the SHA-1 of no bytes.
std::string tindex::ICH_get_hash_of_phash() const {
  const std::string path = HashTmpPath();
  auto tmp = path.empty() ? nullptr : TFile::Open(path, TFile::Mode::kRead);
  if (!tmp) return {};
  Sha1 sha;
  std::string buf(kReadBuffer, '\0');
  for (int64_t pos = 0;;) {
    const size_t got = tmp->ReadAt(pos, buf.data(), buf.size());
    if (got == 0) break;
    sha.Transform(buf.data(), got);
    pos += static_cast<int64_t>(got);
  }
  sha.Complete();
  return sha.HashValue();
}

// Wraps the contents of "hash.tmp" in an entry header and appends both to "local_index.db". The
// result is the entry's offset there. 0 can stand for failure because the database header occupies
// that place.
uint32_t tindex::ICH_copy_temp_to_tmp_db(std::string_view sha1) {
  const std::string path = HashTmpPath();
  auto tmp = path.empty() ? nullptr : TFile::Open(path, TFile::Mode::kRead);
  if (!tmp) return 0;
  int64_t end = 0;
  auto local = OpenDbForAppend(LocalIndexDbPath(), end);
  const int64_t len = tmp->Size();
  // The length must fit the 32-bit field of the entry header, and the start must fit the 32-bit
  // result.
  if (!local || len < 0 || end > kMaxOffset || len > kMaxOffset) return 0;
  if (!local->WriteAt(end, EntryHeader(static_cast<uint32_t>(len), sha1))) return 0;
  CopyRange(*tmp, 0, *local, end + static_cast<int64_t>(kEntryHeaderSize), len);
  return static_cast<uint32_t>(end);
}

void tindex::ICH_free_phash_indexs() {
  Free(DB_INDEXS_PHASH);
  DeleteFile(HashTmpPath());
}

// Appends to the scan's database the entries that "index.db" gained since it was loaded, and notes
// the old and new offset of each. Called with index_db_mutex_ held. If 5,000 bytes were loaded and
// the file now has 5,600, only the last 600 are walked. False means that an entry could not be
// carried, and the caller then leaves "index.db" in place.
bool tindex::CarryOverAppended(TFile& index_db, TFile& local_db, std::vector<PhashMove>& moves) {
  const int64_t size = index_db.Size();
  int64_t pos = std::max<int64_t>(scan_base_length_, static_cast<int64_t>(kDbHeader.size()));
  // Without a valid header there are no entries to carry, which is no reason to stop the
  // replacement.
  if (!HasDbHeader(index_db)) return true;
  std::string head;
  while (pos < size && index_db.ReadExact(pos, head, kEntryHeaderSize)) {
    const auto entry = ParseEntryHeader(head);
    if (!entry) break;
    const int64_t total = static_cast<int64_t>(kEntryHeaderSize) + entry->len;
    if (pos + total > size) break;
    const int64_t end = local_db.Size();
    // Stricter than the append checks: the end of the entry, not just its start, has to stay
    // within the limit.
    if (end < 0 || end + total > kMaxOffset) return false;
    if (CopyRange(index_db, pos, local_db, end, total) != total) return false;
    moves.push_back(PhashMove{entry->sha1, static_cast<uint32_t>(pos),
                              static_cast<uint32_t>(end)});
    pos += total;
  }
  return true;
}

// Puts the scan's database in the place of "index.db". The mutex is held from the carrying over to
// the rename, so an entry appended under the same mutex cannot slip in between and be lost.
bool tindex::ICH_replace_index_db() {
  std::vector<PhashMove> moves;
  {
    std::lock_guard lock(index_db_mutex_);
    const std::string index_path = IndexDbPath();
    const std::string local_path = LocalIndexDbPath();
    if (index_path.empty() || local_path.empty()) return false;
    int64_t end = 0;
    auto local = OpenDbForAppend(local_path, end);
    if (!local) return false;
    if (auto old = TFile::Open(index_path, TFile::Mode::kRead)) {
      // No "index.db" could be opened at load time but there is one now, so the scan knows none of
      // its entries and all of them are carried over.
      if (scan_base_length_ < 0) scan_base_length_ = 0;
      if (!CarryOverAppended(*old, *local, moves)) return false;
    }
    // The contents must be on the disk before the rename; otherwise a crash could leave the name
    // "index.db" on a file whose data never arrived.
    if (!local->Sync()) return false;
    local.reset();
    if (std::rename(local_path.c_str(), index_path.c_str()) != 0) {
      // EXDEV is rename's answer when the two paths lie on different file systems; any other error
      // ends the replacement.
      if (errno != EXDEV) return false;
      // Another file system: the copy goes beside "index.db" first, so the rename that puts
      // it in place stays atomic.
      std::string tmp = index_path.substr(0, index_path.rfind('/') + 1) + "index.XXXXXX.tmp";
      // The 4 is the length of ".tmp", which mkstemps has to leave alone behind the six letters it
      // fills in.
      const int fd = ::mkstemps(tmp.data(), 4);
      if (fd < 0) return false;
      TFile copy{platform::UniqueFd(fd)};
      auto src = TFile::Open(local_path, TFile::Mode::kRead);
      const int64_t len = src ? src->Size() : -1;
      // The order matters: only a complete and synced copy is renamed. If a step fails the copy is
      // removed and the old "index.db" remains.
      if (len < 0 || CopyRange(*src, 0, copy, 0, len) != len || !copy.Sync() ||
          std::rename(tmp.c_str(), index_path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
      }
      DeleteFile(local_path);
    }
    SyncFolderOf(index_path);
    // The remembered length belonged to the file just replaced; the next load sets a new one.
    scan_base_length_ = -1;
  }
  // Runs after the mutex is released, so a hook that calls a method taking index_db_mutex_ does
  // not block on it. The lambda owns its copies of the hook and the moves and can therefore run
  // after this method has returned.
  if (hooks_.phash_moved && !moves.empty()) {
    auto call = [hook = hooks_.phash_moved, moves = std::move(moves)] { hook(moves); };
    if (platform::MainThread* main = platform::InstalledMainThread()) {
      main->Post(std::move(call));
    } else {
      call();
    }
  }
  return true;
}

// ---- Upload side -------------------------------------------------------------------------

std::unique_ptr<TFile> tindex::ICH_ExtractDataForUpload(std::string_view hash_sha1,
                                                        uint32_t insertion_point,
                                                        const std::string& fname) {
  // Writes a small database of its own to `fname`: the usual header followed by the one entry
  // asked for.
  std::lock_guard lock(index_db_mutex_);
  const std::string path = IndexDbPath();
  auto db = path.empty() ? nullptr : TFile::Open(path, TFile::Mode::kRead);
  if (!db || !HasDbHeader(*db)) return nullptr;
  const int64_t size = db->Size();
  auto entry_at = [&](int64_t pos) -> std::optional<EntryHead> {
    std::string head;
    if (!db->ReadExact(pos, head, kEntryHeaderSize)) return std::nullopt;
    auto entry = ParseEntryHeader(head);
    // Treats an entry cut off by the end of the file as absent, which also ends the search below.
    if (entry && pos + static_cast<int64_t>(kEntryHeaderSize) + entry->len > size) {
      return std::nullopt;
    }
    return entry;
  };
  int64_t pos = insertion_point;
  auto entry = entry_at(pos);
  // `insertion_point` is only a hint. The hash at that place decides, and a mismatch leads to a
  // walk over the whole file from its first entry.
  if (!entry || entry->sha1 != hash_sha1) {
    // An offset handed out before "index.db" was replaced: the entry is found by its hash.
    entry.reset();
    pos = static_cast<int64_t>(kDbHeader.size());
    while (auto e = entry_at(pos)) {
      if (e->sha1 == hash_sha1) {
        entry = std::move(e);
        break;
      }
      pos += static_cast<int64_t>(kEntryHeaderSize) + e->len;
    }
    if (!entry) return nullptr;
  }
  const int64_t total = static_cast<int64_t>(kEntryHeaderSize) + entry->len;
  auto extract = TFile::Open(fname, TFile::Mode::kCreate);
  if (!extract) return nullptr;
  if (!extract->WriteAt(0, kDbHeader) ||
      CopyRange(*db, pos, *extract, static_cast<int64_t>(kDbHeader.size()), total) != total) {
    extract.reset();
    DeleteFile(fname);
    return nullptr;
  }
  return extract;
}

// Takes over the socket: on success the returned upload owns it, and on a null result it is
// destroyed with the parameter.
std::unique_ptr<tupload> tindex::ICH_send_Phash(uint32_t strt_time, std::string_view hash_sha1,
                                                std::unique_ptr<net::TTCPBlockSocket> sockt,
                                                uint32_t insertion_point, uint16_t enc_key,
                                                int64_t file_size_reale) {
  const std::string folder = TempUploadFolder();
  if (folder.empty()) return nullptr;
  // The random part of the name is made by mkstemps, so two uploads never share an extract.
  std::string fname = folder + "XXXXXX_" + HexHash(hash_sha1) + ".dat";
  // The suffix length is what follows the six X: "_", the hash and ".dat", so 45 for a hash of 40
  // digits.
  const int fd = ::mkstemps(fname.data(), static_cast<int>(fname.size() - folder.size() - 6));
  if (fd < 0) return nullptr;
  ::close(fd);
  auto extract = ICH_ExtractDataForUpload(hash_sha1, insertion_point, fname);
  if (!extract) {
    DeleteFile(fname);
    return nullptr;
  }
  const int64_t len = extract->Size();
  std::string header = "HTTP/1.1 200 OK\r\n";
  header += "Server: 0.0.1.3054 0.0.1.3054\r\n";
  header += "PHashIdx: " + HexHash(hash_sha1) + "\r\n";
  // Computed from the size of the shared file, whereas Content-Length below is the size of the
  // extract.
  header += "PHSize: " + std::to_string(ICH_calc_chunk_size(file_size_reale)) + "\r\n";
  header += "X-ACDet: " +
            EncodeBase64(hooks_.my_contact_details ? hooks_.my_contact_details() : "") + "\r\n";
  header += "Content-Length: " + std::to_string(len) + "\r\n\r\n";
  const uint8_t n = static_cast<uint8_t>(1 + Random(16));
  // The head is preceded by two random bytes, the count `n` and `n` random filler bytes; with n =
  // 5 the "HTTP/1.1" starts at offset 8. The count has to match the filler, or the reader would
  // look for the head in the wrong place.
  std::string reply = SecureRandomBytes(2);
  reply.push_back(static_cast<char>(n));
  reply += SecureRandomBytes(n);
  reply += header;
  uint16_t key = enc_key;
  if (hooks_.encipher_reply) hooks_.encipher_reply(reply, key);

  auto up = std::make_unique<tupload>(strt_time);
  up->is_encrypted = true;
  // This is the value the hook left in `key`, not `enc_key` as passed in.
  up->encryption_key = key;
  up->is_phash = true;
  up->socket = std::move(sockt);
  if (up->socket) up->socket->tag = strt_time;
  up->filename = fname;
  up->crcfilename = StringCrc(fname, true);
  up->out_reply_header = std::move(reply);
  up->stream = std::move(extract);
  up->startpoint = 0;
  up->actual = 0;
  // The end is inclusive: an extract of 1,000 bytes runs from 0 to 999.
  up->endpoint = len - 1;
  up->size = len;
  up->filesize_reale = len;
  return up;
}

// Answers with one slice of the extract. The reply repeats the first 29 bytes of the request with
// a new code in byte 0, then the total length in bytes 29 to 32 and the data from 33. Failures
// send back the whole request with only the code changed: 22 for no extract, 23 for an offset at
// or past the end, 24 for a failed read.
std::string tindex::ICH_udp_phash_reply(std::string_view hash_sha1, std::string_view request,
                                        uint32_t insertion_point) {
  constexpr size_t kOffsetEnd = 29;
  constexpr size_t kDataAt = 33;
  constexpr int64_t kMaxSlice = 1000;
  if (request.size() < kOffsetEnd) return {};
  std::string reply(request);
  auto fail = [&](char code) {
    reply[0] = code;
    return reply;
  };
  const std::string folder = TempUploadFolder();
  if (folder.empty()) return fail(22);
  const std::string name = folder + "UDPPHash_" + HexHash(hash_sha1) + ".dat";
  // The extract stays under a fixed name for its hash, so the requests for later slices read the
  // same file instead of searching "index.db" again.
  auto extract = TFile::Open(name, TFile::Mode::kRead);
  if (!extract) {
    // Made under a private name and renamed, so a request never finds a half-written extract.
    std::string tmp = name + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return fail(22);
    ::close(fd);
    extract = ICH_ExtractDataForUpload(hash_sha1, insertion_point, tmp);
    // The open handle stays valid across the rename and is read below. If two requests make the
    // extract at once, the later rename simply replaces the earlier file.
    if (!extract || std::rename(tmp.c_str(), name.c_str()) != 0) {
      DeleteFile(tmp);
      return fail(22);
    }
  }
  const int64_t length = extract->Size();
  const int64_t start = static_cast<int64_t>(GetLe(request, 25, 4));
  if (start >= length) return fail(23);
  // With a length of 2,500 and a start of 2,000 the slice has 500 bytes. The largest reply is
  // 1,033 bytes.
  const size_t want = static_cast<size_t>(std::min(kMaxSlice, length - start));
  std::string data;
  if (!extract->ReadExact(start, data, want)) return fail(24);
  // Brings the reply to exactly 33 bytes, whether the request was shorter or longer, so the length
  // field exists and the data lands at its fixed place.
  reply.resize(kDataAt, '\0');
  reply[0] = 21;
  std::string len_bytes;
  PutLe(len_bytes, static_cast<uint64_t>(length), 4);
  reply.replace(29, 4, len_bytes);
  reply += data;
  return reply;
}

void tindex::ICH_send_Phash(int udp_socket, std::string_view hash_sha1,
                            const uint8_t* udp_buffer, int len_buffer,
                            const sockaddr_in& remote, uint32_t insertion_point) {
  if (udp_buffer == nullptr || len_buffer <= 0) return;
  const std::string reply = ICH_udp_phash_reply(
      hash_sha1,
      std::string_view(reinterpret_cast<const char*>(udp_buffer),
                       static_cast<size_t>(len_buffer)),
      insertion_point);
  // A request too short to hold its offset yields an empty reply, and nothing is sent.
  if (reply.empty()) return;
  ::sendto(udp_socket, reply.data(), reply.size(), MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&remote), sizeof(remote));
}

}  // namespace taliq::transfer
