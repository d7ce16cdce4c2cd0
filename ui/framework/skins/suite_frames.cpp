// The call view's nine-slice frame, control line and options group, the
// corners of the chat lines, and the status dots of the contacts window.
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>

#include "resources/generator/paint_kit.h"
#include "ui/framework/skins/suite_skins.h"

namespace taliq::skins {
namespace {

// The piece of a whole picture that a slice name stands for: corners of
// `corner` x `corner`, edges one pixel long through the middle.
QImage Slice(const QImage& whole, const QString& piece, int corner) {
  const int w = whole.width();
  const int h = whole.height();
  // The edges are cut at the middle row and column, so a whole picture must be straight there,
  // with its curves ending inside the corner slices. For the 64 x 64 frame with corners of 15,
  // "top" is column 32, rows 0 to 14.
  const int mx = w / 2;
  const int my = h / 2;
  if (piece == "left_top") return Crop(whole, 0, 0, corner, corner);
  if (piece == "right_top") return Crop(whole, w - corner, 0, corner, corner);
  if (piece == "left_bottom") return Crop(whole, 0, h - corner, corner, corner);
  // "right_down" is a corner here, although "left_down" below is an edge; the matching edge on the
  // right goes by "right_down_edge".
  if (piece == "right_bottom" || piece == "right_down") {
    return Crop(whole, w - corner, h - corner, corner, corner);
  }
  if (piece == "top") return Crop(whole, mx, 0, 1, corner);
  if (piece == "bottom") return Crop(whole, mx, h - corner, 1, corner);
  if (piece == "left_up" || piece == "left_down") return Crop(whole, 0, my, corner, 1);
  if (piece == "right_up" || piece == "right_down_edge")
    return Crop(whole, w - corner, my, corner, 1);
  return {};
}

// The frame around a call's video: dark glass 15 pixels wide with rounded
// outer corners, a light rim, and the video's place left clear.
QImage CallFrameWhole() {
  constexpr int n = 64;
  QImage whole = Blank(n, n);
  const QRectF outer(0.5, 0.5, n - 1, n - 1);
  // The hole runs from 7 to 57 and its radius of 5 is finished at 12; the outer radius of 12 is
  // finished at 12.5. Both curves thus end within the 15 pixel corner slice, and the edge strips
  // join on straight parts.
  const QRectF inner(7, 7, n - 14, n - 14);
  QPainter p(&whole);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath band = RoundRect(outer, 12).subtracted(RoundRect(inner, 5));
  QLinearGradient g(0, 0, 0, n);
  g.setColorAt(0, QColor(0x3A, 0x42, 0x4F, 235));
  g.setColorAt(1, QColor(0x14, 0x18, 0x1F, 240));
  p.fillPath(band, g);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255, 60), 1));
  // The radius changes by as much as the rectangle, 12 - 1 = 11 here and 5 + 0.5 = 5.5 below,
  // which keeps both outlines concentric with the band.
  p.drawPath(RoundRect(outer.adjusted(1, 1, -1, -1), 11));
  p.setPen(QPen(QColor(0, 0, 0, 170), 1));
  p.drawPath(RoundRect(inner.adjusted(-0.5, -0.5, 0.5, 0.5), 5.5));
  return whole;
}

// The control line: a dark translucent pill 34 high.
QImage CallLineWhole() {
  QImage whole = Blank(64, 34);
  QPainter p(&whole);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(0.5, 0.5, 63, 33);
  QLinearGradient g(0, 0, 0, 34);
  g.setColorAt(0, QColor(0x2A, 0x30, 0x3A, 215));
  g.setColorAt(1, QColor(0x0D, 0x10, 0x15, 225));
  p.fillPath(RoundRect(r, 12), g);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255, 55), 1));
  // At y = 1.5 the one pixel pen fills row 1. The line crosses column 32, so the stretched middle
  // piece carries it as well.
  p.drawLine(QPointF(10, 1.5), QPointF(54, 1.5));
  p.setPen(QPen(QColor(0, 0, 0, 150), 1));
  p.drawPath(RoundRect(r, 12));
  return whole;
}

// The options group inside the control line: a lighter pill 33 high.
QImage CallExpandWhole() {
  QImage whole = Blank(40, 33);
  QPainter p(&whole);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(0.5, 4.5, 39, 24);
  QLinearGradient g(0, r.top(), 0, r.bottom());
  g.setColorAt(0, QColor(0x4A, 0x52, 0x60, 230));
  g.setColorAt(1, QColor(0x2A, 0x30, 0x3A, 230));
  p.fillPath(RoundRect(r, 9), g);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255, 50), 1));
  p.drawPath(RoundRect(r.adjusted(1, 1, -1, -1), 8));
  return whole;
}

}  // namespace

// A 10 x 20 tip pointing right starts at (0, 0), bends by (5.5, 3) to its point at (10, 10) and
// returns to (0, 20). The left tip uses 0.45 = 1 - 0.55 to be the mirror image.
QImage PaintAngle(int w, int h, bool right) {
  QImage image = Blank(w, h);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath tip;
  if (right) {
    tip.moveTo(0, 0);
    tip.quadTo(w * 0.55, h * 0.15, w, h * 0.5);
    tip.quadTo(w * 0.55, h * 0.85, 0, h);
  } else {
    tip.moveTo(w, 0);
    tip.quadTo(w * 0.45, h * 0.15, 0, h * 0.5);
    tip.quadTo(w * 0.45, h * 0.85, w, h);
  }
  tip.closeSubpath();
  p.fillPath(tip, right ? QColor(0xFA, 0xFA, 0xFA) : QColor(0x30, 0x30, 0x30));
  return image;
}

QImage PaintCallFrame(int w, int h, const QString& piece) {
  // The frame's "right_down" is an edge, but Slice reads that name as a corner, so it is renamed
  // first. The frame's own corner is "right_bottom".
  const QImage image =
      Slice(CallFrameWhole(), piece == "right_down" ? "right_down_edge" : piece, 15);
  // An entry must ask for the slice's own size, 15 x 15 for a corner and 1 x 15 or 15 x 1 for an
  // edge. Otherwise the null image makes AddManifestSkins fail.
  return image.width() == w && image.height() == h ? image : QImage();
}

QImage PaintCallLine(int w, int h, const QString& piece) {
  // 17 is half of the 34 pixel height, so the top and bottom pieces meet with no middle row
  // between them.
  const QImage image = Slice(CallLineWhole(), piece, 17);
  return image.width() == w && image.height() == h ? image : QImage();
}

QImage PaintCallExpand(int w, int h, const QString& piece) {
  if (piece == "bleak") {
    // A thin light divider that fades out towards both ends.
    QImage image = Blank(w, h);
    for (int y = 0; y < h; ++y) {
      // Sampling at pixel centres keeps the fade symmetric: with h = 33, row 16 falls on 0.5. Only
      // column 0 is painted, whatever the width.
      const double t = art::Bump((y + 0.5) / h);
      image.setPixelColor(0, y, art::WithAlpha(QColor(0xDD, 0xE6, 0xF2), 0.45 * t));
    }
    return image;
  }
  const QImage whole = CallExpandWhole();
  if (piece == "left") return Crop(whole, 0, 0, w, h);
  if (piece == "right") return Crop(whole, whole.width() - w, 0, w, h);
  // Any other name gets the middle from column 20 on. The size comes from the entry, so no size
  // test is needed, but a cap narrower than 10 pixels would cut into the radius of 9.
  return Crop(whole, whole.width() / 2, 0, w, h);
}

QImage PaintStateDot(int side, const QString& state, bool glass) {
  QImage image = Blank(side, side);
  const QPointF c(side / 2.0, side / 2.0);
  // The glass ring lies at r + 1 with a one pixel pen and so reaches r + 1.5. The margin of 2
  // leaves half a pixel free around it; for a side of 12, r is 4.
  const double r = side / 2.0 - (glass ? 2.0 : 1.5);
  QPainterPath dot;
  dot.addEllipse(c, r, r);
  Shadow(image, dot, QPointF(0, 0.6), 1, QColor(0, 0, 0, 90));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The glass menu's "invisible" picture stands for being away.
  const QString status = state == "invisible" ? "away" : state;
  const QColor colour = StatusColour(status);
  if (glass) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 110), 1));
    p.drawEllipse(c, r + 1, r + 1);
  }
  if (state == "offline") {
    p.setBrush(Qt::NoBrush);
    // Pen and radius are matched to stay within the dot: with r = 5 the ring is 2.1 wide around
    // 3.9 and ends at 4.95.
    p.setPen(QPen(colour, std::max(1.4, r * 0.42)));
    p.drawEllipse(c, r * 0.78, r * 0.78);
    return image;
  }
  QRadialGradient g(c - QPointF(r * 0.3, r * 0.35), r * 1.4);
  g.setColorAt(0, colour.lighter(140));
  g.setColorAt(1, colour.darker(112));
  p.fillPath(dot, g);
  p.setPen(QPen(colour.darker(140), 0.6));
  p.setBrush(Qt::NoBrush);
  p.drawPath(dot);
  if (status == "busy") {
    p.setPen(QPen(Qt::white, std::max(1.2, r * 0.32), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x() - r * 0.5, c.y()), QPointF(c.x() + r * 0.5, c.y()));
  } else if (status == "away") {
    p.setPen(QPen(Qt::white, std::max(1.0, r * 0.22), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, QPointF(c.x(), c.y() - r * 0.55));
    p.drawLine(c, QPointF(c.x() + r * 0.4, c.y() + r * 0.2));
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawEllipse(QPointF(c.x() - r * 0.3, c.y() - r * 0.35), r * 0.32, r * 0.22);
  }
  return image;
}

}  // namespace taliq::skins
