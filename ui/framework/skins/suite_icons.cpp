// The suite's icons (glyphs of resources/generator/glyphs.h in the colour
// their name asks for) and the place-link tiles of the location types.
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "resources/generator/glyphs.h"
#include "resources/generator/paint_kit.h"
#include "ui/framework/skins/suite_skins.h"

namespace taliq::skins {
namespace {

// Idle greys: the darker pair for light backgrounds, the paler pair for dark ones. The last member
// picks the emboss or the halo in PaintIcon.
const IconTone kLightIdle{QColor(0x8E, 0x97, 0xA6), QColor(0x6A, 0x73, 0x83), false};
const IconTone kDarkIdle{QColor(0xE6, 0xEB, 0xF2), QColor(0xB1, 0xBB, 0xC8), true};

// Turns one colour into a tone that is lighter at the top and darker at the bottom, as PaintIcon's
// vertical gradient expects.
IconTone Accent(const QColor& colour, bool on_dark) {
  return {colour.lighter(128), colour.darker(112), on_dark};
}

// --- location glyphs, white on the tile, in the 24 x 24 box ----------------

QPainterPath Ellipse(QPointF c, double rx, double ry) {
  QPainterPath p;
  p.addEllipse(c, rx, ry);
  return p;
}

QPainterPath Rect(const QRectF& r, double radius) {
  QPainterPath p;
  p.addRoundedRect(r, radius, radius);
  return p;
}

// Joins the points in the order given and closes the path. Two points therefore run out and back
// along one line, which is how the glyphs below pass a plain stroke to art::StrokeOutline, and
// three points form a triangle.
QPainterPath Poly(std::initializer_list<QPointF> points) {
  QPainterPath p;
  bool first = true;
  for (const QPointF& pt : points) {
    if (first) {
      p.moveTo(pt);
      first = false;
    } else {
      p.lineTo(pt);
    }
  }
  p.closeSubpath();
  return p;
}

// Three puffs joined by a base whose lower edge, 18.5, is level with the bottoms of the two outer
// puffs. Scaling is about the origin and comes before the shift: Cloud(2.5, 1.5, 0.85) puts the
// first puff at (6.8 + 2.5, 11.9 + 1.5) = (9.3, 13.4). The base's corner radius of 1 does not
// scale.
QPainterPath Cloud(double dx, double dy, double s) {
  QPainterPath p = Ellipse({8 * s + dx, 14 * s + dy}, 4.5 * s, 4.5 * s);
  p = p.united(Ellipse({13 * s + dx, 10.5 * s + dy}, 5.8 * s, 5.8 * s));
  p = p.united(Ellipse({17.5 * s + dx, 14.5 * s + dy}, 4 * s, 4 * s));
  return p.united(Rect(QRectF(8 * s + dx, 13 * s + dy, 9.5 * s, 5.5 * s), 1));
}

QPainterPath Folder() {
  QPainterPath p;
  p.moveTo(3, 7);
  p.quadTo(3, 5, 5, 5);
  p.lineTo(9.5, 5);
  p.lineTo(11.5, 7);
  p.lineTo(19, 7);
  p.quadTo(21, 7, 21, 9);
  p.lineTo(21, 17);
  p.quadTo(21, 19, 19, 19);
  p.lineTo(5, 19);
  p.quadTo(3, 19, 3, 17);
  p.closeSubpath();
  return p;
}

// The point c lies near the top edge of the body, not at the middle of the lock; s scales
// everything around it.
QPainterPath Lock(QPointF c, double s) {
  QPainterPath shackle;
  shackle.moveTo(c.x() - 2.2 * s, c.y());
  // The negative sweep goes clockwise from the left side over the top to the right. The arc ends
  // 0.1 * s above c and the body starts 0.2 * s above it, so the shackle's ends are buried in the
  // body and no gap shows.
  shackle.arcTo(QRectF(c.x() - 2.2 * s, c.y() - 2.6 * s, 4.4 * s, 5 * s), 180, -180);
  QPainterPath p = art::StrokeOutline(shackle, 1.3 * s);
  return p.united(Rect(QRectF(c.x() - 3.2 * s, c.y() - 0.2 * s, 6.4 * s, 4.8 * s), 1.2 * s));
}

using Glyph = std::function<QPainterPath()>;

// The map is built on the first call and lives until the program ends, so the reference stays
// valid. It holds functions, and a path is only built when its tile is painted. A new key needs an
// entry in LocationColour too, or its tile falls back to grey.
const std::map<QString, Glyph>& LocationGlyphs() {
  static const std::map<QString, Glyph> glyphs = {
      // The file window's places, one picture each.
      {"home",
       [] {
         QPainterPath p = Poly({{2.5, 12.5}, {12, 3.5}, {21.5, 12.5}, {19, 12.5}, {12, 6.2},
                                {5, 12.5}});
         p = p.united(Poly({{6.5, 11}, {12, 6}, {17.5, 11}, {17.5, 20.5}, {6.5, 20.5}}));
         // The door reaches 20.6, just past the wall's lower edge at 20.5, so the cut opens at the
         // bottom and leaves no sliver of wall.
         return p.subtracted(Rect(QRectF(10.3, 14.2, 3.4, 6.4), 0.6));
       }},
      {"desktop",
       [] {
         QPainterPath p = Rect(QRectF(3, 4, 18, 12.5), 1.6);
         p = p.subtracted(Rect(QRectF(5, 6, 14, 8.5), 0.6));
         // The stand starts at 16.4, inside the screen frame that ends at 16.5; this overlap makes
         // them one shape.
         p = p.united(Poly({{10.2, 16.4}, {13.8, 16.4}, {14.6, 19}, {9.4, 19}}));
         return p.united(Rect(QRectF(7, 19, 10, 1.8), 0.9));
       }},
      {"documents",
       [] {
         QPainterPath p = Poly({{6, 2.5}, {14.5, 2.5}, {18.5, 6.5}, {18.5, 21.5}, {6, 21.5}});
         p = p.subtracted(Poly({{14, 2.5}, {18.5, 7}, {14, 7}}));
         for (double y : {10.0, 13.5}) p = p.subtracted(Rect(QRectF(8.5, y, 7.5, 1.5), 0.7));
         return p.subtracted(Rect(QRectF(8.5, 17, 5, 1.5), 0.7));
       }},
      {"downloads",
       [] {
         QPainterPath p = Rect(QRectF(10.4, 3, 3.2, 9), 0.8);
         p = p.united(Poly({{6, 10.5}, {18, 10.5}, {12, 17}}));
         return p.united(Rect(QRectF(4, 18.6, 16, 2.6), 1.2));
       }},
      {"pictures",
       [] {
         QPainterPath p = Rect(QRectF(3, 4.5, 18, 15), 1.8);
         p = p.subtracted(Rect(QRectF(5, 6.5, 14, 11), 0.6));
         // The hills are added after the frame is hollowed, since they lie inside the hollow and
         // would be cut away with it. Their base at 17.5 is the hollow's lower edge, so they grow
         // out of the frame.
         p = p.united(Poly({{5, 17.5}, {10, 11}, {13.2, 15}, {15.4, 12.6}, {19, 17.5}}));
         return p.united(Ellipse({15.6, 9.4}, 1.7, 1.7));
       }},
      {"music",
       [] {
         QPainterPath p = Ellipse({7.6, 17.4}, 3.2, 2.5).united(Ellipse({16.4, 15.4}, 3.2, 2.5));
         p = p.united(Rect(QRectF(9.3, 5.5, 1.7, 12), 0.4));
         p = p.united(Rect(QRectF(18.1, 3.5, 1.7, 12), 0.4));
         return p.united(Poly({{9.3, 5.5}, {19.8, 3}, {19.8, 6.6}, {9.3, 9.1}}));
       }},
      {"videos",
       [] {
         QPainterPath p = Rect(QRectF(2.5, 6, 13.5, 12), 2);
         return p.united(Poly({{16.8, 10.3}, {21.5, 7.2}, {21.5, 16.8}, {16.8, 13.7}}));
       }},
      {"computer",
       [] {
         QPainterPath p = Rect(QRectF(4.5, 4.5, 15, 10.5), 1.4);
         p = p.subtracted(Rect(QRectF(6.3, 6.3, 11.4, 6.9), 0.5));
         return p.united(Poly({{2.5, 16.4}, {21.5, 16.4}, {20, 19.5}, {4, 19.5}}));
       }},
      {"windows",
       [] {
         QPainterPath p;
         // Two columns and two rows of 7 x 7 panes at 4.5 and 12.5 leave a gap of 1 between 11.5
         // and 12.5, centred on the box.
         for (double x : {4.5, 12.5}) {
           for (double y : {4.5, 12.5}) p = p.united(Rect(QRectF(x, y, 7, 7), 1));
         }
         return p;
       }},
      {"apple",
       [] {
         QPainterPath p = Ellipse({9.3, 14}, 5.3, 6.2).united(Ellipse({14.7, 14}, 5.3, 6.2));
         // The dent is cut before the leaf is added, because the leaf starts inside it and would
         // lose its foot otherwise.
         p = p.subtracted(Ellipse({12, 6.8}, 2.3, 2.0));
         QPainterPath leaf;
         leaf.moveTo(12.4, 6.4);
         leaf.quadTo(12.6, 2.6, 16.6, 2.6);
         leaf.quadTo(16.2, 6.2, 12.4, 6.4);
         return p.united(leaf);
       }},
      {"linux",
       [] {
         QPainterPath body = Ellipse({12, 14.2}, 6.2, 7.4).united(Ellipse({12, 6.8}, 4.2, 4.0));
         body = body.subtracted(Ellipse({10.4, 6.4}, 0.9, 1.1))
                    .subtracted(Ellipse({13.6, 6.4}, 0.9, 1.1));
         body = body.subtracted(Ellipse({12, 15.2}, 3.6, 4.8));
         body = body.united(Poly({{10.6, 8.2}, {13.4, 8.2}, {12, 9.8}}));
         return body;
       }},
      {"ios",
       [] {
         QPainterPath p = art::StrokeOutline(Rect(QRectF(7, 3, 10, 18), 2.4), 1.8);
         return p.united(Ellipse({12, 18}, 1.1, 1.1)).united(Rect(QRectF(10.3, 4.8, 3.4, 1), 0.5));
       }},
      {"android",
       [] {
         QPainterPath head;
         head.moveTo(4, 16);
         head.arcTo(QRectF(4, 7, 16, 16), 180, -180);
         head.closeSubpath();
         head = head.subtracted(Ellipse({8.8, 12.5}, 1.3, 1.3))
                    .subtracted(Ellipse({15.2, 12.5}, 1.3, 1.3));
         // The antennae end inside the dome, which has a radius of 8 around (12, 15), so the union
         // joins them to the head.
         head = head.united(art::StrokeOutline(Poly({{7.5, 5}, {9.3, 8.4}}), 1.3));
         head = head.united(art::StrokeOutline(Poly({{16.5, 5}, {14.7, 8.4}}), 1.3));
         return head.united(Rect(QRectF(4, 17, 16, 3), 1.4));
       }},
      {"ftps",
       [] {
         QPainterPath p = art::StrokeOutline(Poly({{8, 19}, {8, 6}}), 1.9);
         p = p.united(art::StrokeOutline(Poly({{4.5, 9.5}, {8, 6}, {11.5, 9.5}}), 1.9));
         p = p.united(art::StrokeOutline(Poly({{16, 5}, {16, 18}}), 1.9));
         return p.united(art::StrokeOutline(Poly({{12.5, 14.5}, {16, 18}, {19.5, 14.5}}), 1.9));
       }},
      {"amazon",
       [] {
         QPainterPath bucket = Poly({{4.5, 7}, {19.5, 7}, {17.5, 19}, {6.5, 19}});
         // Cutting an ellipse from the top edge and laying the rim 0.4 higher leaves the mouth
         // open between rim and body.
         bucket = bucket.subtracted(Ellipse({12, 7}, 7.5, 2.2));
         QPainterPath rim = art::StrokeOutline(Ellipse({12, 6.6}, 7.5, 2.2), 1.4);
         return bucket.united(rim);
       }},
      {"azure",
       [] {
         QPainterPath p = Poly({{10.5, 3.5}, {14.5, 3.5}, {20.5, 20}, {16.6, 20}});
         return p.united(
             Poly({{9.8, 7.8}, {12.6, 14.6}, {8.2, 17.6}, {15.2, 17.6}, {16.2, 20}, {3.5, 20}}));
       }},
      {"box",
       [] {
         // Three faces of a cube. The tile paints the whole glyph in one colour, so only the gaps,
         // such as the one from 11.3 to 12.7 between the side faces, set them apart.
         QPainterPath top = Poly({{12, 3.5}, {20, 7.5}, {12, 11.5}, {4, 7.5}});
         QPainterPath left = Poly({{4, 9}, {11.3, 12.8}, {11.3, 20.8}, {4, 17}});
         QPainterPath right = Poly({{20, 9}, {12.7, 12.8}, {12.7, 20.8}, {20, 17}});
         return top.united(left).united(right);
       }},
      {"dav",
       [] {
         QPainterPath p = art::StrokeOutline(Ellipse({12, 12}, 8, 8), 1.6);
         p = p.united(art::StrokeOutline(Ellipse({12, 12}, 3.6, 8), 1.4));
         p = p.united(art::StrokeOutline(Poly({{4.2, 12}, {19.8, 12}}), 1.4));
         return p;
       }},
      {"dropbox",
       [] {
         QPainterPath p;
         // Each diamond is 8 wide and 6 high, and the centres are 8 and 6 apart, so neighbours
         // touch at their points without overlapping.
         for (QPointF c :
              {QPointF(8, 7.5), QPointF(16, 7.5), QPointF(8, 13.5), QPointF(16, 13.5)}) {
           p = p.united(Poly(
               {{c.x(), c.y() - 3}, {c.x() + 4, c.y()}, {c.x(), c.y() + 3}, {c.x() - 4, c.y()}}));
         }
         return p.united(Poly({{12, 16.5}, {16, 19}, {12, 21.5}, {8, 19}}));
       }},
      {"edi",
       [] {
         QPainterPath page = Poly({{5, 3}, {14, 3}, {19, 8}, {19, 21}, {5, 21}});
         page = page.subtracted(art::StrokeOutline(Poly({{8, 11}, {15, 11}}), 1.5));
         page = page.subtracted(art::StrokeOutline(Poly({{8, 14.5}, {15, 14.5}}), 1.5));
         return page.subtracted(art::StrokeOutline(Poly({{8, 18}, {12.5, 18}}), 1.5));
       }},
      {"google",
       [] {
         QPainterPath p = Poly({{9, 3.5}, {15, 3.5}, {21, 14}, {18, 19.5}});
         p = p.united(Poly({{8.2, 4.8}, {11.2, 10}, {6, 19.5}, {3, 14}}));
         return p.united(Poly({{7.2, 20.5}, {10.2, 15.5}, {21, 15.5}, {18, 20.5}}));
       }},
      {"icloud", [] { return Cloud(0, 0, 1); }},
      {"sftp",
       [] {
         // The disc is cleared first because lock and folder end up in one white path; without it
         // the lock would vanish into the folder. The lock at scale 0.95 just fits within the
         // radius of 4.6.
         return Folder().subtracted(Ellipse({12, 13}, 4.6, 4.6)).united(Lock({12, 12.6}, 0.95));
       }},
      {"skydrive", [] { return Cloud(2.5, 1.5, 0.85).united(Cloud(-1.5, -2.5, 0.72)); }},
      {"ssh",
       [] {
         QPainterPath p = art::StrokeOutline(Poly({{5, 7}, {10.5, 12}, {5, 17}}), 2.2);
         return p.united(art::StrokeOutline(Poly({{12.5, 17.5}, {19, 17.5}}), 2.2));
       }},
      {"yandex",
       [] {
         QPainterPath p = art::StrokeOutline(Ellipse({12, 12}, 8, 8), 2.0);
         p = p.united(Ellipse({12, 12}, 2.6, 2.6));
         return p.united(art::StrokeOutline(Poly({{12, 12}, {17.5, 6.5}}), 1.4));
       }},
  };
  return glyphs;
}

QColor LocationColour(const QString& type) {
  static const std::map<QString, QColor> colours = {
      {"windows", QColor(0x2D, 0x7D, 0xD2)}, {"apple", QColor(0x6E, 0x7B, 0x8C)},
      {"linux", QColor(0xE8, 0x9B, 0x20)},   {"ios", QColor(0x4F, 0x5D, 0x73)},
      {"android", QColor(0x2F, 0xB3, 0x6A)}, {"ftps", QColor(0x7B, 0x61, 0xFF)},
      {"amazon", QColor(0xF0, 0x8C, 0x10)},  {"azure", QColor(0x00, 0x89, 0xD6)},
      {"box", QColor(0x1F, 0x6F, 0xE5)},     {"dav", QColor(0x22, 0x9E, 0x9E)},
      {"dropbox", QColor(0x23, 0x6B, 0xF5)}, {"edi", QColor(0x8D, 0x6E, 0x63)},
      {"google", QColor(0x2F, 0xA5, 0x52)},  {"icloud", QColor(0x3F, 0xA9, 0xF5)},
      {"sftp", QColor(0x5E, 0x45, 0xB8)},    {"skydrive", QColor(0x1A, 0x6F, 0xD0)},
      {"ssh", QColor(0x3C, 0x4A, 0x57)},     {"yandex", QColor(0xE8, 0x40, 0x2A)},
      {"home", QColor(0x3B, 0x8E, 0xDE)},    {"desktop", QColor(0x5B, 0x6B, 0xD6)},
      {"documents", QColor(0x2E, 0x9C, 0x8F)}, {"downloads", QColor(0x2F, 0xA5, 0x52)},
      {"pictures", QColor(0xD9, 0x7A, 0x1E)}, {"music", QColor(0xC9, 0x4B, 0x8E)},
      {"videos", QColor(0xD6, 0x45, 0x45)},  {"computer", QColor(0x5F, 0x6B, 0x7A)},
  };
  const auto it = colours.find(type);
  // An unknown type gets a neutral grey. It has no glyph either, so PaintLocationTile then paints
  // a bare tile.
  return it == colours.end() ? QColor(0x6E, 0x7B, 0x8C) : it->second;
}

}  // namespace

// Reads the tone from the end of the name, after removing a trailing dark-set mark. "x_blue_black"
// becomes "x_blue" on dark and gets the blue accent; "x_copy_black" has no colour word before the
// mark, keeps its ending and gets the dark idle grey. The glyph matters only for "_color".
IconTone ToneOfName(const QString& name, const QString& glyph) {
  QString rest = name;
  // The call view's buttons stand on its dark control line, and the hover
  // pictures of a dark-set icon ("switch_copy_black_blue") where it does.
  bool on_dark = name.startsWith("video_icon_") || name.contains("_black_");
  // "_blue_black", "_color_black", "_gray_black", "_black_black": the first
  // word is the colour, the last marks the dark set.
  if (rest.endsWith("_black") && rest.count('_') >= 2) {
    // 6 is the length of "_black". A name with a single underscore would leave a head without any,
    // which could match none of the tones.
    const QString head = rest.left(rest.size() - 6);
    for (const char* tone : {"_blue", "_color", "_gray", "_black"}) {
      if (head.endsWith(tone)) {
        rest = head;
        on_dark = true;
        break;
      }
    }
  }
  // This must follow the stripping above, or "x_blue_black" would end here as idle grey.
  if (rest.endsWith("_black")) return kDarkIdle;
  if (rest.endsWith("_gray") || rest.endsWith("_grey") || rest.endsWith("_white")) {
    return on_dark ? kDarkIdle : kLightIdle;
  }
  if (rest.endsWith("_blue") || rest.endsWith("_hover") || rest.endsWith("_right")) {
    return Accent(QColor(0x2F, 0x8B, 0xF0), on_dark);
  }
  if (rest.endsWith("_color")) return Accent(art::GlyphColour(glyph), on_dark);
  if (rest.endsWith("_green")) return Accent(QColor(0x2C, 0xB5, 0x5E), on_dark);
  if (rest.endsWith("_red")) return Accent(QColor(0xE5, 0x48, 0x4D), on_dark);
  return on_dark ? kDarkIdle : kLightIdle;
}

QImage PaintIcon(int w, int h, const QString& glyph, const IconTone& tone) {
  QImage image = Blank(w, h);
  const double side = std::min(w, h);
  // The margin grows with large icons and shrinks to a fixed sliver for small ones, to keep their
  // shapes legible: side 24 gives 2.88 and a glyph of 18.24, side 16 gives 1 and 14, side 10 gives
  // 0.5 and 9.
  const double margin = side >= 20 ? side * 0.12 : (side >= 14 ? 1.0 : 0.5);
  const double s = side - 2 * margin;
  QTransform t;
  // QTransform applies the call written last first, so points are scaled from the glyph box and
  // then moved. The shorter side sets the scale and the glyph is centred along the longer one.
  t.translate((w - s) / 2.0, (h - s) / 2.0).scale(s / art::kGlyphBox, s / art::kGlyphBox);
  const QPainterPath path = t.map(art::IconGlyph(glyph));
  if (tone.on_dark) {
    Shadow(image, path, QPointF(0, 0.8), 1, QColor(0, 0, 0, 150));
  }
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The white copy 0.8 lower must go on before the coloured fill, which covers all but its lower
  // rim.
  if (!tone.on_dark) p.fillPath(path.translated(0, 0.8), QColor(255, 255, 255, 130));
  const QRectF bounds = path.boundingRect();
  // The gradient spans the glyph's own bounds rather than the image, so a flat glyph still shows
  // both tones in full.
  QLinearGradient fill(0, bounds.top(), 0, bounds.bottom());
  fill.setColorAt(0, tone.top);
  fill.setColorAt(1, tone.bottom);
  p.fillPath(path, fill);
  return image;
}

QImage PaintLocationTile(int w, int h, const QString& type, bool on) {
  QImage image = Blank(w, h);
  // The tile leaves 1 pixel free at each side, 0.5 above and 1.5 below, where the shadow falls.
  const QRectF tile(1, 0.5, w - 2, h - 2);
  const QPainterPath shape = RoundRect(tile, tile.width() * 0.24);
  Shadow(image, shape, QPointF(0, 0.8), 1, QColor(0, 0, 0, on ? 90 : 60));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // A tile that is off drops the type's colour for one shared grey; its glyph stays but is
  // slightly see-through.
  const QColor base = on ? LocationColour(type) : QColor(0xA9, 0xB1, 0xBC);
  art::FillGlossy(p, shape, tile, {base.lighter(135), base.darker(118)}, on ? 0.38 : 0.3);
  const auto it = LocationGlyphs().find(type);
  if (it != LocationGlyphs().end()) {
    // The width alone sets the glyph's size. For a 32 x 32 image the tile is 30 wide, the glyph
    // 21.6, the scale 0.9 and the glyph box's corner (16 - 10.8, 15.5 - 10.8) = (5.2, 4.7).
    const double s = tile.width() * 0.72;
    QTransform t;
    t.translate(tile.center().x() - s / 2, tile.center().y() - s / 2).scale(s / 24, s / 24);
    QPainterPath glyph = t.map(it->second());
    // With the default odd-even rule, places where two outlines of one path overlap could turn
    // into holes. Winding fill keeps them solid, while an opening stays open only if its outline
    // runs against the one around it.
    glyph.setFillRule(Qt::WindingFill);
    p.fillPath(glyph.translated(0, 0.6), QColor(0, 0, 0, 45));
    p.fillPath(glyph, QColor(255, 255, 255, on ? 255 : 225));
  }
  return image;
}

}  // namespace taliq::skins
