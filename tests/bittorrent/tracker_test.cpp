// Tracker requests byte for byte and tracker replies at their edges.
#include <gtest/gtest.h>

#include "bittorrent/tracker_reply.h"
#include "tests/bittorrent/engine_fixture.h"

namespace taliq::bittorrent::testing {
namespace {

// Each reply is loaded into a fresh tracker, and the result, interval, peer count and error text
// are compared together, so a refused reply is also checked for what it leaves behind.
TEST_F(EngineTest, AnnounceRepliesSetIntervalCountsAndPeers) {
  struct Case {
    const char* what;
    std::string reply;
    bool ok;
    uint32_t interval;
    size_t peers;
    std::string error;
  };
  // The bytes include zeros, so the string is built with an explicit length; sizeof less one drops
  // the terminator. That leaves 13 bytes: two peers of 6 bytes and one byte over, which is
  // ignored.
  static const char kPeers[] = "\x7F\x00\x00\x05\x1A\xE1\x7F\x00\x00\x06\x00\x50" "X";
  const std::string two_and_a_byte(kPeers, sizeof(kPeers) - 1);
  // 120 is the interval a tracker starts with, so it marks replies that set none. A failure reason
  // sets 600, while a reply without peers is refused but still has its 60 taken over.
  const std::vector<Case> cases = {
      {"min interval wins", "d8:intervali1800e12:min intervali900e5:peers0:e", true, 900, 0, ""},
      {"failure reason", "d14:failure reason4:nopee", false, 600, 0, "Error nope"},
      {"compact peers with a spare byte", "d8:intervali60e5:peers13:" + two_and_a_byte + "e", true, 60, 2, ""},
      {"dictionary peer without a port",
       "d5:peersld2:ip9:127.0.0.97:peer id20:ABCDEFGHIJKLMNOPQRSTeee", true, 120, 1, ""},
      {"no peers", "d8:intervali60ee", false, 60, 0, "Invalid Tracker Response; missing \"peers\" segment"},
      {"not bencoded", "<html>", false, 120, 0, "Invalid Tracker Response; not bencoded metainfo"},
      {"not a dictionary", "li1ee", false, 120, 0,
       "Invalid Tracker Response; metainfo is malformed (not a dictionary)"},
  };
  // The peers of the case before are dropped, as they would be counted again.
  for (const Case& c : cases) {
    TBitTorrentTracker tracker(transfer_);
    transfer_->fsources.clear();
    MemoryStream stream(c.reply);
    EXPECT_EQ(LoadAnnounceReply(tracker, *transfer_, stream), c.ok) << c.what;
    EXPECT_EQ(tracker.Interval, c.interval) << c.what;
    EXPECT_EQ(transfer_->fsources.size(), c.peers) << c.what;
    EXPECT_EQ(tracker.FError, c.error) << c.what;
  }
  // The dictionary peer is loaded once more to see its port, which falls back to 80 when the reply
  // names none.
  transfer_->fsources.clear();
  TBitTorrentTracker tracker(transfer_);
  const std::string reply = "d5:peersld2:ip9:127.0.0.97:peer id20:ABCDEFGHIJKLMNOPQRSTeee";
  MemoryStream stream(reply);
  LoadAnnounceReply(tracker, *transfer_, stream);
  ASSERT_EQ(transfer_->fsources.size(), 1u);
  EXPECT_EQ(transfer_->fsources[0]->port, 80);
}

TEST_F(EngineTest, ScrapeRepliesNeedExactlyOurHash) {
  const std::string hash = transfer_->fhashvalue;
  // An empty error text marks the reply that must parse. The hash goes in as 20 raw bytes, hence
  // its "20:" prefix.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"d5:filesd20:" + hash + "d8:completei5e10:incompletei7eeee", ""},
      {"d5:filesdee", "Error while parsing scrape reply (hash not found...0 files returned by tracker)"},
      {"d5:filesi1ee", "Error while parsing scrape reply ('files' not an ojectHash)"},
      {"de", "Error while parsing scrape reply ('files' dictionary missing)"},
      {"d5:filesd20:ABCDEFGHIJKLMNOPQRSTdeee", "Invalid Tracker Scrape Response (doesn't exist infohash key/value)"},
      {"d5:filesd20:" + hash + "i1eee", "Invalid Tracker Scrape Response (hash is not an TObjectHash)"},
  };
  for (const auto& [reply, error] : cases) {
    TBitTorrentTracker tracker(transfer_);
    MemoryStream stream(reply);
    EXPECT_EQ(ParseScrape(tracker, hash, stream), error.empty()) << reply;
    EXPECT_EQ(tracker.FError, error);
    // "complete" feeds Seeders and "incomplete" feeds Leechers.
    if (error.empty()) {
      EXPECT_EQ(tracker.Seeders, 5u);
      EXPECT_EQ(tracker.Leechers, 7u);
    }
  }
}

TEST(TrackerReplies, HttpBodyWaitsForItsContentLength) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  // 96 of the 100 promised bytes are there. On kWait the text must stay whole, head included, so
  // that later bytes can be appended to it.
  std::string partial = head + std::string(96, 'b');
  EXPECT_EQ(TakeHttpBody(partial), HttpFraming::kWait);
  EXPECT_EQ(partial.size(), head.size() + 96);
  // With all 100 bytes there, the head is cut off in place and only the body remains.
  std::string whole = head + std::string(100, 'b');
  EXPECT_EQ(TakeHttpBody(whole), HttpFraming::kBody);
  EXPECT_EQ(whole, std::string(100, 'b'));
  std::string head_arriving = "HTTP/1.1 200 OK\r\nContent-Le";
  EXPECT_EQ(TakeHttpBody(head_arriving), HttpFraming::kWait);
  // Bare line feeds also end a head, and without a Content-Length whatever follows the blank line
  // is the body.
  std::string bare = "HTTP/1.0 200 OK\n\nd5:peers0:e";
  EXPECT_EQ(TakeHttpBody(bare), HttpFraming::kBody);
  EXPECT_EQ(bare, "d5:peers0:e");
}

// "announce" has to be the last path element. Its case does not matter and a query may follow it.
TEST(TrackerReplies, ScrapeSupportFollowsTheLastAnnounceElement) {
  EXPECT_TRUE(SupportScrape("http://t.invalid/announce"));
  EXPECT_TRUE(SupportScrape("http://t.invalid/x/ANNOUNCE?passkey=1"));
  EXPECT_FALSE(SupportScrape("http://t.invalid/announce/more"));
  EXPECT_FALSE(SupportScrape("http://t.invalid/tracker"));
}

TEST_F(EngineTest, UdpRequestsAreByteExact) {
  const uint32_t transaction = 0x11223344;
  // The transaction id goes out low byte first, 0x11223344 as 44 33 22 11, unlike the action
  // number before it. The explicit length keeps the zero bytes in the expected text.
  EXPECT_EQ(UdpConnectRequest(transaction),
            std::string("\x00\x00\x04\x17\x27\x10\x19\x80\x00\x00\x00\x00\x44\x33\x22\x11", 16));
  TBitTorrentTracker tracker(transfer_);
  tracker.UDPtranscationID = transaction;
  tracker.UDPconnectionID = 0x0807060504030201;
  tracker.UDPevent = 2;
  tracker.UDPKey = 0xA1B2C3D4;
  transfer_->fdownloaded = 32768;
  transfer_->fuploaded = 5;
  const std::string request = engine_->UdpAnnounceRequest(*transfer_, tracker);
  // 16 bytes of ids and action, 20 of hash, 20 of peer id, 24 of counters, 16 for event, address,
  // key and wanted peers, and 2 of port make 98.
  ASSERT_EQ(request.size(), 98u);
  EXPECT_EQ(request.substr(0, 16), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x00\x00\x00\x01\x44\x33\x22\x11", 16));
  EXPECT_EQ(request.substr(16, 20), transfer_->fhashvalue);
  EXPECT_EQ(request.substr(36, 20), engine_->peer_id());
  EXPECT_EQ(request.substr(56, 8), int_2_qword_stringRev(32768));
  // What is left is the transfer's 85536 bytes less the 32768 downloaded, 52768.
  EXPECT_EQ(request.substr(64, 8), int_2_qword_stringRev(85536 - 32768));
  EXPECT_EQ(request.substr(72, 8), int_2_qword_stringRev(5));
  // Event 2, no address, the key high byte first, and all ones for the number of peers wanted,
  // which leaves it to the tracker.
  EXPECT_EQ(request.substr(80, 16), std::string("\0\0\0\x02\0\0\0\0\xA1\xB2\xC3\xD4\xFF\xFF\xFF\xFF", 16));
  // Port 6881 as 0x1AE1, high byte first.
  EXPECT_EQ(request.substr(96), "\x1A\xE1");
  // 8 bytes of connection id, 4 of action, 4 of transaction id and 20 of hash.
  EXPECT_EQ(UdpScrapeRequest(tracker.UDPconnectionID, transaction, transfer_->fhashvalue).size(), 36u);
}

TEST_F(EngineTest, HttpAnnounceCarriesItsEventOnceAndNumwant) {
  TBitTorrentTracker tracker(transfer_);
  tracker.URL = "http://127.0.0.9:6969/announce";
  tracker.host = "127.0.0.9";
  tracker.port = 6969;
  const std::string first = engine_->AnnounceRequest(*transfer_, tracker);
  EXPECT_EQ(first, "GET /announce?info_hash=" + fullUrlEncode(transfer_->fhashvalue) +
                       "&peer_id=-QJ0014-abcdefghijkl&port=6881&uploaded=0&downloaded=0&left=85536"
                       "&event=started&numwant=100&compact=1&key=" + engine_->tracker_key() +
                       " HTTP/1.1\r\nUser-Agent: ZELK 0.0.1.3054\r\nConnection: close\r\n"
                       "Host: 127.0.0.9:6969\r\nAccept: text/html, */*\r\n\r\n");
  // With the start already told and the download unfinished, the request carries no event at all.
  tracker.alreadyStarted = true;
  // Each peer gets its own address, as a repeated address and port would not be added. With 300
  // peers known, no more are asked for.
  for (uint32_t i = 0; i < 300; ++i) transfer_->addSource(0x0A | (i + 1) << 8, 1000, false, "T", {});
  const std::string later = engine_->AnnounceRequest(*transfer_, tracker);
  EXPECT_EQ(later.find("&event="), std::string::npos);
  EXPECT_NE(later.find("&numwant=0&"), std::string::npos);
  // Once each piece is verified nothing is left, and since the completion has not been told, the
  // next request carries it.
  Fill(*transfer_);
  for (auto& piece : transfer_->fpieces) piece->check();
  EXPECT_NE(engine_->AnnounceRequest(*transfer_, tracker).find("&left=0&event=completed&"), std::string::npos);
}

}  // namespace
}  // namespace taliq::bittorrent::testing
