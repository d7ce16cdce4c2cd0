/*
 * Draws animated emblems, message-box icons, a loading spinner and still backgrounds with Qt
 * painter paths and gradients. The animated functions compute positions, angles and opacities from
 * `t` alone and carry nothing from one frame to the next, so frames can be drawn in any order.
 * Within a function the layers are painted from back to front, so the order of the calls is part
 * of the picture. Coordinates are fixed design units around `kCentre`, except for backgrounds,
 * which fill a 512 square, and the spinner, which scales with its arguments. Intro and loop of one
 * motif share a drawing helper, so both show the same shapes.
 */
#include "resources/generator/motifs.h"

#include <QLinearGradient>
#include <QPainterPathStroker>
#include <QPen>
#include <QRadialGradient>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "resources/generator/paint_kit.h"

namespace taliq::art {
namespace {

// Shared centre of the sphere, the update arrows and the round badges. The shield and the warning
// triangle use their own centres.
constexpr QPointF kCentre(128.0, 124.0);

const Palette kTaliqBlue{QColor(0x4F, 0xB3, 0xFF), QColor(0x17, 0x46, 0xB8)};
const Palette kUpdateGreen{QColor(0x6B, 0xDB, 0x93), QColor(0x13, 0x86, 0x4C)};
const Palette kInstallViolet{QColor(0x9C, 0x8C, 0xFF), QColor(0x45, 0x35, 0xC4)};
const Palette kShieldGold{QColor(0xFF, 0xD7, 0x6E), QColor(0xE0, 0x86, 0x00)};
const Palette kErrorRed{QColor(0xFF, 0x77, 0x72), QColor(0xC4, 0x1B, 0x2A)};
const Palette kWarningAmber{QColor(0xFF, 0xD8, 0x66), QColor(0xF0, 0x88, 0x00)};
const Palette kQuestionBlue{QColor(0x66, 0xB2, 0xFF), QColor(0x1D, 0x5C, 0xCC)};
const Palette kFilesOrange{QColor(0xFF, 0xBE, 0x55), QColor(0xEC, 0x72, 0x16)};
const Palette kMediaPurple{QColor(0xD0, 0x7C, 0xFF), QColor(0x66, 0x28, 0xC6)};
const Palette kConnectTeal{QColor(0x4C, 0xE6, 0xCB), QColor(0x0B, 0x86, 0x7E)};

// Both take turns, not radians: Sin(0.25) is 1. A term built on Sin(t) or Cos(t) therefore repeats
// whenever t grows by 1.
double Sin(double turns) { return std::sin(2.0 * kPi * turns); }
double Cos(double turns) { return std::cos(2.0 * kPi * turns); }

// The first `fraction` of a polyline, by length.
QPainterPath PartialPolyline(const std::vector<QPointF>& points, double fraction) {
  double total = 0;
  for (size_t i = 1; i < points.size(); ++i) total += QLineF(points[i - 1], points[i]).length();
  // For `kShieldCheck` the segments measure about 36.1 and 68.8, 104.8 in all. A fraction of 0.5
  // leaves 52.4: the first segment is drawn whole, and 16.3 of the second, ending near (129.7,
  // 139.6).
  double left = total * Clamp01(fraction);
  // Needs at least one point, since front() of an empty vector is undefined.
  QPainterPath path(points.front());
  for (size_t i = 1; i < points.size() && left > 0; ++i) {
    const QLineF seg(points[i - 1], points[i]);
    // A repeated point gives a segment of length 0, which lands in this branch because `left` is
    // above 0 in the loop, so the division below does not see a zero length.
    if (seg.length() <= left) {
      path.lineTo(points[i]);
      left -= seg.length();
    } else {
      path.lineTo(seg.pointAt(left / seg.length()));
      left = 0;
    }
  }
  return path;
}

// Scales the painter about the picture's centre.
void ScaleAbout(QPainter& p, QPointF c, double s) {
  // Painter transforms act in reverse order of the calls: `c` moves to the origin, the scale is
  // applied, and `c` moves back, so `c` stays in place. The change remains on the painter, so
  // callers wrap this in save() and restore().
  p.translate(c);
  p.scale(s, s);
  p.translate(-c);
}

// ---- Taliq emblem: a sphere with three satellites on a tilted orbit.

void DrawSatellite(QPainter& p, QPointF at, double r, double light) {
  Glow(p, at, r * 2.4, QColor(0xBF, 0xEA, 0xFF), 0.45 * light);
  // The gradient's centre lies up and to the left of the ball's, which puts the white highlight
  // there and makes the disc look round.
  QRadialGradient g(at - QPointF(r * 0.35, r * 0.4), r * 1.3);
  g.setColorAt(0.0, Qt::white);
  g.setColorAt(1.0, Mix(QColor(0x9F, 0xDC, 0xFF), Qt::white, 0.4 * light));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(at, r, r);
}

}  // namespace

void TaliqEmblem(QPainter& p, double t) {
  DrawTile(p, kTaliqBlue);
  constexpr double rx = 74, ry = 26, tilt = -22;
  const QRectF orbit(-rx, -ry, 2 * rx, 2 * ry);
  struct Sat {
    QPointF at;
    double r, depth;
  };
  std::array<Sat, 3> sats;
  // Maps a flat ellipse around the origin to the tilted orbit: the rotation is applied first, then
  // the move to `kCentre`. The same frame places the satellites and draws the ring, so they stay
  // on it.
  const QTransform frame = QTransform().translate(kCentre.x(), kCentre.y()).rotate(tilt);
  for (int k = 0; k < 3; ++k) {
    const double a = t + k / 3.0;
    const double depth = Sin(a);  // > 0: in front of the sphere
    // `depth` serves three purposes: it offsets the satellite down the orbit's short axis, since y
    // grows downwards, sets its radius from 6 (far) to 12 (near), and decides on which side of the
    // sphere it is painted.
    sats[k] = {frame.map(QPointF(rx * Cos(a), ry * depth)), 9.0 + 3.0 * depth, depth};
  }

  p.save();
  p.setTransform(frame, true);
  p.setPen(QPen(WithAlpha(Qt::white, 0.32), 4.0));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(orbit);
  p.restore();
  // Satellites at the back are painted before the sphere so that it can cover them; the loop after
  // the sphere takes the rest. The tests `<= 0` and `> 0` split them so that each is drawn exactly
  // once. Brightness runs from 0.6 at depth -1 to 1.0 at depth 1.
  for (const Sat& s : sats) {
    if (s.depth <= 0) DrawSatellite(p, s.at, s.r, 0.6 + 0.4 * (1 + s.depth) / 2);
  }

  // The radius swings between about 36.3 and 39.7, in step with the glow below, which swings
  // between 0.20 and 0.50.
  const double pulse = 1.0 + 0.045 * Sin(t);
  const double r = 38.0 * pulse;
  Glow(p, kCentre, r * 2.0, QColor(0xA8, 0xE4, 0xFF), 0.35 + 0.15 * Sin(t));
  QPainterPath sphere;
  sphere.addEllipse(kCentre, r, r);
  DrawSoftShadow(p, sphere, QPointF(0, 5), 10, WithAlpha(QColor(0x0A, 0x1E, 0x5C), 0.45));
  QRadialGradient body(kCentre - QPointF(r * 0.38, r * 0.45), r * 1.5);
  body.setColorAt(0.0, Qt::white);
  body.setColorAt(0.45, QColor(0xC9, 0xEC, 0xFF));
  body.setColorAt(1.0, QColor(0x3F, 0x9C, 0xF5));
  p.fillPath(sphere, body);

  p.save();
  p.setTransform(frame, true);
  QPainterPath front;
  // Qt counts arc angles counter-clockwise from three o'clock, so 180 to 360 passes through the
  // bottom. That is the half where `depth` is positive; redrawing it over the sphere makes the
  // ring pass in front.
  front.arcMoveTo(orbit, 180);
  front.arcTo(orbit, 180, 180);
  p.strokePath(front, QPen(WithAlpha(Qt::white, 0.8), 4.5, Qt::SolidLine, Qt::RoundCap));
  p.restore();
  for (const Sat& s : sats) {
    if (s.depth > 0) DrawSatellite(p, s.at, s.r, 0.6 + 0.4 * (1 + s.depth) / 2);
  }
}

// ---- Update: two arrows chasing each other around a circle.

namespace {

// Draws two equal arrows half a turn apart, each an arc with a triangular head at its leading end.
// `rotation` is in degrees and turns both; `sweep_fraction` sets how much of the 118 degree arc
// has grown, and at 0 or below nothing is drawn.
void DrawUpdateArrows(QPainter& p, double rotation, double sweep_fraction, double opacity) {
  if (sweep_fraction <= 0) return;
  constexpr double R = 54, width = 20;
  const double sweep = 118.0 * sweep_fraction;
  p.save();
  p.translate(kCentre);
  p.rotate(rotation);
  for (int k = 0; k < 2; ++k) {
    const double start = 150.0 + 180.0 * k;
    // Decreasing angles run clockwise in Qt. At full sweep the first arrow goes from 150 to 32
    // degrees and the second from 330 to 212.
    const double end = start - sweep;
    QPainterPath arc;
    const QRectF box(-R, -R, 2 * R, 2 * R);
    arc.arcMoveTo(box, start);
    arc.arcTo(box, start, -sweep);
    StrokeWhite(p, arc, width, opacity);

    // Radians here, for std::sin and std::cos. The y terms are negated because Qt's arc angles
    // count upwards while y grows downwards.
    const double phi = end * kPi / 180.0;
    const QPointF tip_base(R * std::cos(phi), -R * std::sin(phi));
    // The unit tangent at the arc's end in the clockwise direction, so the head points the way the
    // arrow travels; `radial` is perpendicular to it and spreads the head's base.
    const QPointF along(std::sin(phi), std::cos(phi));
    const QPointF radial(std::cos(phi), -std::sin(phi));
    // The head grows faster than the arc and has its full size at two thirds of the sweep.
    const double head = 34.0 * std::min(1.0, sweep_fraction * 1.5);
    QPainterPath arrow;
    arrow.moveTo(tip_base + along * (head * 0.9));
    arrow.lineTo(tip_base + radial * (head * 0.72));
    arrow.lineTo(tip_base - radial * (head * 0.72));
    arrow.closeSubpath();
    // Stroking the triangle with round joins and uniting it with its own area gives a solid head
    // with rounded corners, 2.5 units larger all round.
    QPainterPathStroker round;
    round.setWidth(5);
    round.setJoinStyle(Qt::RoundJoin);
    const QPainterPath head_shape = round.createStroke(arrow).united(arrow);
    p.fillPath(head_shape.translated(0, width * 0.18), WithAlpha(Qt::black, 0.16 * opacity));
    p.fillPath(head_shape, WithAlpha(Qt::white, opacity));
  }
  p.restore();
}

}  // namespace

void UpdateIntro(QPainter& p, double t) {
  const double grow = EaseOutBack(t / 0.55);
  const double fade = Clamp01(t / 0.25);
  p.save();
  // The opacity and the scale apply to the tile alone; restore() ends both before the glow and the
  // arrows are drawn.
  p.setOpacity(fade);
  ScaleAbout(p, kCentre, 0.55 + 0.45 * grow);
  DrawTile(p, kUpdateGreen);
  p.restore();
  Glow(p, kCentre, 86, QColor(0xD9, 0xFF, 0xE6), 0.18 * Clamp01((t - 0.3) / 0.4));
  const double arrows = EaseInOut((t - 0.35) / 0.65);
  // The arrows turn from -120 degrees towards 0 while they grow. With `arrows` at 1 they stand at
  // rotation 0 and full sweep, the pose from which UpdateLoop starts at t = 0.
  DrawUpdateArrows(p, -120.0 * (1.0 - arrows), arrows, Clamp01((t - 0.3) / 0.2));
}

// `turns` must be whole for t = 1 to match t = 0. Half a turn would swap the arrows, but the
// shadow offset of the heads turns with the painter and would point the other way.
void UpdateLoop(QPainter& p, double t, double turns) {
  DrawTile(p, kUpdateGreen);
  Glow(p, kCentre, 86, QColor(0xD9, 0xFF, 0xE6), 0.18 + 0.12 * Bump(Wrap(t * turns * 2)));
  DrawUpdateArrows(p, 360.0 * turns * t, 1.0, 1.0);
}

// ---- Install: an arrow that drops into a tray.

void InstallLoop(QPainter& p, double t, int cycles) {
  DrawTile(p, kInstallViolet);
  const double ph = Wrap(t * cycles);
  // The tray's glow begins at 0.62 of the cycle, while the arrow is fading out between 0.60 and
  // 0.72, so the light seems to answer the landing.
  const double landed = ph > 0.62 ? Bump((ph - 0.62) / 0.38) : 0.0;
  Glow(p, QPointF(128, 168), 70, QColor(0xE4, 0xDD, 0xFF), 0.15 + 0.45 * landed);

  QPainterPath tray;
  tray.moveTo(72, 148);
  tray.lineTo(72, 170);
  tray.quadTo(72, 182, 84, 182);
  tray.lineTo(172, 182);
  tray.quadTo(184, 182, 184, 170);
  tray.lineTo(184, 148);
  StrokeWhite(p, tray, 15);

  const double travel = EaseInOut(ph / 0.7);
  // The product of two ramps: full strength from 0.12 to 0.60 of the cycle, and 0 at the start and
  // from 0.72 on.
  const double alpha = Clamp01(ph / 0.12) * Clamp01((0.72 - ph) / 0.12);
  if (alpha > 0) {
    // The offset runs from -40 to 24, which takes the arrow's tip from y = 92 to y = 156.
    const double y = -40 + 64 * travel;
    p.save();
    // The clip ends at y = 164, above the tray floor, whose 15 wide stroke around y = 182 begins
    // at 174.5, so the arrow does not paint over the floor.
    p.setClipRect(QRectF(0, 28, kBox, 136));
    QPainterPath shaft;
    shaft.moveTo(128, 62 + y);
    shaft.lineTo(128, 118 + y);
    StrokeWhite(p, shaft, 17, alpha);
    QPainterPath head;
    head.moveTo(98, 102 + y);
    head.lineTo(128, 132 + y);
    head.lineTo(158, 102 + y);
    StrokeWhite(p, head, 17, alpha);
    p.restore();
  }
  // Sparks that rise from the tray as the arrow lands.
  for (int k = 0; k < 3; ++k) {
    // Sparks start 0.04 of a cycle apart from left to right. A value of 0 means not yet started
    // and 1 means burnt out; neither is drawn.
    const double s = Clamp01((ph - 0.66 - 0.04 * k) / 0.3);
    if (s <= 0 || s >= 1) continue;
    const QPointF at(104 + 24 * k, 168 - 34 * EaseOutCubic(s));
    Glow(p, at, 9 * (1 - s) + 2, Qt::white, 0.9 * (1 - s));
  }
}

// ---- Permission: a shield with a check mark.

namespace {

// The outline runs clockwise from the top point. The left side mirrors the right about x = 128, so
// a changed x on one side needs 256 - x on the other. Its height runs from 36 to 218, hence the
// centre (128, 127) used for scaling and glow.
QPainterPath ShieldPath() {
  QPainterPath s;
  s.moveTo(128, 36);
  s.cubicTo(154, 55, 178, 61, 202, 61);
  s.cubicTo(204, 140, 178, 192, 128, 218);
  s.cubicTo(78, 192, 52, 140, 54, 61);
  s.cubicTo(78, 61, 102, 55, 128, 36);
  s.closeSubpath();
  return s;
}

const std::vector<QPointF> kShieldCheck = {{94, 126}, {119, 152}, {164, 100}};

// Layers from back to front: shadow, body, bevel line, moving band of light, check mark.
// `check_fraction` is the drawn share of the check, `sweep` the band's position across the shield,
// and `lift` the height in units by which the shield floats.
void DrawShield(QPainter& p, double check_fraction, double sweep, double lift) {
  p.save();
  p.translate(0, -lift);
  const QPainterPath shield = ShieldPath();
  // The painter has already moved up by `lift`, so adding it to the offset keeps the shadow in
  // place while the shield rises; only its blur widens.
  DrawSoftShadow(p, shield, QPointF(0, 8 + lift), 16 + lift, WithAlpha(Qt::black, 0.36));
  FillGlossy(p, shield, shield.boundingRect(), kShieldGold, 0.45);
  // Inner bevel.
  QPainterPath inner = ShieldPath();
  QTransform shrink;
  shrink.translate(128, 127).scale(0.84, 0.84).translate(-128, -127);
  inner = shrink.map(inner);
  p.strokePath(inner, QPen(WithAlpha(Qt::white, 0.35), 3));
  // Values outside this range switch the band off; callers pass -1 for that.
  if (sweep > -0.5 && sweep < 1.5) {
    p.save();
    // Intersecting keeps any clip the painter already had and confines the band to the shield.
    p.setClipPath(shield, Qt::IntersectClip);
    const double x = 20 + 220 * sweep;
    QLinearGradient band(QPointF(x - 40, 0), QPointF(x + 40, 0));
    band.setColorAt(0.0, WithAlpha(Qt::white, 0));
    band.setColorAt(0.5, WithAlpha(Qt::white, 0.55));
    band.setColorAt(1.0, WithAlpha(Qt::white, 0));
    // Tilts the band by 20 degrees about its own middle. The rectangle is 340 high so that its
    // ends stay outside the shield when tilted.
    p.translate(x, 127);
    p.rotate(20);
    p.translate(-x, -127);
    p.fillRect(QRectF(x - 40, -40, 80, 340), band);
    p.restore();
  }
  if (check_fraction > 0) StrokeWhite(p, PartialPolyline(kShieldCheck, check_fraction), 20);
  p.restore();
}

}  // namespace

void UacIntro(QPainter& p, double t) {
  const double grow = EaseOutBack(t / 0.6);
  p.save();
  p.setOpacity(Clamp01(t / 0.2));
  ScaleAbout(p, QPointF(128, 127), 0.35 + 0.65 * grow);
  DrawShield(p, EaseInOut((t - 0.45) / 0.55), -1, 0);
  p.restore();
}

void UacLoop(QPainter& p, double t, int cycles) {
  const double ph = Wrap(t * cycles);
  const double lift = 4.0 * Bump(ph);
  Glow(p, QPointF(128, 127), 112, QColor(0xFF, 0xE6, 0xA8), 0.22 * Bump(ph));
  // The band crosses in the first 0.55 of the cycle, its middle going from x = -46 to x = 306.
  // Both ends lie clear of the shield (x from 54 to 202), so the switch to -1 causes no visible
  // jump.
  DrawShield(p, 1.0, ph < 0.55 ? -0.3 + 1.6 * EaseInOut(ph / 0.55) : -1, lift);
}

// ---- Message-box icons.

void ErrorIcon(QPainter& p, double t) {
  // Two ripples half a cycle apart: at t = 0.25 their phases are 0.25 and 0.75.
  for (double k : {0.0, 0.5})
    DrawRipple(p, kCentre, 88, 118, Wrap(t + k), QColor(0xFF, 0x5A, 0x5F, 150));
  DrawBadge(p, kCentre, 92, kErrorRed);
  p.save();
  // Only the cross is scaled, twice per loop; the badge is already painted and stays still.
  ScaleAbout(p, kCentre, 1.0 + 0.05 * Bump(Wrap(t * 2)));
  StrokeWhite(p, CrossPath(kCentre, 74), 24);
  p.restore();
}

void WarningIcon(QPainter& p, double t) {
  Glow(p, QPointF(128, 140), 126, QColor(0xFF, 0xC8, 0x3C), 0.18 + 0.22 * Bump(t));
  QPainterPath triangle;
  triangle.moveTo(128, 46);
  triangle.lineTo(212, 196);
  triangle.lineTo(44, 196);
  triangle.closeSubpath();
  QPainterPathStroker round;
  // A 40 wide stroke adds 20 units on each side, so the sign is that much larger than the corners
  // above. simplified() merges the overlapping contours into one outline.
  round.setWidth(40);
  round.setJoinStyle(Qt::RoundJoin);
  const QPainterPath shape = round.createStroke(triangle).united(triangle).simplified();
  DrawSoftShadow(p, shape, QPointF(0, 7), 14, WithAlpha(Qt::black, 0.34));
  FillGlossy(p, shape, shape.boundingRect(), kWarningAmber, 0.45);
  // Two hops per loop, the second at 0.4 of the height: 6 units, then 2.4, where Bump is 1. The
  // factor changes at t = 0.5, just where the hop's phase starts again.
  const double hop = -6.0 * Bump(Wrap(t * 2)) * (t < 0.5 ? 1.0 : 0.4);
  QPainterPath bar;
  bar.moveTo(128, 96 + hop);
  bar.lineTo(128, 152 + hop);
  StrokeWhite(p, bar, 22);
  QPainterPath dot;
  dot.addEllipse(QPointF(128, 184 + hop * 0.5), 12.5, 12.5);
  p.fillPath(dot.translated(0, 4), WithAlpha(Qt::black, 0.16));
  p.fillPath(dot, Qt::white);
}

void QuestionIcon(QPainter& p, double t) {
  DrawRipple(p, kCentre, 88, 118, t, QColor(0x6C, 0xB8, 0xFF, 140));
  DrawBadge(p, kCentre, 92, kQuestionBlue);
  p.save();
  // The pivot lies 2 units below the dot's centre, so the hook swings by up to 9 degrees each way
  // while the dot hardly moves.
  const QPointF pivot(128, 176);
  p.translate(pivot);
  p.rotate(9.0 * Sin(t));
  p.translate(-pivot);
  StrokeWhite(p, QuestionMarkPath(QPointF(128, 122), 116), 21);
  QPainterPath dot;
  dot.addEllipse(QPointF(128, 174), 12, 12);
  p.fillPath(dot.translated(0, 4), WithAlpha(Qt::black, 0.16));
  p.fillPath(dot, Qt::white);
  p.restore();
}

// ---- Application emblems.

void FilesEmblem(QPainter& p, double t, int cycles) {
  DrawTile(p, kFilesOrange);
  const double ph = Wrap(t * cycles);

  QPainterPath back;
  back.moveTo(62, 90);
  back.quadTo(62, 78, 74, 78);
  back.lineTo(106, 78);
  back.lineTo(118, 90);
  back.lineTo(182, 90);
  back.quadTo(194, 90, 194, 102);
  back.lineTo(194, 176);
  back.lineTo(62, 176);
  back.closeSubpath();
  p.fillPath(back, WithAlpha(Qt::white, 0.55));

  static const std::array<QColor, 3> kStripe = {QColor(0x4F, 0xA8, 0xF7), QColor(0x5C, 0xCB, 0x8A),
                                                QColor(0xF0, 0x6A, 0x7A)};
  for (int k = 0; k < 3; ++k) {
    // Sheets start 0.18 of a cycle apart and take 0.55 each, so the last one runs from 0.36 to
    // 0.91 and is back before the cycle ends.
    const double rise = Bump(Clamp01((ph - 0.18 * k) / 0.55));
    const double x = 84 + 30 * k;
    const double y = 98 - 40 * rise;
    p.save();
    // Turns the sheet about a point near its foot, which fans the tops out: the left sheet leans
    // left, the middle stays upright, the right leans right.
    p.translate(x + 27, y + 60);
    p.rotate((k - 1) * 7.0 * rise);
    p.translate(-(x + 27), -(y + 60));
    QPainterPath sheet;
    sheet.addRoundedRect(QRectF(x, y, 54, 70), 7, 7);
    DrawSoftShadow(p, sheet, QPointF(0, 3), 6, WithAlpha(Qt::black, 0.18));
    p.fillPath(sheet, QColor(0xFD, 0xFD, 0xFF));
    p.fillRect(QRectF(x + 9, y + 10, 36, 7), kStripe[k]);
    for (int line = 0; line < 3; ++line) {
      p.fillRect(QRectF(x + 9, y + 24 + 10 * line, line == 2 ? 22 : 36, 4),
                 QColor(0xC9, 0xCF, 0xDA));
    }
    p.restore();
  }

  // Painted last to hide the sheets' feet. At a `rise` of 1 a sheet spans y = 58 to 128, so its
  // foot is still below this panel's edge at 108.
  QPainterPath front;
  front.moveTo(56, 118);
  front.quadTo(56, 108, 68, 108);
  front.lineTo(188, 108);
  front.quadTo(200, 108, 200, 118);
  front.lineTo(194, 174);
  front.quadTo(192, 184, 182, 184);
  front.lineTo(74, 184);
  front.quadTo(64, 184, 62, 174);
  front.closeSubpath();
  // The negative offset throws the shadow upwards, onto the sheets and the back of the folder.
  DrawSoftShadow(p, front, QPointF(0, -3), 8, WithAlpha(QColor(0x80, 0x30, 0x00), 0.25));
  QLinearGradient g(QPointF(0, 108), QPointF(0, 184));
  g.setColorAt(0, QColor(0xFF, 0xFF, 0xFF, 250));
  g.setColorAt(1, QColor(0xFF, 0xF1, 0xDC, 250));
  p.fillPath(front, g);
}

void MediaEmblem(QPainter& p, double t) {
  DrawTile(p, kMediaPurple);
  const double beat = Bump(Wrap(t * 2));
  QPainterPath play;
  play.moveTo(78, 88);
  play.lineTo(134, 124);
  play.lineTo(78, 160);
  play.closeSubpath();
  QPainterPathStroker round;
  round.setWidth(16);
  round.setJoinStyle(Qt::RoundJoin);
  QPainterPath shape = round.createStroke(play).united(play);
  p.save();
  ScaleAbout(p, QPointF(100, 124), 1.0 + 0.05 * beat);
  p.fillPath(shape.translated(0, 4), WithAlpha(Qt::black, 0.16));
  p.fillPath(shape, Qt::white);
  p.restore();
  for (int k = 0; k < 3; ++k) {
    const double r = 34 + 20 * k;
    // Each arc lags the one inside it by 0.16 of a beat, so the light travels outwards; the
    // innermost shares the play sign's phase. The argument can be negative (-0.32 for k = 2 at t =
    // 0), so Wrap has to handle that.
    const double wave = Bump(Wrap(t * 2 - 0.16 * k));
    QPainterPath arc;
    const QRectF box(120 - r, 124 - r, 2 * r, 2 * r);
    // From 40 degrees above to 40 below three o'clock, so the arcs open to the right of the play
    // sign.
    arc.arcMoveTo(box, 40);
    arc.arcTo(box, 40, -80);
    StrokeWhite(p, arc, 11, 0.35 + 0.65 * wave);
  }
}

void ConnectEmblem(QPainter& p, double t) {
  DrawTile(p, kConnectTeal);
  auto person = [&](QPointF head, double scale) {
    QPainterPath body;
    body.addEllipse(head, 19 * scale, 19 * scale);
    QPainterPath shoulders;
    const QRectF torso(head.x() - 36 * scale, head.y() + 26 * scale, 72 * scale, 64 * scale);
    // Starts at the ellipse's 180 degree point, where the arc begins, so no extra line is added.
    // The arc goes over the top, and closing it leaves the upper half of the ellipse as shoulders.
    shoulders.moveTo(torso.left(), torso.center().y());
    shoulders.arcTo(torso, 180, -180);
    shoulders.closeSubpath();
    body = body.united(shoulders);
    p.fillPath(body.translated(0, 4), WithAlpha(Qt::black, 0.16));
    p.fillPath(body, Qt::white);
  };
  person(QPointF(82, 94), 1.0);
  person(QPointF(174, 94), 1.0);

  QPainterPath link;
  link.moveTo(106, 84);
  link.quadTo(128, 62, 150, 84);
  p.strokePath(link, QPen(WithAlpha(Qt::white, 0.55), 5, Qt::DotLine, Qt::RoundCap));
  // Goes 0, 1, 0 as t goes 0, 0.5, 1: the dot crosses and returns, slowing at both ends. The value
  // stays within 0 to 1, as pointAtPercent requires.
  const double s = 0.5 - 0.5 * Cos(t);
  const QPointF dot = link.pointAtPercent(s);
  Glow(p, dot, 18, QColor(0xE6, 0xFF, 0xF8), 0.9);
  p.setBrush(Qt::white);
  p.setPen(Qt::NoPen);
  p.drawEllipse(dot, 5.5, 5.5);
}

// ---- Loader: a ring of spokes whose light runs round clockwise.

namespace {

// Neutral blue-grey, mid-bright: dark enough for white pages, light enough
// for the dark glass of the media windows.
const QColor kSpinnerHead(0x4A, 0x9B, 0xF0);
const QColor kSpinnerTail(0x8C, 0x99, 0xA9);

// The spinner alone in a `side` x `side` picture.
QImage SpinnerImage(double t, int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter q(&image);
  q.setRenderHint(QPainter::Antialiasing);
  // Twelve spokes crowd into a blur below about 32 pixels; eight stay apart.
  const int spokes = side < 32 ? 8 : 12;
  const double width = std::max(2.0, side * 0.085);
  // Half the width is taken off here and added to `inner`, because round caps reach that far past
  // a line's ends. The visible spoke thus ends at 0.46 of the side.
  const double outer = side * 0.46 - width / 2;
  const double inner = side * (spokes == 12 ? 0.24 : 0.22) + width / 2;
  const QPointF centre(side / 2.0, side / 2.0);
  for (int k = 0; k < spokes; ++k) {
    const double at = static_cast<double>(k) / spokes;
    // How far this spoke lies behind the light, in turns. The light moves
    // continuously: a spoke fades over most of a turn and brightens over the
    // last spoke's width before the light reaches it, so the total glow stays
    // even between the frames that sit exactly on a spoke.
    const double behind = Wrap(t - at);
    const double lead = 1.0 / spokes;
    // The branches meet at 0 where `behind` is 1 - lead, and both the brightening end and the
    // fading start are 1, so no spoke jumps. With 12 spokes, 0.5 behind gives about 0.33 and so an
    // alpha of about 0.53.
    const double fresh = behind > 1.0 - lead ? (behind - (1.0 - lead)) / lead
                                             : std::pow(1.0 - behind / (1.0 - lead), 1.4);
    // Spoke 0 points straight up, and the rest follow clockwise.
    const QPointF dir(Sin(at), -Cos(at));
    const QLineF spoke(centre + dir * inner, centre + dir * outer);
    const double alpha = 0.30 + 0.70 * fresh;
    // A pale rim under the brighter spokes lifts them off dark backgrounds
    // and vanishes on light ones.
    q.setPen(QPen(WithAlpha(Qt::white, 0.28 * fresh * fresh), width + std::max(1.0, side * 0.03),
                  Qt::SolidLine, Qt::RoundCap));
    q.drawLine(spoke);
    q.setPen(QPen(WithAlpha(Mix(kSpinnerTail, kSpinnerHead, fresh * fresh), alpha), width,
                  Qt::SolidLine, Qt::RoundCap));
    q.drawLine(spoke);
  }
  return image;
}

}  // namespace

void LoadingSpinner(QPainter& p, double t, int width, int height) {
  const QImage spinner = SpinnerImage(t, width);
  p.drawImage(QPointF(0, 0), spinner);
  // The reflection gets the space under the square spinner, but no more than the spinner's own
  // height: 64 x 96 leaves 32 rows, and a height equal to `width` leaves none.
  const int below = std::min(height - width, width);
  if (below <= 0) return;
  QImage reflection = spinner.mirrored(false, true);
  {
    // The inner scope ends this painter before the image it paints on is drawn.
    QPainter q(&reflection);
    // DestinationIn keeps the image's colours and multiplies them by the gradient's alpha, so the
    // reflection fades from 0.22 at the mirror line to nothing at `below`.
    q.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    QLinearGradient fade(QPointF(0, 0), QPointF(0, below));
    fade.setColorAt(0.0, WithAlpha(Qt::black, 0.22));
    fade.setColorAt(1.0, WithAlpha(Qt::black, 0.0));
    q.fillRect(QRectF(0, 0, width, width), fade);
  }
  p.drawImage(QPointF(0, width), reflection, QRectF(0, 0, width, below));
}

// ---- Backgrounds.

namespace {

struct BackgroundScheme {
  QColor from, to, accent;
};

const std::array<BackgroundScheme, 6> kBackgrounds = {{
    {QColor(0xB6, 0xDE, 0xFF), QColor(0x4A, 0x8B, 0xDB), QColor(0xE8, 0xF6, 0xFF)},
    {QColor(0xC4, 0xF4, 0xE6), QColor(0x34, 0xA8, 0x9F), QColor(0xF0, 0xFF, 0xF8)},
    {QColor(0xFF, 0xDC, 0xB4), QColor(0xF0, 0x6E, 0x8A), QColor(0xFF, 0xF4, 0xE2)},
    {QColor(0xE6, 0xD0, 0xFD), QColor(0x84, 0xA8, 0xF0), QColor(0xFA, 0xF2, 0xFF)},
    {QColor(0xDC, 0xE3, 0xE8), QColor(0x63, 0x74, 0x86), QColor(0xF5, 0xF8, 0xFA)},
    {QColor(0xDD, 0xF7, 0x9E), QColor(0x4E, 0xAE, 0x74), QColor(0xF8, 0xFF, 0xE8)},
}};

// Small deterministic generator, so every build draws the same background.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
  double Next() {
    // Unsigned arithmetic wraps modulo 2^32 by definition. The upper 24 bits divided by 2^24 give
    // a value from 0 up to, but not including, 1.
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) / 16777216.0;
  }

 private:
  uint32_t state_;
};

}  // namespace

void Background(QPainter& p, int variant) {
  // Variants 1 to 6 select the schemes in order and 7 starts again at the first. The cast to an
  // unsigned type before the remainder keeps the index in range even for 0.
  const BackgroundScheme& s = kBackgrounds[static_cast<size_t>(variant - 1) % kBackgrounds.size()];
  constexpr double W = 512;
  QLinearGradient base(QPointF(0, 0), QPointF(W, W));
  base.setColorAt(0.0, s.from);
  base.setColorAt(1.0, s.to);
  p.fillRect(QRectF(0, 0, W, W), base);

  // Blobs, waves and dots all draw from this one sequence, so adding, removing or moving a Next()
  // call changes everything painted after it.
  Lcg rng(static_cast<uint32_t>(variant));
  for (int k = 0; k < 9; ++k) {
    const QPointF c(rng.Next() * W, rng.Next() * W);
    const double r = 90 + rng.Next() * 170;
    const QColor tint = k % 3 == 0 ? s.to : s.accent;
    Glow(p, c, r, tint, 0.18 + 0.22 * rng.Next());
  }

  for (int k = 0; k < 3; ++k) {
    // Each further wave sits lower, is longer and is fainter: base lines near 230, 317 and 404,
    // accent alphas 0.20, 0.16 and 0.12.
    const double y0 = W * (0.45 + 0.17 * k);
    const double amp = 26 + 18 * rng.Next();
    const double phase = rng.Next();
    QPainterPath wave;
    wave.moveTo(0, W);
    // The bound repeats `W`, and the step of 8 divides it evenly, so the last point falls exactly
    // on the right edge before the shape closes along the bottom.
    for (int x = 0; x <= 512; x += 8) {
      wave.lineTo(x, y0 + amp * Sin(phase + x / (W * (0.8 + 0.3 * k))));
    }
    wave.lineTo(W, W);
    wave.closeSubpath();
    QLinearGradient g(QPointF(0, y0 - amp), QPointF(0, W));
    g.setColorAt(0.0, WithAlpha(s.accent, 0.20 - 0.04 * k));
    g.setColorAt(1.0, WithAlpha(s.accent, 0.02));
    p.fillPath(wave, g);
  }

  // A light sparkle of bokeh dots.
  for (int k = 0; k < 14; ++k) {
    const QPointF c(rng.Next() * W, rng.Next() * W * 0.7);
    Glow(p, c, 6 + rng.Next() * 16, Qt::white, 0.25 + 0.3 * rng.Next());
  }

  // Clear within 0.6 of the radius, about 240 units, then darkening towards the corners. The
  // centre lies above the middle, so the lower corners turn out darker than the upper ones.
  QRadialGradient vignette(QPointF(W / 2, W * 0.42), W * 0.78);
  vignette.setColorAt(0.6, WithAlpha(Qt::black, 0.0));
  vignette.setColorAt(1.0, WithAlpha(Qt::black, 0.16));
  p.fillRect(QRectF(0, 0, W, W), vignette);
}

}  // namespace taliq::art
