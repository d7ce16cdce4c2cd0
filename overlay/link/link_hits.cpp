// Search hits on the link thread: counting keyword results for the open searches and turning
// hits on a requested SHA-1 into download sources.
#include "foundation/checksums.h"
#include "overlay/link/search_hits.h"
#include "overlay/link/tpeer.h"
#include "overlay/node.h"

namespace taliq::overlay {

// searches_ has no lock. GUI_add_result reads it through RunMain, so register searches from that
// same main context.
void tpeer::RegisterSearch(std::shared_ptr<SearchRecord> search) {
  searches_.push_back(std::move(search));
}

void tpeer::AddDownloadHashRequest(std::string sha1, tdownload* download) {
  std::lock_guard lock(download_hashes_mutex_);
  DownloadHashRequest request;
  // The checksum must be taken before sha1 is moved from on the next line.
  request.crc = CrcString(sha1);
  request.sha1 = std::move(sha1);
  request.download = download;
  download_hashes_.push_back(std::move(request));
}

// A keyword hit can serve twice: as a download source when its SHA-1 was requested, and as a
// search result. The source is filled by copying, because the result is moved away at the end.
void tpeer::handler_hit(std::string_view content) {
  ParsedHit hit = ReadSearchHit(content);
  if (hit.kind == HitKind::kDropped) return;
  if (!hit.sha1.empty()) {
    const uint16_t crc = CrcString(hit.sha1);
    tdownload* download = nullptr;
    bool matched = false;
    {
      std::lock_guard lock(download_hashes_mutex_);
      for (const DownloadHashRequest& request : download_hashes_) {
        // The 16-bit checksum rejects most entries cheaply, but different hashes can share it, so
        // the full SHA-1 decides.
        if (request.crc == crc && request.sha1 == hit.sha1) {
          download = request.download;
          matched = true;
          break;
        }
      }
    }
    if (matched) {
      const SearchHit& r = hit.result;
      auto source = std::make_unique<trisorsa_download>();
      source->InsertServer(r.supernode_ip, r.supernode_port, false);
      source->ip = r.user_ip;
      source->porta = r.user_port;
      source->download = download;
      source->ip_interno = hit.kind == HitKind::kSource ? hit.internal_ip : 0;
      source->nickname = r.nickname;
      if (source->nickname.find('@') == std::string::npos) source->nickname += "@????";
      source->tick_attivazione = 0;
      node_.lista_risorse_temp.Add(std::move(source));
    }
  }
  if (hit.kind != HitKind::kKeyword) return;
  // hit is captured by reference, so this relies on RunMain finishing the call before it returns.
  RunMain([this, &hit] { GUI_add_result(std::move(hit.result)); });
}

// The first started search with the same id takes the result. A simple search discards type 1
// results with param1 below 128, uncounted, and a result no search matches is dropped.
void tpeer::GUI_add_result(SearchHit result) {
  for (const std::shared_ptr<SearchRecord>& search : searches_) {
    if (!search->started || search->search_id != result.search_id) continue;
    if (search->simple && result.amime == 1 && result.param1 < 128) return;
    ++search->result_count;
    ++search->hit_count;
    search->results.push_back(std::move(result));
    return;
  }
}

}  // namespace taliq::overlay
