/*
 * Reads tracker replies into the tracker's fields and builds the short UDP requests.
 * LoadAnnounceReply and ParseScrape both go through DecodeReply, clear FError first and leave a
 * reason in it when they return false; the announce also hands its peers to the transfer. For
 * HTTP, TakeHttpBody has to run before them, cutting the head off so that the decoder starts at
 * the bencoded data.
 */
#include "bittorrent/tracker_reply.h"

#include <cstring>

#include "bittorrent/bencode.h"
#include "bittorrent/wire_helpers.h"
#include "foundation/encodings.h"
#include "foundation/text_clean.h"

namespace taliq::bittorrent {
namespace {

const TIntString* Field(const TObjectHash& hash, std::string_view key) {
  return AsIntString(hash.Get(key));
}

// Decodes a reply that must be one bencoded dictionary; null, with FError set, otherwise. `root`
// keeps the decoded tree alive for the returned dictionary.
const TObjectHash* DecodeReply(TBitTorrentTracker& tracker, ByteStream& stream,
                               std::unique_ptr<BObject>& root) {
  root = bdecodeStream(stream);
  if (!root) {
    tracker.FError = "Invalid Tracker Response; not bencoded metainfo";
    return nullptr;
  }
  const TObjectHash* reply = AsHash(root.get());
  if (!reply) {
    tracker.FError = "Invalid Tracker Response; metainfo is malformed (not a dictionary)";
  }
  return reply;
}

}  // namespace

bool LoadAnnounceReply(TBitTorrentTracker& tracker, tBittorrentTransfer& transfer,
                       ByteStream& stream) {
  tracker.FError.clear();
  tracker.WarningMessage.clear();
  std::unique_ptr<BObject> root;
  const TObjectHash* reply = DecodeReply(tracker, stream, root);
  if (!reply) return false;
  // Reset only once a dictionary has arrived, so an undecodable reply keeps the old counts. A
  // reply without counts then reads as 0 and 0, which TrackerHttpStep takes as a reason to scrape.
  tracker.Seeders = 0;
  tracker.Leechers = 0;
  if (const TIntString* warning = Field(*reply, "warning message")) {
    tracker.WarningMessage = warning->StringPart;
  }
  if (const TIntString* failure = Field(*reply, "failure reason")) {
    tracker.WarningMessage = failure->StringPart;
    tracker.FError = "Error " + failure->StringPart;
    // In seconds: TrackerHttpStep multiplies it by 1000, so a refused announce puts the next poll
    // ten minutes ahead.
    tracker.Interval = 600;
    return false;
  }
  // Negative numbers become 0; cast directly, -1 would turn into 4294967295.
  auto whole = [](int64_t value) { return static_cast<uint32_t>(value < 0 ? 0 : value); };
  if (const TIntString* interval = Field(*reply, "interval")) tracker.Interval = whole(interval->IntPart);
  // Read second, so it replaces "interval" when both are present: 1800 and 900 leave 900.
  if (const TIntString* interval = Field(*reply, "min interval")) {
    tracker.Interval = whole(interval->IntPart);
  }
  if (const TIntString* id = Field(*reply, "tracker id")) tracker.TrackerID = id->StringPart;
  if (const TIntString* complete = Field(*reply, "complete")) tracker.Seeders = whole(complete->IntPart);
  if (const TIntString* incomplete = Field(*reply, "incomplete")) {
    tracker.Leechers = whole(incomplete->IntPart);
  }
  const BObject* peers = reply->Get("peers");
  if (!peers) {
    tracker.FError = "Invalid Tracker Response; missing \"peers\" segment";
    return false;
  }
  if (const BList* list = AsList(peers)) {
    for (const auto& item : list->items) {
      const TObjectHash* peer = AsHash(item.get());
      if (!peer) {
        tracker.FError = "Invalid Tracker Response; info for all peers should be a dictionary";
        continue;
      }
      const TIntString* id = Field(*peer, "peer id");
      const TIntString* ip = Field(*peer, "ip");
      if (!id || !ip) break;
      const TIntString* port = Field(*peer, "port");
      const auto port_value = static_cast<uint16_t>(port ? port->IntPart : 80);
      transfer.addSource(ip->StringPart, port_value, "Tracker", id->StringPart);
    }
  } else if (const TIntString* compact = AsIntString(peers)) {
    const std::string& bytes = compact->StringPart;
    // Compact form: 4 address bytes and 2 port bytes per peer, most significant first. A string of
    // 20 bytes yields three peers, and the last 2 bytes are ignored.
    for (size_t at = 0; at + 6 <= bytes.size(); at += 6) {
      uint32_t ip = 0;
      std::memcpy(&ip, bytes.data() + at, 4);
      transfer.addSource(DottedAddress(ip), chars_2_wordRev(std::string_view(bytes).substr(at + 4, 2)),
                         "Tracker", {});
    }
  }
  return true;
}

bool ParseScrape(TBitTorrentTracker& tracker, std::string_view info_hash, ByteStream& stream) {
  tracker.FError.clear();
  std::unique_ptr<BObject> root;
  const TObjectHash* reply = DecodeReply(tracker, stream, root);
  if (!reply) return false;
  const BObject* files_item = reply->Get("files");
  if (!files_item) {
    tracker.FError = "Error while parsing scrape reply ('files' dictionary missing)";
    return false;
  }
  const TObjectHash* files = AsHash(files_item);
  if (!files) {
    tracker.FError = "Error while parsing scrape reply ('files' not an ojectHash)";
    return false;
  }
  // The request names one info hash, so exactly one entry is expected; none or several fail before
  // the lookup.
  if (files->ItemCount() != 1) {
    tracker.FError = "Error while parsing scrape reply (hash not found..." +
                     std::to_string(files->ItemCount()) + " files returned by tracker)";
    return false;
  }
  const BObject* entry_item = files->Get(info_hash);
  if (!entry_item) {
    tracker.FError = "Invalid Tracker Scrape Response (doesn't exist infohash key/value)";
    return false;
  }
  const TObjectHash* entry = AsHash(entry_item);
  if (!entry) {
    tracker.FError = "Invalid Tracker Scrape Response (hash is not an TObjectHash)";
    return false;
  }
  // Reached only after the checks above, so a failed scrape leaves the previous counts standing.
  if (const TIntString* complete = Field(*entry, "complete")) {
    tracker.Seeders = static_cast<uint32_t>(complete->IntPart);
  }
  if (const TIntString* incomplete = Field(*entry, "incomplete")) {
    tracker.Leechers = static_cast<uint32_t>(incomplete->IntPart);
  }
  return true;
}

bool SupportScrape(std::string_view url) {
  const std::string lowered = AsciiLower(url);
  // The slash search starts after the match: a URL ending in "/announce.php?id=1" qualifies, one
  // ending in "/announce/x" does not. Lower case comes first, so "/Announce" matches as well.
  const size_t at = lowered.find("/announce");
  return at != std::string::npos && lowered.find('/', at + 1) == std::string::npos;
}

HttpFraming TakeHttpBody(std::string& buffer) {
  const size_t end = buffer.find("\r\n\r\n");
  if (end != std::string::npos) {
    const std::string head = AsciiLower(std::string_view(buffer).substr(0, end));
    const size_t field = head.find("content-length:");
    if (field != std::string::npos) {
      const size_t start = field + 15;
      const size_t stop = head.find("\r\n", start);
      std::string value = head.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      uint64_t length = 0;
      for (char c : value) {
        // Anything but digits counts as length 0, so the body is whatever has arrived. The limit
        // is tested before each multiplication, so the value stays below about 1.1e13 and cannot
        // overflow here or in the sum below.
        if (c < '0' || c > '9' || length > (uint64_t{1} << 40)) {
          length = 0;
          break;
        }
        length = length * 10 + static_cast<uint64_t>(c - '0');
      }
      // With the blank line found at 100 and a length of 50, the buffer must hold 154 bytes.
      if (buffer.size() < end + 4 + length) return HttpFraming::kWait;
    }
    buffer.erase(0, end + 4);
    return HttpFraming::kBody;
  }
  // A head without a CR LF blank line lands here, unfinished or written with bare line feeds. It
  // counts as complete once " 200 OK", a line feed after it and an empty line are there; a buffer
  // that does not start with "HTTP" is taken as a body without a head.
  if (buffer.compare(0, 4, "HTTP") == 0) {
    const size_t ok = buffer.find(" 200 OK");
    const size_t blank = buffer.find("\n\n");
    if (ok == std::string::npos || buffer.find('\n', ok) == std::string::npos ||
        blank == std::string::npos) {
      // The head is still arriving.
      return HttpFraming::kWait;
    }
    buffer.erase(0, blank + 2);
  }
  return HttpFraming::kBody;
}

std::string int_2_qword_stringRev(uint64_t value) {
  // High half first: kUdpProtocolId becomes 00 00 04 17 27 10 19 80.
  return int_2_dword_stringRev(static_cast<uint32_t>(value >> 32)) +
         int_2_dword_stringRev(static_cast<uint32_t>(value));
}

std::string UdpConnectRequest(uint32_t transaction) {
  std::string out = int_2_qword_stringRev(kUdpProtocolId);
  out += int_2_dword_stringRev(0);
  // Copied in memory order rather than swapped: the tracker echoes these 4 bytes and they are
  // compared as bytes, so the order does not matter as long as both sides of the comparison keep
  // it.
  out.append(reinterpret_cast<const char*>(&transaction), 4);
  return out;
}

std::string UdpScrapeRequest(int64_t connection, uint32_t transaction, std::string_view info_hash) {
  // The connection id goes back exactly as its bytes came in. With a 20-byte hash the request is
  // 36 bytes long.
  std::string out(reinterpret_cast<const char*>(&connection), 8);
  out += int_2_dword_stringRev(2);
  out.append(reinterpret_cast<const char*>(&transaction), 4);
  out.append(info_hash);
  return out;
}

}  // namespace taliq::bittorrent
