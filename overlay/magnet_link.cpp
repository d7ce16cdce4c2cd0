/*
 * Turns the text of a magnet link into a queued download. ParseMagnetLink decides once whether the
 * link is BitTorrent or overlay and collects its fields without rejecting anything; the validity
 * checks come later. add_magnet_link then hands a BitTorrent link to the node's loader callback,
 * or has MagnetDownload build an overlay download and adds that to the node's temporary list.
 * Helpers signal an unusable hash by an empty string.
 */
#include "overlay/magnet_link.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "foundation/checksums.h"
#include "foundation/encodings.h"
#include "foundation/enum_names.h"
#include "foundation/paths.h"
#include "foundation/text_clean.h"
#include "fs/folders.h"
#include "fs/local_files.h"
#include "overlay/node.h"
#include "overlay/turl.h"

namespace taliq::overlay {
namespace {

constexpr std::string_view kMagnetPrefix = "magnet:?";
constexpr std::string_view kBtihParameter = "xt=urn:btih:";
constexpr std::string_view kBtihPrefix = "urn:btih:";
constexpr std::string_view kSha1Prefix = "urn:sha1:";
constexpr std::string_view kBitprintPrefix = "urn:bitprint:";
constexpr size_t kSha1Size = 20;
constexpr size_t kBase32Sha1Length = 32;
constexpr size_t kMaxExtensionLength = 10;

// Only the text is lowered, so `prefix` must be given in lower case or it never matches.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && AsciiLower(text.substr(0, prefix.size())) == prefix;
}

bool IsHexText(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The binary info hash of a BitTorrent link's text; empty when it is neither form.
std::string InfoHashBytes(std::string_view text) {
  // Forty characters are read as hex, two per byte. The digits are checked first, so HexToBytes
  // gets only hex text.
  if (text.size() == 2 * kSha1Size) return IsHexText(text) ? HexToBytes(text) : std::string();
  if (text.size() != kBase32Sha1Length) return {};
  std::string hash = DecodeBase32(text);
  // 32 Base32 characters of 5 bits make 160 bits, or 20 bytes; any other decoded size means the
  // text was no valid hash.
  return hash.size() == kSha1Size ? hash : std::string();
}

// The SHA-1 of an overlay "xt" value; empty when it names none.
std::string OverlaySha1(std::string_view value) {
  std::string_view base32;
  if (StartsWithNoCase(value, kSha1Prefix)) {
    base32 = value.substr(kSha1Prefix.size(), kBase32Sha1Length);
  } else if (StartsWithNoCase(value, kBitprintPrefix)) {
    base32 = value.substr(kBitprintPrefix.size());
    // A bitprint holds the SHA-1, a dot and a second hash; only the part before the dot is wanted.
    // Without a dot the whole text is tried.
    base32 = base32.substr(0, base32.find('.'));
  } else {
    return {};
  }
  std::string sha1 = DecodeBase32(base32);
  return sha1.size() == kSha1Size ? sha1 : std::string();
}

}  // namespace

MagnetLink ParseMagnetLink(std::string_view link) {
  MagnetLink magnet;
  if (StartsWithNoCase(link, kMagnetPrefix)) link.remove_prefix(kMagnetPrefix.size());
  // Settled over the whole link before the loop, because the kind decides how each parameter is
  // read. A link that names both kinds of hash counts as BitTorrent, and its SHA-1 is not read.
  const bool bittorrent = AsciiLower(link).find(kBtihParameter) != std::string::npos;
  magnet.kind = bittorrent ? MagnetKind::kBitTorrent : MagnetKind::kOverlay;
  size_t start = 0;
  while (start <= link.size()) {
    size_t end = link.find('&', start);
    if (end == std::string_view::npos) end = link.size();
    const std::string_view parameter = link.substr(start, end - start);
    // After the last parameter this lies one past the link's size, which ends the loop.
    start = end + 1;
    const size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string name = AsciiLower(parameter.substr(0, equals));
    const std::string_view raw = parameter.substr(equals + 1);
    if (bittorrent) {
      // Decoded only after the split at "&", so an escaped "%26" inside a name stays part of the
      // name.
      const std::string value = turl::URLdecode(raw);
      if (name == "xt" && StartsWithNoCase(value, kBtihPrefix)) {
        magnet.info_hash = value.substr(kBtihPrefix.size());
      } else if (name == "dn") {
        magnet.name = value;
      } else if (name == "tr" && !value.empty()) {
        // Each tracker is ended by a zero byte, so two of them are stored as A, zero, B, zero.
        magnet.trackers += value;
        magnet.trackers += '\0';
      }
    } else if (name == "xt" || name == "xt.1") {
      // The first parameter that yields a valid SHA-1 wins; an unreadable "xt" leaves room for
      // "xt.1" or a later one.
      if (magnet.sha1.empty()) magnet.sha1 = OverlaySha1(raw);
    } else if (name == "dn") {
      magnet.name = turl::URLdecode(raw);
    }
  }
  return magnet;
}

std::unique_ptr<tdownload> MagnetDownload(const MagnetLink& magnet,
                                          const std::string& sync_folder) {
  if (magnet.kind != MagnetKind::kOverlay || magnet.sha1.size() != kSha1Size) return nullptr;
  std::string name = magnet.name;
  // The fallback name carries an extension because a name without one is refused just below.
  if (name.empty()) name = "magnet_" + BytesToHex(magnet.sha1) + ".raw";
  std::string extension = ExtractFileExt(name);
  if (extension.size() <= 1) return nullptr;
  auto download = std::make_unique<tdownload>();
  // The title must be cut before the extension is replaced. "a.abcdefghijk" has a 12-character
  // extension and gives "a"; cutting by the length of ".raw" would give "a.abcdefg". The
  // replacement affects only the media type, as SeekSuitableFilename still gets the full name.
  download->title = name.substr(0, name.size() - extension.size());
  if (extension.size() > kMaxExtensionLength) extension = ".raw";
  DownloadNaming naming;
  SeekSuitableFilename(sync_folder, name, download->title, "", "", naming);
  download->filename = naming.filename;
  download->hash_sha1 = magnet.sha1;
  download->crcsha1 = CrcString(magnet.sha1);
  download->tipo = ExtStrToMediaType(AsciiLower(extension));
  return download;
}

bool add_magnet_link(tzelk& node, std::string_view link) {
  try {
    const MagnetLink magnet = ParseMagnetLink(link);
    if (magnet.kind == MagnetKind::kBitTorrent) {
      const std::string hash = InfoHashBytes(magnet.info_hash);
      // The loader is a callback that may be unset, in which case the link is refused before a
      // download is made.
      if (hash.empty() || !node.bittorrent.load_magnet_torrent) return false;
      auto download = std::make_unique<tdownload>();
      download->state = TDownloadState::dlBittorrentMagnetDiscovery;
      download->hash_sha1 = hash;
      download->title = magnet.name;
      // The url field carries the zero-ended tracker list here, not a single address.
      download->url = magnet.trackers;
      node.bittorrent.load_magnet_torrent(std::move(download));
      return true;
    }
    std::unique_ptr<tdownload> download = MagnetDownload(magnet, folders::GetSyncFolder());
    if (!download) return false;
    // Ownership passes to the list, so true means the download was handed over, not that it has
    // started.
    node.lista_down_temp.Add(std::move(download));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace taliq::overlay
