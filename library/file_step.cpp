// The library thread's per-file steps: a file the metadata cache knows is copied from its cached
// record; a new one is read by extension, named and, in the final walk, hashed.
#include <algorithm>
#include <memory>
#include <string>

#include "foundation/checksums.h"
#include "foundation/enum_names.h"
#include "foundation/text_clean.h"
#include "library/hashing.h"
#include "library/library_scan.h"
#include "library/scan_run.h"

namespace taliq::library {

using transfer::record_cartella_share;
using transfer::record_file_library;

namespace {

bool IsAlbumArtImage(const record_file_library& r) {
  return r.amime == 7 && AsciiLower(r.title).find("albumart") != std::string::npos;
}

}  // namespace

// Must run after the sharing decision, because it reads r.shared. The sum is formed in 32 bits, so
// 65535 + 1 reaches Saturate16 as 65536 and not as 0.
void ScanRun::CountInFolder(record_cartella_share& folder, const record_file_library& r) {
  folder.items = Saturate16(uint32_t{folder.items} + 1);
  if (r.shared) folder.items_shared = Saturate16(uint32_t{folder.items_shared} + 1);
}

// Returns true only when a record was added to the index. The preview walk adds records marked as
// previewing and leaves out the folder counts, genres and keywords, which the final walk fills in.
bool ScanRun::add_to_index_list(record_cartella_share& folder, bool preview) {
  if (Terminated()) return false;
  const record_file_library* cached = index.index_lookup(fileScan.fname, fileScan.fsize);
  if (cached == nullptr) {
    const bool added = deal_with_newfile(preview, folder);
    Pause(1);
    return added;
  }
  // A file whose content is already queued under another name gets no second record.
  if (index.already_in_DBTOWRITE(cached->hash_sha1, cached->crcsha1)) return false;
  uint32_t phash_index = 0;
  // The limit matches hash_compute, which makes piece hashes only above 1,024 bytes. A smaller
  // file keeps phash_index 0; a larger one whose entry is not found is not added.
  if (cached->fsize > 1024) {
    transfer::record_phash_index* entry =
        index.ICH_find_phash_index(cached->hash_sha1, cached->crcsha1);
    if (entry == nullptr) return false;
    if (!preview) index.ICH_copyEntry_to_tmp_db(*entry);
    phash_index = entry->db_point_on_disk;
  }
  auto owned = std::make_unique<record_file_library>();
  record_file_library& r = *owned;
  r.album = cached->album;
  r.artist = cached->artist;
  r.category = cached->category;
  r.mediatype = cached->mediatype;
  r.vidinfo = cached->vidinfo;
  r.comment = cached->comment;
  r.language = cached->language;
  r.param1 = cached->param1;
  r.param2 = cached->param2;
  r.param3 = cached->param3;
  r.path = cached->path;
  r.title = cached->title;
  r.url = cached->url;
  r.fsize = cached->fsize;
  r.amime = cached->amime;
  r.year = cached->year;
  r.imageindex = cached->imageindex;
  r.hash_of_phash = cached->hash_of_phash;
  r.hash_sha1 = cached->hash_sha1;
  r.crcsha1 = cached->crcsha1;
  r.keywords_genre = cached->keywords_genre;
  r.ext = cached->ext;
  r.phash_index = phash_index;
  r.filedate = 0;
  r.folder_id = folder.id;
  // The record starts as corrupt and unshared. In the final walk assign_trusted_metas is the one
  // step that can change this before the checks below, so a record it leaves alone is counted in
  // the folder's items but not in items_shared.
  r.corrupt = true;
  r.write_to_disk = false;
  r.shared = false;
  const bool title_ok = cached->title.size() > 1;
  // Ownership passes to the index, yet `r` is used until the end of the method, so the index has
  // to keep the object alive at the same address.
  index.add_towrite(std::move(owned));
  ++loc_sharedList_count;
  if (preview) {
    r.previewing = true;
    return true;
  }
  index.assign_trusted_metas(r);
  if (r.corrupt) r.shared = false;
  // A title of fewer than two bytes keeps the file unshared. The test uses the cached title, as it
  // was before assign_trusted_metas ran.
  if (r.shared && !title_ok) r.shared = false;
  CountInFolder(folder, r);
  if (r.shared && r.amime == 1) add_keyword_genre(r.category, r.artist);
  r.previewing = false;
  if (r.shared && !IsAlbumArtImage(r)) index.common_keywords_from_file(r, m_DHT_KeywordFiles);
  return true;
}

// In a preview the file's size is added to the progress total and its media data is read, but it
// is not hashed. In the final walk the file is hashed first, and the record is built only if the
// hash is complete and new to the index.
bool ScanRun::deal_with_newfile(bool preview, record_cartella_share& folder) {
  const std::string& path = fileScan.fname;
  const int64_t size = fileScan.fsize;
  const uint8_t amime = fileScan.Amime;
  if (preview) {
    bytes_tohash_total += size;
    ++figures.to_scan;
  }
  MediaReading reading = ReadForLibrary(*readers, path, fileScan.ext);
  if (!reading.record) return false;
  // Copied before the texts are moved into FinishLibraryTexts: the genre list below takes the
  // category as it was read, while the record takes the finished one.
  const std::string genre = reading.texts.category;
  const MediaTexts texts = FinishLibraryTexts(std::move(reading.texts), path, amime);

  HashedFile hashed;
  if (!preview) {
    HashControl control;
    control.stop = owner.StopToken();
    control.tick = options.tick;
    control.sleep = options.sleep;
    // Runs on the library thread for each block hashed, adding to both the file's own progress and
    // the run's total.
    control.hashed = [this](int64_t bytes) {
      progressfile_hash += bytes;
      bytes_hashed_total += bytes;
    };
    // hash_compute calls this at intervals; the main thread shows the progress, and the returned
    // loc_hash_throttle sets the pauses from then on.
    control.report = [this] {
      owner.Synchronize([this] { put_hash_progress(); });
      return loc_hash_throttle;
    };
    owner.Synchronize([this] { get_hash_throttle(); });
    filenW_hash = CollapseSeparators(path);
    sizefile_hash = size;
    // Has to be reset before hash_compute, whose callback adds to it.
    progressfile_hash = 0;
    std::optional<HashedFile> result = hash_compute(index, path, size, loc_hash_throttle, control);
    if (result) ++figures.scanned;
    if (!result || result->sha1.size() != 20 || Terminated()) return false;
    hashed = *std::move(result);
    // For a new file a duplicate can be recognised only now, once its SHA-1 is known; it still
    // counts as scanned.
    if (index.already_in_DBTOWRITE(hashed.sha1, CrcString(hashed.sha1))) return false;
  } else {
    // A preview record has no digest: its hash_sha1 is one zero byte instead of 20 bytes, and its
    // crcsha1 is 0.
    hashed.sha1 = std::string(1, '\0');
  }

  auto owned = std::make_unique<record_file_library>();
  record_file_library& r = *owned;
  r.hash_of_phash = hashed.hash_of_phash;
  r.hash_sha1 = hashed.sha1;
  r.crcsha1 = preview ? 0 : CrcString(hashed.sha1);
  r.phash_index = hashed.phash_index;
  r.path = path;
  r.fsize = static_cast<uint64_t>(size);
  r.filedate = 0;
  r.corrupt = false;
  r.title = texts.title;
  r.artist = texts.artist;
  r.album = texts.album;
  r.category = texts.category;
  r.comment = texts.comment;
  r.year = texts.year;
  r.url = texts.url;
  r.param1 = reading.param1;
  r.param2 = reading.param2;
  r.param3 = reading.param3;
  r.vidinfo = reading.vidinfo;
  r.folder_id = folder.id;
  r.amime = amime;
  r.mediatype = MediaTypeToStr(amime);
  r.ext = fileScan.ext;
  if (!preview) {
    index.assign_trusted_metas(r);
    if (r.corrupt) r.shared = false;
    CountInFolder(folder, r);
    if (r.shared && r.amime == 1) add_keyword_genre(genre, texts.artist);
  }
  r.previewing = preview;
  if (preview) r.shared = false;
  index.add_towrite(std::move(owned));
  ++loc_sharedList_count;
  if (!preview && r.shared) index.common_keywords_from_file(r, m_DHT_KeywordFiles);
  return true;
}

// Counts how often an artist occurs within a genre, ignoring ASCII case. Lengths are kept as one
// byte, so the tests work modulo 256: a text of 257 bytes counts as 1 and is refused, one of 258
// counts as 2 and is accepted.
void ScanRun::add_keyword_genre(const std::string& genre, const std::string& artist) {
  if (genre.size() % 256 < 2 || artist.size() % 256 < 2) return;
  const std::string g = AsciiLower(genre);
  const std::string a = AsciiLower(artist);
  if (g == "unknown" || a == "unknown") return;
  const uint16_t gcrc = StringCrc(genre, true);
  const uint16_t acrc = StringCrc(artist, true);
  const auto glen = static_cast<uint8_t>(g.size() % 256);
  const auto alen = static_cast<uint8_t>(a.size() % 256);
  for (GenreEntry& entry : keywords_genre) {
    // Length and CRC rule out most entries cheaply; the text comparison decides, so a CRC
    // collision does no harm.
    if (entry.len != glen || entry.crc != gcrc || entry.text != g) continue;
    for (ArtistNode& node : entry.artists) {
      if (node.len == alen && node.crc == acrc && node.text == a) {
        ++node.count;
        return;
      }
    }
    // The genre exists but the artist is new to it. Returning here keeps one entry per genre.
    entry.artists.insert(entry.artists.begin(), ArtistNode{a, acrc, alen, 1});
    return;
  }
  keywords_genre.push_back(GenreEntry{g, gcrc, glen, {ArtistNode{a, acrc, alen, 1}}});
}

// Gives up to five other artists of the genre, separated by commas and in lower case. With "a",
// "b" and "c" stored and "B" asked for, the result is "a,c" or "c,a". It is empty for an unknown
// genre or when no other artist is stored.
std::string ScanRun::serialize_top_keyword_genre(const std::string& genre,
                                                 const std::string& artist) {
  if (genre.size() % 256 < 2 || artist.size() % 256 < 2) return {};
  const std::string g = AsciiLower(genre);
  if (g == "unknown") return {};
  const uint16_t gcrc = StringCrc(genre, true);
  const auto glen = static_cast<uint8_t>(g.size() % 256);
  const std::string a = AsciiLower(artist);
  for (const GenreEntry& entry : keywords_genre) {
    if (entry.len != glen || entry.crc != gcrc || entry.text != g) continue;
    std::vector<std::string> others;
    for (const ArtistNode& node : entry.artists) {
      if (node.text != a) others.push_back(node.text);
    }
    // Shuffled before the cut to five, so that a genre with more artists yields a varying choice.
    if (others.size() > 1) std::shuffle(others.begin(), others.end(), rng);
    std::string out;
    for (size_t i = 0; i < others.size() && i < 5; ++i) {
      if (i > 0) out.push_back(',');
      out += others[i];
    }
    return out;
  }
  return {};
}

}  // namespace taliq::library
