/*
 * Paints the frames of a numbered badge, a connection ring, menu icons, an account picture and the
 * page tiles. Each public function turns the phase into a scale, brightness, angle or offset and
 * hands it to the paint kit or to a local helper. The badge's intro and loop share one helper, as
 * do the menu icon's hover and press, so their frames match where one sequence gives way to
 * another. No state is kept between calls, but pen and brush may be left changed on the painter.
 */
#include "resources/generator/suite_motifs.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QTransform>
#include <cmath>

#include "resources/generator/glyphs.h"
#include "resources/generator/paint_kit.h"

namespace taliq::art {
namespace {

constexpr QPointF kMid(128.0, 128.0);

const Palette kBadgeRed{QColor(0xFF, 0x6B, 0x6B), QColor(0xD1, 0x1F, 0x32)};
const Palette kAccountBlue{QColor(0x5C, 0xB8, 0xFF), QColor(0x1B, 0x5F, 0xD0)};
const Palette kLocationTeal{QColor(0x4C, 0xE0, 0xC8), QColor(0x0E, 0x8A, 0x80)};
const Palette kAudioViolet{QColor(0xB0, 0x8C, 0xFF), QColor(0x55, 0x36, 0xD0)};
const Palette kDisplayBlue{QColor(0x6C, 0xC4, 0xFF), QColor(0x1D, 0x6F, 0xD6)};
const Palette kProfileOrange{QColor(0xFF, 0xB8, 0x6C), QColor(0xE0, 0x62, 0x1E)};
const Palette kUpdateGreen{QColor(0x8E, 0xE8, 0x7A), QColor(0x2A, 0x9A, 0x3C)};
const Palette kSoundDisplayPink{QColor(0xFF, 0x8C, 0xC8), QColor(0xC2, 0x2E, 0x7E)};

// A glyph of glyphs.h centred at `c`, `size` units square.
QPainterPath GlyphAt(const QString& name, QPointF c, double size) {
  QTransform t;
  // Points are scaled first and translated afterwards, as each QTransform call applies before the
  // earlier ones. With size 200 at the middle, the glyph box covers 28 to 228 on both axes.
  t.translate(c.x() - size / 2, c.y() - size / 2).scale(size / kGlyphBox, size / kGlyphBox);
  return t.map(IconGlyph(name));
}

// Scales about the centre by moving it to the origin and back. The white rim reaches 104 + 8 = 112
// units, so even the intro's peak scale of about 1.07 keeps it within the box, at roughly 120.
void DrawBadge(QPainter& p, double scale, double glow, int digit) {
  p.save();
  p.translate(kMid);
  p.scale(scale, scale);
  p.translate(-kMid);
  Glow(p, kMid, 126, QColor(0xFF, 0x80, 0x80), glow);
  QPainterPath disc;
  disc.addEllipse(kMid, 104, 104);
  FillGlossy(p, disc, disc.boundingRect(), kBadgeRed, 0.5);
  p.strokePath(disc, QPen(QColor(255, 255, 255, 235), 16));
  const double h = 122;
  // The width is taken from DigitWidth so that the digit's box is centred on the disc.
  const QPainterPath d = DigitOutline(digit, QPointF(128 - DigitWidth(h) / 2, 128 - h / 2), h, 30);
  p.fillPath(d.translated(0, 5), WithAlpha(Qt::black, 0.18));
  p.fillPath(d, Qt::white);
  p.restore();
}

// An unrecognised name falls back to the single person.
QString MenuGlyph(const QString& which) {
  if (which == "groups") return "people";
  if (which == "history") return "history";
  return "person";
}

// The menu icon at light `level` (0 at rest, 1 lit) and scale `scale`.
void DrawMenuIcon(QPainter& p, const QString& which, double level, double scale) {
  Glow(p, kMid, 120, QColor(0x6C, 0xB8, 0xFF), 0.45 * level);
  const QPainterPath glyph = GlyphAt(MenuGlyph(which), kMid, 200 * scale);
  p.fillPath(glyph.translated(0, 8), WithAlpha(Qt::black, 0.35));
  // Spans the glyph's box at scale 1 and stays fixed while the glyph grows or shrinks, so the
  // shading does not move with it.
  QLinearGradient g(0, 28, 0, 228);
  g.setColorAt(0, Mix(QColor(0xE6, 0xEB, 0xF2), QColor(0xBF, 0xE2, 0xFF), level));
  g.setColorAt(1, Mix(QColor(0xB1, 0xBB, 0xC8), QColor(0x5C, 0xAE, 0xFF), level));
  p.fillPath(glyph, g);
}

}  // namespace

void BadgeIntro(QPainter& p, double t, int digit) {
  // From a small dot, so even the first frame shows where the badge is.
  p.setOpacity(0.4 + 0.6 * Clamp01(t / 0.2));
  // At t = 1 the scale is 1 and the glow 0.35, exactly the values BadgeLoop starts with; change
  // them together or the handover will jump.
  DrawBadge(p, 0.3 + 0.7 * EaseOutBack(t), 0.35, digit);
  // Sets full opacity rather than the caller's earlier value.
  p.setOpacity(1);
}

void BadgeLoop(QPainter& p, double t, int digit) {
  // The pulse is 0 at both ends, which closes the loop; halfway the badge shrinks to 0.95 while
  // its glow rises to 0.75.
  const double beat = Bump(t);
  DrawBadge(p, 1.0 - 0.05 * beat, 0.35 + 0.4 * beat, digit);
}

void ConnectingRing(QPainter& p, double t) {
  constexpr double r = 112;
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(WithAlpha(Qt::white, 0.22), 14));
  p.drawEllipse(kMid, r, r);
  // Starts at twelve o'clock and moves clockwise, since Qt's angles grow counter-clockwise: t =
  // 0.25 gives 0 degrees, three o'clock.
  const double head = -360.0 * t + 90.0;
  // The gradient runs counter-clockwise from the head; the tail trails
  // clockwise behind it, so it brightens towards 1.
  QConicalGradient g(kMid, head);
  g.setColorAt(0.0, WithAlpha(QColor(0xE8, 0xF4, 0xFF), 1.0));
  // The short fade of 7.2 degrees covers the round cap, which extends about 4 degrees beyond the
  // head.
  g.setColorAt(0.02, WithAlpha(QColor(0x7C, 0xC4, 0xFF), 0.0));
  // 0.68 of a turn counter-clockwise is 115.2 degrees clockwise from the head, so the colour runs
  // out where the arc of 115 degrees ends. Change the two together.
  g.setColorAt(0.68, WithAlpha(QColor(0x7C, 0xC4, 0xFF), 0.0));
  g.setColorAt(1.0, WithAlpha(QColor(0xE8, 0xF4, 0xFF), 1.0));
  QPainterPath arc;
  const QRectF box(kMid.x() - r, kMid.y() - r, 2 * r, 2 * r);
  arc.arcMoveTo(box, head);
  arc.arcTo(box, head, -115);
  p.strokePath(arc, QPen(QBrush(g), 16, Qt::SolidLine, Qt::RoundCap));
  const double phi = head * kPi / 180.0;
  // The sine is subtracted because y grows downwards; at t = 0 the glow sits at (128, 16).
  Glow(p, QPointF(kMid.x() + r * std::cos(phi), kMid.y() - r * std::sin(phi)), 26, Qt::white, 0.8);
}

void MenuIconHover(QPainter& p, double t, const QString& which) {
  // Rises and falls within one run, so the first and last frames both show the icon at rest; the
  // peak at t = 0.5 is fully lit and 6% larger.
  const double level = Bump(t);
  DrawMenuIcon(p, which, level, 1.0 + 0.06 * level);
}

void MenuIconPress(QPainter& p, double t, const QString& which) {
  // The guard stops the ripple after one run; at a phase of 1 DrawRipple would wrap and show a
  // fresh ring. Drawn first, it stays beneath the icon.
  if (t < 0.85) DrawRipple(p, kMid, 60, 128, t / 0.85, QColor(0x8C, 0xCB, 0xFF, 220));
  // Presses in during the first quarter and releases over the rest. Both branches give 1 at t =
  // 0.25, where the scale is 0.88, and the squeeze is back to 0 at t = 1.
  const double squeeze = t < 0.25 ? EaseInOut(t / 0.25) : 1.0 - EaseInOut((t - 0.25) / 0.75);
  DrawMenuIcon(p, which, Bump(t), 1.0 - 0.12 * squeeze);
}

void AccountIcon(QPainter& p, double t) {
  Glow(p, kMid, 128, QColor(0x9C, 0xD4, 0xFF), 0.25 + 0.15 * Bump(t));
  QPainterPath disc;
  disc.addEllipse(kMid, 92, 92);
  DrawSoftShadow(p, disc, QPointF(0, 8), 16, WithAlpha(Qt::black, 0.38));
  FillGlossy(p, disc, disc.boundingRect(), kAccountBlue, 0.42);
  // The figure's box reaches down to 232 but the disc ends at 220, so the intersection trims the
  // body to the disc's edge. The shadow is cut again after its shift.
  const QPainterPath person = PersonShape(QRectF(74, 62, 108, 170)).intersected(disc);
  p.fillPath(person.translated(0, 5).intersected(disc), WithAlpha(Qt::black, 0.18));
  p.fillPath(person, WithAlpha(Qt::white, 0.95));
  for (int k = 0; k < 3; ++k) {
    // Three lights a third of a turn apart make one full turn per loop, on an ellipse outside the
    // disc.
    const double a = 2.0 * kPi * (t + k / 3.0);
    const QPointF at(kMid.x() + 112 * std::cos(a), kMid.y() + 112 * std::sin(a) * 0.92);
    Glow(p, at, 20, QColor(0xC8, 0xEA, 0xFF), 0.85);
    p.setBrush(Qt::white);
    // Has no outline because Glow has just switched the pen off.
    p.drawEllipse(at, 6, 6);
  }
}

void PageIcon(QPainter& p, double t, const QString& page) {
  // An unknown page name gets the teal palette here and the map pin of the last branch below.
  const Palette palette = page == "audio"           ? kAudioViolet
                          : page == "display"       ? kDisplayBlue
                          : page == "profile"       ? kProfileOrange
                          : page == "update"        ? kUpdateGreen
                          : page == "sound_display" ? kSoundDisplayPink
                                                    : kLocationTeal;
  const QPainterPath tile = DrawTile(p, palette, 0.92);
  p.save();
  // Keeps the ripples and other moving parts inside the tile; the restore at the end lifts the
  // clip.
  p.setClipPath(tile);
  if (page == "audio") {
    QPainterPath speaker;
    speaker.moveTo(64, 104);
    speaker.lineTo(92, 104);
    speaker.lineTo(128, 72);
    speaker.lineTo(128, 180);
    speaker.lineTo(92, 148);
    speaker.lineTo(64, 148);
    speaker.closeSubpath();
    p.fillPath(StrokeOutline(speaker, 10).united(speaker), Qt::white);
    for (int k = 0; k < 3; ++k) {
      // Two pulses per loop, each arc 0.18 behind the one inside it: the arcs peak at t = 0.25,
      // 0.34 and 0.43, so the sound seems to travel outwards. Wrap is needed as the delayed phase
      // starts below 0.
      const double wave = Bump(Wrap(t * 2 - 0.18 * k));
      const double r = 30 + 22 * k;
      QPainterPath arc;
      const QRectF box(132 - r, 126 - r, 2 * r, 2 * r);
      // The quarter circle from 45 to -45 degrees opens to the right, away from the speaker.
      arc.arcMoveTo(box, 45);
      arc.arcTo(box, 45, -90);
      StrokeWhite(p, arc, 12, 0.3 + 0.7 * wave);
    }
  } else if (page == "profile") {
    // Head and shoulders, with a light passing over them.
    QPainterPath person;
    person.addEllipse(QPointF(128, 96), 36, 36);
    QPainterPath shoulders;
    shoulders.moveTo(60, 196);
    shoulders.cubicTo(60, 148, 92, 136, 128, 136);
    shoulders.cubicTo(164, 136, 196, 148, 196, 196);
    shoulders.closeSubpath();
    person = person.united(shoulders);
    p.fillPath(person.translated(0, 5), WithAlpha(Qt::black, 0.16));
    p.fillPath(person, Qt::white);
    const double glow = 0.25 + 0.5 * Bump(Wrap(t));
    Glow(p, QPointF(128, 96), 44, QColor(0xFF, 0xF0, 0xD8), glow);
  } else if (page == "update") {
    // Two arrows chasing each other round a circle.
    p.save();
    // With the origin in the middle, the rotation turns the arcs about their own centre.
    p.translate(kMid);
    p.rotate(360 * Wrap(t));
    for (int k = 0; k < 2; ++k) {
      QPainterPath arc;
      const QRectF box(-62, -62, 124, 124);
      // The arcs cover 20 to 150 and 200 to 330 degrees, leaving gaps of 50 degrees for the
      // arrowheads.
      arc.arcMoveTo(box, 20 + 180 * k);
      arc.arcTo(box, 20 + 180 * k, 130);
      StrokeWhite(p, arc, 16, 1.0);
      const double a = (150 + 180 * k) * kPi / 180;
      // Despite its name, this is the end of the arc and the middle of the arrowhead's base; the
      // point lies 26 units further along the tangent.
      const QPointF tip(62 * std::cos(a), -62 * std::sin(a));
      const QPointF along(-std::sin(a), -std::cos(a));
      const QPointF out(std::cos(a), -std::sin(a));
      QPainterPath head;
      head.moveTo(tip + along * 26);
      head.lineTo(tip + out * 22);
      head.lineTo(tip - out * 22);
      head.closeSubpath();
      p.fillPath(head, Qt::white);
    }
    p.restore();
  } else if (page == "sound_display") {
    // A screen with a note's sound waves beside it.
    QPainterPath screen;
    screen.addRoundedRect(QRectF(48, 72, 120, 84), 10, 10);
    p.fillPath(StrokeOutline(screen, 11), Qt::white);
    p.fillRect(QRectF(96, 160, 24, 16), Qt::white);
    QPainterPath base;
    base.addRoundedRect(QRectF(76, 176, 64, 10), 5, 5);
    p.fillPath(base, Qt::white);
    for (int k = 0; k < 3; ++k) {
      const double wave = Bump(Wrap(t * 2 - 0.18 * k));
      const double r = 18 + 16 * k;
      QPainterPath arc;
      // Centred at half the screen's height, 72 + 84 / 2 = 114, just past its right edge.
      const QRectF box(170 - r, 114 - r, 2 * r, 2 * r);
      arc.arcMoveTo(box, 45);
      arc.arcTo(box, 45, -90);
      StrokeWhite(p, arc, 9, 0.3 + 0.7 * wave);
    }
  } else if (page == "display") {
    QPainterPath screen;
    screen.addRoundedRect(QRectF(56, 64, 144, 96), 12, 12);
    p.fillPath(StrokeOutline(screen, 12), Qt::white);
    p.fillRect(QRectF(112, 166, 32, 18), Qt::white);
    QPainterPath base;
    base.addRoundedRect(QRectF(92, 184, 72, 10), 5, 5);
    p.fillPath(base, Qt::white);
    p.save();
    // Replaces the tile's clip with the screen, which lies inside the tile; the restore below
    // brings the tile's clip back.
    p.setClipPath(screen);
    // Runs from -40 to 300, so the slanted band is completely off the screen at both ends and its
    // jump back is not seen.
    const double x = -40 + 340 * Wrap(t);
    QLinearGradient sweep(QPointF(x - 40, 0), QPointF(x + 40, 0));
    sweep.setColorAt(0, WithAlpha(Qt::white, 0));
    sweep.setColorAt(0.5, WithAlpha(Qt::white, 0.45));
    sweep.setColorAt(1, WithAlpha(Qt::white, 0));
    // Tilts the band about its own centre at the screen's mid-height; the gradient is in logical
    // coordinates and tilts with it.
    p.translate(x, 112);
    p.rotate(18);
    p.translate(-x, -112);
    p.fillRect(QRectF(x - 40, 0, 80, 256), sweep);
    p.restore();
  } else {
    const QPointF pin(128, 112);
    QPainterPath drop;
    drop.moveTo(pin.x(), pin.y() + 70);
    drop.cubicTo(pin.x() - 70, pin.y() + 4, pin.x() - 46, pin.y() - 56, pin.x(), pin.y() - 56);
    drop.cubicTo(pin.x() + 46, pin.y() - 56, pin.x() + 70, pin.y() + 4, pin.x(), pin.y() + 70);
    QPainterPath hole;
    hole.addEllipse(QPointF(pin.x(), pin.y() - 8), 20, 20);
    // Two rings half a loop apart, so one is already wide when the other starts at the pin's
    // point.
    for (double k : {0.0, 0.5})
      DrawRipple(p, QPointF(128, 184), 20, 96, Wrap(t + k), WithAlpha(Qt::white, 0.7));
    // Negative y is up: the pin rises 8 units twice per loop and is down again at t = 0, 0.5 and
    // 1.
    const double hop = -8 * Bump(Wrap(t * 2));
    p.fillPath(drop.subtracted(hole).translated(0, hop + 6), WithAlpha(Qt::black, 0.16));
    p.fillPath(drop.subtracted(hole).translated(0, hop), Qt::white);
  }
  p.restore();
}

}  // namespace taliq::art
