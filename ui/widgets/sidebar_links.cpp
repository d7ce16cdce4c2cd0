/*
 * Lays out the side panel's place links and contact rows and turns what is dropped on them into
 * copy or share processes. SetText does the layout as well as the caption, so code that changes
 * the weight or the check box feeds the current text back through it. Place links share their
 * form's GlobalLink: mouse down clears the old highlight and mouse up sets the new one. A drag is
 * screened by AcceptCopy, then DropData collects the items through DroppedItems and hands them to
 * StartProcess.
 */
#include "ui/widgets/sidebar_links.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <algorithm>
#include <cmath>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/file_operation_item.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "ui/framework/animation.h"
#include "ui/framework/check_box.h"
#include "ui/framework/form.h"
#include "ui/framework/module.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/explorer_drop.h"

namespace taliq::ui {

namespace {

constexpr QColor kCaptionGrey(0xA5, 0xA5, 0xA5);
constexpr int kContactAvatarSide = 16;

// Changes only the font; a caller that needs the control's width to follow has to run SetText
// afterwards.
void SetBold(TExplorerLabel* label, bool bold) {
  QFont font = label->font();
  font.setBold(bold);
  label->setFont(font);
  label->update();
}

TExplorerLabel* MakeCaption(QWidget* parent) {
  auto* caption = new TExplorerLabel(parent);
  caption->SetColor(kCaptionGrey);
  caption->SetAutoSize(true);
  caption->SetWordWrap(false);
  return caption;
}

// The items a drop hands to a file operation: the dropped local files, or
// else the explorer selection dragged from this process.
std::vector<TAdapterFileInfo> DroppedItems(const QMimeData* data, tfs_taliq_adapter* file_adapter,
                                           const TZEMElementsExplorer* explorer) {
  std::vector<TAdapterFileInfo> items;
  const std::vector<std::string> files = DroppedLocalFiles(data);
  // Local files win: when the drag carries any, its selection is not looked at. The two also use
  // different adapters, because selection paths belong to the explorer they were dragged from.
  if (!files.empty()) {
    for (const std::string& file : files) items.push_back(FileOperationItem(file, file_adapter));
    return items;
  }
  // Without an explorer there is no adapter to resolve the selection's paths with, so the list
  // stays empty and DropData returns false.
  if (explorer == nullptr) return items;
  for (const std::string& path : DroppedSelection(data)) {
    items.push_back(FileOperationItem(path, explorer->Adapter()));
  }
  return items;
}

// Accepts a drag as a copy when the target takes drops and the drag carries
// something it can take.
void AcceptCopy(QDragMoveEvent* event, bool allowed) {
  const QMimeData* data = event->mimeData();
  if (allowed && (!DroppedLocalFiles(data).empty() || !DroppedSelection(data).empty())) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

// Shows the avatar at `side` pixels: its pictures stretch, so they are
// scaled with the control. A picture that reaches past `side` is one the
// avatar has (re)placed at its own size since the last fitting.
void FitAvatar(T2DNotification* avatar, int side) {
  // The avatar's own size is the base of the scale, not its current width, which may already be
  // `side`. With 24 and 16, k is 2/3 and a picture at (0, 0, 24, 24) becomes (0, 0, 16, 16).
  const int px = NotificationPixels(avatar->Size());
  if (px <= side) return;
  const double k = static_cast<double>(side) / px;
  for (TImage2D* image : avatar->findChildren<TImage2D*>(Qt::FindDirectChildrenOnly)) {
    const QRect g = image->geometry();
    // Already fitted pictures are skipped, or each further call would shrink them again: one at 0
    // that is 16 wide ends at 16 and stays as it is.
    if (g.x() + g.width() <= side && g.y() + g.height() <= side) continue;
    image->setGeometry(static_cast<int>(std::lround(g.x() * k)),
                       static_cast<int>(std::lround(g.y() * k)),
                       static_cast<int>(std::lround(g.width() * k)),
                       static_cast<int>(std::lround(g.height() * k)));
  }
  avatar->resize(side, side);
}

}  // namespace

T2DLink::T2DLink(QWidget* owner, TTaliq2DForm* parent_form)
    : T2DLinkBase(owner), fParentForm(parent_form), fText(MakeCaption(this)) {
  RealImage()->SetHitTest(false);
  setCursor(Qt::PointingHandCursor);
  setAcceptDrops(true);
}

// Once PlaceIcon has moved the icon to the link's parent, Qt no longer frees it with the link. If
// the parent freed it first, the QPointer is null and the delete does nothing; an icon never moved
// is still a child and goes with the link.
T2DLink::~T2DLink() { delete icon_.data(); }

QString T2DLink::GetText() const { return fText->ShownText(); }

void T2DLink::SetText(const QString& value) {
  QString shown = value;
  // Doubled so that the label shows an ampersand instead of taking it as a shortcut mark: "R&D"
  // goes in as "R&&D". GetText must return the single form, since its result is passed back in
  // here.
  fText->SetText(shown.replace("&", "&&"));
  SetHeight(14);
  PlaceIcon();
  fText->SetPosition(28 - 8, height() / 2.0 - fText->height() / 2.0);
  // The label is placed first because its x is part of the sum: a caption 50.4 wide at x 20 gives
  // round(70.4) + 1 = 71.
  SetWidth(std::round(fText->TextWidth() + fText->x()) + 1);
}

void T2DLink::SetCaptionBold(bool bold) {
  SetBold(fText, bold);
  // Takes the label's raw text, so ampersands that are already doubled are not doubled again.
  fText->SetText(fText->Text());
}

void T2DLink::ImageRotate(int angle) { RealImage()->SetRotationAngle(angle); }

bool T2DLink::Highlighted() const {
  return fParentForm != nullptr && fParentForm->GlobalLink == this;
}

void T2DLink::Resized() {
  TZEMAdvancedButton::Resized();
  // Runs after the base class so that the icon's bounds set here are the ones that last.
  PlaceIcon();
}

// Moves the icon into the link's parent on the first call that finds one, because a child widget
// is clipped to its parent and the icon reaches outside the link. From then on its position is in
// the parent's coordinates: a link at (30, 40) has its icon at (22, 34).
void T2DLink::PlaceIcon() {
  TImage2D* icon = RealImage();
  QWidget* owner = parentWidget();
  if (owner != nullptr && icon->parentWidget() != owner) {
    icon->setParent(owner);
    // setParent hides a widget, so the icon's visibility has to be set again from the link's.
    icon->setVisible(!isHidden());
    icon_ = icon;
  }
  if (icon->parentWidget() == this) {
    icon->SetBounds(-8, -6, 28, 28);
    return;
  }
  icon->SetBounds(x() - 8, y() - 6, 28, 28);
  // stackUnder works between siblings only, which the return above guarantees.
  icon->stackUnder(this);
}

// The icon is a sibling, so Qt does not move it along with the link; showing and hiding need the
// same help below.
void T2DLink::moveEvent(QMoveEvent* event) {
  T2DLinkBase::moveEvent(event);
  PlaceIcon();
}

void T2DLink::showEvent(QShowEvent* event) {
  T2DLinkBase::showEvent(event);
  PlaceIcon();
  RealImage()->show();
}

void T2DLink::hideEvent(QHideEvent* event) {
  T2DLinkBase::hideEvent(event);
  if (icon_ != nullptr) icon_->hide();
}

// Each call swaps the pictures, whatever `on` is, so a second call without the swap back in
// InternalOnMouseDown would restore the normal look.
void T2DLink::Highlight(bool on) {
  ExchangeImages();
  SetCaptionBold(on);
  SetText(GetText());
}

void T2DLink::InternalMouseEnter(TScene2D* sender) {
  SetBold(fText, true);
  // A highlighted link already has its pictures swapped, so the fade is skipped and it keeps its
  // look.
  if (!GetImage().isEmpty() && !GetHover().isEmpty() && !Highlighted()) {
    HoverAnimation()->Stop();
    UpdateAnimatedImage(HoverAnimation(), GetImage(), GetHover(), 0, 0.2, "IsActive");
    HoverAnimation()->SetInverse(false);
    HoverAnimation()->Start();
  }
  TTaliq2DControl::InternalMouseEnter(sender);
  if (OnMouseEnter) OnMouseEnter(this);
}

void T2DLink::InternalMouseLeave(TScene2D* sender) {
  if (!Highlighted()) SetBold(fText, false);
  if (!GetHover().isEmpty() && !GetImage().isEmpty()) {
    HoverAnimation()->Stop();
    // Fades to whatever GetImage holds now. On a highlighted link that is the former hover
    // picture, so the link still looks highlighted after the pointer leaves.
    UpdateAnimatedImage(HoverAnimation(), GetHover(), GetImage(), 0, 0.2, "IsActive");
    HoverAnimation()->SetInverse(false);
    HoverAnimation()->Start();
  }
  if (OnMouseLeave) OnMouseLeave(this);
  TTaliq2DControl::InternalMouseLeave(sender);
}

void T2DLink::InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button,
                                  Qt::KeyboardModifiers shift, float x, float y) {
  if (fParentForm != nullptr) {
    for (T2DLinkBase* link : LinkList()) {
      // GlobalLink is only compared with the listed links, so a pointer that is no longer in the
      // list is dropped without being followed. Pressing the highlighted link itself also swaps it
      // back here, and mouse up then swaps it again.
      if (link != fParentForm->GlobalLink) continue;
      link->ExchangeImages();
      link->SetCaptionBold(false);
      link->SetText(link->GetText());
    }
    fParentForm->GlobalLink = nullptr;
    LinkHighlightTime = 0;
  }
  T2DLinkBase::InternalOnMouseDown(sender, button, shift, x, y);
}

void T2DLink::InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button,
                                Qt::KeyboardModifiers shift, float x, float y) {
  if (fParentForm != nullptr) {
    // Stamp and GlobalLink are set before the base handler, so anything that handler starts
    // already finds this link highlighted.
    LinkHighlightTime = TickCount();
    fParentForm->GlobalLink = this;
    Highlight(true);
  }
  T2DLinkBase::InternalOnMouseUp(sender, button, shift, x, y);
}

bool T2DLink::DropData(const QMimeData* data) {
  if (!DropAllowed() || !Windows().StartProcess) return false;
  std::vector<TAdapterFileInfo> items = DroppedItems(data, Adapter, Explorer);
  if (items.empty()) return false;
  Windows().StartProcess(TZEMProcessType::ptCopy, std::move(items), TagString.toStdString(), 0);
  return true;
}

void T2DLink::dragEnterEvent(QDragEnterEvent* event) { AcceptCopy(event, DropAllowed()); }

void T2DLink::dragMoveEvent(QDragMoveEvent* event) { AcceptCopy(event, DropAllowed()); }

void T2DLink::dropEvent(QDropEvent* event) {
  if (!DropData(event->mimeData())) {
    event->ignore();
    return;
  }
  // Reported as a copy whatever the source proposed, since a source told of a move may remove its
  // originals.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

T2DContactLink::T2DContactLink(QWidget* owner, const QString& pin)
    : TTaliq2DControl(owner), fPIN(pin) {
  Avatar = new T2DNotification(this, pin);
  // This is the size the avatar renders at; FitAvatar then scales it down to the row in SetText
  // and SetPIN.
  Avatar->UpdateSize(TZEMNotificationSize::nss24);
  Avatar->SetHitTest(false);
  fText = MakeCaption(this);
  setCursor(Qt::PointingHandCursor);
  setAcceptDrops(true);
  CheckBox = new TZEMCheckBox(this);
  CheckBox->SetY(0);
  CheckBox->hide();
  CheckBox->SetWidth(20);
  const uint8_t target = TargetApplicationID;
  CheckBox->SetStyle(target >= 1 && target <= 3 ? TCheckBoxStyle::cbsWhite
                                                : TCheckBoxStyle::cbsBlack);
  // The handler is looked up when the box changes, so OnCheckBoxChanged can be assigned after
  // construction.
  CheckBox->OnChange = [this](QObject* sender) {
    if (OnCheckBoxChanged) OnCheckBoxChanged(sender);
  };
}

T2DContactLink::~T2DContactLink() = default;

QString T2DContactLink::GetText() const { return fText->ShownText(); }

void T2DContactLink::SetText(const QString& value) {
  QString shown = value;
  fText->SetText(shown.replace("&", "&&"));
  // As high as the avatar, which a 14-pixel row would cut.
  SetHeight(kContactAvatarSide);
  // Update may put pictures back at the avatar's own size, so the fitting has to come after it.
  Avatar->Update();
  FitAvatar(Avatar, kContactAvatarSide);
  if (fisCheckable) {
    CheckBox->SetPosition(-2, -1);
    // With a box 20 wide at x -2 the avatar starts at 18 and the caption at 38; without a box they
    // start at 0 and 20.
    Avatar->SetPosition(CheckBox->x() + CheckBox->width(),
                        height() / 2.0 - kContactAvatarSide / 2.0);
    fText->SetPosition(Avatar->x() + 20, height() / 2.0 - fText->height() / 2.0);
  } else {
    Avatar->SetPosition(0, 0);
    fText->SetPosition(kContactAvatarSide + 4, height() / 2.0 - fText->height() / 2.0);
  }
  SetWidth(std::round(fText->TextWidth() + fText->x()) + 2);
}

void T2DContactLink::SetPIN(const QString& value) {
  fPIN = value;
  Avatar->SetPIN(value);
  FitAvatar(Avatar, kContactAvatarSide);
}

void T2DContactLink::SetCheckable(bool value) {
  if (value == fisCheckable) return;
  fisCheckable = value;
  // The box starts unchecked each time it is turned on, so an earlier choice does not come back.
  if (value) CheckBox->SetChecked(false);
  CheckBox->setVisible(value);
  SetText(GetText());
}

bool T2DContactLink::GetChecked() const { return CheckBox->isChecked(); }

void T2DContactLink::SetChecked(bool value) { CheckBox->SetChecked(value); }

void T2DContactLink::Update() {
  Avatar->Update();
  FitAvatar(Avatar, kContactAvatarSide);
}

void T2DContactLink::InternalMouseEnter(TScene2D* sender) {
  SetBold(fText, true);
  TTaliq2DControl::InternalMouseEnter(sender);
}

void T2DContactLink::InternalMouseLeave(TScene2D* sender) {
  SetBold(fText, false);
  TTaliq2DControl::InternalMouseLeave(sender);
}

bool T2DContactLink::DropAllowed() const {
  // The cast gives null both for no identity and for one of another type, and either way the drop
  // is refused.
  const auto* uid = dynamic_cast<const tuid*>(process().uid.get());
  return !TagString.isEmpty() && uid != nullptr && uid->SignedIn();
}

bool T2DContactLink::DropData(const QMimeData* data) {
  if (!DropAllowed() || !Windows().StartProcess) return false;
  // Dropped local files use the explorer's adapter first, then the main file system's local one,
  // and the row's own Adapter only when neither exists.
  tfs_taliq_adapter* adapter = Explorer != nullptr   ? Explorer->Adapter()
                               : MainFS() != nullptr ? MainFS()->LocalAdapter()
                                                     : Adapter;
  std::vector<TAdapterFileInfo> items = DroppedItems(data, adapter, Explorer);
  if (items.empty()) return false;
  Windows().StartProcess(TZEMProcessType::ptShare, std::move(items), TagString.toStdString(), 0);
  return true;
}

void T2DContactLink::dragEnterEvent(QDragEnterEvent* event) { AcceptCopy(event, DropAllowed()); }

void T2DContactLink::dragMoveEvent(QDragMoveEvent* event) { AcceptCopy(event, DropAllowed()); }

void T2DContactLink::dropEvent(QDropEvent* event) {
  if (!DropData(event->mimeData())) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

}  // namespace taliq::ui
