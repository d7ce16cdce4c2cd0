/*
 * Builds, skins, places and deletes the child images that make up a control's frame, and paints
 * the fading lines at the top and bottom of its content area. BuildFrame creates groups of pieces
 * according to the flags in transformations_, and SetStyle loads the black or white skins into the
 * shadow and slider groups. PlaceFrameBase and PlaceFrameShadows then derive the positions and
 * sizes from the control's current width and height. The slot pointers are the shared state: a
 * null first piece tells these methods that its group does not exist.
 */
#include "ui/framework/skin_frame.h"

#include <QPainter>
#include <cmath>

#include "ui/framework/panels.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/transformer.h"

namespace taliq::ui {
namespace {

using L = TZEMTransformerLayout;

// Under the default floating-point rounding mode a half goes to the even neighbour: 91.5 gives 92,
// and 92.5 gives 92 too.
double RoundHalfEven(double v) { return std::nearbyint(v); }

// Takes the slot by reference so that it becomes null after the delete. The other methods test the
// slots for null, so a pointer left behind would be used after its image is gone. An empty slot is
// fine, since deleting null does nothing.
void Free(TImage2D*& image) {
  delete image;
  image = nullptr;
}

}  // namespace

// The two fades are not mirror images. With n = 4 and h = 100 the top gives y 0 to 3 with
// opacities 1, 0.75, 0.5 and 0.25, while the bottom gives y 99 down to 95 with 0.75, 0.5, 0.25, 0
// and -0.25. A caller must therefore clamp the opacity, and can count on exactly n top lines
// coming first.
std::vector<TFadeLine> FadeLines(int n, double h) {
  std::vector<TFadeLine> lines;
  if (n <= 0) return lines;
  for (int i = 0; i < n; ++i) lines.push_back({static_cast<double>(i), double(n - i) / n});
  const double from = RoundHalfEven(h - 1);
  const double to = RoundHalfEven(h - n - 1);
  // Both bounds are whole numbers after rounding, so stepping by 1 is exact and the line at `to`
  // is included. The opacity uses the unrounded h: with h = 100.5 and n = 4 the first line is y =
  // 100 with opacity 0.875.
  for (double y = from; y >= to; y -= 1) lines.push_back({y, (n - (h - y)) / n});
  return lines;
}

// The overlay lies over the content, so without this attribute it would receive the clicks and
// moves meant for the widgets beneath it.
TTransformerShades::TTransformerShades(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Hands itself to the handler as the paint target. The handler runs inside the paint event, which
// is where Qt allows a QPainter to be opened on a widget. With no handler set, nothing is drawn.
void TTransformerShades::paintEvent(QPaintEvent*) {
  if (OnPaint) OnPaint(this);
}

// Draws the lines of FadeLines on `target` in vert_shades_color_, which SetupVerticalLayout keeps
// equal to the fill of the content area. The length and the positions of the lines come from this
// control's own size, not from the target's.
void TZEMTransformer::OnVerticalPaint(QWidget* target) {
  const int n = vert_shades_height_;
  if (n <= 0) return;
  QPainter p(target);
  if (!p.isActive()) return;
  p.setRenderHint(QPainter::Antialiasing);
  // Lines are 1 apart but the pen is 1.5 wide, so neighbouring lines overlap and leave no gaps
  // between them.
  QPen pen(vert_shades_color_, 1.5, Qt::SolidLine);
  p.setPen(pen);
  p.setBrush(vert_shades_color_);
  const double w = width();
  const std::vector<TFadeLine> lines = FadeLines(n, height());
  // Top fade twice, then the bottom fade twice: each pass deepens the last.
  const auto top_end = lines.begin() + n;
  // Splitting at top_end is valid because FadeLines puts exactly n top lines first. A line of
  // opacity 0.5 drawn twice covers 0.75 of what lies below it, and one of 0.75 covers about 0.94.
  for (auto [from, to] : {std::pair{lines.begin(), top_end}, std::pair{top_end, lines.end()}}) {
    for (int pass = 0; pass < 2; ++pass) {
      for (auto it = from; it != to; ++it) {
        // The last bottom line can come out below zero, such as -0.25 for n = 4 and a whole
        // height, and is drawn fully transparent.
        p.setOpacity(std::clamp(it->opacity, 0.0, 1.0));
        p.drawLine(QPointF(0, it->y), QPointF(w, it->y));
      }
    }
  }
}

// Creates one image as a child of this control and stores it in `slot`. The old value of the slot
// is overwritten without a delete, so FreeFrame must have run before a frame is built again. The
// size comes before the position here, the reverse of SetBounds. A null `skin` leaves the piece
// without a picture until SetStyle loads one.
TImage2D* TZEMTransformer::NewFramePiece(TImage2D*& slot, double w, double h, double x, double y,
                                         bool stretch, const char* skin) {
  slot = new TImage2D(this);
  slot->SetBounds(x, y, w, h);
  slot->SetHitTest(false);
  if (stretch) slot->SetWrapMode(TImage2D::TWrapMode::Stretch);
  // Throws EResNotFound for an unknown skin. The slot is already set by then, so FreeFrame still
  // finds the piece.
  if (skin != nullptr) UpdateImage(slot, skin);
  // Qt keeps a child hidden when it is added to a parent that is already visible, so each piece
  // must be shown explicitly.
  slot->show();
  return slot;
}

// Creates a group of pieces for each flag that is set. Coordinates and lengths that depend on the
// control's size are only placeholders here, and the Place methods replace them. Values those
// methods never set, such as x = 7 of the white middle pieces or x = 8 of the left shadow parts,
// are final.
void TZEMTransformer::BuildFrame() {
  if (transformations_.Has(L::tlWhiteBase)) {
    NewFramePiece(trans_white_top_left_, 8, 8, 0, 0, false, "trans_white_top_left");
    NewFramePiece(trans_white_top_right_, 8, 8, 0, 0, false, "trans_white_top_right");
    NewFramePiece(trans_white_bottom_left_, 8, 8, 0, 0, false, "trans_white_bottom_left");
    NewFramePiece(trans_white_bottom_right_, 8, 8, 0, 0, false, "trans_white_bottom_right");
    NewFramePiece(trans_white_middle_top_, 1, 8, 7, 0, true, "trans_white_middle_top");
    NewFramePiece(trans_white_middle_bottom_, 1, 8, 7, 0, true, "trans_white_middle_bottom");
    NewFramePiece(trans_white_middle_, 1, 8, 0, 7, true, "trans_white_middle");
  }
  if (transformations_.Has(L::tlMiddleDivider)) {
    middle_bleak_ = new TZEMBleak(this);
    middle_bleak_->hide();
  }
  const bool dark = transformations_.Has(L::tlDarkShadow);
  // Both shadow kinds share the top and side pieces and differ only at the bottom. If both flags
  // are set, the dark one decides and only the complex bottom pieces are built.
  if (transformations_.Has(L::tlLightShadow) || dark) {
    NewFramePiece(top_shadow_left_, 8, 8, 0, 0, false, nullptr);
    NewFramePiece(top_shadow_right_, 8, 8, 0, 0, false, nullptr);
    NewFramePiece(top_shadow_left_part_, 1, 8, 8, 0, true, nullptr);
    NewFramePiece(top_shadow_right_part_, 1, 8, 0, 0, true, nullptr);
    NewFramePiece(top_shadow_middle_, 1, 8, 0, 0, true, nullptr);
    NewFramePiece(left_shadow_, 8, 1, 0, 8, true, nullptr);
    NewFramePiece(right_shadow_, 8, 1, 0, 8, true, nullptr);
    if (transformations_.Has(L::tlShadowDivider)) {
      bottom_bleak_ = new TZEMBleak(this);
      bottom_bleak_->show();
    }
    if (dark) {
      NewFramePiece(complex_bottom_shadow_left_, 8, 18, 0, 0, false, nullptr);
      NewFramePiece(complex_bottom_shadow_right_, 8, 18, 0, 0, false, nullptr);
      NewFramePiece(complex_bottom_shadow_left_part_, 8, 18, 8, 0, true, nullptr);
      NewFramePiece(complex_bottom_shadow_right_part_, 8, 18, 0, 0, true, nullptr);
      NewFramePiece(complex_bottom_shadow_middle_, 1, 18, 0, 0, true, nullptr);
    } else {
      NewFramePiece(bottom_shadow_left_, 8, 8, 0, 0, false, nullptr);
      NewFramePiece(bottom_shadow_right_, 8, 8, 0, 0, false, nullptr);
      NewFramePiece(bottom_shadow_middle_, 1, 8, 8, 0, true, nullptr);
    }
    // The shadow pieces were created without skins, and this call loads them. It has to follow the
    // creation of the whole group, because SetStyle tests only the first piece and then uses the
    // others unchecked.
    SetStyle(style_);
  }
  if (transformations_.Has(L::tlSplitter)) {
    NewFramePiece(slider_top_left_, 85, 18, 0, 0, true, nullptr);
    NewFramePiece(slider_top_right_, 85, 18, 0, 0, true, nullptr);
    NewFramePiece(slider_bottom_left_, 85, 18, 0, 0, true, nullptr);
    NewFramePiece(slider_bottom_right_, 85, 18, 0, 0, true, nullptr);
    NewFramePiece(slider_top_, 1, 18, 0, 0, true, nullptr);
    NewFramePiece(slider_bottom_, 1, 18, 0, 0, true, nullptr);
    NewFramePiece(slider_left_, 18, 1, 0, 18, true, nullptr);
    NewFramePiece(slider_right_, 18, 1, 0, 18, true, nullptr);
    NewFramePiece(slider_middle_, 1, 1, 18, 18, true, nullptr);
    splitter_bevel_ = new TZEMBevel(this);
    splitter_bevel_->SetY(0);
    splitter_bevel_->show();
    // Needed even after the call for the shadows, since the slider pieces did not exist then.
    // Shadow skins loaded a second time come from the cache of LoadSkin.
    SetStyle(style_);
    HideSplitter();
  }
}

// Deletes the image pieces and nulls their slots, so that SetStyle and the Place methods skip the
// groups afterwards. A new image piece must be added to this list and to the one in FrameImages.
void TZEMTransformer::FreeFrame() {
  for (TImage2D** slot : {&trans_white_top_left_,
                          &trans_white_top_right_,
                          &trans_white_bottom_left_,
                          &trans_white_bottom_right_,
                          &trans_white_middle_,
                          &trans_white_middle_bottom_,
                          &trans_white_middle_top_,
                          &top_shadow_left_,
                          &top_shadow_right_,
                          &top_shadow_left_part_,
                          &top_shadow_right_part_,
                          &top_shadow_middle_,
                          &complex_bottom_shadow_left_,
                          &complex_bottom_shadow_right_,
                          &complex_bottom_shadow_left_part_,
                          &complex_bottom_shadow_right_part_,
                          &complex_bottom_shadow_middle_,
                          &bottom_shadow_left_,
                          &bottom_shadow_right_,
                          &bottom_shadow_middle_,
                          &left_shadow_,
                          &right_shadow_,
                          &slider_top_left_,
                          &slider_top_right_,
                          &slider_bottom_left_,
                          &slider_bottom_right_,
                          &slider_top_,
                          &slider_bottom_,
                          &slider_left_,
                          &slider_right_,
                          &slider_middle_}) {
    Free(*slot);
  }
}

// Lists the pieces that exist, in a fixed order. The names are those of the slots and carry no
// style, so "slider_top" stands for the piece whether it shows the black or the white skin. The
// pointers are borrowed and dangle once FreeFrame has run.
std::vector<std::pair<QString, TImage2D*>> TZEMTransformer::FrameImages() const {
  const std::pair<const char*, TImage2D*> all[] = {
      {"trans_white_top_left", trans_white_top_left_},
      {"trans_white_top_right", trans_white_top_right_},
      {"trans_white_bottom_left", trans_white_bottom_left_},
      {"trans_white_bottom_right", trans_white_bottom_right_},
      {"trans_white_middle", trans_white_middle_},
      {"trans_white_middle_bottom", trans_white_middle_bottom_},
      {"trans_white_middle_top", trans_white_middle_top_},
      {"top_shadow_left", top_shadow_left_},
      {"top_shadow_right", top_shadow_right_},
      {"top_shadow_left_part", top_shadow_left_part_},
      {"top_shadow_right_part", top_shadow_right_part_},
      {"top_shadow_middle", top_shadow_middle_},
      {"complex_bottom_shadow_left", complex_bottom_shadow_left_},
      {"complex_bottom_shadow_right", complex_bottom_shadow_right_},
      {"complex_bottom_shadow_left_part", complex_bottom_shadow_left_part_},
      {"complex_bottom_shadow_right_part", complex_bottom_shadow_right_part_},
      {"complex_bottom_shadow_middle", complex_bottom_shadow_middle_},
      {"bottom_shadow_left", bottom_shadow_left_},
      {"bottom_shadow_right", bottom_shadow_right_},
      {"bottom_shadow_middle", bottom_shadow_middle_},
      {"left_shadow", left_shadow_},
      {"right_shadow", right_shadow_},
      {"slider_top_left", slider_top_left_},
      {"slider_top_right", slider_top_right_},
      {"slider_bottom_left", slider_bottom_left_},
      {"slider_bottom_right", slider_bottom_right_},
      {"slider_top", slider_top_},
      {"slider_bottom", slider_bottom_},
      {"slider_left", slider_left_},
      {"slider_right", slider_right_},
      {"slider_middle", slider_middle_}};
  std::vector<std::pair<QString, TImage2D*>> out;
  for (const auto& [name, image] : all) {
    if (image != nullptr) out.emplace_back(name, image);
  }
  return out;
}

// Null means either an unknown name or a piece whose group was not built. Each call builds the
// whole list anew, so a caller needing many pieces does better with FrameImages.
TImage2D* TZEMTransformer::FrameImage(const QString& name) const {
  for (const auto& [n, image] : FrameImages()) {
    if (n == name) return image;
  }
  return nullptr;
}

// Sets the colour of the fade lines together with the fill of the content area, so that the lines
// blend into it. Without a content area the line colour stays as it was.
void TZEMTransformer::SetupVerticalLayout(bool white) {
  if (vertical_layout_ == nullptr) return;
  if (white) {
    vert_shades_color_ = QColor(0xFF, 0xFF, 0xFF);
    vertical_layout_->SetFill(QColor(0xFF, 0xFF, 0xFF));
    vertical_layout_->SetOpacity(1);
  } else {
    vert_shades_color_ = QColor(0, 0, 0);
    vertical_layout_->SetFill(QColor(0, 0, 0));
    update();
  }
}

// Loads the skins of the groups that exist, remembers the style and lays the control out again.
// The skin names are built from the style, as in "slider_black_top_left" or
// "complex_white_bottom_shadow_left". The white base pieces are left alone, as their skins do not
// depend on the style.
void TZEMTransformer::SetStyle(TTransformerStyle value) {
  // Any value other than tsBlack counts as white.
  const QString s = value == TTransformerStyle::tsBlack ? "black" : "white";
  const bool white = s == "white";
  auto load = [](TImage2D* image, const QString& name) { UpdateImage(image, name); };
  if (slider_top_left_ != nullptr) {
    const std::pair<TImage2D*, const char*> pieces[] = {{slider_top_left_, "_top_left"},
                                                        {slider_top_right_, "_top_right"},
                                                        {slider_bottom_left_, "_bottom_left"},
                                                        {slider_bottom_right_, "_bottom_right"},
                                                        {slider_top_, "_top"},
                                                        {slider_bottom_, "_bottom"},
                                                        {slider_left_, "_left"},
                                                        {slider_right_, "_right"},
                                                        {slider_middle_, "_middle"}};
    for (const auto& [image, suffix] : pieces) load(image, "slider_" + s + suffix);
    SetupVerticalLayout(white);
  }
  if (complex_bottom_shadow_left_ != nullptr) {
    const std::pair<TImage2D*, const char*> pieces[] = {
        {complex_bottom_shadow_left_, "_bottom_shadow_left"},
        {complex_bottom_shadow_right_, "_bottom_shadow_right"},
        {complex_bottom_shadow_left_part_, "_bottom_shadow_left_part"},
        {complex_bottom_shadow_right_part_, "_bottom_shadow_right_part"},
        {complex_bottom_shadow_middle_, "_bottom_shadow_middle"}};
    for (const auto& [image, suffix] : pieces) load(image, "complex_" + s + suffix);
  }
  if (top_shadow_left_ != nullptr) {
    load(top_shadow_left_, "top_" + s + "_shadow_left");
    load(top_shadow_right_, "top_" + s + "_shadow_right");
    load(top_shadow_left_part_, "top_" + s + "_shadow_left_part");
    load(top_shadow_right_part_, "top_" + s + "_shadow_right_part");
    load(top_shadow_middle_, "top_" + s + "_shadow_middle");
    load(left_shadow_, "left_" + s + "_shadow");
    load(right_shadow_, "right_" + s + "_shadow");
    // Nested because the light bottom pieces exist only along with the top ones; a dark shadow
    // leaves them null.
    if (bottom_shadow_left_ != nullptr) {
      load(bottom_shadow_left_, "bottom_" + s + "_shadow_left");
      load(bottom_shadow_right_, "bottom_" + s + "_shadow_right");
      load(bottom_shadow_middle_, "bottom_" + s + "_shadow_middle");
    }
    SetupVerticalLayout(white);
  }
  // Stored only after the loads. If a skin is missing, the exception leaves style_ at its old
  // value, though pieces loaded before it already show the new skins.
  style_ = value;
  InternalResize();
}

// Places the white base, the middle divider and the slider pieces. Many values are read back from
// pieces placed just before, so the order of the statements matters.
void TZEMTransformer::PlaceFrameBase() {
  const double w = width();
  const double h = height();
  if (trans_white_top_left_ != nullptr) {
    trans_white_top_right_->SetX(w - trans_white_top_right_->width());
    trans_white_bottom_left_->SetY(h - trans_white_bottom_left_->height());
    trans_white_bottom_right_->SetPosition(trans_white_top_right_->x(),
                                           trans_white_bottom_left_->y());
    // The strip starts at x = 7 and overlaps each corner by one pixel, so no seam shows. At w =
    // 200 it is 186 wide and ends at 193, while the right corner starts at 192. The height of
    // trans_white_middle_ follows the same rule from y = 7.
    trans_white_middle_top_->SetWidth(w - 2 * trans_white_top_right_->width() + 2);
    trans_white_middle_bottom_->SetWidth(trans_white_middle_top_->width());
    trans_white_middle_bottom_->SetY(trans_white_bottom_right_->y());
    trans_white_middle_->SetSize(w, h - 2 * (trans_white_top_right_->height() - 1));
  }
  if (middle_bleak_ != nullptr) {
    middle_bleak_->SetX(0);
    middle_bleak_->SetWidth(w);
  }
  if (slider_top_left_ != nullptr) {
    // Each corner is at most 85 wide and shrinks in a narrow control so that the two never meet.
    // At w = 100 they are 49 wide, with the right one at 51, which leaves 2 for the strip between.
    // At w = 300 they keep 85 and the strip gets 130.
    slider_top_left_->SetWidth(std::min(85.0, std::floor(w / 2 - 1)));
    slider_top_right_->SetWidth(slider_top_left_->width());
    slider_top_right_->SetX(w - slider_top_right_->width());
    slider_bottom_left_->SetWidth(slider_top_right_->width());
    slider_bottom_left_->SetY(h - slider_bottom_left_->height());
    slider_bottom_right_->SetWidth(slider_top_right_->width());
    slider_bottom_right_->SetPosition(slider_top_right_->x(), slider_bottom_left_->y());
    slider_top_->SetX(slider_top_left_->width());
    slider_top_->SetWidth(slider_top_right_->x() - slider_top_->x());
    slider_bottom_->SetX(slider_top_left_->width());
    slider_bottom_->SetWidth(slider_top_->width());
    slider_bottom_->SetY(h - slider_bottom_->height());
    slider_left_->SetHeight(h - slider_top_right_->height() - slider_bottom_right_->height());
    slider_right_->SetHeight(slider_left_->height());
    slider_right_->SetX(w - slider_right_->width());
    slider_middle_->SetWidth(slider_right_->x() - slider_middle_->x());
    slider_middle_->SetHeight(slider_left_->height());
  }
}

// Places the shadow pieces, and does nothing when no shadow was built. The top and side pieces are
// used without checks because BuildFrame creates them together with top_shadow_left_.
void TZEMTransformer::PlaceFrameShadows() {
  if (top_shadow_left_ == nullptr) return;
  const double w = width();
  const double h = height();
  top_shadow_right_->SetX(w - top_shadow_right_->width());
  // Left and right parts share one rounded width, and the middle piece takes what remains. At w =
  // 200 the parts are 91 wide and the middle 2; at w = 201 they are 92 and 1; at w = 203 they are
  // 92 and 3.
  top_shadow_left_part_->SetWidth(RoundHalfEven(w / 2 - top_shadow_right_->width() - 1));
  top_shadow_right_part_->SetWidth(top_shadow_left_part_->width());
  top_shadow_right_part_->SetX(top_shadow_right_->x() - top_shadow_right_part_->width());
  top_shadow_middle_->SetX(top_shadow_left_part_->x() + top_shadow_left_part_->width());
  top_shadow_middle_->SetWidth(top_shadow_right_part_->x() - top_shadow_middle_->x());
  // Where the side shadows end. Either bottom group moves it up to its own top edge, so that the
  // sides do not run through the bottom corners.
  double bottom_y = h;
  if (bottom_shadow_left_ != nullptr) {
    bottom_shadow_left_->SetY(h - bottom_shadow_left_->height());
    bottom_shadow_right_->SetPosition(w - bottom_shadow_right_->width(), bottom_shadow_left_->y());
    bottom_shadow_middle_->SetY(bottom_shadow_left_->y());
    bottom_shadow_middle_->SetWidth(bottom_shadow_right_->x() - bottom_shadow_middle_->x());
    bottom_y = bottom_shadow_left_->y();
  }
  if (complex_bottom_shadow_left_ != nullptr) {
    // The complex pieces are 18 high but start 8 above the lower edge, so 10 of their rows fall
    // below the control's height. The side shadows thus end at h - 8, just as with the light
    // pieces.
    complex_bottom_shadow_left_->SetY(h - 8);
    complex_bottom_shadow_right_->SetPosition(w - complex_bottom_shadow_right_->width(),
                                              complex_bottom_shadow_left_->y());
    complex_bottom_shadow_left_part_->SetWidth(
        RoundHalfEven(w / 2 - complex_bottom_shadow_right_->width() - 1));
    complex_bottom_shadow_left_part_->SetY(complex_bottom_shadow_left_->y());
    complex_bottom_shadow_right_part_->SetWidth(complex_bottom_shadow_left_part_->width());
    complex_bottom_shadow_right_part_->SetPosition(
        complex_bottom_shadow_right_->x() - complex_bottom_shadow_right_part_->width(),
        complex_bottom_shadow_left_part_->y());
    complex_bottom_shadow_middle_->SetPosition(
        complex_bottom_shadow_left_part_->x() + complex_bottom_shadow_left_part_->width(),
        complex_bottom_shadow_left_part_->y());
    complex_bottom_shadow_middle_->SetWidth(complex_bottom_shadow_right_part_->x() -
                                            complex_bottom_shadow_middle_->x());
    bottom_y = complex_bottom_shadow_left_->y();
  }
  if (bottom_bleak_ != nullptr) {
    if (complex_bottom_shadow_left_ != nullptr) {
      bottom_bleak_->SetBounds(0, 16, w, bottom_bleak_->height());
    } else {
      bottom_bleak_->SetBounds(0, h - 8, w, bottom_bleak_->height());
    }
  }
  left_shadow_->SetHeight(bottom_y - left_shadow_->y());
  right_shadow_->SetHeight(left_shadow_->height());
  right_shadow_->SetX(w - right_shadow_->width());
  // Raises the shadows above the control's other children, and later entries end up above earlier
  // ones. The null test is needed since only one of the two bottom groups exists.
  for (TImage2D* image :
       {top_shadow_left_, top_shadow_right_, top_shadow_left_part_, top_shadow_right_part_,
        top_shadow_middle_, left_shadow_, right_shadow_, bottom_shadow_left_, bottom_shadow_right_,
        complex_bottom_shadow_left_, complex_bottom_shadow_right_, bottom_shadow_middle_,
        complex_bottom_shadow_left_part_, complex_bottom_shadow_right_part_,
        complex_bottom_shadow_middle_}) {
    if (image != nullptr) image->BringToFront();
  }
  // Raised after the loop so that the divider lies above the shadows.
  if (bottom_bleak_ != nullptr) bottom_bleak_->BringToFront();
}

}  // namespace taliq::ui
