// The explorer's cells: how one is made, how it is lent to an item that
// comes into view (showing what the item keeps), how it is taken back into
// the spares when the item leaves the view, and the item-level setters of
// what a cell shows (picture, badges, name), which work with or without a
// cell.
#include <algorithm>

#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/transformer.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::ui {

namespace {

// Rows kept either side of the view whose items keep their cells, hidden,
// so that a short scroll finds them ready.
constexpr int32_t kSpareRows = 1;

// The selector's opacity once the fade it runs ends.
double SettledOpacity(const TExplorerCell& cell) {
  // While a fade runs, its target counts rather than the value on screen: an inverse fade ends at
  // the start value, a forward one at the stop value. With the 0 to 0.2 fade that MakeCell sets
  // up, fading in gives 0.2 and fading out gives 0.
  const TFloatAnimation* fade = cell.SelectorAnimation;
  if (fade->Running()) return fade->Inverse() ? fade->StartValue() : fade->StopValue();
  // A hidden selector counts as 0 whatever opacity it still holds.
  return cell.Selector->isHidden() ? 0 : cell.Selector->Opacity();
}

// Whether an avatar may show `pin` instead of its own: it holds no unread
// counter of its PIN, and both PINs are of one kind (group ids begin with
// "@"), which the avatar settles on when it is made.
bool AvatarCarriesOver(const T2DNotification& avatar, const QString& pin) {
  const QChar group(QLatin1Char('@'));
  return avatar.NotifyNumber() == 0 && avatar.PIN().startsWith(group) == pin.startsWith(group);
}

}  // namespace

// The handlers set here hold no item and no index. A cell passes from item to item, so each
// handler that needs the item looks the cell up when the event arrives.
TExplorerCell* TZEMElementsExplorer::MakeCell(const QString& path) {
  auto* cell = new TExplorerCell(this);
  cells_.push_back(cell);
  cell->hide();
  cell->setCursor(Qt::PointingHandCursor);
  cell->SetPosition(width() / 2.0, height() / 2.0);
  cell->OnMouseDown = [this](TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers,
                             float x, float y) {
    InternalElementMouseDown(static_cast<TExplorerCell*>(sender), button,
                             QPoint(static_cast<int>(x), static_cast<int>(y)));
  };
  cell->OnMouseUp = [this](TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                           float, float) {
    InternalElementMouseUp(static_cast<TExplorerCell*>(sender), button, shift);
  };
  cell->OnMouseMove = [this](TExplorerCell* sender, Qt::MouseButtons buttons, QPoint at) {
    InternalElementMouseMove(sender, buttons, at);
  };
  cell->OnMouseEnter = [this](TScene2D* sender) { InternalMouseEnterItem(IndexOf(sender)); };
  cell->OnMouseLeave = [this](TScene2D* sender) { InternalMouseLeaveItem(IndexOf(sender)); };
  // Without the index check, a lookup that finds no item would become a huge unsigned subscript
  // into fVisualItems.
  cell->OnResize = [this](TScene2D* sender) {
    const int32_t index = IndexOf(sender);
    if (index >= 0) ArrangeCell(*fVisualItems[static_cast<size_t>(index)]);
  };

  cell->Selector = new TScene2D(cell);
  cell->Selector->SetHitTest(false);
  cell->Selector->SetOpacity(0);
  cell->Selector->hide();
  TFloatAnimation* fade = new TFloatAnimation(cell->Selector);
  cell->SelectorAnimation = fade;
  fade->SetDuration(0.2);
  // These values hold only until the cell is lent: LendCell sets start, stop and direction anew
  // for each item.
  fade->SetStartValue(0);
  fade->SetStopValue(0.2);
  fade->SetPropertyName("Opacity");
  fade->SetTrigger("IsActive=true");
  fade->SetTriggerInverse("IsActive=false");
  TScene2D* selector = cell->Selector;
  fade->Setter = [selector](double v) { selector->SetOpacity(v); };
  // The index is looked up when the fade ends, not captured here, since inserts renumber the cells
  // and the cell may have been lent to another item.
  fade->OnFinish = [this, cell](TAnimation*) { SelectorFinished(IndexOf(cell)); };
  cell->SelectorRectangle = new TRectangle2D(cell->Selector);
  cell->SelectorRectangle->SetFill(QColor(0, 0, 0));
  cell->SelectorRectangle->SetStroke(QColor(0x80, 0x80, 0x80), 0.8);
  cell->SelectorRectangle->SetCornerRadius(6);
  cell->SelectorRectangle->SetHitTest(false);
  TRectangle2D* rectangle = cell->SelectorRectangle;
  cell->Selector->OnResize = [rectangle](TScene2D* sender) {
    rectangle->SetBounds(0, 0, sender->width(), sender->height());
  };

  // The lambda captures by reference because it runs only within this call. The handlers stored in
  // the badge outlive the call and so capture `this` alone.
  auto make_badge = [&](int w, int h, std::function<void(QObject*)> click) {
    auto* badge = new TZEMAdvancedButton(cell);
    badge->SetSize(w, h);
    badge->SetY(12);
    badge->OnClick = std::move(click);
    badge->OnMouseEnter = [this](QObject* sender) { ElementControlsEnter(sender); };
    badge->OnMouseLeave = [this](QObject* sender) { ElementControlsLeave(sender); };
    return badge;
  };
  auto favourite_badge = [&] {
    cell->Favorite = make_badge(21, 21, [this](QObject* sender) {
      if (OnFavoriteClick) OnFavoriteClick(sender);
    });
  };

  // The parts depend on the explorer's type: file cells get a picture and both badges, contacts an
  // avatar and the favourite badge, groups an avatar alone. This is why LendCell and the setters
  // below test a part's pointer before they use it.
  switch (fMainType) {
    case TZEMExplorerType::etContactsList:
    case TZEMExplorerType::etGroup:
      // An avatar is made for its PIN: such a cell serves that PIN's item.
      cell->Notification = new T2DNotification(cell, path);
      cell->Notification->SetHitTest(false);
      cell->Notification->SetY(16);
      cell->Notification->UpdateSize(TZEMNotificationSize::nss128);
      if (fMainType == TZEMExplorerType::etContactsList) favourite_badge();
      break;
    case TZEMExplorerType::etFileStructure:
      cell->Thumbnail = new TImage2D(cell);
      cell->Thumbnail->SetHitTest(false);
      cell->Thumbnail->SetWrapMode(TImage2D::TWrapMode::Fit);
      cell->Thumbnail->SetY(16);
      cell->Encrypt = make_badge(23, 25, [this](QObject* sender) {
        if (OnBlimpClick) OnBlimpClick(sender);
      });
      favourite_badge();
      break;
  }

  auto make_label = [&](const QColor& colour) {
    auto* label = new TExplorerLabel(cell);
    label->SetColor(colour);
    return label;
  };
  // The shadow is made first because Qt stacks later siblings on top; the other way round, the
  // black text would cover the white name.
  cell->DarkShadow = make_label(Qt::black);
  cell->WhiteName = make_label(Qt::white);
  auto detail = [&](Qt::Alignment alignment) {
    TExplorerLabel* label = make_label(Qt::white);
    label->SetAlignment(alignment | Qt::AlignVCenter);
    label->SetAutoSize(true);
    return label;
  };
  cell->CreationTimeLabel = detail(Qt::AlignLeft);
  cell->ModificationTimeLabel = detail(Qt::AlignLeft);
  cell->AccessTimeLabel = detail(Qt::AlignLeft);
  cell->SizeLabel = detail(Qt::AlignRight);
  return cell;
}

void TZEMElementsExplorer::LendCell(TZEMAdvancedSelectableResource& item, int32_t index) {
  if (item.Layout != nullptr) return;
  TExplorerCell* cell = nullptr;
  if (fMainType == TZEMExplorerType::etFileStructure) {
    // A file cell is bound to no path, so any spare will do. The one taken back last is lent
    // first.
    if (!spare_cells_.empty()) {
      cell = spare_cells_.back();
      spare_cells_.pop_back();
    }
  } else {
    // An avatar already made for this PIN is preferred, as it keeps its state and needs no SetPIN.
    const auto same_pin = std::find_if(spare_cells_.begin(), spare_cells_.end(), [&](auto* spare) {
      return spare->Notification->PIN() == item.FullPath;
    });
    const auto other_pin =
        std::find_if(spare_cells_.begin(), spare_cells_.end(), [&](TExplorerCell* spare) {
          return AvatarCarriesOver(*spare->Notification, item.FullPath);
        });
    if (same_pin != spare_cells_.end()) {
      // The cell is read out before the erase, which invalidates both iterators.
      cell = *same_pin;
      spare_cells_.erase(same_pin);
    } else if (other_pin != spare_cells_.end()) {
      // Making and destroying a cell costs far more than showing another
      // PIN in one, which matters when a search or a filter swaps the
      // contacts in view at every keystroke.
      cell = *other_pin;
      spare_cells_.erase(other_pin);
      cell->Notification->SetPIN(item.FullPath);
    } else if (!spare_cells_.empty()) {
      // An avatar that holds a PIN's own state goes: the oldest such spare.
      TExplorerCell* gone = spare_cells_.front();
      spare_cells_.erase(spare_cells_.begin());
      // The cell leaves cells_ before its deletion is scheduled, so that list never names a cell
      // about to be destroyed. `cell` stays null in this branch, so a new one is made below: one
      // goes, one comes, and the number of cells does not grow.
      std::erase(cells_, gone);
      gone->deleteLater();
    }
  }
  if (cell == nullptr) cell = MakeCell(item.FullPath);

  // The item mirrors the cell's part pointers. TakeBackCell clears the same set, so a part added
  // to one list belongs in the other too, or the item would keep pointing into a cell that now
  // serves another.
  item.Layout = cell;
  item.Selector = cell->Selector;
  item.SelectorRectangle = cell->SelectorRectangle;
  item.SelectorAnimation = cell->SelectorAnimation;
  item.Thumbnail = cell->Thumbnail;
  item.Encrypt = cell->Encrypt;
  item.Favorite = cell->Favorite;
  item.Notification = cell->Notification;
  item.WhiteName = cell->WhiteName;
  item.DarkShadow = cell->DarkShadow;
  item.CreationTimeLabel = cell->CreationTimeLabel;
  item.ModificationTimeLabel = cell->ModificationTimeLabel;
  item.AccessTimeLabel = cell->AccessTimeLabel;
  item.SizeLabel = cell->SizeLabel;

  cell->Tag = index;
  cell->TagString = item.FullPath;
  // A kept opacity of 0.2 shows the selector at once, without a fade. A kept 0 hides it but leaves
  // the stop value at 0.2, since a fade from 0 to 0 would never show the next selection. The
  // direction is reset because the cell's previous item may have left it fading out.
  cell->Selector->SetOpacity(item.SelectorOpacity);
  cell->Selector->setVisible(item.SelectorOpacity > 0);
  cell->SelectorAnimation->SetStartValue(0);
  cell->SelectorAnimation->SetStopValue(item.SelectorOpacity > 0 ? item.SelectorOpacity : 0.2);
  cell->SelectorAnimation->SetInverse(false);

  // A bitmap wins over a skin. With neither, the picture is blanked, or a reused cell would go on
  // showing its previous item's.
  if (item.Thumbnail != nullptr) {
    if (!item.PictureBitmap.isNull()) {
      item.Thumbnail->SetBitmap(item.PictureBitmap);
    } else if (!item.PictureSkin.isEmpty()) {
      UpdateImage(item.Thumbnail, item.PictureSkin);
    } else {
      item.Thumbnail->SetBitmap(QImage());
    }
  }
  if (item.Encrypt != nullptr) {
    item.Encrypt->TagInteger = index;
    ApplyEncryptBadge(item);
    item.Encrypt->setVisible(item.Actionable() && Button0Visible);
  }
  if (item.Favorite != nullptr) {
    item.Favorite->TagInteger = index;
    // ApplyFavoriteBadge overwrites FavoriteShown with isFavored, so the kept value is saved first
    // and put back after. An item that is not a favourite but has its badge shown would otherwise
    // lose the badge on being lent a cell.
    const bool shown = item.FavoriteShown;
    ApplyFavoriteBadge(item);
    ShowFavorite(item, shown);
  }

  for (TExplorerLabel* label : {item.WhiteName, item.DarkShadow}) {
    label->SetText(item.ShownName);
    label->setVisible(item.NameShown);
  }
  item.WhiteName->TagString = item.NameTag;
  // The cell is arranged and its name fitted for this item at the next
  // layout of it.
  item.WhiteName->setProperty("arranged", false);
  // TakeBackCell does not read these three texts back from the labels, so a change made only in a
  // label is lost when the cell goes.
  item.CreationTimeLabel->SetText(item.CreationText);
  item.ModificationTimeLabel->SetText(item.ModificationText);
  item.AccessTimeLabel->SetText(item.AccessText);
}

void TZEMElementsExplorer::TakeBackCell(TZEMAdvancedSelectableResource& item) {
  TExplorerCell* cell = item.Layout;
  // A pinned item keeps its cell, so callers can't count on Layout being null afterwards.
  if (cell == nullptr || CellPinned(item)) return;
  // The holder moves out first; left in place, it would go to the next item with the cell, or be
  // destroyed if LendCell discards the cell.
  if (ControlsHolder->parentWidget() == cell) {
    ControlsHolder->setParent(this);
    ControlsHolder->hide();
  }
  // This has to precede Stop(), because SettledOpacity asks whether the fade is running. An item
  // that leaves view at 0.1 on its way to 0.2 thus keeps 0.2.
  item.SelectorOpacity = SettledOpacity(*cell);
  cell->SelectorAnimation->Stop();
  item.ShownName = cell->WhiteName->Text();
  item.NameTag = cell->WhiteName->TagString;
  cell->hide();
  cell->Tag = -1;
  spare_cells_.push_back(cell);

  item.Layout = nullptr;
  item.Selector = nullptr;
  item.SelectorRectangle = nullptr;
  item.SelectorAnimation = nullptr;
  item.Thumbnail = nullptr;
  item.Encrypt = nullptr;
  item.Favorite = nullptr;
  item.Notification = nullptr;
  item.WhiteName = nullptr;
  item.DarkShadow = nullptr;
  item.CreationTimeLabel = nullptr;
  item.ModificationTimeLabel = nullptr;
  item.AccessTimeLabel = nullptr;
  item.SizeLabel = nullptr;
}

bool TZEMElementsExplorer::CellPinned(const TZEMAdvancedSelectableResource& item) const {
  // Without the Layout test, a rename field with no parent would match an item with no cell, null
  // against null.
  return item.Layout != nullptr && Editor != nullptr && Editor->parentWidget() == item.Layout;
}

void TZEMElementsExplorer::HideOrTakeBack(TZEMAdvancedSelectableResource& item, bool near_view) {
  if (item.Layout == nullptr) return;
  // A pinned cell is only hidden, however far away its item is, so the open rename field is not
  // lent to another item.
  if (near_view || CellPinned(item)) {
    if (!item.Layout->isHidden()) item.Layout->hide();
  } else {
    TakeBackCell(item);
  }
}

std::pair<size_t, size_t> TZEMElementsExplorer::IndexesNearView() const {
  // The minimum of 1 guards the divisions below against a zero row height.
  const int32_t row_height = std::max(1, RowHeight());
  const auto columns = static_cast<size_t>(ColumnsInView());
  // With a height of 600, rows of 200, 4 columns and an offset of 450, the top row is 2 - 1 = 1
  // and the row count 3 + 2 + 1 = 6, giving indexes 4 up to but not including 28. At offset 0 the
  // clamp keeps the row from going negative before the cast to size_t.
  const int32_t top_row = std::max(0, sbVert->Offset() / row_height - kSpareRows);
  // The rows a layout pass shows, and the spare row below them.
  const int32_t rows = height() / row_height + 2 + kSpareRows;
  // The end is not limited to the item count, so a caller has to clamp it before indexing.
  return {static_cast<size_t>(top_row) * columns,
          static_cast<size_t>(top_row + rows) * columns};
}

void TZEMElementsExplorer::ShowSkin(TZEMAdvancedSelectableResource& item, const QString& skin) {
  item.PictureSkin = skin;
  // Dropping the bitmap matters because LendCell prefers it: a stale one would hide the new skin
  // at the next loan.
  item.PictureBitmap = QImage();
  if (item.Thumbnail != nullptr) UpdateImage(item.Thumbnail, skin);
}

void TZEMElementsExplorer::ShowBitmap(TZEMAdvancedSelectableResource& item,
                                      const QImage& picture) {
  // If the skin stayed, a null `picture` would bring it back at the next loan instead of a blank.
  item.PictureSkin.clear();
  item.PictureBitmap = picture;
  if (item.Thumbnail != nullptr) item.Thumbnail->SetBitmap(picture);
}

void TZEMElementsExplorer::ShowFavorite(TZEMAdvancedSelectableResource& item, bool shown) {
  item.FavoriteShown = shown;
  if (item.Favorite != nullptr) item.Favorite->setVisible(shown);
}

void TZEMElementsExplorer::ApplyEncryptBadge(TZEMAdvancedSelectableResource& item) {
  // Nothing is lost without a cell: the badge derives entirely from isEncrypted, and LendCell
  // calls this again.
  if (item.Encrypt == nullptr) return;
  const bool encrypted = item.isEncrypted;
  item.Encrypt->SetImage(encrypted ? "control_icon_encrypt_blue_black"
                                   : "control_icon_encrypt_black_black");
  item.Encrypt->SetHover(encrypted ? "control_icon_encrypt_black_black"
                                   : "control_icon_encrypt_blue_black");
  // The word names what a click would do, not the present state, so an encrypted item reads
  // "Decrypt". The hover image likewise previews the other state.
  const QString word = encrypted ? "Decrypt" : "Encrypt";
  item.Encrypt->SetHint(TZEMHintStyle::hsTop, word);
  item.Encrypt->TagString = word;
}

void TZEMElementsExplorer::ApplyFavoriteBadge(TZEMAdvancedSelectableResource& item) {
  const bool favoured = item.isFavored;
  // This comes before the null test so that the item's record changes even while it holds no cell.
  // A caller wanting another visibility has to set it after this call.
  ShowFavorite(item, favoured);
  if (item.Favorite == nullptr) return;
  item.Favorite->SetImage(favoured ? "contacts_favorite_color" : "contacts_favorite_black");
  item.Favorite->SetHover(favoured ? "contacts_favorite_black" : "contacts_favorite_color");
  item.Favorite->SetHint(TZEMHintStyle::hsTop,
                         favoured ? "Remove from favorites" : "Add to favorites");
  item.Favorite->TagString = favoured ? "Unfavorite" : "Favorite";
}

}  // namespace taliq::ui
