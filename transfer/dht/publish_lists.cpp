/*
 * Fills and empties the node's two DHT publish lists, one of SHA-1 values and one of keyword
 * entries. Whole-library scans and single new files both pass their keyword entries through one
 * helper, which turns them into heap objects owned by the list. No state is kept here; all of it
 * lives in the node.
 */
#include "transfer/dht/publish_lists.h"

#include <memory>
#include <string>
#include <utility>

namespace taliq::transfer::dht {
namespace {

void AppendKeywords(overlay::tzelk& node, std::vector<TDHTKeyword>& entries) {
  for (TDHTKeyword& entry : entries) {
    auto published = std::make_unique<overlay::DhtKeywordEntry>();
    published->keyword = std::move(entry.keyword);
    published->hashes = std::move(entry.hashes);
    node.DHT_KeywordFiles.Add(std::move(published));
  }
  // The strings and hashes were moved out above, so the hollow entries must not stay with the
  // caller.
  entries.clear();
}

}  // namespace

void clear_hashFilelist(overlay::tzelk& node) { node.DHT_hashFiles.TakeAll(); }

void clear_keywordsFiles(overlay::tzelk& node) { node.DHT_KeywordFiles.TakeAll(); }

void keywordsFile_SetGlobal(overlay::tzelk& node, std::vector<TDHTKeyword>& sourceList) {
  AppendKeywords(node, sourceList);
}

void DHT_generate_hashFilelist(overlay::tzelk& node,
                               const tindex::Table<record_file_library>& towrite) {
  for (const auto& bucket : towrite) {
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
      const record_file_library& record = **it;
      if (!record.shared || record.hash_sha1.size() != 20) continue;
      node.DHT_hashFiles.Add(std::make_unique<std::string>(record.hash_sha1));
    }
  }
}

void addFileOntheFly(overlay::tzelk& node, const record_file_library& pfile, bool justKey,
                     const tindex& index) {
  TThread* dht_thread = node.DHT();
  if (dht_thread == nullptr) return;
  if (!justKey) node.DHT_hashFiles.Add(std::make_unique<std::string>(pfile.hash_sha1));
  std::vector<TDHTKeyword> entries;
  index.common_keywords_from_file(pfile, entries);
  // Must be read before AppendKeywords, which empties the vector.
  const bool any_entry = !entries.empty();
  AppendKeywords(node, entries);
  if (justKey && any_entry) {
    // The cast gives null when the thread lacks this interface; the keyword entries then stay
    // queued without the record.
    if (auto* magnets = dynamic_cast<DhtPendingMagnets*>(dht_thread)) {
      magnets->AddPendingMagnet(pfile);
    }
  }
}

}  // namespace taliq::transfer::dht
