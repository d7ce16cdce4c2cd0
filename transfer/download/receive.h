// The receiving side of the download thread: the reply to a request (plain or enciphered, with
// its busy, refused, queued and accepted forms and the 64-bit content range), the reception of
// a byte range within the bandwidth allowance, the end of a range with its piece check, the
// giving way of a slow source and the completion of a download, run once. A failed write of the
// download's file gives the download a file error (engine_lists.h MarkFileError), which stops it
// without blaming the source whose bytes could not be written.
//
// Threads: the download thread only.
#ifndef TALIQ_TRANSFER_DOWNLOAD_RECEIVE_H_
#define TALIQ_TRANSFER_DOWNLOAD_RECEIVE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "transfer/download/engine_lists.h"
#include "transfer/download/sources.h"

namespace taliq::transfer::download {

// A reply must arrive within this time of the request.
inline constexpr uint32_t kReplyMs = 25000;
// A source sending its piece-hash list or a range fails after this much silence.
inline constexpr uint32_t kSilenceMs = 60000;
// A busy peer is asked again after this time.
inline constexpr uint32_t kBusyPollMs = 60000;

// Counters the receive step adds to.
struct ReceiveCounters {
  int64_t brecv = 0;
  int64_t brecvmega = 0;
};

struct ReceiveHooks {
  // Where the body bytes that come with an accepted reply are counted; may be null.
  ReceiveCounters* counters = nullptr;
  // Writes received bytes of the source's range (the index, through the source's cache).
  std::function<void(tdownload&, trisorsa_download&, TWriteCache&, const char*, size_t)> write;
  // Checks the source's finished piece against its hash; false on a mismatch. `received` is the
  // SHA-1 of the piece as the range wrote it, when the range held the whole piece and every
  // write reached the file; null when the piece must be read back.
  std::function<bool(tdownload&, trisorsa_download&, const std::string* received)> verify_piece;
  // Records what a download has so far (its bit field, or its trailer with the holes).
  std::function<void(tdownload&, bool pieces)> save_progress;
  // Finishes a download whose last byte arrived: final name, piece hashes, cataloguer.
  std::function<void(tdownload&)> complete;
  // The piece-hash list (the index): starts receiving it with the bytes that came with the
  // reply; appends received bytes; tells a corrupt list (false: not corrupt) and whether it is
  // complete; loads the piece table from the complete list.
  std::function<bool(tdownload&, trisorsa_download&, std::string_view, bool& completed)>
      start_phash;
  std::function<void(tdownload&, std::string_view)> append_phash;
  std::function<bool(tdownload&, trisorsa_download&, bool& completed)> corrupt_phash;
  std::function<void(tdownload&)> load_pieces;
  // Draws a number from 0 to n - 1.
  std::function<uint32_t(uint32_t)> draw;
  // An "x-alt" value of a reply (outside input): an alternate source of the download.
  std::function<void(tdownload&, const std::string&)> alt_source;
  // A reachable peer of a build that can bootstrap the node's DHT (address, peer port).
  std::function<void(uint32_t ip, uint16_t port)> bootstrap_hint;
  // The size and tags of a download whose size was unknown have arrived.
  std::function<void(tdownload&)> size_known;
  // A piece passed its check.
  std::function<void(tdownload&)> piece_passed;
  // A source began receiving a range: its supernodes are offered to the node's cache.
  std::function<void(const trisorsa_download&)> offer_supernodes;
  // A source began receiving a range: its download may connect another source.
  std::function<void()> receiving_began;
};

// The half-second step of a source awaiting its reply.
void ReceiveReply(EngineLists& lists, tdownload& download, trisorsa_download& source,
                  const SourceSteps& steps, const ReceiveHooks& hooks, uint32_t tick);

// The half-second step of every source of the active downloads awaiting its reply or
// receiving a piece-hash list.
void CheckReplies(EngineLists& lists, const SourceSteps& steps, const ReceiveHooks& hooks,
                  uint32_t tick);

// Starts receiving the source's accepted range with the first `body` bytes; false when the
// download has a file error, or takes one because the body could not be written.
bool BeginDownload(EngineLists& lists, tdownload& download, trisorsa_download& source,
                   std::string_view body, const ReceiveHooks& hooks, ReceiveCounters& counters,
                   uint32_t tick);

// One pass over the receiving sources. `allow_kib` 0 reads each for what its socket holds, at
// most 256 KiB; otherwise at most every 500 ms (`last_receive_tick`) each gets
// allow_kib x 512 / sources bytes.
void ReceiveStep(EngineLists& lists, const SourceSteps& steps, const ReceiveHooks& hooks,
                 ReceiveCounters& counters, int32_t allow_kib, uint32_t& last_receive_tick,
                 uint32_t tick);

// The end of the source's range: partial ranges are saved and the source idled; a complete
// one is checked, scored, and the source asks for the next range (or the download completes).
// When a write of the download's file failed (its write cache found it, CloseWriteCache), the
// download has a file error: nothing is checked or saved, no peer is blamed, and every source
// of the download is idled.
void SourceTerminatedOnDuty(EngineLists& lists, trisorsa_download& source,
                            const SourceSteps& steps, const ReceiveHooks& hooks, uint32_t tick);

// Idles another source of the download in favour of `source`: a connecting one that holds a
// piece, else the slowest receiving one that began 5 s ago, has at most half the speed and at
// least five seconds of bytes left. Returns whether one was idled.
bool DoIdleSlowestSource(EngineLists& lists, tdownload& download, trisorsa_download& source,
                         const ReceiveHooks& hooks, uint32_t tick);

// Completes the download once: dlRebuilding, sources destroyed, then the hook.
void DownloadDoComplete(EngineLists& lists, tdownload& download, const ReceiveHooks& hooks);

}  // namespace taliq::transfer::download

#endif  // TALIQ_TRANSFER_DOWNLOAD_RECEIVE_H_
