// The node's two DHT publish lists as the library scan, the cataloguer of finished downloads and
// the BitTorrent entry points fill them: the SHA-1 values whose sources still have to be
// published (tzelk::DHT_hashFiles) and the keyword entries still to be published
// (tzelk::DHT_KeywordFiles). The DHT thread consumes both from their end.
//
// Threads: every function here may run on any thread; each list access takes that list's own
// lock (the node's GuardedList), so the library thread, cataloguers, the BitTorrent thread, the
// DHT thread and the node's shutdown may call them at once. The table and records passed in
// belong to the caller for the time of the call.
#ifndef TALIQ_TRANSFER_DHT_PUBLISH_LISTS_H_
#define TALIQ_TRANSFER_DHT_PUBLISH_LISTS_H_

#include <vector>

#include "overlay/node.h"
#include "transfer/index.h"
#include "transfer/records.h"

namespace taliq::transfer::dht {

// The DHT thread's pending magnet list: records that stand for torrents and magnet links,
// published under their keywords like shared files. The DHT thread (the TThread the node keeps
// as DHT()) implements it; addFileOntheFly reaches it through a dynamic_cast.
class DhtPendingMagnets {
 public:
  virtual ~DhtPendingMagnets() = default;
  // Appends a copy of `record` to the pending magnet list, from which the keyword publisher
  // moves it into its magnet files. Any thread; the implementation takes its own lock and
  // must not call back into the node's publish lists while holding it.
  virtual void AddPendingMagnet(const record_file_library& record) = 0;
};

// Empties the hash-publish list.
void clear_hashFilelist(overlay::tzelk& node);

// Empties the keyword-publish list.
void clear_keywordsFiles(overlay::tzelk& node);

// Moves every entry of `sourceList` to the end of the keyword-publish list, in list order;
// `sourceList` is left empty.
void keywordsFile_SetGlobal(overlay::tzelk& node, std::vector<TDHTKeyword>& sourceList);

// Appends a copy of the SHA-1 of every shared record of `towrite` (buckets 0 to 255, each
// from its head, that is from the newest record) whose hash is 20 bytes long to the
// hash-publish list.
void DHT_generate_hashFilelist(overlay::tzelk& node, const tindex::Table<record_file_library>& towrite);

// Queues a newly shared file or torrent for publishing. Nothing when the node has no DHT
// thread. Unless `justKey`, a copy of the record's SHA-1 joins the hash-publish list; the
// record's keyword entries (index.common_keywords_from_file) join the keyword-publish list;
// with `justKey` and at least one keyword entry, a copy of the record also joins the DHT
// thread's pending magnet list (when the DHT thread implements DhtPendingMagnets).
void addFileOntheFly(overlay::tzelk& node, const record_file_library& pfile, bool justKey,
                     const tindex& index = TheIndex());

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_PUBLISH_LISTS_H_
