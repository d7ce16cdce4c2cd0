// The asset manifest against the program: its reader, every name the widgets
// and windows use (read from their sources) found in the program, and every
// entry of the manifest loaded from the program's skins and image store.
#include "resources/asset_manifest.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "resources/embedded_store.h"
#include "tests/support/temp_home.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/skin_images.h"
#include "tests/support/build_paths.h"

namespace taliq::resources {
namespace {

// --- the reader -------------------------------------------------------------

TEST(AssetManifestReader, ExpandsBracesAndFillsTheFields) {
  const AssetManifest m = ParseAssetManifest(
      "# comment\n"
      "\n"
      "skin   ring_{on,off}_{24,36}   $2x$2   ring:$1\n"
      "skin   share{,_blue}           27x25   icon:share\r\n"
      "sprite notify_{1..3}_24_70     15x15 70  badge:$1\n"
      "sound  {intro,outgoing}\n");
  ASSERT_TRUE(m.ok()) << m.error;
  std::vector<std::string> names;
  for (const AssetEntry& e : m.entries) names.push_back(e.name);
  // Several braces in one name multiply out with the last one changing fastest: both sizes of
  // ring_on come before ring_off. The order of the lines is kept too, so the list must match
  // element by element.
  EXPECT_EQ(names,
            (std::vector<std::string>{"ring_on_24", "ring_on_36", "ring_off_24", "ring_off_36",
                                      "share", "share_blue", "notify_1_24_70", "notify_2_24_70",
                                      "notify_3_24_70", "intro", "outgoing"}));
  // ring_off_36 takes off for $1 and 36 for $2, so $2x$2 becomes 36x36 and ring:$1 becomes
  // ring:off. Painter and Subject are the two sides of that colon.
  const AssetEntry* ring = m.Find(AssetKind::kSkin, "ring_off_36");
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->width, 36);
  EXPECT_EQ(ring->height, 36);
  EXPECT_EQ(ring->look, "ring:off");
  EXPECT_EQ(ring->Painter(), "ring");
  EXPECT_EQ(ring->Subject(), "off");
  EXPECT_EQ(ring->line, 3);
  const AssetEntry* badge = m.Find(AssetKind::kSprite, "notify_2_24_70");
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->frames, 70);
  EXPECT_EQ(badge->look, "badge:2");
  EXPECT_EQ(m.Find(AssetKind::kSkin, "notify_2_24_70"), nullptr);
  EXPECT_EQ(m.OfKind(AssetKind::kSound).size(), 2u);
}

TEST(AssetManifestReader, RefusesWhatItCannotRead) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"picture a 1x1 x\n", "line 1: unknown kind"},
      {"skin a 1x1\n", "takes 3 fields"},
      {"skin a{ 1x1 x\n", "unclosed {"},
      {"skin a} 1x1 x\n", "unmatched }"},
      {"skin a{b{c}} 1x1 x\n", "unclosed {"},
      {"skin a{3..1} 1x1 x\n", "bad range"},
      {"skin a{1..x} 1x1 x\n", "bad range"},
      {"skin a 1y1 x\n", "bad size"},
      {"skin a{1,2} $3x1 x\n", "no brace for $3"},
      {"sprite a 1x1 many x\n", "bad frame count"},
      {"skin a 1x1 x\nskin a 2x2 y\n", "line 2: a listed twice"},
      {"skin {,} 1x1 x\n", "an empty name"},
  };
  for (const Case& c : cases) {
    const AssetManifest m = ParseAssetManifest(c.text);
    EXPECT_FALSE(m.ok()) << c.text;
    EXPECT_NE(m.error.find(c.error), std::string::npos) << c.text << " -> " << m.error;
    // A failed read leaves no entries at all, even in the duplicate case, where the first line was
    // good by itself. Callers therefore have to look at ok() before they loop over entries, or
    // they would silently check nothing.
    EXPECT_TRUE(m.entries.empty());
  }
  EXPECT_FALSE(LoadAssetManifest("/nonexistent/assets.manifest").ok());
}

// --- the names the code uses ------------------------------------------------

// A resource name as a source file uses it: a whole name, or the pattern of a
// family built at run time.
struct UsedName {
  AssetKind kind;
  std::string name;  // a whole name, or a regular expression for a family
  bool family = false;
  std::string where;
};

// The calls that take resource names, and the kind of each.
struct ResourceCall {
  const char* function;
  AssetKind kind;
  // Every argument is a part of one name (the helpers of asset_names.h)
  // rather than each literal argument a name of its own.
  bool joins_parts;
};

// ScanSource makes one pass per row, so the order here is the order of its results, and the
// scanner test expects that order. A new function that takes resource names needs a row, or the
// names passed to it go unchecked.
constexpr ResourceCall kCalls[] = {
    {"SkinName", AssetKind::kSkin, true},
    {"SpriteFolderName", AssetKind::kSprite, true},
    {"SoundName", AssetKind::kSound, true},
    {"UpdateImage", AssetKind::kSkin, false},
    {"LoadSkin", AssetKind::kSkin, false},
    {"SkinExists", AssetKind::kSkin, false},
    {"SetImage", AssetKind::kSkin, false},
    {"SetHover", AssetKind::kSkin, false},
    {"UpdateAnimatedImage", AssetKind::kSkin, false},
    {"SetAnimation", AssetKind::kSprite, false},
    {"SetDualAnimation", AssetKind::kSprite, false},
    {"PlayInterfaceSound", AssetKind::kSound, false},
};

// The argument texts of the call whose "(" is at `open`, split at its own
// commas; string literals and nested brackets are kept whole.
std::vector<std::string> Arguments(const std::string& text, size_t open) {
  // Starting with one empty text means a call without arguments gives one empty argument, never an
  // empty list. Blanks around arguments stay: (a, f(b, c)) gives a and then f(b, c) with its
  // leading space.
  std::vector<std::string> args(1);
  int depth = 0;
  for (size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // The literal is copied whole, so a comma or bracket inside it neither splits nor nests. If
      // no closing quote follows, the scan stops and the arguments collected so far are returned
      // without the open literal, so quotes in the result come in pairs.
      const size_t end = text.find('"', i + 1);
      if (end == std::string::npos) break;
      args.back() += text.substr(i, end - i + 1);
      i = end;
      continue;
    }
    if (c == '(' || c == '{' || c == '[') ++depth;
    if (c == ')' || c == '}' || c == ']') {
      if (depth == 0) return args;
      --depth;
    }
    if (c == ',' && depth == 0) {
      args.emplace_back();
      continue;
    }
    args.back() += c;
  }
  return args;
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  const size_t b = s.find_last_not_of(" \t\r\n");
  // Text of blanks only has no first character to find, and substr from npos would throw.
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The literal a piece is (also inside QStringLiteral, QString or
// QLatin1String), or nothing.
std::optional<std::string> Literal(std::string piece) {
  piece = Trim(piece);
  static const std::regex wrapped(R"re(^(?:QStringLiteral|QString|QLatin1String)\s*\((.*)\)$)re");
  std::smatch m;
  if (std::regex_match(piece, m, wrapped)) piece = Trim(m[1]);
  static const std::regex literal(R"re(^"([^"\\]*)"$)re");
  if (std::regex_match(piece, m, literal)) return m[1].str();
  return std::nullopt;
}

// Splits an argument at its top-level "+".
std::vector<std::string> Pluses(const std::string& arg) {
  std::vector<std::string> parts(1);
  int depth = 0;
  for (size_t i = 0; i < arg.size(); ++i) {
    const char c = arg[i];
    if (c == '"') {
      // Each quote must have its partner, since the loop goes on from the closing one. Arguments
      // guarantees this by dropping an open literal; text from elsewhere would need the same care.
      const size_t end = arg.find('"', i + 1);
      parts.back() += arg.substr(i, end - i + 1);
      i = end;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == '+' && depth == 0) {
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  return parts;
}

std::string EscapeRegex(const std::string& s) {
  // In the replacement, $& stands for the matched character, so a dot becomes a backslash and a
  // dot. The literal parts of a family then match only themselves.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

// The name (or family) made of `parts`, each a literal or something else.
std::optional<UsedName> NameOfParts(const std::vector<std::string>& parts, AssetKind kind,
                                    const std::string& where) {
  // Both forms are built side by side because only the end of the loop tells which one is needed:
  // whole for literals only, pattern as soon as one part is computed. "notify_", n, "_24_32"
  // becomes notify_[a-z0-9_]+_24_32.
  std::string whole;
  std::string pattern;
  bool family = false;
  bool any_literal = false;
  for (const std::string& part : parts) {
    if (const std::optional<std::string> lit = Literal(part)) {
      whole += *lit;
      pattern += EscapeRegex(*lit);
      any_literal = true;
    } else {
      family = true;
      pattern += "[a-z0-9_]+";
    }
  }
  if (!any_literal) return std::nullopt;
  // Whole names with other characters, such as the argument IsMouseOver passed to
  // UpdateAnimatedImage, are taken to be no resource names. Families skip this check.
  static const std::regex name_chars("^[a-z0-9_]*$");
  if (!family && !std::regex_match(whole, name_chars)) return std::nullopt;
  return UsedName{kind, family ? pattern : whole, family, where};
}

std::vector<UsedName> ScanSource(const std::string& text, const std::string& file) {
  std::vector<UsedName> used;
  for (const ResourceCall& call : kCalls) {
    const std::regex at(std::string("\\b") + call.function + "\\s*\\(");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), at); it != std::sregex_iterator();
         ++it) {
      const size_t open = static_cast<size_t>(it->position() + it->length() - 1);
      const size_t line =
          static_cast<size_t>(std::count(text.begin(), text.begin() + it->position(), '\n')) + 1;
      const std::string where = file + ":" + std::to_string(line);
      const std::vector<std::string> args = Arguments(text, open);
      if (call.joins_parts) {
        // A declaration of the helper itself names no asset.
        if (!args.empty() && Trim(args[0]).starts_with("const ")) continue;
        if (auto name = NameOfParts(args, call.kind, where)) used.push_back(*name);
        continue;
      }
      for (const std::string& arg : args) {
        const std::vector<std::string> parts = Pluses(arg);
        bool has_literal = false;
        for (const std::string& p : parts) has_literal = has_literal || Literal(p).has_value();
        // Arguments without a literal of their own are passed over, among them nested helper
        // calls: SpriteFolderName inside SetDualAnimation is found by its own row, so it is not
        // counted twice.
        if (!has_literal) continue;
        if (auto name = NameOfParts(parts, call.kind, where)) used.push_back(*name);
      }
    }
  }
  return used;
}

TEST(AssetNamesInCode, TheScannerFindsEveryFormOfUse) {
  const std::string source = R"src(
    UpdateImage(fRing, "app_notification_dim_24");
    button->SetImage("chat_call_grey");
    button->SetHover(QStringLiteral("chat_call_green"));
    animator->SetDualAnimation(badge, SpriteFolderName("notify_", n, "_24_32"),
                               SpriteFolderName("notify_", n, "_24_70"));
    animator->SetAnimation(image, "connecting" + QString::number(px));
    PlayInterfaceSound("notification", false);
    UpdateAnimatedImage(anim, "a_b", "c_d", 0, 0.2, "IsMouseOver");
    label->SetText("Not a name");  // no resource call
    QString SkinName(const Parts&... parts);
  )src";
  const std::vector<UsedName> used = ScanSource(source, "x.cpp");
  std::vector<std::string> seen;
  for (const UsedName& u : used) {
    seen.push_back(std::string(u.kind == AssetKind::kSkin     ? "skin "
                               : u.kind == AssetKind::kSprite ? "sprite "
                                                              : "sound ") +
                   u.name);
  }
  // Results come grouped by table row, not in source order, which is why the two sprites of
  // SetDualAnimation lead. The label text, IsMouseOver and the declaration of SkinName must leave
  // no trace.
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                "sprite notify_[a-z0-9_]+_24_32", "sprite notify_[a-z0-9_]+_24_70",
                "skin app_notification_dim_24", "skin chat_call_grey", "skin chat_call_green",
                "skin a_b", "skin c_d", "sprite connecting[a-z0-9_]+", "sound notification"}));
}

// Gives each test a store of its own: the embedded bytes are written to a file in a temporary home
// and opened as the global ResourceBin, which the helpers below read.
class AssetTest : public ui::testing::QtTest {
 protected:
  AssetTest() {
    const std::string path = (home_.home() / "resources.bin").string();
    const auto bytes = EmbeddedStore();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Open reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ResourceBin = std::make_unique<TResources>();
    ResourceBin->Open(path);
  }
  // The body runs before the members are destroyed, so the store is let go while home_ still
  // exists.
  ~AssetTest() override { ResourceBin.reset(); }

  // Frames are numbered from 1, as sprite1.png, sprite2.png and so on. A frame that yields no
  // bytes gives an empty string, which the tests take as missing.
  static std::string Frame(const std::string& folder, int n) {
    std::string bytes;
    ResourceBin->ExtractStream(bytes, folder, "sprite" + std::to_string(n) + ".png");
    return bytes;
  }
  static bool SoundExists(const std::string& name) {
    std::string bytes;
    ResourceBin->ExtractStream(bytes, "audio", name + ".mp3");
    return !bytes.empty();
  }

  const AssetManifest manifest_ = LoadAssetManifest(::taliq::test::SourcePath(TALIQ_ASSET_MANIFEST));

 private:
  test::TempHome home_;
};

TEST_F(AssetTest, EveryNameTheWidgetsAndWindowsUseResolves) {
  ASSERT_TRUE(manifest_.ok()) << manifest_.error;
  std::vector<UsedName> used;
  const std::filesystem::path root = ::taliq::test::SourcePath(TALIQ_SOURCE_DIR);
  for (const char* folder : {"ui/widgets", "app"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(entry.path());
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      const std::vector<UsedName> found =
          ScanSource(text, std::filesystem::relative(entry.path(), root).string());
      used.insert(used.end(), found.begin(), found.end());
    }
  }
  // Without this the loop below would pass when the scan found no names at all, say after a change
  // to the scanner.
  ASSERT_FALSE(used.empty());
  for (const UsedName& u : used) {
    // The run-time part is unknown, so a family cannot be loaded; one name of the same kind in the
    // manifest that fits the whole pattern is enough. This does not show that each value the code
    // may build exists.
    if (u.family) {
      const std::regex pattern(u.name);
      bool any = false;
      for (const AssetEntry* e : manifest_.OfKind(u.kind))
        any = any || std::regex_match(e->name, pattern);
      EXPECT_TRUE(any) << u.where << ": no manifest name matches the family " << u.name;
      continue;
    }
    // Whole names are tried against the program itself, not looked up in the manifest, so a name
    // missing there can still pass here.
    switch (u.kind) {
      case AssetKind::kSkin:
        EXPECT_NO_THROW(ui::LoadSkin(QString::fromStdString(u.name))) << u.where << ": " << u.name;
        break;
      case AssetKind::kSprite:
        EXPECT_GT(ResourceBin->FilesInFolder(u.name), 0) << u.where << ": " << u.name;
        EXPECT_FALSE(Frame(u.name, 1).empty()) << u.where << ": " << u.name;
        break;
      case AssetKind::kSound:
        EXPECT_TRUE(SoundExists(u.name)) << u.where << ": " << u.name;
        break;
    }
  }
}

TEST_F(AssetTest, EveryManifestEntryLoads) {
  ASSERT_TRUE(manifest_.ok()) << manifest_.error;
  size_t skins = 0;
  size_t frames = 0;
  for (const AssetEntry& e : manifest_.entries) {
    const std::string where = "line " + std::to_string(e.line) + ": " + e.name;
    switch (e.kind) {
      case AssetKind::kSkin: {
        QImage image;
        ASSERT_NO_THROW(image = ui::LoadSkin(QString::fromStdString(e.name))) << where;
        if (e.look != "framework") {
          EXPECT_EQ(image.size(), QSize(e.width, e.height)) << where;
        }
        // Not an empty picture: something is drawn.
        bool drawn = false;
        // Both loops stop at the first pixel that is not fully transparent. An image without
        // pixels leaves drawn false and fails.
        for (int y = 0; y < image.height() && !drawn; ++y) {
          for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) != 0;
        }
        EXPECT_TRUE(drawn) << where;
        ++skins;
        break;
      }
      case AssetKind::kSprite: {
        const int count = ResourceBin->FilesInFolder(e.name);
        ASSERT_GT(count, 0) << where;
        if (e.frames > 0) {
          EXPECT_EQ(count, e.frames) << where;
        }
        // The count of files gives the upper frame number, so a gap fails: with sprite1 and
        // sprite3 in the folder, count is 2 and frame 2 has no data to decode.
        for (int n = 1; n <= count; ++n) {
          QImage frame;
          const std::string bytes = Frame(e.name, n);
          ASSERT_TRUE(frame.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                         static_cast<int>(bytes.size()), "PNG"))
              << where << " frame " << n;
          if (e.width > 0) {
            EXPECT_EQ(frame.size(), QSize(e.width, e.height)) << where;
          }
          ++frames;
        }
        break;
      }
      case AssetKind::kSound:
        EXPECT_TRUE(SoundExists(e.name)) << where;
        break;
    }
  }
  // Lower bounds on the totals catch a manifest that reads well but has lost much of its content;
  // the checks of single entries would not show that. Frames are summed over all sprites.
  EXPECT_GT(skins, 250u);
  EXPECT_GT(frames, 3000u);
}

}  // namespace
}  // namespace taliq::resources
