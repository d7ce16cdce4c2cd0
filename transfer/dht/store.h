// The data a DHT node stores for others when it is among the closest to a target: complete
// sources and partial sources of files by SHA-1, and file descriptions under each of their
// keywords; and the answers to source and keyword searches from them.
//
// Tables are keyed by the file's SHA-1 (whose bytes 18-19 are its check) and by a keyword's
// check and bytes. Limits: 50,000 files in each of the source tables and in the keyword-file
// table, 200 sources per complete-source file, 100 per partial-source file, 20 keywords per
// file.
//
// Threads: the engine's thread only.
#ifndef TALIQ_TRANSFER_DHT_STORE_H_
#define TALIQ_TRANSFER_DHT_STORE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "transfer/dht/uint128.h"

namespace taliq::transfer::dht {

// Keyword field kinds, numbered as in a publish entry's keyword block.
enum class FieldKind : uint8_t { title = 1, artist, album, category, language, date };

class DhtStore {
 public:
  struct Reply {
    std::string bytes;
    bool compress = false;
  };
  static constexpr size_t kMaxFiles = 50000;

  DhtStore(const CU_INT128& me, std::function<uint32_t()> now);
  ~DhtStore();
  DhtStore(const DhtStore&) = delete;
  DhtStore& operator=(const DhtStore&) = delete;

  // Whether this node is close enough to the target at bytes 2-5 to store or answer it.
  bool Close(std::string_view datagram) const;

  // Handlers of 130, 128, 117 and 112; each returns the replies to send to the requester.
  std::vector<Reply> processPublishHashRequest(std::string_view d, uint32_t from_ip);
  std::vector<Reply> processSearchHashRequest(std::string_view d, uint32_t from_ip);
  std::vector<Reply> processPublishKeyRequest(std::string_view d, uint32_t from_ip,
                                              uint16_t from_port);
  std::vector<Reply> processSearchKeyRequest(std::string_view d);

  // Expiry: complete sources (maximum age in seconds), partial sources, keyword files.
  void ExpireCompleteSources(uint32_t max_age);
  void ExpirePartialSources(uint32_t max_age);
  void DHT_CheckExpireKeywordFileList();

  size_t complete_count() const { return complete_.size(); }
  size_t partial_count() const { return partial_.size(); }
  size_t keyword_file_count() const { return files_.size(); }
  size_t keyword_count() const { return keywords_.size(); }
  // The sources of a complete-source file, newest first (tests).
  size_t SourceCount(std::string_view sha1) const;

 private:
  struct Source {
    uint32_t ip;
    std::string data;
    uint32_t time;
  };
  struct HashFile {
    uint32_t time = 0;
    std::deque<Source> sources;  // newest first
  };
  struct KeywordFile;
  struct Keyword {
    std::string bytes;
    uint16_t check = 0;
    std::list<KeywordFile*> files;  // newest first
  };
  struct KeywordRef {
    Keyword* keyword;
    std::list<KeywordFile*>::iterator link;
    FieldKind kind;
    bool owns_link;  // false when an earlier reference of the file made the same link
  };
  struct KeywordFile {
    std::string hash;
    uint8_t type = 0;
    uint32_t publisher = 0;
    uint16_t port = 0;
    uint16_t load = 1;
    uint32_t time = 0;
    uint64_t size = 0;
    uint32_t param1 = 0;
    uint32_t param3 = 0;
    std::string info;
    std::vector<KeywordRef> refs;
  };
  struct Search;

  using HashTable = std::unordered_map<std::string, HashFile>;
  static void ExpireHashFiles(HashTable& table, uint32_t now, uint32_t max_age);
  bool handler_publish_keyFile(std::string_view e, uint32_t from_ip, uint16_t port);
  int DHT_ParseKeywords(KeywordFile& file, std::string_view block);
  Keyword* DHT_KWList_Findkey(std::string_view bytes, uint16_t check) const;
  void FreeKeywordFile(const std::string& hash);
  bool DHT_matchFile(const Search& search, const KeywordFile& file) const;

  CU_INT128 me_;
  std::function<uint32_t()> now_;
  HashTable complete_;
  HashTable partial_;
  std::unordered_map<std::string, std::unique_ptr<KeywordFile>> files_;
  std::unordered_map<std::string, std::unique_ptr<Keyword>> keywords_;  // check + bytes
};

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_STORE_H_
