// Piece-hash files of downloads: the received entry, the per-piece state, the check of each
// finished piece and the hand-over of the hashes to "index.db" at completion.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "foundation/sha1.h"
#include "foundation/thread.h"
#include "fs/folders.h"
#include "transfer/index.h"
#include "transfer/phash_format.h"
#include "transfer/piece_size.h"

namespace taliq::transfer {
namespace {

// The 14-byte database header and the 36-byte entry header, so hashes or state records begin at
// byte 50 in both layouts.
constexpr int64_t kHeadersSize = static_cast<int64_t>(kDbHeader.size() + kEntryHeaderSize);

int64_t Pieces(const overlay::tdownload& d) { return PieceCount(d.size, d.FPieceSize); }

// The expected length of the hashes of a received entry.
int64_t ReceivedLength(const overlay::tdownload& d) { return 20 * Pieces(d); }

}  // namespace

// The received entry and the later piece state share this one name per download, so readers tell
// them apart by the header. The result is empty when the folder cannot be named, and callers test
// for that before using it.
std::string tindex::DLHashFileName(std::string_view hash_sha1) const {
  try {
    return folders::GetTransactionsFolder() + "hash_" + HexHash(hash_sha1) + ".tmp";
  } catch (const folders::FolderError&) {
    return {};
  }
}

bool tindex::ICH_start_rcv_indexs(tdownload& download) {
  const std::string name = DLHashFileName(download.hash_sha1);
  download.phash_Stream = name.empty() ? nullptr : TFile::Open(name, TFile::Mode::kCreate);
  return download.phash_Stream != nullptr;
}

// True means that nothing is wrong so far, not that the list is whole; `completed` tells that.
bool tindex::ICH_start_rcv_indexs(tdownload& download, trisorsa_download& risorsa,
                                  std::string_view recvd, bool& completed) {
  completed = false;
  if (!ICH_start_rcv_indexs(download)) return false;
  ICH_append_dl_index(download, recvd);
  if (risorsa.socket_) risorsa.socket_->tag = TThread::GetTickCount();
  return !ICH_corrupt_dl_index(download, risorsa, completed);
}

// Appends at the current end and drops whatever the entry cannot hold. A 600 KiB file in 256 KiB
// pieces has 3 hashes, so the file stops at 50 + 60 = 110 bytes; with 100 there, 10 more are
// taken.
bool tindex::ICH_append_dl_index(tdownload& download, std::string_view bytes) {
  if (!download.phash_Stream) return false;
  const int64_t have = download.phash_Stream->Size();
  const int64_t room = kHeadersSize + ReceivedLength(download) - have;
  if (have < 0 || room < 0) return false;
  const size_t take = static_cast<size_t>(std::min<int64_t>(room, bytes.size()));
  return download.phash_Stream->WriteAt(have, bytes.data(), take);
}

// True means corrupt, also when no stream is open. False with `completed` unset means that more
// bytes are needed: below 50 there is no full header to judge, and after that only the hashes may
// be short.
bool tindex::ICH_corrupt_dl_index(tdownload& download, trisorsa_download& /*risorsa*/,
                                  bool& completed) {
  completed = false;
  if (!download.phash_Stream) return true;
  const int64_t have = download.phash_Stream->Size();
  if (have < kHeadersSize) return false;
  std::string head;
  if (!download.phash_Stream->ReadExact(0, head, static_cast<size_t>(kHeadersSize))) return true;
  const auto entry = ParseEntryHeader(std::string_view(head).substr(kDbHeader.size()));
  // The claimed length must equal the one worked out from the download's own sizes, which is also
  // where ICH_append_dl_index stops writing.
  if (head.compare(0, kDbHeader.size(), kDbHeader) != 0 || !entry ||
      entry->sha1 != download.hash_sha1 || Pieces(download) == 0 ||
      entry->len != ReceivedLength(download)) {
    return true;
  }
  completed = have >= kHeadersSize + entry->len;
  return false;
}

// Accepts a received entry only while no pieces are loaded. Unlike ICH_corrupt_dl_index it wants
// the exact file size, with no extra bytes, and then has ICH_loadPieces fill FPieces and rewrite
// the file as piece state.
bool tindex::ICH_check_DLPhash(tdownload& download) {
  if (!download.FPieces.empty() || download.FPieceSize <= 0) return false;
  const std::string name = DLHashFileName(download.hash_sha1);
  auto f = name.empty() ? nullptr : TFile::Open(name, TFile::Mode::kRead);
  if (!f) return false;
  std::string head;
  const bool passed =
      f->ReadExact(0, head, static_cast<size_t>(kHeadersSize)) &&
      head.compare(0, kDbHeader.size(), kDbHeader) == 0 && [&] {
        const auto entry = ParseEntryHeader(std::string_view(head).substr(kDbHeader.size()));
        return entry && Pieces(download) > 0 && entry->len == ReceivedLength(download) &&
               f->Size() == kHeadersSize + entry->len && entry->sha1 == download.hash_sha1;
      }();
  f.reset();
  if (passed) ICH_loadPieces(download);
  return passed;
}

// Takes either layout. A false result has also closed the stream and emptied the caller's pointer,
// so it must not be used afterwards.
bool tindex::ICH_DbSanityCheck(std::unique_ptr<TFile>& stream, const tdownload& download) {
  std::string head;
  bool ok = stream && stream->ReadExact(0, head, static_cast<size_t>(kHeadersSize));
  if (ok) {
    const std::string_view kind = std::string_view(head).substr(0, kDbHeader.size());
    const auto entry = ParseEntryHeader(std::string_view(head).substr(kDbHeader.size()));
    const int64_t n = Pieces(download);
    // The header decides the bytes per piece: 3 pieces take 87 in a state file and 60 in a
    // received entry. The -1 for an unknown header matches no entry length, which is unsigned.
    const int64_t want = kind == kStateHeader ? static_cast<int64_t>(kStateRecordSize) * n
                         : kind == kDbHeader  ? 20 * n
                                              : -1;
    ok = entry && n > 0 && want == entry->len && stream->Size() >= kHeadersSize + entry->len &&
         entry->sha1 == download.hash_sha1;
  }
  if (!ok) stream.reset();
  return ok;
}

// ICH_DbSanityCheck lets trailing bytes pass, but both branches here want the exact size, so a
// longer file ends with FPieces cleared. Failures before the assignment leave FPieces as it was.
void tindex::ICH_loadPieces(tdownload& download) {
  if (download.FPieceSize <= 0) return;
  const std::string name = DLHashFileName(download.hash_sha1);
  auto f = name.empty() ? nullptr : TFile::Open(name, TFile::Mode::kRead);
  if (!f || !ICH_DbSanityCheck(f, download)) return;
  const int64_t n = Pieces(download);
  const int64_t length = f->Size();
  std::string kind;
  f->ReadExact(0, kind, kDbHeader.size());
  std::string body;
  download.FPieces.assign(static_cast<size_t>(n), TDownloadPiece{});
  if (kind == kDbHeader && length == kHeadersSize + 20 * n &&
      f->ReadExact(kHeadersSize, body, static_cast<size_t>(20 * n))) {
    for (int64_t i = 0; i < n; ++i) {
      TDownloadPiece& p = download.FPieces[static_cast<size_t>(i)];
      p.FOffset = i * download.FPieceSize;
      p.FHashValue = body.substr(static_cast<size_t>(20 * i), 20);
      // A received entry has no done flags, so they come from the verified byte count, taken as
      // reaching from the start of the file. With 256 KiB pieces and 512 KiB verified, pieces 0
      // and 1 are done and piece 2 is not.
      p.FDone = p.FInUse = p.FOffset + PieceLength(download.size, download.FPieceSize, i) <=
                           download.phash_verified_progr;
    }
    f.reset();
    ICH_SaveDownloadBitField(download);
    return;
  }
  const int64_t rec = static_cast<int64_t>(kStateRecordSize);
  if (kind == kStateHeader && length == kHeadersSize + rec * n &&
      f->ReadExact(kHeadersSize, body, static_cast<size_t>(rec * n))) {
    download.progress = 0;
    download.phash_verified_progr = 0;
    for (int64_t i = 0; i < n; ++i) {
      const std::string_view r = std::string_view(body).substr(static_cast<size_t>(rec * i));
      TDownloadPiece& p = download.FPieces[static_cast<size_t>(i)];
      p.FOffset = i * download.FPieceSize;
      // A record holds the done flag at byte 0, the progress at bytes 1 to 8 and the hash at 9 to
      // 28. An unfinished piece comes back as not in use.
      p.FDone = p.FInUse = r[0] == 1;
      p.FProgress = static_cast<int64_t>(GetLe(r, 1, 8));
      p.FHashValue = std::string(r.substr(9, 20));
      if (p.FDone) {
        // The true length matters for the last piece: 600 KiB in 256 KiB pieces ends with one of
        // 88 KiB.
        const int64_t len = PieceLength(download.size, download.FPieceSize, i);
        download.phash_verified_progr += len;
        download.progress += len;
      } else if (p.FProgress > 0 && p.FProgress < download.FPieceSize) {
        download.progress += p.FProgress;
      }
    }
    return;
  }
  download.FPieces.clear();
}

void tindex::ICH_SaveDownloadBitField(const tdownload& download) {
  const std::string name = DLHashFileName(download.hash_sha1);
  if (name.empty()) return;
  const int64_t n = static_cast<int64_t>(download.FPieces.size());
  std::string out(kStateHeader);
  out += EntryHeader(static_cast<uint32_t>(kStateRecordSize * n), download.hash_sha1);
  for (const TDownloadPiece& p : download.FPieces) {
    out.push_back(p.FDone ? 1 : 0);
    PutLe(out, static_cast<uint64_t>(p.FProgress), 8);
    // Cut or padded to 20 bytes, because record i is looked for at 29 * i and an odd length would
    // shift those after it.
    std::string hash = p.FHashValue.substr(0, 20);
    hash.resize(20, '\0');
    out += hash;
  }
  // The state replaces the old one whole: a process killed while saving keeps the last state.
  std::string tmp = name + ".XXXXXX";
  // Made beside the final file, so the rename stays within one folder and swaps the name in a
  // single step.
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return;
  TFile f{platform::UniqueFd(fd)};
  if (!f.WriteAt(0, out) || std::rename(tmp.c_str(), name.c_str()) != 0) ::unlink(tmp.c_str());
}

// Call it once per finished piece, with the piece's bytes already counted in `download.progress`:
// a pass adds the length to the verified count, a failure takes it off the progress. A given
// `received` is compared as the piece's hash, and the file is not read. The early false leaves
// ICH_failed untouched, so false alone does not mean a bad hash.
bool tindex::ICH_verify_chunk(tdownload& download, trisorsa_download& risorsa,
                              const std::string* received) {
  TDownloadPiece* piece = risorsa.piece;
  if (piece == nullptr || !download.stream || download.FPieceSize <= 0 || piece->FOffset < 0 ||
      piece->FOffset >= download.size) {
    return false;
  }
  const int64_t len =
      PieceLength(download.size, download.FPieceSize, piece->FOffset / download.FPieceSize);
  std::string hash;
  if (received != nullptr) {
    hash = *received;
  } else {
    Sha1 sha;
    std::string buf(static_cast<size_t>(std::min<int64_t>(len, kReadBuffer)), '\0');
    for (int64_t done = 0; done < len;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(len - done, kReadBuffer));
      const size_t got = download.stream->ReadAt(piece->FOffset + done, buf.data(), want);
      // At a short read the hash covers only the part read, and the comparison below decides.
      if (got == 0) break;
      sha.Transform(buf.data(), got);
      done += static_cast<int64_t>(got);
    }
    sha.Complete();
    hash = sha.HashValue();
  }
  if (hash == piece->FHashValue) {
    piece->FDone = true;
    risorsa.ICH_failed = false;
    download.phash_verified_progr += len;
    return true;
  }
  risorsa.ICH_failed = true;
  piece->FProgress = 0;
  download.progress -= len;
  return false;
}

// Reads the file as state records without looking at its header, so ICH_loadPieces must have
// converted it first. The result is the SHA-1 of the piece hashes joined in order; flags and
// progress stay out, so it does not change as pieces finish.
std::string tindex::ICH_get_hash_of_phash_fromDLHASH(std::string_view hash_sha1) const {
  const std::string name = DLHashFileName(hash_sha1);
  auto f = name.empty() ? nullptr : TFile::Open(name, TFile::Mode::kRead);
  if (!f) return {};
  const int64_t length = f->Size();
  const int64_t records = std::max<int64_t>(0, length - kHeadersSize) /
                          static_cast<int64_t>(kStateRecordSize);
  std::string body;
  f->ReadExact(kHeadersSize, body, static_cast<size_t>(records * kStateRecordSize));
  Sha1 sha;
  for (size_t at = 0; at + kStateRecordSize <= body.size(); at += kStateRecordSize) {
    sha.Transform(body.data() + at + 9, 20);
  }
  sha.Complete();
  return sha.HashValue();
}

// Returns the entry's offset in the database, or 0 when nothing was stored; 0 is free for that
// because the first entry starts at 14, after the header. The download's own hash file is deleted
// either way.
uint32_t tindex::ICH_copyDLHash_todb(tdownload& download) {
  uint32_t offset = 0;
  {
    // Held from finding the end to writing there, so two completions under this mutex cannot pick
    // the same offset.
    std::lock_guard lock(index_db_mutex_);
    const std::string path = IndexDbPath();
    auto db = path.empty() ? nullptr : TFile::Open(path, TFile::Mode::kOpenOrCreate);
    int64_t end = db ? db->Size() : -1;
    if (end == 0 && db->WriteAt(0, kDbHeader)) end = static_cast<int64_t>(kDbHeader.size());
    const int64_t n = Pieces(download);
    const bool complete_pieces = static_cast<int64_t>(download.FPieces.size()) == n && n > 0;
    // Offsets are kept in 32 bits, so an entry that would end past 4,294,967,295 is refused.
    if (db && end >= static_cast<int64_t>(kDbHeader.size()) && complete_pieces &&
        end + kEntryHeaderSize + 20 * n <= std::numeric_limits<uint32_t>::max()) {
      std::string entry = EntryHeader(static_cast<uint32_t>(20 * n), download.hash_sha1);
      for (const TDownloadPiece& p : download.FPieces) {
        std::string hash = p.FHashValue.substr(0, 20);
        hash.resize(20, '\0');
        entry += hash;
      }
      if (db->WriteAt(end, entry)) offset = static_cast<uint32_t>(end);
    }
  }
  ICH_eraseDLHash(download.hash_sha1);
  return offset;
}

void tindex::ICH_eraseDLHash(std::string_view hash_sha1) const {
  const std::string name = DLHashFileName(hash_sha1);
  if (!name.empty()) DeleteFile(name);
}

}  // namespace taliq::transfer
