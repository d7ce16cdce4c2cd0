/*
 * Supplies the curves, colour arithmetic, blur, surfaces and glyph paths from which a picture is
 * composed. A tile or badge is built in a fixed order: its outline, the shadow below it, then the
 * gradient body, the sheen and the rim, so the shadow never covers the surface. Shadows are
 * rendered in device pixels, blurred, and kept in a cache per thread, which is the one state that
 * outlives a call. Glow and DrawRipple leave the painter's pen and brush changed, whereas the
 * shadow and gloss helpers restore the clip and transform they alter.
 */
#include "resources/generator/paint_kit.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <QPen>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace taliq::art {

double Clamp01(double t) { return std::clamp(t, 0.0, 1.0); }

double EaseInOut(double t) {
  t = Clamp01(t);
  return t * t * (3.0 - 2.0 * t);
}

// Runs from 0 to 1 but overshoots on the way: it peaks near 1.1 at t = 0.58 and then settles, so a
// caller that scales a shape by it needs about a tenth of spare room.
double EaseOutBack(double t) {
  t = Clamp01(t);
  constexpr double c1 = 1.70158;
  constexpr double c3 = c1 + 1.0;
  const double u = t - 1.0;
  return 1.0 + c3 * u * u * u + c1 * u * u;
}

double EaseOutCubic(double t) {
  t = Clamp01(t);
  const double u = 1.0 - t;
  return 1.0 - u * u * u;
}

// Rounds towards minus infinity, so a negative phase wraps as well: -0.18 becomes 0.82.
double Wrap(double t) { return t - std::floor(t); }

// Clamps instead of wrapping, so a phase outside [0, 1] gives 0; a repeated or delayed pulse has
// to go through Wrap first.
double Bump(double t) { return 0.5 - 0.5 * std::cos(2.0 * kPi * Clamp01(t)); }

QColor Mix(const QColor& a, const QColor& b, double t) {
  t = Clamp01(t);
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                          static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

QColor WithAlpha(const QColor& c, double alpha) {
  QColor out = c;
  out.setAlphaF(static_cast<float>(Clamp01(alpha)));
  return out;
}

namespace {

// One box pass along rows (step 1) or columns (step = stride) over 4 channels.
void BoxPass(std::vector<uint32_t>& src, std::vector<uint32_t>& dst, int lines, int length,
             int line_step, int step, int radius) {
  const int window = 2 * radius + 1;
  for (int line = 0; line < lines; ++line) {
    // Keeps a running sum of the window for each channel, so the cost per pixel does not grow with
    // the radius. `src` and `dst` must be different buffers, because the sum still subtracts
    // source pixels whose blurred values have been written.
    const size_t base = static_cast<size_t>(line) * line_step;
    uint32_t sum[4] = {0, 0, 0, 0};
    auto channel = [](uint32_t px, int c) { return (px >> (8 * c)) & 0xFF; };
    auto at = [&](int i) -> uint32_t {
      // Pixels beyond the ends count as transparent, so content near the border fades out there.
      return (i < 0 || i >= length) ? 0u : src[base + static_cast<size_t>(i) * step];
    };
    for (int i = -radius; i <= radius; ++i) {
      for (int c = 0; c < 4; ++c) sum[c] += channel(at(i), c);
    }
    for (int i = 0; i < length; ++i) {
      uint32_t px = 0;
      // Adding half the window rounds to nearest: for radius 1, a sum of 5 gives (5 + 1) / 3 = 2.
      // The result cannot exceed 255, so it never spills into the next channel.
      for (int c = 0; c < 4; ++c) px |= ((sum[c] + window / 2) / window) << (8 * c);
      dst[base + static_cast<size_t>(i) * step] = px;
      const uint32_t in = at(i + radius + 1);
      const uint32_t out = at(i - radius);
      for (int c = 0; c < 4; ++c) sum[c] = sum[c] + channel(in, c) - channel(out, c);
    }
  }
}

}  // namespace

void BlurImage(QImage& image, int radius) {
  if (radius < 1 || image.isNull()) return;
  // Averaging needs premultiplied pixels; otherwise the colour stored in transparent pixels would
  // bleed into the edges.
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int w = image.width();
  const int h = image.height();
  std::vector<uint32_t> a(static_cast<size_t>(w) * h);
  std::vector<uint32_t> b(a.size());
  for (int y = 0; y < h; ++y) {
    const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
    std::copy(line, line + w, a.begin() + static_cast<ptrdiff_t>(y) * w);
  }
  for (int pass = 0; pass < 3; ++pass) {
    // Rows go from `a` to `b` and columns back to `a`, so the result is in `a` after each round.
    // Three rounds spread a pixel by up to 3 * radius in each direction.
    BoxPass(a, b, h, w, w, 1, radius);
    BoxPass(b, a, w, h, 1, w, radius);
  }
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
    std::copy(a.begin() + static_cast<ptrdiff_t>(y) * w,
              a.begin() + static_cast<ptrdiff_t>(y + 1) * w, line);
  }
}

namespace {

// Identifies a shadow by everything that shapes its pixels.
std::string ShadowKey(const QTransform& world, const QPainterPath& shape, double blur,
                      const QColor& color) {
  std::vector<double> values = {world.m11(),
                                world.m12(),
                                world.m13(),
                                world.m21(),
                                world.m22(),
                                world.m23(),
                                world.m31(),
                                world.m32(),
                                world.m33(),
                                blur,
                                static_cast<double>(color.rgba())};
  for (int i = 0; i < shape.elementCount(); ++i) {
    const QPainterPath::Element e = shape.elementAt(i);
    values.insert(values.end(), {static_cast<double>(e.type), e.x, e.y});
  }
  // The raw bytes of the doubles form the key, with the length given explicitly because they
  // contain zero bytes. Only bit-identical values match; a tiny difference just costs another
  // entry.
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
}

// A finished shadow with the device pixel of its top left corner; the image is null if the shape
// covers no area.
struct Shadow {
  QPoint at;
  QImage image;
};

}  // namespace

void DrawSoftShadow(QPainter& p, const QPainterPath& shape, QPointF offset, double blur,
                    const QColor& color) {
  const QTransform world = p.worldTransform();
  const QPainterPath moved = shape.translated(offset);
  // Most frames of a sequence cast the same shadows; blurring dominates the
  // painting time, so each painting thread keeps the shadows it made.
  thread_local std::unordered_map<std::string, Shadow> cache;
  // The key takes the moved path, so the offset is part of it. The painter's opacity is not, since
  // it applies when the image is drawn.
  const std::string key = ShadowKey(world, moved, blur, color);
  auto it = cache.find(key);
  if (it == cache.end()) {
    // Emptying the whole cache before an insertion bounds it to 65 entries per thread.
    if (cache.size() > 64) cache.clear();
    // The root of the determinant is the mean scale of the transform. At a scale of 0.25, a blur
    // of 16 gives a radius of 16 * 0.25 / 2 = 2 pixels.
    const double scale = std::sqrt(std::abs(world.determinant()));
    const int radius = std::max(0, static_cast<int>(std::lround(blur * scale / 2.0)));
    // Room for the reach of the three blur rounds, plus two pixels for antialiased edges.
    const int pad = 3 * radius + 2;
    const QRect area =
        world.map(moved).boundingRect().toAlignedRect().adjusted(-pad, -pad, pad, pad);
    Shadow shadow{area.topLeft(), QImage()};
    if (!area.isEmpty()) {
      shadow.image = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
      shadow.image.fill(Qt::transparent);
      {
        // The inner scope ends this painter before the blur replaces the image's pixels.
        QPainter q(&shadow.image);
        q.setRenderHint(QPainter::Antialiasing);
        // The shift comes after the world transform, so the top left of `area` lands on pixel (0,
        // 0).
        q.setWorldTransform(world * QTransform::fromTranslate(-area.left(), -area.top()));
        q.fillPath(moved, color);
      }
      BlurImage(shadow.image, radius);
    }
    it = cache.emplace(key, std::move(shadow)).first;
  }
  if (it->second.image.isNull()) return;
  p.save();
  // The cached image is already in device pixels, so drawing it under the world transform would
  // scale it twice.
  p.resetTransform();
  p.drawImage(it->second.at, it->second.image);
  p.restore();
}

void FillGlossy(QPainter& p, const QPainterPath& shape, const QRectF& bounds,
                const Palette& palette, double gloss) {
  QLinearGradient body(bounds.topLeft(), bounds.bottomLeft());
  body.setColorAt(0.0, palette.light);
  body.setColorAt(1.0, palette.dark);
  p.fillPath(shape, body);

  p.save();
  p.setClipPath(shape, Qt::IntersectClip);
  QPainterPath sheen;
  // The ellipse is wider than the bounds and ends at half their height (-0.62 + 1.12 = 0.5), which
  // gives the sheen a gently curved lower edge.
  sheen.addEllipse(QRectF(bounds.left() - bounds.width() * 0.3,
                          bounds.top() - bounds.height() * 0.62, bounds.width() * 1.6,
                          bounds.height() * 1.12));
  QLinearGradient light(bounds.topLeft(), QPointF(bounds.left(), bounds.center().y()));
  light.setColorAt(0.0, WithAlpha(Qt::white, gloss));
  light.setColorAt(1.0, WithAlpha(Qt::white, gloss * 0.08));
  p.fillPath(sheen, light);
  // A faint bounce light along the bottom edge gives the surface some volume.
  QLinearGradient bounce(QPointF(bounds.left(), bounds.bottom() - bounds.height() * 0.25),
                         bounds.bottomLeft());
  bounce.setColorAt(0.0, WithAlpha(Qt::white, 0.0));
  bounce.setColorAt(1.0, WithAlpha(Qt::white, 0.12));
  p.fillRect(bounds, bounce);
  p.restore();

  // Stroked after the clip is gone, so half of the rim's width lies outside the shape.
  QPen rim(WithAlpha(Qt::white, 0.30), bounds.width() * 0.012);
  p.strokePath(shape, rim);
}

QPainterPath DrawTile(QPainter& p, const Palette& palette, double scale) {
  const double side = 196.0 * scale;
  // Sits 4 units above the centre to leave room for the shadow; at scale 1 the tile spans 30 to
  // 226 across and 26 to 222 down.
  const QRectF rect(kBox / 2 - side / 2, kBox / 2 - side / 2 - 4.0, side, side);
  QPainterPath tile;
  tile.addRoundedRect(rect, side * 0.23, side * 0.23);
  DrawSoftShadow(p, tile, QPointF(0, 8.0 * scale), 16.0 * scale, WithAlpha(Qt::black, 0.38));
  FillGlossy(p, tile, rect, palette);
  return tile;
}

QPainterPath DrawBadge(QPainter& p, QPointF centre, double radius, const Palette& palette) {
  const QRectF rect(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  QPainterPath badge;
  badge.addEllipse(rect);
  DrawSoftShadow(p, badge, QPointF(0, radius * 0.08), radius * 0.16, WithAlpha(Qt::black, 0.36));
  FillGlossy(p, badge, rect, palette, 0.45);
  return badge;
}

void StrokeWhite(QPainter& p, const QPainterPath& path, double width, double opacity) {
  QPen shade(WithAlpha(Qt::black, 0.16 * opacity), width, Qt::SolidLine, Qt::RoundCap,
             Qt::RoundJoin);
  p.strokePath(path.translated(0, width * 0.18), shade);
  QPen pen(WithAlpha(Qt::white, opacity), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.strokePath(path, pen);
}

QPainterPath QuestionMarkPath(QPointF c, double h) {
  const double r = h * 0.24;
  const QPointF arc_centre(c.x(), c.y() - h * 0.24);
  const QRectF arc_rect(arc_centre.x() - r, arc_centre.y() - r, 2 * r, 2 * r);
  QPainterPath path;
  // Angles run counter-clockwise from three o'clock. The arc starts at the left, passes over the
  // top and stops at 165 - 240 = -75 degrees, just right of the bottom, where the stem takes over.
  path.arcMoveTo(arc_rect, 165.0);
  path.arcTo(arc_rect, 165.0, -240.0);
  path.quadTo(QPointF(c.x(), c.y() - h * 0.02), QPointF(c.x(), c.y() + h * 0.16));
  return path;
}

QPainterPath CrossPath(QPointF c, double h) {
  const double d = h / 2;
  QPainterPath path;
  path.moveTo(c.x() - d, c.y() - d);
  path.lineTo(c.x() + d, c.y() + d);
  path.moveTo(c.x() + d, c.y() - d);
  path.lineTo(c.x() - d, c.y() + d);
  return path;
}

QPainterPath CheckPath(QPointF c, double h) {
  QPainterPath path;
  path.moveTo(c.x() - 0.45 * h, c.y() + 0.02 * h);
  path.lineTo(c.x() - 0.12 * h, c.y() + 0.32 * h);
  path.lineTo(c.x() + 0.48 * h, c.y() - 0.34 * h);
  return path;
}

void Glow(QPainter& p, QPointF c, double r, const QColor& colour, double strength) {
  QRadialGradient g(c, r);
  g.setColorAt(0.0, WithAlpha(colour, strength));
  g.setColorAt(1.0, WithAlpha(colour, 0.0));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(c, r, r);
}

void DrawRipple(QPainter& p, QPointF centre, double r0, double r1, double t, const QColor& c) {
  t = Wrap(t);
  const double r = r0 + (r1 - r0) * EaseOutCubic(t);
  // The ring reaches `r1` just as its opacity reaches 0, so the jump back to `r0` when the phase
  // wraps removes nothing visible.
  const double fade = (1.0 - t) * (1.0 - t);
  QPen pen(WithAlpha(c, c.alphaF() * fade), (r1 - r0) * 0.10 * (1.0 - 0.6 * t));
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(centre, r, r);
}

}  // namespace taliq::art
