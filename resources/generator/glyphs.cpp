/*
 * Builds the icons, digits and person figures as filled vector outlines. Lines are first widened
 * into areas by StrokeOutline, after which shapes are joined, cut and clipped with Qt's path set
 * operations; the order of these steps decides which part stays visible. A table maps icon names
 * to functions that build the shape anew on every lookup, and IconGlyph merges the result into one
 * clean outline. Icon coordinates are centred near (12, 12) with y growing downwards, while digits
 * and persons are fitted to the position and size the caller gives.
 */
#include "resources/generator/glyphs.h"

#include <QPainterPathStroker>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>

namespace taliq::art {
namespace {

constexpr double kLine = 2.0;  // the stroke of outline glyphs, in box units

// Gives an open centre line without area. It has to be stroked before any set operation, since
// those work on filled areas and would close the line.
QPainterPath Line(std::initializer_list<QPointF> points) {
  QPainterPath path;
  bool first = true;
  for (const QPointF& p : points) {
    if (first) {
      path.moveTo(p);
      first = false;
    } else {
      path.lineTo(p);
    }
  }
  return path;
}

QPainterPath Stroked(std::initializer_list<QPointF> points, double width = kLine) {
  return StrokeOutline(Line(points), width);
}

QPainterPath Circle(QPointF c, double r) {
  QPainterPath path;
  path.addEllipse(c, r, r);
  return path;
}

// The stroke lies half on each side of `r`: radius 9 with width 1.8 covers 8.1 to 9.9.
QPainterPath Ring(QPointF c, double r, double width = kLine) {
  return StrokeOutline(Circle(c, r), width);
}

QPainterPath Rounded(const QRectF& r, double radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

QPainterPath Handset() {
  // An old telephone's handset: two cups joined by a curved grip.
  QPainterPath grip;
  grip.moveTo(7.2, 5.0);
  grip.cubicTo(3.0, 9.0, 10.5, 19.5, 18.8, 17.0);
  QPainterPath shape = StrokeOutline(grip, 3.0);
  QTransform ear;
  // A mapped point is rotated first and moved second, so the cup, drawn around the origin, turns
  // about its own centre and then lands at the grip's end.
  ear.translate(6.8, 5.6).rotate(-40);
  QPainterPath cup;
  cup.addRoundedRect(QRectF(-2.4, -3.6, 4.8, 7.2), 2.2, 2.2);
  shape = shape.united(ear.map(cup));
  QTransform mouth;
  mouth.translate(18.4, 17.2).rotate(-50);
  return shape.united(mouth.map(cup));
}

QPainterPath Camera() {
  QPainterPath body = Rounded(QRectF(2.5, 6.5, 13, 11), 3);
  QPainterPath lens;
  lens.moveTo(16.5, 10.5);
  lens.lineTo(21.5, 7.5);
  lens.lineTo(21.5, 16.5);
  lens.lineTo(16.5, 13.5);
  lens.closeSubpath();
  // Joining the lens with its own stroke rounds the corners and grows it by 0.6. Its left edge
  // moves from 16.5 to 15.9, which still leaves a gap of 0.4 to the body ending at 15.5.
  body = body.united(StrokeOutline(lens, 1.2).united(lens));
  return body.subtracted(Circle({7.0, 10.0}, 1.4));
}

QPainterPath ShareUp() {
  QPainterPath shape = Stroked({{5, 12.5}, {5, 19}, {19, 19}, {19, 12.5}});
  shape = shape.united(Stroked({{12, 15}, {12, 4}}));
  return shape.united(Stroked({{7.8, 8.2}, {12, 4}, {16.2, 8.2}}));
}

QPainterPath ShareNodes() {
  QPainterPath shape = Stroked({{16.5, 6.5}, {7.5, 12}, {16.5, 17.5}}, 1.8);
  // The discs cover the ends of the arms, so the round caps do not show.
  for (QPointF c : {QPointF(17, 6), QPointF(7, 12), QPointF(17, 18)}) {
    shape = shape.united(Circle(c, 2.9));
  }
  return shape;
}

QPainterPath Shuffle() {
  QPainterPath a;
  a.moveTo(3.5, 7.5);
  a.lineTo(7.5, 7.5);
  a.cubicTo(12, 7.5, 12, 16.5, 16.5, 16.5);
  a.lineTo(19.5, 16.5);
  // The second path is the first mirrored about y = 12, so the two cross in the middle. Both stop
  // at x = 19.5, just short of the arrow tips at 20.
  QPainterPath b;
  b.moveTo(3.5, 16.5);
  b.lineTo(7.5, 16.5);
  b.cubicTo(12, 16.5, 12, 7.5, 16.5, 7.5);
  b.lineTo(19.5, 7.5);
  QPainterPath shape = StrokeOutline(a, kLine).united(StrokeOutline(b, kLine));
  shape = shape.united(Stroked({{17, 4.8}, {20, 7.5}, {17, 10.2}}));
  return shape.united(Stroked({{17, 13.8}, {20, 16.5}, {17, 19.2}}));
}

QPainterPath Bin() {
  QPainterPath shape = Stroked({{4.5, 6.5}, {19.5, 6.5}});
  shape = shape.united(Stroked({{9.5, 6.5}, {9.5, 4.2}, {14.5, 4.2}, {14.5, 6.5}}, 1.6));
  shape = shape.united(Stroked({{6.5, 6.5}, {7.5, 19.5}, {16.5, 19.5}, {17.5, 6.5}}));
  shape = shape.united(Stroked({{10.3, 10}, {10.5, 16.5}}, 1.5));
  return shape.united(Stroked({{13.7, 10}, {13.5, 16.5}}, 1.5));
}

QPainterPath Bubble() {
  QPainterPath shape = Rounded(QRectF(3, 4.5, 18, 12), 4);
  QPainterPath tail;
  // The tail starts at y = 15, inside the box that ends at 16.5, so the union has no seam.
  tail.moveTo(7, 15);
  tail.lineTo(6, 20.5);
  tail.lineTo(12.5, 15.5);
  tail.closeSubpath();
  shape = shape.united(tail);
  // The three dots are holes, cut once box and tail are one shape.
  for (double x : {8.0, 12.0, 16.0}) shape = shape.subtracted(Circle({x, 10.5}, 1.35));
  return shape;
}

QPainterPath Sheets() {
  QPainterPath back = StrokeOutline(Rounded(QRectF(8.5, 3.5, 11, 13), 2.2), 1.8);
  QPainterPath front = Rounded(QRectF(4.5, 7.5, 11, 13), 2.2);
  // Cuts the front sheet, grown by 1.3 on every side, out of the back one (4.5 - 1.3 = 3.2 and 11
  // + 2.6 = 13.6). This leaves a clear gap between the sheets and must happen before the front is
  // added.
  back = back.subtracted(Rounded(QRectF(3.2, 6.2, 13.6, 15.6), 3));
  QPainterPath lines =
      Stroked({{7.3, 12}, {12.7, 12}}, 1.3).united(Stroked({{7.3, 15}, {12.7, 15}}, 1.3));
  return back.united(front.subtracted(lines));
}

QPainterPath MoveArrow() {
  QPainterPath shape = Stroked({{3.5, 12}, {13.5, 12}});
  shape = shape.united(Stroked({{9.5, 7.8}, {13.7, 12}, {9.5, 16.2}}));
  return shape.united(Stroked({{16, 5}, {20, 5}, {20, 19}, {16, 19}}));
}

QPainterPath Padlock() {
  QPainterPath shackle;
  shackle.moveTo(8, 11);
  shackle.lineTo(8, 8);
  // Qt counts angles counter-clockwise from three o'clock, so 180 with a sweep of -180 runs from
  // the left leg over the top to the right one. The legs end at y = 11, inside the body that
  // starts at 10.5.
  shackle.arcTo(QRectF(8, 4, 8, 8), 180, -180);
  shackle.lineTo(16, 11);
  QPainterPath shape = StrokeOutline(shackle, 2.2);
  QPainterPath body = Rounded(QRectF(5, 10.5, 14, 10.5), 2.6);
  QPainterPath hole = Circle({12, 14.6}, 1.6).united(Rounded(QRectF(11.3, 15, 1.4, 3.2), 0.6));
  // The keyhole is cut last, as a later union could fill it again.
  return shape.united(body).subtracted(hole);
}

QPainterPath Star(QPointF c, double outer, double inner) {
  QPainterPath star;
  for (int i = 0; i < 10; ++i) {
    // Ten points 36 degrees apart, starting straight up; even ones lie on the outer radius, odd
    // ones on the inner.
    const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    const double r = i % 2 == 0 ? outer : inner;
    const QPointF p(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    if (i == 0) {
      star.moveTo(p);
    } else {
      star.lineTo(p);
    }
  }
  star.closeSubpath();
  // The stroke rounds the tips and adds 0.8 all round. With centre y 12.6 and outer radius 9.2 the
  // top therefore reaches 12.6 - 9.2 - 0.8 = 2.6.
  return StrokeOutline(star, 1.6).united(star);
}

// `half` runs to the end of the centre line; the round cap adds half the width, so 4.2 with width
// 2.0 reaches 5.2.
QPainterPath Plus(QPointF c, double half, double width = kLine) {
  return Stroked({{c.x() - half, c.y()}, {c.x() + half, c.y()}}, width)
      .united(Stroked({{c.x(), c.y() - half}, {c.x(), c.y() + half}}, width));
}

// `half` is measured along each axis, so an arm's centre line is longer than `half` by the square
// root of two.
QPainterPath Cross(QPointF c, double half, double width = kLine) {
  return Stroked({{c.x() - half, c.y() - half}, {c.x() + half, c.y() + half}}, width)
      .united(Stroked({{c.x() + half, c.y() - half}, {c.x() - half, c.y() + half}}, width));
}

QPainterPath Dots(double y, double r) {
  QPainterPath shape;
  for (double x : {6.0, 12.0, 18.0}) shape = shape.united(Circle({x, y}, r));
  return shape;
}

QPainterPath Monitor() {
  QPainterPath shape = StrokeOutline(Rounded(QRectF(3, 4, 18, 12.5), 2), 1.8);
  shape = shape.united(Stroked({{9, 20}, {15, 20}}, 1.8));
  shape = shape.united(Stroked({{12, 16.5}, {12, 20}}, 1.8));
  shape = shape.united(Stroked({{12, 13}, {12, 7.5}}, 1.8));
  return shape.united(Stroked({{9.3, 10}, {12, 7.3}, {14.7, 10}}, 1.8));
}

QPainterPath Corners() {
  QPainterPath shape = Stroked({{4, 9}, {4, 4}, {9, 4}});
  shape = shape.united(Stroked({{15, 4}, {20, 4}, {20, 9}}));
  shape = shape.united(Stroked({{20, 15}, {20, 20}, {15, 20}}));
  return shape.united(Stroked({{9, 20}, {4, 20}, {4, 15}}));
}

QPainterPath Microphone() {
  QPainterPath shape = Rounded(QRectF(8.5, 2.5, 7, 12), 3.5);
  QPainterPath cradle;
  cradle.moveTo(5.5, 11);
  // A positive sweep from 180 goes through the bottom, which lies at y = 18.5, where the stem
  // begins.
  cradle.arcTo(QRectF(5.5, 5.5, 13, 13), 180, 180);
  shape = shape.united(StrokeOutline(cradle, 1.8));
  return shape.united(Stroked({{12, 18.5}, {12, 21.5}}, 1.8))
      .united(Stroked({{8.5, 21.5}, {15.5, 21.5}}, 1.8));
}

QPainterPath Grid() {
  QPainterPath shape;
  // Squares of 7 at 4 and 13 leave a gap of 2 and span 4 to 20, centred on 12.
  for (double x : {4.0, 13.0}) {
    for (double y : {4.0, 13.0}) shape = shape.united(Rounded(QRectF(x, y, 7, 7), 1.8));
  }
  return shape;
}

QPainterPath SortArrows() {
  QPainterPath shape = Stroked({{8, 19}, {8, 5}});
  shape = shape.united(Stroked({{4.5, 8.5}, {8, 5}, {11.5, 8.5}}));
  shape = shape.united(Stroked({{16, 5}, {16, 19}}));
  return shape.united(Stroked({{12.5, 15.5}, {16, 19}, {19.5, 15.5}}));
}

QPainterPath Clock() {
  QPainterPath arc;
  // arcMoveTo starts the path on the circle; without it arcTo would draw a line from the origin.
  // The arc runs clockwise for 310 degrees and leaves a gap of 50 at the lower left.
  arc.arcMoveTo(QRectF(4, 4, 16, 16), 200);
  arc.arcTo(QRectF(4, 4, 16, 16), 200, -310);
  QPainterPath shape = StrokeOutline(arc, kLine);
  QPainterPath head;
  // Lies close to the start of the arc, so the arrowhead points against the arc's drawing
  // direction, that is counter-clockwise.
  const QPointF tip(4.6, 15.6);
  head.moveTo(tip + QPointF(-2.6, -2.0));
  head.lineTo(tip + QPointF(0.3, 1.6));
  head.lineTo(tip + QPointF(2.8, -1.8));
  head.closeSubpath();
  shape = shape.united(head);
  return shape.united(Stroked({{12, 7.5}, {12, 12}, {15, 14}}, 1.8));
}

QPainterPath Slash() { return Ring({12, 12}, 8).united(Stroked({{6.5, 17.5}, {17.5, 6.5}})); }

QPainterPath Pencil() {
  QPainterPath body;
  body.moveTo(15.5, 4.5);
  body.lineTo(19.5, 8.5);
  body.lineTo(9, 19);
  body.lineTo(4.2, 19.8);
  body.lineTo(5, 15);
  body.closeSubpath();
  QPainterPath shape = StrokeOutline(body, 1.2).united(body);
  return shape.subtracted(Stroked({{13.2, 6.8}, {17.2, 10.8}}, 1.0));
}

// Any count other than 1 or 2 draws the group of three.
QPainterPath People(int count, bool plus) {
  QPainterPath shape;
  if (count == 1) {
    shape = PersonShape(QRectF(4, 3.5, 14, 17));
  } else if (count == 2) {
    // The rear person loses an enlarged copy of the front one, so a gap separates the two where
    // they overlap.
    shape =
        PersonShape(QRectF(10, 5, 11, 14)).subtracted(PersonShape(QRectF(1.6, 2.6, 14.8, 19.4)));
    shape = shape.united(PersonShape(QRectF(3, 3.5, 13, 17)));
  } else {
    QPainterPath child = PersonShape(QRectF(8.2, 10, 7.6, 10));
    QPainterPath left = PersonShape(QRectF(1, 3.5, 10.5, 16.5));
    QPainterPath right = PersonShape(QRectF(12.5, 3.5, 10.5, 16.5));
    QPainterPath halo = PersonShape(QRectF(7, 8.6, 10, 12.8));
    // The halo is a larger copy of the child. It is cut from the adults before the child is added;
    // in the other order it would erase the child as well.
    shape = left.united(right).subtracted(halo).united(child);
  }
  if (plus) {
    // Clears a disc for the plus first. The arms reach 3.2 + 0.95 = 4.15 of its radius 5, so a gap
    // of 0.85 remains at their ends.
    shape = shape.subtracted(Circle({18.5, 17.5}, 5));
    shape = shape.united(Plus({18.5, 17.5}, 3.2, 1.9));
  }
  return shape;
}

QPainterPath OnlinePerson() {
  // The cut of 4.6 around a dot of 3.1 leaves a gap of 1.5 between dot and person.
  QPainterPath shape = PersonShape(QRectF(3, 3.5, 14, 17)).subtracted(Circle({18, 17.5}, 4.6));
  return shape.united(Circle({18, 17.5}, 3.1));
}

QPainterPath Bars() {
  // The bars differ in height but all stand on y = 20: 12 + 8, 6 + 14 and 9 + 11.
  QPainterPath shape = Rounded(QRectF(4, 12, 4, 8), 1.4);
  shape = shape.united(Rounded(QRectF(10, 6, 4, 14), 1.4));
  return shape.united(Rounded(QRectF(16, 9, 4, 11), 1.4));
}

QPainterPath Briefcase() {
  QPainterPath shape = Rounded(QRectF(3, 8, 18, 12), 2.6);
  shape = shape.united(StrokeOutline(Rounded(QRectF(8.5, 4.5, 7, 5), 1.6), 1.7));
  shape = shape.subtracted(Stroked({{3, 13}, {21, 13}}, 1.2));
  // The clasp is added after the seam is cut, so the seam does not run through it.
  return shape.united(Rounded(QRectF(10.5, 11.5, 3, 3), 0.8));
}

// A digit from 0 to 9 is drawn on the page; a negative value gives six day squares in its place.
QPainterPath Calendar(int digit) {
  QPainterPath page = StrokeOutline(Rounded(QRectF(3.5, 5, 17, 15.5), 2.6), 1.8);
  page = page.united(Rounded(QRectF(3.5, 5, 17, 4.5), 2.0));
  page = page.united(Stroked({{8, 3}, {8, 6.5}}, 1.8)).united(Stroked({{16, 3}, {16, 6.5}}, 1.8));
  if (digit >= 0) {
    const double h = 8.2;
    // Centres the digit: a height of 8.2 gives a width of about 5.08, so its left edge is near
    // 9.46.
    return page.united(DigitOutline(digit, QPointF(12 - DigitWidth(h) / 2, 11), h, 1.7));
  }
  for (double x : {8.0, 12.0, 16.0}) {
    for (double y : {12.5, 16.5})
      page = page.united(Rounded(QRectF(x - 1.3, y - 1.3, 2.6, 2.6), 0.6));
  }
  return page;
}

QPainterPath AccountBadge() {
  QPainterPath ring = Ring({12, 12}, 9, 1.8);
  // The clip radius of 8.2 is slightly more than the ring's inner edge at 8.1, so the shoulders
  // merge with the ring without a hairline gap.
  QPainterPath person = PersonShape(QRectF(6.5, 6, 11, 14)).intersected(Circle({12, 12}, 8.2));
  return ring.united(person);
}

using GlyphMaker = std::function<QPainterPath()>;

// The table is built once, on the first call, and C++ makes that initialisation safe between
// threads. It is only read afterwards, and the makers keep no state of their own. Several names
// may share a maker, as "trash" and "delete" do.
const std::map<QString, GlyphMaker>& Glyphs() {
  static const std::map<QString, GlyphMaker> glyphs = {
      {"call", Handset},
      {"hangup",
       [] {
         QTransform t;
         // Read from right to left: moves (12, 12) to the origin, turns the handset by 135 degrees
         // and puts it back one unit lower, at (12, 13).
         t.translate(12, 13).rotate(135).translate(-12, -12);
         return t.map(Handset());
       }},
      {"video", Camera},
      {"share", ShareUp},
      {"share-nodes", ShareNodes},
      {"realign", Shuffle},
      {"trash", Bin},
      {"delete", Bin},
      {"chat", Bubble},
      {"copy", Sheets},
      {"move", MoveArrow},
      {"lock", Padlock},
      {"star",
       [] {
         return Star({12, 12.6}, 9.2, 4.2);
       }},
      {"pause",
       [] {
         return Rounded(QRectF(6, 4.5, 4.2, 15), 1.6)
             .united(Rounded(QRectF(13.8, 4.5, 4.2, 15), 1.6));
       }},
      {"play",
       [] {
         QPainterPath tri;
         tri.moveTo(7.5, 4.5);
         tri.lineTo(19, 12);
         tri.lineTo(7.5, 19.5);
         tri.closeSubpath();
         return StrokeOutline(tri, 2.4).united(tri);
       }},
      {"cancel",
       [] {
         return Cross({12, 12}, 6.5, 2.6);
       }},
      {"add",
       [] {
         return Ring({12, 12}, 8.6, 1.8).united(Plus({12, 12}, 4.2, 2.0));
       }},
      {"info",
       [] {
         return Ring({12, 12}, 8.6, 1.8)
             .united(Circle({12, 7.8}, 1.45))
             .united(Stroked({{12, 11}, {12, 16.5}}, 2.1));
       }},
      {"remove",
       [] {
         return Ring({12, 12}, 8, 1.8).united(Stroked({{8, 12}, {16, 12}}, 2.2));
       }},
      {"expand", [] { return Dots(12, 2.1); }},
      {"more", Bars},
      {"screenshare", Monitor},
      {"add-caller", [] { return People(1, true); }},
      {"fullscreen", Corners},
      {"hold",
       [] {
         return Ring({12, 12}, 8.6, 1.8)
             .united(Rounded(QRectF(8.6, 8, 2.4, 8), 0.9))
             .united(Rounded(QRectF(13, 8, 2.4, 8), 0.9));
       }},
      {"mic", Microphone},
      {"view", Grid},
      {"sort", SortArrows},
      {"history", Clock},
      {"account", AccountBadge},
      {"block", Slash},
      {"edit", Pencil},
      {"online", OnlinePerson},
      {"add-contact", [] { return People(1, true); }},
      {"family", [] { return People(3, false); }},
      {"business", Briefcase},
      {"create-group", [] { return People(2, true); }},
      {"days3", [] { return Calendar(3); }},
      {"days7", [] { return Calendar(7); }},
      {"month", [] { return Calendar(-1); }},
      {"person", [] { return People(1, false); }},
      {"people", [] { return People(2, false); }},
  };
  return glyphs;
}

}  // namespace

// Turns a centre line into the area a round pen of this width covers, reaching half the width
// beyond the path. simplified() merges the overlaps where the stroke crosses itself, so that the
// result can be joined and cut like any other area.
QPainterPath StrokeOutline(const QPainterPath& path, double width) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(path).simplified();
}

bool KnownGlyph(const QString& name) { return Glyphs().count(name) != 0; }

// An unknown name gives an empty path, which draws nothing; KnownGlyph tells beforehand whether a
// name exists.
QPainterPath IconGlyph(const QString& name) {
  const auto it = Glyphs().find(name);
  if (it == Glyphs().end()) return {};
  QPainterPath path = it->second();
  // Set before simplifying, because the fill rule decides what counts as inside: under winding
  // fill, areas covered twice in the same direction stay filled. The simplified path itself is
  // back on Qt's default odd-even rule.
  path.setFillRule(Qt::WindingFill);
  return path.simplified();
}

QColor GlyphColour(const QString& name) {
  static const std::map<QString, QColor> colours = {
      {"call", QColor(0x2C, 0xB5, 0x5E)},  {"video", QColor(0x2C, 0xB5, 0x5E)},
      {"chat", QColor(0x2F, 0x8B, 0xF0)},  {"share", QColor(0x2F, 0x8B, 0xF0)},
      {"star", QColor(0xFF, 0xB0, 0x20)},  {"delete", QColor(0xE5, 0x48, 0x4D)},
      {"trash", QColor(0xE5, 0x48, 0x4D)}, {"lock", QColor(0x2F, 0x8B, 0xF0)},
  };
  const auto it = colours.find(name);
  // Names without an entry get the same blue as "chat", "share" and "lock".
  return it == colours.end() ? QColor(0x2F, 0x8B, 0xF0) : it->second;
}

double DigitWidth(double h) { return h * 0.62; }

// `o` is the top left corner of the digit's box, and the stroke reaches half its width beyond that
// box. A `d` outside 0 to 9 gives an empty path.
QPainterPath DigitOutline(int d, QPointF o, double h, double stroke) {
  const double w = DigitWidth(h);
  // Work in a unit box (0..1 across, 0..1 down) and scale at the end.
  QPainterPath p;
  // Angles are in degrees, counter-clockwise from three o'clock; a negative sweep runs clockwise.
  // Each call lifts the pen and starts a new subpath, while a following quadTo goes on from the
  // arc's end.
  auto arc = [&p](double cx, double cy, double rx, double ry, double start, double sweep) {
    const QRectF r(cx - rx, cy - ry, 2 * rx, 2 * ry);
    p.arcMoveTo(r, start);
    p.arcTo(r, start, sweep);
  };
  switch (d) {
    case 0:
      p.addEllipse(QRectF(0, 0, 1, 1));
      break;
    case 1:
      p.moveTo(0.18, 0.24);
      p.lineTo(0.56, 0.0);
      p.lineTo(0.56, 1.0);
      break;
    case 2:
      arc(0.5, 0.27, 0.48, 0.27, 160, -175);
      // Continues from the arc's end at 160 - 175 = -15 degrees, on the right side of the bowl.
      p.quadTo(0.86, 0.55, 0.0, 1.0);
      p.lineTo(1.0, 1.0);
      break;
    case 3:
      arc(0.48, 0.25, 0.46, 0.25, 155, -245);
      // The upper bowl ends at its lowest point, y = 0.50, and the lower one starts at its top, y
      // = 0.46; the stroke's width closes the small step.
      arc(0.5, 0.73, 0.5, 0.27, 90, -255);
      break;
    case 4:
      p.moveTo(0.74, 1.0);
      p.lineTo(0.74, 0.0);
      p.lineTo(0.0, 0.68);
      p.lineTo(1.0, 0.68);
      break;
    case 5:
      p.moveTo(0.92, 0.0);
      p.lineTo(0.16, 0.0);
      p.lineTo(0.08, 0.45);
      p.quadTo(0.3, 0.36, 0.5, 0.36);
      arc(0.5, 0.67, 0.5, 0.32, 90, -250);
      break;
    case 6:
      p.addEllipse(QRectF(0, 0.38, 1, 0.62));
      // The leftmost point of the bowl (0.38 + 0.31 = 0.69), so the stem grows out of its side.
      // The 9 does the same from its rightmost point.
      p.moveTo(0.0, 0.69);
      p.cubicTo(0.0, 0.2, 0.35, 0.0, 0.82, 0.03);
      break;
    case 7:
      p.moveTo(0.0, 0.0);
      p.lineTo(1.0, 0.0);
      p.lineTo(0.32, 1.0);
      break;
    case 8:
      p.addEllipse(QRectF(0.07, 0.0, 0.86, 0.46));
      p.addEllipse(QRectF(0.0, 0.46, 1.0, 0.54));
      break;
    case 9:
      p.addEllipse(QRectF(0, 0, 1, 0.62));
      p.moveTo(1.0, 0.31);
      p.cubicTo(1.0, 0.8, 0.65, 1.0, 0.18, 0.97);
      break;
    default:
      break;
  }
  QTransform t;
  // Points are scaled first and then shifted. The stroke comes after the scaling, so the line
  // keeps one width although the box is narrower than it is high.
  t.translate(o.x(), o.y()).scale(w, h);
  return StrokeOutline(t.map(p), stroke);
}

QPainterPath PersonShape(const QRectF& r) {
  const double w = r.width();
  const double h = r.height();
  // A round head, a little neck of air, and shoulders as the top of an
  // ellipse reaching the bottom of the box.
  QPainterPath head;
  // The head spans 0.02 to 0.48 of the width below the top and the shoulders start at 0.6, which
  // leaves a neck gap of 0.12. The proportions follow the width, not the height.
  const double radius = w * 0.23;
  head.addEllipse(QPointF(r.center().x(), r.top() + w * 0.25), radius, radius);
  QPainterPath body;
  const double shoulders = r.top() + w * 0.6;
  // For a box at least 0.9 times as high as wide, the ellipse's centre lies on the bottom edge: 14
  // by 17 gives 17 - 8.4 = 8.6, above the minimum of 4.2. In a flatter box the minimum keeps the
  // shoulders round and puts the centre below the box.
  const QRectF torso(r.left(), shoulders, w, 2 * std::max(h - w * 0.6, w * 0.3));
  body.moveTo(torso.left(), r.bottom());
  body.lineTo(torso.left(), torso.center().y());
  body.arcTo(torso, 180, -180);
  body.lineTo(torso.right(), r.bottom());
  body.closeSubpath();
  QPainterPath bottom;
  // Ends exactly at the bottom of the box and is wider by 1 on the other sides, so it only trims
  // what a flat box lets hang below.
  bottom.addRect(QRectF(r.left() - 1, r.top() - 1, w + 2, h + 1));
  return head.united(body.intersected(bottom));
}

}  // namespace taliq::art
