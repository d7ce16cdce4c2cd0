// The small pictures of the suite's icons, badges and calendar pages, drawn
// as painter paths (no fonts, so the pictures do not depend on the fonts
// installed). Shared by the skin generator and the image generator.
//
// Icon glyphs are outlines in a 24 x 24 design box (strokes already turned
// into areas), so a caller fills them with any brush and casts shadows of
// them. Digits are outlines of strokes in a box `h` high whose top left is
// at `origin`.
//
// Pure functions; callable from several threads.
#ifndef TALIQ_RESOURCES_GENERATOR_GLYPHS_H_
#define TALIQ_RESOURCES_GENERATOR_GLYPHS_H_

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QString>

namespace taliq::art {

inline constexpr double kGlyphBox = 24.0;

// The outline of `path` stroked `width` wide with round caps and joins.
QPainterPath StrokeOutline(const QPainterPath& path, double width);

// The icon glyph `name` (see KnownGlyph) in the 24 x 24 box; empty for an
// unknown name.
QPainterPath IconGlyph(const QString& name);
bool KnownGlyph(const QString& name);

// The colour an icon shows in its "_color" variant.
QColor GlyphColour(const QString& name);

// The outline of digit `d` (0 to 9): strokes `stroke` wide in a box `h`
// high and about 0.6 h wide, its top left at `origin`.
QPainterPath DigitOutline(int d, QPointF origin, double h, double stroke);
// The width of that box.
double DigitWidth(double h);

// A person's silhouette (head and shoulders) filling the box `r`.
QPainterPath PersonShape(const QRectF& r);

}  // namespace taliq::art

#endif  // TALIQ_RESOURCES_GENERATOR_GLYPHS_H_
