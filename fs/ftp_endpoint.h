// Where an FTP or SFTP location lives, and the texts its adapters build from
// server data.
//
// Also the options and the failure type that the FTP and SFTP adapters share.
//
// A location's address is a URI such as "ftp://host:2121/pub"; its host part
// is the text after the first "://" (all of it without one) up to the next
// "/". The port is the location's own port when it is not 0, else a ":port"
// in the host part, else the protocol's default.
//
// Thread safety: pure functions; callable from any thread.
#ifndef TALIQ_FS_FTP_ENDPOINT_H_
#define TALIQ_FS_FTP_ENDPOINT_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace taliq {

struct StorageEndpoint {
  // Host name or IP address; an IPv6 address without its brackets.
  std::string host;
  uint16_t port = 0;
};

// What the FTP and SFTP adapters are made with.
// TLS servers are checked against StorageCaFile() (fs/cloud_http.h), read
// at each connection.
struct RemoteStorageOptions {
  // Waiting for a connection, and for any byte of a request, at most this long.
  int32_t connect_timeout_ms = 30000;
  int32_t stall_seconds = 30;
};

// A failed request of an FTP or SFTP session; what() is the English text
// shown to the user (not yet escaped for captions).
class RemoteStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The host part of a URL: the text after the first "://" (the whole text
// when it has none), cut before the first "/" that follows; a ":port" stays.
std::string HostPartOfUrl(std::string_view url);

// The endpoint of a location with address `address` and port field
// `location_port`, defaulting to `default_port`. A ":port" that is not a
// number from 1 to 65535 counts as absent.
StorageEndpoint ParseStorageEndpoint(std::string_view address, uint16_t location_port,
                                     uint16_t default_port);

// Whether the account (InstalledAccountLocations) holds a location whose
// "location_id" is `id`.
bool LocationInAccount(const std::string& id);

// `text` with "&", "<" and ">" written as entities, so that server texts and
// paths show as they are inside a mark-up caption.
std::string EscapeCaptionText(std::string_view text);

// A name received from a server as UTF-8: kept when it is valid UTF-8, else
// each byte is taken as a Latin-1 character.
std::string ServerNameToUtf8(std::string_view bytes);

}  // namespace taliq

#endif  // TALIQ_FS_FTP_ENDPOINT_H_
