// The round contact picture's skins (status pictures, group pictures, rings,
// inner and outer shadows, the dimming layer) and the explorer's thumbnails
// of files and folders.
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "resources/generator/glyphs.h"
#include "resources/generator/paint_kit.h"
#include "ui/framework/skins/suite_skins.h"

namespace taliq::skins {
namespace {

// The ring's width and the radius of its middle for a picture of `px`.
double RingWidth(int px) { return std::max(2.0, px * 0.085); }

QPainterPath Disc(QPointF c, double r) {
  QPainterPath path;
  path.addEllipse(c, r, r);
  return path;
}

// The outer edge sits half a pixel inside the picture so the smoothed rim is not cut off by the
// image border. For px 48 the outer radius is 23.5, the ring width 4.08 and the inner radius
// 19.42.
QPainterPath RingShape(int px) {
  const QPointF c(px / 2.0, px / 2.0);
  const double outer = px / 2.0 - 0.5;
  const double inner = outer - RingWidth(px);
  return Disc(c, outer).subtracted(Disc(c, inner));
}

// The ring in `colour`: lighter at the top, a light line along its upper
// inner edge, a darker hairline outside.
void DrawRing(QPainter& p, int px, const QColor& colour) {
  const QPainterPath ring = RingShape(px);
  QLinearGradient g(0, 0, 0, px);
  g.setColorAt(0, colour.lighter(130));
  g.setColorAt(0.55, colour);
  g.setColorAt(1, colour.darker(125));
  p.fillPath(ring, g);
  const QPointF c(px / 2.0, px / 2.0);
  const double outer = px / 2.0 - 0.5;
  p.setBrush(Qt::NoBrush);
  // The hairline stays at 0.6 up to a picture of 48 and grows as px / 80 above that.
  p.setPen(QPen(colour.darker(150), std::max(0.6, px / 80.0)));
  p.drawEllipse(c, outer - 0.3, outer - 0.3);
  QPainterPath gloss;
  const double mid = outer - RingWidth(px) * 0.5;
  // Qt counts angles anticlockwise from three o'clock, so starting at 150 and sweeping by -120
  // runs clockwise over the top and ends at 30. The arc follows the middle of the ring's band.
  gloss.arcMoveTo(QRectF(c.x() - mid, c.y() - mid, 2 * mid, 2 * mid), 150);
  gloss.arcTo(QRectF(c.x() - mid, c.y() - mid, 2 * mid, 2 * mid), 150, -120);
  p.strokePath(gloss, QPen(QColor(255, 255, 255, 110), std::max(0.7, RingWidth(px) * 0.3),
                           Qt::SolidLine, Qt::RoundCap));
}

// The round face inside the ring: a soft gradient disc, a gloss across its
// top, and `glyph` (white, with a faint shadow) in its middle.
void DrawFace(QImage& image, int px, const QColor& top, const QColor& bottom,
              const QPainterPath& glyph) {
  const QPointF c(px / 2.0, px / 2.0);
  // The face stops 0.6 of a ring width inside the outer edge, so it reaches under the ring by the
  // other 0.4 and no gap shows between the two smoothed edges. At px 48 the face radius is about
  // 21.05 against the ring's inner radius of 19.42. The ring must therefore be drawn after the
  // face.
  const double r = px / 2.0 - 0.5 - RingWidth(px) * 0.6;
  const QPainterPath face = Disc(c, r);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, c.y() - r, 0, c.y() + r);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.fillPath(face, g);
  p.save();
  // The clip trims what runs past the face: the person shape reaches down to 1.02 of the picture's
  // height, and the sheen ellipse is wider than the disc.
  p.setClipPath(face);
  p.fillPath(glyph.translated(0, px / 48.0), QColor(0, 0, 0, 40));
  p.fillPath(glyph, QColor(255, 255, 255, 240));
  QPainterPath sheen;
  sheen.addEllipse(QRectF(c.x() - r * 1.1, c.y() - r * 1.55, r * 2.2, r * 1.5));
  // The light fades to nothing at the centre line, just below the ellipse's lower end at 0.05 r
  // above it, so the sheen has almost no visible lower edge.
  QLinearGradient light(0, c.y() - r, 0, c.y());
  light.setColorAt(0, QColor(255, 255, 255, 95));
  light.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillPath(sheen, light);
  p.restore();
}

// Returns the glyph in picture coordinates, ready for DrawFace. The person is built at its final
// size, while other kinds come from the icon set and are scaled from its square box.
QPainterPath FaceGlyph(int px, const QString& kind) {
  const double s = px;
  if (kind == "person") {
    // Head and shoulders rising from the bottom of the face.
    return art::PersonShape(QRectF(s * 0.24, s * 0.2, s * 0.52, s * 0.82));
  }
  const double box = s * 0.56;
  // The scale is applied to the points first and the translation after it, although the calls read
  // the other way round. At px 48 the glyph box becomes 26.88 wide, starts at x 10.56 and sits
  // 0.48 below centre.
  QTransform t;
  t.translate((s - box) / 2, (s - box) / 2 + s * 0.01)
      .scale(box / art::kGlyphBox, box / art::kGlyphBox);
  return t.map(art::IconGlyph(kind));
}

struct GroupLook {
  QColor top;
  QColor bottom;
  QColor ring;
  // Points at a string literal, so a look can be returned and copied freely; it turns into a
  // QString when passed to FaceGlyph.
  const char* glyph;
};

GroupLook GroupLookOf(const QString& group) {
  if (group == "family")
    return {QColor(0xFF, 0xA0, 0x8C), QColor(0xE8, 0x5D, 0x48), QColor(0xE0, 0x55, 0x40), "family"};
  if (group == "business")
    return {QColor(0x86, 0xA7, 0xD6), QColor(0x44, 0x66, 0x9C), QColor(0x3F, 0x60, 0x94),
            "business"};
  // Any name other than the two above, an empty one included, gets the star look.
  return {QColor(0xFF, 0xD8, 0x6A), QColor(0xF2, 0x9E, 0x1A), QColor(0xE8, 0x96, 0x10), "star"};
}

// A document sheet with a folded corner, in `r`.
QPainterPath Sheet(const QRectF& r) {
  // DrawSheet computes the same 28 percent for the flap, so the two must change together or the
  // flap will no longer meet the cut corner.
  const double fold = r.width() * 0.28;
  QPainterPath sheet;
  sheet.moveTo(r.left() + 6, r.top());
  sheet.lineTo(r.right() - fold, r.top());
  sheet.lineTo(r.right(), r.top() + fold);
  sheet.lineTo(r.right(), r.bottom() - 6);
  sheet.quadTo(r.right(), r.bottom(), r.right() - 6, r.bottom());
  sheet.lineTo(r.left() + 6, r.bottom());
  sheet.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - 6);
  sheet.lineTo(r.left(), r.top() + 6);
  sheet.quadTo(r.left(), r.top(), r.left() + 6, r.top());
  sheet.closeSubpath();
  return sheet;
}

void DrawSheet(QPainter& p, const QRectF& r, bool lines) {
  const QPainterPath sheet = Sheet(r);
  art::DrawSoftShadow(p, sheet, QPointF(0, 3), 6, QColor(0, 0, 0, 70));
  QLinearGradient g(0, r.top(), 0, r.bottom());
  g.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
  g.setColorAt(1, QColor(0xE9, 0xEE, 0xF4));
  p.fillPath(sheet, g);
  p.strokePath(sheet, QPen(QColor(0xC5, 0xCD, 0xD8), 1.2));
  // The flap fills the triangle on the inner side of the diagonal cut, with its inner corner
  // rounded by 4. For a sheet 76 wide the fold is 21.28.
  const double fold = r.width() * 0.28;
  QPainterPath corner;
  corner.moveTo(r.right() - fold, r.top());
  corner.lineTo(r.right() - fold, r.top() + fold - 4);
  corner.quadTo(r.right() - fold, r.top() + fold, r.right() - fold + 4, r.top() + fold);
  corner.lineTo(r.right(), r.top() + fold);
  corner.closeSubpath();
  p.fillPath(corner, QColor(0xD5, 0xDC, 0xE6));
  if (!lines) return;
  for (int i = 0; i < 4; ++i) {
    // The lines start at 42, 54, 66 and 78 percent of the height. The last one ends at 55 percent
    // of the width, like the short end of a paragraph.
    const double y = r.top() + r.height() * (0.42 + 0.12 * i);
    const double right = i == 3 ? r.left() + r.width() * 0.55 : r.right() - r.width() * 0.18;
    p.fillPath(RoundRect(QRectF(r.left() + r.width() * 0.18, y, right - r.left() - r.width() * 0.18,
                                r.height() * 0.045),
                         2),
               QColor(0xC3, 0xCC, 0xD8));
  }
  p.fillPath(RoundRect(QRectF(r.left() + r.width() * 0.18, r.top() + r.height() * 0.2,
                              r.width() * 0.3, r.height() * 0.1),
                       3),
             QColor(0x5C, 0xA4, 0xF6));
}

// A folder: back panel with its tab, optional contents, and the front
// panel, in the 128 box.
void DrawFolder(QPainter& p, const QString& contents) {
  // Painted from back to front: the front panel begins at y 44 and hides the lower part of
  // whatever was put in. Contents names not matched below give an empty folder.
  const QColor light(0x7F, 0xC0, 0xFF);
  const QColor dark(0x2F, 0x7F, 0xE0);
  QPainterPath back;
  back.moveTo(14, 34);
  back.quadTo(14, 24, 24, 24);
  back.lineTo(50, 24);
  back.lineTo(60, 34);
  back.lineTo(104, 34);
  back.quadTo(114, 34, 114, 44);
  back.lineTo(114, 100);
  back.lineTo(14, 100);
  back.closeSubpath();
  art::DrawSoftShadow(p, back, QPointF(0, 4), 8, QColor(0, 0, 0, 80));
  QLinearGradient bg(0, 24, 0, 100);
  bg.setColorAt(0, dark.lighter(115));
  bg.setColorAt(1, dark.darker(115));
  p.fillPath(back, bg);
  if (contents == "folder_with_files") {
    for (int k = 0; k < 2; ++k) {
      p.save();
      // Moving before rotating turns each sheet about its own top left corner: the first stands at
      // (38, 14) turned by -7 degrees, the second at (58, 16) turned by 5. The save and restore
      // keep the second from adding to the first.
      p.translate(38 + 20 * k, 14 + 2 * k);
      p.rotate(-7 + 12 * k);
      DrawSheet(p, QRectF(0, 0, 40, 50), true);
      p.restore();
    }
  } else if (contents == "folder_with_folder") {
    QPainterPath inner;
    inner.moveTo(36, 28);
    inner.quadTo(36, 22, 42, 22);
    inner.lineTo(58, 22);
    inner.lineTo(64, 28);
    inner.lineTo(88, 28);
    inner.quadTo(94, 28, 94, 34);
    inner.lineTo(94, 80);
    inner.lineTo(36, 80);
    inner.closeSubpath();
    art::DrawSoftShadow(p, inner, QPointF(0, 2), 4, QColor(0, 0, 0, 60));
    QLinearGradient ig(0, 22, 0, 80);
    ig.setColorAt(0, QColor(0xFF, 0xD3, 0x7A));
    ig.setColorAt(1, QColor(0xF2, 0x9E, 0x2A));
    p.fillPath(inner, ig);
  }
  QPainterPath front;
  front.moveTo(10, 52);
  front.quadTo(10, 44, 18, 44);
  front.lineTo(110, 44);
  front.quadTo(118, 44, 118, 52);
  // The sides lean inwards, from 10 and 118 at the top to 15 and 113 near the bottom, so the front
  // looks tilted towards the viewer.
  front.lineTo(113, 98);
  front.quadTo(112, 106, 104, 106);
  front.lineTo(24, 106);
  front.quadTo(16, 106, 15, 98);
  front.closeSubpath();
  art::FillGlossy(p, front, front.boundingRect(), {light, dark}, 0.35);
  p.strokePath(front, QPen(dark.darker(130), 1));
  // An engraved line across the front gives it depth.
  p.setPen(QPen(QColor(255, 255, 255, 90), 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(40, 60), QPointF(88, 60));
}

}  // namespace

// Names are matched exactly, and anything unknown falls back to grey. PaintAvatarStatus and
// PaintAvatarRing both take their colour here, so they agree for the same status.
QColor StatusColour(const QString& status) {
  if (status == "online") return QColor(0x34, 0xC2, 0x6B);
  if (status == "busy") return QColor(0xE5, 0x48, 0x4D);
  if (status == "away") return QColor(0xF5, 0xA5, 0x24);
  return QColor(0xA3, 0xAC, 0xB9);
}

QImage PaintAvatarStatus(int px, const QString& status) {
  QImage image = Blank(px, px);
  DrawFace(image, px, QColor(0xE8, 0xEE, 0xF5), QColor(0xBF, 0xCA, 0xD8), FaceGlyph(px, "person"));
  // DrawFace opens its own painter on this image and closes it on return. Qt allows one active
  // painter per image, so this one must not be opened earlier.
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  DrawRing(p, px, StatusColour(status));
  return image;
}

QImage PaintAvatarGroup(int px, const QString& group) {
  const GroupLook look = GroupLookOf(group);
  QImage image = Blank(px, px);
  DrawFace(image, px, look.top, look.bottom, FaceGlyph(px, look.glyph));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  DrawRing(p, px, look.ring);
  return image;
}

// Uses the same ring geometry as PaintAvatarStatus but paints no face, so at equal px the two
// rings coincide.
QImage PaintAvatarRing(int px, const QString& status) {
  QImage image = Blank(px, px);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  DrawRing(p, px, StatusColour(status));
  return image;
}

QImage PaintAvatarInnerShadow(int px) {
  QImage image = Blank(px, px);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(px / 2.0, px / 2.0);
  // This is the face radius from DrawFace, repeated; keep them equal so the shading ends where the
  // face does.
  const double r = px / 2.0 - 0.5 - RingWidth(px) * 0.6;
  QRadialGradient g(c, r);
  g.setColorAt(0.0, QColor(0, 0, 0, 0));
  // The middle stays clear up to 72 percent of the radius, about 15.2 of 21.05 at px 48, and the
  // darkening lies in the rim beyond it.
  g.setColorAt(0.72, QColor(0, 0, 0, 0));
  g.setColorAt(1.0, QColor(0, 0, 0, 80));
  p.fillPath(Disc(c, r), g);
  QPainterPath sheen;
  sheen.addEllipse(QRectF(c.x() - r * 0.8, c.y() - r * 0.95, r * 1.6, r * 0.9));
  QLinearGradient light(0, c.y() - r, 0, c.y() - r * 0.1);
  light.setColorAt(0, QColor(255, 255, 255, 70));
  light.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillPath(sheen.intersected(Disc(c, r)), light);
  return image;
}

QImage PaintAvatarDim(int px) {
  QImage image = Blank(px, px);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(px / 2.0, px / 2.0);
  // The full outer radius, not the smaller face radius, so the dimming covers the ring as well.
  const double r = px / 2.0 - 0.5;
  QRadialGradient g(c, r);
  g.setColorAt(0, QColor(12, 16, 24, 105));
  g.setColorAt(1, QColor(12, 16, 24, 150));
  p.fillPath(Disc(c, r), g);
  return image;
}

QImage PaintAvatarOuterShadow(int side) {
  QImage image = Blank(side, side);
  // The picture is centred in the shadow: 8 pixels less per side at 36,
  // growing with the size.
  const double margin = side <= 44 ? 4 : (side <= 58 ? 5 : (side <= 74 ? 5 : 6));
  // At side 36 the margin is 4, which gives a radius of 14, a centre moved down by 1.4 and a blur
  // of 3. The downward shift is already in the disc's centre, so the offset passed to Shadow is
  // zero.
  const double r = side / 2.0 - margin;
  Shadow(image, Disc(QPointF(side / 2.0, side / 2.0 + margin * 0.35), r), QPointF(0, 0),
         static_cast<int>(std::lround(margin * 0.7)), QColor(8, 14, 28, 85));
  return image;
}

QImage PaintThumbnail(int side, const QString& kind) {
  QImage image = Blank(side, side);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The drawing code below works in a box of 128 units; at side 64 the sheet of 76 by 100 comes
  // out as 38 by 50 pixels.
  p.scale(side / 128.0, side / 128.0);
  if (kind == "generic_file") {
    DrawSheet(p, QRectF(26, 12, 76, 100), true);
  } else {
    // Every kind except generic_file ends here, and DrawFolder reads the kind as the name of the
    // folder's contents.
    DrawFolder(p, kind);
  }
  return image;
}

}  // namespace taliq::skins
