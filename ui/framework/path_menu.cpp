// The path bar's two levels of drop-down menus: their fixed parts, filling,
// layout, hover, clicks and auto-hide.
#include <QPointer>
#include <cmath>
#include <string>

#include "foundation/text_cut.h"
#include "ui/framework/animation.h"
#include "ui/framework/path_bar.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/transformer.h"

namespace taliq::ui {
namespace {

// Only the caption is fitted to this width. TagString keeps the uncut name, so a path built from a
// click is the same however short the label had to be.
constexpr double kNameMaxWidth = 200;

// Takes the text up to the next slash and writes what is left back into the caller's string, going
// through std::string because Fetch works on that. FillLevel loops until the string is empty, so
// each call has to shorten it.
QString FetchEntry(QString& text) {
  std::string rest = text.toStdString();
  const std::string head = Fetch(rest, '/');
  text = QString::fromStdString(rest);
  return QString::fromStdString(head);
}

// Splits at the first colon only: "Copy:Ctrl+C" gives "Copy" and "Ctrl+C", while "A:B:C" gives "A"
// and "B:C". Without a colon the whole entry is the name and the shortcut is empty.
std::pair<QString, QString> SplitEntry(const QString& entry) {
  const qsizetype colon = entry.indexOf(':');
  if (colon < 0) return {entry, QString()};
  return {entry.left(colon), entry.mid(colon + 1)};
}

// The parent owns the image. Size comes before position in the arguments, unlike SetBounds. The
// explicit show() matters because Qt leaves a child added to an already visible parent hidden.
TImage2D* Piece(QWidget* parent, double w, double h, double x, double y, const QString& skin,
                bool stretch, bool hand) {
  auto* image = new TImage2D(parent);
  image->SetBounds(x, y, w, h);
  UpdateImage(image, skin);
  image->SetInterpolation(false);
  if (stretch) image->SetWrapMode(TImage2D::TWrapMode::Stretch);
  if (hand) image->setCursor(Qt::PointingHandCursor);
  image->show();
  return image;
}

// Null is accepted, so optional parts can be passed unchecked. isVisible() is false as soon as an
// ancestor is hidden, so parts of a closed menu never count as being under the pointer.
bool UnderPointer(const QWidget* widget, const QPoint& global) {
  return widget != nullptr && widget->isVisible() &&
         widget->rect().contains(widget->mapFromGlobal(global));
}

// Deletes at once rather than through deleteLater, and nulls the caller's own pointer because it
// comes in by reference. A null pointer is harmless.
template <typename W>
void Free(W*& widget) {
  delete widget;
  widget = nullptr;
}

}  // namespace

// Both menus hang on the window rather than on the field, since Qt clips a child to its parent and
// the menus reach beyond the bar. Everything built here is reused: later fills only add and remove
// items and gap pieces, and LayoutLevel resizes the fixed frame.
void TPathBar::BuildMenus() {
  QWidget* host = field_->window();
  brown_layout_ = new TScene2D(host);
  brown_layout_->hide();
  white_layout_ = new TScene2D(host);
  white_layout_->SetSize(400, 400);
  white_layout_->hide();

  // The animation is a child of its selector and so dies with it. The value reaches the widget
  // through the Setter that is assigned after this call.
  auto selector_animation = [](TScene2D* selector) {
    auto* animation = new TFloatAnimation(selector);
    animation->SetPropertyName("Opacity");
    animation->SetStartValue(0);
    animation->SetStopValue(1);
    animation->SetDuration(0.2);
    animation->SetInterpolation(TInterpolationType::Quadratic);
    animation->SetTrigger("isVisible=true");
    animation->SetTriggerInverse("isVisible=false");
    return animation;
  };
  brown_selector_ = new TScene2D(brown_layout_);
  brown_selector_->SetHeight(29);
  brown_selector_->hide();
  brown_animation_ = selector_animation(brown_selector_);
  // The brown selector's fade also drives the white menu's opacity, so a submenu appears in step
  // with the highlight of the item it belongs to.
  brown_animation_->Setter = [this](double v) {
    brown_selector_->SetOpacity(v);
    MainBrownPathSelectorAnimationProgress();
  };
  // The zero width and zero x given here are placeholders until PlaceSelector stretches the centre
  // and moves the right cap. The centre starts at 4 - 1 = 3, one pixel under the left cap, so no
  // seam shows.
  auto hover_parts = [](Frame& f, TScene2D* selector, const QString& family, double center_x) {
    f.hover_l = Piece(selector, 4, 28, 0, 0, family + "hover_l", false, true);
    f.hover_r = Piece(selector, 4, 28, 0, 0, family + "hover_r", false, true);
    f.hover_center = Piece(selector, 0, 28, center_x, 0, family + "hover_center", true, true);
  };
  hover_parts(ddm_, brown_selector_, "mm_ddm_", 4 - 1);
  ddm_hover_arrow_ = Piece(brown_selector_, 17, 17, 0, 5, "mm_hd_menu_bar_left_icon", false, true);

  // Positions and centre widths are provisional, including the 30 and the 147: LayoutLevel sets
  // them anew for each fill. The heights stay, and LayoutLevel's vertical steps are derived from
  // them.
  auto frame = [](Frame& f, TScene2D* menu, const QString& family) {
    f.l_up = Piece(menu, 13, 17, 0, 0, family + "l_up", false, false);
    f.r_up = Piece(menu, 13, 17, 0, 0, family + "r_up", false, false);
    f.center = Piece(menu, 0, 17, 0, 30, family + "center", true, true);
    f.l_dwn = Piece(menu, 13, 36, 0, 0, family + "l_dwn", false, false);
    f.r_dwn = Piece(menu, 13, 36, 0, 0, family + "r_dwn", false, false);
    f.center_dwn = Piece(menu, 147, 36, 0, 0, family + "center_dwn", true, false);
  };
  frame(ddm_, brown_layout_, "mm_ddm_");
  frame(sm_, white_layout_, "mm_sm_");

  white_selector_ = new TScene2D(white_layout_);
  white_selector_->SetHeight(29);
  white_selector_->hide();
  white_animation_ = selector_animation(white_selector_);
  white_animation_->Setter = [this](double v) { white_selector_->SetOpacity(v); };
  // The handler looks at select_animation_, not at this animation, so the end of a white fade
  // closes the menus only when the main highlight is set to run in inverse.
  white_animation_->OnFinish = [this](TAnimation*) { MainPathSelectAnimationFinished(); };
  // Reads the width of the brown left cap, so the brown hover parts have to exist by now. It gives
  // the same 4 - 1 = 3 as above.
  hover_parts(sm_, white_selector_, "mm_sm_", ddm_.hover_l->width() - 1);
}

// Finds a fixed part by its skin name. The prefixes are 6 and 7 characters long, so
// "mm_sm_hover_l" leaves "hover_l". An unknown name gives null, and so does "mm_sm_hover_arrow",
// because only the brown menu has a hover arrow.
TImage2D* TPathBar::MenuFrame(const QString& name) const {
  const bool white = name.startsWith("mm_sm_");
  if (!white && !name.startsWith("mm_ddm_")) return nullptr;
  const Frame& f = white ? sm_ : ddm_;
  const QString part = name.mid(white ? 6 : 7);
  if (part == "l_up") return f.l_up;
  if (part == "r_up") return f.r_up;
  if (part == "center") return f.center;
  if (part == "l_dwn") return f.l_dwn;
  if (part == "r_dwn") return f.r_dwn;
  if (part == "center_dwn") return f.center_dwn;
  if (part == "hover_l") return f.hover_l;
  if (part == "hover_r") return f.hover_r;
  if (part == "hover_center") return f.hover_center;
  if (part == "hover_arrow" && !white) return ddm_hover_arrow_;
  return nullptr;
}

// Moves the menus along when the field has ended up in another window. Qt's setParent hides a
// widget and puts it at (0, 0), so the caller must show and place the menus afterwards. Before
// BuildMenus has run this does nothing.
void TPathBar::EnsureMenuHost() {
  QWidget* host = field_->window();
  if (brown_layout_ == nullptr || brown_layout_->parentWidget() == host) return;
  brown_layout_->setParent(host);
  white_layout_->setParent(host);
  // A clicked selector is a direct child of the window while it fades, so it does not travel with
  // its menu.
  if (click_selector_ != nullptr) click_selector_->setParent(host);
}

// The field's top left corner in the coordinates the menus are placed in. It is (0, 0) when there
// are no menus yet or when the field is itself the window.
QPoint TPathBar::FieldOrigin() const {
  QWidget* host = brown_layout_ != nullptr ? brown_layout_->parentWidget() : nullptr;
  if (host == nullptr || host == field_) return {};
  return field_->mapTo(host, QPoint(0, 0));
}

// The offset is relative to the brown menu and kept in white_offset_, so calling this again after
// the brown menu has moved brings the white one back beside it.
void TPathBar::PlaceWhiteMenu() {
  if (white_layout_ == nullptr || brown_layout_ == nullptr) return;
  white_layout_->SetPosition(brown_layout_->x() + white_offset_.x(),
                             brown_layout_->y() + white_offset_.y());
  white_layout_->raise();
}

// --- filling and laying out -----------------------------------------------------

void TPathBar::FillLevel(bool white, const QString& drive, const QString& main_path,
                         const QString& brown_path, const QString& list) {
  auto& items = white ? white_items_ : brown_items_;
  auto& elements = white ? white_elements_ : brown_elements_;
  TScene2D* menu = white ? white_layout_.data() : brown_layout_.data();
  const QString family = white ? "mm_sm_" : "mm_ddm_";
  // n collects the widest label and s the widest shortcut. With no shortcuts s stays at -1 and is
  // not added to the width.
  double n = 0;
  double s = -1;
  bool has_shortcut = false;
  bool arrow_mark = false;
  bool both_mark = false;
  QString sub;  // a handler sees what the previous entry's call left
  QString rest = list;
  while (!rest.isEmpty()) {
    const auto [name, shortcut] = SplitEntry(FetchEntry(rest));
    bool available = false;
    if (white) {
      field_->OnWhitePathAvailable(QString(), main_path, brown_path, name, available);
    } else {
      // The handler works on a copy; the caption and TagString below still come from name.
      QString brown = name;
      field_->OnBrownPathAvailable(drive, main_path, brown, available, sub);
    }
    // Skipping before anything is created means a refused entry leaves neither a label nor a gap.
    if (!available) continue;
    // A gap is made before every item except the first, so elements[i] lies below items[i] and
    // there is one element fewer than items. LayoutLevel depends on this pairing.
    if (!items.empty()) {
      TGenericPathElements e;
      auto piece = [&](double w, double h, double x, const QString& skin) {
        auto* image = new TPathImage(menu);
        image->SetBounds(x, 0, w, h);
        UpdateImage(image, skin);
        image->SetWrapMode(TImage2D::TWrapMode::Stretch);
        image->SetInterpolation(false);
        image->OnMouseMove = [this](TScene2D*) { PathMouseMove(); };
        image->show();
        return image;
      };
      e.Top = piece(0, 17, 12, family + "center");
      e.Left = piece(13, 36, 0, family + "l_center");
      e.Divider = piece(0, 2, 6, family + "2pxl");
      e.Right = piece(13, 36, 0, family + "r_center");
      e.Bottom = piece(0, 17, 12, family + "center");
      elements.push_back(e);
    }
    auto item = std::make_unique<TGenericPathItem>();
    // For a brown item this is the list its white submenu will be filled from, as the handler
    // returned it in sub. White items get none, which limits the menus to two levels.
    item->SubPath = white ? QString() : sub;
    auto* label = new TPathText(menu);
    label->setFont(MenuFont());
    label->SetCaption(::taliq::ui::AdjustPathName(name.trimmed(), kNameMaxWidth, MenuFont()));
    // The name as it stood in the list, neither trimmed nor shortened. The availability handlers
    // and the final path use this, not the caption.
    label->TagString = name;
    label->SetColor(Qt::white);
    label->SetAlignment(Qt::AlignLeading);
    n = std::max(n, label->NaturalWidth());
    label->SetHeight(28);
    label->setCursor(Qt::PointingHandCursor);
    label->SetHitTest(true);
    if (white) {
      label->OnMouseEnter = [this, label](TScene2D*) { OnWhitePathMouseEnter(label); };
      label->OnMouseUp = [this, label](TScene2D*, Qt::MouseButton, Qt::KeyboardModifiers, float,
                                       float) { WhitePathMouseUp(label); };
    } else {
      label->OnMouseEnter = [this, label](TScene2D*) { OnBrownPathMouseEnter(label); };
      label->OnMouseUp = [this, label](TScene2D*, Qt::MouseButton, Qt::KeyboardModifiers, float,
                                       float) { BrownPathMouseUp(label); };
    }
    label->OnMouseMove = [this](TScene2D*) { PathMouseMove(); };
    // Taken before push_back, so it equals the item's index: 0 for the first. The hover and click
    // handlers use it to find the item again.
    label->Tag = static_cast<int32_t>(items.size());
    label->show();
    item->Name = label;
    if (!white && !item->SubPath.isEmpty()) {
      auto* arrow = new TPathImage(menu);
      arrow->SetSize(17, 17);
      arrow->SetHitTest(false);
      UpdateImage(arrow, "mm_hd_menu_bar_left_icon_hover");
      arrow->OnMouseMove = [this](TScene2D*) { PathMouseMove(); };
      arrow->show();
      item->Arrow = arrow;
      arrow_mark = true;
      // Means that a single item carries both an arrow and a shortcut, not merely that the menu
      // contains some of each.
      if (!shortcut.isEmpty()) both_mark = true;
    }
    if (!shortcut.isEmpty()) {
      auto* key = new TPathText(menu);
      key->setFont(MenuFont());
      key->SetCaption(QString(ShortCutDisplayText(shortcut)).replace("&", "&&"));
      key->SetAlignment(Qt::AlignHCenter);
      key->SetColor(white ? QColor(0xFF000000u) : QColor(0xFFC0C0C0u));
      key->SetHitTest(false);
      key->setCursor(Qt::PointingHandCursor);
      key->OnMouseMove = [this](TScene2D*) { PathMouseMove(); };
      // Rounded up so that a fractional text width does not lose its last pixel. The resulting
      // whole width is what s is compared with.
      key->SetSize(std::ceil(key->NaturalWidth()), 18);
      key->show();
      s = std::max(s, static_cast<double>(key->width()));
      has_shortcut = true;
      if (item->Arrow != nullptr) both_mark = true;
      item->Shortcut = key;
    }
    items.push_back(std::move(item));
    // The white menu shows itself only once an entry was accepted. OnBrownPathMouseEnter relies on
    // this: a menu still hidden after filling is empty and is not placed.
    if (white) white_layout_->show();
  }
  // With a widest label of 120.6, a widest shortcut of 40 and one item having both marks: 120 + 5
  // + 28 = 153, plus 48 is 201, plus 30 is 231. If arrows and shortcuts sit on different items, 15
  // is added instead, giving 216.
  double w = std::floor(n) + 5 + 28;
  if (has_shortcut) w += s + 8;
  if (arrow_mark && both_mark) {
    w += 30;
  } else if (arrow_mark) {
    w += 15;
  }
  LayoutLevel(white, w, s, arrow_mark, both_mark);
}

// Walks down the menu with y as the running lower edge. With two items the labels land at 17 - 13
// = 4 and 53 - 13 = 40, the bottom pieces start at 53, and the menu's height becomes 53 + 36 - 10
// = 79.
void TPathBar::LayoutLevel(bool white, double w, double, bool, bool both_mark) {
  auto& items = white ? white_items_ : brown_items_;
  auto& elements = white ? white_elements_ : brown_elements_;
  TScene2D* menu = white ? white_layout_.data() : brown_layout_.data();
  const Frame& f = white ? sm_ : ddm_;
  menu->SetWidth(w);
  f.l_up->SetPosition(0, 0);
  f.r_up->SetPosition(w - f.r_up->width(), 0);
  // The centre overlaps both corners by one pixel. At w = 231 it runs from 12 to 219 while the
  // right corner starts at 218. The bottom row below is joined the same way.
  f.center->SetPosition(f.l_up->width() - 1, 0);
  f.center->SetWidth(w - 2 * f.r_up->width() + 2);
  double y = f.center->height();
  for (size_t i = 0; i < items.size(); ++i) {
    TGenericPathItem& item = *items[i];
    item.Name->SetPosition(16, y - 13);
    item.Name->SetWidth(w - 2 * f.r_dwn->width());
    // The last item has no gap piece and is followed directly by the bottom row.
    if (i < elements.size()) {
      const TGenericPathElements& e = elements[i];
      e.Top->SetY(y);
      // The side pieces are 36 high, exactly the 17 + 2 + 17 of top, divider and bottom that y
      // advances by. Changing one of these heights means changing the others.
      e.Left->SetY(y);
      e.Right->SetPosition(w - e.Right->width(), y);
      y += e.Top->height();
      e.Divider->SetY(y);
      e.Divider->SetWidth(w - 2 * e.Divider->x() - 2);
      e.Top->SetWidth(w - 24);
      e.Bottom->SetWidth(w - 24);
      y += e.Divider->height();
      e.Bottom->SetY(y);
      y += e.Bottom->height();
    }
    // The label reaches 15 pixels into the Top piece below it, and that piece was created later
    // and so lies above it. Without raising, it would cover the lower half of the name.
    item.Name->BringToFront();
    if (item.Arrow != nullptr) {
      item.Arrow->SetPosition(w - item.Arrow->width() - 14, item.Name->y() + 5);
      item.Arrow->BringToFront();
    }
    if (item.Shortcut != nullptr) {
      // If some brown item has both marks, all brown shortcuts move left so they stay in one
      // column. Their right edge is then at w - 35, four pixels before the arrow at w - 31.
      const double x = (!white && both_mark) ? w - 17 - 18 - item.Shortcut->width()
                                             : w - 14 - item.Shortcut->width();
      item.Shortcut->SetPosition(x, item.Name->y() + 5);
      item.Shortcut->BringToFront();
    }
  }
  f.l_dwn->SetPosition(0, y);
  f.r_dwn->SetPosition(w - f.r_dwn->width(), y);
  f.center_dwn->SetPosition(f.l_dwn->width() - 1, y);
  f.center_dwn->SetWidth(w - 2 * f.r_dwn->width() + 2);
  // Index of the last item, or -1 for an empty level.
  f.center_dwn->setProperty("tag", static_cast<int>(items.size()) - 1);
  y += f.center_dwn->height();
  menu->SetHeight(y - 10);
  (white ? white_selector_ : brown_selector_)->hide();
  menu->BringToFront();
}

// --- opening, hovering ------------------------------------------------------------

void TPathBar::BrownPoppedCheck(TPathText* label) {
  if (!brown_popped_) return;
  // Must come before show(), because changing the parent hides the menu again.
  EnsureMenuHost();
  TurnArrow(label->Tag, true);
  brown_layout_->SetOpacity(0);
  brown_layout_->show();
  AdjustControls();
  if (!field_->OnBrownPathAvailable) return;
  ClearBrownPath();
  const int32_t index = label->Tag;
  // The old content is already gone here, so a tag outside the list leaves the menu empty and
  // transparent.
  if (index < 0 || index >= static_cast<int32_t>(items_.size())) return;
  FillLevel(false, DriveBefore(index), label->TagString, QString(),
            items_[static_cast<size_t>(index)]->SubPath);
  // Again, because filling has just changed the menu's size.
  AdjustControls();
}

// Fits the selector around a label. For a menu 231 wide the label is 205 wide at x 16, so the
// selector is 219 wide at x 8. The right cap goes to 219 - 8 = 211 and the centre is 207 + 2 = 209
// wide from x 3, again overlapping by a pixel.
void TPathBar::PlaceSelector(bool white, TPathText* label) {
  TScene2D* selector = white ? white_selector_.data() : brown_selector_.data();
  TScene2D* menu = white ? white_layout_.data() : brown_layout_.data();
  const Frame& f = white ? sm_ : ddm_;
  // After a click the selector is still parented to the window. setParent hides it, so the callers
  // show it themselves.
  if (selector->parentWidget() != menu) {
    selector->setParent(menu);
    selector->setCursor(Qt::ArrowCursor);
  }
  selector->SetBounds(label->x() - 8, label->y(), label->width() + 14, 29);
  f.hover_r->SetX(selector->width() - 2 * ddm_.hover_l->width());
  f.hover_center->SetWidth(std::floor(f.hover_r->x() - f.hover_l->width()) + 2);
  selector->BringToFront();
}

void TPathBar::OnBrownPathMouseEnter(TPathText* label) {
  // Returning from the submenu to the same item must not rebuild that submenu. CloseMenus and
  // ClearLevel reset the index to -1, so a freshly filled menu reacts to its first item too.
  if (label->Tag == brown_index_) return;
  brown_index_ = label->Tag;
  PlaceSelector(false, label);
  TGenericPathItem& item = *brown_items_[static_cast<size_t>(brown_index_)];
  if (item.Arrow != nullptr) {
    // Converts from menu to selector coordinates: the selector starts at 16 - 8 = 8. The hover
    // arrow then lies exactly on the item's own arrow.
    ddm_hover_arrow_->SetX(item.Arrow->x() - 8);
    ddm_hover_arrow_->show();
    ddm_hover_arrow_->BringToFront();
    // Hidden before filling so that the visibility test below tells whether this fill produced
    // items, not whether an older submenu was open.
    white_layout_->SetOpacity(0);
    white_layout_->hide();
    if (field_->OnWhitePathAvailable) {
      ClearWhitePath();
      FillLevel(true, QString(), items_[static_cast<size_t>(main_index_)]->Name->TagString,
                label->TagString, item.SubPath);
      if (white_layout_->isVisible()) {
        // The submenu overlaps the brown menu by 11 pixels, and its first label lines up with the
        // hovered one. If that is at y 40, the offset is 36, and the first white label at 4 lands
        // on 40.
        white_offset_ = QPoint(brown_layout_->width() - 11, brown_selector_->y() - 4);
        PlaceWhiteMenu();
      }
    }
  } else {
    ddm_hover_arrow_->hide();
    white_layout_->hide();
  }
  // PlaceSelector put the selector on top, so shortcut and label have to be raised above it again.
  if (item.Shortcut != nullptr) item.Shortcut->BringToFront();
  label->BringToFront();
  brown_selector_->SetOpacity(0);
  brown_selector_->show();
  brown_animation_->Stop();
  brown_animation_->SetInverse(false);
  brown_animation_->Start();
}

// Unlike the brown level there is nothing to rebuild, so entering the same label again just
// restarts the fade.
void TPathBar::OnWhitePathMouseEnter(TPathText* label) {
  white_index_ = label->Tag;
  PlaceSelector(true, label);
  label->BringToFront();
  TGenericPathItem& item = *white_items_[static_cast<size_t>(white_index_)];
  if (item.Shortcut != nullptr) item.Shortcut->BringToFront();
  white_animation_->Stop();
  white_selector_->SetOpacity(0);
  white_selector_->show();
  white_animation_->SetInverse(false);
  white_animation_->Start();
}

// --- clicks -----------------------------------------------------------------------------

void TPathBar::StartClickFade(bool white, TPathText* label) {
  TScene2D* selector = white ? white_selector_.data() : brown_selector_.data();
  // Read while the selector is still in the menu; after setParent its position refers to the
  // window.
  const QPoint on_menu = selector->pos();
  QWidget* host = brown_layout_->parentWidget();
  // Onto the window, keeping its place on screen: the menus close under it.
  const QPoint at = selector->mapTo(host, QPoint(0, 0));
  selector->setParent(host);
  selector->move(at);
  selector->show();
  selector->raise();
  TGenericPathItem& item = *(white ? white_items_ : brown_items_)[static_cast<size_t>(label->Tag)];
  // The texts keep their place relative to the selector: a label at 16 with the selector at 8 goes
  // to 8. The item still holds the pointers, so ClearLevel frees them wherever they are parented.
  for (TScene2D* part : {static_cast<TScene2D*>(item.Name), static_cast<TScene2D*>(item.Shortcut)}) {
    if (part == nullptr) continue;
    const QPoint p = part->pos() - on_menu;
    part->setParent(selector);
    part->move(p);
    part->show();
    part->raise();
  }
  FadeOutHighlight();
  if (click_fadeout_ != nullptr) click_fadeout_->deleteLater();
  click_fadeout_ = new TFloatAnimation(selector);
  click_fadeout_->SetPropertyName("Opacity");
  // Run in inverse, so opacity goes from 1 down to 0.
  click_fadeout_->SetStartValue(0);
  click_fadeout_->SetStopValue(1);
  click_fadeout_->SetInverse(true);
  click_fadeout_->SetDuration(0.8);
  click_fadeout_->SetTrigger("IsActive=true");
  click_fadeout_->SetTriggerInverse("IsActive=false");
  click_fadeout_->Setter = [selector](double v) { selector->SetOpacity(v); };
  click_fadeout_->OnFinish = [this](TAnimation*) { ClickPathSelectorAnimationFinished(); };
  click_selector_ = selector;
  label->setCursor(Qt::ArrowCursor);
  click_fadeout_->Start();
}

// Only records what was clicked and starts the fade; ClickPathSelectorAnimationFinished builds the
// path. A white index of -1 means the path ends at the brown level.
void TPathBar::BrownPathMouseUp(TPathText* label) {
  if (main_index_ < 0 || brown_index_ < 0 || !field_->OnMainPathChanged) return;
  // Otherwise the timer could start a second fade-out during the click fade.
  auto_hide_.stop();
  items_[static_cast<size_t>(main_index_)]->Name->SetColor(Qt::black);
  // Separate copies are needed because CloseMenus resets the hover indices, possibly before the
  // click fade is over.
  main_click_index_ = main_index_;
  brown_click_index_ = brown_index_;
  white_click_index_ = -1;
  StartClickFade(false, label);
}

void TPathBar::WhitePathMouseUp(TPathText* label) {
  if (main_index_ < 0 || brown_index_ < 0 || white_index_ < 0 || !field_->OnMainPathChanged) {
    return;
  }
  auto_hide_.stop();
  items_[static_cast<size_t>(main_index_)]->Name->SetColor(Qt::black);
  main_click_index_ = main_index_;
  brown_click_index_ = brown_index_;
  white_click_index_ = white_index_;
  StartClickFade(true, label);
}

void TPathBar::ClickPathSelectorAnimationFinished() {
  QString path;
  // The white index is checked only against its upper bound, since -1 is a valid value for it. If
  // the lists changed during the fade and an index no longer fits, no path is reported.
  const bool known =
      main_click_index_ >= 0 && main_click_index_ < static_cast<int32_t>(items_.size()) &&
      brown_click_index_ >= 0 && brown_click_index_ < static_cast<int32_t>(brown_items_.size()) &&
      white_click_index_ < static_cast<int32_t>(white_items_.size());
  if (known) {
    // The + 1 takes in the clicked main item itself. Brown "B" alone ends the path in "B/", with
    // white "W" it ends in "B/W" without a closing slash.
    path = DriveBefore(main_click_index_ + 1);
    path += brown_items_[static_cast<size_t>(brown_click_index_)]->Name->TagString + "/";
    if (white_click_index_ >= 0) {
      path += white_items_[static_cast<size_t>(white_click_index_)]->Name->TagString;
    }
  }
  if (click_selector_ != nullptr) {
    click_selector_->setCursor(Qt::ArrowCursor);
    click_selector_->hide();
  }
  // This runs inside the animation's own OnFinish, so it must not be deleted directly.
  if (click_fadeout_ != nullptr) click_fadeout_->deleteLater();
  click_fadeout_ = nullptr;
  // Last: the handler may rebuild the bar or the whole field.
  if (known && field_->OnMainPathChanged) field_->OnMainPathChanged(field_->Adapter(), path);
}

// --- the highlight's animation, auto-hide ------------------------------------------

void TPathBar::FadeOutHighlight() {
  select_animation_->Stop();
  select_animation_->SetInverse(true);
  select_animation_->Start();
}

void TPathBar::MainPathSelectAnimationProgress() {
  const double opacity = highlight_->Opacity();
  side_left_->SetOpacity(opacity);
  side_right_->SetOpacity(opacity);
  shadow_label_->SetOpacity(opacity);
  // An empty brown menu keeps the opacity 0 it was opened with. The white menu follows the brown
  // selector instead of the highlight.
  if (!brown_items_.empty()) {
    brown_layout_->SetOpacity(opacity);
    white_layout_->SetOpacity(brown_selector_->Opacity());
  }
}

void TPathBar::MainPathSelectAnimationFinished() {
  select_animation_->SetEnabled(false);
  if (select_animation_->Inverse()) CloseMenus();
}

// Hides and resets but frees nothing: a click fade that is still running needs the items'
// TagString for the path.
void TPathBar::CloseMenus() {
  brown_popped_ = false;
  main_index_ = -1;
  brown_index_ = -1;
  white_index_ = -1;
  brown_layout_->hide();
  white_layout_->hide();
  shadow_label_->SetOpacity(0);
}

void TPathBar::MainBrownPathSelectorAnimationProgress() {
  white_layout_->SetOpacity(brown_selector_->Opacity());
  white_layout_->update();
}

// Tests main items, highlight, pins and both menus in global coordinates. Hidden widgets drop out
// in UnderPointer. Without a PointerPosition hook the point tested is (0, 0).
bool TPathBar::PointerOverPath() const {
  const QPoint at = PointerPosition ? PointerPosition() : QPoint();
  for (const auto& item : items_) {
    if (UnderPointer(item->Name, at) || UnderPointer(item->Arrow, at) ||
        UnderPointer(item->ArrowHolder, at)) {
      return true;
    }
  }
  for (const QWidget* w : {static_cast<const QWidget*>(highlight_),
                           static_cast<const QWidget*>(sm_.hover_l),
                           static_cast<const QWidget*>(sm_.hover_r),
                           static_cast<const QWidget*>(sm_.hover_center),
                           static_cast<const QWidget*>(left_pin_),
                           static_cast<const QWidget*>(right_pin_),
                           static_cast<const QWidget*>(brown_layout_.data()),
                           static_cast<const QWidget*>(white_layout_.data())}) {
    if (UnderPointer(w, at)) return true;
  }
  auto over_level = [&](const auto& items, const auto& elements) {
    for (const auto& item : items) {
      if (UnderPointer(item->Name, at)) return true;
    }
    for (const TGenericPathElements& e : elements) {
      for (const QWidget* w : {e.Top, e.Left, e.Divider, e.Right, e.Bottom}) {
        if (UnderPointer(w, at)) return true;
      }
    }
    return false;
  };
  if (main_index_ >= 0 && over_level(brown_items_, brown_elements_)) return true;
  if (brown_index_ >= 0 && over_level(white_items_, white_elements_)) return true;
  return false;
}

// While the pointer is over the bar or a menu, the timer is simply started again for another look.
// Otherwise the open item gets its normal colour and arrow back before the fade, as CloseMenus
// will forget main_index_ at its end.
void TPathBar::CheckPathHide() {
  auto_hide_.stop();
  if (PointerOverPath()) {
    auto_hide_.start();
    return;
  }
  if (main_index_ >= 0 && main_index_ < static_cast<int32_t>(items_.size())) {
    items_[static_cast<size_t>(main_index_)]->Name->SetColor(Qt::black);
    if (brown_popped_) TurnArrow(main_index_, false);
  }
  FadeOutHighlight();
}

// --- emptying ---------------------------------------------------------------------------

void TPathBar::ClearLevel(bool white) {
  auto& items = white ? white_items_ : brown_items_;
  auto& elements = white ? white_elements_ : brown_elements_;
  for (auto& item : items) {
    Free(item->Shortcut);
    Free(item->Arrow);
    Free(item->Name);
  }
  for (TGenericPathElements& e : elements) {
    Free(e.Top);
    Free(e.Left);
    Free(e.Divider);
    Free(e.Right);
    Free(e.Bottom);
  }
  items.clear();
  elements.clear();
  (white ? white_index_ : brown_index_) = -1;
}

// The white level goes too, because it belongs to one of the brown items being deleted.
void TPathBar::ClearBrownPath() {
  if (white_layout_ != nullptr) white_layout_->hide();
  ClearWhitePath();
  ClearLevel(false);
}

void TPathBar::ClearWhitePath() { ClearLevel(true); }

}  // namespace taliq::ui
