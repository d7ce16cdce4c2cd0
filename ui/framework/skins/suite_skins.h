// The skins of the suite's widgets and windows, painted from the asset
// manifest (resources/assets.manifest): each entry's look names a painter
// below and what it shows; an icon takes its colour from the end of its
// name (_black the dark set, _gray, _grey and _white the light set, _blue,
// _color, _green, _red, _right and _hover the highlight).
//
// Pure functions of their arguments, deterministic.
#ifndef TALIQ_UI_FRAMEWORK_SKINS_SUITE_SKINS_H_
#define TALIQ_UI_FRAMEWORK_SKINS_SUITE_SKINS_H_

#include <QColor>
#include <QImage>
#include <QString>
#include <string>
#include <vector>

#include "resources/asset_manifest.h"
#include "ui/framework/skins/skin_painters.h"

namespace taliq::skins {

// Appends a skin for every manifest skin not marked "framework", and checks
// that those marked "framework" are among `out` already. False, with the
// reason in `error`, for an entry without a painter or a missing skin.
bool AddManifestSkins(const resources::AssetManifest& manifest, std::vector<Skin>& out,
                      std::string& error);

// How an icon is coloured.
struct IconTone {
  QColor top;
  QColor bottom;
  // Drawn for a dark background (a dark halo) rather than a light one (a
  // white emboss).
  bool on_dark = false;
};
IconTone ToneOfName(const QString& name, const QString& glyph);

// The painters (suite_icons.cpp, suite_avatars.cpp, suite_frames.cpp).
QImage PaintIcon(int w, int h, const QString& glyph, const IconTone& tone);
QImage PaintLocationTile(int w, int h, const QString& type, bool on);
QImage PaintAvatarStatus(int px, const QString& status);
QImage PaintAvatarGroup(int px, const QString& group);
QImage PaintAvatarRing(int px, const QString& status);
QImage PaintAvatarInnerShadow(int px);
QImage PaintAvatarDim(int px);
QImage PaintAvatarOuterShadow(int side);
QImage PaintThumbnail(int side, const QString& kind);
QImage PaintAngle(int w, int h, bool right);
QImage PaintCallFrame(int w, int h, const QString& piece);
QImage PaintCallLine(int w, int h, const QString& piece);
QImage PaintCallExpand(int w, int h, const QString& piece);
QImage PaintStateDot(int side, const QString& state, bool glass);
// The account window's board ("board") and chip traces ("chip_top",
// "chip_bottom").
QImage PaintAccountBoard(int w, int h, const QString& piece);

// The colour of an online status ("online", "busy", "away", "offline").
QColor StatusColour(const QString& status);

}  // namespace taliq::skins

#endif  // TALIQ_UI_FRAMEWORK_SKINS_SUITE_SKINS_H_
