// Seeded mutations of bencoded texts and metainfo: the decoder and the parser never crash,
// never read outside their input, and keep their promises on whatever they accept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bittorrent/bencode.h"
#include "bittorrent/torrent_parser.h"
#include "tests/bittorrent/bencode_builder.h"
#include "tests/support/mutation.h"

namespace taliq::bittorrent {
namespace {

using testing::D;
using testing::I;
using testing::L;
using testing::S;

// Seed texts for both mutation tests. The two full torrents agree with themselves, so a mutation
// starts from something the parser can accept; the two short texts at the end carry no piece
// hashes and mainly exercise nesting, negative numbers and the info value.
std::vector<std::string> ValidMetainfo() {
  const std::string pieces(60, 'p');
  // The files total 20000 + 12000 = 32000 bytes, which is two pieces of 16384, so only 40 of the
  // 60 hash bytes are used.
  const std::string multi =
      D({{"announce", S("http://t.invalid/announce")},
         {"announce-list", L({L({S("http://a.invalid/")}), L({S("udp://b.invalid:1/")})})},
         {"comment", S("c")},
         {"creation date", I(1700000000)},
         {"info", D({{"files", L({D({{"length", I(20000)}, {"path", L({S("x"), S("y")})}}),
                                  D({{"length", I(12000)}, {"path", L({S("z")})}})})},
                     {"name", S("top")},
                     {"piece length", I(16384)},
                     {"pieces", S(pieces.substr(0, 40))},
                     {"private", I(1)}})}});
  // 40000 bytes need three pieces of 16384, hence all 60 hash bytes.
  const std::string single =
      D({{"info", D({{"length", I(40000)}, {"name", S("one.bin")}, {"piece length", I(16384)},
                     {"pieces", S(pieces)}})}});
  return {multi, single, "l4:spami-42ed1:ali1ei2eeee", "d4:infod4:name1:xee"};
}

TEST(BencodeMutation, DecoderStaysInsideItsInput) {
  test::RunMutations(ValidMetainfo(), [](const std::string& input) {
    MemoryStream stream(input);
    while (stream.Remaining() > 0) {
      const int64_t before = stream.Position();
      auto item = bdecodeStream(stream);
      // Even a failed item must use up at least one byte. Without that this loop would never end,
      // so the check is an ASSERT, which leaves the lambda.
      ASSERT_GT(stream.Position(), before);
      ASSERT_LE(stream.Position(), static_cast<int64_t>(input.size()));
      if (const TObjectHash* table = AsHash(item.get())) {
        const TIntString* start = AsIntString(table->Get("_info_start"));
        const TIntString* length = AsIntString(table->Get("_info_length"));
        if (start && length) {
          // The marks are positions in the whole stream, not within the item, so they are held
          // against where this item began and ended.
          EXPECT_GE(start->IntPart, before);
          EXPECT_LE(start->IntPart + length->IntPart, stream.Position());
        }
      }
    }
  });
}

TEST(BencodeMutation, ParserAcceptsOnlyConsistentMetainfo) {
  test::RunMutations(ValidMetainfo(), [](const std::string& input) {
    MemoryStream stream(input);
    TTorrentParser parser;
    parser.Load(stream);
    if (parser.Refused()) {
      EXPECT_FALSE(parser.Errors().empty());
      return;
    }
    ASSERT_EQ(parser.HashValue().size(), 20u);
    // These are ASSERTs because the division below needs a piece length above zero.
    ASSERT_GT(parser.Size(), 0);
    ASSERT_GT(parser.PieceLength(), 0);
    ASSERT_LE(parser.PieceLength(), kMaxPieceLength);
    // Rounded up so a short last piece counts: (32000 + 16383) / 16384 = 2.
    const int64_t pieces = (parser.Size() + parser.PieceLength() - 1) / parser.PieceLength();
    EXPECT_EQ(static_cast<int64_t>(parser.Pieces().size()), pieces);
    // Files must lie end to end: the two-file seed has offsets 0 and 20000, and the sum, 32000,
    // must equal the total size.
    int64_t offset = 0;
    for (const auto& file : parser.Files()) {
      EXPECT_EQ(file.Offset, offset);
      EXPECT_GE(file.Length, 0);
      std::string cleaned;
      EXPECT_TRUE(CleanTorrentName(file.Name, &cleaned));
      offset += file.Length;
    }
    EXPECT_EQ(offset, parser.Size());
  });
}

}  // namespace
}  // namespace taliq::bittorrent
