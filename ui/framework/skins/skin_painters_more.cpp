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

QImage Blank(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

QPainterPath RoundRect(const QRectF& r, double radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

void Blurred(QImage& image, const QPainterPath& shape, QPointF offset, int blur,
             const QColor& colour) {
  QImage layer = Blank(image.width(), image.height());
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(offset);
    p.fillPath(shape, colour);
  }
  art::BlurImage(layer, blur);
  QPainter p(&image);
  p.drawImage(0, 0, layer);
}

QImage Crop(const QImage& image, int x, int y, int w, int h) { return image.copy(x, y, w, h); }

// Cuts a 3 x 3 frame out of `whole`: corners c x c, edges 1 pixel thick.
void NinePieces(std::vector<Skin>& out, const QImage& whole, int c, const QString& prefix,
                const QStringList& names) {
  const int w = whole.width();
  const int h = whole.height();
  const QRect rects[] = {{0, 0, c, c},         {w / 2, 0, 1, c},     {w - c, 0, c, c},
                         {0, h / 2, c, 1},     {w - c, h / 2, c, 1}, {0, h - c, c, c},
                         {w / 2, h - c, 1, c}, {w - c, h - c, c, c}, {w / 2, h / 2, 1, 1}};
  for (int i = 0; i < names.size(); ++i) {
    const QRect& r = rects[i];
    out.push_back({prefix + names[i], Crop(whole, r.x(), r.y(), r.width(), r.height())});
  }
}

// --- input field frames --------------------------------------------------

void AddInputFrames(std::vector<Skin>& out) {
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
    const QColor ink = white ? QColor(255, 255, 255, 150) : QColor(10, 20, 40, 110);
    // Light shadow: an inner rim around a 60 x 40 field.
    QImage light = Blank(60, 40);
    {
      QPainter p(&light);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(ink, 1));
      p.drawPath(RoundRect(QRectF(1.5, 1.5, 57, 37), 6));
      p.setPen(QPen(WithAlpha(ink, ink.alphaF() * 0.35), 1));
      p.drawPath(RoundRect(QRectF(0.5, 0.5, 59, 39), 7));
    }
    out.push_back({"top_" + s + "_shadow_left", Crop(light, 0, 0, 8, 8)});
    out.push_back({"top_" + s + "_shadow_right", Crop(light, 52, 0, 8, 8)});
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
    Blurred(deep, RoundRect(QRectF(2, 2, 56, 36), 6), QPointF(0, 4), 4,
            white ? QColor(255, 255, 255, 70) : QColor(0, 0, 0, 90));
    {
      QPainter p(&deep);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(ink, 1));
      p.drawPath(RoundRect(QRectF(1.5, 1.5, 57, 37), 6));
    }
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
    out.push_back({sp + "_top_left", Crop(slider, 0, 0, 85, 18)});
    out.push_back({sp + "_top_right", Crop(slider, 115, 0, 85, 18)});
    out.push_back({sp + "_bottom_left", Crop(slider, 0, 62, 85, 18)});
    out.push_back({sp + "_bottom_right", Crop(slider, 115, 62, 85, 18)});
    out.push_back({sp + "_top", Crop(slider, 100, 0, 1, 18)});
    out.push_back({sp + "_bottom", Crop(slider, 100, 62, 1, 18)});
    out.push_back({sp + "_left", Crop(slider, 0, 40, 18, 1)});
    out.push_back({sp + "_right", Crop(slider, 182, 40, 18, 1)});
    out.push_back({sp + "_middle", Crop(slider, 100, 40, 1, 1)});
  }
}

// --- progress slider and round progress ------------------------------------

void AddProgress(std::vector<Skin>& out) {
  for (bool white : {true, false}) {
    const QString s = white ? "_white" : "_black";
    QImage base = Blank(40, 8);
    {
      QPainter p(&base);
      p.setRenderHint(QPainter::Antialiasing);
      QLinearGradient g(0, 2, 0, 6);
      g.setColorAt(0, white ? QColor(255, 255, 255, 50) : QColor(0x9A, 0xA3, 0xB2));
      g.setColorAt(1, white ? QColor(255, 255, 255, 90) : QColor(0xC9, 0xD0, 0xDA));
      p.fillPath(RoundRect(QRectF(0.5, 2, 39, 4), 2), g);
    }
    const QString b = "app_progress_slider_";
    out.push_back({b + "base_left" + s, Crop(base, 0, 0, 4, 8)});
    out.push_back({b + "base_center" + s, Crop(base, 20, 0, 1, 8)});
    out.push_back({b + "base_right" + s, Crop(base, 36, 0, 4, 8)});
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
      QRadialGradient g(QPointF(5, 4.5), 6);
      g.setColorAt(0, Qt::white);
      g.setColorAt(1, QColor(0xD5, 0xDC, 0xE6));
      p.fillPath(knob, g);
      p.setPen(QPen(QColor(0x1E, 0x6F, 0xD9), 1));
      p.drawPath(knob);
    }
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
    QConicalGradient g(QPointF(kSize / 2.0, kSize / 2.0), 90);
    g.setColorAt(0, to);
    g.setColorAt(1, from);
    QPen pen(QBrush(g), width, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const QRectF r(kSize / 2.0 - radius, kSize / 2.0 - radius, 2 * radius, 2 * radius);
    p.drawArc(r, 90 * 16, -static_cast<int>(std::lround(fraction * 360 * 16)));
    return image;
  };
  QImage base = Blank(kSize, kSize);
  {
    QPainter p(&base);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xDD, 0xE2, 0xEA), 6));
    p.drawEllipse(QPointF(32, 32), 27, 27);
    p.setPen(QPen(QColor(0xE9, 0xED, 0xF2), 3));
    p.drawEllipse(QPointF(32, 32), 20, 20);
  }
  out.push_back({"round_progress_base", base});
  for (int i = 1; i <= 151; ++i) {
    const double f = i / 151.0;
    out.push_back({"round_progress_progress" + QString::number(i),
                   ring(f, QColor(0x5C, 0xBD, 0xFF), QColor(0x1E, 0x6F, 0xD9), 27, 6)});
    out.push_back({"round_progress_speed" + QString::number(i),
                   ring(f, QColor(0x6B, 0xDB, 0x93), QColor(0x13, 0x86, 0x4C), 20, 3)});
  }
}

// --- glass panels and dialog frame -------------------------------------------

void AddGlass(std::vector<Skin>& out) {
  for (bool white : {true, false}) {
    const QString prefix = white ? "glass_white_" : "glass_black_";
    QImage panel = Blank(60, 60);
    Blurred(panel, RoundRect(QRectF(10, 10, 40, 40), 6), QPointF(0, 2), 4,
            QColor(0, 0, 0, white ? 70 : 120));
    {
      QPainter p(&panel);
      p.setRenderHint(QPainter::Antialiasing);
      const QPainterPath body = RoundRect(QRectF(10.5, 10.5, 39, 39), 6);
      p.fillPath(body, white ? QColor(0xF7, 0xF9, 0xFC, 242) : QColor(0x14, 0x18, 0x20, 235));
      p.setPen(QPen(white ? QColor(255, 255, 255, 220) : QColor(255, 255, 255, 40), 1));
      p.drawPath(body);
    }
    NinePieces(out, panel, 16, prefix, {"tl", "t", "tr", "l", "r", "bl", "b", "br", "pxl"});
    // The header: a glossy band, cut into its ends and a middle column.
    QImage header = Blank(60, 40);
    {
      QPainter p(&header);
      p.setRenderHint(QPainter::Antialiasing);
      QLinearGradient g(0, 0, 0, 40);
      g.setColorAt(0, white ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x3A, 0x41, 0x4E));
      g.setColorAt(1, white ? QColor(0xE6, 0xEB, 0xF2) : QColor(0x1B, 0x1F, 0x27));
      QPainterPath band;
      band.addRoundedRect(QRectF(0.5, 0.5, 59, 45), 6, 6);
      p.setClipRect(0, 0, 60, 40);
      p.fillPath(band, g);
      p.setPen(QPen(white ? QColor(0xC9, 0xD0, 0xDA) : QColor(0, 0, 0, 160), 1));
      p.drawLine(QPointF(0, 39.5), QPointF(60, 39.5));
    }
    out.push_back({prefix + "hd_l", Crop(header, 0, 0, 10, 40)});
    out.push_back({prefix + "hd_c", Crop(header, 30, 0, 1, 40)});
    out.push_back({prefix + "hd_r", Crop(header, 50, 0, 10, 40)});
  }
  for (bool big : {true, false}) {
    const int w = big ? 300 : 120;
    const int h = big ? 60 : 30;
    QImage blick = Blank(w, h);
    QPainter p(&blick);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(QPointF(w / 2.0, 0), w / 2.0);
    g.setColorAt(0, QColor(255, 255, 255, 120));
    g.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(blick.rect(), g);
    out.push_back({big ? "glass_blick_big" : "glass_blick_small", blick});
  }
}

// --- glyph buttons --------------------------------------------------------------

QImage Glyph(int size, const QColor& colour, const std::function<void(QPainter&)>& draw) {
  QImage image = Blank(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, size / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(colour);
  p.scale(size / 16.0, size / 16.0);
  draw(p);
  return image;
}

void Chevron(QPainter& p, bool left) {
  QPainterPath path;
  path.moveTo(left ? 10 : 6, 3.5);
  path.lineTo(left ? 5.5 : 10.5, 8);
  path.lineTo(left ? 10 : 6, 12.5);
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

void AddNavigation(std::vector<Skin>& out) {
  for (bool white : {true, false}) {
    const QString prefix = white ? "white_navigation_" : "black_navigation_";
    const QColor ink = white ? QColor(0x4A, 0x55, 0x66) : QColor(0xE8, 0xED, 0xF5);
    const QColor over = QColor(0x1E, 0x6F, 0xD9);
    for (bool left : {true, false}) {
      const QString side = left ? "left" : "right";
      out.push_back({prefix + side, Glyph(24, ink, [&](QPainter& p) { Chevron(p, left); })});
      out.push_back({prefix + side + "_over", Glyph(24, white ? over : QColor(0x8F, 0xCC, 0xFF),
                                                    [&](QPainter& p) { Chevron(p, left); })});
      QImage base = Blank(24, 24);
      {
        QPainter p(&base);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath disc;
        disc.addEllipse(QRectF(1.5, 1.5, 21, 21));
        p.fillPath(disc, white ? QColor(255, 255, 255, 200) : QColor(255, 255, 255, 30));
        p.setPen(QPen(white ? QColor(0xC9, 0xD0, 0xDA) : QColor(255, 255, 255, 60), 1));
        p.drawPath(disc);
      }
      out.push_back({prefix + side + "_base", base});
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
    return [open](QPainter& p) {
      QPainterPath lid;
      lid.moveTo(2, 8);
      lid.quadTo(8, 2, 14, 8);
      lid.quadTo(8, 14, 2, 8);
      p.setBrush(Qt::NoBrush);
      p.drawPath(lid);
      p.setBrush(p.pen().color());
      p.drawEllipse(QPointF(8, 8), 1.8, 1.8);
      if (!open) p.drawLine(QPointF(3, 13), QPointF(13, 3));
    };
  };
  auto reload = [](QPainter& p) {
    p.setBrush(Qt::NoBrush);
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
    p.drawLine(QPointF(5.5, 3.5), QPointF(5.5, 12.5));
    p.drawLine(QPointF(10.5, 3.5), QPointF(10.5, 12.5));
  };
  auto skip = [](bool next) {
    return [next](QPainter& p) {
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
  out.push_back({mini + "nextback_disabled", Glyph(14, dim, skip(true))});
  out.push_back({mini + "volume_max_reg", Glyph(14, ink, speaker(true))});
  out.push_back({mini + "volume_max_hover", Glyph(14, accent, speaker(true))});
  out.push_back({mini + "volume_min_reg", Glyph(14, ink, speaker(false))});
  out.push_back({mini + "volume_min_hover", Glyph(14, accent, speaker(false))});
  out.push_back({mini + "volumebase_l", bar(3, 6, QColor(255, 255, 255, 60))});
  out.push_back({mini + "volumebase_r", bar(3, 6, QColor(255, 255, 255, 60))});
  out.push_back({mini + "volumeprogress_pxl", bar(1, 6, accent)});
  out.push_back({mini + "volumeprogress_arrow",
                 knob.scaled(8, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)});

  // Menu bars and drop-down menus: dark glass pieces.
  auto glass = [](int w, int h, int alpha) {
    QImage image = Blank(w, h);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(0x3A, 0x41, 0x4E, alpha));
    g.setColorAt(1, QColor(0x1B, 0x1F, 0x27, alpha));
    p.fillRect(image.rect(), g);
    return image;
  };
  out.push_back(
      {"mm_hd_menu_bar_left_icon", Glyph(16, ink, [](QPainter& p) { Chevron(p, true); })});
  out.push_back(
      {"mm_hd_menu_bar_left_icon_hover", Glyph(16, accent, [](QPainter& p) { Chevron(p, true); })});
  out.push_back(
      {"mm_hd_menu_bar_right_icon", Glyph(16, ink, [](QPainter& p) { Chevron(p, false); })});
  out.push_back({"mm_hd_menu_bar_right_icon_hover",
                 Glyph(16, accent, [](QPainter& p) { Chevron(p, false); })});
  out.push_back({"mm_menu_hover_pxl", glass(1, 24, 255)});
  out.push_back({"mm_menu_side_pxl", glass(1, 24, 200)});
  for (const QString& family : {QString("mm_ddm_"), QString("mm_sm_")}) {
    out.push_back({family + "2pxl", glass(2, 24, 235)});
    out.push_back({family + "center", glass(1, 24, 235)});
    out.push_back({family + "l_center", glass(6, 24, 235)});
    out.push_back({family + "r_center", glass(6, 24, 235)});
  }
}

}  // namespace

void AddMoreSkins(std::vector<Skin>& out) {
  AddInputFrames(out);
  AddProgress(out);
  AddGlass(out);
  AddNavigation(out);
  AddFieldIcons(out);
  AddMedia(out);
}

}  // namespace taliq::skins
