// The engine's lookup list and the publishing side: file-source and keyword publishing, the
// supernode announcement and the front end's search seams.
#include <algorithm>

#include "foundation/checksums.h"
#include "foundation/enum_names.h"
#include "foundation/paths.h"
#include "foundation/sha1.h"
#include "foundation/text_utf8.h"
#include "overlay/shared_files.h"
#include "transfer/dht/codec.h"
#include "transfer/dht/engine.h"

namespace taliq::transfer::dht {
namespace {

constexpr uint32_t kSupernodeAckGap = 900;

// The text cut to at most 255 bytes at a character boundary: its length travels in one byte.
std::string_view Cut255(std::string_view text) {
  // Text that already fits skips the character walk below.
  if (text.size() <= 255) return text;
  size_t end = 0;
  while (end < text.size()) {
    const size_t next = end + Utf8SequenceLength(text, end);
    // A character is taken whole or not at all. With 254 bytes accepted and a two-byte character
    // next, the end would be 256, so the cut stays at 254.
    if (next > 255) break;
    end = next;
  }
  return text.substr(0, end);
}

// Writes one entry as length, tag, bytes, the layout DHT_ParseFileInfo reads back. The cut comes
// first so that the length byte matches the bytes that follow.
void PutInfo(std::string& out, uint8_t tag, std::string_view text) {
  text = Cut255(text);
  out.push_back(static_cast<char>(text.size()));
  out.push_back(static_cast<char>(tag));
  out.append(text);
}

}  // namespace

// Hashes the exact bytes of the text, so a different letter case gives a different target. The
// digest has 20 bytes and the identifier holds 16, so part of the digest goes unused.
CU_INT128 KeywordTarget(std::string_view text) {
  const std::string digest = Sha1Str(text);
  return CU_INT128_copyFromBuffer(reinterpret_cast<const uint8_t*>(digest.data()));
}

// ---- running lookups -------------------------------------------------------------------------

bool DhtEngine::alreadySearchingFor(const CU_INT128& target) const {
  // The lookup's type is ignored: a lookup of one type on a target also blocks callers that want
  // another type on it.
  return std::any_of(searches_.begin(), searches_.end(),
                     [&target](const auto& l) { return l->m_target == target; });
}

int DhtEngine::num_searches(tdhtsearchtype type) const {
  return static_cast<int>(std::count_if(searches_.begin(), searches_.end(),
                                        [type](const auto& l) { return l->m_type == type; }));
}

// Takes ownership through searches_; the lookup is already listed when StartIDSearch runs. The
// returned pointer is borrowed and dies when CheckSearches erases the lookup, so callers must not
// keep it beyond that.
tlookup* DhtEngine::StartLookup(std::unique_ptr<tlookup> lookup) {
  tlookup* started = lookup.get();
  searches_.push_back(std::move(lookup));
  started->StartIDSearch();
  return started;
}

tlookup* DhtEngine::findNode(const CU_INT128& target) {
  if (alreadySearchingFor(target)) return nullptr;
  return StartLookup(std::make_unique<tlookup>(*this, tdhtsearchtype::NODE, target));
}

tlookup* DhtEngine::findNodeComplete(const CU_INT128& target) {
  if (alreadySearchingFor(target)) return nullptr;
  return StartLookup(std::make_unique<tlookup>(*this, tdhtsearchtype::NODECOMPLETE, target));
}

// Makes one pass over the running lookups. Each is either erased, told to expire, or given its
// regular CheckStatus step. The limits depend on the type, and the answer limits let a busy lookup
// expire before its time is up.
void DhtEngine::CheckSearches(uint32_t now) {
  for (size_t i = 0; i < searches_.size();) {
    tlookup& l = *searches_[i];
    const uint32_t age = now - l.m_created;
    // The signed view matters: with m_created 20 ahead of now, the unsigned age is 4294967276 and
    // would pass every limit, while the cast gives -20 and holds the age tests back.
    const bool past = static_cast<int32_t>(age) > 0;  // m_created may lie ahead after expire
    bool retire = false;
    bool expire = false;
    switch (l.m_type) {
      case tdhtsearchtype::NODECOMPLETE:
        // Ten answers end this lookup once its age is above 10; with fewer it stays until the age
        // is above 45.
        retire = past && (age > 45 || (age > 10 && l.m_answers >= 10));
        break;
      case tdhtsearchtype::KEYWORD:
        retire = past && age > 45;
        // The answer limit is tested without the age, so 300 answers expire the lookup even while
        // m_created lies ahead.
        expire = l.m_answers >= 300 || (past && age > 25);
        break;
      case tdhtsearchtype::STOREFILE:
      case tdhtsearchtype::STOREKEYWORD:
        retire = past && age > 140;
        expire = l.m_answers >= 10 || (past && age > 120);
        break;
      case tdhtsearchtype::FINDSOURCE:
        retire = past && age > 45;
        expire = l.m_answers >= 20 || (past && age > 25);
        break;
      default:
        retire = past && age > 45;
        break;
    }
    if (retire) {
      // The next lookup slides into slot i, so the index must not advance. The reference l is dead
      // from here on.
      searches_.erase(searches_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // A lookup that is already stopping is not expired a second time, although its answer count
    // may still be over the limit; it gets CheckStatus instead.
    if (expire && !l.m_stoping) {
      l.expire();
    } else {
      l.CheckStatus();
    }
    ++i;
  }
}

// ---- front-end seams -------------------------------------------------------------------------

tlookup* DhtEngine::StartKeywordSearch(const CU_INT128& target, uint16_t search_id,
                                       uint8_t media, uint8_t wantmime, std::string_view fields) {
  // Unlike findNode, this does not ask alreadySearchingFor, so a second search for the same target
  // gets its own lookup. The payload is the media byte, the two-byte search id and then the
  // caller's fields; wantmime stays local to the lookup.
  auto lookup = std::make_unique<tlookup>(*this, tdhtsearchtype::KEYWORD, target);
  lookup->m_searchID = search_id;
  lookup->m_wantmime = wantmime;
  lookup->m_outPayload.push_back(static_cast<char>(media));
  Put16(lookup->m_outPayload, search_id);
  lookup->m_outPayload.append(fields);
  return StartLookup(std::move(lookup));
}

tlookup* DhtEngine::StartSourceSearch(std::string_view sha1, uint16_t partial_port) {
  // The identifier is read through a raw pointer, so the length must be checked before the
  // conversion.
  if (sha1.size() != 20) return nullptr;
  auto lookup = std::make_unique<tlookup>(
      *this, tdhtsearchtype::FINDSOURCE,
      CU_INT128_copyFromBuffer(reinterpret_cast<const uint8_t*>(sha1.data())));
  lookup->m_outPayload.assign(sha1);
  // A zero port is left out, so the payload is 20 bytes without it and 22 with it.
  if (partial_port != 0) Put16(lookup->m_outPayload, partial_port);
  return StartLookup(std::move(lookup));
}

// ---- publishing ------------------------------------------------------------------------------

std::string DhtEngine::FileSourcePayload(std::string_view sha1) {
  // With a 20-byte hash the result is 26 bytes: hash, address and port. A firewalled host adds at
  // most 30 bytes of its linked supernodes, which makes 56 at most.
  std::string out(sha1);
  Put32(out, host_.LanAddress());
  Put16(out, host_.PeerPort());
  if (host_.Firewalled()) out += host_.LinkedSupernodes().substr(0, 30);
  return out;
}

// Builds the record stored under a keyword: fixed fields first, then tagged entries. Title and
// file name are written even when empty; the texts in the table need at least two bytes.
std::string DhtEngine::GetSerialized_PublishPayload(const overlay::record_file_library& file) {
  std::string out = file.hash_sha1;
  out += overlay::get_keywordsstr(file);
  out.push_back(static_cast<char>(ClientTypeToShareServerType(file.amime)));
  Put64(out, file.fsize);
  Put32(out, file.param1);
  Put32(out, file.param3);
  PutInfo(out, 1, file.title);
  PutInfo(out, 10, ExtractFileName(file.path));
  const std::pair<uint8_t, const std::string*> texts[] = {
      {2, &file.artist},   {3, &file.album}, {4, &file.category}, {5, &file.language},
      {6, &file.year},     {8, &file.comment}, {9, &file.url}};
  for (const auto& [tag, text] : texts) {
    if (text->size() >= 2) PutInfo(out, tag, *text);
  }
  if (file.amime == 1 && file.keywords_genre.size() >= 2) PutInfo(out, 11, file.keywords_genre);
  if (file.param2 > 0) {
    // Length 4 comes before tag 7, the same order PutInfo uses; the parser puts this value back
    // into param2.
    out.push_back('\4');
    out.push_back('\7');
    Put32(out, file.param2);
  }
  return out;
}

void DhtEngine::PublishHash(std::string_view sha1) {
  if (sha1.size() != 20) return;
  const CU_INT128 target = CU_INT128_copyFromBuffer(reinterpret_cast<const uint8_t*>(sha1.data()));
  if (alreadySearchingFor(target)) return;
  auto lookup = std::make_unique<tlookup>(*this, tdhtsearchtype::STOREFILE, target);
  lookup->m_outPayload = FileSourcePayload(sha1);
  StartLookup(std::move(lookup));
}

void DhtEngine::check_shareHashFile() {
  // Both limits must be exceeded to wait: three STOREFILE lookups among five in total still let
  // another start, among six they do not. Testing before the take leaves the hash in the host's
  // queue.
  if (num_searches(tdhtsearchtype::STOREFILE) > 2 && searches_.size() > 5) return;
  if (std::optional<std::string> sha1 = host_.TakeHashToPublish()) PublishHash(*sha1);
}

void DhtEngine::check_shareKeyFile() {
  if (num_searches(tdhtsearchtype::STOREKEYWORD) > 2 && searches_.size() > 5) return;
  std::optional<overlay::DhtKeywordEntry> entry = host_.TakeKeywordToPublish();
  // Runs even when no keyword was taken, so pending magnets do not pile up, and before the hash
  // loop, so that the loop can find them.
  AdoptPendingMagnets();
  if (!entry) return;
  auto lookup =
      std::make_unique<tlookup>(*this, tdhtsearchtype::STOREKEYWORD, KeywordTarget(entry->keyword));
  // Goes through the hashes from last to first. The library is asked before the magnet files, and
  // a hash found in neither adds no payload.
  for (auto it = entry->hashes.rbegin(); it != entry->hashes.rend(); ++it) {
    if (auto file = host_.LibraryFile(*it, CrcString(*it))) {
      lookup->m_publishKeyPayloads.push_back(GetSerialized_PublishPayload(*file));
      continue;
    }
    for (const auto& magnet : magnet_files_) {
      if (magnet->hash_sha1 == *it) {
        lookup->m_publishKeyPayloads.push_back(GetSerialized_PublishPayload(*magnet));
        break;
      }
    }
  }
  if (lookup->m_publishKeyPayloads.empty()) return;
  StartLookup(std::move(lookup));
}

void DhtEngine::AdoptPendingMagnets() {
  for (auto& magnet : host_.TakePendingMagnets()) {
    AddMagnetFile(magnet_files_, std::move(magnet));
    magnet_files_changed_ = true;
  }
}

void DhtEngine::check_supernode_ack() {
  if (!host_.SupernodeRole()) return;
  // The flag lets the first announcement out at once, whatever last_supernode_dht_ack holds.
  if (supernode_ack_sent_ && nowt - last_supernode_dht_ack < kSupernodeAckGap) return;
  supernode_ack_sent_ = true;
  last_supernode_dht_ack = nowt;
  // The suffix runs from 0 to 255, which spreads the announcements over 256 keywords and so over
  // different targets.
  const std::string m = std::string(kRendezvousKeyword) + std::to_string(context_.random() % 256);
  const std::string hash = Sha1Str(m);
  // The entry follows the field order of GetSerialized_PublishPayload, with address and port in
  // the places of param1 and param3. FilterHit later drops such hits by their type 0, size 2 and
  // name.
  std::string entry = hash;
  std::string block;
  block.push_back('\1');
  Put16(block, QrpHash(m));
  block.push_back(static_cast<char>(m.size()));
  block += m;
  Put16(entry, static_cast<uint16_t>(block.size()));
  entry += block;
  entry.push_back('\0');
  Put64(entry, 2);
  Put32(entry, host_.OwnAddress());
  Put32(entry, host_.SupernodePort());
  PutInfo(entry, 1, m);
  PutInfo(entry, 10, m);
  auto lookup = std::make_unique<tlookup>(
      *this, tdhtsearchtype::STOREKEYWORD,
      CU_INT128_copyFromBuffer(reinterpret_cast<const uint8_t*>(hash.data())));
  lookup->m_publishKeyPayloads.push_back(std::move(entry));
  StartLookup(std::move(lookup));
}

}  // namespace taliq::transfer::dht
