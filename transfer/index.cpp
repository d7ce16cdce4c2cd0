/*
 * Turns library records into keyword entries, keeps the shared-folder list in step with its text
 * file, and finds records in the library tables. Folders read from the file go through the same
 * add step as any other, so its length, nesting and duplicate checks apply to them too. Adding
 * puts a folder at the head, which is why the writer emits the collected list backwards. Lookups
 * by hash scan one bucket, while the lookup by path has to walk the whole table.
 */
#include "transfer/index.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "foundation/checksums.h"
#include "foundation/keywords.h"
#include "foundation/text_clean.h"
#include "foundation/text_utf8.h"
#include "fs/folders.h"

namespace taliq::transfer {
namespace {

constexpr std::string_view kSharedFoldersFile = "Shared Folders.txt";
constexpr int kMaxFileKeywords = 40;

// True when `inner` lies inside `outer`: it starts with `outer` and a separator (lower case).
bool LiesInside(std::string_view inner_lower, std::string_view outer_lower) {
  // The strict length test keeps a folder from lying inside itself and makes the separator index
  // valid. "/home/a/music2" is not inside "/home/a/music": its character at index 13 is '2', not
  // '/'.
  return outer_lower.size() < inner_lower.size() &&
         inner_lower.substr(0, outer_lower.size()) == outer_lower &&
         inner_lower[outer_lower.size()] == '/';
}

std::string TrimBlanksAndControls(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<uint8_t>(s[b]) <= 32) ++b;
  while (e > b && static_cast<uint8_t>(s[e - 1]) <= 32) --e;
  return std::string(s.substr(b, e - b));
}

// Emits the children of a record before the record itself, so the writer's backward pass meets
// parents first.
void CollectFolders(const record_cartella_share* r, std::vector<std::string>& out) {
  for (; r != nullptr; r = r->next.get()) {
    CollectFolders(r->first_child.get(), out);
    out.push_back(r->path_utf8);
  }
}

}  // namespace

// ---- Keywords ----------------------------------------------------------------------------

void tindex::extract_keywords(const overlay::record_file_library& pfile, TNapCmdList& list,
                              int max) const {
  int count = 0;
  auto take = [&](const std::string& text) {
    if (text.size() > 1 && count < max) {
      // Later fields get only what earlier ones left: with max 40 and 30 counted for the title,
      // the artist is offered 10.
      count += SplitToKeywords(KeywordForm(text) + " ", list, false, max - count);
    }
  };
  take(pfile.title);
  if (count >= max || pfile.amime == 0) return;
  take(pfile.artist);
  if (count >= max || (pfile.amime != 1 && pfile.amime != 7 && pfile.amime != 3)) return;
  take(pfile.album);
}

bool tindex::common_keywords(std::string_view keyw) const { return IsCommonKeyword(keyw); }

void tindex::common_keywords_from_file(const overlay::record_file_library& pfile,
                                       std::vector<TDHTKeyword>& destinationList) const {
  TNapCmdList words;
  extract_keywords(pfile, words, kMaxFileKeywords);
  for (int i = words.Count() - 1; i >= 0; --i) {
    const std::string word = words.Str(i);
    const uint16_t crc = QrpHash(word);
    // The 16-bit check is a cheap filter and the word itself decides, so two words with the same
    // check keep separate entries.
    auto it = std::find_if(destinationList.begin(), destinationList.end(),
                           [&](const TDHTKeyword& k) { return k.crc == crc && k.keyword == word; });
    if (it != destinationList.end()) {
      // A word may occur twice in one file's title and artist, yet the file's hash is listed once.
      if (std::find(it->hashes.begin(), it->hashes.end(), pfile.hash_sha1) == it->hashes.end()) {
        it->hashes.push_back(pfile.hash_sha1);
      }
      continue;
    }
    // Tested only after the lookup failed, so a word already in the list goes on collecting hashes
    // whatever this says.
    if (common_keywords(word)) continue;
    destinationList.push_back(TDHTKeyword{word, crc, {pfile.hash_sha1}});
  }
}

// ---- Shared folders ----------------------------------------------------------------------

record_cartella_share* tindex::add_this_shared_folder(
    std::unique_ptr<record_cartella_share>& prima_cartella_shared, std::u16string_view folder) {
  if (folder.size() < 3) return nullptr;
  const std::string utf8 = Utf8FromUtf16(folder);
  const std::string lower = AsciiLower(utf8);
  const uint16_t crc = StringCrc(lower, true);
  for (const record_cartella_share* r = prima_cartella_shared.get(); r != nullptr;
       r = r->next.get()) {
    const std::string listed = AsciiLower(r->path_utf8);
    // The test runs one way: a parent of a listed folder is still accepted, and the writer later
    // drops the nested one.
    if (LiesInside(lower, listed)) return nullptr;
    if (r->crcpath == crc && listed == lower) return nullptr;
  }
  auto rec = std::make_unique<record_cartella_share>();
  rec->path.assign(folder);
  rec->path_utf8 = utf8;
  rec->crcpath = crc;
  // The back link must be set while the old head is still reachable here; the next line moves its
  // ownership into the new record.
  if (prima_cartella_shared) prima_cartella_shared->prev = rec.get();
  rec->next = std::move(prima_cartella_shared);
  prima_cartella_shared = std::move(rec);
  return prima_cartella_shared.get();
}

void tindex::get_shared_folders(std::unique_ptr<record_cartella_share>& prima_cartella_shared) {
  std::unique_ptr<TFile> f;
  try {
    f = TFile::Open(folders::GetApplicationCacheFolder() + std::string(kSharedFoldersFile),
                    TFile::Mode::kRead);
  } catch (const folders::FolderError&) {
    return;
  }
  if (!f) return;
  const int64_t size = f->Size();
  if (size <= 0) return;
  std::string text;
  f->ReadExact(0, text, static_cast<size_t>(size));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // A last line without a line break still counts, and a blank line is refused by the length
    // check of the add step.
    const size_t stop = end == std::string::npos ? text.size() : end;
    add_this_shared_folder(prima_cartella_shared,
                           Utf16FromUtf8(std::string_view(text).substr(start, stop - start)));
    if (end == std::string::npos) break;
    start = end + 2;
  }
}

void tindex::write_to_file_shared_folders(const record_cartella_share* prima_cartella) {
  std::vector<std::string> paths;
  CollectFolders(prima_cartella, paths);
  std::vector<std::string> lower;
  lower.reserve(paths.size());
  for (const auto& p : paths) lower.push_back(AsciiLower(p));
  std::string text;
  // For a list c, b, a the file gets a, b, c; reading adds a first and c last, which puts c at the
  // head again.
  for (size_t i = paths.size(); i-- > 0;) {
    const bool inside = std::any_of(lower.begin(), lower.end(), [&](const std::string& other) {
      return LiesInside(lower[i], other);
    });
    if (!inside) text += paths[i] + "\r\n";
  }
  std::string folder;
  try {
    folder = folders::GetApplicationCacheFolder();
  } catch (const folders::FolderError&) {
    return;
  }
  // A new list replaces the old one whole, so a crash while writing keeps the old list.
  std::string tmp = folder + "Shared Folders.XXXXXX.tmp";
  // The call writes the chosen name into tmp, which the rename and unlink below rely on; 4 is the
  // length of ".tmp". The file lies in the target's folder so that the rename stays within one
  // file system.
  const int fd = ::mkstemps(tmp.data(), 4);
  if (fd < 0) return;
  TFile out{platform::UniqueFd(fd)};
  // The data is forced to disk before the rename, so the final name is not given to unwritten
  // contents.
  const bool ok = out.WriteAt(0, text) && out.Sync();
  if (!ok || std::rename(tmp.c_str(), (folder + std::string(kSharedFoldersFile)).c_str()) != 0) {
    ::unlink(tmp.c_str());
  }
}

// ---- Tables ------------------------------------------------------------------------------

void tindex::init_cached_dbs() {
  // The tables own their records, so pointers returned by earlier lookups are invalid after this.
  Free(DB_TOWRITE);
  Free(DB_CACHED);
  Free(DB_TRUSTED);
}

record_file_library* tindex::index_lookup(std::string_view path, int64_t fsize) const {
  const std::string wanted = AsciiLower(path);
  for (const auto& bucket : DB_CACHED) {
    // Insert appends to the bucket, so walking backwards lets the newest record win within it.
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
      const record_file_library& r = **it;
      // The cheap size test comes first and spares lowering the case of most paths; records
      // without a full 20-byte hash are passed over.
      if (static_cast<int64_t>(r.fsize) == fsize && r.hash_sha1.size() == 20 &&
          AsciiLower(r.path) == wanted) {
        return it->get();
      }
    }
  }
  return nullptr;
}

record_file_library* tindex::find_cached_file(std::string_view hash_sha1, uint16_t crcsha1) const {
  return Find(DB_CACHED, hash_sha1, crcsha1);
}

record_file_trusted* tindex::find_trusted_file(std::string_view hash_sha1,
                                               uint16_t crcsha1) const {
  if (hash_sha1.size() != 20) return nullptr;
  return Find(DB_TRUSTED, hash_sha1, crcsha1);
}

bool tindex::already_in_DBTOWRITE(std::string_view hash_sha1, uint16_t crcsha1) const {
  return Find(DB_TOWRITE, hash_sha1, crcsha1) != nullptr;
}

void tindex::assign_trusted_metas(record_file_library& pfile) const {
  // These defaults stand when no trusted record is found; otherwise the last two assignments
  // replace them with the record's own flags.
  pfile.corrupt = false;
  pfile.shared = true;
  const record_file_trusted* t = find_trusted_file(pfile.hash_sha1, pfile.crcsha1);
  if (t == nullptr) return;
  if (pfile.amime == 3) {
    pfile.title = TrimBlanksAndControls(t->title);
    pfile.artist = TrimBlanksAndControls(t->artist);
    pfile.album = TrimBlanksAndControls(t->album);
  } else {
    pfile.title = t->title;
    pfile.artist = t->artist;
    pfile.album = t->album;
  }
  pfile.category = t->category;
  pfile.language = t->language;
  pfile.comment = t->comment;
  pfile.url = t->url;
  pfile.year = t->year;
  pfile.filedate = t->filedate;
  pfile.corrupt = t->corrupt;
  pfile.shared = t->shared;
}

tindex& TheIndex() {
  // Built on the first call, with initialisation safe across threads, and with empty hooks that
  // are filled in through hooks().
  static tindex index;
  return index;
}

}  // namespace taliq::transfer
