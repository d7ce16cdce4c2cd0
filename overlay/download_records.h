// The download and download-source records that the node, its link thread and the transfer
// code share: tdownload (one overlay download), trisorsa_download (one source of it), their
// states and the source ordering. The transfer library above fills and drives them.
//
// Ownership: a download owns its sources (lista_risorse); a source refers to its download and
// to the piece it fetches without owning them. The records take no lock: the lists that hold
// them are guarded by their owners.
#ifndef TALIQ_OVERLAY_DOWNLOAD_RECORDS_H_
#define TALIQ_OVERLAY_DOWNLOAD_RECORDS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/tcp_socket.h"

namespace taliq::overlay {

// Stored as one byte; the order is the numeric value.
enum class TDownloadState : uint8_t {
  dlBittorrentMagnetDiscovery,
  dlSeeding,
  dlFileError,
  dlAllocating,
  dlFinishedAllocating,
  dlRebuilding,
  dlProcessing,
  dlJustCompleted,
  dlCompleted,
  dlDownloading,
  dlPaused,
  dlLeechPaused,
  dlLocalPaused,
  dlCancelled,
  dlQueuedSource,
  dlUploading,
};

enum class tSourceState : uint8_t {
  srs_paused,
  srs_idle,
  srs_connecting,
  srs_readytorequest,
  srs_receiving,
  srs_waitingPush,
  srs_TCPpushing,
  srs_UDPPushing,
  srs_waitingForUserUdpAck,
  srs_UDPDownloading,
  srs_UDPreceivingICH,
  srs_waitingForUserUDPPieceAck,
  srs_waitingIcomingConnection,
  srs_connected,
  srs_ReceivingReply,
  srs_receivingICH,
};

enum class taviHeaderCheckState : uint8_t { aviStateNotAvi, aviStateNotChecked, aviStateIsAvi };

// One piece of a download whose piece hashes are known.
struct TDownloadPiece {
  int64_t FOffset = 0;
  int64_t FProgress = 0;  // bytes written, counted from FOffset
  std::string FHashValue;  // 20 bytes
  bool FDone = false;
  bool FInUse = false;
};

struct tdownload;

struct trisorsa_download {
  // State srs_idle, firewalled until a direct connection succeeds, no socket, no supernodes.
  trisorsa_download() = default;
  trisorsa_download(const trisorsa_download&) = delete;
  trisorsa_download& operator=(const trisorsa_download&) = delete;

  // The most supernodes a source keeps.
  static constexpr size_t kMaxServers = 5;

  // Records a supernode through which this source is reached, as a 6-byte entry, after
  // emptying the list when `clear` is set. Private and blocked addresses and an address
  // already listed (whatever its port) are skipped; past 5 entries the oldest goes.
  void InsertServer(uint32_t server_ip, uint16_t server_port, bool clear);
  // The first supernode entry, or six zero bytes.
  std::string GetFirstBinaryServerStr() const;

  tSourceState state = tSourceState::srs_idle;
  uint32_t ip = 0;          // external address, first octet in the low byte
  uint32_t ip_interno = 0;  // LAN address
  uint16_t porta = 0;
  std::string nickname;
  std::string version;
  std::string randoms;
  uint8_t num_fail = 0;
  int32_t queued_position = 0;
  bool attivato_ip = false;
  bool ICH_passed = false;
  bool ICH_failed = false;
  bool has_tried_extIP = false;
  bool failed_ipint = false;
  bool isFirewalled = true;
  std::unique_ptr<net::TTCPBlockSocket> socket_;
  int32_t UDP_Socket = -1;
  std::string out_buf;
  // The peer's supernodes: 6-byte entries (IPv4, port), at most 5.
  std::vector<std::string> his_servers;
  uint8_t encryption_branch = 0;
  uint16_t actual_decrypt_key = 0;
  uint32_t tick_attivazione = 0;
  uint32_t last_in = 0;
  uint32_t next_poll = 0;
  int64_t speed = 0;
  int64_t start_byte = 0;  // the requested range, both ends included
  int64_t end_byte = 0;
  int64_t global_size = 0;
  int64_t progress = 0;
  int64_t size_to_receive = 0;
  int64_t progress_su_disco = 0;
  TDownloadPiece* piece = nullptr;  // the piece it fetches, owned by the download
  tdownload* download = nullptr;    // the download it serves, once attached
  uint32_t handle_download = 0;     // the download it was found for, until attached
};

struct tdownload {
  // State dlProcessing, AVI check pending, no sources, sizes 0.
  tdownload() = default;
  tdownload(const tdownload&) = delete;
  tdownload& operator=(const tdownload&) = delete;

  // The user-interface hook of a download; nothing to do below the windows.
  void AddVisualReference() {}
  // Adds `ip` to the addresses that did not work for this download, once.
  void AddToBanList(uint32_t ip);
  // Whether `ip` is on that list.
  bool isBannedIp(uint32_t ip) const;

  TDownloadState state = TDownloadState::dlProcessing;
  uint8_t tipo = 0;  // media type: audio 1, archive 3, video 5, document 6, image 7, other 0
  int64_t size = 0;
  int64_t progress = 0;
  int64_t FPieceSize = 0;
  std::vector<TDownloadPiece> FPieces;
  taviHeaderCheckState aviHeaderState = taviHeaderCheckState::aviStateNotChecked;
  uint32_t AviIDX1At = 0;
  int32_t speed = 0;
  uint32_t startDate = 0;
  uint32_t num_in_down = 0;
  std::vector<std::unique_ptr<trisorsa_download>> lista_risorse;
  std::vector<uint32_t> notworking_ips;
  std::string filename;  // UTF-8 path of the partial file
  std::string hash_sha1;  // 20 bytes
  std::string hash_of_phash;
  uint16_t crcsha1 = 0;
  std::string in_subfolder;
  std::string title, artist, album, category, language, comments, date, url, keyword_genre;
  int32_t param1 = 0;
  int32_t param2 = 0;
  int32_t param3 = 0;
  int32_t ercode = 0;
};

// Orders sources by failure count, most failures first, in the runtime's compare form
// (negative when `a` goes first).
int ordina_risorse_peggiore_prima(const trisorsa_download& a, const trisorsa_download& b);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_DOWNLOAD_RECORDS_H_
