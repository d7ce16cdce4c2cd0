// The asset manifest (resources/assets.manifest): every skin, sprite folder
// and interface sound that the suite's widgets and windows name, with the
// size, frame count and look the generators paint them in. Both generators
// and the tests read it through this parser.
//
// Format, one entry per line ("#" starts a comment line):
//   skin    NAMES  WIDTHxHEIGHT         LOOK
//   sprite  NAMES  WIDTHxHEIGHT FRAMES  LOOK
//   sound   NAMES
// Braces in NAMES expand: {a,b} to each word (an empty word allowed),
// {1..9} to each number; several braces give every combination, the last
// brace varying fastest. "$N" in the other fields is the value the N-th
// brace took.
//
// Threads: pure functions; any thread. Qt-free, so host tools and tests can
// share it.
#ifndef TALIQ_RESOURCES_ASSET_MANIFEST_H_
#define TALIQ_RESOURCES_ASSET_MANIFEST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taliq::resources {

enum class AssetKind : uint8_t { kSkin, kSprite, kSound };

struct AssetEntry {
  AssetKind kind = AssetKind::kSkin;
  std::string name;
  int32_t width = 0;
  int32_t height = 0;
  // Sprite folders: the number of frames, "sprite1.png" to "spriteN.png".
  int32_t frames = 0;
  // The painter and what it shows, e.g. "icon:call", "ring:online".
  std::string look;
  // The manifest line the entry comes from (1-based).
  int32_t line = 0;

  // The painter's name: the look up to its first ":".
  std::string_view Painter() const;
  // What the painter shows: the look after its first ":" (empty without one).
  std::string_view Subject() const;
};

struct AssetManifest {
  std::vector<AssetEntry> entries;
  // Empty when the whole text was read; else the first error, with its line.
  std::string error;

  bool ok() const { return error.empty(); }
  // The entries of one kind, in manifest order.
  std::vector<const AssetEntry*> OfKind(AssetKind kind) const;
  // The entry of `kind` named `name`; null when there is none.
  const AssetEntry* Find(AssetKind kind, std::string_view name) const;
};

// Reads a manifest. A name listed twice for one kind is an error.
AssetManifest ParseAssetManifest(std::string_view text);

// Reads the manifest file at `path`; an unreadable file is an error.
AssetManifest LoadAssetManifest(const std::string& path);

// One expansion of a NAMES pattern: the name and the value each brace took.
struct Expansion {
  std::string name;
  std::vector<std::string> values;
};

// Every expansion of `pattern`, in order; an error text instead when a brace
// is not closed, nested, or a range is not "A..B" of numbers with A <= B.
struct ExpandResult {
  std::vector<Expansion> expansions;
  std::string error;
};
ExpandResult ExpandNames(std::string_view pattern);

}  // namespace taliq::resources

#endif  // TALIQ_RESOURCES_ASSET_MANIFEST_H_
