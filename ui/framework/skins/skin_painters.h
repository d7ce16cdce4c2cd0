// The skin pictures of the framework's controls, painted with QPainter in
// the look of the image store's sprites (resources/generator): soft
// shadows, vertical gradients, glossy highlights and rounded shapes.
//
// Pure functions of their arguments, deterministic.
#ifndef TALIQ_UI_FRAMEWORK_SKINS_SKIN_PAINTERS_H_
#define TALIQ_UI_FRAMEWORK_SKINS_SKIN_PAINTERS_H_

#include <QImage>
#include <QString>
#include <vector>

namespace taliq::skins {

struct Skin {
  QString name;
  QImage image;
};

// Every skin the framework's controls name, in a fixed order.
std::vector<Skin> AllSkins();

// The skins of the larger pieces (input fields, sliders, glass, media
// controls), appended to `out`.
void AddMoreSkins(std::vector<Skin>& out);
// The message-box window's frame skins (info_box_skins.cpp).
void AddInfoBoxSkins(std::vector<Skin>& out);

}  // namespace taliq::skins

#endif  // TALIQ_UI_FRAMEWORK_SKINS_SKIN_PAINTERS_H_
