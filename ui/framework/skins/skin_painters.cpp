/*
 * Paints the window shadow, hint bubble, check boxes, radio buttons, push buttons and dividers in
 * memory, and supplies the drawing helpers the other painters share. AllSkins hands one vector
 * through the Add functions, and their call order is the order of the result. Pieces that must
 * join are mostly painted as one whole picture and then cropped, so their edges match pixel for
 * pixel. Changing a size therefore means checking that the corner crops still hold the full curve
 * and that the middle crops still fall on a plain stretch.
 */
#include "ui/framework/skins/skin_painters.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

#include "resources/generator/paint_kit.h"

namespace taliq::skins {

QImage Blank(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  // A QImage built from a size and a format holds uninitialised pixels, so the fill is needed
  // before anything translucent is drawn on it.
  image.fill(Qt::transparent);
  return image;
}

// A soft shadow of `shape` (pixel coordinates), blurred by `blur` pixels.
void Shadow(QImage& image, const QPainterPath& shape, QPointF offset, int blur,
            const QColor& colour) {
  // The shape goes onto a layer of its own, so the blur cannot smear what the target picture
  // already holds.
  QImage layer = Blank(image.width(), image.height());
  {
    // The inner scope ends this painter before BlurImage works on the pixels of the same layer.
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(offset);
    p.fillPath(shape, colour);
  }
  art::BlurImage(layer, blur);
  // The layer is drawn over the existing content, so callers lay down the shadow first and paint
  // the object itself afterwards.
  QPainter p(&image);
  p.drawImage(0, 0, layer);
}

QPainterPath RoundRect(const QRectF& r, double radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

// QImage::copy makes a deep copy, so a piece does not depend on the sheet it was cut from. Parts
// of the rectangle beyond the sheet come out transparent.
QImage Crop(const QImage& image, int x, int y, int w, int h) { return image.copy(x, y, w, h); }

namespace {

using art::Mix;
using art::Palette;
using art::WithAlpha;


// --- window shadow frame ---------------------------------------------------

void AddFrame(std::vector<Skin>& out) {
  constexpr int kW = 200;
  constexpr int kMargin = 25;
  QImage whole = Blank(kW, kW);
  // The body covers 25 to 175 in both directions. A 50 pixel corner crop thus holds the 25 pixel
  // margin plus 25 pixels of body, while the edge crops hold the margin alone.
  const QRectF body(kMargin, kMargin, kW - 2 * kMargin, kW - 2 * kMargin);
  Shadow(whole, RoundRect(body, 8), QPointF(0, 4), 9, QColor(8, 16, 40, 120));
  {
    // The body itself is the window's to paint.
    QPainter p(&whole);
    p.setRenderHint(QPainter::Antialiasing);
    // Clear wipes whatever the path covers, so only the shape counts and the black brush never
    // shows. The half pixel inset leaves a thin fringe of shadow at the body's edge, which keeps a
    // gap from opening where the window's own body meets it.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillPath(RoundRect(body.adjusted(0.5, 0.5, -0.5, -0.5), 8), Qt::black);
  }
  const int c = 50;
  out.push_back({"frame_left_top", Crop(whole, 0, 0, c, c)});
  out.push_back({"frame_top_right", Crop(whole, kW - c, 0, c, c)});
  out.push_back({"frame_left_bottom", Crop(whole, 0, kW - c, c, c)});
  out.push_back({"frame_right_bottom", Crop(whole, kW - c, kW - c, c, c)});
  // Row and column 100 are the middle of the picture, far from the rounded corners, so a single
  // pixel line can be stretched along the edge.
  out.push_back({"frame_left", Crop(whole, 0, kW / 2, kMargin, 1)});
  out.push_back({"frame_right", Crop(whole, kW - kMargin, kW / 2, kMargin, 1)});
  out.push_back({"frame_top", Crop(whole, kW / 2, 0, 1, kMargin)});
  out.push_back({"frame_bottom", Crop(whole, kW / 2, kW - kMargin, 1, kMargin)});
}

// --- hint bubble ----------------------------------------------------------------

const QColor kHintTop(0x3A, 0x41, 0x4E, 0xF2);
const QColor kHintBottom(0x1B, 0x1F, 0x27, 0xF2);

// The gradient runs between top and bottom in picture coordinates and not over the bounds of the
// path. The pill passes 0 and 19, the arrows 0 and 12.
void FillHint(QPainter& p, const QPainterPath& path, double top, double bottom) {
  QLinearGradient g(0, top, 0, bottom);
  g.setColorAt(0, kHintTop);
  g.setColorAt(1, kHintBottom);
  p.fillPath(path, g);
}

void AddHint(std::vector<Skin>& out) {
  // One pill 40 wide, cut into its rounded ends and a middle column.
  QImage pill = Blank(40, 19);
  {
    QPainter p(&pill);
    p.setRenderHint(QPainter::Antialiasing);
    // With radius 8.5 the curves end at x = 9 and begin again at x = 31. Both lie inside the 12
    // pixel end pieces, so column 20 is plain and can be stretched.
    const QPainterPath path = RoundRect(QRectF(0.5, 0.5, 39, 18), 8.5);
    FillHint(p, path, 0, 19);
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.drawLine(QPointF(8, 1.5), QPointF(32, 1.5));
  }
  out.push_back({"app_hint_left", Crop(pill, 0, 0, 12, 19)});
  out.push_back({"app_hint_middle", Crop(pill, 20, 0, 1, 19)});
  out.push_back({"app_hint_right", Crop(pill, 28, 0, 12, 19)});
  struct Arrow {
    const char* name;
    QPointF a, b, tip;
  };
  // Each base lies flush with one picture edge and the tip is 7 pixels away from it, which leaves
  // 5 clear pixels beyond the tip. The right arrow, for instance, has its base at x = 0 and its
  // tip at x = 7.
  const Arrow arrows[] = {
      {"app_hint_arrow_right", {0, 1}, {0, 11}, {7, 6}},
      {"app_hint_arrow_left", {12, 1}, {12, 11}, {5, 6}},
      {"app_hint_arrow_down", {1, 0}, {11, 0}, {6, 7}},
      {"app_hint_arrow_up", {1, 12}, {11, 12}, {6, 5}},
  };
  for (const Arrow& arrow : arrows) {
    QImage image = Blank(12, 12);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(arrow.a);
    path.lineTo(arrow.tip);
    path.lineTo(arrow.b);
    path.closeSubpath();
    FillHint(p, path, 0, 12);
    out.push_back({arrow.name, image});
  }
}

// --- check boxes and radio buttons -------------------------------------------

const Palette kTick{QColor(0x5C, 0xBD, 0xFF), QColor(0x1E, 0x6F, 0xD9)};

// White style: for dark backgrounds. Black style: for light backgrounds.
struct BoxLook {
  QColor fill_top, fill_bottom, rim;
};

// The white fills are nearly clear (alpha 46 down to 20), so the background shows through them.
// The black style is opaque.
BoxLook LookOf(bool white) {
  if (white)
    return {QColor(255, 255, 255, 46), QColor(255, 255, 255, 20), QColor(255, 255, 255, 150)};
  return {QColor(0xFF, 0xFF, 0xFF), QColor(0xE4, 0xE8, 0xEE), QColor(0x8A, 0x93, 0xA2)};
}

QImage CheckBox(bool white, bool checked) {
  QImage image = Blank(16, 16);
  Shadow(image, RoundRect(QRectF(1.5, 1.5, 13, 13), 3.5), QPointF(0, 1), 1,
         QColor(0, 0, 0, white ? 90 : 50));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath box = RoundRect(QRectF(1.5, 1.5, 13, 13), 3.5);
  const BoxLook look = LookOf(white);
  QLinearGradient g(0, 1.5, 0, 14.5);
  // A checked box takes its fill and rim from kTick in both styles, so the two differ only in the
  // strength of the shadow.
  if (checked) {
    g.setColorAt(0, kTick.light);
    g.setColorAt(1, kTick.dark);
  } else {
    g.setColorAt(0, look.fill_top);
    g.setColorAt(1, look.fill_bottom);
  }
  p.fillPath(box, g);
  p.setPen(QPen(checked ? kTick.dark.darker(115) : look.rim, 1));
  p.drawPath(box);
  if (checked) {
    QPainterPath tick;
    tick.moveTo(4.6, 8.3);
    tick.lineTo(7.0, 10.7);
    tick.lineTo(11.6, 5.4);
    // A wider, translucent dark copy lies 0.6 lower and is drawn first, so the white tick keeps an
    // edge where the blue is light.
    p.setPen(QPen(QColor(0, 0, 0, 60), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick.translated(0, 0.6));
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
  }
  return image;
}

QImage RadioButton(bool white, bool checked, bool hover) {
  QImage image = Blank(16, 16);
  QPainterPath circle;
  circle.addEllipse(QRectF(1.5, 1.5, 13, 13));
  Shadow(image, circle, QPointF(0, 1), 1, QColor(0, 0, 0, white ? 90 : 50));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const BoxLook look = LookOf(white);
  QLinearGradient g(0, 1.5, 0, 14.5);
  // Hover tints the fill, the rim and the dot with the tick's blues while the geometry stays the
  // same, so swapping pictures under the pointer moves nothing.
  g.setColorAt(0, hover ? Mix(look.fill_top, kTick.light, 0.25) : look.fill_top);
  g.setColorAt(1, hover ? Mix(look.fill_bottom, kTick.light, 0.2) : look.fill_bottom);
  p.fillPath(circle, g);
  p.setPen(QPen(hover ? kTick.dark : look.rim, 1));
  p.drawPath(circle);
  // Unlike the check box, a checked radio button keeps its plain fill and gets a dot on top.
  if (checked) {
    // The gradient's centre sits up and to the left of the dot's centre at (8, 8). The dot's far
    // lower right edge is about 4.9 away from it, beyond the radius of 4.2, and so is fully dark.
    QRadialGradient dot(QPointF(7.4, 6.8), 4.2);
    dot.setColorAt(0, hover ? kTick.light.lighter(115) : kTick.light);
    dot.setColorAt(1, kTick.dark);
    p.setPen(Qt::NoPen);
    p.setBrush(dot);
    p.drawEllipse(QPointF(8, 8), 3.6, 3.6);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawEllipse(QPointF(7.2, 6.7), 1.2, 0.8);
  }
  return image;
}

void AddBoxes(std::vector<Skin>& out) {
  for (bool white : {true, false}) {
    // The style is the end of each name, as in app_checkbox_checked_white, and each style yields
    // the same six pictures.
    const QString s = white ? "white" : "black";
    out.push_back({"app_checkbox_empty_" + s, CheckBox(white, false)});
    out.push_back({"app_checkbox_checked_" + s, CheckBox(white, true)});
    out.push_back({"app_radiobutton_empty_" + s, RadioButton(white, false, false)});
    out.push_back({"app_radiobutton_checked_" + s, RadioButton(white, true, false)});
    out.push_back({"app_radiobutton_empty_hover_" + s, RadioButton(white, false, true)});
    out.push_back({"app_radiobutton_checked_hover_" + s, RadioButton(white, true, true)});
  }
}

// --- push buttons ---------------------------------------------------------------

constexpr int kCap = 9;
constexpr int kButtonH = 33;
// The face ends at y = 29.5 in a picture 33 high, which leaves 3.5 pixels below it for the shadow.
const QRectF kFace(0.5, 1.5, 39, 28);

void AddButtons(std::vector<Skin>& out) {
  // The shadow is a set of its own, shared by the four colours. It is painted from the same kFace
  // at the same picture size, so a face drawn at the same position lines up with it.
  QImage shadow = Blank(40, kButtonH);
  Shadow(shadow, RoundRect(kFace, 5), QPointF(0, 2), 2, QColor(0, 0, 0, 110));
  out.push_back({"btn_shadow_left", Crop(shadow, 0, 0, kCap, kButtonH)});
  out.push_back({"btn_shadow", Crop(shadow, 20, 0, 1, kButtonH)});
  out.push_back({"btn_shadow_right", Crop(shadow, 40 - kCap, 0, kCap, kButtonH)});
  struct Style {
    const char* name;
    Palette palette;
  };
  const Style styles[] = {
      {"blue", {QColor(0x4F, 0xB3, 0xFF), QColor(0x17, 0x5C, 0xC8)}},
      {"gray", {QColor(0xA9, 0xAF, 0xB9), QColor(0x5A, 0x61, 0x6D)}},
      {"green", {QColor(0x6B, 0xDB, 0x93), QColor(0x13, 0x86, 0x4C)}},
      {"red", {QColor(0xFF, 0x77, 0x72), QColor(0xC4, 0x1B, 0x2A)}},
  };
  for (const Style& style : styles) {
    for (bool dark : {false, true}) {
      Palette pal = style.palette;
      // QColor::darker divides the brightness by factor / 100, so 118 takes a value of 255 down to
      // about 216.
      if (dark) pal = {pal.light.darker(118), pal.dark.darker(125)};
      QImage face = Blank(40, kButtonH);
      {
        QPainter p(&face);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath path = RoundRect(kFace, 5);
        QLinearGradient g(0, kFace.top(), 0, kFace.bottom());
        g.setColorAt(0, pal.light);
        g.setColorAt(1, pal.dark);
        p.fillPath(path, g);
        // Gloss over the upper half, then a light inner rim and a dark edge.
        QLinearGradient gloss(0, kFace.top(), 0, kFace.center().y());
        gloss.setColorAt(0, QColor(255, 255, 255, dark ? 60 : 90));
        gloss.setColorAt(1, QColor(255, 255, 255, dark ? 8 : 18));
        // The gloss shape reaches from 2.5 to 16.5 but its gradient ends at 15.5, so the last
        // pixel simply keeps the end colour.
        p.fillPath(RoundRect(QRectF(kFace.left() + 1, kFace.top() + 1, kFace.width() - 2,
                                    kFace.height() / 2),
                             4),
                   gloss);
        p.setPen(QPen(QColor(255, 255, 255, 70), 1));
        p.drawPath(RoundRect(kFace.adjusted(1, 1, -1, -1), 4));
        // The dark edge is drawn last so that neither the gloss nor the inner rim lightens it.
        p.setPen(QPen(pal.dark.darker(140), 1));
        p.drawPath(path);
      }
      // The piece comes before the tone and the middle piece has no word of its own:
      // btn_blue_left_light, btn_blue_light, btn_blue_right_light.
      const QString base = QString("btn_") + style.name + "_";
      const QString tone = dark ? "dark" : "light";
      out.push_back({base + "left_" + tone, Crop(face, 0, 0, kCap, kButtonH)});
      out.push_back({base + tone, Crop(face, 20, 0, 1, kButtonH)});
      out.push_back({base + "right_" + tone, Crop(face, 40 - kCap, 0, kCap, kButtonH)});
    }
  }
}

// --- dividers and strip --------------------------------------------------------

// An engraved line: a dark row over a light one, fading in over `fade`.
void AddBevels(std::vector<Skin>& out) {
  auto horizontal = [](int w, bool fade_in, bool fade_out) {
    QImage image = Blank(w, 2);
    for (int x = 0; x < w; ++x) {
      double a = 1.0;
      // With w = 80 the position runs from 0 at the first pixel to 1 at x = 79. A width of 1 would
      // divide by zero, which is why the middle piece passes false for both fades.
      if (fade_in) a = art::EaseInOut(static_cast<double>(x) / (w - 1));
      if (fade_out) a = art::EaseInOut(1.0 - static_cast<double>(x) / (w - 1));
      image.setPixelColor(x, 0, WithAlpha(QColor(0, 0, 0), 0.28 * a));
      image.setPixelColor(x, 1, WithAlpha(QColor(255, 255, 255), 0.55 * a));
    }
    return image;
  };
  out.push_back({"app_bevel_left", horizontal(80, true, false)});
  out.push_back({"app_bevel_middle", horizontal(1, false, false)});
  out.push_back({"app_bevel_right", horizontal(80, false, true)});
  // The upright line is a single grey column and not a dark and light pair. The same rule holds
  // for its one pixel middle piece: no fade, since h - 1 is zero.
  auto vertical = [](int h, bool fade_in, bool fade_out) {
    QImage image = Blank(1, h);
    for (int y = 0; y < h; ++y) {
      double a = 1.0;
      if (fade_in) a = art::EaseInOut(static_cast<double>(y) / (h - 1));
      if (fade_out) a = art::EaseInOut(1.0 - static_cast<double>(y) / (h - 1));
      image.setPixelColor(0, y, WithAlpha(QColor(0x9A, 0xA3, 0xB2), 0.7 * a));
    }
    return image;
  };
  out.push_back({"app_vertical_bavel_top", vertical(13, true, false)});
  out.push_back({"app_vertical_bavel_middle", vertical(1, false, false)});
  out.push_back({"app_vertical_bavel_bottom", vertical(13, false, true)});

  // The strip: a soft band of light that fades out towards both ends.
  auto strip = [](bool left, bool right) {
    QImage image = Blank(8, 8);
    for (int y = 0; y < 8; ++y) {
      // Positions are taken at pixel centres, from 0.0625 to 0.9375, which keeps the band
      // symmetrical over its 8 rows.
      const double v = art::Bump((y + 0.5) / 8.0);
      for (int x = 0; x < 8; ++x) {
        double h = 1.0;
        if (left) h = art::EaseInOut((x + 0.5) / 8.0);
        if (right) h = art::EaseInOut(1.0 - (x + 0.5) / 8.0);
        image.setPixelColor(x, y, WithAlpha(QColor(0xCF, 0xEA, 0xFF), 0.55 * v * h));
      }
    }
    return image;
  };
  out.push_back({"left_bleak", strip(true, false)});
  out.push_back({"middle_bleak", strip(false, false)});
  out.push_back({"right_bleak", strip(false, true)});
}

}  // namespace

// AddMenuSkins is missing here because AddMoreSkins calls it. A new group has to be reached from
// this function to be part of the list, and its names must differ from all others, as the
// generator stops at a repeated name.
std::vector<Skin> AllSkins() {
  std::vector<Skin> out;
  AddFrame(out);
  AddHint(out);
  AddBoxes(out);
  AddButtons(out);
  AddBevels(out);
  AddMoreSkins(out);
  AddInfoBoxSkins(out);
  return out;
}

}  // namespace taliq::skins
