// Drawing helpers shared by the sprite and background motifs: easing curves,
// soft shadows, glossy tiles and badges, and the small glyphs drawn as paths
// (no fonts, so the pictures do not depend on the installed font set).
//
// Every motif draws in a logical 256 x 256 box; the caller scales the painter
// to the frame size. Pure functions of their arguments, so frames may be
// painted on several threads at once (each thread with its own QImage).
#ifndef TALIQ_RESOURCES_GENERATOR_PAINT_KIT_H_
#define TALIQ_RESOURCES_GENERATOR_PAINT_KIT_H_

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

namespace taliq::art {

inline constexpr double kBox = 256.0;
inline constexpr double kPi = 3.14159265358979323846;

// Easing curves over [0, 1].
double EaseInOut(double t);
double EaseOutBack(double t);
double EaseOutCubic(double t);
double Clamp01(double t);
// Fractional part, so that a loop phase wraps into [0, 1).
double Wrap(double t);
// A pulse that is 0 at t = 0 and t = 1 and 1 at t = 0.5, smooth at both ends.
double Bump(double t);

QColor Mix(const QColor& a, const QColor& b, double t);
QColor WithAlpha(const QColor& c, double alpha);

// A two-tone colour scheme: `light` at the top of a surface, `dark` at the bottom.
struct Palette {
  QColor light;
  QColor dark;
};

// Blurs all four channels of a premultiplied ARGB image with three box passes
// (close to a Gaussian of the given radius, in pixels).
void BlurImage(QImage& image, int radius);

// Paints `shape` (logical coordinates of `p`) as a blurred shadow, moved by
// `offset` and softened by `blur` logical units.
void DrawSoftShadow(QPainter& p, const QPainterPath& shape, QPointF offset, double blur,
                    const QColor& color);

// Fills `shape` with a vertical gradient of `palette` over `bounds`, then a
// glossy highlight over its upper part and a thin light rim.
void FillGlossy(QPainter& p, const QPainterPath& shape, const QRectF& bounds,
                const Palette& palette, double gloss = 0.42);

// The suite's application tile: a rounded square centred in the box, scaled
// by `scale`, with a soft shadow. Returns the tile's outline.
QPainterPath DrawTile(QPainter& p, const Palette& palette, double scale = 1.0);

// A round badge (message-box icons) with a shadow; returns its outline.
QPainterPath DrawBadge(QPainter& p, QPointF centre, double radius, const Palette& palette);

// Stroke of white, round caps, with a faint shadow for depth.
void StrokeWhite(QPainter& p, const QPainterPath& path, double width, double opacity = 1.0);

// Glyphs drawn as paths, centred at `c`, `h` units high.
QPainterPath QuestionMarkPath(QPointF c, double h);  // stroke path (without dot)
QPainterPath CrossPath(QPointF c, double h);         // stroke path
QPainterPath CheckPath(QPointF c, double h);         // stroke path

// A soft round glow of `colour` centred at `c`, fading out to radius `r`;
// `strength` is its opacity at the centre.
void Glow(QPainter& p, QPointF c, double r, const QColor& colour, double strength);

// An expanding ring that fades as it grows; `t` in [0, 1).
void DrawRipple(QPainter& p, QPointF centre, double r0, double r1, double t, const QColor& c);

}  // namespace taliq::art

#endif  // TALIQ_RESOURCES_GENERATOR_PAINT_KIT_H_
