// The account window's board and the two chip pictures laid over it.
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

#include "ui/framework/skins/skin_painters.h"
#include "ui/framework/skins/suite_skins.h"

namespace taliq::skins {
namespace {

// The board's content stands around this point (the frames' labels centre
// on it).
constexpr double kCentreX = 406;
constexpr double kCentreY = 226;

// Circuit traces running from the centre card to one side, with a lit pad
// at each end.
void Traces(QPainter& p, bool top, const QColor& colour) {
  const double sign = top ? -1 : 1;
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  for (int i = 0; i < 5; ++i) {
    const double dx = (i - 2) * 46.0;
    QPainterPath path;
    const QPointF start(kCentreX + dx, kCentreY + sign * 150);
    path.moveTo(start);
    path.lineTo(start.x(), start.y() + sign * (24 + 10 * (i % 3)));
    const double turn = (i - 2) * 38.0;
    path.lineTo(start.x() + turn, start.y() + sign * (60 + 10 * (i % 3)));
    path.lineTo(start.x() + turn, start.y() + sign * 120);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(path.currentPosition(), 4.5, 4.5);
    p.drawEllipse(start, 3.0, 3.0);
  }
}

}  // namespace

QImage PaintAccountBoard(int w, int h, const QString& piece) {
  QImage image = Blank(w, h);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  if (piece == "board") {
    QLinearGradient base(0, 0, 0, h);
    base.setColorAt(0, QColor(0x23, 0x33, 0x4A));
    base.setColorAt(1, QColor(0x0E, 0x16, 0x22));
    p.fillRect(image.rect(), base);
    QRadialGradient glow(QPointF(kCentreX, kCentreY), 360);
    glow.setColorAt(0, QColor(0x4F, 0x8F, 0xD8, 110));
    glow.setColorAt(1, QColor(0x4F, 0x8F, 0xD8, 0));
    p.fillRect(image.rect(), glow);
    // A faint grid, like the face of a printed board.
    p.setPen(QPen(QColor(255, 255, 255, 14), 1));
    for (int x = 6; x < w; x += 24) p.drawLine(x, 0, x, h);
    for (int y = 6; y < h; y += 24) p.drawLine(0, y, w, y);
    Traces(p, true, QColor(0x7A, 0x9C, 0xC4, 60));
    Traces(p, false, QColor(0x7A, 0x9C, 0xC4, 60));
    // The card the fields stand on.
    const QRectF card(kCentreX - 190, kCentreY - 150, 380, 300);
    const QPainterPath shape = RoundRect(card, 18);
    p.end();
    Shadow(image, shape, QPointF(0, 6), 14, QColor(0, 0, 0, 150));
    p.begin(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient face(card.topLeft(), card.bottomLeft());
    face.setColorAt(0, QColor(0x2E, 0x42, 0x5E, 235));
    face.setColorAt(1, QColor(0x1A, 0x27, 0x3A, 235));
    p.setBrush(face);
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.drawPath(shape);
    return image;
  }
  const bool top = piece == "chip_top";
  Traces(p, top, top ? QColor(0x66, 0xD4, 0xFF) : QColor(0x9C, 0xF2, 0xB4));
  return image;
}

}  // namespace taliq::skins
