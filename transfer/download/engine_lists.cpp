/*
 * Keeps download states, counts of receiving sources and write caches in step when sources stop
 * receiving or downloads are paused and released. TakeOffDuty is the central step: it closes the
 * source's cache, which can end in a file error, and then lowers the download's num_in_down.
 * pausa_risorse runs it before wiping a source's fields, and both limit functions pause and
 * release through pausa_risorse and unpausa_risorse. Handles are held in two maps, one the inverse
 * of the other, which must change together.
 */
#include "transfer/download/engine_lists.h"

#include <unistd.h>

#include <algorithm>

namespace taliq::transfer::download {

using overlay::TDownloadState;

bool IsActive(const overlay::tdownload& download) {
  return download.state == TDownloadState::dlProcessing ||
         download.state == TDownloadState::dlDownloading;
}

int CountActive(const EngineLists& lists) {
  return static_cast<int>(std::count_if(lists.download_list.begin(), lists.download_list.end(),
                                        [](const auto& d) { return IsActive(*d); }));
}

void MarkFileError(EngineLists& lists, overlay::tdownload& download, int32_t code) {
  // A second failure returns here, so the handle is queued once and the first code is kept.
  if (download.state == TDownloadState::dlFileError) return;
  download.state = TDownloadState::dlFileError;
  download.ercode = code;
  lists.file_errors.push_back(DownloadHandle(lists, download));
}

namespace {

// Idle write caches kept; more ending at once are let go.
constexpr size_t kIdleCaches = 8;

}  // namespace

std::unique_ptr<TWriteCache> WriteCacheFor(EngineLists& lists, TFile* stream, int64_t disk_offset,
                                           bool hash) {
  if (lists.idle_caches.empty()) {
    return std::make_unique<TWriteCache>(stream, disk_offset, /*behind=*/true, hash);
  }
  std::unique_ptr<TWriteCache> cache = std::move(lists.idle_caches.back());
  lists.idle_caches.pop_back();
  cache->Reuse(stream, disk_offset, hash);
  return cache;
}

void CloseWriteCache(EngineLists& lists, trisorsa_download& source) {
  const auto found = lists.extras.find(&source);
  // CloseRangeCache is handed the cache by move, which leaves a null pointer behind, so closing
  // the same source twice does nothing the second time.
  if (found == lists.extras.end() || found->second.cache == nullptr) return;
  CloseRangeCache(lists, std::move(found->second.cache), found->second, source.download,
                  source.piece);
}

void CloseRangeCache(EngineLists& lists, std::unique_ptr<TWriteCache> cache, SourceExtra& extra,
                     overlay::tdownload* download, overlay::TDownloadPiece* piece) {
  // The order matters: the flush settles whether the bytes were written, and both the error and
  // the digest must be read before the cache is moved to the idle list or destroyed.
  const bool written = cache->flush() && cache->ok();
  const int32_t error = written ? 0 : cache->error();
  // With -1 here the next line leaves piece_digest alone, so no hash is taken from a range that
  // failed to reach the file.
  if (!written) extra.piece_hashed = -1;
  if (extra.piece_hashed >= 0) extra.piece_digest = cache->Digest();
  if (cache->writes_behind() && lists.idle_caches.size() < kIdleCaches) {
    lists.idle_caches.push_back(std::move(cache));
  }
  // Does nothing when the cache went to the idle list; otherwise it destroys the cache, as when
  // eight are already idle.
  cache.reset();
  if (written) return;
  if (piece != nullptr && !piece->FDone) {
    // The piece's whole progress leaves the total, not just this range: with 5000 on the download
    // and 1200 on the piece, 3800 and 0 remain. A piece already done keeps its count.
    if (download != nullptr) download->progress -= piece->FProgress;
    piece->FProgress = 0;
  }
  if (download != nullptr) MarkFileError(lists, *download, error);
}

void TakeOffDuty(EngineLists& lists, trisorsa_download& source) {
  // Runs before the state checks below, so a file error from the last flush is already on the
  // download when its state is examined.
  CloseWriteCache(lists, source);
  auto it = std::find_if(lists.duty_list.begin(), lists.duty_list.end(),
                         [&](const DutyEntry& e) { return e.source == &source; });
  if (it != lists.duty_list.end()) {
    lists.duty_list.erase(it);
  } else if (source.state == tSourceState::srs_UDPDownloading) {
    source.state = tSourceState::srs_idle;
  } else {
    // The source was not receiving, so the count must stay as it is; this also makes a repeated
    // call harmless to num_in_down.
    return;
  }
  overlay::tdownload* download = source.download;
  if (download == nullptr || download->num_in_down == 0) return;
  // Only dlDownloading falls back to dlProcessing; a dlFileError set while closing the cache
  // stays.
  if (--download->num_in_down == 0 && download->state == TDownloadState::dlDownloading) {
    download->state = TDownloadState::dlProcessing;
  }
}

void CloseUdp(trisorsa_download& source) {
  if (source.UDP_Socket >= 0) ::close(source.UDP_Socket);
  source.UDP_Socket = -1;
}

void DropAhead(EngineLists& lists, const trisorsa_download& source) {
  const auto extra = lists.extras.find(&source);
  if (extra == lists.extras.end()) return;
  AheadRange& ahead = extra->second.ahead;
  // An unfinished piece becomes free for other sources. Clearing ahead_tried below lets the source
  // look for a range ahead again.
  if (ahead.piece != nullptr && !ahead.piece->FDone) ahead.piece->FInUse = false;
  ahead = AheadRange{};
  extra->second.ahead_tried = false;
}

void pausa_risorse(EngineLists& lists, tdownload& download) {
  for (auto& piece : download.FPieces) {
    if (!piece.FDone) piece.FInUse = false;
  }
  for (auto& source : download.lista_risorse) {
    if (source->state == tSourceState::srs_paused) continue;
    // Must come before the fields are cleared: TakeOffDuty recognises a UDP transfer by the
    // source's state, and closing the cache needs source->piece to take back progress after a
    // failed write.
    TakeOffDuty(lists, *source);
    DropAhead(lists, *source);
    source->state = tSourceState::srs_paused;
    source->tick_attivazione = 0;
    source->queued_position = 0;
    source->piece = nullptr;
    source->socket_.reset();
    CloseUdp(*source);
    source->start_byte = 0;
    source->end_byte = 0;
    source->size_to_receive = 0;
    source->progress = 0;
    source->attivato_ip = false;
  }
  lists.paused_sources.insert(&download);
  download.num_in_down = 0;
}

void unpausa_risorse(EngineLists& lists, tdownload& download, uint32_t tick) {
  for (auto& source : download.lista_risorse) {
    if (source->state != tSourceState::srs_paused) continue;
    source->state = tSourceState::srs_idle;
    // The subtraction may wrap when tick is below 45000, but the unsigned 32-bit difference from
    // tick still comes out as 45000.
    source->tick_attivazione = tick - 45000;
    source->queued_position = 0;
  }
  lists.paused_sources.erase(&download);
}

namespace {

void StopPhashFetch(tdownload& download) {
  download.is_getting_phash = false;
  download.phash_Stream.reset();
}

void PauseAs(EngineLists& lists, tdownload& download, TDownloadState state) {
  pausa_risorse(lists, download);
  // Set last, because taking the final receiving source off duty inside pausa_risorse can move the
  // download to dlProcessing.
  download.state = state;
}

void Release(EngineLists& lists, tdownload& download, uint32_t tick) {
  unpausa_risorse(lists, download, tick);
  download.state = TDownloadState::dlProcessing;
}

bool HasQueuedSource(const tdownload& download) {
  return std::any_of(download.lista_risorse.begin(), download.lista_risorse.end(),
                     [](const auto& s) {
                       return s->queued_position >= 1 && s->queued_position <= 101;
                     });
}

}  // namespace

// Trace with allowed 2, active 4 and the list A downloading, B processing with a queued source, C
// processing without one, D downloading: the first pass pauses C, the second pauses B, and the
// third finds nothing left to pause. With allowed 3 and active 1, the first two locally paused
// downloads are released instead.
bool ApplyLocalLimit(EngineLists& lists, int allowed, int active, uint32_t tick) {
  bool changed = false;
  if (active < allowed) {
    int to_release = allowed - active;
    for (auto& d : lists.download_list) {
      if (to_release == 0) break;
      if (d->state != TDownloadState::dlLocalPaused) continue;
      Release(lists, *d, tick);
      --to_release;
      changed = true;
    }
    return changed;
  }
  int to_pause = active - allowed;
  auto pass = [&](TDownloadState state, bool spare_queued) {
    // Walking from the tail lets downloads nearer the head keep running. A download paused in one
    // pass no longer matches the state sought by the next, so it is not counted twice.
    for (auto it = lists.download_list.rbegin();
         it != lists.download_list.rend() && to_pause > 0; ++it) {
      tdownload& d = **it;
      if (d.state != state) continue;
      if (spare_queued) {
        // The piece-hash fetch stops for each download this pass examines, even one then spared
        // for its queued source.
        StopPhashFetch(d);
        if (HasQueuedSource(d)) continue;
      }
      PauseAs(lists, d, TDownloadState::dlLocalPaused);
      --to_pause;
      changed = true;
    }
  };
  pass(TDownloadState::dlProcessing, true);
  pass(TDownloadState::dlProcessing, false);
  pass(TDownloadState::dlDownloading, false);
  return changed;
}

bool ApplyDownloadLimits(EngineLists& lists, bool leech, int allowed, uint32_t tick) {
  bool changed = false;
  if (leech) {
    const int active = CountActive(lists);
    // Above one, the first active download in list order stays and the others pause; at zero, the
    // first leech-paused one is released; at exactly one nothing changes.
    if (active > 1) {
      bool first = true;
      for (auto& d : lists.download_list) {
        if (!IsActive(*d)) continue;
        if (first) {
          first = false;
          continue;
        }
        PauseAs(lists, *d, TDownloadState::dlLeechPaused);
        StopPhashFetch(*d);
        changed = true;
      }
    } else if (active == 0) {
      for (auto& d : lists.download_list) {
        if (d->state != TDownloadState::dlLeechPaused) continue;
        Release(lists, *d, tick);
        changed = true;
        break;
      }
    }
    return changed;
  }
  for (auto& d : lists.download_list) {
    if (d->state != TDownloadState::dlLeechPaused) continue;
    Release(lists, *d, tick);
    changed = true;
  }
  // CountActive runs after the releases above, so those downloads count against `allowed`. The
  // call stands left of || so that it runs even when `changed` is already true.
  return ApplyLocalLimit(lists, allowed, CountActive(lists), tick) || changed;
}

namespace {

// Updates the caller's sample through the references. 50000 bytes in 2000 ms give 25000 per
// second; progress that fell since the last sample gives 0 and becomes the new starting point. A
// zero interval is skipped to avoid dividing by it.
void Sample(trisorsa_download& source, int64_t& bytes_prima, uint32_t& sampled_at, uint32_t tick) {
  const uint32_t elapsed = tick - sampled_at;
  if (elapsed == 0) return;
  const int64_t got = source.progress - bytes_prima;
  source.speed = got <= 0 ? 0 : got * 1000 / elapsed;
  bytes_prima = source.progress;
  sampled_at = tick;
}

}  // namespace

// TCP sources keep their sample in the duty entry. UDP sources are found by state and keep theirs
// in `extras`, where an entry is created if there is none.
void MeasureSourceSpeeds(EngineLists& lists, uint32_t tick) {
  for (DutyEntry& e : lists.duty_list) Sample(*e.source, e.bytes_prima, e.sampled_at, tick);
  for (auto& d : lists.download_list) {
    for (auto& s : d->lista_risorse) {
      if (s->state != tSourceState::srs_UDPDownloading) continue;
      SourceExtra& extra = lists.extras[s.get()];
      Sample(*s, extra.udp_bytes_prima, extra.udp_sampled_at, tick);
    }
  }
}

uint32_t DownloadHandle(EngineLists& lists, const overlay::tdownload& download) {
  // emplace leaves an existing entry untouched, so a known download gets its old handle back and
  // the counter advances only for a new one.
  const auto [it, fresh] = lists.handles.emplace(&download, lists.next_handle);
  if (fresh) lists.by_handle[lists.next_handle++] = &download;
  return it->second;
}

tdownload* DownloadOfHandle(const EngineLists& lists, uint32_t handle) {
  const auto it = lists.by_handle.find(handle);
  if (it == lists.by_handle.end()) return nullptr;
  for (const auto& d : lists.download_list) {
    // The stored pointer is compared, not followed, so a handle whose download has left the list
    // gives null.
    if (d.get() == it->second) return d.get();
  }
  return nullptr;
}

void ForgetDownload(EngineLists& lists, const overlay::tdownload& download) {
  const auto it = lists.handles.find(&download);
  if (it == lists.handles.end()) return;
  // The reverse entry goes first, since its key is read through the iterator that the next line
  // invalidates.
  lists.by_handle.erase(it->second);
  lists.handles.erase(it);
}

}  // namespace taliq::transfer::download
