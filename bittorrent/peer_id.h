// This client's peer id and version, and the naming of a remote client from its peer id.
//
// Client names are byte strings as peers' ids give them (two names hold the Latin-1 micro sign,
// byte 181); `DisplayClientName` makes one safe to show. Pure functions apart from the random
// characters, which come from the process's generator; any thread may call them.
#ifndef TALIQ_BITTORRENT_PEER_ID_H_
#define TALIQ_BITTORRENT_PEER_ID_H_

#include <string>
#include <string_view>

namespace taliq::bittorrent {

// The version text the peer id encodes.
inline constexpr std::string_view kClientVersion = "0.0.1.3054";
// The alphabet of the random parts of the peer id and the tracker key.
inline constexpr std::string_view kPeerIdAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The version text without dots, cut to its first 3 characters plus its last: "0014".
std::string GetSerialized4CharVersionNumber();

// `count` characters drawn uniformly from kPeerIdAlphabet.
std::string GetrandomAsciiChars(int count);

// A fresh 20-byte peer id: "-QJ", the 4-character version, "-", 12 random characters.
std::string MakePeerId();

// The name of the client that made `peer_id` ("Unknown" below 20 bytes), raw bytes.
std::string BTIDtoClientName(std::string_view peer_id);

// `name` for display: printable ASCII kept, the micro sign (181) as UTF-8 "µ", every other
// byte as \xNN, so a peer's id can put no control bytes on a screen or into a log.
std::string DisplayClientName(std::string_view name);

// `text` when `flag`, else the empty text.
std::string AddBoolString(std::string_view text, bool flag);

// `text` with every occurrence of `part` removed (an empty part removes nothing).
std::string stripChar(std::string_view text, std::string_view part);

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_PEER_ID_H_
