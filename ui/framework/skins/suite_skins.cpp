/*
 * Turns the skin entries of the asset manifest into painted images. AddManifestSkins walks the
 * entries, hands each one to Paint, which picks a painter by the look and passes on size and
 * subject, and appends the result to the caller's list. Entries marked "framework" are only looked
 * up among the skins already there, so those must be in the list before the call. The first entry
 * that fails ends the run.
 */
#include "ui/framework/skins/suite_skins.h"

#include <set>

#include "resources/generator/glyphs.h"

namespace taliq::skins {
namespace {

// The view need not end in a null character, so its length is passed along.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The painted skin of one entry; a null image with `error` set when the look
// has no painter.
QImage Paint(const resources::AssetEntry& e, std::string& error) {
  const QString painter = Q(e.Painter());
  const QString subject = Q(e.Subject());
  const QString name = QString::fromStdString(e.name);
  const int w = e.width;
  const int h = e.height;
  if (painter == "icon") {
    if (!art::KnownGlyph(subject)) {
      error = "no glyph \"" + subject.toStdString() + "\"";
      return {};
    }
    return PaintIcon(w, h, subject, ToneOfName(name, subject));
  }
  if (painter == "location") return PaintLocationTile(w, h, subject, name.endsWith("_on"));
  if (painter == "status") return PaintAvatarStatus(w, subject);
  if (painter == "group") return PaintAvatarGroup(w, subject);
  if (painter == "ring") return PaintAvatarRing(w, subject);
  if (painter == "inner-shadow") return PaintAvatarInnerShadow(w);
  if (painter == "dim") return PaintAvatarDim(w);
  if (painter == "outer-shadow") return PaintAvatarOuterShadow(w);
  if (painter == "thumbnail") return PaintThumbnail(w, subject);
  if (painter == "angle") return PaintAngle(w, h, subject == "right");
  if (painter == "call-frame") return PaintCallFrame(w, h, subject);
  if (painter == "call-line") return PaintCallLine(w, h, subject);
  if (painter == "call-expand") return PaintCallExpand(w, h, subject);
  if (painter == "account") return PaintAccountBoard(w, h, subject);
  // A square painter gets the width only. An entry of 12 x 14 would come back as 12 x 12 and be
  // refused by the size test in AddManifestSkins.
  if (painter == "state") return PaintStateDot(w, subject, false);
  if (painter == "state-glass") return PaintStateDot(w, subject, true);
  error = "no painter \"" + painter.toStdString() + "\"";
  return {};
}

}  // namespace

bool AddManifestSkins(const resources::AssetManifest& manifest, std::vector<Skin>& out,
                      std::string& error) {
  // The names are taken before the loop, so a skin painted below never satisfies a "framework"
  // entry.
  std::set<QString> painted;
  for (const Skin& skin : out) painted.insert(skin.name);
  for (const resources::AssetEntry* e : manifest.OfKind(resources::AssetKind::kSkin)) {
    const QString name = QString::fromStdString(e->name);
    const std::string where = "line " + std::to_string(e->line) + ", " + e->name + ": ";
    if (e->look == "framework") {
      if (painted.count(name) == 0) {
        error = where + "the framework paints no such skin";
        return false;
      }
      continue;
    }
    std::string why;
    QImage image = Paint(*e, why);
    if (image.isNull()) {
      error = where + why;
      return false;
    }
    if (image.width() != e->width || image.height() != e->height) {
      error = where + "painted at the wrong size";
      return false;
    }
    // Skins appended before a failing entry stay in `out`, so after false the list is partly
    // extended.
    out.push_back({name, image});
  }
  return true;
}

}  // namespace taliq::skins
