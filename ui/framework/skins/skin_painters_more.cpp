// The skins of the framework's larger pieces: the input field's frames, the
// progress slider and round progress, the glass panels and dialog frame,
// the wizard's navigation and window buttons, and the media controls.
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <functional>

#include "resources/generator/paint_kit.h"
#include "ui/framework/skins/skin_painters.h"

namespace taliq::skins {
namespace {

using art::WithAlpha;


// --- input field frames --------------------------------------------------

void AddInputFrames(std::vector<Skin>& out) {
  // The field is painted as one white rounded square. The curve of radius 6 ends 6.5 pixels in,
  // inside the 8 pixel corner pieces, so the crops at column 20 are plain.
  QImage base = Blank(40, 40);
  {
    QPainter p(&base);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(RoundRect(QRectF(0.5, 0.5, 39, 39), 6), QColor(0xFF, 0xFF, 0xFF));
  }
  out.push_back({"trans_white_top_left", Crop(base, 0, 0, 8, 8)});
  out.push_back({"trans_white_top_right", Crop(base, 32, 0, 8, 8)});
  out.push_back({"trans_white_bottom_left", Crop(base, 0, 32, 8, 8)});
  out.push_back({"trans_white_bottom_right", Crop(base, 32, 32, 8, 8)});
  out.push_back({"trans_white_middle_top", Crop(base, 20, 0, 1, 8)});
  out.push_back({"trans_white_middle_bottom", Crop(base, 20, 32, 1, 8)});
  out.push_back({"trans_white_middle", Crop(base, 20, 16, 1, 8)});

  for (bool white : {false, true}) {
    const QString s = white ? "white" : "black";
    // The style names the colour of the line: black is a translucent dark ink and white a
    // translucent white one.
    const QColor ink = white ? QColor(255, 255, 255, 150) : QColor(10, 20, 40, 110);
    // Light shadow: an inner rim around a 60 x 40 field.
    QImage light = Blank(60, 40);
    {
      QPainter p(&light);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(ink, 1));
      // The half pixel coordinates put the one pixel pen exactly on a row or column, so the
      // straight lines stay sharp.
      p.drawPath(RoundRect(QRectF(1.5, 1.5, 57, 37), 6));
      // The outer ring has 35 percent of the ink's own alpha, about 0.21 for white and 0.15 for
      // black. Its radius is one larger than the inner ring's, so the two curves stay concentric.
      p.setPen(QPen(WithAlpha(ink, ink.alphaF() * 0.35), 1));
      p.drawPath(RoundRect(QRectF(0.5, 0.5, 59, 39), 7));
    }
    out.push_back({"top_" + s + "_shadow_left", Crop(light, 0, 0, 8, 8)});
    out.push_back({"top_" + s + "_shadow_right", Crop(light, 52, 0, 8, 8)});
    // Columns 20, 30 and 40 all cross the straight part of the rim, so these three pieces look the
    // same. They exist separately because each has its own name.
    out.push_back({"top_" + s + "_shadow_left_part", Crop(light, 20, 0, 1, 8)});
    out.push_back({"top_" + s + "_shadow_right_part", Crop(light, 40, 0, 1, 8)});
    out.push_back({"top_" + s + "_shadow_middle", Crop(light, 30, 0, 1, 8)});
    out.push_back({"left_" + s + "_shadow", Crop(light, 0, 20, 8, 1)});
    out.push_back({"right_" + s + "_shadow", Crop(light, 52, 20, 8, 1)});
    out.push_back({"bottom_" + s + "_shadow_left", Crop(light, 0, 32, 8, 8)});
    out.push_back({"bottom_" + s + "_shadow_right", Crop(light, 52, 32, 8, 8)});
    out.push_back({"bottom_" + s + "_shadow_middle", Crop(light, 30, 32, 1, 8)});

    // Deep shadow: the bottom edge with a soft drop that reaches 10 below.
    QImage deep = Blank(60, 50);
    // The shape's lower edge is at 38 and the shadow moves it 4 down to 42 before blurring. The
    // picture is 50 high to give the blur room below the 40 pixel field.
    Shadow(deep, RoundRect(QRectF(2, 2, 56, 36), 6), QPointF(0, 4), 4,
            white ? QColor(255, 255, 255, 70) : QColor(0, 0, 0, 90));
    {
      QPainter p(&deep);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(ink, 1));
      // This is the same inner outline as in the light set, so the deep bottom pieces continue the
      // side pieces cut from there.
      p.drawPath(RoundRect(QRectF(1.5, 1.5, 57, 37), 6));
    }
    // Cutting starts at row 32, where the light set's bottom pieces start too. The 18 rows are 8
    // of the field and the 10 below it.
    const int y = 40 - 8;
    out.push_back({"complex_" + s + "_bottom_shadow_left", Crop(deep, 0, y, 8, 18)});
    out.push_back({"complex_" + s + "_bottom_shadow_right", Crop(deep, 52, y, 8, 18)});
    out.push_back({"complex_" + s + "_bottom_shadow_left_part", Crop(deep, 12, y, 8, 18)});
    out.push_back({"complex_" + s + "_bottom_shadow_right_part", Crop(deep, 40, y, 8, 18)});
    out.push_back({"complex_" + s + "_bottom_shadow_middle", Crop(deep, 30, y, 1, 18)});

    // Splitter frame: a large soft panel with wide corners.
    QImage slider = Blank(200, 80);
    {
      QPainter p(&slider);
      p.setRenderHint(QPainter::Antialiasing);
      QLinearGradient g(0, 0, 0, 80);
      g.setColorAt(0, white ? QColor(255, 255, 255, 60) : QColor(0, 0, 0, 40));
      g.setColorAt(1, white ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 15));
      const QPainterPath panel = RoundRect(QRectF(0.5, 0.5, 199, 79), 9);
      p.fillPath(panel, g);
      p.setPen(QPen(ink, 1));
      p.drawPath(panel);
    }
    const QString sp = "slider_" + s;
    // The corners are 85 x 18, which leaves columns 85 to 114 and rows 18 to 61 for the stretched
    // pieces. Those are cut at column 100 and row 40.
    out.push_back({sp + "_top_left", Crop(slider, 0, 0, 85, 18)});
    out.push_back({sp + "_top_right", Crop(slider, 115, 0, 85, 18)});
    out.push_back({sp + "_bottom_left", Crop(slider, 0, 62, 85, 18)});
    out.push_back({sp + "_bottom_right", Crop(slider, 115, 62, 85, 18)});
    out.push_back({sp + "_top", Crop(slider, 100, 0, 1, 18)});
    out.push_back({sp + "_bottom", Crop(slider, 100, 62, 1, 18)});
    // The sides and the middle come from the one row at half height, so they carry the gradient's
    // midway tone, an alpha of about 40 for white and 27 for black.
    out.push_back({sp + "_left", Crop(slider, 0, 40, 18, 1)});
    out.push_back({sp + "_right", Crop(slider, 182, 40, 18, 1)});
    out.push_back({sp + "_middle", Crop(slider, 100, 40, 1, 1)});
  }
}

// --- progress slider and round progress ------------------------------------

void AddProgress(std::vector<Skin>& out) {
  for (bool white : {true, false}) {
    // Here the suffix carries its own underscore and ends the name, as in
    // app_progress_slider_base_left_white.
    const QString s = white ? "_white" : "_black";
    QImage base = Blank(40, 8);
    {
      QPainter p(&base);
      p.setRenderHint(QPainter::Antialiasing);
      QLinearGradient g(0, 2, 0, 6);
      g.setColorAt(0, white ? QColor(255, 255, 255, 50) : QColor(0x9A, 0xA3, 0xB2));
      g.setColorAt(1, white ? QColor(255, 255, 255, 90) : QColor(0xC9, 0xD0, 0xDA));
      // The bar is 4 high and centred in a picture of 8. Its round ends are done by x = 2.5,
      // inside the 4 pixel end pieces.
      p.fillPath(RoundRect(QRectF(0.5, 2, 39, 4), 2), g);
    }
    const QString b = "app_progress_slider_";
    out.push_back({b + "base_left" + s, Crop(base, 0, 0, 4, 8)});
    out.push_back({b + "base_center" + s, Crop(base, 20, 0, 1, 8)});
    out.push_back({b + "base_right" + s, Crop(base, 36, 0, 4, 8)});
    // The fill and the pin look the same in both styles. They are still listed under both
    // suffixes, so every name of a style exists.
    QImage fill = Blank(40, 8);
    {
      QPainter p(&fill);
      p.setRenderHint(QPainter::Antialiasing);
      QLinearGradient g(0, 2, 0, 6);
      g.setColorAt(0, QColor(0x5C, 0xBD, 0xFF));
      g.setColorAt(1, QColor(0x1E, 0x6F, 0xD9));
      p.fillPath(RoundRect(QRectF(0.5, 2, 39, 4), 2), g);
    }
    out.push_back({b + "left" + s, Crop(fill, 0, 0, 4, 8)});
    out.push_back({b + "center" + s, Crop(fill, 20, 0, 1, 8)});
    out.push_back({b + "right" + s, Crop(fill, 36, 0, 4, 8)});
    QImage pin = Blank(12, 12);
    {
      QPainter p(&pin);
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath knob;
      knob.addEllipse(QRectF(1.5, 1.5, 9, 9));
      // The gradient is centred above and to the left of the knob's own centre at (6, 6), which
      // makes the knob look lit from there.
      QRadialGradient g(QPointF(5, 4.5), 6);
      g.setColorAt(0, Qt::white);
      g.setColorAt(1, QColor(0xD5, 0xDC, 0xE6));
      p.fillPath(knob, g);
      p.setPen(QPen(QColor(0x1E, 0x6F, 0xD9), 1));
      p.drawPath(knob);
    }
    // Both names get the same picture. QImage shares its pixels between copies, so the second
    // entry costs next to nothing.
    out.push_back({b + "left_pin" + s, pin});
    out.push_back({b + "right_pin" + s, pin});
  }
  // Round progress: a track and two rings (speed and progress) of 151
  // steps each, 64 x 64.
  constexpr int kSize = 64;
  auto ring = [](double fraction, const QColor& from, const QColor& to, double radius,
                 double width) {
    QImage image = Blank(kSize, kSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A conical gradient runs anticlockwise from its start angle, here 90 degrees or twelve
    // o'clock, while the arc is drawn clockwise. The colours are therefore set in reverse, so that
    // the arc begins with `from` and moves towards `to`.
    QConicalGradient g(QPointF(kSize / 2.0, kSize / 2.0), 90);
    g.setColorAt(0, to);
    g.setColorAt(1, from);
    QPen pen(QBrush(g), width, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const QRectF r(kSize / 2.0 - radius, kSize / 2.0 - radius, 2 * radius, 2 * radius);
    // drawArc counts in sixteenths of a degree, and a negative span runs clockwise. Step 1 of 151
    // gives 38 units, about 2.4 degrees, and step 151 gives 5760, the full circle.
    p.drawArc(r, 90 * 16, -static_cast<int>(std::lround(fraction * 360 * 16)));
    return image;
  };
  QImage base = Blank(kSize, kSize);
  {
    QPainter p(&base);
    p.setRenderHint(QPainter::Antialiasing);
    // The radii and pen widths of the two tracks equal those passed to ring below, so each ring
    // covers its track exactly. The outer track spans radii 24 to 30 and the inner one 18.5 to
    // 21.5, so they never touch. Change both places together.
    p.setPen(QPen(QColor(0xDD, 0xE2, 0xEA), 6));
    p.drawEllipse(QPointF(32, 32), 27, 27);
    p.setPen(QPen(QColor(0xE9, 0xED, 0xF2), 3));
    p.drawEllipse(QPointF(32, 32), 20, 20);
  }
  out.push_back({"round_progress_base", base});
  // Counting starts at 1, so there is no picture for zero progress, and the numbers in the names
  // run from 1 to 151.
  for (int i = 1; i <= 151; ++i) {
    const double f = i / 151.0;
    out.push_back({"round_progress_progress" + QString::number(i),
                   ring(f, QColor(0x5C, 0xBD, 0xFF), QColor(0x1E, 0x6F, 0xD9), 27, 6)});
    out.push_back({"round_progress_speed" + QString::number(i),
                   ring(f, QColor(0x6B, 0xDB, 0x93), QColor(0x13, 0x86, 0x4C), 20, 3)});
  }
}

// --- glass panels and dialog frame -------------------------------------------

// The dialog styler (dialog_styler.cpp) draws the frame pieces at these
// sizes: corners 79 or 80 wide and 77 (top) or 83 (bottom) high, and
// between them the stretched edges, 26 (top), 32 (bottom) and 28 (sides)
// thick. The content background fills what the edges leave free.
constexpr int kCornerLeftWidth = 79;
constexpr int kCornerRightWidth = 80;
constexpr int kCornerTopHeight = 77;
constexpr int kCornerBottomHeight = 83;
// The edges are thinner than the corners, so each corner piece also reaches over a part of the
// content. These thicknesses set the content rectangle in GlassFrame as well as the crops in
// AddGlass, which keeps the two in step.
constexpr int kEdgeTop = 26;
constexpr int kEdgeBottom = 32;
constexpr int kEdgeSide = 28;
// The frame is painted whole at this size and cut into pieces, so that
// every edge piece is exactly the row or column of the corners it meets.
constexpr int kFrameWhole = 320;
// The glass begins this far inside the window; the margin outside it
// carries the shadow, which falls slightly downwards.
constexpr double kGlassInsetSide = 12;
// The bottom margin is 5 wider than the top one, as GlassFrame moves the shadow 3 pixels down
// before blurring it.
constexpr double kGlassInsetTop = 10;
constexpr double kGlassInsetBottom = 15;
constexpr double kGlassRadius = 14;

// WhiteGlass and BlackGlass fill this struct by position, so moving or inserting a field shifts
// the colours in both of them without a compiler error.
struct GlassLook {
  QColor fill;         // the frosted ring
  QColor rim;          // its outer edge
  QColor highlight;    // the light line just inside the rim
  QColor sheen;        // light across the top band, fading downwards
  QColor shade;        // dark along the bottom band, growing downwards
  QColor well_line;    // the line right around the content
  QColor well_glow;    // the light line outside it
  QColor shadow;       // the soft shadow outside the glass
  QColor content_top;  // the content background, top to bottom
  QColor content_bottom;
  QColor header_top;  // the caption strip, top to bottom
  QColor header_bottom;
  QColor header_rim;
  QColor header_gloss;  // the light line along the strip's top
};

GlassLook WhiteGlass() {
  // The ring is about 80 percent opaque (205 of 255) and the content nearly solid at 248, so what
  // lies behind the window shows mainly through the ring.
  return {QColor(236, 241, 248, 205),    QColor(64, 78, 100, 150),  QColor(255, 255, 255, 215),
          QColor(255, 255, 255, 150),    QColor(110, 125, 150, 55), QColor(104, 120, 144, 150),
          QColor(255, 255, 255, 190),    QColor(0, 0, 0, 95),       QColor(0xFB, 0xFC, 0xFE, 248),
          QColor(0xEC, 0xF0, 0xF6, 248), QColor(0x3F, 0x86, 0xDA),  QColor(0x22, 0x5F, 0xB6),
          QColor(0x1C, 0x4E, 0x96),      QColor(255, 255, 255, 95)};
}

GlassLook BlackGlass() {
  // The fill has the same opacity as the white glass, but the light lines are much weaker and the
  // shadow is stronger (150 against 95).
  return {QColor(22, 26, 34, 205),       QColor(0, 0, 0, 220),     QColor(255, 255, 255, 50),
          QColor(255, 255, 255, 42),     QColor(0, 0, 0, 70),      QColor(0, 0, 0, 175),
          QColor(255, 255, 255, 30),     QColor(0, 0, 0, 150),     QColor(0x2A, 0x30, 0x3A, 248),
          QColor(0x17, 0x1B, 0x22, 248), QColor(0x4A, 0x55, 0x68), QColor(0x27, 0x2E, 0x3A),
          QColor(0, 0, 0, 200),          QColor(255, 255, 255, 45)};
}

// One-pixel outline drawn just outside `r`, `distance` pixels away.
void OutlineOutside(QPainter& p, const QRect& r, int distance, const QColor& colour) {
  // QRect::right() and bottom() name the last pixel inside the rectangle, so the strips can start
  // there directly. With content starting at x = 28, distance 1 paints column 27 and distance 2
  // column 26.
  const QRect o = r.adjusted(-distance, -distance, distance, distance);
  p.fillRect(QRect(o.left(), o.top(), o.width(), 1), colour);
  p.fillRect(QRect(o.left(), o.bottom(), o.width(), 1), colour);
  // The upright strips leave out the first and last row, which the level strips have already
  // painted. A translucent colour laid down twice would make the corner pixels stronger.
  p.fillRect(QRect(o.left(), o.top() + 1, 1, o.height() - 2), colour);
  p.fillRect(QRect(o.right(), o.top() + 1, 1, o.height() - 2), colour);
}

// The whole glass frame around an empty content area. Every shading
// depends on x alone near the sides and on y alone near the top and
// bottom, so the middle rows and columns are all alike.
QImage GlassFrame(const GlassLook& look) {
  constexpr int n = kFrameWhole;
  // At 320 pixels the glass reaches from 12 to 308 across and from 10 to 305 down.
  const QRectF glass(kGlassInsetSide, kGlassInsetTop, n - 2 * kGlassInsetSide,
                     n - kGlassInsetTop - kGlassInsetBottom);
  const QPainterPath body = RoundRect(glass, kGlassRadius);
  // The shadow stays outside the glass: seen through the translucent ring
  // it would darken the corners more than the edges.
  QImage whole = Blank(n, n);
  Shadow(whole, body, QPointF(0, 3), 5, look.shadow);
  QPainter p(&whole);
  p.setRenderHint(QPainter::Antialiasing);
  // Source mode replaces the shadow beneath the glass with the fill instead of blending the two.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillPath(body, look.fill);
  // Back to normal blending, or the clear ends of the gradients below would erase the fill they
  // are meant to tint.
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.save();
  // The gradient rectangles span the full width, so the clip is what keeps them inside the rounded
  // corners. The restore further down lifts it again before the outlines are drawn.
  p.setClipPath(body);
  // The sheen fades out at y = 26, exactly where the content begins. The shade mirrors this at the
  // bottom, growing from 288 to 305, so the side edges stay even and can be stretched from one
  // row.
  QLinearGradient sheen(0, kGlassInsetTop, 0, kEdgeTop);
  sheen.setColorAt(0, look.sheen);
  sheen.setColorAt(1, WithAlpha(look.sheen, 0));
  p.fillRect(QRectF(0, kGlassInsetTop, n, kEdgeTop - kGlassInsetTop), sheen);
  QLinearGradient shade(0, n - kEdgeBottom, 0, n - kGlassInsetBottom);
  shade.setColorAt(0, WithAlpha(look.shade, 0));
  shade.setColorAt(1, look.shade);
  p.fillRect(QRectF(0, n - kEdgeBottom, n, kEdgeBottom - kGlassInsetBottom), shade);
  p.restore();
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(look.rim, 1));
  // The rim runs half a pixel inside the glass and the highlight one pixel further in. Each radius
  // shrinks by the same amount as its rectangle, which keeps the corners concentric.
  p.drawPath(RoundRect(glass.adjusted(0.5, 0.5, -0.5, -0.5), kGlassRadius - 0.5));
  p.setPen(QPen(look.highlight, 1));
  p.drawPath(RoundRect(glass.adjusted(1.5, 1.5, -1.5, -1.5), kGlassRadius - 1.5));
  p.setRenderHint(QPainter::Antialiasing, false);
  // The content covers columns 28 to 291 and rows 26 to 287. The two lines around it lie outside
  // this area and so belong to the edge pieces.
  const QRect content(kEdgeSide, kEdgeTop, n - 2 * kEdgeSide, n - kEdgeTop - kEdgeBottom);
  OutlineOutside(p, content, 2, look.well_glow);
  // In Source mode the line replaces the glass beneath it and keeps its exact alpha. The clearing
  // of the content depends on this mode as well, since blending a transparent colour would change
  // nothing.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  OutlineOutside(p, content, 1, look.well_line);
  // The content background lies under the corners; they must not cover it.
  p.fillRect(content, Qt::transparent);
  return whole;
}

// The caption strip: rounded ends and a middle column, 28 high.
QImage GlassHeader(const GlassLook& look) {
  QImage header = Blank(40, 28);
  QPainter p(&header);
  p.setRenderHint(QPainter::Antialiasing);
  // The curve ends 6.5 pixels in, inside the 8 pixel end pieces, so column 20 is plain.
  const QPainterPath band = RoundRect(QRectF(0.5, 0.5, 39, 27), 6);
  QLinearGradient g(0, 0, 0, 28);
  g.setColorAt(0, look.header_top);
  g.setColorAt(1, look.header_bottom);
  p.fillPath(band, g);
  p.setPen(QPen(look.header_gloss, 1));
  p.drawLine(QPointF(5, 1.5), QPointF(35, 1.5));
  // The rim follows the gloss so that the light line cannot lie over it.
  p.setPen(QPen(look.header_rim, 1));
  p.drawPath(band);
  return header;
}

void AddGlass(std::vector<Skin>& out) {
  for (bool white : {true, false}) {
    const QString prefix = white ? "glass_white_" : "glass_black_";
    const GlassLook look = white ? WhiteGlass() : BlackGlass();
    const QImage whole = GlassFrame(look);
    constexpr int n = kFrameWhole;
    // Column and row 160 lie between the corner pieces, which end at 79 and begin again at 240
    // across, and end at 77 and begin again at 237 down. The single pixel edges therefore meet
    // both corners without a seam.
    constexpr int mid = n / 2;
    out.push_back({prefix + "tl", Crop(whole, 0, 0, kCornerLeftWidth, kCornerTopHeight)});
    out.push_back({prefix + "t", Crop(whole, mid, 0, 1, kEdgeTop)});
    out.push_back({prefix + "tr",
                   Crop(whole, n - kCornerRightWidth, 0, kCornerRightWidth, kCornerTopHeight)});
    out.push_back({prefix + "l", Crop(whole, 0, mid, kEdgeSide, 1)});
    out.push_back({prefix + "r", Crop(whole, n - kEdgeSide, mid, kEdgeSide, 1)});
    out.push_back({prefix + "bl",
                   Crop(whole, 0, n - kCornerBottomHeight, kCornerLeftWidth, kCornerBottomHeight)});
    out.push_back({prefix + "b", Crop(whole, mid, n - kEdgeBottom, 1, kEdgeBottom)});
    out.push_back({prefix + "br", Crop(whole, n - kCornerRightWidth, n - kCornerBottomHeight,
                                       kCornerRightWidth, kCornerBottomHeight)});
    // The background changes only from top to bottom, so one column of 256 steps is enough to be
    // stretched over the whole content.
    QImage content = Blank(1, 256);
    {
      QPainter p(&content);
      QLinearGradient g(0, 0, 0, 256);
      g.setColorAt(0, look.content_top);
      g.setColorAt(1, look.content_bottom);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.fillRect(content.rect(), g);
    }
    out.push_back({prefix + "pxl", content});
    const QImage header = GlassHeader(look);
    out.push_back({prefix + "hd_l", Crop(header, 0, 0, 8, 28)});
    out.push_back({prefix + "hd_c", Crop(header, 20, 0, 1, 28)});
    out.push_back({prefix + "hd_r", Crop(header, 32, 0, 8, 28)});
  }
  // The reflection over the content: a broad glow from the upper right,
  // gone by the left and bottom edges, which lie on the open content.
  QImage big = Blank(256, 256);
  {
    QPainter p(&big);
    // The centre is the upper right corner and the radius equals the side, so the glow reaches
    // zero at the left and bottom edges. Halfway out, 128 pixels from the corner, the alpha is 90.
    QRadialGradient g(QPointF(256, 0), 256);
    g.setColorAt(0, QColor(255, 255, 255, 255));
    g.setColorAt(0.5, QColor(255, 255, 255, 90));
    g.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(big.rect(), g);
  }
  out.push_back({"glass_blick_big", big});
  // The gloss on the caption strip: light along its top half only, so the
  // white caption keeps its contrast.
  QImage small = Blank(178, 26);
  {
    QPainter p(&small);
    p.setRenderHint(QPainter::Antialiasing);
    // The vertical scale squashes the round gradient of radius 89 into an ellipse 16 high. Its
    // centre at -8 lands about 1.4 above the picture, so the light ends near row 14.6 of 26.
    p.scale(1, 16.0 / 89);
    QRadialGradient g(QPointF(89, -8), 89);
    g.setColorAt(0, QColor(255, 255, 255, 120));
    g.setColorAt(1, QColor(255, 255, 255, 0));
    // The height is divided by the scale in advance: 26 * 89 / 16 is about 144.6, which comes out
    // as the full 26 rows.
    p.fillRect(QRectF(0, 0, 178, 26 * 89 / 16.0), g);
  }
  out.push_back({"glass_blick_small", small});
}

// --- glyph buttons --------------------------------------------------------------

QImage Glyph(int size, const QColor& colour, const std::function<void(QPainter&)>& draw) {
  QImage image = Blank(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The width is given in the 16 unit grid, and the scale set below also applies to the pen. At
  // size 16 a line is about 1.8 pixels wide, at size 14 about 1.4.
  p.setPen(QPen(colour, size / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // Closed shapes are filled with the ink by default. A drawing made of an open path has to set
  // Qt::NoBrush itself, or Qt fills the area between its ends.
  p.setBrush(colour);
  p.scale(size / 16.0, size / 16.0);
  // The painter belongs to this one picture, so a drawing may change its brush or transform
  // without restoring it.
  draw(p);
  return image;
}

void Chevron(QPainter& p, bool left) {
  QPainterPath path;
  // The two forms mirror each other about x = 8: the tip is at 5.5 or 10.5 and the ends are at 10
  // or 6.
  path.moveTo(left ? 10 : 6, 3.5);
  path.lineTo(left ? 5.5 : 10.5, 8);
  path.lineTo(left ? 10 : 6, 12.5);
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

// A side plate of the glass dialog, 28 x 47: a tab that grows out of the
// frame's left edge (mirrored for the right one). Its first two columns lie
// on the frame, so it covers the frame's line around the content there.
QImage NavigationPlate(bool white, bool left) {
  constexpr int kW = 28;
  constexpr int kH = 47;
  QImage plate = Blank(kW, kH);
  QPainter p(&plate);
  p.setRenderHint(QPainter::Antialiasing);
  // Translating by the width and flipping x sends x to 28 - x, so the right plate uses the same
  // coordinates as the left one.
  if (!left) {
    p.translate(kW, 0);
    p.scale(-1, 1);
  }
  // The frame side runs off the picture, so only the inner corners round.
  const QPainterPath tab = RoundRect(QRectF(-12.5, 2.5, 37, 42), 9);
  {
    // Shadow opens a painter of its own and knows nothing of the mirroring set on p. Painting it
    // on a separate layer and drawing that through p mirrors it too, including its sideways
    // offset.
    QImage shadow = Blank(kW, kH);
    Shadow(shadow, tab, QPointF(1, 1.5), 2, QColor(0, 0, 0, white ? 60 : 130));
    p.drawImage(0, 0, shadow);
  }
  QLinearGradient g(0, 2.5, 0, 44.5);
  g.setColorAt(0, white ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x46, 0x4F, 0x5E));
  g.setColorAt(1, white ? QColor(0xE2, 0xE8, 0xF0) : QColor(0x22, 0x27, 0x31));
  p.fillPath(tab, g);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(white ? QColor(255, 255, 255, 230) : QColor(255, 255, 255, 45), 1));
  // The light line lies one pixel inside the tab's free edges. On the frame side it also starts at
  // -12.5, outside the picture, so it shows no end there.
  p.drawPath(RoundRect(QRectF(-12.5, 3.5, 36, 40), 8));
  p.setPen(QPen(white ? QColor(104, 120, 144, 170) : QColor(0, 0, 0, 190), 1));
  p.drawPath(tab);
  return plate;
}

// The arrow on a side plate, 20 x 20, with a faint embossed edge.
QImage NavigationArrow(const QColor& ink, const QColor& emboss, bool left) {
  QImage arrow = Blank(20, 20);
  QPainter p(&arrow);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The tip is at 7 or 13 and the ends are at 12 or 8, mirrored about the middle of the 20 pixel
  // picture.
  path.moveTo(left ? 12 : 8, 5);
  path.lineTo(left ? 7 : 13, 10);
  path.lineTo(left ? 12 : 8, 15);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(emboss, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The emboss is the same stroke one pixel lower and has to come first, so that only its lower
  // edge shows beneath the ink.
  p.drawPath(path.translated(0, 1));
  p.setPen(QPen(ink, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
  return arrow;
}

void AddNavigation(std::vector<Skin>& out) {
  for (bool white : {true, false}) {
    const QString prefix = white ? "white_navigation_" : "black_navigation_";
    const QColor ink = white ? QColor(0x4A, 0x55, 0x66) : QColor(0xE8, 0xED, 0xF5);
    const QColor over = white ? QColor(0x1E, 0x6F, 0xD9) : QColor(0x8F, 0xCC, 0xFF);
    const QColor emboss = white ? QColor(255, 255, 255, 200) : QColor(0, 0, 0, 150);
    for (bool left : {true, false}) {
      const QString side = left ? "left" : "right";
      // Each side gets three pictures, such as white_navigation_left, white_navigation_left_over
      // and white_navigation_left_base. The arrow and the plate are separate, so the hover colour
      // needs no second plate.
      out.push_back({prefix + side, NavigationArrow(ink, emboss, left)});
      out.push_back({prefix + side + "_over", NavigationArrow(over, emboss, left)});
      out.push_back({prefix + side + "_base", NavigationPlate(white, left)});
    }
  }
  struct Light {
    const char* name;
    QColor colour;
  };
  const Light lights[] = {{"blank", QColor(0xC4, 0xC9, 0xD1)},
                          {"red", QColor(0xFF, 0x5F, 0x57)},
                          {"yellow", QColor(0xFE, 0xBC, 0x2E)},
                          {"green", QColor(0x28, 0xC8, 0x40)}};
  for (const Light& light : lights) {
    QImage image = Blank(14, 14);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The centre is up and to the left of the circle's middle at (7, 7). The rim and both gradient
    // colours derive from the one base colour, so a new light needs only a single entry in the
    // table.
    QRadialGradient g(QPointF(6, 5), 7);
    g.setColorAt(0, light.colour.lighter(125));
    g.setColorAt(1, light.colour.darker(110));
    p.setBrush(g);
    p.setPen(QPen(light.colour.darker(135), 0.8));
    p.drawEllipse(QRectF(1, 1, 12, 12));
    out.push_back({QString("app_hd_window_controls_") + light.name, image});
  }
}

void AddFieldIcons(std::vector<Skin>& out) {
  const QColor grey(0x9A, 0xA3, 0xB2);
  const QColor dark(0x3A, 0x41, 0x4E);
  // These drawings use Glyph's 16 unit grid and take their colour from its pen, so each can be
  // reused for several inks.
  auto arrow_down = [](QPainter& p) {
    QPainterPath path;
    path.moveTo(4, 6);
    path.lineTo(8, 10.5);
    path.lineTo(12, 6);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  };
  auto search = [](QPainter& p) {
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(7, 7), 4, 4);
    p.drawLine(QPointF(10, 10), QPointF(13.5, 13.5));
  };
  auto eye = [](bool open) {
    // The flag is captured by value because the returned drawing outlives this call.
    return [open](QPainter& p) {
      QPainterPath lid;
      lid.moveTo(2, 8);
      // A quadratic curve reaches only halfway to its control point, so the lid spans y = 5 to 11
      // although the controls are at 2 and 14.
      lid.quadTo(8, 2, 14, 8);
      lid.quadTo(8, 14, 2, 8);
      p.setBrush(Qt::NoBrush);
      p.drawPath(lid);
      // The lid switched the brush off, so it is set again from the pen to fill the pupil.
      p.setBrush(p.pen().color());
      p.drawEllipse(QPointF(8, 8), 1.8, 1.8);
      if (!open) p.drawLine(QPointF(3, 13), QPointF(13, 3));
    };
  };
  auto reload = [](QPainter& p) {
    p.setBrush(Qt::NoBrush);
    // The arc starts at 60 degrees and runs 280 anticlockwise to 340, leaving a gap of 80 degrees
    // on the right. The arrow head sits at the 60 degree end, near (10.5, 3.7).
    p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 280 * 16);
    QPainterPath head;
    head.moveTo(10.5, 1.8);
    head.lineTo(13.2, 4.6);
    head.lineTo(9.6, 5.6);
    head.closeSubpath();
    p.setBrush(p.pen().color());
    p.drawPath(head);
  };
  out.push_back({"edits_search_arrowdown_grey", Glyph(16, grey, arrow_down)});
  out.push_back({"edits_search_arrowdown_dark", Glyph(16, dark, arrow_down)});
  out.push_back({"edits_search_search_grey", Glyph(16, grey, search)});
  out.push_back({"edits_search_search_dark", Glyph(16, dark, search)});
  // The two eyes differ in ink as well as in shape: the open one is dark, the struck-out one grey.
  out.push_back({"uid_eye_on", Glyph(16, dark, eye(true))});
  out.push_back({"uid_eye_off", Glyph(16, grey, eye(false))});
  out.push_back({"addressbar_reload", Glyph(16, grey, reload)});
  out.push_back({"addressbar_reload_hover", Glyph(16, QColor(0x1E, 0x6F, 0xD9), reload)});
  out.push_back({"app_box_arrow_down_blue", Glyph(16, QColor(0x1E, 0x6F, 0xD9), arrow_down)});
  out.push_back({"app_box_arrow_down_gray", Glyph(16, grey, arrow_down)});
}

// --- media controls and menus -----------------------------------------------------

void AddMedia(std::vector<Skin>& out) {
  const QColor ink(0xE8, 0xED, 0xF5);
  const QColor dim(0x7A, 0x83, 0x92);
  const QColor accent(0x8F, 0xCC, 0xFF);
  auto play = [](QPainter& p) {
    QPainterPath tri;
    tri.moveTo(5, 3);
    tri.lineTo(13, 8);
    tri.lineTo(5, 13);
    tri.closeSubpath();
    p.drawPath(tri);
  };
  auto pause = [](QPainter& p) {
    // The bars are plain lines, so their thickness is Glyph's pen width and shrinks along with the
    // icon.
    p.drawLine(QPointF(5.5, 3.5), QPointF(5.5, 12.5));
    p.drawLine(QPointF(10.5, 3.5), QPointF(10.5, 12.5));
  };
  auto skip = [](bool next) {
    return [next](QPainter& p) {
      // The mirroring uses the grid width 16 and not the pixel size. It is applied within Glyph's
      // scale, so it is right for the 14 pixel icons too.
      if (!next) {
        p.translate(16, 0);
        p.scale(-1, 1);
      }
      QPainterPath tri;
      tri.moveTo(3, 4);
      tri.lineTo(10, 8);
      tri.lineTo(3, 12);
      tri.closeSubpath();
      p.drawPath(tri);
      p.drawLine(QPointF(12, 4), QPointF(12, 12));
    };
  };
  auto speaker = [](bool loud) {
    return [loud](QPainter& p) {
      QPainterPath body;
      body.moveTo(2, 6);
      body.lineTo(5, 6);
      body.lineTo(8.5, 3);
      body.lineTo(8.5, 13);
      body.lineTo(5, 10);
      body.lineTo(2, 10);
      body.closeSubpath();
      p.drawPath(body);
      p.setBrush(Qt::NoBrush);
      // Angle 0 points right, so the wave runs from 60 degrees below to 60 above it. Both speakers
      // have this one, and the loud one adds a second, wider wave.
      p.drawArc(QRectF(7, 5, 5, 6), -60 * 16, 120 * 16);
      if (loud) p.drawArc(QRectF(6.5, 2.5, 8.5, 11), -60 * 16, 120 * 16);
    };
  };
  const QString ft = "mm_ft_controls_";
  out.push_back({ft + "play_icon", Glyph(16, ink, play)});
  out.push_back({ft + "pause_icon", Glyph(16, ink, pause)});
  out.push_back({ft + "next_icon", Glyph(16, ink, skip(true))});
  out.push_back({ft + "previous_icon", Glyph(16, ink, skip(false))});
  out.push_back({ft + "volume_max_icon", Glyph(16, ink, speaker(true))});
  out.push_back({ft + "volume_min_icon", Glyph(16, ink, speaker(false))});
  QImage bg = Blank(40, 40);
  {
    QPainter p(&bg);
    p.setRenderHint(QPainter::Antialiasing);
    // The disc's middle is (20, 20), so the bright spot lies towards its upper left.
    QRadialGradient g(QPointF(16, 14), 22);
    g.setColorAt(0, QColor(0x4F, 0xB3, 0xFF));
    g.setColorAt(1, QColor(0x17, 0x46, 0xB8));
    p.setBrush(g);
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.drawEllipse(QRectF(2, 2, 36, 36));
  }
  out.push_back({ft + "play_control_bg", bg});
  auto bar = [](int w, int h, const QColor& c) {
    QImage image = Blank(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The bar is 3 pixels thick and centred in the height: from 2.5 to 5.5 in a picture 8 high,
    // from 1.5 to 4.5 in one 6 high.
    p.fillPath(RoundRect(QRectF(0, h / 2.0 - 1.5, w, 3), 1.5), c);
    return image;
  };
  out.push_back({ft + "volumebase", bar(80, 8, QColor(255, 255, 255, 60))});
  out.push_back({ft + "volumeprogress_l", bar(3, 8, accent)});
  out.push_back({ft + "volumeprogress_pxl", bar(1, 8, accent)});
  QImage knob = Blank(10, 10);
  {
    QPainter p(&knob);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0, 0, 0, 60), 1));
    p.drawEllipse(QRectF(1, 1, 8, 8));
  }
  out.push_back({ft + "volumeprogress_arrow", knob});

  const QString mini = "mm_mini_controls_";
  out.push_back({mini + "play_active", Glyph(14, ink, play)});
  out.push_back({mini + "pause_active", Glyph(14, ink, pause)});
  out.push_back({mini + "next_active", Glyph(14, ink, skip(true))});
  out.push_back({mini + "back_active", Glyph(14, ink, skip(false))});
  // One dimmed picture stands for both directions by its name, and it points forward.
  out.push_back({mini + "nextback_disabled", Glyph(14, dim, skip(true))});
  out.push_back({mini + "volume_max_reg", Glyph(14, ink, speaker(true))});
  out.push_back({mini + "volume_max_hover", Glyph(14, accent, speaker(true))});
  out.push_back({mini + "volume_min_reg", Glyph(14, ink, speaker(false))});
  out.push_back({mini + "volume_min_hover", Glyph(14, accent, speaker(false))});
  out.push_back({mini + "volumebase_l", bar(3, 6, QColor(255, 255, 255, 60))});
  out.push_back({mini + "volumebase_r", bar(3, 6, QColor(255, 255, 255, 60))});
  out.push_back({mini + "volumeprogress_pxl", bar(1, 6, accent)});
  // The small knob is scaled down from the 10 pixel one, so a change to that drawing reaches both
  // controls.
  out.push_back({mini + "volumeprogress_arrow",
                 knob.scaled(8, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)});

  // Menu bars and drop-down menus: dark glass pieces. The "left" icon
  // points right (the right slide pin, the arrow of a menu entry with
  // entries of its own), the "right" icon left.
  auto glass = [](int w, int h, int alpha) {
    QImage image = Blank(w, h);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, h);
    // Both ends get the same alpha, so the glass is equally see-through from top to bottom. The
    // hover piece below is opaque, the side piece about 78 percent.
    g.setColorAt(0, QColor(0x3A, 0x41, 0x4E, alpha));
    g.setColorAt(1, QColor(0x1B, 0x1F, 0x27, alpha));
    p.fillRect(image.rect(), g);
    return image;
  };
  out.push_back(
      {"mm_hd_menu_bar_left_icon", Glyph(16, ink, [](QPainter& p) { Chevron(p, false); })});
  out.push_back(
      {"mm_hd_menu_bar_left_icon_hover", Glyph(16, accent, [](QPainter& p) { Chevron(p, false); })});
  out.push_back(
      {"mm_hd_menu_bar_right_icon", Glyph(16, ink, [](QPainter& p) { Chevron(p, true); })});
  out.push_back({"mm_hd_menu_bar_right_icon_hover",
                 Glyph(16, accent, [](QPainter& p) { Chevron(p, true); })});
  out.push_back({"mm_menu_hover_pxl", glass(1, 24, 255)});
  out.push_back({"mm_menu_side_pxl", glass(1, 24, 200)});
}

}  // namespace

void AddMoreSkins(std::vector<Skin>& out) {
  // The call order fixes where these skins stand in the list. AddMenuSkins is reached only through
  // this function, so dropping that call would remove the path menus' pieces from AllSkins.
  AddInputFrames(out);
  AddProgress(out);
  AddGlass(out);
  AddNavigation(out);
  AddFieldIcons(out);
  AddMedia(out);
  AddMenuSkins(out);
}

}  // namespace taliq::skins
