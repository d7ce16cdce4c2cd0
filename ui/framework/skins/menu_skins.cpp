// The path bar's drop-down menus: a dark glass sheet hanging from the bar,
// with rounded lower corners and a soft shadow, cut into the pieces the
// menus stretch (corners 13 wide; a top row 17 high, separator rows and the
// bottom row 36 high), the two-pixel divider and the blue hover pill.
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "resources/generator/paint_kit.h"
#include "ui/framework/skins/skin_painters.h"

namespace taliq::skins {
namespace {

constexpr int kW = 60;
constexpr int kTop = 17;
constexpr int kRow = 36;
constexpr int kH = kTop + 2 * kRow;
constexpr int kSide = 13;
// The sheet's body; the menus end 10 pixels above their bottom pieces, so
// the rounded bottom sits inside that line and the shadow just below it.
constexpr double kInset = 4.5;
constexpr double kBottom = kH - 13;

struct MenuLook {
  QColor body;
  QColor rim;
  QColor gloss;
  QColor divider_dark;
  QColor divider_light;
};

QImage MenuSheet(const MenuLook& look) {
  QImage whole = Blank(kW, kH);
  QPainterPath body;
  body.moveTo(kInset, 0);
  body.lineTo(kW - kInset, 0);
  body.lineTo(kW - kInset, kBottom - 6);
  body.quadTo(kW - kInset, kBottom, kW - kInset - 6, kBottom);
  body.lineTo(kInset + 6, kBottom);
  body.quadTo(kInset, kBottom, kInset, kBottom - 6);
  body.closeSubpath();
  Shadow(whole, body, QPointF(0, 2), 3, QColor(0, 0, 0, 140));
  QPainter p(&whole);
  p.setRenderHint(QPainter::Antialiasing);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillPath(body, look.body);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // A faint light along the inner edges, as on the glass panels.
  QLinearGradient left(kInset, 0, kInset + 5, 0);
  left.setColorAt(0, look.gloss);
  left.setColorAt(1, art::WithAlpha(look.gloss, 0));
  p.save();
  p.setClipPath(body);
  p.fillRect(QRectF(kInset, 0, 5, kH), left);
  QLinearGradient right(kW - kInset, 0, kW - kInset - 5, 0);
  right.setColorAt(0, look.gloss);
  right.setColorAt(1, art::WithAlpha(look.gloss, 0));
  p.fillRect(QRectF(kW - kInset - 5, 0, 5, kH), right);
  p.restore();
  QPainterPath rim;
  rim.moveTo(kInset + 0.5, 0);
  rim.lineTo(kInset + 0.5, kBottom - 6);
  rim.quadTo(kInset + 0.5, kBottom - 0.5, kInset + 6, kBottom - 0.5);
  rim.lineTo(kW - kInset - 6, kBottom - 0.5);
  rim.quadTo(kW - kInset - 0.5, kBottom - 0.5, kW - kInset - 0.5, kBottom - 6);
  rim.lineTo(kW - kInset - 0.5, 0);
  p.setPen(QPen(look.rim, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(rim);
  return whole;
}

QImage HoverPill() {
  QImage pill = Blank(12, 28);
  QPainter p(&pill);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = RoundRect(QRectF(0.5, 2.5, 11, 23), 4);
  QLinearGradient g(0, 2, 0, 26);
  g.setColorAt(0, QColor(0x5A, 0x9C, 0xEE));
  g.setColorAt(1, QColor(0x23, 0x62, 0xC8));
  p.fillPath(shape, g);
  p.setPen(QPen(QColor(255, 255, 255, 70), 1));
  p.drawLine(QPointF(3, 3.5), QPointF(9, 3.5));
  p.setPen(QPen(QColor(0x17, 0x47, 0x98), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
  return pill;
}

void AddFamily(std::vector<Skin>& out, const QString& family, const MenuLook& look) {
  const QImage sheet = MenuSheet(look);
  const int mid = kW / 2;
  out.push_back({family + "l_up", Crop(sheet, 0, 0, kSide, kTop)});
  out.push_back({family + "r_up", Crop(sheet, kW - kSide, 0, kSide, kTop)});
  out.push_back({family + "center", Crop(sheet, mid, 0, 1, kTop)});
  out.push_back({family + "l_center", Crop(sheet, 0, kTop, kSide, kRow)});
  out.push_back({family + "r_center", Crop(sheet, kW - kSide, kTop, kSide, kRow)});
  out.push_back({family + "l_dwn", Crop(sheet, 0, kTop + kRow, kSide, kRow)});
  out.push_back({family + "r_dwn", Crop(sheet, kW - kSide, kTop + kRow, kSide, kRow)});
  out.push_back({family + "center_dwn", Crop(sheet, mid, kTop + kRow, 1, kRow)});
  QImage divider = Blank(1, 2);
  divider.setPixelColor(0, 0, look.divider_dark);
  divider.setPixelColor(0, 1, look.divider_light);
  out.push_back({family + "2pxl", divider});
  const QImage pill = HoverPill();
  out.push_back({family + "hover_l", Crop(pill, 0, 0, 4, 28)});
  out.push_back({family + "hover_r", Crop(pill, 8, 0, 4, 28)});
  out.push_back({family + "hover_center", Crop(pill, 6, 0, 1, 28)});
}

}  // namespace

void AddMenuSkins(std::vector<Skin>& out) {
  AddFamily(out, "mm_ddm_",
            {QColor(0x25, 0x29, 0x31, 242), QColor(0, 0, 0, 200), QColor(255, 255, 255, 34),
             QColor(0, 0, 0, 150), QColor(255, 255, 255, 28)});
  AddFamily(out, "mm_sm_",
            {QColor(0x2C, 0x33, 0x40, 242), QColor(0, 0, 0, 200), QColor(255, 255, 255, 40),
             QColor(0, 0, 0, 150), QColor(255, 255, 255, 32)});
}

}  // namespace taliq::skins
