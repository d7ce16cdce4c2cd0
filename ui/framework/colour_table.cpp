/*
 * Turns colour names into opaque colours by binary search in a constant array. Both name queries
 * go through Find, which brings the caller's spelling to the table's form and returns the matching
 * row or null; one query makes a QColor of that row, the other only reports whether there was one.
 * Nothing is built on first use, so no call has to come before another.
 */
#include "ui/framework/colour_table.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <string>

namespace taliq::ui {
namespace {

// The name views a string literal, so rows own no memory. A new row must be lower case, start with
// "cla" and go in at its sorted place, or the search can miss it: "cladarkgreen" stands between
// "cladarkgray" and "cladarkgrey".
struct NamedColour {
  std::string_view name;
  // 0xRRGGBB with the top byte zero: clacoral's 0xff7f50 is 255, 127, 80. Names may share a value,
  // as claaqua and clacyan do.
  uint32_t rgb;
};

// Sorted by name, so lookups are binary searches.
constexpr NamedColour kColours[] = {
    {"claaliceblue", 0xf0f8ff},
    {"claantiquewhite", 0xfaebd7},
    {"claaqua", 0x00ffff},
    {"claaquamarine", 0x7fffd4},
    {"claazure", 0xf0ffff},
    {"clabeige", 0xf5f5dc},
    {"clabisque", 0xffe4c4},
    {"clablack", 0x000000},
    {"clablanchedalmond", 0xffebcd},
    {"clablue", 0x0000ff},
    {"clablueviolet", 0x8a2be2},
    {"clabrown", 0xa52a2a},
    {"claburlywood", 0xdeb887},
    {"clacadetblue", 0x5f9ea0},
    {"clachartreuse", 0x7fff00},
    {"clachocolate", 0xd2691e},
    {"clacoral", 0xff7f50},
    {"clacornflowerblue", 0x6495ed},
    {"clacornsilk", 0xfff8dc},
    {"clacrimson", 0xdc143c},
    {"clacyan", 0x00ffff},
    {"cladarkblue", 0x00008b},
    {"cladarkcyan", 0x008b8b},
    {"cladarkgoldenrod", 0xb8860b},
    {"cladarkgray", 0xa9a9a9},
    {"cladarkgreen", 0x006400},
    {"cladarkgrey", 0xa9a9a9},
    {"cladarkkhaki", 0xbdb76b},
    {"cladarkmagenta", 0x8b008b},
    {"cladarkolivegreen", 0x556b2f},
    {"cladarkorange", 0xff8c00},
    {"cladarkorchid", 0x9932cc},
    {"cladarkred", 0x8b0000},
    {"cladarksalmon", 0xe9967a},
    {"cladarkseagreen", 0x8fbc8f},
    {"cladarkslateblue", 0x483d8b},
    {"cladarkslategray", 0x2f4f4f},
    {"cladarkslategrey", 0x2f4f4f},
    {"cladarkturquoise", 0x00ced1},
    {"cladarkviolet", 0x9400d3},
    {"cladeeppink", 0xff1493},
    {"cladeepskyblue", 0x00bfff},
    {"cladimgray", 0x696969},
    {"cladimgrey", 0x696969},
    {"cladodgerblue", 0x1e90ff},
    {"clafirebrick", 0xb22222},
    {"clafloralwhite", 0xfffaf0},
    {"claforestgreen", 0x228b22},
    {"clafuchsia", 0xff00ff},
    {"clagainsboro", 0xdcdcdc},
    {"claghostwhite", 0xf8f8ff},
    {"clagold", 0xffd700},
    {"clagoldenrod", 0xdaa520},
    {"clagray", 0x808080},
    {"clagreen", 0x008000},
    {"clagreenyellow", 0xadff2f},
    {"clagrey", 0x808080},
    {"clahoneydew", 0xf0fff0},
    {"clahotpink", 0xff69b4},
    {"claindianred", 0xcd5c5c},
    {"claindigo", 0x4b0082},
    {"claivory", 0xfffff0},
    {"clakhaki", 0xf0e68c},
    {"clalavender", 0xe6e6fa},
    {"clalavenderblush", 0xfff0f5},
    {"clalawngreen", 0x7cfc00},
    {"clalemonchiffon", 0xfffacd},
    {"clalightblue", 0xadd8e6},
    {"clalightcoral", 0xf08080},
    {"clalightcyan", 0xe0ffff},
    {"clalightgoldenrodyellow", 0xfafad2},
    {"clalightgray", 0xd3d3d3},
    {"clalightgreen", 0x90ee90},
    {"clalightgrey", 0xd3d3d3},
    {"clalightpink", 0xffb6c1},
    {"clalightsalmon", 0xffa07a},
    {"clalightseagreen", 0x20b2aa},
    {"clalightskyblue", 0x87cefa},
    {"clalightslategray", 0x778899},
    {"clalightslategrey", 0x778899},
    {"clalightsteelblue", 0xb0c4de},
    {"clalightyellow", 0xffffe0},
    {"clalime", 0x00ff00},
    {"clalimegreen", 0x32cd32},
    {"clalinen", 0xfaf0e6},
    {"clamagenta", 0xff00ff},
    {"clamaroon", 0x800000},
    {"clamediumaquamarine", 0x66cdaa},
    {"clamediumblue", 0x0000cd},
    {"clamediumorchid", 0xba55d3},
    {"clamediumpurple", 0x9370db},
    {"clamediumseagreen", 0x3cb371},
    {"clamediumslateblue", 0x7b68ee},
    {"clamediumspringgreen", 0x00fa9a},
    {"clamediumturquoise", 0x48d1cc},
    {"clamediumvioletred", 0xc71585},
    {"clamidnightblue", 0x191970},
    {"clamintcream", 0xf5fffa},
    {"clamistyrose", 0xffe4e1},
    {"clamoccasin", 0xffe4b5},
    {"clanavajowhite", 0xffdead},
    {"clanavy", 0x000080},
    {"claoldlace", 0xfdf5e6},
    {"claolive", 0x808000},
    {"claolivedrab", 0x6b8e23},
    {"claorange", 0xffa500},
    {"claorangered", 0xff4500},
    {"claorchid", 0xda70d6},
    {"clapalegoldenrod", 0xeee8aa},
    {"clapalegreen", 0x98fb98},
    {"clapaleturquoise", 0xafeeee},
    {"clapalevioletred", 0xdb7093},
    {"clapapayawhip", 0xffefd5},
    {"clapeachpuff", 0xffdab9},
    {"claperu", 0xcd853f},
    {"clapink", 0xffc0cb},
    {"claplum", 0xdda0dd},
    {"clapowderblue", 0xb0e0e6},
    {"clapurple", 0x800080},
    {"clared", 0xff0000},
    {"clarosybrown", 0xbc8f8f},
    {"claroyalblue", 0x4169e1},
    {"clasaddlebrown", 0x8b4513},
    {"clasalmon", 0xfa8072},
    {"clasandybrown", 0xf4a460},
    {"claseagreen", 0x2e8b57},
    {"claseashell", 0xfff5ee},
    {"clasienna", 0xa0522d},
    {"clasilver", 0xc0c0c0},
    {"claskyblue", 0x87ceeb},
    {"claslateblue", 0x6a5acd},
    {"claslategray", 0x708090},
    {"claslategrey", 0x708090},
    {"clasnow", 0xfffafa},
    {"claspringgreen", 0x00ff7f},
    {"clasteelblue", 0x4682b4},
    {"clatan", 0xd2b48c},
    {"clateal", 0x008080},
    {"clathistle", 0xd8bfd8},
    {"clatomato", 0xff6347},
    {"claturquoise", 0x40e0d0},
    {"claviolet", 0xee82ee},
    {"clawheat", 0xf5deb3},
    {"clawhite", 0xffffff},
    {"clawhitesmoke", 0xf5f5f5},
    {"clayellow", 0xffff00},
    {"clayellowgreen", 0x9acd32},
};

// Null means no such name. "Red" becomes "red", then "clared", and the search lands on that row;
// an empty name becomes "cla", which matches none. The result points into the table, so callers
// must not free it.
const NamedColour* Find(std::string_view name) {
  std::string key(name);
  // Takes unsigned char because tolower is undefined for most negative values, which a plain char
  // above 127 can yield.
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Must follow the lower-casing, or "ClaRed" would get a second prefix. No table name repeats
  // "cla" right after its prefix, so a bare name is not mistaken for a prefixed one.
  if (!key.starts_with("cla")) key.insert(0, "cla");
  auto it = std::lower_bound(std::begin(kColours), std::end(kColours), key,
                             [](const NamedColour& c, const std::string& k) { return c.name < k; });
  // lower_bound gives the first row not less than the key, which need not equal it: "clareddish"
  // stops at "clarosybrown". A key after "clayellowgreen" gives the end, which must be tested
  // before the row is read.
  if (it == std::end(kColours) || it->name != key) return nullptr;
  return &*it;
}

}  // namespace

// Unknown names and "black" give the same colour; HtmlColorKnown tells them apart. For "gold",
// 0xffd700 becomes 0xffffd700: red 255, green 215, blue 0, opaque.
QColor HtmlColorByName(std::string_view name) {
  const NamedColour* c = Find(name);
  return c == nullptr ? QColor(0, 0, 0, 255) : QColor::fromRgb(0xFF000000u | c->rgb);
}

bool HtmlColorKnown(std::string_view name) { return Find(name) != nullptr; }

// Counts rows, not distinct colours: clagray and clagrey count as two.
size_t HtmlColorCount() { return std::size(kColours); }

}  // namespace taliq::ui
