// The skins of the message-box window: its nine-slice frame ("ib_*") with a
// soft shadow, a light body and a header band for the title. Painted at the
// sizes the window draws them: corners 26 wide, the top row 61 and the
// bottom row 59 high, the header pieces 268 x 29.
//
// AddInfoBoxSkins appends them to the generator's list (skin_painters.h).
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <vector>

#include "resources/generator/paint_kit.h"
#include "ui/framework/skins/skin_painters.h"

namespace taliq::skins {

namespace {

constexpr int kEdge = 26;
constexpr int kTop = 61;
constexpr int kBottom = 59;
constexpr int kHeaderW = 268;
constexpr int kHeaderH = 29;

// The whole window at a size where every slice is cut from plain parts of
// it. The white content area lies 16 in from the left and 24 from the right
// (55 from the top, 25 from the bottom); the body's edge sits 2.5 pixels in
// on the left, 10.5 on the right, 4.5 at the top and 16.5 at the bottom, so
// the content has an even border of 13.5 at the sides and both window
// buttons (20 pixels at 11 and at the width less 34) stand on the body. The
// shadow falls to the right and down, where the margin is.
QImage PaintWindow(int w, int h) {
  QImage whole = Blank(w, h);
  const QRectF body(2.5, 4.5, w - 2.5 - 10.5, h - 4.5 - 16.5);
  {
    QImage shadow = Blank(w, h);
    QPainter p(&shadow);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(RoundRect(body.translated(2, 4), 10), QColor(10, 20, 45, 105));
    p.end();
    art::BlurImage(shadow, 4);
    QPainter q(&whole);
    q.drawImage(0, 0, shadow);
  }
  QPainter p(&whole);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath outline = RoundRect(body, 10);
  QLinearGradient fill(0, body.top(), 0, body.bottom());
  fill.setColorAt(0, QColor(0xF9, 0xFA, 0xFC));
  fill.setColorAt(0.18, QColor(0xF0, 0xF3, 0xF7));
  fill.setColorAt(1, QColor(0xE8, 0xEC, 0xF1));
  p.fillPath(outline, fill);
  p.setPen(QPen(QColor(0xC3, 0xCB, 0xD6), 1));
  p.drawPath(outline);
  p.setPen(QPen(QColor(255, 255, 255, 200), 1));
  p.drawPath(RoundRect(body.adjusted(1, 1, -1, -1), 9));
  // A hairline under the header row.
  p.setPen(QPen(QColor(0xD6, 0xDC, 0xE5), 1));
  p.drawLine(QPointF(body.left() + 6, 48.5), QPointF(body.right() - 6, 48.5));
  return whole;
}

// The header band behind the title: a soft rounded inset.
QImage PaintHeader(int w) {
  QImage band = Blank(w, kHeaderH);
  QPainter p(&band);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(0.5, 2.5, w - 1, kHeaderH - 5);
  QLinearGradient g(0, r.top(), 0, r.bottom());
  g.setColorAt(0, QColor(0xE4, 0xEA, 0xF2));
  g.setColorAt(1, QColor(0xF4, 0xF7, 0xFA));
  p.fillPath(RoundRect(r, 11), g);
  p.setPen(QPen(QColor(0xD2, 0xDA, 0xE5), 1));
  p.drawPath(RoundRect(r, 11));
  return band;
}

}  // namespace

void AddInfoBoxSkins(std::vector<Skin>& out) {
  constexpr int kW = 300;
  constexpr int kH = 200;
  const QImage whole = PaintWindow(kW, kH);
  const int mid_x = kW / 2;
  const int mid_y = kH / 2;
  out.push_back({"ib_top_left", whole.copy(0, 0, kEdge, kTop)});
  out.push_back({"ib_top_middle", whole.copy(mid_x, 0, 1, kTop)});
  out.push_back({"ib_top_right", whole.copy(kW - kEdge, 0, kEdge, kTop)});
  out.push_back({"ib_botom_left", whole.copy(0, kH - kBottom, kEdge, kBottom)});
  out.push_back({"ib_botom_middle", whole.copy(mid_x, kH - kBottom, 1, kBottom)});
  out.push_back({"ib_botom_right", whole.copy(kW - kEdge, kH - kBottom, kEdge, kBottom)});
  out.push_back({"ib_center_left", whole.copy(0, mid_y, kEdge, 1)});
  out.push_back({"ib_center_right", whole.copy(kW - kEdge, mid_y, kEdge, 1)});
  // The window places the band's pieces so that the left piece's first 26
  // pixels, the middle (stretched from 26 past the left piece's start to 26
  // before the right piece's end) and the right piece's last 26 pixels meet
  // exactly, at any width; the rest of each end piece stays clear, so on a
  // narrow box, where the pieces overlap, no band shows past its end.
  constexpr int kCap = 26;
  const QImage band = PaintHeader(2 * kCap + 40);
  QImage left = Blank(kHeaderW, kHeaderH);
  QImage right = Blank(kHeaderW, kHeaderH);
  {
    QPainter p(&left);
    p.drawImage(0, 0, band.copy(0, 0, kCap, kHeaderH));
  }
  {
    QPainter p(&right);
    p.drawImage(kHeaderW - kCap, 0, band.copy(band.width() - kCap, 0, kCap, kHeaderH));
  }
  out.push_back({"ib_header_left", left});
  out.push_back({"ib_header_middle", band.copy(band.width() / 2, 0, 1, kHeaderH)});
  out.push_back({"ib_header_right", right});
}

}  // namespace taliq::skins
