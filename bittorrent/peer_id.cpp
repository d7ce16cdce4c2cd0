/*
 * Makes this client's 20-byte peer id and turns the ids of other peers into client names.
 * BTIDtoClientName tries the dash style first, then the four-dash style, then the fixed marks and
 * byte patterns in FixedMarks; a failed match gives an "Unknown" text that may carry raw id bytes.
 * DisplayClientName turns such a name into printable text.
 */
#include "bittorrent/peer_id.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "foundation/random.h"
#include "foundation/text_clean.h"

namespace taliq::bittorrent {
namespace {

// The micro sign as a single Latin-1 byte, the same 0xB5 that the names in the table below
// contain.
constexpr char kMicro = static_cast<char>(181);

struct Code {
  std::string_view code;
  std::string_view name;
};

// Codes of the dash style ("-XXvvvv-").
constexpr Code kDashCodes[] = {
    {"QJ", "ZELK"}, {"AG", "Korv"}, {"A~", "Korv"}, {"AR", "Arctic Torrent"},
    {"AV", "Avicora"}, {"AZ", "Azureus"}, {"AX", "BitPump"}, {"BB", "BitBuddy"},
    {"BE", "BitTorrent SDK"}, {"BO", "BitsOnWheels"}, {"BC", "BitComet"}, {"BG", "BTGetit"},
    {"BP", "BitTorrent Pro"}, {"BR", "BitRocket"}, {"BF", "Bitflu"},
    {"bk", "BitKitten (libtorrent)"}, {"BS", "BTSlave"}, {"BT", "BitTornado"},
    {"BX", "BittorrentX"}, {"CD", "Enhanced CTorrent"}, {"CT", "CTorrent"},
    {"DE", "DelugeTorrent"}, {"DP", "Propagate Data"}, {"EB", "EBit"},
    {"ES", "Electric sheep"}, {"eX", "EXeem"}, {"FC", "FileCroc"}, {"FG", "FlashGet"},
    {"FT", "FoxTorrent"}, {"GS", "GSTorrent"}, {"G3", "G3 Torrent"}, {"HL", "Halite"},
    {"HN", "Hydranode"}, {"KG", "KGet"}, {"KT", "KTorrent"}, {"LH", "LH-ABC"},
    {"LP", "Lphant"}, {"LT", "libTorrent (Rasterbar)"}, {"lt", "libTorrent (Rakshasa)"},
    {"LW", "Limewire"}, {"ML", "MLDonkey"}, {"MO", "MonoTorrent"}, {"MP", "MooPolice"},
    {"MR", "Miro"}, {"MT", "MoonlightTorrent"}, {"NX", "Net Transport"}, {"OP", "Opera"},
    {"PC", "CacheLogic"}, {"PD", "Pando"}, {"qB", "qBittorrent"}, {"QD", "QQDownload"},
    {"QT", "Qt4 Torrent"}, {"RC", "RC"}, {"RT", "Retriever"}, {"SB", "Swiftbit"},
    {"SD", "Xunlei"}, {"SN", "ShareNET"}, {"SP", "BitSpirit"}, {"SS", "SwarmScope"},
    {"ST", "SymTorrent"}, {"st", "SharkTorrent"}, {"SZ", "Shareaza"}, {"S~", "Shareaza beta"},
    {"TN", "Torrent.NET"}, {"TR", "Transmission"}, {"TS", "TorrentStorm"},
    {"UL", "uLeecher!"}, {"UM", "\xB5Torrent Mac"}, {"UT", "\xB5Torrent"}, {"VG", "Vagaa"},
    {"ZT", "ZipTorrent"}, {"WT", "BitLet"}, {"WY", "FireTorrent"}, {"XL", "Xunlei"},
    {"XT", "XanTorrent"}, {"XX", "XTorrent"},
};

// Codes of the four-dash style ("Xvvv----").
constexpr Code kFourDashCodes[] = {
    {"A", "ABC"}, {"O", "Osprey Permaseed"}, {"Q", "BTQueue"}, {"R", "Tribler"},
    {"S", "Shadown"}, {"T", "BitTornado"}, {"U", "UPnP NAT"},
};

// Each byte followed by ".", the last "." dropped: "2060" gives "2.0.6.0".
std::string Dotted(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    out += c;
    out += '.';
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::string Decimal(uint8_t value) { return std::to_string(value); }

// The length is checked first, so a mark that would reach past the end is a plain mismatch and
// substr cannot throw.
bool At(std::string_view id, size_t position, std::string_view text) {
  return id.size() >= position + text.size() && id.substr(position, text.size()) == text;
}

std::string Unknown(std::string_view id) { return "Unknown (" + std::string(id) + ")"; }

std::string DashStyle(std::string_view id) {
  const std::string_view code = id.substr(1, 2);
  std::string version = Dotted(id.substr(3, 4));
  // These three codes do not use the dotted version: BO maps two known builds to numbers, G3 shows
  // none, and ML takes five characters unchanged.
  if (code == "BO") {
    version = At(id, 3, "WA0C") ? "1.03" : At(id, 3, "WA0B") ? "1.02" : "";
  } else if (code == "G3") {
    version.clear();
  } else if (code == "ML") {
    version = std::string(id.substr(3, 5));
  }
  for (const Code& known : kDashCodes) {
    if (known.code == code) return std::string(known.name) + " " + version;
  }
  return "Unknown (" + std::string(code) + " " + version + ")";
}

std::string BitCometFamily(std::string_view id) {
  const auto* b = reinterpret_cast<const uint8_t*>(id.data());
  // Byte 4 is the major number and byte 5 the minor one, padded to two digits: 0 and 56 give
  // "0.56", 0 and 5 give "0.05".
  const std::string version = Decimal(b[4]) + "." + Decimal(b[5] / 10) + Decimal(b[5] % 10);
  if (At(id, 6, "LORD")) {
    // With a nonzero major number only the last digit of the minor one is shown: 1 and 10 give
    // "1.0".
    return "BitLord " + (b[4] != 0 ? Decimal(b[4]) + "." + Decimal(b[5] % 10) : version);
  }
  const std::string_view family = id.substr(0, 4);
  const char* prefix = family == "exbc"   ? "BitComet "
                       : family == "FUTB" ? "BitComet Mod1 "
                                          : "BitComet Mod2 ";
  return prefix + version;
}

// Tests marks at fixed positions, and the first hit wins, so the order matters. The byte reads
// reach position 19 and rely on the length check in BTIDtoClientName.
std::string FixedMarks(std::string_view id) {
  const auto* b = reinterpret_cast<const uint8_t*>(id.data());
  if (At(id, 0, "AZ2500BT")) return "BitTyrant";
  // The dashes are dropped before dotting: "M4-3-6--" gives "BitTorrent 4.3.6". Any id that starts
  // with M ends here, so a mark for such an id must be tested earlier.
  if (id[0] == 'M') return "BitTorrent " + Dotted(stripChar(id.substr(1, 7), "-"));
  if (At(id, 5, "Azureus")) return "Azureus 2.0.3.2";
  if (At(id, 0, "A310--")) return "ABC 3.1";
  if (At(id, 0, "OP")) return "Opera " + Dotted(id.substr(2, 4));
  if (At(id, 1, "BOW")) return "BitsOnWheels " + std::string(id.substr(3, 3));
  if (At(id, 0, "eX")) return "eXeem [" + std::string(id.substr(2, 18)) + "]";
  if (At(id, 0, "martini")) return "Martini Man";
  if (At(id, 0, "oernu")) return "BTugaXP";
  if (At(id, 0, "BTDWV-")) return "Deadman Walking";
  if (At(id, 0, "PRC.P---")) return "BitTorrent Plus! II";
  if (At(id, 0, "P87.P---") || At(id, 0, "S587Plus")) return "BitTorrent Plus!";
  if (At(id, 4, "btfans")) return "SimpleBT";
  if (AsciiStartsWithLowered(id, "btuga")) return "BTugaXP";
  if (At(id, 0, "DansClient")) return "XanTorrent";
  if (At(id, 0, "Deadman Walking-")) return "Deadman";
  if (At(id, 0, "LIME")) return "Limewire";
  if (At(id, 0, "turbobt")) return "TurboBT " + std::string(id.substr(7, 5));
  if (At(id, 0, "btpd")) return "BT Protocol Daemon " + std::string(id.substr(4, 3));
  if (At(id, 0, "Plus")) return "Plus! " + Dotted(id.substr(4, 3));
  if (At(id, 0, "XBT")) return "XBT " + Dotted(id.substr(3, 3));
  if (At(id, 2, "RS")) {
    // The version is in raw bytes, not characters: 0 and 65 give "0.6.5".
    return "Rufus " + Decimal(b[0]) + "." + Decimal(b[1] / 10) + "." + Decimal(b[1] % 10);
  }
  if (At(id, 0, "exbc") || At(id, 0, "FUTB") || At(id, 0, "xUTB")) return BitCometFamily(id);
  if (At(id, 2, "BS")) return "BitSpirit v" + Decimal(b[1]);
  if (At(id, 0, "346-")) return "TorrentTopia";
  if (At(id, 0, "271-")) return "GreedBT 2.7.1";
  if (At(id, 10, "BG")) return "BTGetit";
  if (At(id, 0, "a00---0") || At(id, 0, "a02---0")) return "Swarmy";
  if (At(id, 0, "T00---0")) return "Teeweety";
  if (At(id, 0, "10-------")) return "JVTorrent";
  // Eight leading zero bytes leave only the tail to tell clients apart; without a known tail the
  // name is empty rather than "Unknown".
  if (std::all_of(b, b + 8, [](uint8_t v) { return v == 0; })) {
    if (At(id, 16, "UDP0")) return "BitComet UDP";
    if (At(id, 14, "HTTPBT")) return "BitComet HTTP";
    return "";
  }
  // Must stay below the "S587Plus" test, which this broader check on the first letter would
  // otherwise swallow.
  if (id[0] == 'S') {
    return b[8] == 0 ? "Shad0w " + Decimal(b[1]) + "." + Decimal(b[2]) : Unknown(id);
  }
  if (b[0] != 0) {
    bool shareaza = std::all_of(b + 1, b + 16, [](uint8_t v) { return v != 0; });
    // Bytes 16 to 19 must each be the XOR of a pair from the first sixteen: 0 with 15, 1 with 14,
    // 2 with 13 and 3 with 12. With 0x12 in byte 0 and 0x34 in byte 15, byte 16 must be 0x26.
    for (int i = 16; i < 20 && shareaza; ++i) shareaza = b[i] == (b[i - 16] ^ b[31 - i]);
    return shareaza ? "Shareaza" : Unknown(id);
  }
  return Unknown(id);
}

}  // namespace

std::string GetSerialized4CharVersionNumber() {
  const std::string digits = stripChar(kClientVersion, ".");
  // Takes the first three characters and the last one, so the result is four long whenever at
  // least three remain: "1.2.3" would give "1233".
  return digits.substr(0, 3) + digits.back();
}

std::string GetrandomAsciiChars(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += kPeerIdAlphabet[Random(static_cast<uint32_t>(kPeerIdAlphabet.size()))];
  }
  return out;
}

std::string MakePeerId() {
  // The parts add up to the 20 bytes of a peer id: 3 for the prefix, 4 for the version, 1 for the
  // dash and 12 random characters.
  return "-QJ" + GetSerialized4CharVersionNumber() + "-" + GetrandomAsciiChars(12);
}

std::string BTIDtoClientName(std::string_view peer_id) {
  if (peer_id.size() < 20) return "Unknown";
  if (peer_id[0] == '-' && peer_id[1] != '-') return DashStyle(peer_id);
  // The dashes may start at position 4 or 5, after three or four version characters: "T03I----"
  // gives "BitTornado 0.3.I". An unlisted first letter ends the search as unknown.
  for (size_t at : {size_t{4}, size_t{5}}) {
    if (At(peer_id, at, "----")) {
      const std::string_view code = peer_id.substr(0, 1);
      for (const Code& known : kFourDashCodes) {
        if (known.code == code) {
          return std::string(known.name) + " " + Dotted(peer_id.substr(1, at - 1));
        }
      }
      return Unknown(peer_id);
    }
  }
  return FixedMarks(peer_id);
}

std::string DisplayClientName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : name) {
    const auto b = static_cast<uint8_t>(c);
    // A backslash is escaped too, as \x5C, so a literal one in the name cannot be mistaken for the
    // start of an escape.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else if (c == kMicro) {
      // The two bytes are the UTF-8 form of the micro sign; the rest of the output is ASCII, so
      // the result is valid UTF-8.
      out += "\xC2\xB5";
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string AddBoolString(std::string_view text, bool flag) {
  return flag ? std::string(text) : std::string();
}

std::string stripChar(std::string_view text, std::string_view part) {
  std::string out(text);
  // An empty part would match at the same position forever.
  if (part.empty()) return out;
  // The search goes on from the point of removal and does not look back, so a match formed across
  // the cut stays: removing "ab" from "aabb" leaves "ab".
  for (size_t at = out.find(part); at != std::string::npos; at = out.find(part, at)) {
    out.erase(at, part.size());
  }
  return out;
}

}  // namespace taliq::bittorrent
