// The skin pictures of the framework's controls, painted with QPainter in
// the look of the image store's sprites (resources/generator): soft
// shadows, vertical gradients, glossy highlights and rounded shapes.
//
// Pure functions of their arguments, deterministic.
#ifndef TALIQ_UI_FRAMEWORK_SKINS_SKIN_PAINTERS_H_
#define TALIQ_UI_FRAMEWORK_SKINS_SKIN_PAINTERS_H_

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <vector>

namespace taliq::skins {

struct Skin {
  QString name;
  QImage image;
};

// Painting helpers shared by the skin files.
// A transparent premultiplied ARGB picture of w x h.
QImage Blank(int w, int h);
QPainterPath RoundRect(const QRectF& r, double radius);
// Paints `shape` (pixel coordinates) moved by `offset` in `colour` onto
// `image`, blurred by `blur` pixels: a soft shadow or glow.
void Shadow(QImage& image, const QPainterPath& shape, QPointF offset, int blur,
            const QColor& colour);
QImage Crop(const QImage& image, int x, int y, int w, int h);

// Every skin the framework's controls name, in a fixed order.
std::vector<Skin> AllSkins();

// The skins of the larger pieces (input fields, sliders, glass, media
// controls), appended to `out`.
void AddMoreSkins(std::vector<Skin>& out);
// The path menus' pieces (menu_skins.cpp).
void AddMenuSkins(std::vector<Skin>& out);
// The message-box window's frame skins (info_box_skins.cpp).
void AddInfoBoxSkins(std::vector<Skin>& out);

}  // namespace taliq::skins

#endif  // TALIQ_UI_FRAMEWORK_SKINS_SKIN_PAINTERS_H_
